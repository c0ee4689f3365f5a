// A vertex program written in HLSL, compiled through the driver's shader path
// (and, in a later run, assembled from the shader cache's text), fed by the
// driver's constants and buffers, and seen in the frame it draws.
#include "kestrel_fixture.h"
#include "pixel_check.h"
#include "test_kinds.h"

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
