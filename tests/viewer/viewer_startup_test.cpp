// Start-up and shutdown of the viewer with steps that record themselves and
// can be made to fail, on the recording fake device.
#include "viewer_fixture.h"

#include "recording_driver.h"

#include "scene_writer.h"

#include "anim/track.h"
#include "driver3d/texture.h"
#include "engine/camera.h"
#include "util/unit_test.h"

#include <dxut.h>
#include <win32_standin.h>

#include <stdexcept>

namespace
{
// Replaces most start-up steps by ones that only note their name and succeed or fail on demand.
// The image library, the Lua registration and quit also run their real code, so the clean-up has
// real state to release.
class CRecordingViewer : public CSceneViewer
{
public:
    std::vector<std::string> steps;
    std::string failAt;        // the step that returns false
    std::string configuredSky; // skyScene of the configuration

    // The name is noted before the result is decided, so the failing step is the last one in the
    // list before "quit". An empty failAt matches no step.
    bool step(const char* name)
    {
        steps.push_back(name);
        return failAt != name;
    }

    // The real step runs only if this one is not meant to fail.
    bool initImageLibrary() override { return step("initImageLibrary") && CSceneViewer::initImageLibrary(); }
    bool luaRegister() override { return step("luaRegister") && CSceneViewer::luaRegister(); }
    bool executeConfigFile(const std::string&) override
    {
        // Takes the place of a configuration script that sets the sky scene; the test's value is
        // stored even when the step then fails.
        skySceneFile = configuredSky;
        return step("executeConfigFile");
    }
    bool createDriver() override
    {
        // The driver is stored before the result is given, so a failure of this very step leaves a
        // device for quit to release.
        driver = fake = new Driver3DTest::CRecordingDriver;
        return step("createDriver");
    }
    bool loadPackedDataFile() override { return step("loadPackedDataFile"); }
    bool createFont() override { return step("createFont"); }
    bool initKeyboard() override { return step("initKeyboard"); }
    bool checkShaderModel() override { return step("checkShaderModel"); }
    bool createUserCamera() override { return step("createUserCamera"); }
    bool createGizmoGeometry() override { return step("createGizmoGeometry"); }
    bool createGUI() override { return step("createGUI"); }
    bool showWindow() override { return step("showWindow"); }
    bool fillCameraList() override { return step("fillCameraList"); }
    // The result is dropped, so failAt has no effect on the main loop.
    void mainLoop() override { step("mainLoop"); }
    void quit() override
    {
        // Noted before the real clean-up runs, and without step(), since quit has no result to
        // give.
        steps.push_back("quit");
        CSceneViewer::quit();
    }

    // Use it only while the viewer has its driver: after quit, `driver` is null and this pointer
    // is not cleared.
    Driver3DTest::CRecordingDriver* fake = nullptr; // owned through `driver`
};

// The steps that run before the scene is read, in their order. The tests compare whole lists with
// it, so a step added to or moved in the start-up chain has to change here too.
const char* const ChainSteps[] = {"initImageLibrary", "luaRegister",        "executeConfigFile",
                                  "createDriver",     "loadPackedDataFile", "createFont",
                                  "initKeyboard",     "checkShaderModel"};

TEST(ViewerStartup, UnitTestListIsBuiltBeforeTheEntry)
{
    // Both the number and the order of the registered tests are fixed by these checks.
    const std::vector<Util::CUnitTest>& tests = Util::getUnitTests();
    ASSERT_EQ(3u, tests.size());
    EXPECT_EQ("WorldWontCollapseToday", tests[0].name);
    EXPECT_EQ("Tri1", tests[1].name);
    EXPECT_EQ("CSegment2D_0", tests[2].name);
}

TEST(ViewerStartup, FirstFailingStepStopsTheChain)
{
    // Each step fails once, with a new viewer. For failing = 2 the expected list is
    // initImageLibrary, luaRegister, executeConfigFile and then quit.
    for (size_t failing = 0; failing < sizeof ChainSteps / sizeof ChainSteps[0]; ++failing)
    {
        SCOPED_TRACE(ChainSteps[failing]);
        CRecordingViewer viewer;
        viewer.failAt = ChainSteps[failing];
        try
        {
            // The scene file need not exist, because each of these failures comes before it is
            // read.
            viewer.run(nullptr, "scene.scn");
            ADD_FAILURE() << "start-up went through";
        }
        catch (const std::exception& e)
        {
            EXPECT_STREQ("Init error", e.what());
        }
        std::vector<std::string> expected(ChainSteps, ChainSteps + failing + 1);
        expected.push_back("quit");
        EXPECT_EQ(expected, viewer.steps);
        EXPECT_FALSE(viewer.initialised);
        // Null in each case: either the driver was not yet created when the step failed, or quit
        // released it.
        EXPECT_EQ(nullptr, viewer.driver);
        EXPECT_EQ(nullptr, viewer.lua);
    }
}

TEST(ViewerStartup, UnreadableSceneQuitsAndPassesTheErrorOn)
{
    // Declared before the viewer, so the directory is still there while the viewer is destroyed.
    TempDir dir;
    Util::setCurrentDirectory(dir.path());
    CRecordingViewer viewer;
    LogCapture log;
    try
    {
        viewer.run(nullptr, "missing.scn");
        ADD_FAILURE() << "start-up went through";
    }
    catch (const std::exception& e)
    {
        // The error of the file stream arrives unchanged, unlike a step that returns false, which
        // becomes "Init error".
        EXPECT_STREQ("unable to open file for reading:missing.scn", e.what());
    }
    // The full first half followed at once by quit shows that the scene is read before
    // createUserCamera, the first step of the second half.
    std::vector<std::string> expected(std::begin(ChainSteps), std::end(ChainSteps));
    expected.push_back("quit");
    EXPECT_EQ(expected, viewer.steps);
    // The cache of the first start does not exist yet: logged, start-up goes on.
    EXPECT_NE(
        std::string::npos,
        log.text().find("Shader cache not loaded : unable to open file for reading:shader_cache_1_4.bin"));
    // quit saved the cache, since the first half of start-up had succeeded.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/shader_cache_1_4.bin"));
}

// A scene of one camera, written as the scene tools write scenes.
std::string writeScene(const TempDir& dir)
{
    // These tests have no fixture to register the classes, so the helper does it. It is called
    // several times in one process, so registering has to bear repetition.
    Anim::registerClasses();
    SceneBuilder::CSceneWriter writer;
    auto* camera = new Engine::CCamera;
    camera->name = "camera";
    writer.addInstance(camera);
    const std::string path = dir.path() + "/scene.scn";
    writer.writeFile(path);
    return path;
}

// The full successful path. No "quit" is expected in the list, so run leaves the scene and the
// driver in place for the checks after it.
TEST(ViewerStartup, StepsRunInOrder)
{
    TempDir dir;
    Util::setCurrentDirectory(dir.path());
    CRecordingViewer viewer;
    // A sky scene that cannot be read is logged and start-up goes on.
    viewer.configuredSky = "missing_sky.scn";
    // Started before run, as both sky scene messages are written during start-up: first the cause,
    // then the name of the scene.
    LogCapture log;
    viewer.run(nullptr, writeScene(dir));
    EXPECT_NE(std::string::npos, log.text().find("unable to open file for reading:missing_sky.scn\n"));
    EXPECT_NE(std::string::npos, log.text().find("Loading failed for sky scene missing_sky.scn\n"));
    EXPECT_EQ(nullptr, viewer.skyScene);
    std::vector<std::string> expected(std::begin(ChainSteps), std::end(ChainSteps));
    for (const char* step :
         {"createUserCamera", "createGizmoGeometry", "createGUI", "showWindow", "fillCameraList", "mainLoop"})
        expected.push_back(step);
    EXPECT_EQ(expected, viewer.steps);
    EXPECT_TRUE(viewer.initialised);
    ASSERT_NE(nullptr, viewer.scene);
    EXPECT_EQ(1u, viewer.scene->instancesByName.count("camera"));
    // The driver rebuilt its vertex programs before the scene was read.
    EXPECT_GE(viewer.fake->indexOf("rebuildVertexShaders"), 0);
}

TEST(ViewerStartup, FailingSecondHalfQuitsWithInitError)
{
    // These steps come after the scene was read, so a real scene file is written for each of them.
    for (const char* failing : {"createUserCamera", "createGizmoGeometry", "createGUI"})
    {
        SCOPED_TRACE(failing);
        TempDir dir;
        Util::setCurrentDirectory(dir.path());
        CRecordingViewer viewer;
        viewer.failAt = failing;
        try
        {
            viewer.run(nullptr, writeScene(dir));
            ADD_FAILURE() << "start-up went through";
        }
        catch (const std::exception& e)
        {
            EXPECT_STREQ("Init error", e.what());
        }
        // The last entry is quit, so the one before it must be the failing step: nothing else may
        // run in between.
        EXPECT_EQ(failing, viewer.steps[viewer.steps.size() - 2]);
        EXPECT_EQ("quit", viewer.steps.back());
        // The scene had been loaded by then, so this shows that quit released it.
        EXPECT_EQ(nullptr, viewer.scene);
    }
}

TEST(ViewerStartup, SecondQuitOnlyLogsTheVideoMemory)
{
    CRecordingViewer viewer;
    // The last step of the first half fails, so run has already called quit once and the driver is
    // gone before the call under test.
    viewer.failAt = "checkShaderModel";
    EXPECT_THROW(viewer.run(nullptr, "scene.scn"), std::runtime_error);
    ASSERT_EQ(nullptr, viewer.driver);
    LogCapture log;
    viewer.quit();
    EXPECT_EQ(0u, log.text().find("VidMem = ")) << log.text();
    // The first line break is also the last character, so the log holds exactly one line.
    EXPECT_EQ(log.text().find('\n'), log.text().size() - 1) << log.text();
}

TEST(ViewerStartup, SkySceneFailuresAreLoggedOnly)
{
    TempDir dir;
    Util::setCurrentDirectory(dir.path());
    CSceneViewer viewer;
    {
        // The inner block ends this capture before the next one starts. Without a sky scene file
        // the call does nothing and logs nothing.
        LogCapture log;
        viewer.loadSkyScene();
        EXPECT_EQ("", log.text());
    }
    viewer.skySceneFile = "missing_sky.scn";
    LogCapture log;
    // No exception may leave this call, even though the file cannot be opened and no main scene is
    // loaded.
    viewer.loadSkyScene();
    EXPECT_EQ(nullptr, viewer.skyScene);
    EXPECT_NE(std::string::npos, log.text().find("unable to open file for reading:missing_sky.scn\n"));
    EXPECT_NE(std::string::npos, log.text().find("Loading failed for sky scene missing_sky.scn\n"));
}

// The targets the frames need are made at start-up, in a fixed order, and
// given back to the pool.
TEST(ViewerRenderTargets, ReservationOrder)
{
    CSceneViewer viewer;
    auto* fake = new Driver3DTest::CRecordingDriver;
    viewer.driver = fake;
    viewer.renderContext.setDriver(fake);
    // Set before the targets are made, since usePixelShader20() gives a reference into the
    // context.
    viewer.renderContext.usePixelShader20() = 1;
    ASSERT_TRUE(viewer.createRenderTargets(320, 240));
    std::vector<std::string> created;
    // Keeps the calls that begin with this text, in the order they were made; rfind with position
    // 0 can match only at the start.
    for (const std::string& call : fake->calls)
        if (call.rfind("createRenderTarget", 0) == 0)
            created.push_back(call);
    // Stops the test here if there are fewer than two, as the next lines index the list.
    ASSERT_GE(created.size(), 2u);
    // A find result of 0 means that the call begins with the text, so the arguments after the name
    // stay open.
    EXPECT_EQ(0u, created[0].find("createRenderTarget2D(2, 320, 240, view_space_coord_tex, ")) << created[0];
    EXPECT_EQ(0u, created[1].find("createRenderTarget2D(1, 320, 240, vbuffer, ")) << created[1];
    // Three screen-sized colour targets, one depth-stencil, two 512 squares,
    // a second depth-stencil.
    const char* const pooled[] = {"createRenderTarget2D(1, 320, 240", "createRenderTarget2D(1, 320, 240",
                                  "createRenderTarget2D(1, 320, 240", "createRenderTarget2D(0, 320, 240",
                                  "createRenderTarget2D(1, 512, 512", "createRenderTarget2D(1, 512, 512",
                                  "createRenderTarget2D(0, 320, 240"};
    // The two named targets come first and the seven pooled ones follow, hence the offset of 2 in
    // the loop.
    ASSERT_EQ(2u + 7u, created.size());
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(0u, created[2 + i].find(pooled[i])) << created[2 + i];

    // Point filters return stored values unblended. Both targets kept by the render context must
    // have them for all three filters, and no mipmaps.
    for (Driver3D::CTexture* target :
         {viewer.renderContext.viewSpaceCoordTarget.get(), viewer.renderContext.vBufferTarget.get()})
    {
        ASSERT_NE(nullptr, target);
        EXPECT_EQ(Driver3D::TFILTER_POINT, target->minFilter);
        EXPECT_EQ(Driver3D::TFILTER_POINT, target->magFilter);
        EXPECT_EQ(Driver3D::TFILTER_POINT, target->mipFilter);
        EXPECT_FALSE(target->mipmaps);
        EXPECT_TRUE(target->filterChanged);
    }
    // Every reserved target is back in the pool, ready for the frames.
    std::vector<Driver3D::CTexture*> pooledTargets;
    // Seven and not nine: the two named targets belong to the context and are not in the pool.
    viewer.renderContext.renderTargetPool.getAllRTs(pooledTargets);
    EXPECT_EQ(7u, pooledTargets.size());
}

TEST(ViewerRenderTargets, MissingTargetFailsWithTheVideoMemoryBox)
{
    CSceneViewer viewer;
    auto* fake = new Driver3DTest::CRecordingDriver;
    // Makes the fake refuse render targets, so the call takes its failure path: it shows the box
    // and returns false without throwing.
    fake->renderTargetsSupported = false;
    viewer.driver = fake;
    viewer.renderContext.setDriver(fake);
    EXPECT_FALSE(viewer.createRenderTargets(320, 240));
    EXPECT_EQ("Scene viewer error: Not enough video memory for additionnal render targets",
              Win32StandIn::lastMessageBoxText());
}
} // namespace

namespace
{
// The step is called alone with only a driver set. The recorded call fixes the face, the size 20
// and the final 0 for not italic, and the count shows that one font is made.
TEST(ViewerSteps, FontIsArialTwentyNotItalic)
{
    CSceneViewer viewer;
    auto* fake = new Driver3DTest::CRecordingDriver;
    viewer.driver = fake;
    ASSERT_TRUE(viewer.createFont());
    EXPECT_NE(nullptr, viewer.font);
    EXPECT_EQ(1, fake->count("createFont"));
    EXPECT_GE(fake->indexOf("createFont"), 0);
    EXPECT_EQ("createFont(ARIAL, 20, 0)", fake->calls[size_t(fake->indexOf("createFont"))]);
}

TEST(ViewerSteps, KeyboardWithoutAWindowFails)
{
    CSceneViewer viewer;
    // run was not called, so there is no window to attach a keyboard to. The step reports this by
    // a box and false, and leaves the pointer null.
    EXPECT_FALSE(viewer.initKeyboard());
    EXPECT_EQ(nullptr, viewer.keyboard);
    EXPECT_EQ("Scene viewer error: Couldn't init keyboard", Win32StandIn::lastMessageBoxText());
}

TEST(ViewerSteps, UserCameraLooksFromMinusTenAtTheOrigin)
{
    CSceneViewer viewer;
    // Four different values, so two swapped arguments would give a different projection.
    viewer.fov = 1.2f;
    viewer.aspectRatio = 1.5f;
    viewer.zNear = 0.5f;
    viewer.zFar = 300.f;
    ASSERT_TRUE(viewer.createUserCamera());
    ASSERT_NE(nullptr, viewer.camera);
    const D3DXVECTOR3* eye = viewer.camera->GetEyePt();
    EXPECT_EQ(0.f, eye->x);
    EXPECT_EQ(0.f, eye->y);
    EXPECT_EQ(-10.f, eye->z);
    D3DXMATRIX expected;
    // The expected matrix comes from the D3DX function for a left-handed view, in which a camera
    // at z = -10 looks along positive z to reach the origin.
    D3DXMatrixPerspectiveFovLH(&expected, 1.2f, 1.5f, 0.5f, 300.f);
    const D3DXMATRIX* projection = viewer.camera->GetProjMatrix();
    // EXPECT_FLOAT_EQ allows a few units in the last place, so the elements need not agree bit for
    // bit.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(expected.m[r][c], projection->m[r][c]) << r << c;
    // The timer is global to the process, not a member of the viewer; it has to be running once
    // the camera exists.
    EXPECT_FALSE(DXUTGetGlobalTimer()->IsStopped());
}
} // namespace
