// A static light through the device library, headless: the writer-made scene
// "static_light_blocks" (baked floor blocks, a static omni light whose
// light-map record names its row 2 and 3 blocks) read from its bytes and
// drawn by the scene render. The light's contribution comes from the blocks'
// vertex-stream shaders alone, (N.L) x colour/255 x (1 - min(1, d^2/r^2))
// over the light map, and the light itself takes no pass.
#include "engine/scene.h"

#include "engine/camera.h"
#include "engine/light_map.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "test_scenes.h"

#include "engine_device_util.h"
#include "scene_device_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace
{
using EngineDeviceTest::opaque;
using EngineDeviceTest::to8;

namespace S = SceneBuilder::StaticLightBlocks;

class StaticLightDevice : public CSceneDeviceFixture
{
protected:
    void SetUp() override
    {
        CSceneDeviceFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(enterFolder("static_light_blocks", {{"floor.tga", S::FloorTexel}}));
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
                opaque(to8(map + k * colour[0]), to8(map + k * colour[1]), to8(map + k * colour[2]));
            // +-3: the light-map texel, the program's 8-bit output and, on the
            // right, the additive blend each round once.
            expectPixelNear(pixel(frame, px, py) | 0xFF000000u, want, 3,
                            "floor " + std::to_string(px) + ", " + std::to_string(py));
        }
}
