// The writer's light scenes read back whole: the volume fog scene (also a
// seed of the scene fuzz target) and the static light with its block lists.
#include "driver3d/driver_loader.h"
#include "engine/layout.h"
#include "engine/light_map.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/model.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/volume_fog_light.h"
#include "recording_driver.h"
#include "scene_read_back.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Engine;

namespace
{
// Both registrations come before the read, because stored objects are created by class name. The
// driver is local and gone on return, so the tests look only at the scene's data and draw nothing.
std::unique_ptr<CScene> readTestScene(const std::string& name)
{
    Driver3D::registerClasses(); // the texture kinds
    registerClasses();
    const std::vector<uint8_t> bytes = SceneTest::testSceneBytes(name);
    Driver3DTest::CRecordingDriver driver;
    return SceneTest::readSceneOnDriver(bytes, &driver);
}

// A wrong number of matches is recorded as a failure without stopping the test. No match gives
// null, which passes through the caller's dynamic_cast and stops at its ASSERT_NE.
CInstance* onlyNamed(CScene& scene, const std::string& name)
{
    std::vector<CInstance*> found;
    scene.findInstancesByName(name, found);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? nullptr : found[0];
}
} // namespace

TEST(WrittenLightScenes, VolumeFogReadsBackWithItsBoxVolume)
{
    std::unique_ptr<CScene> scene = readTestScene("volume_fog");
    auto* fog = dynamic_cast<CVolumeFogLight*>(onlyNamed(*scene, "fog"));
    ASSERT_NE(fog, nullptr);
    ASSERT_TRUE(fog->volume);
    EXPECT_EQ(fog->volume->vertexCount, 8u);
    EXPECT_EQ(fog->fogColor.toUint32(), Util::CRGBA(255, 0, 0, 255).toUint32());
    EXPECT_EQ(fog->fogDepth, 2.f);
    Util::CAABBox box;
    // Refreshes the world matrix first, as the box is computed from it.
    fog->updateWorldMatrix();
    fog->computeWorldBBox(box);
    EXPECT_EQ(box.min.z, 4.f); // the unit box around depth 5
    EXPECT_EQ(box.max.z, 6.f);
    // The fog light is the only entry in the light layout. The static_cast is unchecked, so the
    // scene must have been written with a linear layout.
    EXPECT_EQ(static_cast<CLinearLayout*>(scene->lightLayout)->instances.size(), 1u);
}

TEST(WrittenLightScenes, StaticLightKeepsItsBlockListsForTheBakedFloor)
{
    std::unique_ptr<CScene> scene = readTestScene("static_light_blocks");
    auto* light = dynamic_cast<COmniLight*>(onlyNamed(*scene, "static light"));
    auto* floor = dynamic_cast<CMeshInstance*>(onlyNamed(*scene, "floor1"));
    ASSERT_NE(light, nullptr);
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(light->staticKind(), 1);
    EXPECT_EQ(floor->kind, 1);
    ASSERT_EQ(light->lightMaps.size(), 1u);
    // The light map must refer to the very floor object found in the scene, not to a second copy
    // made while reading.
    EXPECT_EQ(light->lightMaps[0]->instance, floor);
    const std::vector<std::pair<int32_t, int32_t>> first{{0, 0}};
    EXPECT_EQ(light->lightMaps[0]->partLists[0], first);
    EXPECT_EQ(light->lightMaps[0]->partLists[1], first);
    // The one baked floor must appear exactly once in each of the four rows.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(scene->renderBlockRows->rows[row].size(), 1u) << row;
}
