// Lights and metaballs in a whole scene file: made by the scene writer (with
// its sequential ids), read by the scene, with a light map shared by two
// lights and a refused light kind failing the whole read.
#include "engine/indirect_static_light.h"
#include "engine/layout.h"
#include "engine/light_map.h"
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/model.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "recording_driver.h"
#include "scene_read_back.h"
#include "scene_writer.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Engine;
using SceneBuilder::CSceneWriter;

namespace
{
// The driver lives only as long as this call, so callers inspect the data of the returned scene
// and do not draw with it.
std::unique_ptr<CScene> readScene(const std::vector<uint8_t>& bytes)
{
    Driver3DTest::CRecordingDriver driver;
    return SceneTest::readSceneOnDriver(bytes, &driver);
}

// Collects the instances that are a T or derive from it, in the order of instancesByName. The
// pointers are borrowed and are valid only while the scene lives.
template <class T> std::vector<T*> instancesOf(const CScene& scene)
{
    std::vector<T*> out;
    for (const auto& entry : scene.instancesByName)
        if (T* found = dynamic_cast<T*>(entry.second))
            out.push_back(found);
    return out;
}
} // namespace

TEST(LightScene, LightsAndMetaballsReadBackFromAWrittenScene)
{
    registerClasses();
    CSceneWriter writer;
    auto* system = new CMetaballSystem;
    system->name = "blob";
    system->setGridSize(8);
    writer.addInstance(system);
    auto* ball = new CMetaball;
    ball->name = "ball";
    ball->radius = 0.5f;
    const size_t ballIndex = writer.addInstance(ball);
    // The system was added first and so has index 0; the ball becomes its child through the index
    // that addInstance returned.
    writer.addChild(0, uint32_t(ballIndex));

    Util::CSmartPtr<CLightMap> shared(new CLightMap);
    // The record points at another instance of the same scene, so the reader has to turn this
    // reference into a pointer to the newly read system.
    shared->instance = system;
    shared->partLists[2].push_back({3, 4});
    for (const char* name : {"a", "b"})
    {
        auto* light = new COmniLight;
        light->name = name;
        light->radius = 4.f;
        // Both lights hold the same record, not equal copies, and the written scene must keep
        // that.
        light->lightMaps.push_back(shared);
        writer.addInstance(light);
    }
    auto* indirect = new CIndirectStaticLight;
    indirect->name = "indirect";
    indirect->gridSize = 1;
    indirect->colors.assign(6, Util::CRGBA(1, 2, 3, 4));
    writer.addInstance(indirect);
    const std::vector<uint8_t> bytes = writer.toBytes();

    std::unique_ptr<CScene> scene = readScene(bytes);
    const std::vector<COmniLight*> lights = instancesOf<COmniLight>(*scene);
    ASSERT_EQ(lights.size(), 2u);
    ASSERT_EQ(lights[0]->lightMaps.size(), 1u);
    ASSERT_EQ(lights[1]->lightMaps.size(), 1u);
    // Compares addresses. A reader that made one record for each light would pass a comparison of
    // contents but fail here.
    EXPECT_EQ(lights[0]->lightMaps[0].get(), lights[1]->lightMaps[0].get());
    const std::vector<CMetaballSystem*> systems = instancesOf<CMetaballSystem>(*scene);
    ASSERT_EQ(systems.size(), 1u);
    // The pointer must lead to the system of the read scene, not to the one given to the writer.
    EXPECT_EQ(lights[0]->lightMaps[0]->instance, systems[0]);
    EXPECT_EQ(lights[0]->lightMaps[0]->partLists[2], (std::vector<std::pair<int32_t, int32_t>>{{3, 4}}));
    EXPECT_EQ(systems[0]->gridSize, 8);
    ASSERT_EQ(systems[0]->children.size(), 1u);
    // The static_cast relies on the ball being the only child, which the size check before it has
    // made sure of.
    EXPECT_EQ(static_cast<CMetaball*>(systems[0]->children[0])->radius, 0.5f);
    const std::vector<CIndirectStaticLight*> indirects = instancesOf<CIndirectStaticLight>(*scene);
    ASSERT_EQ(indirects.size(), 1u);
    EXPECT_EQ(indirects[0]->colors, std::vector<Util::CRGBA>(6, Util::CRGBA(1, 2, 3, 4)));
    // The lights are in the light layout, the system and its ball in the other.
    EXPECT_EQ(static_cast<CLinearLayout*>(scene->lightLayout)->instances.size(), 3u);
    // The system and its ball make two, so being a child does not take the ball out of the layout.
    // The three in the light layout are a, b and the indirect light.
    EXPECT_EQ(static_cast<CLinearLayout*>(scene->instanceLayout)->instances.size(), 2u);

    // A light of an unknown kind fails the read.
    CSceneWriter bad;
    auto* odd = new COmniLight;
    // Kind is the only field changed from a default light. The error leaves readScene as an
    // exception, so no partly read scene comes back.
    odd->kind = 3;
    bad.addInstance(odd);
    EXPECT_THROW(readScene(bad.toBytes()), Util::EStreamFormat);
}
