// A static light through the device library, headless: the writer-made scene
// "static_light_blocks" (baked floor blocks, a static omni light whose
// light-map record names its row 2 and 3 blocks) read from its bytes and
// drawn by the scene render. The light's contribution comes from the blocks'
// vertex-stream shaders alone, (N.L) x colour/255 x (1 - min(1, d^2/r^2))
// over the light map, and the light itself takes no pass.
#include "engine/scene.h"

#include "anim/anim_set.h"
#include "engine/camera.h"
#include "engine/layout.h"
#include "engine/light_map.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "test_scenes.h"
#include "util/memory_stream.h"

#include "driver3d/tga_fixture.h"
#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace
{
namespace S = SceneBuilder::StaticLightBlocks;

uint32_t rgb(int r, int g, int b)
{
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

int to8(float v)
{
    return int(std::min(1.f, std::max(0.f, v)) * 255.f + 0.5f);
}

class StaticLightDevice : public RealDriverFixture
{
protected:
    CSceneRenderContext ctx;
    CCamera camera;
    std::string folder, previousDirectory;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        registerClasses();
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 1000.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
        // The light map, in lower case under the folder the test runs from.
        folder = ::testing::TempDir() + "static_light_blocks";
        ASSERT_EQ(std::system(("mkdir -p " + folder + "/data/sub").c_str()), 0);
        std::ofstream out(folder + "/data/sub/floor.tga", std::ios::binary);
        const std::string bytes = HostTest::makeTga(1, 1, {S::FloorTexel});
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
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
        ctx.releaseDeviceObjects();
        positionVertexShader.reset();
        volumeFogVertexShader.reset();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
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
} // namespace

TEST_F(StaticLightDevice, BakedFloorIsLitThroughRowsTwoAndThreeWithoutALightPass)
{
    ctx.init();
    std::unique_ptr<CScene> scene = load("static_light_blocks");
    std::vector<CInstance*> found;
    scene->findInstancesByName("static light", found);
    ASSERT_EQ(found.size(), 1u);
    auto* light = dynamic_cast<COmniLight*>(found[0]);
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(light->staticKind(), 1);
    ASSERT_EQ(light->lightMaps.size(), 1u);
    // The light's own pass sets the light radius in the shading context.
    const float untouched = -1.f;
    ctx.shadingContext.lightRadius = untouched;

    beginFrame();
    scene->render(&ctx, false);
    driver->endScene();
    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));

    EXPECT_EQ(light->lightMaps[0]->values[0], int32_t(scene->frameCounter)) << "blocks not gathered";
    EXPECT_EQ(ctx.shadingContext.lightRadius, untouched) << "the light took a pass of its own";

    const Util::CVector lightPos(S::LightX, S::LightY, S::LightZ);
    const float map = S::FloorTexel.R / 255.f;
    const float colour[3] = {S::LightColour.R / 255.f, S::LightColour.G / 255.f, S::LightColour.B / 255.f};
    // Left half: row 2 (light map and light in one pass); right half: row 1's
    // light map, then row 3 adds the light.
    for (int px : {8, 20, 40, 56})
        for (int py : {12, 32, 50})
        {
            // The floor point at z = 4 seen through the pixel centre.
            const Util::CVector p((float(px) + 0.5f - 32.f) / 16.f, (32.f - (float(py) + 0.5f)) / 16.f, 4.f);
            const Util::CVector toLight = lightPos - p;
            const float d2 = Util::dot(toLight, toLight);
            const float k = std::max(0.f, -toLight.z / std::sqrt(d2)) *
                            (1.f - std::min(1.f, d2 / (S::LightRadius * S::LightRadius)));
            const uint32_t want =
                rgb(to8(map + k * colour[0]), to8(map + k * colour[1]), to8(map + k * colour[2]));
            // +-3: the light-map texel, the program's 8-bit output and, on the
            // right, the additive blend each round once.
            expectPixelNear(pixel(frame, px, py) | 0xFF000000u, want, 3,
                            "floor " + std::to_string(px) + ", " + std::to_string(py));
        }
}
