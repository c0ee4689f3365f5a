// The scene engine end to end through the device library, headless: the two
// process-wide vertex programs and the bloom program assemble, the bloom
// filter adds its blurred bright pass, and a writer-made scene read from its
// bytes is drawn with the light-mapped surface, the scene fog and the sky
// scene where their formulas put them.
#include "engine/scene.h"

#include "driver3d/pixel_shader.h"
#include "engine/camera.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "test_scenes.h"

#include "engine_device_util.h"
#include "scene_device_fixture.h"

#include <win32_standin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace
{
using EngineDeviceTest::opaque;
using EngineDeviceTest::to8;

// 8-bit channels: each value is rounded to 8 bits at most twice (texel or
// target, then the blend), so results may differ by 2 from the exact value.
const int TOLERANCE = 2;

// The bloom of a uniform region of channel value d (0-255) over itself: the
// bright pass saturate(preScale x d + bias) blurred (uniform: unchanged),
// composited as colour c = 4 (postScale / 4 x b - postScale x postThreshold / 4)
// with alpha `modulate`, blended by (inverse destination colour, source alpha).
int bloomed(int d, float preThreshold, float preScale, float postThreshold, float postScale, float modulate)
{
    const float dst = float(d) / 255.f;
    const float b = std::min(1.f, std::max(0.f, preScale * dst - preThreshold));
    const float c =
        std::min(1.f, std::max(0.f, 4.f * (postScale * 0.25f * b - postScale * postThreshold * 0.25f)));
    return to8(c * (1.f - dst) + dst * modulate);
}

using SceneDevice = CSceneDeviceFixture;

TEST_F(SceneDevice, StaticVertexProgramsAssemble)
{
    registerStaticShaders(driver.get());
    for (Driver3D::CVertexShader* shader : {&positionVertexShader, &volumeFogVertexShader})
    {
        EXPECT_TRUE(shader->isCreated());
        EXPECT_NE(shader->getShaderInfo(), nullptr) << shader->getDesc().source;
    }
}

TEST_F(SceneDevice, BloomAddsTheBlurredBrightPass)
{
    ctx.init();
    Driver3D::CPixelShader* bloom = ctx.bloomStateBlock.pixelShader.get();
    driver->createPixelShaderDrvInfo(bloom);
    ASSERT_NE(bloom->getShaderInfo(), nullptr) << "the bloom program does not assemble";

    struct Case
    {
        const char* what;
        float preThreshold, preScale, postThreshold, postScale, modulate;
        bool showMap;
    } cases[] = {
        {"bright pass added", 0.5f, 1.f, 0.f, 1.f, 1.f, false},
        {"post threshold and half alpha", 0.25f, 1.f, 0.125f, 2.f, 0.5f, false},
    };
    const Util::CRGBA grey(200, 150, 40, 255);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH, grey, 1.f, 0);
        driver->endScene();
        ctx.bloomFilter(32, c.preThreshold, c.preScale, c.postThreshold, c.postScale, c.modulate, c.showMap);
        const std::vector<uint32_t> frame = readBack();
        const uint32_t expected =
            opaque(bloomed(grey.R, c.preThreshold, c.preScale, c.postThreshold, c.postScale, c.modulate),
                   bloomed(grey.G, c.preThreshold, c.preScale, c.postThreshold, c.postScale, c.modulate),
                   bloomed(grey.B, c.preThreshold, c.preScale, c.postThreshold, c.postScale, c.modulate));
        for (int y : {4, 32, 60})
            for (int x : {4, 32, 60})
                // The blend writes alpha too (source alpha `modulate`); the
                // picture is the colour.
                expectPixelNear(pixel(frame, x, y) | 0xFF000000u, expected, TOLERANCE, c.what);
    }
}

class EndToEnd : public CSceneDeviceFixture
{
protected:
    void SetUp() override
    {
        CSceneDeviceFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            enterFolder("scene_end_to_end", {{"wall.tga", SceneBuilder::EndToEnd::WallTexel},
                                             {"far.tga", SceneBuilder::EndToEnd::FarTexel},
                                             {"sky.tga", SceneBuilder::EndToEnd::SkyTexel}}));
    }
};

TEST_F(EndToEnd, LightMappedSurfaceFogSkyAndBloomMatchTheirFormulas)
{
    namespace E2E = SceneBuilder::EndToEnd;
    ctx.init();
    std::unique_ptr<CScene> scene = load("end_to_end");
    std::unique_ptr<CScene> sky = load("end_to_end_sky");
    CSceneFog fog;
    fog.enabled = 1;
    fog.colour = E2E::FogColour;
    fog.start = E2E::FogStart;
    fog.end = E2E::FogEnd;
    scene->setFog(fog);
    scene->setSkyScene(sky.get());

    beginFrame();
    scene->render(&ctx, false);
    driver->endScene();
    const std::vector<uint32_t> frame = readBack();
    Win32StandIn::writePng(::testing::TempDir() + "scene_end_to_end.png", frame.data(), unsigned(width),
                           unsigned(height), unsigned(width) * 4);

    // The wall (depth 5, before the fog starts): its light-map texel.
    expectPixelNear(pixel(frame, 10, 32), opaque(E2E::WallTexel), TOLERANCE, "light-mapped wall");
    // The far quad at depth 900 lies past the fog's end: the fog colour.
    expectPixelNear(pixel(frame, 48, 10), opaque(E2E::FogColour), TOLERANCE, "fogged far quad");
    EXPECT_TRUE(driver->getFog().enabled == false); // the caller's fog back after the render
    // Nothing of the scene in the bottom right quarter: the sky scene.
    expectPixelNear(pixel(frame, 48, 56), opaque(E2E::SkyTexel), TOLERANCE, "sky");
    // The baked block of row 1 (its material has no light map: black, alpha
    // 0) in the bottom left corner, in front of the sky.
    expectPixelNear(pixel(frame, 2, 62) | 0xFF000000u, opaque(0, 0, 0), TOLERANCE, "row 1 block");
    EXPECT_EQ(scene->frameCounter, 1u);
    EXPECT_EQ(scene->renderCounter, 1u);
    EXPECT_EQ(sky->renderCounter, 1u);

    // Bloom: the wall and the fog's blue are above the threshold.
    const float threshold = 0.6f;
    ctx.bloomFilter(32, threshold, 1.f, 0.f, 1.f, 1.f, false);
    const std::vector<uint32_t> bloomedFrame = readBack();
    Win32StandIn::writePng(::testing::TempDir() + "scene_end_to_end_bloom.png", bloomedFrame.data(),
                           unsigned(width), unsigned(height), unsigned(width) * 4);
    const Util::CRGBA w = E2E::WallTexel;
    expectPixelNear(pixel(bloomedFrame, 10, 32),
                    opaque(bloomed(w.R, threshold, 1.f, 0.f, 1.f, 1.f),
                           bloomed(w.G, threshold, 1.f, 0.f, 1.f, 1.f),
                           bloomed(w.B, threshold, 1.f, 0.f, 1.f, 1.f)),
                    TOLERANCE, "bloomed wall");
    EXPECT_GT(pixel(bloomedFrame, 10, 32) & 0xff0000, pixel(frame, 10, 32) & 0xff0000);
    expectPixelNear(pixel(bloomedFrame, 48, 56), opaque(E2E::SkyTexel), TOLERANCE, "sky under the threshold");
    const Util::CRGBA f = E2E::FogColour; // only its blue is above the threshold
    expectPixelNear(pixel(bloomedFrame, 48, 8),
                    opaque(bloomed(f.R, threshold, 1.f, 0.f, 1.f, 1.f),
                           bloomed(f.G, threshold, 1.f, 0.f, 1.f, 1.f),
                           bloomed(f.B, threshold, 1.f, 0.f, 1.f, 1.f)),
                    TOLERANCE, "bloomed fog");
}
} // namespace
