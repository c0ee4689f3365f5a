// The scene's instance bookkeeping, pass ids, probe lookup, the model bank
// and the lights' effective lighting mode.
#include "engine/camera.h"
#include "engine/layout.h"
#include "engine/register_classes.h"
#include "util/class_registry.h"
#include "engine/model.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using EngineTest::CBoxInstance;
using EngineTest::CFakeLight;
using EngineTest::CFakeProbe;

namespace
{
struct SceneTest : ::testing::Test
{
    std::vector<std::string> log; // outlives the scene, whose instances write to it
    CScene scene;
    SceneTest()
    {
        // Both layouts are needed, because addInstance puts lights in one and all other instances
        // in the other.
        scene.setInstanceLayout(new CLinearLayout);
        scene.setLightLayout(new CLinearLayout);
    }
    // The scene owns the result. The log is set before the instance is handed over, and a parent
    // is attached only after that, so the child is registered with the scene in its own right as
    // well as through its parent.
    CBoxInstance* add(const std::string& name, CInstance* parent = nullptr)
    {
        auto* instance = new CBoxInstance(name);
        instance->log = &log;
        scene.addInstance(instance);
        if (parent)
            parent->attachChild(instance);
        return instance;
    }
};
} // namespace

TEST_F(SceneTest, PassIds)
{
    EXPECT_EQ(scene.passId, 0u);
    EXPECT_EQ(scene.allocPassId(), 1u);
    scene.passIds.insert(5);
    // With 0, 1 and 5 taken the answer is one past the highest, not the gap at 2.
    EXPECT_EQ(scene.allocPassId(), 6u);
    // With the highest id at 0xfffffffe there is no going upwards, and the lowest gaps are used:
    // 2, then 4, because 2 is now taken and 3 was already.
    scene.passIds = {0, 1, 3, 0xfffffffeu};
    EXPECT_EQ(scene.allocPassId(), 2u);
    EXPECT_EQ(scene.allocPassId(), 4u);
    // An allocated id is entered in the set at once, so it cannot be given out twice.
    EXPECT_TRUE(scene.passIds.count(4));
    scene.setPassId(9);
    EXPECT_EQ(scene.passId, 9u);
}

TEST_F(SceneTest, InitialState)
{
    EXPECT_EQ(scene.sceneTime, -1.f);
    EXPECT_EQ(scene.fog.enabled, 0);
    EXPECT_EQ(scene.fog.colour, Util::CRGBA(255, 255, 255, 255));
    EXPECT_EQ(scene.fog.end, 1000.f);
    EXPECT_EQ(scene.defaultLightingMode, 1);
    EXPECT_EQ(scene.defaultStaticLightingMode, 1);
    CSceneFog fog;
    fog.enabled = 1;
    fog.start = 5.f;
    scene.setFog(fog);
    EXPECT_EQ(scene.fog.start, 5.f);
    {
        // The scene does not own its sky: when this block ends and the sky is destroyed, the
        // pointer must read null rather than dangle.
        CScene sky;
        scene.setSkyScene(&sky);
        EXPECT_EQ(scene.skyScene.get(), &sky);
    }
    EXPECT_EQ(scene.skyScene.get(), nullptr);
}

TEST_F(SceneTest, AddSortsLightsAndInstancesIntoTheirLayouts)
{
    CBoxInstance* chair = add("chair");
    auto* light = new CFakeLight("lamp");
    scene.addInstance(light);
    // Null is ignored; the sizes checked below stay at 2.
    scene.addInstance(nullptr);
    EXPECT_EQ(static_cast<CLinearLayout*>(scene.instanceLayout)->instances, std::vector<CInstance*>{chair});
    EXPECT_EQ(static_cast<CLinearLayout*>(scene.lightLayout)->instances, std::vector<CInstance*>{light});
    EXPECT_EQ(chair->scene, &scene);
    EXPECT_EQ(scene.instances.size(), 2u);
    // A newly added instance waits for its first transform update, lights included.
    EXPECT_EQ(scene.dirtyTransforms.size(), 2u);
    // Starts with an unrelated entry to show that the search replaces the contents of the vector
    // and does not append.
    std::vector<CInstance*> found{light};
    scene.findInstancesByName("chair", found);
    EXPECT_EQ(found, std::vector<CInstance*>{chair});
}

// The expected order is the reverse of a walk that visits parents before children: root, a, a1,
// a2, b, b1 read backwards. No parent is deleted while a child still exists.
TEST_F(SceneTest, RemoveDeletesTheSubtreeDeepestAndLastFirst)
{
    CBoxInstance* root = add("root");
    CBoxInstance* a = add("a", root);
    add("a1", a);
    add("a2", a);
    CBoxInstance* b = add("b", root);
    add("b1", b);
    CBoxInstance* other = add("other");
    // A link from outside the subtree: deleting a must also take it out of other's dependents, or
    // a dangling pointer would remain.
    other->addDependent(a);
    // A second name entry, as the scene reader makes for an instance whose
    // stored data renamed it.
    scene.instancesByName.emplace("created-as", a);

    scene.removeInstance(root);
    EXPECT_EQ(log, (std::vector<std::string>{"delete b1", "delete b", "delete a2", "delete a1", "delete a",
                                             "delete root"}));
    EXPECT_EQ(scene.instances.size(), 1u);
    // Both entries for a are gone, the one under a different name too, so removal cannot rely on
    // the instance's current name alone.
    ASSERT_EQ(scene.instancesByName.size(), 1u);
    EXPECT_EQ(scene.instancesByName.begin()->second, other);
    EXPECT_EQ(scene.dirtyTransforms, std::vector<CInstance*>{other});
    EXPECT_TRUE(other->dependents.empty());
    EXPECT_EQ(static_cast<CLinearLayout*>(scene.instanceLayout)->instances, std::vector<CInstance*>{other});
}

TEST_F(SceneTest, RemoveAChildDetachesIt)
{
    CBoxInstance* root = add("root");
    CBoxInstance* child = add("child", root);
    scene.removeInstance(child);
    // The parent lives on, so it must not keep a pointer to the deleted child.
    EXPECT_TRUE(root->children.empty());
    EXPECT_EQ(log, std::vector<std::string>{"delete child"});
}

TEST_F(SceneTest, ClearDeletesEverything)
{
    add("x");
    // The inner call runs first, so z exists before y is attached to it.
    add("y", add("z"));
    scene.clear();
    // One entry per instance: y is both in the scene's list and a child of z, yet it is deleted
    // once.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_TRUE(scene.instances.empty());
    EXPECT_TRUE(scene.instancesByName.empty());
    EXPECT_TRUE(scene.dirtyTransforms.empty());
    // The layout itself survives clear() and is only emptied.
    EXPECT_TRUE(static_cast<CLinearLayout*>(scene.instanceLayout)->instances.empty());
}

// Two instances share a name, so the rename has to move the entry of the right one and leave the
// other in place.
TEST_F(SceneTest, RenameRekeysTheNameMap)
{
    CBoxInstance* a = add("same");
    CBoxInstance* b = add("same");
    a->setName("other");
    std::vector<CInstance*> found;
    scene.findInstancesByName("same", found);
    EXPECT_EQ(found, std::vector<CInstance*>{b});
    scene.findInstancesByName("other", found);
    EXPECT_EQ(found, std::vector<CInstance*>{a});
}

// The lookup adds a full stop to the name asked for: "N" finds the probe called "N.", while asking
// for "N." would need one called "N..". Instances of that name that are not probes are passed
// over, even when they were added first.
TEST_F(SceneTest, FindProbeInstance)
{
    add("N");
    EXPECT_EQ(scene.findProbeInstance("N"), nullptr);
    add("N.");
    EXPECT_EQ(scene.findProbeInstance("N"), nullptr); // not a probe
    auto* probe = new CFakeProbe("N.");
    scene.addInstance(probe);
    EXPECT_EQ(scene.findProbeInstance("N"), probe);
    EXPECT_EQ(scene.findProbeInstance("N."), nullptr);
    EXPECT_EQ(probe->kind, 2);
    EXPECT_FALSE(probe->isRenderable());
}

// Mode 3 takes the scene's default, and the fallbacks apply to the result: mode 3 with default 2
// and no second pass gives 2, then 1. Among the modes from 4 up, shader level 0 turns 5, 6 and 8
// into 4.
TEST(LightingMode, Table)
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    ctx.setDriver(&driver);
    driver.caps.renderTargetFormats[24] = true;
    driver.caps.pixelShaderMajor = 2;
    CScene scene;
    auto* light = new CFakeLight("l");
    scene.addInstance(light);
    struct Case
    {
        int mode, sceneDefault;
        bool secondPass;
        int level;
        int expected;
    } cases[] = {
        {0, 1, true, 1, 0},  {1, 1, true, 1, 1},  {2, 1, true, 1, 2}, {2, 1, false, 1, 1},
        {2, 1, true, 0, 1},  {3, 1, true, 1, 1},  {3, 3, true, 1, 3}, {3, 2, true, 1, 2},
        {3, 2, false, 1, 1}, {4, 1, true, 0, 4},  {5, 1, true, 1, 5}, {5, 1, true, 0, 4},
        {8, 1, false, 0, 4}, {8, 1, false, 1, 8}, {6, 1, true, 0, 4}, {7, 1, true, 1, 7},
    };
    for (const Case& c : cases)
    {
        light->lightingMode = c.mode;
        scene.defaultLightingMode = c.sceneDefault;
        driver.caps.renderTargetFormats[24] = c.secondPass;
        // Level 0 also rules out the second pass, so mode 2 gives 1 there even with the format
        // available.
        ctx.pixelShaderLevel = c.level;
        EXPECT_EQ(light->getLightingMode(&ctx), c.expected)
            << "mode " << c.mode << " default " << c.sceneDefault << " second " << c.secondPass << " level "
            << c.level;
    }
    // The base answers of a light.
    EXPECT_TRUE(light->isLight());
    EXPECT_FALSE(light->isRenderable());
    EXPECT_FALSE(light->receivesLight());
    light->updateInstanceLinks(&ctx);
    EXPECT_EQ(light->linksDirty, 0);
    light->updateLinkFlags(&ctx);
    EXPECT_EQ(light->linksChanged, 0);
    // A new world matrix marks the links dirty again, since the light may now reach other
    // instances.
    light->updateWorldMatrix();
    EXPECT_EQ(light->linksDirty, 1);
}

// Each condition is added in turn, with the answer checked in between: the instance's flag, the
// light's visibility in this render, and a lighting mode that qualifies.
TEST(LitDynamicLight, NeedsAVisibleShadowingLight)
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    ctx.setDriver(&driver);
    CScene scene;
    auto* light = new CFakeLight("l");
    auto* chair = new CBoxInstance("chair");
    scene.addInstance(light);
    scene.addInstance(chair);
    // One link object joins two lists, the instance's and the light's, so either side can reach
    // the other.
    CLightInfo::link(new CLightInfo, chair, light, chair->lightLinks, light->links);
    scene.renderCounter = 3;
    light->lightingMode = 1;
    EXPECT_FALSE(chair->hasLitDynamicLight(&ctx)); // lightFlag1 clear
    chair->lightFlag1 = 1;
    EXPECT_FALSE(chair->hasLitDynamicLight(&ctx)); // light not visible this render
    light->markVisible();
    EXPECT_TRUE(chair->hasLitDynamicLight(&ctx));
    // Only the mode changes here; 1 qualifies and 4 does not.
    light->lightingMode = 4;
    EXPECT_FALSE(chair->hasLitDynamicLight(&ctx));
    chair->lightLinks->active = 1;
    EXPECT_EQ(chair->findActiveLightLink(), chair->lightLinks);
}

namespace
{
// Counts preloads through a pointer to the test's own variable, which must outlive the model.
class CCountingModel : public IModel
{
public:
    int* preloads;
    CCountingModel(const std::string& name, int* counter) : IModel(name), preloads(counter) {}
    CInstance* createInstance(CScene*) override { return new CBoxInstance(getName()); }
    void preloadResources(CSceneRenderContext*) override { ++*preloads; }
};
} // namespace

TEST(ModelBank, PreloadAllReachesUsedAndIdleModels)
{
    int preloads = 0;
    Util::CSmartPtr<CModelBank> bank(new CModelBank);
    bank->setMaxSize(10);
    Util::CSmartPtr<IModel> used(new CCountingModel("used", &preloads));
    bank->add(used.get());
    {
        // When this block ends the bank is the only holder left, which turns the model from active
        // to idle without removing it.
        Util::CSmartPtr<IModel> released(new CCountingModel("idle", &preloads));
        bank->add(released.get());
    }
    EXPECT_EQ(bank->getNumIdle(), 1u);
    EXPECT_EQ(bank->getNumActive(), 1u);
    std::vector<IModel*> models;
    bank->enumerate(models);
    EXPECT_EQ(models.size(), 2u);
    // Null will do as the context, because the counting model ignores it.
    bank->preloadAll(nullptr);
    EXPECT_EQ(preloads, 2);
    EXPECT_FALSE(used->hasVertexBuffer());
}

TEST(RegisterClasses, CameraOnceByName)
{
    registerClasses();
    // A second registration must do no harm; the class can still be created by name afterwards.
    registerClasses();
    std::unique_ptr<Util::IStreamable> object(Util::createClassInstance("CCamera"));
    auto* camera = dynamic_cast<CCamera*>(object.get());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->frustum.far, 1000.f);
}
