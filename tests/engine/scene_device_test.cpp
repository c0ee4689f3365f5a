// The scene engine end to end through the device library, headless: the two
// process-wide vertex programs and the bloom program assemble, the bloom
// filter adds its blurred bright pass, and a writer-made scene read from its
// bytes is drawn with the light-mapped surface, the scene fog and the sky
// scene where their formulas put them.
#include "engine/scene.h"

#include "anim/anim_set.h"
#include "driver3d/pixel_shader.h"
#include "engine/camera.h"
#include "engine/layout.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "test_scenes.h"
#include "util/memory_stream.h"

#include "driver3d/tga_fixture.h"
#include "real_driver_fixture.h"

#include <win32_standin.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace
{
// 8-bit channels: each value is rounded to 8 bits at most twice (texel or
// target, then the blend), so results may differ by 2 from the exact value.
const int TOLERANCE = 2;

uint32_t rgb(int r, int g, int b)
{
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

uint32_t rgb(const Util::CRGBA& c)
{
    return rgb(c.R, c.G, c.B);
}

int to8(float v)
{
    return int(std::min(1.f, std::max(0.f, v)) * 255.f + 0.5f);
}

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

class SceneDevice : public RealDriverFixture
{
protected:
    CSceneRenderContext ctx;
    CCamera camera;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        registerClasses();
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 1000.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
    }
    void TearDown() override
    {
        ctx.releaseDeviceObjects();
        positionVertexShader.reset();
        volumeFogVertexShader.reset();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }
};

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
            rgb(bloomed(grey.R, c.preThreshold, c.preScale, c.postThreshold, c.postScale, c.modulate),
                bloomed(grey.G, c.preThreshold, c.preScale, c.postThreshold, c.postScale, c.modulate),
                bloomed(grey.B, c.preThreshold, c.preScale, c.postThreshold, c.postScale, c.modulate));
        for (int y : {4, 32, 60})
            for (int x : {4, 32, 60})
                // The blend writes alpha too (source alpha `modulate`); the
                // picture is the colour.
                expectPixelNear(pixel(frame, x, y) | 0xFF000000u, expected, TOLERANCE, c.what);
    }
}

class EndToEnd : public SceneDevice
{
protected:
    std::string folder;
    std::string previousDirectory;

    void SetUp() override
    {
        SceneDevice::SetUp();
        // The light maps, in lower case under the folder the test runs from.
        folder = ::testing::TempDir() + "scene_end_to_end";
        ASSERT_EQ(std::system(("mkdir -p " + folder + "/data/sub").c_str()), 0);
        writeTexel(folder + "/data/sub/wall.tga", SceneBuilder::EndToEnd::WallTexel);
        writeTexel(folder + "/data/sub/far.tga", SceneBuilder::EndToEnd::FarTexel);
        writeTexel(folder + "/data/sub/sky.tga", SceneBuilder::EndToEnd::SkyTexel);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previousDirectory = cwd;
        ASSERT_EQ(chdir(folder.c_str()), 0);
    }
    void TearDown() override
    {
        if (!previousDirectory.empty())
        {
            EXPECT_EQ(chdir(previousDirectory.c_str()), 0);
        }
        SceneDevice::TearDown();
    }
    static void writeTexel(const std::string& path, const Util::CRGBA& texel)
    {
        std::ofstream out(path, std::ios::binary);
        const std::string bytes = HostTest::makeTga(1, 1, {texel});
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    std::unique_ptr<CScene> load(const std::string& name)
    {
        SceneBuilder::CSceneWriter writer;
        EXPECT_TRUE(SceneBuilder::buildTestScene(name, writer));
        const std::vector<uint8_t> bytes = writer.toBytes();
        std::unique_ptr<CScene> scene(new CScene);
        scene->setInstanceLayout(new CLinearLayout);
        scene->setLightLayout(new CLinearLayout);
        scene->modelBank = new CModelBank;
        Util::CMemoryStream in(false);
        in.setBuffer(bytes);
        scene->serial(in, &ctx);
        Anim::CAnimSet animation;
        animation.serial(in);
        return scene;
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
    expectPixelNear(pixel(frame, 10, 32), rgb(E2E::WallTexel), TOLERANCE, "light-mapped wall");
    // The far quad at depth 900 lies past the fog's end: the fog colour.
    expectPixelNear(pixel(frame, 48, 10), rgb(E2E::FogColour), TOLERANCE, "fogged far quad");
    EXPECT_TRUE(driver->getFog().enabled == false); // the caller's fog back after the render
    // Nothing of the scene in the bottom right quarter: the sky scene.
    expectPixelNear(pixel(frame, 48, 56), rgb(E2E::SkyTexel), TOLERANCE, "sky");
    // The baked block of row 1 (its material has no light map: black, alpha
    // 0) in the bottom left corner, in front of the sky.
    expectPixelNear(pixel(frame, 2, 62) | 0xFF000000u, rgb(0, 0, 0), TOLERANCE, "row 1 block");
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
                    rgb(bloomed(w.R, threshold, 1.f, 0.f, 1.f, 1.f),
                        bloomed(w.G, threshold, 1.f, 0.f, 1.f, 1.f),
                        bloomed(w.B, threshold, 1.f, 0.f, 1.f, 1.f)),
                    TOLERANCE, "bloomed wall");
    EXPECT_GT(pixel(bloomedFrame, 10, 32) & 0xff0000, pixel(frame, 10, 32) & 0xff0000);
    expectPixelNear(pixel(bloomedFrame, 48, 56), rgb(E2E::SkyTexel), TOLERANCE, "sky under the threshold");
    const Util::CRGBA f = E2E::FogColour; // only its blue is above the threshold
    expectPixelNear(pixel(bloomedFrame, 48, 8),
                    rgb(bloomed(f.R, threshold, 1.f, 0.f, 1.f, 1.f),
                        bloomed(f.G, threshold, 1.f, 0.f, 1.f, 1.f),
                        bloomed(f.B, threshold, 1.f, 0.f, 1.f, 1.f)),
                    TOLERANCE, "bloomed fog");
}
} // namespace
