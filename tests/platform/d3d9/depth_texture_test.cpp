// Depth textures, as shadow-map hardware offers them: made with depth-stencil
// usage, drawn into through their level 0 as the depth-stencil surface, and read
// by a projected lookup as a depth comparison (z / w against the stored depth)
// that the sampler's filter blends.
#include "device_fixture.h"

#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"

#include <set>

namespace
{
// A full-viewport quad: POSITION float2 + TEXCOORD0 float4.
struct ProjVertex
{
    float x, y;
    float t[4];
};
const D3DVERTEXELEMENT9 kProjDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 8, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

// The lookup the demo's shadow-map shaders make, in HLSL and in assembly.
const char* const kProjectedLookup = "sampler2D shadowMap : register(s0);\n"
                                     "float4 main(float4 t : TEXCOORD0) : COLOR\n"
                                     "{\n    return tex2Dproj(shadowMap, t);\n}\n";
const char* const kProjectedLookupAsm = "ps_2_0\n"
                                        "dcl t0\n"
                                        "dcl_2d s0\n"
                                        "texldp r0, t0, s0\n"
                                        "mov oC0, r0\n";

ShaderTrans::VertexInput input(uint32_t usage, uint32_t location)
{
    ShaderTrans::VertexInput in;
    in.usage = usage;
    in.location = location;
    return in;
}

uint8_t red(uint32_t c)
{
    return uint8_t((c >> 16) & 0xFF);
}
} // namespace

class DepthTextureTest : public DeviceTest
{
protected:
    // 32 x 8 pixels over a 4 x 4 depth map: a map texel is 8 pixels wide.
    void SetUp() override { createDevice(32, 8, D3DFMT_A8R8G8B8); }
    void TearDown() override
    {
        if (device)
        {
            device->SetTexture(0, nullptr);
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetVertexDeclaration(nullptr);
        }
        for (IUnknown* u :
             {static_cast<IUnknown*>(ps), static_cast<IUnknown*>(assembled), static_cast<IUnknown*>(vs),
              static_cast<IUnknown*>(decl), static_cast<IUnknown*>(colour)})
            if (u)
                u->Release();
        DeviceTest::TearDown();
    }

    IDirect3DPixelShader9* compile(const char* hlsl)
    {
        ShaderTrans::Program program;
        std::string messages;
        EXPECT_TRUE(ShaderTrans::compileHlsl(hlsl, "test", {}, "main", "ps_2_0", program, messages))
            << messages;
        const std::vector<uint32_t> words = ShaderTrans::makeContainer(program);
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(words.data()), &shader), D3D_OK);
        return shader;
    }

    IDirect3DPixelShader9* assemble(const char* text)
    {
        std::vector<uint32_t> code;
        std::string messages;
        EXPECT_TRUE(ShaderTrans::assembleShader(text, "test", {}, code, messages)) << messages;
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &shader), D3D_OK);
        return shader;
    }

    // A 4 x 4 depth texture whose left two columns hold depth 0.25 and right
    // two 0.75, drawn through its level 0 as the depth-stencil surface.
    IDirect3DTexture9* makeDepthMap(D3DFORMAT format)
    {
        IDirect3DTexture9* map = nullptr;
        EXPECT_EQ(
            device->CreateTexture(4, 4, 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, &map, nullptr),
            D3D_OK);
        if (!map)
            return nullptr;
        if (!colour)
        {
            EXPECT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                            &colour, nullptr),
                      D3D_OK);
        }
        IDirect3DSurface9 *target = nullptr, *depth = nullptr, *oldTarget = nullptr, *oldDepth = nullptr;
        colour->GetSurfaceLevel(0, &target);
        EXPECT_EQ(map->GetSurfaceLevel(0, &depth), D3D_OK);
        device->GetRenderTarget(0, &oldTarget);
        device->GetDepthStencilSurface(&oldDepth);
        EXPECT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        EXPECT_EQ(device->SetDepthStencilSurface(depth), D3D_OK);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3D_OK);
        device->BeginScene();
        drawRhwQuad(0, 0, 2, 4, 0xFFFFFFFF, 0.25f);
        drawRhwQuad(2, 0, 4, 4, 0xFFFFFFFF, 0.75f);
        device->EndScene();
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderTarget(0, oldTarget);
        device->SetDepthStencilSurface(oldDepth);
        for (IDirect3DSurface9* s : {target, depth, oldTarget, oldDepth})
            s->Release();
        return map;
    }

    // A full-viewport projected lookup at u = 0 .. 1 across, of the reference
    // depth `ref`, every coordinate multiplied by w = 2; the back buffer read.
    // `program`: the compiled HLSL (0) or the assembled program (1).
    std::vector<uint32_t> drawLookup(IDirect3DBaseTexture9* texture, D3DTEXTUREFILTERTYPE filter, float ref,
                                     int program = 0)
    {
        if (!decl)
        {
            EXPECT_EQ(device->CreateVertexDeclaration(kProjDecl, &decl), D3D_OK);
            vs = vertexShader("    gl_Position = vec4(lf_in_POSITION0.xy, 0.5, 1.0);\n"
                              "    lf_TEXCOORD0 = lf_in_TEXCOORD0;\n",
                              {input(D3DDECLUSAGE_POSITION, 0), input(D3DDECLUSAGE_TEXCOORD, 1)});
            ps = compile(kProjectedLookup);
            assembled = assemble(kProjectedLookupAsm);
        }
        const float w = 2.f, z = ref * w;
        const ProjVertex quad[4] = {
            {-1, 1, {0, 0, z, w}}, {1, 1, {w, 0, z, w}}, {-1, -1, {0, w, z, w}}, {1, -1, {w, w, z, w}}};
        device->SetTexture(0, texture);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetVertexDeclaration(decl);
        device->SetVertexShader(vs);
        device->SetPixelShader(program ? assembled : ps);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ProjVertex)), D3D_OK);
        device->EndScene();
        return readBackBuffer();
    }

    IDirect3DVertexDeclaration9* decl = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DPixelShader9* assembled = nullptr;
    IDirect3DTexture9* colour = nullptr;
};

TEST_F(DepthTextureTest, DepthTexturesAreTwoDimensionalDepthStencilTexturesOfOneLevel)
{
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(
        device->CreateTexture(16, 16, 0, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &map, nullptr),
        D3D_OK);
    EXPECT_EQ(map->GetLevelCount(), 1u);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(map->GetSurfaceLevel(0, &level), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(level->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_DEPTHSTENCIL));
    // A depth-stencil surface, not a colour target; not lockable.
    EXPECT_EQ(device->SetRenderTarget(0, level), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(map->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    level->Release();
    map->Release();

    // What no hardware of the time makes.
    IDirect3DTexture9* texture = nullptr;
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(device->CreateTexture(16, 16, 2, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &texture,
                                    nullptr),
              D3DERR_INVALIDCALL); // more than one level
    EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_D24S8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3DERR_INVALIDCALL); // a depth format without depth-stencil usage
    EXPECT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &texture, nullptr),
              D3DERR_INVALIDCALL); // depth-stencil usage on a colour format
    EXPECT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D16, D3DPOOL_MANAGED, &texture,
                                    nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateCubeTexture(16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &cube,
                                        nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(cube, nullptr);
}

TEST_F(DepthTextureTest, ProjectedLookupsCompareZOverWWithTheStoredDepth)
{
    // Point filtering: 1 (in all four channels) where the reference is not
    // behind the stored depth, else 0. The reference 0.5 lies between the two
    // halves' depths; 0.2 is in front of both, 0.8 behind both.
    for (D3DFORMAT format : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16})
    {
        SCOPED_TRACE("format " + std::to_string(format));
        IDirect3DTexture9* map = makeDepthMap(format);
        ASSERT_NE(map, nullptr);
        const struct
        {
            float ref;
            uint32_t left, right;
        } cases[] = {{0.5f, 0x00000000u, 0xFFFFFFFFu}, {0.2f, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0.8f, 0u, 0u}};
        for (int program : {0, 1}) // tex2Dproj compiled, texldp assembled
            for (const auto& c : cases)
            {
                const std::vector<uint32_t> frame = drawLookup(map, D3DTEXF_POINT, c.ref, program);
                ASSERT_EQ(frame.size(), size_t(width * height));
                for (unsigned y : {0u, 4u, 7u})
                    for (unsigned x : {2u, 13u, 18u, 30u})
                        EXPECT_LE(colourDistance(frame[y * width + x], x < 16 ? c.left : c.right), 1)
                            << "program " << program << " reference " << c.ref << " at " << x << ", " << y;
            }
        device->SetTexture(0, nullptr);
        map->Release();
    }
}

TEST_F(DepthTextureTest, LinearFilteringBlendsTheComparisonsAcrossAnEdge)
{
    IDirect3DTexture9* map = makeDepthMap(D3DFMT_D24S8);
    ASSERT_NE(map, nullptr);
    const std::vector<uint32_t> point = drawLookup(map, D3DTEXF_POINT, 0.5f);
    const std::vector<uint32_t> linear = drawLookup(map, D3DTEXF_LINEAR, 0.5f);
    ASSERT_EQ(linear.size(), size_t(width * height));
    // Along a row the result rises from 0 to 1 over the texel either side of
    // the edge at u = 0.5: pixel x's centre lies at u = x / 32 (Direct3D's
    // pixel centres sit on the viewport's integer positions), its texel
    // coordinate is x / 8 - 0.5, and the lit weight is its distance past
    // texel 1's centre.
    std::set<int> intermediate;
    for (unsigned x = 0; x < width; ++x)
    {
        const uint32_t c = linear[4 * width + x];
        const float t = float(x) / 8.f - 0.5f;
        const float expected = std::min(1.f, std::max(0.f, t - 1.f));
        EXPECT_NEAR(red(c), expected * 255.f, 4.f) << "pixel " << x;
        EXPECT_EQ(red(c), uint8_t(c & 0xFF)) << "red = blue at " << x;
        EXPECT_EQ(red(c), uint8_t(c >> 24)) << "red = alpha at " << x;
        if (x > 0)
        {
            EXPECT_GE(red(c), red(linear[4 * width + x - 1])) << "rising at " << x;
        }
        if (red(c) > 8 && red(c) < 247)
            intermediate.insert(red(c));
        // Unfiltered: only the two answers.
        EXPECT_TRUE(red(point[4 * width + x]) == 0 || red(point[4 * width + x]) == 255) << x;
    }
    EXPECT_GE(intermediate.size(), 4u);
    device->SetTexture(0, nullptr);
    map->Release();
}

TEST_F(DepthTextureTest, TheSameProgramReadsColourTexturesAsColour)
{
    // The program's plain form for a colour texture, its comparing form for a
    // depth texture, switched by what is bound.
    IDirect3DTexture9* map = makeDepthMap(D3DFMT_D24S8);
    ASSERT_NE(map, nullptr);
    IDirect3DTexture9* green = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &green, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(green->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            static_cast<uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFF00FF00u;
    green->UnlockRect(0);
    for (int round = 0; round < 4; ++round)
    {
        const int program = round / 2;
        std::vector<uint32_t> frame = drawLookup(green, D3DTEXF_POINT, 0.5f, program);
        EXPECT_LE(colourDistance(frame[4 * width + 2], 0xFF00FF00u), 1) << round;
        EXPECT_LE(colourDistance(frame[4 * width + 30], 0xFF00FF00u), 1) << round;
        frame = drawLookup(map, D3DTEXF_POINT, 0.5f, program);
        EXPECT_LE(colourDistance(frame[4 * width + 2], 0u), 1) << round;
        EXPECT_LE(colourDistance(frame[4 * width + 30], 0xFFFFFFFFu), 1) << round;
    }
    device->SetTexture(0, nullptr);
    green->Release();
    map->Release();
}
