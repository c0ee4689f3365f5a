// Scene loading of the viewer with writer-made scene files: replacement only
// after a whole file was read, the animation player, the camera list.
#include "viewer_fixture.h"

#include "recording_driver.h"
#include "scene_writer.h"
#include "test_scenes.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "anim/track.h"
#include "anim/track_linear.h"
#include "engine/camera.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"

#include <dxut.h>

#include <fstream>
#include <iterator>

namespace
{
// Loads scenes into a viewer that has not gone through start-up: SetUp supplies the fake device
// that start-up would have created, and the tests call loadScene themselves.
class ViewerSceneTest : public ::testing::Test
{
protected:
    // The classes are registered once for the suite, before the first scene is written or read.
    static void SetUpTestSuite()
    {
        Anim::registerClasses();
        Engine::registerClasses();
    }

    void SetUp() override
    {
        Util::setCurrentDirectory(dir.path());
        // The viewer and its render context each hold a pointer to the device, so both are set.
        viewer.driver = fake = new Driver3DTest::CRecordingDriver;
        viewer.renderContext.setDriver(fake);
    }

    // A scene of one quad instance named `instanceName` whose position moves
    // from (0, 0, 0) to (10, 0, 0) over one second, and cameras named as given.
    std::string writeAnimatedScene(const std::string& file, const std::string& instanceName,
                                   const std::vector<std::string>& cameras = {})
    {
        SceneBuilder::CSceneWriter writer;
        writer.addModel(SceneBuilder::makeQuadMesh("quad"));
        auto* instance = new Engine::CMeshInstance;
        instance->name = instanceName;
        writer.addInstance(instance);
        for (const std::string& name : cameras)
        {
            auto* camera = new Engine::CCamera;
            camera->name = name;
            writer.addInstance(camera);
        }
        // The track is tied to the instance by its name: for "mover" it is stored as "mover.Pos".
        auto* track = new Anim::CTrackLinearVector;
        track->keys.push_back({0.f, Util::CVector(0, 0, 0)});
        track->keys.push_back({1.f, Util::CVector(10, 0, 0)});
        writer.animation.addTrack(instanceName + ".Pos", track);
        const std::string path = dir.path() + "/" + file;
        writer.writeFile(path);
        return path;
    }

    // Declared before the viewer and so destroyed after it.
    TempDir dir;
    CSceneViewer viewer;
    Driver3DTest::CRecordingDriver* fake; // owned by the viewer
};

TEST_F(ViewerSceneTest, LoadedSceneBecomesCurrentWithItsAnimation)
{
    // One load has to set three things together: the scene, its animation set and a player that
    // plays this very set.
    viewer.loadScene(writeAnimatedScene("a.scn", "mover"));
    ASSERT_NE(nullptr, viewer.scene);
    ASSERT_NE(nullptr, viewer.animSet);
    ASSERT_NE(nullptr, viewer.animPlayer);
    EXPECT_EQ(1u, viewer.scene->instancesByName.count("mover"));
    EXPECT_NE(nullptr, viewer.animSet->getTrack("mover.Pos"));
    EXPECT_EQ(viewer.animSet, viewer.animPlayer->getAnimSet());
    ASSERT_NE(nullptr, viewer.scene->instanceLayout);
    ASSERT_NE(nullptr, viewer.scene->lightLayout);
    EXPECT_TRUE(viewer.scene->modelBank);
}

TEST_F(ViewerSceneTest, TruncatedFileLeavesTheCurrentScene)
{
    viewer.loadScene(writeAnimatedScene("a.scn", "mover"));
    // The addresses are kept because a failed load must leave the same objects in place, not equal
    // copies of them.
    Engine::CScene* scene = viewer.scene;
    Anim::CAnimSet* set = viewer.animSet;
    Anim::CAnimPlayer* player = viewer.animPlayer;

    // The cuts are taken from a valid file of a different scene, so a partial replacement would
    // show up as "other" in place of "mover".
    const std::string whole = writeAnimatedScene("b.scn", "other");
    std::ifstream in(whole, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cuts run from an empty file to one that lacks just its last byte. Even that one must
    // throw, so the scene may be replaced only after the end was read.
    for (size_t cut : {size_t(0), size_t(8), bytes.size() / 2, bytes.size() - 1})
    {
        SCOPED_TRACE(cut);
        dir.write("cut.scn", bytes.substr(0, cut));
        EXPECT_THROW(viewer.loadScene(dir.path() + "/cut.scn"), std::exception);
        EXPECT_EQ(scene, viewer.scene);
        EXPECT_EQ(set, viewer.animSet);
        EXPECT_EQ(player, viewer.animPlayer);
        // Looks inside the scene, since an unchanged address alone does not show that its content
        // is still there.
        EXPECT_EQ(1u, viewer.scene->instancesByName.count("mover"));
    }
    EXPECT_THROW(viewer.loadScene(dir.path() + "/none.scn"), std::exception);
    EXPECT_EQ(scene, viewer.scene);
}

// Switching scenes back and forth with their players, then playing and
// quitting: nothing of a deleted scene may stay reachable (ASan checks).
TEST_F(ViewerSceneTest, SwitchingAnimatedScenes)
{
    const std::string a = writeAnimatedScene("a.scn", "mover");
    const std::string b = writeAnimatedScene("b.scn", "other");
    // The loop loads a, b, a and updates at 0, 100 and 200, so each load replaces the other scene.
    // The update after it would touch freed memory if the player still referred to the old one.
    for (int i = 0; i < 3; ++i)
    {
        viewer.loadScene(i % 2 ? b : a);
        viewer.animPlayer->update(uint32_t(100 * i));
    }
    viewer.loadScene(b);
    viewer.animPlayer->update(500);
    // Quitting with a scene that has just been played must release all three objects and clear
    // their pointers.
    viewer.quit();
    EXPECT_EQ(nullptr, viewer.scene);
    EXPECT_EQ(nullptr, viewer.animPlayer);
    EXPECT_EQ(nullptr, viewer.animSet);
}

TEST_F(ViewerSceneTest, CameraListHoldsTheUserCameraThenTheScenesByName)
{
    // The cameras are written as zeta, alpha so that the order by name differs from the order in
    // the file.
    viewer.loadScene(writeAnimatedScene("a.scn", "mover", {"zeta", "alpha"}));
    CDXUTDialog dialog;
    dialog.Init();
    // fillCameraList fills the combo box with control id 59, so the dialog must have one before
    // the call.
    ASSERT_EQ(S_OK, dialog.AddComboBox(59, 0, 160, 200, 20));
    viewer.gui = &dialog;
    ASSERT_TRUE(viewer.fillCameraList());
    CDXUTComboBox* list = dialog.GetComboBox(59);
    ASSERT_EQ(3u, list->GetNumItems());
    EXPECT_EQ(0, list->GetSelectedIndex());
    // Each item carries the address of a frustum as its data. After filling, the user camera's
    // item is the selected one.
    EXPECT_EQ(&viewer.userCameraFrustum, list->GetSelectedData());
    std::vector<Engine::CInstance*> found;
    for (const char* name : {"alpha", "zeta"})
        found.push_back(viewer.scene->instancesByName.find(name)->second);
    // Item 0 is the user camera, so item i belongs to found[i - 1]: 1 to alpha and 2 to zeta.
    for (UINT i = 1; i < 3; ++i)
    {
        list->SetSelectedByIndex(i);
        auto* camera = dynamic_cast<Engine::CCamera*>(found[i - 1]);
        ASSERT_NE(nullptr, camera);
        EXPECT_EQ(&camera->frustum, list->GetSelectedData());
    }
    // The dialog is local to the test and the viewer outlives it, so the pointer is cleared.
    viewer.gui = nullptr;

    // A scene without cameras lists the user camera alone.
    viewer.loadScene(writeAnimatedScene("b.scn", "other"));
    // A fresh dialog makes the count of 1 stand for this scene alone, with no items of the first
    // list.
    CDXUTDialog second;
    second.Init();
    ASSERT_EQ(S_OK, second.AddComboBox(59, 0, 160, 200, 20));
    viewer.gui = &second;
    viewer.fillCameraList();
    EXPECT_EQ(1u, second.GetComboBox(59)->GetNumItems());
    viewer.gui = nullptr;
}

TEST_F(ViewerSceneTest, SkySceneIsAttachedToTheCurrentScene)
{
    viewer.loadScene(writeAnimatedScene("a.scn", "mover"));
    // The sky scene is loaded after the main scene because it is attached to the scene that is
    // current at the time.
    viewer.skySceneFile = writeAnimatedScene("sky.scn", "cloud");
    viewer.loadSkyScene();
    ASSERT_NE(nullptr, viewer.skyScene);
    EXPECT_EQ(viewer.skyScene, viewer.scene->skyScene.get());
    EXPECT_EQ(1u, viewer.skyScene->instancesByName.count("cloud"));
}
} // namespace
