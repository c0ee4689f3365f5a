// The programmable pipeline: translated programs linked by semantic, vertex
// inputs bound by semantic, device-owned constant files, per-stage samplers
// and cube render targets. Drawn colours allow 2 in 8-bit units.
#include "device_fixture.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "shadertrans/assembler.h"

#include <cstring>

namespace
{
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

ShaderTrans::VertexInput input(uint32_t usage, uint32_t index, uint32_t location, bool integer = false)
{
    ShaderTrans::VertexInput in;
    in.usage = usage;
    in.usageIndex = index;
    in.location = location;
    in.isInteger = integer;
    return in;
}

// A full-viewport quad of POSITION float2 + TEXCOORD0 float2 vertices.
struct QuadVertex
{
    float x, y, u, v;
};
const QuadVertex kQuad[4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
const D3DVERTEXELEMENT9 kQuadDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 8, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};
} // namespace

class ProgrammableTest : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(device->CreateVertexDeclaration(kQuadDecl, &quadDecl), D3D_OK);
        quadVs = vertexShader("    gl_Position = vec4(lf_in_POSITION0.xy, 0.5, 1.0);\n"
                              "    lf_TEXCOORD0 = lf_in_TEXCOORD0;\n",
                              {input(D3DDECLUSAGE_POSITION, 0, 0), input(D3DDECLUSAGE_TEXCOORD, 0, 1)});
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    void TearDown() override
    {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetVertexDeclaration(nullptr);
        if (quadVs)
            quadVs->Release();
        if (quadDecl)
            quadDecl->Release();
        DeviceTest::TearDown();
    }
    void drawQuad(IDirect3DPixelShader9* ps)
    {
        device->SetVertexDeclaration(quadDecl);
        device->SetVertexShader(quadVs);
        device->SetPixelShader(ps);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(QuadVertex)), D3D_OK);
    }

    // Colours a pixel with its texture coordinate's x, y and w.
    IDirect3DPixelShader9* texCoordColourShader()
    {
        return pixelShader("    lf_FragColor0 = lf_pixelEpilogue(vec4(lf_TEXCOORD0.x, lf_TEXCOORD0.y, "
                           "lf_TEXCOORD0.w, 1.0));\n",
                           {ShaderTrans::VaryingTexCoord0});
    }
    // Reads the position only and writes the texture coordinate (0, 1, 0, 0): green.
    IDirect3DVertexShader9* positionOnlyVertexShader()
    {
        return vertexShader("    gl_Position = vec4(lf_in_POSITION0.xy, 0.5, 1.0);\n"
                            "    lf_TEXCOORD0 = vec4(0.0, 1.0, 0.0, 0.0);\n",
                            {input(D3DDECLUSAGE_POSITION, 0, 0)});
    }

    IDirect3DVertexDeclaration9* quadDecl = nullptr;
    IDirect3DVertexShader9* quadVs = nullptr;
};

TEST_F(ProgrammableTest, ConstantsBelongToTheDeviceAndSurviveShaderSwitches)
{
    IDirect3DPixelShader9* first =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(lf_pc[1]);\n", {}, "", 2);
    IDirect3DPixelShader9* second =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(lf_pc[0] + lf_pc[1]);\n", {}, "", 2);
    const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1}, zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(device->SetPixelShaderConstantF(1, green, 1), D3D_OK);
    drawQuad(first);
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kGreen), 2);
    // Set while the first program is bound, read by the second.
    device->SetPixelShaderConstantF(0, red, 1);
    device->SetPixelShaderConstantF(1, zero, 1);
    drawQuad(second);
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kRed), 2);
    // Back to the first: it sees register 1 as it is now, not as it was.
    drawQuad(first);
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), 0x00000000), 2);

    float readBack[8];
    EXPECT_EQ(device->GetPixelShaderConstantF(0, readBack, 2), D3D_OK);
    EXPECT_EQ(readBack[0], 1.f);
    // Writes past the register file fail and change nothing.
    EXPECT_EQ(device->SetPixelShaderConstantF(223, red, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetVertexShaderConstantF(255, red, 1), D3D_OK);
    EXPECT_EQ(device->SetVertexShaderConstantF(256, red, 1), D3DERR_INVALIDCALL);
    const int ints[8] = {};
    EXPECT_EQ(device->SetVertexShaderConstantI(15, ints, 2), D3DERR_INVALIDCALL);
    const BOOL bools[2] = {TRUE, TRUE};
    EXPECT_EQ(device->SetPixelShaderConstantB(16, bools, 1), D3DERR_INVALIDCALL);
    first->Release();
    second->Release();
}

// Only registers that changed reach GL, as one range per file: a steady draw
// sends nothing, a changed register one upload, a value set again unchanged
// none; a program bound later still gets every register it reads. Uniform
// locations are found once, when a program is linked, never per draw.
TEST_F(ProgrammableTest, OnlyChangedRegistersAreUploaded)
{
    IDirect3DPixelShader9* sum =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(lf_pc[0] + lf_pc[5]);\n", {}, "", 6);
    IDirect3DPixelShader9* other =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(lf_pc[5]);\n", {}, "", 6);
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, zero[4] = {0, 0, 0, 0};
    device->SetPixelShaderConstantF(0, red, 1);
    device->SetPixelShaderConstantF(5, zero, 1);
    drawQuad(sum);
    drawQuad(sum);
    auto uniformQueries = [&] { return D3D9StandIn::bindingCalls(device).uniformQueries; };
    const unsigned linked = uniformQueries();
    EXPECT_GT(linked, 0u);
    const unsigned steady = D3D9StandIn::uniformUploads(device);
    drawQuad(sum);
    EXPECT_EQ(D3D9StandIn::uniformUploads(device), steady) << "a repeated draw sends nothing";
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kRed), 2);

    device->SetPixelShaderConstantF(5, blue, 1);
    drawQuad(sum);
    EXPECT_EQ(D3D9StandIn::uniformUploads(device), steady + 1) << "one changed register, one upload";
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), 0xFFFF00FF), 2);

    device->SetPixelShaderConstantF(5, blue, 1);
    device->SetPixelShaderConstantF(0, red, 1);
    drawQuad(sum);
    EXPECT_EQ(D3D9StandIn::uniformUploads(device), steady + 1) << "values set again unchanged";
    EXPECT_EQ(uniformQueries(), linked) << "draws and uploads look nothing up";

    // A program first drawn now reads registers set long before.
    drawQuad(other);
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kBlue), 2);
    const unsigned both = uniformQueries();
    EXPECT_GT(both, linked) << "a new program's locations";
    device->SetPixelShaderConstantF(5, red, 1);
    drawQuad(sum);
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kRed), 2);
    drawQuad(other);
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kRed), 2);

    // A register changed for another program and set back before this one
    // draws again: it still holds the value, so nothing is sent.
    device->SetPixelShaderConstantF(5, blue, 1);
    drawQuad(other);
    device->SetPixelShaderConstantF(5, red, 1);
    const unsigned before = D3D9StandIn::uniformUploads(device);
    drawQuad(sum);
    EXPECT_EQ(D3D9StandIn::uniformUploads(device), before) << "a value the program already holds";
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kRed), 2);
    EXPECT_EQ(uniformQueries(), both);
    sum->Release();
    other->Release();
}

namespace D3D9StandIn
{
// Found by argument lookup, so gtest can compare and print the counts.
bool operator==(const BindingCalls& a, const BindingCalls& b)
{
    return a.vertexLayout == b.vertexLayout && a.buffers == b.buffers && a.framebuffer == b.framebuffer;
}

std::ostream& operator<<(std::ostream& out, const BindingCalls& c)
{
    return out << "{layout " << c.vertexLayout << ", buffers " << c.buffers << ", framebuffer "
               << c.framebuffer << "}";
}
} // namespace D3D9StandIn

namespace
{
// A vertex buffer holding kQuad with every texture coordinate set to (u, v).
IDirect3DVertexBuffer9* quadBuffer(IDirect3DDevice9* device, float u, float v)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(sizeof kQuad, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    QuadVertex* vertices = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), 0), D3D_OK);
    for (unsigned i = 0; i < 4; ++i)
        vertices[i] = {kQuad[i].x, kQuad[i].y, u, v};
    buffer->Unlock();
    return buffer;
}
} // namespace

// An array a program does not read is left enabled (it is never fetched), so
// programs that read fewer inputs than the declaration feeds alternate without
// layout calls; an input a later program reads but no element feeds must still
// read (0, 0, 0, 1).
TEST_F(ProgrammableTest, ArraysAProgramDoesNotReadStayEnabledUntilReadUnfed)
{
    IDirect3DPixelShader9* ps = texCoordColourShader();
    IDirect3DVertexShader9* positionVs = positionOnlyVertexShader();
    const D3DVERTEXELEMENT9 positionOnly[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* shortDecl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(positionOnly, &shortDecl), D3D_OK);
    QuadVertex quad[4];
    for (unsigned i = 0; i < 4; ++i)
        quad[i] = {kQuad[i].x, kQuad[i].y, 1.f, 0.f}; // magenta through quadVs
    auto draw = [&](IDirect3DVertexDeclaration9* decl, IDirect3DVertexShader9* vs)
    {
        device->SetVertexDeclaration(decl);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex)), D3D_OK);
    };
    constexpr uint32_t kMagenta = 0xFFFF00FF;
    draw(quadDecl, quadVs);
    draw(quadDecl, positionVs);
    const unsigned steady = D3D9StandIn::bindingCalls(device).vertexLayout;
    for (int round = 0; round < 2; ++round)
    {
        draw(quadDecl, quadVs);
        EXPECT_EQ(backBufferPixel(2, 2), kMagenta);
        draw(quadDecl, positionVs);
        EXPECT_EQ(backBufferPixel(2, 2), kGreen);
    }
    EXPECT_EQ(D3D9StandIn::bindingCalls(device).vertexLayout, steady);
    // The texture coordinate's array is still enabled; now it is read unfed.
    draw(shortDecl, quadVs);
    EXPECT_EQ(backBufferPixel(2, 2), kBlue);

    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    positionVs->Release();
    shortDecl->Release();
    ps->Release();
}

namespace
{
// The attribute arrays GL holds enabled with no buffer at their binding, read
// from GL itself (the device's context is current after its calls).
int enabledArraysWithoutBuffer()
{
    int count = 0;
    for (GLuint location = 0; location < 16; ++location)
    {
        GLint enabled = 0, buffer = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        if (enabled && buffer == 0)
            ++count;
    }
    return count;
}
} // namespace

// An array left enabled for a program that does not read it keeps its
// saving while its buffer lives; once that buffer is released the array is
// disabled, since GL leaves a draw with an enabled array whose binding holds
// no buffer undefined.
TEST_F(ProgrammableTest, NoArrayIsLeftEnabledWithoutABuffer)
{
    IDirect3DPixelShader9* ps = texCoordColourShader();
    IDirect3DVertexShader9* positionVs = positionOnlyVertexShader();
    // Positions from stream 0, texture coordinates from stream 1.
    const D3DVERTEXELEMENT9 twoStreams[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {1, 8, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(twoStreams, &decl), D3D_OK);
    IDirect3DVertexBuffer9* positions = quadBuffer(device, 0.f, 0.f);
    IDirect3DVertexBuffer9* coordinates = quadBuffer(device, 1.f, 0.f); // magenta through quadVs
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, positions, 0, sizeof(QuadVertex));
    device->SetStreamSource(1, coordinates, 0, sizeof(QuadVertex));
    auto draw = [&](IDirect3DVertexShader9* vs)
    {
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    };
    constexpr uint32_t kMagenta = 0xFFFF00FF;
    draw(quadVs);
    draw(positionVs);
    const unsigned steady = D3D9StandIn::bindingCalls(device).vertexLayout;
    draw(quadVs);
    EXPECT_EQ(backBufferPixel(2, 2), kMagenta);
    draw(positionVs);
    EXPECT_EQ(backBufferPixel(2, 2), kGreen);
    EXPECT_EQ(D3D9StandIn::bindingCalls(device).vertexLayout, steady) << "the saving is kept";
    EXPECT_EQ(enabledArraysWithoutBuffer(), 0);

    // The coordinates' buffer goes; the program that does not read them
    // draws on, with a declaration of positions only.
    const D3DVERTEXELEMENT9 positionOnly[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* shortDecl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(positionOnly, &shortDecl), D3D_OK);
    device->SetVertexDeclaration(shortDecl);
    device->SetStreamSource(1, nullptr, 0, 0);
    EXPECT_EQ(coordinates->Release(), 0u);
    draw(positionVs);
    EXPECT_EQ(backBufferPixel(2, 2), kGreen);
    EXPECT_EQ(enabledArraysWithoutBuffer(), 0);

    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    positions->Release();
    decl->Release();
    shortDecl->Release();
    positionVs->Release();
    ps->Release();
}

// The vertex layout, the vertex and index buffers and the framebuffer reach GL
// only when they changed: a steady draw, every state set again, sends none of
// them; a new declaration with fewer elements, a new stream, a new render
// target, and a buffer released with another made in its place (at the same
// address here, with glibc) are each still drawn as set.
TEST_F(ProgrammableTest, OnlyChangedBindingsReachGl)
{
    // Colour (u, v, w of TEXCOORD0): a float2 coordinate reads w = 1; an input
    // no element feeds reads (0, 0, 0, 1).
    IDirect3DPixelShader9* ps = pixelShader(
        "    lf_FragColor0 = lf_pixelEpilogue(vec4(lf_TEXCOORD0.x, lf_TEXCOORD0.y, lf_TEXCOORD0.w, 1.0));\n",
        {ShaderTrans::VaryingTexCoord0});
    const D3DVERTEXELEMENT9 positionOnly[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* shortDecl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(positionOnly, &shortDecl), D3D_OK);
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(6 * sizeof(uint16_t), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices,
                                        nullptr),
              D3D_OK);
    uint16_t* index = nullptr;
    ASSERT_EQ(indices->Lock(0, 0, reinterpret_cast<void**>(&index), 0), D3D_OK);
    const uint16_t quadIndices[6] = {0, 1, 2, 2, 1, 3};
    memcpy(index, quadIndices, sizeof quadIndices);
    indices->Unlock();
    IDirect3DVertexBuffer9* magenta = quadBuffer(device, 1, 0); // (1, 0, 1)
    IDirect3DVertexBuffer9* cyan = quadBuffer(device, 0, 1);    // (0, 1, 1)
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &target, nullptr),
              D3D_OK);

    auto draw = [&](IDirect3DSurface9* to, IDirect3DVertexDeclaration9* decl, IDirect3DVertexBuffer9* stream)
    {
        device->SetRenderTarget(0, to);
        device->SetVertexDeclaration(decl);
        device->SetStreamSource(0, stream, 0, sizeof(QuadVertex));
        device->SetIndices(indices);
        device->SetVertexShader(quadVs);
        device->SetPixelShader(ps);
        ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    };
    constexpr uint32_t kMagenta = 0xFFFF00FF, kCyan = 0xFF00FFFF;
    draw(back, quadDecl, magenta);
    draw(back, quadDecl, magenta);
    const D3D9StandIn::BindingCalls first = D3D9StandIn::bindingCalls(device);
    EXPECT_GT(first.vertexLayout, 0u);
    EXPECT_GT(first.buffers, 0u);
    EXPECT_GT(first.framebuffer, 0u);
    draw(back, quadDecl, magenta);
    EXPECT_EQ(D3D9StandIn::bindingCalls(device), first) << "a steady draw sends no binding";
    EXPECT_EQ(backBufferPixel(2, 2), kMagenta);

    struct Change
    {
        const char* what;
        IDirect3DVertexDeclaration9* decl;
        IDirect3DVertexBuffer9* stream;
        IDirect3DSurface9* to;
        uint32_t expected;
        unsigned D3D9StandIn::BindingCalls::*counter;
    };
    const Change changes[] = {
        {"declaration with fewer elements", shortDecl, magenta, back, kBlue,
         &D3D9StandIn::BindingCalls::vertexLayout},
        {"the full declaration again", quadDecl, magenta, back, kMagenta,
         &D3D9StandIn::BindingCalls::vertexLayout},
        {"another stream", quadDecl, cyan, back, kCyan, &D3D9StandIn::BindingCalls::buffers},
        {"another render target", quadDecl, cyan, target, kCyan, &D3D9StandIn::BindingCalls::framebuffer},
        {"the back buffer again", quadDecl, magenta, back, kMagenta, &D3D9StandIn::BindingCalls::framebuffer},
    };
    for (const Change& change : changes)
    {
        const D3D9StandIn::BindingCalls before = D3D9StandIn::bindingCalls(device);
        draw(change.to, change.decl, change.stream);
        EXPECT_GT(D3D9StandIn::bindingCalls(device).*change.counter, before.*change.counter) << change.what;
        const std::vector<uint32_t> pixels = readTarget(change.to);
        EXPECT_EQ(pixels[2 * width + 2], change.expected) << change.what;
    }

    // A buffer and a render target released and others made at once: the
    // allocator tends to hand out the same address again (and GL may reuse a
    // deleted name), which a cache of either must not take for what it had
    // bound. The target is drawn to last and the buffer bound last, so both
    // are what the cache holds.
    draw(target, quadDecl, magenta);
    device->SetRenderTarget(0, back);
    device->SetStreamSource(0, nullptr, 0, 0);
    const void* oldBuffer = magenta;
    const void* oldTarget = target;
    magenta->Release();
    IDirect3DVertexBuffer9* replacement = quadBuffer(device, 0, 1);
    target->Release();
    IDirect3DSurface9* newTarget = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &newTarget, nullptr),
              D3D_OK);
    device->ColorFill(newTarget, nullptr, kBlack);
    draw(newTarget, quadDecl, replacement);
    EXPECT_EQ(readTarget(newTarget)[2 * width + 2], kCyan)
        << "buffer at the same address: " << (replacement == oldBuffer)
        << ", target at the same address: " << (newTarget == oldTarget);

    device->SetRenderTarget(0, back);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    back->Release();
    newTarget->Release();
    replacement->Release();
    cyan->Release();
    indices->Release();
    shortDecl->Release();
    ps->Release();
}

TEST_F(ProgrammableTest, VaryingsLinkBySemanticAndInputsBindBySemantic)
{
    // The declaration lists colour before position and the program's inputs
    // sit at other locations: binding goes by (usage, index).
    struct Vertex
    {
        D3DCOLOR colour;
        float x, y;
        uint8_t indices[4];
    };
    const D3DVERTEXELEMENT9 decl[] = {
        {0, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 4, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(decl, &declaration), D3D_OK);
    // The vertex side writes TEXCOORD1 (colour), COLOR0 (blend index 3 as an
    // integer, scaled) and never TEXCOORD5.
    IDirect3DVertexShader9* vs =
        vertexShader("    gl_Position = vec4(lf_in_POSITION0.xy, 0.5, 1.0);\n"
                     "    lf_TEXCOORD1 = lf_in_COLOR0;\n"
                     "    lf_COLOR0 = vec4(float(lf_in_BLENDINDICES0.w) / 255.0, 0.0, 0.0, 1.0);\n",
                     {input(D3DDECLUSAGE_BLENDINDICES, 0, 0, true), input(D3DDECLUSAGE_COLOR, 0, 3),
                      input(D3DDECLUSAGE_POSITION, 0, 5)});
    struct Case
    {
        const char* body;
        std::vector<uint32_t> varyings;
        uint32_t expected;
    };
    const Case cases[] = {
        {"    lf_FragColor0 = lf_pixelEpilogue(lf_TEXCOORD1);\n", {ShaderTrans::VaryingTexCoord0 + 1}, kBlue},
        {"    lf_FragColor0 = lf_pixelEpilogue(lf_COLOR0);\n", {ShaderTrans::VaryingColor0}, 0xFF800000},
        {"    lf_FragColor0 = lf_pixelEpilogue(lf_TEXCOORD5 + vec4(0.0, 0.0, 0.0, 1.0));\n",
         {ShaderTrans::VaryingTexCoord0 + 5},
         kBlack},
    };
    const Vertex quad[4] = {{kBlue, -1, 1, {0, 0, 0, 128}},
                            {kBlue, 1, 1, {0, 0, 0, 128}},
                            {kBlue, -1, -1, {0, 0, 0, 128}},
                            {kBlue, 1, -1, {0, 0, 0, 128}}};
    for (const Case& c : cases)
    {
        IDirect3DPixelShader9* ps = pixelShader(c.body, c.varyings);
        device->SetVertexDeclaration(declaration);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.f, 0);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        EXPECT_LE(colourDistance(backBufferPixel(3, 3), c.expected), 2) << c.body;
        ps->Release();
    }
    device->SetVertexShader(nullptr);
    vs->Release();
    device->SetVertexDeclaration(nullptr);
    declaration->Release();
}

TEST_F(ProgrammableTest, SamplerStatesBelongToTheirStage)
{
    // One 2x1 texture (red, green) on stages 0, 1 and 2 with three address modes.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const uint32_t texels[2] = {kRed, kGreen};
    memcpy(locked.pBits, texels, sizeof texels);
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetTexture(1, texture);
    device->SetTexture(2, texture);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRRORONCE);
    ShaderTrans::Sampler s0, s1, s2;
    s0.reg = 0;
    s1.reg = 1;
    s2.reg = 2;
    // Rows 0-2 sample stage 0 at u = 1.125 (wraps to the red texel), rows 3-5
    // stage 1 at 1.375 (clamps to the green one), rows 6-7 stage 2 at -0.25
    // (mirrored once to 0.25: red; a wrap would give green).
    IDirect3DPixelShader9* ps = pixelShader(
        "    float v = lf_TEXCOORD0.y;\n"
        "    vec4 c = v < 0.375 ? texture(lf_s0, vec2(1.125, 0.5))\n"
        "           : v < 0.75 ? texture(lf_s1, vec2(1.375, 0.5)) : texture(lf_s2, vec2(-0.25, 0.5));\n"
        "    lf_FragColor0 = lf_pixelEpilogue(c);\n",
        {ShaderTrans::VaryingTexCoord0},
        "layout(binding = 0) uniform sampler2D lf_s0;\n"
        "layout(binding = 1) uniform sampler2D lf_s1;\n"
        "layout(binding = 2) uniform sampler2D lf_s2;\n",
        0, {s0, s1, s2});
    drawQuad(ps);
    EXPECT_EQ(backBufferPixel(1, 1), kRed);   // stage 0, wrapped
    EXPECT_EQ(backBufferPixel(1, 4), kGreen); // stage 1, clamped to the last texel
    EXPECT_EQ(backBufferPixel(1, 7), kRed);   // stage 2, mirrored once
    DWORD value = 0;
    device->GetSamplerState(1, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_CLAMP));

    // The first two stages' states swapped: each unit takes the sampler object
    // already made for its new states, so no sampler parameter is set again.
    const unsigned made = D3D9StandIn::bindingCalls(device).samplerParameters;
    EXPECT_GT(made, 0u);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    drawQuad(ps);
    EXPECT_EQ(backBufferPixel(1, 1), kGreen); // stage 0 clamped at u = 1.125
    EXPECT_EQ(backBufferPixel(1, 4), kRed);   // stage 1 wrapped to u = 0.375
    EXPECT_EQ(D3D9StandIn::bindingCalls(device).samplerParameters, made);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    ps->Release();
    texture->Release();
}

TEST_F(ProgrammableTest, CubeTargetFacesReadBackAlongTheirAxes)
{
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube,
                                        nullptr),
              D3D_OK);
    const uint32_t colours[6] = {kRed, kGreen, kBlue, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    for (unsigned face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
        device->SetDepthStencilSurface(nullptr);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colours[face], 1.f, 0), D3D_OK);
        surface->Release();
    }
    device->SetRenderTarget(0, back);
    back->Release();
    device->SetTexture(0, cube);
    ShaderTrans::Sampler sampler;
    sampler.reg = 0;
    sampler.kind = ShaderTrans::SamplerKind::Cube;
    // Pixel column x (0..5) looks along +X, -X, +Y, -Y, +Z, -Z.
    IDirect3DPixelShader9* ps = pixelShader(
        "    int face = int(lf_TEXCOORD0.x * 8.0);\n"
        "    vec3 dirs[6] = vec3[6](vec3(1,0,0), vec3(-1,0,0), vec3(0,1,0), vec3(0,-1,0), vec3(0,0,1), "
        "vec3(0,0,-1));\n"
        "    lf_FragColor0 = lf_pixelEpilogue(face < 6 ? texture(lf_s0, dirs[face]) : vec4(0.0));\n",
        {ShaderTrans::VaryingTexCoord0}, "layout(binding = 0) uniform samplerCube lf_s0;\n", 0, {sampler});
    drawQuad(ps);
    const std::vector<uint32_t> pixels = readBackBuffer();
    for (unsigned face = 0; face < 6; ++face)
        EXPECT_EQ(pixels[2 * width + face], colours[face]) << "face " << face;
    device->SetTexture(0, nullptr);
    ps->Release();
    cube->Release();
}

TEST_F(ProgrammableTest, UserClipPlanesClipInClipSpace)
{
    IDirect3DPixelShader9* ps =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(vec4(0.0, 1.0, 0.0, 1.0));\n", {});
    const float keepLeft[4] = {-1.f, 0.f, 0.f, 0.f}; // x <= 0 in clip space
    device->SetClipPlane(0, keepLeft);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    drawQuad(ps);
    EXPECT_EQ(backBufferPixel(1, 4), kGreen);
    EXPECT_EQ(backBufferPixel(6, 4), kBlack);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    ps->Release();
}

// After a nested loop ends, aL is the enclosing loop's counter again: here 2
// (green), not the inner loop's 11 (red). aL indexes the constants as the one
// integer it is.
TEST_F(ProgrammableTest, NestedLoopGivesTheOuterCounterBack)
{
    const char* text = "ps_3_0\n"
                       "defi i0, 1, 2, 1, 0\n"
                       "defi i1, 1, 10, 1, 0\n"
                       "mov r0, c11\n"
                       "loop aL, i0\n"
                       "loop aL, i1\n"
                       "endloop\n"
                       "mov r0, c0[aL]\n"
                       "endloop\n"
                       "mov oC0, r0\n";
    std::vector<uint32_t> code;
    std::string messages;
    ASSERT_TRUE(ShaderTrans::assembleShader(text, "nested_loop.psh", {}, code, messages)) << messages;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &ps), D3D_OK);
    const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
    device->SetPixelShaderConstantF(2, green, 1);
    device->SetPixelShaderConstantF(11, red, 1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    drawQuad(ps);
    EXPECT_LE(colourDistance(backBufferPixel(2, 2), kGreen), 2) << std::hex << backBufferPixel(2, 2);
    ps->Release();
}
