// A vertex program written in HLSL, compiled through the driver's shader path
// (and, in a later run, assembled from the shader cache's text), fed by the
// driver's constants and buffers, and seen in the frame it draws.
#include "kestrel_fixture.h"
#include "pixel_check.h"
#include "test_kinds.h"

#include "driver3d/pixel_shader.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_shader.h"
#include "util/bitmap.h"
#include "util/matrix34.h"
#include "util/memory_stream.h"
#include "util/vector4.h"

#include <cstring>

using namespace KestrelTest;

namespace
{
// Interpolated and constant colours reach the 8-bit back buffer within 2.
const int TOLERANCE = 2;

void expectPixel(uint32_t actual, uint32_t expected, const std::string& what)
{
    expectPixelNear(actual, expected, TOLERANCE, what);
}

uint8_t unit(float v)
{
    return uint8_t(v * 255.f + 0.5f);
}

// Red and blue from a constant, green from the first texture coordinate, the
// position through the driver's world-view-projection matrix.
const char* const VERTEX_HLSL = "float4x4 mvp;\nfloat4 tint;\n"
                                "struct OUT { float4 pos : POSITION; float4 colour : COLOR0; };\n"
                                "OUT main(float4 p : POSITION, float2 uv : TEXCOORD0)\n{\n"
                                "    OUT o;\n    o.pos = mul(p, mvp);\n"
                                "    o.colour = float4(tint.r, uv.x, tint.b, 1.0);\n    return o;\n}\n";

// Draws the left half of the 64 x 64 screen through the program (u from 0 to
// 1 across it) and reads the frame back.
Util::CBitmap drawLeftHalf(Driver3D::IDriver* driver)
{
    Driver3D::CVertexShader shader(VERTEX_HLSL, false);
    shader.setLanguage(Driver3D::SHADER_LANGUAGE_HLSL);
    shader.setProfile("vs_2_0");
    screenSpace(driver, 64.f, 64.f);
    driver->setVertexShader(&shader);
    Util::CBitmap frame;
    EXPECT_NE(shader.getShaderInfo(), nullptr) << "made on selection";
    if (!shader.getShaderInfo())
        return frame;
    EXPECT_EQ(shader.getShaderInfo()->constants.count("mvp"), 1u);
    shader.setWorldViewProjConstant(driver, "mvp");
    const Util::CVector4 tint(0.25f, 0.f, 0.75f, 1.f);
    shader.setConstant(driver, "tint", &tint, 1);

    Driver3D::CStateBlock block = showing(nullptr);
    driver->beginScene();
    driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    driver->setStateBlock(block);
    drawScreenQuad(driver, 0.f, 0.f, 32.f, 64.f);
    driver->endScene();
    driver->setVertexShader(nullptr);
    EXPECT_TRUE(driver->readBackBuffer(frame));
    return frame;
}
} // namespace

// The program is drawn with twice: compiled from its text, then in another
// run that read the first run's shader cache and so assembles it from the
// cached text without compiling.
TEST_F(CDriverTest, AnHlslVertexProgramTransformsAndColoursWhatItDraws)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 64;
    settings.height = 64;
    struct Probe
    {
        uint32_t x;
        uint32_t expected; // 0xAARRGGBB
    };
    // Direct3D 9 puts pixel centres on whole screen coordinates: pixel x
    // samples the quad at u = x / 32.
    const Probe probes[] = {
        {4, 0xFF000000u | uint32_t(unit(0.25f)) << 16 | uint32_t(unit(4.f / 32.f)) << 8 | unit(0.75f)},
        {24, 0xFF000000u | uint32_t(unit(0.25f)) << 16 | uint32_t(unit(24.f / 32.f)) << 8 | unit(0.75f)},
        {48, 0xFF000000u}, // outside the quad
    };
    std::vector<uint8_t> cacheFile;
    for (const char* run : {"compiled", "from the cache file"})
    {
        SCOPED_TRACE(run);
        CCountingListener listener;
        if (!cacheFile.empty())
        {
            TearDown();
            SetUp();
            Util::CMemoryStream stream(false);
            stream.setBuffer(cacheFile);
            driver->serialShaderCache(stream);
        }
        init(settings);
        driver->registerObject(&listener);
        const Util::CBitmap frame = drawLeftHalf(driver);
        ASSERT_EQ(frame.getWidth(), 64u);
        for (const Probe& p : probes)
            for (uint32_t y : {2u, 32u, 61u})
                expectPixel(frame.getPixel(p.x, y), p.expected,
                            "pixel " + std::to_string(p.x) + "," + std::to_string(y));
        EXPECT_EQ(listener.vertexCompiles, cacheFile.empty() ? 1 : 0);
        EXPECT_EQ(listener.vertexShadersCreated, 1);
        driver->unregisterObject(&listener);
        Util::CMemoryStream stream(true);
        driver->serialShaderCache(stream);
        cacheFile = stream.getBuffer();
    }
}

// Every reset sends the default stage states (stage 0 modulating texture and
// diffuse); the stage cache must then hold what was sent, so that the next
// block selecting the diffuse colour sends its operation again instead of
// drawing with the default's (no texture: black).
TEST_F(CDriverTest, FramesAfterResetsMatchTheFirst)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 64;
    settings.height = 64;
    init(settings);
    const Util::CBitmap first = drawLeftHalf(driver);
    ASSERT_EQ(first.getWidth(), 64u);
    ASSERT_NE(first.getPixel(4, 32) & 0x00FFFFFFu, 0u) << "the quad is drawn";
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE("reset " + std::to_string(round + 1));
        IDirect3DDevice9* real = device()->real();
        D3D9StandIn::setDeviceLost(real, true);
        EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_LOST);
        D3D9StandIn::setDeviceLost(real, false);
        ASSERT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_NEEDS_RESET);
        driver->reset();
        ASSERT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_OK);
        const Util::CBitmap frame = drawLeftHalf(driver);
        ASSERT_EQ(frame.getWidth(), 64u);
        for (uint32_t x : {4u, 24u, 48u})
            for (uint32_t y : {2u, 32u, 61u})
                expectPixel(frame.getPixel(x, y), first.getPixel(x, y),
                            "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
}

// Red at alpha 0.25 blended with source alpha / inverse source alpha over a
// blue background, the alpha coming from the texture factor (fixed function),
// a shader model 1.4 assembly program or an HLSL ps_2_0 program, each with
// and without an alpha test every pixel passes and fog that leaves the quad
// unfogged. The programs are drawn with twice: compiled from their text, then
// in another run assembled from the first run's shader cache file.
TEST_F(CDriverTest, PixelProgramAlphaBlendsOverTheBackground)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 64;
    settings.height = 64;
    enum Source
    {
        FIXED_FUNCTION,
        ASSEMBLY_PS_1_4,
        HLSL_PS_2_0,
    };
    struct Case
    {
        const char* name;
        Source source;
        bool alphaTest;
        bool fog;
    };
    const Case cases[] = {
        {"texture factor", FIXED_FUNCTION, false, false},
        {"texture factor, alpha test and fog", FIXED_FUNCTION, true, true},
        {"ps_1_4", ASSEMBLY_PS_1_4, false, false},
        {"ps_1_4, alpha test and fog", ASSEMBLY_PS_1_4, true, true},
        {"ps_2_0 HLSL", HLSL_PS_2_0, false, false},
        {"ps_2_0 HLSL, alpha test", HLSL_PS_2_0, true, false},
        {"ps_2_0 HLSL, fog", HLSL_PS_2_0, false, true},
        {"ps_2_0 HLSL, alpha test and fog", HLSL_PS_2_0, true, true},
    };
    // 64/255 of red over 191/255 of blue.
    const uint32_t blended = 0xFF4000BFu, background = 0xFF0000FFu;

    std::vector<uint8_t> cacheFile;
    for (const char* run : {"compiled", "from the cache file"})
    {
        SCOPED_TRACE(run);
        if (!cacheFile.empty())
        {
            TearDown();
            SetUp();
            Util::CMemoryStream stream(false);
            stream.setBuffer(cacheFile);
            driver->serialShaderCache(stream);
        }
        CCountingListener listener;
        init(settings);
        driver->registerObject(&listener);
        Util::CSmartPtr<Driver3D::CPixelShader> assembly =
            new Driver3D::CPixelShader("ps_1_4\ndef c0, 1.0, 0.0, 0.0, 0.25\nmov r0, c0\n", false);
        Util::CSmartPtr<Driver3D::CPixelShader> hlsl = new Driver3D::CPixelShader(
            "float4 main() : COLOR\n{\n    return float4(1.0, 0.0, 0.0, 0.25);\n}\n", false);
        hlsl->setLanguage(Driver3D::SHADER_LANGUAGE_HLSL);
        hlsl->setProfile("ps_2_0");

        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            screenSpace(driver, 64.f, 64.f);
            Driver3D::CFogSettings fog;
            fog.enabled = c.fog;
            fog.color = Util::CRGBA(0, 255, 0, 255);
            fog.start = 100.f;
            fog.end = 200.f;
            driver->setFog(fog);

            Driver3D::CStateBlock block = showing(nullptr);
            block.setColorStage(0, Driver3D::TA_TFACTOR, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
            block.setAlphaStage(0, Driver3D::TA_TFACTOR, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
            block.setTextureFactor(Util::CRGBA(255, 0, 0, 64));
            block.enableBlending(true);
            block.setSrcBlend(Driver3D::BF_SRCALPHA);
            block.setDstBlend(Driver3D::BF_INVSRCALPHA);
            block.enableAlphaTest(c.alphaTest);
            block.setAlphaFunc(Driver3D::CMP_GREATER);
            block.alphaRef = 16;
            if (c.source == ASSEMBLY_PS_1_4)
                block.pixelShader = assembly;
            else if (c.source == HLSL_PS_2_0)
                block.pixelShader = hlsl;

            driver->beginScene();
            driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 255, 255), 1.f, 0);
            driver->setStateBlock(block);
            drawScreenQuad(driver, 0.f, 0.f, 32.f, 64.f);
            driver->endScene();
            driver->setStateBlock(showing(nullptr));
            Util::CBitmap frame;
            ASSERT_TRUE(driver->readBackBuffer(frame));
            ASSERT_EQ(frame.getWidth(), 64u);
            for (uint32_t y : {2u, 32u, 61u})
            {
                expectPixel(frame.getPixel(8, y) | 0xFF000000u, blended, "inside, row " + std::to_string(y));
                expectPixel(frame.getPixel(48, y) | 0xFF000000u, background,
                            "outside, row " + std::to_string(y));
            }
        }
        // Only the HLSL program is compiled, and only in the first run.
        EXPECT_EQ(listener.pixelCompiles, cacheFile.empty() ? 1 : 0);
        driver->unregisterObject(&listener);
        Util::CMemoryStream stream(true);
        driver->serialShaderCache(stream);
        cacheFile = stream.getBuffer();
    }
}
