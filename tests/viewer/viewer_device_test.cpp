// Device creation, the pixel shader model and the shader cache files of the
// viewer on the real device library (headless), with the Direct3D 9
// stand-in's hooks for the adapter's modes and shader versions.
#include "viewer_fixture.h"

#include "driver3d/driver.h"
#include "driver3d/drv_wnd.h"
#include "fxlib/ps_quad.h"
#include "engine/omni_light_shader.h"
#include "util/class_registry.h"

#include <d3d9_standin.h>
#include <dxut.h>
#include <win32_standin.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace
{
// Builds one entry for the adapter's mode list. The default format is a 32-bit one, so a test
// names a format just where the format matters.
D3DDISPLAYMODE mode(UINT width, UINT height, D3DFORMAT format = D3DFMT_X8R8G8B8)
{
    D3DDISPLAYMODE m{};
    m.Width = width;
    m.Height = height;
    m.RefreshRate = 60;
    m.Format = format;
    return m;
}

// Each test gets its own directory as the current one, since the shader cache files are looked for
// and written there. The small window keeps the render targets small.
class ViewerDeviceTest : public ::testing::Test
{
protected:
    // The hooks are shared by the whole process, so they are cleared before a viewer exists that
    // could see those of an earlier test.
    void SetUp() override
    {
        D3D9StandIn::resetTestHooks();
        Util::setCurrentDirectory(dir.path());
        viewer.reset(new CSceneViewer);
        viewer->windowedSettings.width = 64;
        viewer->windowedSettings.height = 48;
    }
    // The viewer goes first, so its device is released under the same hooks it was made with.
    void TearDown() override
    {
        viewer.reset();
        D3D9StandIn::resetTestHooks();
    }

    // Changes the mode list and keeps the other hooks as they are. It has to be called before
    // createDriver, which does the choosing.
    void useModes(const std::vector<D3DDISPLAYMODE>& modes)
    {
        D3D9StandIn::TestHooks hooks = D3D9StandIn::testHooks();
        hooks.replaceModes = true;
        hooks.modes = modes;
        D3D9StandIn::setTestHooks(hooks);
    }

    // Declared before the viewer, so it is destroyed after it and the directory outlives the
    // viewer.
    TempDir dir;
    std::unique_ptr<CSceneViewer> viewer;
};

// When the requested size is missing, the closest 32-bit mode is taken. For 1024 x 768, 1152 x 864
// is off by 128 and 96 and beats 1280 x 1024, off by 256 and 256. In the tie, 800 x 600 and 1000 x
// 500 are both off by 100 and 50 from 900 x 550.
TEST_F(ViewerDeviceTest, FullScreenModeChoice)
{
    struct Case
    {
        std::vector<D3DDISPLAYMODE> modes;
        int32_t requestedWidth, requestedHeight;
        int32_t chosenWidth, chosenHeight; // equal to the request: no message
    };
    const Case cases[] = {
        {{mode(640, 480), mode(1024, 768)}, 1024, 768, 1024, 768},
        {{mode(640, 480), mode(1280, 1024), mode(1152, 864)}, 1024, 768, 1152, 864},
        // A tie keeps the first mode of the list.
        {{mode(800, 600), mode(1000, 500)}, 900, 550, 800, 600},
        // 16-bit modes do not count, even of the requested size.
        {{mode(1024, 768, D3DFMT_R5G6B5), mode(1280, 1024, D3DFMT_A8R8G8B8)}, 1024, 768, 1280, 1024},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.chosenWidth);
        // The driver of the row before is dropped with its viewer, and so are the fullscreen
        // settings that createDriver may have rewritten.
        viewer.reset(new CSceneViewer);
        viewer->windowedSettings.width = 64;
        viewer->windowedSettings.height = 48;
        viewer->fullscreenSettings.width = c.requestedWidth;
        viewer->fullscreenSettings.height = c.requestedHeight;
        // A value other than 0 makes it visible whether the settings were kept, as for an exact
        // match, or replaced, which sets it back to 0.
        viewer->fullscreenSettings.multiSampleType = 4;
        useModes(c.modes);
        MessageBoxA(nullptr, "none", "marker", MB_OK);
        ASSERT_TRUE(viewer->createDriver());
        const Driver3D::CDisplaySettings& s = viewer->fullscreenSettings;
        EXPECT_EQ(c.chosenWidth, s.width);
        EXPECT_EQ(c.chosenHeight, s.height);
        if (c.chosenWidth == c.requestedWidth && c.chosenHeight == c.requestedHeight)
        {
            EXPECT_EQ("marker: none", Win32StandIn::lastMessageBoxText());
            EXPECT_FLOAT_EQ(0.75f, viewer->aspectRatio);
            EXPECT_EQ(4, s.multiSampleType);
            continue;
        }
        EXPECT_EQ(
            Util::formatString("Scene viewer error: %d x %d resolution not supported. %d x %d will be used "
                               "instead for fullscreen.",
                               c.requestedWidth, c.requestedHeight, c.chosenWidth, c.chosenHeight),
            Win32StandIn::lastMessageBoxText());
        // The ratio follows the mode that was chosen, so 1280 x 1024 gives 1.25. The casts matter,
        // as integer division would give 1.
        EXPECT_FLOAT_EQ(float(c.chosenWidth) / float(c.chosenHeight), viewer->aspectRatio);
        // A substituted mode fills in the whole struct and not just the size, so the sample count
        // asked for above is lost.
        EXPECT_EQ(0, s.x);
        EXPECT_EQ(0, s.y);
        EXPECT_EQ(32, s.bitsPerPixel);
        EXPECT_TRUE(s.fullscreen);
        EXPECT_EQ(0, s.multiSampleType);
    }
}

TEST_F(ViewerDeviceTest, NoThirtyTwoBitModeAborts)
{
    // This is the default fullscreen size, so it is the 16-bit format alone that rules the mode
    // out.
    useModes({mode(1024, 768, D3DFMT_R5G6B5)});
    EXPECT_FALSE(viewer->createDriver());
    EXPECT_EQ("Scene viewer error: Can't find a 32 bit fullscreen resolution, aborting",
              Win32StandIn::lastMessageBoxText());
}

// A window size from the configuration that no window can have is named as
// a configuration error before any device is made (it used to surface as
// "Not enough video memory" when the render targets were made).
TEST_F(ViewerDeviceTest, WindowSizeOutsideOneTo16384IsAConfigurationError)
{
    // 0 and 1 stand on either side of the lower limit. 2147483647 is what a huge number in the
    // script, such as 1e12, is clamped to, so it has to be caught here.
    const struct
    {
        int32_t width, height;
        const char* box; // null: accepted
    } cases[] = {
        {-5, 480,
         "Scene viewer error: Error reading config file : windowWidth = -5 in tallowpane_config.lua is "
         "not a window size (1 to 16384 pixels)"},
        {640, 0,
         "Scene viewer error: Error reading config file : windowHeight = 0 in tallowpane_config.lua is "
         "not a window size (1 to 16384 pixels)"},
        {2147483647, 480,
         "Scene viewer error: Error reading config file : windowWidth = 2147483647 in "
         "tallowpane_config.lua is not a window size (1 to 16384 pixels)"},
        {1, 1, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        viewer.reset(new CSceneViewer);
        viewer->windowedSettings.width = c.width;
        viewer->windowedSettings.height = c.height;
        MessageBoxA(nullptr, "none", "marker", MB_OK);
        // The null box doubles as the expected result: createDriver succeeds exactly when no
        // message is expected.
        EXPECT_EQ(c.box == nullptr, viewer->createDriver());
        EXPECT_EQ(c.box ? c.box : "marker: none", Win32StandIn::lastMessageBoxText());
        // The size is refused before a driver is made, so there is nothing to clean up.
        if (c.box)
            EXPECT_EQ(nullptr, viewer->driver);
    }
}

TEST_F(ViewerDeviceTest, RefusedDeviceShowsItsText)
{
    // The other hooks keep their defaults, so creating the device is the one step that is made to
    // fail.
    D3D9StandIn::TestHooks hooks;
    hooks.createDeviceResult = D3DERR_NOTAVAILABLE;
    D3D9StandIn::setTestHooks(hooks);
    EXPECT_FALSE(viewer->createDriver());
    // The text after the prefix is left open, and the window pointer must be null after the
    // failure.
    EXPECT_EQ(0u, Win32StandIn::lastMessageBoxText().find("Scene viewer error: "));
    EXPECT_EQ(nullptr, viewer->window);
}

TEST_F(ViewerDeviceTest, DriverWindowIsHookedAndReleasedByQuit)
{
    ASSERT_TRUE(viewer->createDriver());
    Driver3D::CDrvWndWin* window = viewer->window;
    ASSERT_NE(nullptr, window);
    // Copied now because quit sets the window pointer to null, and the handle is still needed to
    // look into the map.
    const HWND hwnd = window->hwnd;
    // The map leads from a window handle to its viewer. An entry left behind after quit would
    // point to a viewer that may be gone, hence the count of 0 below.
    EXPECT_EQ(viewer.get(), g_viewersByWindow.at(hwnd));
    EXPECT_EQ(&CSceneViewer::windowMsgCallback, window->messageHook);
    // DXUT and its dialog resources must use the driver's own device, not a second one. After quit
    // DXUT must have let go of it.
    EXPECT_EQ(window->device, DXUTGetD3DDevice());
    EXPECT_EQ(window->device, DXUTGetGlobalDialogResourceManager()->GetD3DDevice());
    viewer->quit();
    EXPECT_EQ(0u, g_viewersByWindow.count(hwnd));
    EXPECT_EQ(nullptr, DXUTGetD3DDevice());
    EXPECT_EQ(nullptr, viewer->driver);
    EXPECT_EQ(nullptr, viewer->window);
}

// A request for 2_0 falls back to 1_4 with a log line, and 1_4 is the least that is accepted. On a
// 1.1 device a request for 2_0 therefore logs twice: first the fallback, then the abort.
TEST_F(ViewerDeviceTest, PixelShaderModelTable)
{
    struct Case
    {
        DWORD deviceVersion;
        int32_t requested; // 0: "1_4", 1: "2_0"
        bool accepted;
        // Read for accepted rows alone; the loop moves on before this value is compared for the
        // others.
        int32_t effective;
        bool fallbackLogged;
    };
    const Case cases[] = {
        {D3DPS_VERSION(1, 1), 0, false, 0, false}, {D3DPS_VERSION(1, 1), 1, false, 0, true},
        {D3DPS_VERSION(1, 4), 0, true, 0, false},  {D3DPS_VERSION(1, 4), 1, true, 0, true},
        {D3DPS_VERSION(2, 0), 0, true, 0, false},  {D3DPS_VERSION(2, 0), 1, true, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.deviceVersion << " model " << c.requested);
        viewer.reset(new CSceneViewer);
        viewer->windowedSettings.width = 64;
        viewer->windowedSettings.height = 48;
        viewer->pixelShaderModel = c.requested;
        D3D9StandIn::TestHooks hooks;
        hooks.pixelShaderVersion = c.deviceVersion;
        // Set before createDriver, so that the device made there already reports this version.
        D3D9StandIn::setTestHooks(hooks);
        // createDriver works without this call, as other tests here show, but the tests that go on
        // to checkShaderModel make it first.
        ASSERT_TRUE(viewer->luaRegister());
        ASSERT_TRUE(viewer->createDriver());
        // Starts after the driver is made, so the lines searched below come from checkShaderModel.
        LogCapture log;
        EXPECT_EQ(c.accepted, viewer->checkShaderModel());
        EXPECT_EQ(
            c.fallbackLogged,
            log.text().find("Pixel Shader Model 2_0 asked but not supported -> trying with 1_4 model") !=
                std::string::npos);
        EXPECT_EQ(!c.accepted,
                  log.text().find("Pixel Shader Model 1_4 not supported, aborting") != std::string::npos);
        if (!c.accepted)
            continue;
        EXPECT_EQ(c.effective, viewer->renderContext.pixelShaderLevel);
        // Scripts must see the model in force and not the one asked for: with 2_0 requested on a
        // 1.4 device they get ps_1_4.
        viewer->lua->executeChunk("model = getPixelShaderModel()", "test");
        lua_State* l = viewer->lua->getState();
        lua_getglobal(l, "model");
        EXPECT_STREQ(c.effective ? "ps_2_0" : "ps_1_4", lua_tostring(l, -1));
        // Popped after the comparison, because the string from lua_tostring is sure to stay valid
        // only while its value is on the stack.
        lua_pop(l, 1);
        // The user camera's frustum from fov, aspect ratio and planes.
        const float t = std::tan(viewer->fov * 0.5f);
        EXPECT_NEAR(-viewer->aspectRatio * viewer->zNear * t, viewer->userCameraFrustum.left, 1e-6f);
        // With the default fov of 75 degrees t is tan(37.5 degrees), about 0.7673, and with the
        // near plane at 1 that is also the top edge.
        EXPECT_NEAR(t * viewer->zNear, viewer->userCameraFrustum.top, 1e-6f);
        // The context points to the viewer's own frustum and holds no copy, so the viewer must
        // live as long as the context is in use.
        EXPECT_EQ(&viewer->userCameraFrustum, viewer->renderContext.frustum);
    }
}

TEST_F(ViewerDeviceTest, HardwareShadowMapEnabledChoosesTheDepthTextureMaps)
{
    // The device offers depth textures; the configuration key decides which
    // kind of shadow map the spot lights draw.
    for (bool enabled : {true, false})
    {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        viewer.reset(new CSceneViewer);
        viewer->windowedSettings.width = 64;
        viewer->windowedSettings.height = 48;
        viewer->pixelShaderModel = 1;
        viewer->hardwareShadowMaps = enabled;
        ASSERT_TRUE(viewer->luaRegister());
        ASSERT_TRUE(viewer->createDriver());
        ASSERT_TRUE(viewer->checkShaderModel());
        // The capability is the same in both rounds, so a difference in the next two checks can
        // come from the key alone.
        EXPECT_TRUE(viewer->driver->getCaps().depthTextures);
        EXPECT_EQ(viewer->renderContext.hardwareShadowMaps(), enabled ? 1 : 0);
        EXPECT_EQ(Engine::useHardwareShadowMaps(&viewer->renderContext), enabled);
    }
}

// Each model has its own file, and each round goes through missing, written and read again. After
// that come a viewer told not to write and a damaged file.
TEST_F(ViewerDeviceTest, ShaderCacheFilePerModel)
{
    for (int32_t level : {0, 1})
    {
        const char* name = level ? "shader_cache_2_0.bin" : "shader_cache_1_4.bin";
        SCOPED_TRACE(name);
        viewer.reset(new CSceneViewer);
        viewer->windowedSettings.width = 64;
        viewer->windowedSettings.height = 48;
        ASSERT_TRUE(viewer->createDriver());
        // Set by hand in place of checkShaderModel, since the level is what selects the file name.
        viewer->renderContext.pixelShaderLevel = level;
        {
            LogCapture log;
            // With false the call reads the cache. A missing file is logged and the viewer carries
            // on, as on a first start.
            viewer->serialShaderCache(false);
            EXPECT_NE(std::string::npos,
                      log.text().find(
                          std::string("Shader cache not loaded : unable to open file for reading:") + name));
        }
        // Shutdown writes the cache only after a complete start.
        viewer->initialised = true;
        viewer->quit();
        EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + name));
        // The next start reads it without complaint.
        viewer.reset(new CSceneViewer);
        viewer->windowedSettings.width = 64;
        viewer->windowedSettings.height = 48;
        ASSERT_TRUE(viewer->createDriver());
        viewer->renderContext.pixelShaderLevel = level;
        LogCapture log;
        viewer->serialShaderCache(false);
        EXPECT_EQ(std::string::npos, log.text().find("Shader cache not loaded")) << log.text();
    }
    viewer.reset(new CSceneViewer);
    ASSERT_TRUE(viewer->createDriver());
    viewer->writeShaderCache = false;
    // Set as in the rounds that did write, so that writeShaderCache is the one thing holding the
    // file back.
    viewer->initialised = true;
    // The round for level 0 left this file behind; unless it is removed first, the check after
    // quit would find the old one.
    std::filesystem::remove(dir.path() + "/shader_cache_1_4.bin");
    viewer->quit();
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/shader_cache_1_4.bin"));

    // A damaged file: the stream's error does not name it, the message does.
    std::ofstream(dir.path() + "/shader_cache_1_4.bin") << "damaged";
    viewer.reset(new CSceneViewer);
    ASSERT_TRUE(viewer->createDriver());
    LogCapture log;
    viewer->serialShaderCache(false);
    const size_t at = log.text().find("Shader cache not loaded : ");
    ASSERT_NE(std::string::npos, at) << log.text();
    // The search begins at the message found above, and the line break in the pattern pins the
    // file name to the end of a line.
    EXPECT_NE(std::string::npos, log.text().find(" (shader_cache_1_4.bin)\n", at)) << log.text();
}
} // namespace

namespace
{
// The shader-model check ends by registering the effect classes and creating
// the device side of the particle renderers' programs; quit releases their
// buffers before the device goes.
TEST_F(ViewerDeviceTest, ShaderModelCheckSetsUpTheParticleRenderers)
{
    D3D9StandIn::TestHooks hooks;
    hooks.pixelShaderVersion = D3DPS_VERSION(2, 0);
    D3D9StandIn::setTestHooks(hooks);
    ASSERT_TRUE(viewer->luaRegister());
    ASSERT_TRUE(viewer->createDriver());
    ASSERT_TRUE(viewer->checkShaderModel());
    // Making an object by its class name works once the class is registered, so this shows that
    // the check has done so. The caller owns the result.
    std::unique_ptr<Util::IStreamable> made(Util::createClassInstance("CFXInstance"));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ("CFXInstance", made->getClassName());
    // Two colour variants with four indices each make eight programs, and each must have its
    // device side.
    for (bool colored : {false, true})
        for (uint32_t index = 0; index < 4; ++index)
            EXPECT_TRUE(FXLIB::CPSQuad::getProgram(colored, index)->isCreated()) << colored << " " << index;
    viewer->quit();
    EXPECT_EQ(nullptr, viewer->driver);
}
} // namespace
