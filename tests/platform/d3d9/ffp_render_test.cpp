// The fixed-function pipeline and the mixed pipelines rendered headless and
// read back (one pixel or a few per fixture, ±2 in 8-bit units): the stage
// operations, lighting, the gizmo's hidden pass, fog, the alpha test, world
// clip planes, programs driving fixed-function stages and the reverse, bump
// mapping, the creation defaults and the program cache.
#include "device_fixture.h"

#include "shadertrans/assembler.h"

#include <cmath>
#include <cstring>

namespace
{
D3DMATRIX identity()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.f;
    return m;
}

D3DMATRIX translation(float x, float y, float z)
{
    D3DMATRIX m = identity();
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

// Left-handed perspective with x and y scaled by 3, near 1, far 10.
D3DMATRIX perspective()
{
    D3DMATRIX m = {};
    m._11 = m._22 = 3.f;
    m._33 = 10.f / 9.f;
    m._34 = 1.f;
    m._43 = -10.f / 9.f;
    return m;
}

D3DCOLORVALUE rgba(float r, float g, float b, float a)
{
    return {r, g, b, a};
}

DWORD floatBits(float f)
{
    DWORD d;
    memcpy(&d, &f, 4);
    return d;
}

struct XyzColour
{
    float x, y, z;
    D3DCOLOR diffuse;
};

struct RhwColours
{
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u0, v0, u1, v1;
};
constexpr DWORD kRhwColoursFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

class FixedFunctionTest : public DeviceTest
{
protected:
    // A managed texture filled texel by texel (row 0 first, 0xAARRGGBB or
    // the format's own bytes through `bytes`).
    IDirect3DTexture9* texture(UINT w, UINT h, D3DFORMAT format, const void* texels, unsigned texelBytes)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                   static_cast<const uint8_t*>(texels) + y * w * texelBytes, w * texelBytes);
        t->UnlockRect(0);
        return t;
    }
    IDirect3DTexture9* argbTexture(std::initializer_list<uint32_t> texels, UINT w, UINT h)
    {
        std::vector<uint32_t> data(texels);
        return texture(w, h, D3DFMT_A8R8G8B8, data.data(), 4);
    }

    // A screen-filling quad of untransformed vertices at view depth z (for
    // the perspective() projection).
    void drawXyzQuad(float z, D3DCOLOR colour)
    {
        const float e = z; // |x|, |y| up to z/3 are on screen
        const XyzColour quad[4] = {
            {-e, e, z, colour}, {e, e, z, colour}, {-e, -e, z, colour}, {e, -e, z, colour}};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(XyzColour)), D3D_OK);
    }

    void setCamera(const D3DMATRIX& world = identity(), const D3DMATRIX& view = identity())
    {
        const D3DMATRIX projection = perspective();
        device->SetTransform(D3DTS_WORLD, &world);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    void setStage(DWORD stage, DWORD op, DWORD a1, DWORD a2, DWORD aop, DWORD aa1, DWORD aa2)
    {
        device->SetTextureStageState(stage, D3DTSS_COLOROP, op);
        device->SetTextureStageState(stage, D3DTSS_COLORARG1, a1);
        device->SetTextureStageState(stage, D3DTSS_COLORARG2, a2);
        device->SetTextureStageState(stage, D3DTSS_ALPHAOP, aop);
        device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, aa1);
        device->SetTextureStageState(stage, D3DTSS_ALPHAARG2, aa2);
    }

    IDirect3DVertexShader9* assembledVertexShader(const std::string& text)
    {
        std::vector<uint32_t> code;
        std::string messages;
        EXPECT_TRUE(ShaderTrans::assembleShader(text, "test", {}, code, messages)) << messages;
        IDirect3DVertexShader9* shader = nullptr;
        EXPECT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(code.data()), &shader), D3D_OK);
        return shader;
    }
    IDirect3DPixelShader9* assembledPixelShader(const std::string& text)
    {
        std::vector<uint32_t> code;
        std::string messages;
        EXPECT_TRUE(ShaderTrans::assembleShader(text, "test", {}, code, messages)) << messages;
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &shader), D3D_OK);
        return shader;
    }
};

const char* opName(DWORD op)
{
    static const char* names[] = {"?",
                                  "DISABLE",
                                  "SELECTARG1",
                                  "SELECTARG2",
                                  "MODULATE",
                                  "MODULATE2X",
                                  "MODULATE4X",
                                  "ADD",
                                  "ADDSIGNED",
                                  "ADDSIGNED2X",
                                  "SUBTRACT",
                                  "ADDSMOOTH",
                                  "BLENDDIFFUSEALPHA",
                                  "?",
                                  "?",
                                  "?",
                                  "BLENDCURRENTALPHA",
                                  "?",
                                  "?",
                                  "?",
                                  "?",
                                  "?",
                                  "BUMPENVMAP",
                                  "?",
                                  "DOTPRODUCT3",
                                  "MULTIPLYADD",
                                  "LERP"};
    return op < sizeof names / sizeof names[0] ? names[op] : "?";
}
} // namespace

// Stage 0 selects the texture factor, so CURRENT differs from DIFFUSE; stage 1
// applies the operation to its texture T and the diffuse colour D.
TEST_F(FixedFunctionTest, EveryStageOperationOnOnePixel)
{
    const D3DCOLOR diffuse = 0x804080C0, specular = 0x00204010, factor = 0xC0808080;
    IDirect3DTexture9* t = argbTexture({0x40FF8040}, 1, 1);
    struct Case
    {
        DWORD op, arg1, arg2;
        D3DCOLOR expected;
    };
    const Case cases[] = {
        {D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, factor}, // the cascade ends: CURRENT stays
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x40FF8040},
        {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x804080C0},
        {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x20404030},
        {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x40808160},
        {D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x81FFFFC1},
        {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xC0FFFFFF},
        {D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x40C08080},
        {D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x81FFFFFF},
        {D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x00BF0000},
        {D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xA0FFC0D0},
        {D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x60A08080},
        {D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x50D08060},
        {D3DTOP_DOTPRODUCT3, D3DTA_DIFFUSE, D3DTA_DIFFUSE, 0x80808080}, // 4 * 0.125, alpha too
        {D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xE0C0C0B0}, // CURRENT + T * D
        {D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x50A08080},        // CURRENT * T + (1 - CURRENT) * D
        // Arguments and their modifiers.
        {D3DTOP_SELECTARG1, D3DTA_TEMP, D3DTA_DIFFUSE, 0x00000000},
        {D3DTOP_SELECTARG1, D3DTA_SPECULAR, D3DTA_DIFFUSE, 0x00204010},
        {D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_DIFFUSE, factor},
        {D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0x60004090},
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0x40404040},
    };
    const RhwColours quad[4] = {{-0.5f, -0.5f, 0.f, 1.f, diffuse, specular, 0, 0, 0, 0},
                                {7.5f, -0.5f, 0.f, 1.f, diffuse, specular, 1, 0, 1, 0},
                                {-0.5f, 7.5f, 0.f, 1.f, diffuse, specular, 0, 1, 0, 1},
                                {7.5f, 7.5f, 0.f, 1.f, diffuse, specular, 1, 1, 1, 1}};
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    device->SetTexture(1, t);
    setStage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
             D3DTA_DIFFUSE);
    device->SetFVF(kRhwColoursFvf);
    for (const Case& c : cases)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.f, 0);
        setStage(1, c.op, c.arg1, c.arg2, c.op, c.arg1, c.arg2);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwColours)), D3D_OK);
        const uint32_t got = backBufferPixel(3, 4);
        EXPECT_LE(colourDistance(got, c.expected), 2)
            << opName(c.op) << " args " << c.arg1 << ", " << c.arg2 << ": got " << std::hex << got
            << " expected " << c.expected;
    }
    t->Release();
}

// Default stage states: stage 0 colour = texture x diffuse and alpha =
// SELECTARG1 of the texture.
TEST_F(FixedFunctionTest, StageZeroAlphaSelectsTheTextureAfterCreation)
{
    DWORD alphaOp = 0, alphaArg = 0;
    device->GetTextureStageState(0, D3DTSS_ALPHAOP, &alphaOp);
    device->GetTextureStageState(0, D3DTSS_ALPHAARG1, &alphaArg);
    EXPECT_EQ(alphaOp, DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(alphaArg, DWORD(D3DTA_TEXTURE));
    IDirect3DTexture9* t = argbTexture({0x40FF8000}, 1, 1);
    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    drawRhwQuad(0, 0, 8, 8, 0xFF8080FF);
    EXPECT_LE(colourDistance(backBufferPixel(4, 4), 0x40804000), 2) << std::hex << backBufferPixel(4, 4);
    // With no texture the stage passes the diffuse colour and alpha through.
    device->SetTexture(0, nullptr);
    drawRhwQuad(0, 0, 8, 8, 0xC08080FF);
    EXPECT_LE(colourDistance(backBufferPixel(4, 4), 0xC08080FF), 2);
    t->Release();
}

// One directional light straight along +z on a triangle facing the camera;
// the three vertices sit on a circle around the view axis, so they light
// alike and the pixel shows the hand-computed value:
//   emissive + ambient * (global + light ambient) + diffuse * light diffuse * 1
//   + specular * light specular * (N.H)^64 with N.H = cos(a/2), a the angle to
//   the eye (local viewer), chosen so that (N.H)^64 = 0.5.
TEST_F(FixedFunctionTest, LightingOfOneTriangle)
{
    struct Vertex
    {
        float x, y, z, nx, ny, nz;
    };
    const float halfAngle = std::acos(std::pow(0.5f, 1.f / 64.f));
    const float radius = 5.f * std::tan(2.f * halfAngle);
    Vertex triangle[3];
    for (int i = 0; i < 3; ++i)
    {
        const float phi = float(i) * 2.0943951f + 0.3f;
        triangle[i] = {radius * std::cos(phi), radius * std::sin(phi), 5.f, 0.f, 0.f, -1.f};
    }
    setCamera();
    D3DMATERIAL9 material = {};
    material.Diffuse = rgba(0.5f, 0.25f, 0.125f, 0.6f);
    material.Ambient = rgba(0.2f, 0.4f, 0.2f, 1.f);
    material.Specular = rgba(1.f, 1.f, 1.f, 1.f);
    material.Emissive = rgba(0.05f, 0.f, 0.1f, 0.f);
    material.Power = 64.f;
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = rgba(0.8f, 0.8f, 0.8f, 1.f);
    light.Specular = rgba(0.5f, 0.5f, 0.5f, 1.f);
    light.Ambient = rgba(0.1f, 0.1f, 0.1f, 1.f);
    light.Direction = {0.f, 0.f, 1.f};
    device->SetMaterial(&material);
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_AMBIENT, 0x00202020);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    struct Case
    {
        BOOL localViewer;
        D3DCOLOR expected;
    };
    // Without the local viewer H lies on the normal: the specular doubles.
    for (const Case& c : {Case{TRUE, 0x99BE8A7E}, Case{FALSE, 0x99FECABE}})
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        device->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex)), D3D_OK);
        EXPECT_LE(colourDistance(backBufferPixel(4, 4), c.expected), 2)
            << "local viewer " << c.localViewer << ": got " << std::hex << backBufferPixel(4, 4);
    }
}

// The move gizmo's hidden pass: drawn only behind what is already there
// (ZFUNC GREATER), without depth writes, blended at the alpha of the texture
// factor 0x3F000000 over its lit colour.
TEST_F(FixedFunctionTest, GizmoHiddenPass)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    drawRhwQuad(0, 0, 4, 8, 0xFF0000FF, 0.2f); // an occluder over the left half

    setCamera();
    D3DMATERIAL9 material = {};
    material.Ambient = rgba(0.8f, 0.8f, 0.8f, 0.8f);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Ambient = rgba(1.f, 1.f, 1.f, 0.f);
    light.Direction = {0.f, 0.f, 1.f};
    device->SetMaterial(&material);
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x3F000000);
    setStage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
             D3DTA_CURRENT);
    struct Vertex
    {
        float x, y, z, nx, ny, nz;
    };
    const Vertex quad[4] = {
        {-9, 9, 5, 0, 0, -1}, {9, 9, 5, 0, 0, -1}, {-9, -9, 5, 0, 0, -1}, {9, -9, 5, 0, 0, -1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    // 204 * 63/255 over the occluder's blue with 192/255 of it left.
    EXPECT_LE(colourDistance(backBufferPixel(1, 4) & 0xFFFFFF, 0x3232F2), 2)
        << std::hex << backBufferPixel(1, 4);
    EXPECT_EQ(backBufferPixel(6, 4), 0xFF000000u) << "nothing in front of the gizmo: nothing drawn";

    // No depth was written: a nearer probe is still behind the occluder.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    setStage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
             D3DTA_CURRENT);
    drawXyzQuad(4.f, 0xFF00FF00);
    EXPECT_LE(colourDistance(backBufferPixel(1, 4) & 0xFFFFFF, 0x3232F2), 2);
    EXPECT_EQ(backBufferPixel(6, 4), 0xFF00FF00u);
}

// Linear fog from the eye depth: none at FOGSTART, all fog at FOGEND, for a
// fixed-function draw and for a vertex program whose own fog output says
// otherwise.
TEST_F(FixedFunctionTest, FogAtTheStartAndEndDistances)
{
    setCamera();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGSTART, floatBits(2.f));
    device->SetRenderState(D3DRS_FOGEND, floatBits(6.f));
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    setStage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
             D3DTA_CURRENT);

    // c0-c3: the projection's columns, as the device layer uploads matrices.
    const D3DMATRIX p = perspective();
    float columns[16];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            columns[j * 4 + i] = p.m[i][j];
    IDirect3DVertexShader9* program = vertexShader(
        "    vec4 p = vec4(lf_in_POSITION0.xyz, 1.0);\n"
        "    gl_Position = vec4(dot(p, lf_vc[0]), dot(p, lf_vc[1]), dot(p, lf_vc[2]), dot(p, lf_vc[3]));\n"
        "    lf_COLOR0 = vec4(1.0, 0.0, 0.0, 1.0);\n"
        "    lf_FOG = vec4(0.5);\n",
        {{D3DDECLUSAGE_POSITION, 0, 0, false}});
    device->SetVertexShaderConstantF(0, columns, 4);

    struct Case
    {
        float depth;
        D3DCOLOR expected;
    };
    const Case cases[] = {{2.f, 0xFFFF0000}, {4.f, 0xFF800080}, {6.f, 0xFF0000FF}, {8.f, 0xFF0000FF}};
    for (bool programmable : {false, true})
    {
        device->SetVertexShader(programmable ? program : nullptr);
        for (const Case& c : cases)
        {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);
            drawXyzQuad(c.depth, 0xFFFF0000);
            EXPECT_LE(colourDistance(backBufferPixel(4, 4), c.expected), 2)
                << (programmable ? "vertex program" : "fixed function") << " at depth " << c.depth << ": got "
                << std::hex << backBufferPixel(4, 4);
        }
    }
    device->SetVertexShader(nullptr);
    program->Release();
}

// Every compare function with the alpha just below, at and just above the
// reference, for the fixed-function stages and for a pixel program.
TEST_F(FixedFunctionTest, AlphaTestIsExactAtTheReference)
{
    IDirect3DPixelShader9* program =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(lf_COLOR0);\n", {ShaderTrans::VaryingColor0});
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    struct Case
    {
        DWORD func;
        bool below, at, above;
    };
    const Case cases[] = {
        {D3DCMP_NEVER, false, false, false},      {D3DCMP_LESS, true, false, false},
        {D3DCMP_EQUAL, false, true, false},       {D3DCMP_LESSEQUAL, true, true, false},
        {D3DCMP_GREATER, false, false, true},     {D3DCMP_NOTEQUAL, true, false, true},
        {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true},
    };
    for (IDirect3DPixelShader9* shader : {static_cast<IDirect3DPixelShader9*>(nullptr), program})
    {
        device->SetPixelShader(shader);
        for (const Case& c : cases)
        {
            device->SetRenderState(D3DRS_ALPHAFUNC, c.func);
            const std::pair<DWORD, bool> alphas[] = {{0x7F, c.below}, {0x80, c.at}, {0x81, c.above}};
            for (const auto& a : alphas)
            {
                device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.f, 0);
                drawRhwQuad(0, 0, 8, 8, (a.first << 24) | 0x00FFFFFF);
                const bool drawn = (backBufferPixel(4, 4) & 0xFFFFFF) == 0xFFFFFF;
                EXPECT_EQ(drawn, a.second)
                    << "function " << c.func << ", alpha " << a.first << (shader ? " (pixel program)" : "");
            }
        }
    }
    device->SetPixelShader(nullptr);
    program->Release();
}

// A world-space plane keeps world x <= 0.5 of a quad moved by the world and
// seen through a shifted view: world x = 0.5 is view x = 0.25, screen x 4.6.
TEST_F(FixedFunctionTest, WorldSpaceClipPlaneHalvesAQuad)
{
    setCamera(translation(0.5f, 0.f, 0.f), translation(-0.25f, 0.f, 0.f));
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    const float plane[4] = {-1.f, 0.f, 0.f, 0.5f};
    device->SetClipPlane(0, plane);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    setStage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
             D3DTA_CURRENT);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    drawXyzQuad(5.f, 0xFFFFFFFF);
    for (unsigned x = 0; x < 8; ++x)
        EXPECT_EQ(backBufferPixel(x, 4), x <= 4 ? 0xFFFFFFFFu : 0xFF000000u) << "column " << x;
}

// The volume fog's kind of program: vs.1.1 writing oD0 (out of range, so
// clamped), oT0 and oT1, with a fixed-function stage modulating the texture
// by the diffuse colour.
TEST_F(FixedFunctionTest, VertexProgramWithAModulatingStage)
{
    IDirect3DVertexShader9* program = assembledVertexShader("vs.1.1\n"
                                                            "dcl_position v0\n"
                                                            "mov oPos, v0\n"
                                                            "mov oD0, c4\n"
                                                            "mov oT0, c5\n"
                                                            "mov oT1, c5\n");
    const float c4[4] = {2.f, 0.5f, -1.f, 1.f}, c5[4] = {0.625f, 0.5f, 0.f, 1.f};
    device->SetVertexShaderConstantF(4, c4, 1);
    device->SetVertexShaderConstantF(5, c5, 1);
    // Texel 2 of 4 (u = 0.625) is the one the program's coordinates name.
    IDirect3DTexture9* t = argbTexture({0xFF000000, 0xFF000000, 0xFF80FF40, 0xFF000000}, 4, 1);
    device->SetTexture(0, t);
    device->SetVertexShader(program);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    setStage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    device->SetFVF(D3DFVF_XYZ);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
    // (0x80, 0xFF, 0x40) x (1, 0.5, 0).
    EXPECT_LE(colourDistance(backBufferPixel(4, 4), 0xFF808000), 2) << std::hex << backBufferPixel(4, 4);
    device->SetVertexShader(nullptr);
    program->Release();
    t->Release();
}

// The bloom blur's kind of draw: fixed-function XYZ vertices with five
// coordinate sets through the screen projection, a ps.1.4 program reading
// t0-t4 and averaging them with c0 = 0.2.
TEST_F(FixedFunctionTest, FixedFunctionVerticesWithAPixelProgram)
{
    IDirect3DPixelShader9* blur = assembledPixelShader("ps.1.4\n"
                                                       "texld r0, t0\n"
                                                       "texld r1, t1\n"
                                                       "texld r2, t2\n"
                                                       "texld r3, t3\n"
                                                       "texld r4, t4\n"
                                                       "add r0, r1, r0\n"
                                                       "add r0, r2, r0\n"
                                                       "add r0, r3, r0\n"
                                                       "add r0, r4, r0\n"
                                                       "mul r0, c0, r0\n");
    // Texel i has red 50 i: each set names one texel, the average is 100 (alpha 1).
    IDirect3DTexture9* t = argbTexture({0xFF000000, 0xFF320000, 0xFF640000, 0xFF960000, 0xFFC80000}, 5, 1);
    struct Vertex
    {
        float x, y, z;
        float uv[5][2];
    };
    Vertex quad[4] = {{0, 0, 0.5f, {}}, {1, 0, 0.5f, {}}, {0, 1, 0.5f, {}}, {1, 1, 0.5f, {}}};
    for (Vertex& v : quad)
        for (int i = 0; i < 5; ++i)
        {
            v.uv[i][0] = (float(i) + 0.5f) / 5.f;
            v.uv[i][1] = 0.5f;
        }
    // The unit square on screen, y down (what the device layer's screen
    // orthographic projection gives).
    D3DMATRIX ortho = identity();
    ortho._11 = 2.f;
    ortho._22 = -2.f;
    ortho._41 = -1.f;
    ortho._42 = 1.f;
    const D3DMATRIX id = identity();
    device->SetTransform(D3DTS_WORLD, &id);
    device->SetTransform(D3DTS_VIEW, &id);
    device->SetTransform(D3DTS_PROJECTION, &ortho);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (DWORD i = 0; i < 5; ++i)
    {
        device->SetTexture(i, t);
        device->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    }
    const float c0[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    device->SetPixelShaderConstantF(0, c0, 1);
    device->SetPixelShader(blur);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX5);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    EXPECT_LE(colourDistance(backBufferPixel(4, 4), 0xFF640000), 2) << std::hex << backBufferPixel(4, 4);
    device->SetPixelShader(nullptr);
    for (DWORD i = 0; i < 5; ++i)
        device->SetTexture(i, nullptr);
    blur->Release();
    t->Release();
}

// BUMPENVMAP on stage 0 offsets stage 1's lookup by its (du, dv) through the
// stage's matrix: u' = u + du m00 + dv m10, v' = v + du m01 + dv m11.
TEST_F(FixedFunctionTest, BumpEnvMapOffsetsTheNextLookup)
{
    IDirect3DTexture9* colours = argbTexture({0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}, 4, 1);
    struct Case
    {
        int8_t du, dv;
        float m00, m01, m10, m11;
        D3DCOLOR expected;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 1, 0xFFFF0000},       // no offset: texel 0
        {32, 0, 1, 0, 0, 1, 0xFF00FF00},      // du 0.25 along u: texel 1
        {0, 64, 0, 0, 1, 0, 0xFF0000FF},      // dv 0.5 through m10 along u: texel 2
        {64, 0, 0, 1, 0, 0, 0xFFFF0000},      // du through m01 moves v only: still texel 0
        {127, 0, 0.75f, 0, 0, 1, 0xFFFFFFFF}, // 0.75: texel 3
    };
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetTexture(1, colours);
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    setStage(0, D3DTOP_BUMPENVMAP, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
             D3DTA_CURRENT);
    setStage(1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
             D3DTA_CURRENT);
    const RhwColours quad[4] = {{-0.5f, -0.5f, 0.f, 1.f, 0xFFFFFFFF, 0, 0, 0, 0.125f, 0.5f},
                                {7.5f, -0.5f, 0.f, 1.f, 0xFFFFFFFF, 0, 0, 0, 0.125f, 0.5f},
                                {-0.5f, 7.5f, 0.f, 1.f, 0xFFFFFFFF, 0, 0, 0, 0.125f, 0.5f},
                                {7.5f, 7.5f, 0.f, 1.f, 0xFFFFFFFF, 0, 0, 0, 0.125f, 0.5f}};
    for (const Case& c : cases)
    {
        const int8_t texel[2] = {c.du, c.dv};
        IDirect3DTexture9* bump = texture(1, 1, D3DFMT_V8U8, texel, 2);
        device->SetTexture(0, bump);
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, floatBits(c.m00));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, floatBits(c.m01));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, floatBits(c.m10));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, floatBits(c.m11));
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
        device->SetFVF(kRhwColoursFvf);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwColours)), D3D_OK);
        EXPECT_EQ(backBufferPixel(4, 4), c.expected) << "du " << int(c.du) << ", dv " << int(c.dv);
        device->SetTexture(0, nullptr);
        bump->Release();
    }
    device->SetTexture(1, nullptr);
    colours->Release();
}

// A frame of fixed-function, programmable and mixed draws builds its programs
// once: drawing it again compiles and links nothing.
TEST_F(FixedFunctionTest, SteadyFrameBuildsNoProgram)
{
    IDirect3DTexture9* t = argbTexture({0xFF808080}, 1, 1);
    IDirect3DPixelShader9* program =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(lf_COLOR0);\n", {ShaderTrans::VaryingColor0});
    auto frame = [&]
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        device->BeginScene();
        setCamera();
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetTexture(0, t);
        setStage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0);
        drawXyzQuad(5.f, 0xFFFF0000);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        drawXyzQuad(4.f, 0xFF00FF00);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF102030); // values only: no new program
        drawRhwQuad(0, 0, 4, 4, 0xFF0000FF);
        device->SetPixelShader(program);
        drawRhwQuad(4, 4, 8, 8, 0xFFFFFFFF);
        device->SetPixelShader(nullptr);
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    frame();
    const unsigned built = D3D9StandIn::builtPrograms(device);
    EXPECT_GT(built, 0u);
    frame();
    frame();
    EXPECT_EQ(D3D9StandIn::builtPrograms(device), built);
    device->SetTexture(0, nullptr);
    program->Release();
    t->Release();
}

// The same frame drawn again sends no uniform value a program already holds,
// though states change between its draws.
TEST_F(FixedFunctionTest, SteadyFrameSendsNoUnchangedUniform)
{
    IDirect3DTexture9* t = argbTexture({0xFF808080}, 1, 1);
    IDirect3DPixelShader9* program =
        pixelShader("    lf_FragColor0 = lf_pixelEpilogue(lf_COLOR0);\n", {ShaderTrans::VaryingColor0});
    auto frame = [&]
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        device->BeginScene();
        setCamera();
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetTexture(0, t);
        setStage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0);
        drawXyzQuad(5.f, 0xFFFF0000);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        drawXyzQuad(4.f, 0xFF00FF00);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF102030); // values only: no new program
        drawRhwQuad(0, 0, 4, 4, 0xFF0000FF);
        device->SetPixelShader(program);
        drawRhwQuad(4, 4, 8, 8, 0xFFFFFFFF);
        device->SetPixelShader(nullptr);
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    frame();
    frame();
    const unsigned built = D3D9StandIn::builtPrograms(device);
    const unsigned uploads = D3D9StandIn::uniformUploads(device);
    EXPECT_GT(uploads, 0u);
    frame();
    EXPECT_EQ(D3D9StandIn::builtPrograms(device), built);
    EXPECT_EQ(D3D9StandIn::uniformUploads(device), uploads);
    device->SetTexture(0, nullptr);
    program->Release();
    t->Release();
}

// Texture transform flags as the device layer sends them: COUNT2 with a
// texture matrix (2-D sets take their translation from the third row) and
// COUNT3|PROJECTED in fixed function, PROJECTED alone with a vertex program.
// Texel i of the 4x1 texture has blue 0x40 i; the sampler wraps.
TEST_F(FixedFunctionTest, TextureTransformFlags)
{
    IDirect3DTexture9* t = argbTexture({0xFF000000, 0xFF000040, 0xFF000080, 0xFF0000C0}, 4, 1);
    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    setStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
             D3DTA_CURRENT);
    struct Vertex
    {
        float x, y, z;
        float s, t, q;
    };
    D3DMATRIX ortho = identity(); // the unit square on screen, y down
    ortho._11 = 2.f;
    ortho._22 = -2.f;
    ortho._41 = -1.f;
    ortho._42 = 1.f;
    const D3DMATRIX id = identity();
    device->SetTransform(D3DTS_WORLD, &id);
    device->SetTransform(D3DTS_VIEW, &id);
    device->SetTransform(D3DTS_PROJECTION, &ortho);
    auto draw = [&](float s, float tc, float q, DWORD fvfSize)
    {
        const Vertex quad[4] = {
            {0, 0, 0.5f, s, tc, q}, {1, 0, 0.5f, s, tc, q}, {0, 1, 0.5f, s, tc, q}, {1, 1, 0.5f, s, tc, q}};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | fvfSize);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        return backBufferPixel(4, 4);
    };
    // (1.5, 1, 2) projected is (0.75, 0.5): texel 3; unprojected u = 1.5 wraps to texel 2.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    EXPECT_EQ(draw(1.5f, 1.f, 2.f, D3DFVF_TEXCOORDSIZE3(0)), 0xFF0000C0u);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    EXPECT_EQ(draw(1.5f, 1.f, 2.f, D3DFVF_TEXCOORDSIZE3(0)), 0xFF000080u);
    // A matrix moving u by 0.25: the 2-D set (0.125, 0.5) is (0.125, 0.5, 1, 0)
    // to it and lands on texel 1.
    D3DMATRIX shift = identity();
    shift._31 = 0.25f;
    device->SetTransform(D3DTS_TEXTURE0, &shift);
    struct Vertex2
    {
        float x, y, z, s, t;
    };
    const Vertex2 quad2[4] = {{0, 0, 0.5f, 0.125f, 0.5f},
                              {1, 0, 0.5f, 0.125f, 0.5f},
                              {0, 1, 0.5f, 0.125f, 0.5f},
                              {1, 1, 0.5f, 0.125f, 0.5f}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad2, sizeof(Vertex2)), D3D_OK);
    EXPECT_EQ(backBufferPixel(4, 4), 0xFF000040u);
    device->SetTransform(D3DTS_TEXTURE0, &id);

    IDirect3DVertexShader9* program = assembledVertexShader("vs.1.1\n"
                                                            "dcl_position v0\n"
                                                            "mov oPos, v0\n"
                                                            "mov oT0, c4\n");
    const float c4[4] = {1.5f, 1.f, 0.f, 2.f};
    device->SetVertexShaderConstantF(4, c4, 1);
    device->SetVertexShader(program);
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    struct Case
    {
        DWORD flags;
        D3DCOLOR expected;
    };
    for (const Case& c : {Case{D3DTTFF_PROJECTED, 0xFF0000C0}, Case{D3DTTFF_DISABLE, 0xFF000080}})
    {
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        device->SetFVF(D3DFVF_XYZ);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        EXPECT_EQ(backBufferPixel(4, 4), c.expected) << "flags " << c.flags << " with a vertex program";
    }
    device->SetVertexShader(nullptr);
    device->SetTexture(0, nullptr);
    program->Release();
    t->Release();
}

// A point list draws its points (GL_POINTS is mode 0, which once read as "no
// such primitive"): one pixel at the point's pixel centre, or a square of the
// render state's point size around it.
TEST_F(FixedFunctionTest, PointListDrawsItsPixels)
{
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    setStage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
             D3DTA_CURRENT);
    device->SetFVF(kRhwFvf);
    const RhwVertex point = {3.f, 4.f, 0.5f, 1.f, 0xFFFFFFFFu, 0.f, 0.f};
    for (int size : {1, 3})
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.f, 0);
        device->SetRenderState(D3DRS_POINTSIZE, floatBits(float(size)));
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(RhwVertex)), D3D_OK);
        const std::vector<uint32_t> frame = readBackBuffer();
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
            {
                const bool inside = std::abs(int(x) - 3) <= size / 2 && std::abs(int(y) - 4) <= size / 2;
                EXPECT_EQ(frame[y * width + x], inside ? 0xFFFFFFFFu : 0xFF000000u)
                    << "size " << size << " at " << x << ", " << y;
            }
    }
}
