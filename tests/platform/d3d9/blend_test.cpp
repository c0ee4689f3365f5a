// Source-alpha blending of a quad over a known background, with the alpha
// coming from each kind of pixel stage (fixed function, shader model 1.4
// assembly, HLSL ps_2_0) and under each epilogue the device links programs
// with (alpha test, fog). Drawn colours allow 2 in 8-bit units.
#include "device_fixture.h"
#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Draws the same quarter-opaque red quad over blue once per case and expects the same blended
// pixel each time. A case picks where the colour comes from and whether alpha test and fog are on;
// both are set up so that they leave the colour unchanged. The shaders are built once before the
// loop, while the render states are set again for every case. Each pass then clears, draws, reads
// the back buffer and compares one pixel inside the quad and one outside.
constexpr D3DCOLOR kBackground = 0xFF0000FF; // opaque blue
// Red at alpha 0.25 (64/255) over blue: SRCALPHA / INVSRCALPHA gives
// r = 255 * 64/255 = 64 and b = 255 * 191/255 = 191.
constexpr D3DCOLOR kBlended = 0xFF4000BF;

// Where the red and its 0.25 alpha come from. The first two use the fixed-function stage with no
// pixel shader bound; the others bind one.
enum class Source
{
    TextureFactor,
    Diffuse,
    Ps14Assembly,
    Ps20Hlsl,
    Ps20HlslDiffuse, // the program passes the interpolated diffuse colour on
};

struct Case
{
    const char* name;
    Source source;
    // Neither flag has an expected colour of its own: a passing alpha test and fog of no strength
    // must give the same result as having both off.
    bool alphaTest;
    bool fog;
};

const Case kCases[] = {
    {"texture factor", Source::TextureFactor, false, false},
    {"texture factor, alpha test", Source::TextureFactor, true, false},
    {"texture factor, fog", Source::TextureFactor, false, true},
    {"diffuse", Source::Diffuse, false, false},
    {"diffuse, alpha test and fog", Source::Diffuse, true, true},
    {"ps_1_4", Source::Ps14Assembly, false, false},
    {"ps_1_4, alpha test", Source::Ps14Assembly, true, false},
    {"ps_1_4, fog", Source::Ps14Assembly, false, true},
    {"ps_1_4, alpha test and fog", Source::Ps14Assembly, true, true},
    {"ps_2_0 HLSL", Source::Ps20Hlsl, false, false},
    {"ps_2_0 HLSL, alpha test", Source::Ps20Hlsl, true, false},
    {"ps_2_0 HLSL, fog", Source::Ps20Hlsl, false, true},
    {"ps_2_0 HLSL, alpha test and fog", Source::Ps20Hlsl, true, true},
    {"ps_2_0 HLSL diffuse", Source::Ps20HlslDiffuse, false, false},
    {"ps_2_0 HLSL diffuse, alpha test and fog", Source::Ps20HlslDiffuse, true, true},
};
} // namespace

class BlendTest : public DeviceTest
{
protected:
    // Turns assembly text into shader tokens and creates the shader from them. The checks don't
    // stop the test, so a failure can come back as null and the caller has to look. A shader that
    // is returned carries a reference the caller must release.
    IDirect3DPixelShader9* assembled(const std::string& text)
    {
        std::vector<uint32_t> code;
        std::string messages;
        EXPECT_TRUE(ShaderTrans::assembleShader(text, "blend.psa", {}, code, messages)) << messages;
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &shader), D3D_OK);
        return shader;
    }

    // Does the same for HLSL with an extra step: the compiled program is packed into a container,
    // whose words are what the device accepts. Null and ownership work as in assembled.
    IDirect3DPixelShader9* compiled(const std::string& source)
    {
        ShaderTrans::Program program;
        std::string messages;
        EXPECT_TRUE(ShaderTrans::compileHlsl(source, "blend.hlsl", {}, "main", "ps_2_0", program, messages))
            << messages;
        const std::vector<uint32_t> words = ShaderTrans::makeContainer(program);
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(words.data()), &shader), D3D_OK);
        return shader;
    }
};

TEST_F(BlendTest, SourceAlphaOfEveryPixelStageBlendsOverTheBackground)
{
    IDirect3DPixelShader9* ps14 = assembled("ps_1_4\n"
                                            "def c0, 1.0, 0.0, 0.0, 0.25\n"
                                            "mov r0, c0\n");
    IDirect3DPixelShader9* ps20 = compiled("float4 main() : COLOR\n"
                                           "{\n"
                                           "    return float4(1.0, 0.0, 0.0, 0.25);\n"
                                           "}\n");
    IDirect3DPixelShader9* ps20Diffuse = compiled("float4 main(float4 c : COLOR0) : COLOR\n"
                                                  "{\n"
                                                  "    return c;\n"
                                                  "}\n");
    // A null shader would select the fixed-function stage in Direct3D 9, so the shader cases would
    // quietly test something else. The test stops here instead.
    ASSERT_NE(ps20Diffuse, nullptr);
    ASSERT_NE(ps14, nullptr);
    ASSERT_NE(ps20, nullptr);

    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Device states persist from one draw to the next, so every case sets all it depends on.
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // An alpha test every drawn pixel passes.
        device->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        // The quad's alpha is about 0x40, which is greater than 0x10, so every pixel passes and
        // the test only adds its code to the program.
        device->SetRenderState(D3DRS_ALPHAREF, 0x10);
        // Fog that starts far behind the quad: the colour stays unfogged.
        const float fogStart = 100.f, fogEnd = 200.f;
        device->SetRenderState(D3DRS_FOGENABLE, c.fog);
        device->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
        device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        DWORD bits = 0;
        // SetRenderState takes a DWORD, but these states expect the bits of a float. Converting
        // 100.f by value would pass the integer 100, which read as a float is almost zero.
        std::memcpy(&bits, &fogStart, sizeof bits);
        device->SetRenderState(D3DRS_FOGSTART, bits);
        std::memcpy(&bits, &fogEnd, sizeof bits);
        device->SetRenderState(D3DRS_FOGEND, bits);

        // Opaque white by default, so a case that wrongly picks up the vertex colour gives white
        // instead of the expected mix.
        D3DCOLOR diffuse = 0xFFFFFFFF;
        IDirect3DPixelShader9* shader = nullptr;
        switch (c.source)
        {
        case Source::TextureFactor:
            // 0x40 is 64 of 255, the alpha behind kBlended. The shaders' 0.25 is 63.75 of 255, a
            // difference well inside the tolerance.
            device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40FF0000);
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
            break;
        case Source::Diffuse:
            diffuse = 0x40FF0000;
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
            break;
        case Source::Ps14Assembly:
            shader = ps14;
            break;
        case Source::Ps20Hlsl:
            shader = ps20;
            break;
        case Source::Ps20HlslDiffuse:
            diffuse = 0x40FF0000;
            shader = ps20Diffuse;
            break;
        }
        device->SetTexture(0, nullptr);
        device->SetPixelShader(shader);

        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.f, 0), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        drawRhwQuad(2, 2, 6, 6, diffuse);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        // Unbinds the shader after the draw, so none is still set on the device when the shaders
        // are released after the loop.
        device->SetPixelShader(nullptr);

        const std::vector<uint32_t> pixels = readBackBuffer();
        ASSERT_EQ(pixels.size(), size_t(width) * height);
        // Inside the quad the colours mix; outside the background stays.
        EXPECT_LE(colourDistance(pixels[3 * width + 3] | 0xFF000000u, kBlended), 2)
            << std::hex << pixels[3 * width + 3];
        EXPECT_LE(colourDistance(pixels[0] | 0xFF000000u, kBackground), 2) << std::hex << pixels[0];
    }
    ps14->Release();
    ps20->Release();
    ps20Diffuse->Release();
}
