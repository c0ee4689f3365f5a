// The viewer's life cycle: start-up, scene and sky-scene loading, the user
// camera and camera list, the window, and shutdown.
#include "scene_viewer.h"

#include "demo_player.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "driver3d/driver.h"
#include "driver3d/driver_loader.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/font.h"
#include "engine/camera.h"
#include "engine/layout.h"
#include "engine/lua_material.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "fxlib/ps_register.h"
#include "util/bitmap.h"
#include "util/file_stream.h"
#include "util/keyboard.h"
#include "util/log.h"
#include "util/lua_state.h"
#include "util/text_scan.h"
#include "util/unit_test.h"

#include <dxut.h>

#include <memory>
#include <stdexcept>

// Runs a scene viewer from start-up to shutdown. run sets up the libraries, configuration, driver
// and input, loads the scene and the optional sky scene, then builds the camera and dialog and
// enters mainLoop. The members filled on the way are released by quit, which also cleans up after
// a start-up that stopped halfway, so it has to cope with members that are still null. The
// initialised flag links the two ends: it decides whether shutdown may write the shader cache.
CSceneViewer* g_application = nullptr;
std::map<HWND, CSceneViewer*> g_viewersByWindow;

namespace
{
// The image library is set up once per process, whatever the number of viewers.
bool g_imageLibraryReady = false;

// Combo box of the camera list in the viewer's dialog.
const int CameraListId = 59;
} // namespace

CSceneViewer::CSceneViewer() = default;

CSceneViewer::~CSceneViewer()
{
    // The qualified name makes it plain that no override runs from a destructor. After an earlier
    // quit the pointers are already null, so a second pass has little left to release.
    CSceneViewer::quit();
}

void CSceneViewer::onFileChanged(const std::string&)
{
    // The name of the changed file is not looked at; the materials are reloaded together.
    if (lua)
        Engine::CLuaMaterial::reloadAll(*lua);
}

void CSceneViewer::run(HINSTANCE module, const std::string& sceneFile)
{
    Util::runUnitTests();
    instance = module;
    Engine::registerClasses();

    // The chain stops at the first step that fails, and its order matters: createFont, for
    // example, uses the driver that createDriver provides.
    initialised = initImageLibrary() && luaRegister() && executeConfigFile(sceneFile) && createDriver() &&
                  loadPackedDataFile() && createFont() && initKeyboard() && checkShaderModel();
    if (!initialised)
    {
        // quit is virtual, and an override may end the process, as the demo's does; the exception
        // is reached only when quit returns.
        quit();
        throw std::runtime_error("Init error");
    }

    serialShaderCache(false);
    driver->rebuildVertexShaders();
    Engine::registerStaticShaders(driver);

    try
    {
        loadScene(sceneFile);
    }
    catch (...)
    {
        quit();
        throw;
    }
    // Runs after loadScene because the sky is attached to the scene loaded there. A failure is
    // only logged and does not stop start-up.
    loadSkyScene();

    // A failed step clears initialised before quit runs, so releaseDeviceSide then skips writing
    // the shader cache.
    initialised = initialised && createUserCamera() && createGizmoGeometry() && createGUI();
    if (!initialised)
    {
        quit();
        throw std::runtime_error("Init error");
    }
    showWindow();
    fillCameraList();
    mainLoop();
}

void CSceneViewer::loadScene(const std::string& fileName)
{
    // Everything is read into new objects first; the current scene is replaced
    // only once the whole file has been read.
    std::unique_ptr<Engine::CScene> newScene(new Engine::CScene);
    std::unique_ptr<Anim::CAnimSet> newSet(new Anim::CAnimSet);
    createSceneLayouts(newScene.get());
    newScene->modelBank = new Engine::CModelBank;

    Util::CFileStream stream;
    stream.open(fileName.c_str(), false, false);
    try
    {
        // The scene and its animation set follow each other in one stream, so they must be read in
        // this order. If either throws, the new objects are freed and the current scene stays in
        // use.
        newScene->serial(stream, &renderContext);
        newSet->serial(stream);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(Util::describeReadFailure(e.what(), stream));
    }

    delete scene;
    scene = newScene.release();
    delete animSet;
    animSet = newSet.release();
    setSceneAnimation(animSet);
    stream.close();
}

void CSceneViewer::loadSkyScene()
{
    if (skySceneFile.empty())
        return;
    try
    {
        // Unlike loadScene this fills the member directly, so the failure path at the end has to
        // delete it and reset it to null. The sky is handed to the scene only after it was read
        // completely.
        skyScene = new Engine::CScene;
        createSceneLayouts(skyScene);
        skyScene->modelBank = new Engine::CModelBank;
        Util::CFileStream stream;
        stream.open(skySceneFile.c_str(), false, false);
        try
        {
            skyScene->serial(stream, &renderContext);
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(Util::describeReadFailure(e.what(), stream));
        }
        if (scene)
            scene->setSkyScene(skyScene);
        return;
    }
    catch (const std::exception& e)
    {
        Util::debugPrint(e.what());
    }
    catch (...)
    {
    }
    // Reached only on failure, since success returns inside the try block.
    delete skyScene;
    skyScene = nullptr;
    Util::debugPrintf("Loading failed for sky scene %s", skySceneFile.c_str());
}

void CSceneViewer::createSceneLayouts(Engine::CScene* newScene)
{
    newScene->setInstanceLayout(new Engine::CLinearLayout);
    newScene->setLightLayout(new Engine::CLinearLayout);
}

void CSceneViewer::setSceneAnimation(Anim::CAnimSet* set)
{
    // A null set keeps the current player. Otherwise a new player replaces it, so no playback
    // state carries over from the previous set.
    if (!set)
        return;
    delete animPlayer;
    animPlayer = new Anim::CAnimPlayer;
    animPlayer->setAnimSet(set);
    if (scene)
        scene->setAnimation(animPlayer);
}

bool CSceneViewer::createUserCamera()
{
    camera = new CFirstPersonCamera;
    camera->Reset();
    const D3DXVECTOR3 eye(0.f, 0.f, -10.f);
    const D3DXVECTOR3 lookAt(0.f, 0.f, 0.f);
    camera->SetViewParams(&eye, &lookAt);
    camera->SetProjParams(fov, aspectRatio, zNear, zFar);
    camera->SetScalers(0.01f, cameraSpeed);
    DXUTGetGlobalTimer()->Start();
    return true;
}

bool CSceneViewer::fillCameraList()
{
    if (!gui)
        return true;
    CDXUTComboBox* list = gui->GetComboBox(CameraListId);
    if (!list)
        return true;
    // Added first so that index 0, selected below, is the user camera. Each entry carries the
    // address of a frustum, which is valid only as long as its camera exists.
    list->AddItem(u"User camera", &userCameraFrustum);
    if (scene)
    {
        for (const auto& entry : scene->instancesByName)
        {
            auto* sceneCamera = dynamic_cast<Engine::CCamera*>(entry.second);
            if (sceneCamera)
                list->AddItem(Util::toWString(sceneCamera->getName()).c_str(), &sceneCamera->frustum);
        }
    }
    list->SetSelectedByIndex(0);
    return true;
}

bool CSceneViewer::showWindow()
{
    if (!window || !window->hwnd)
        return true;
    // Icons set beforehand are kept; the resource icon only fills the missing ones.
    if (!smallIcon || !bigIcon)
    {
        HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(3));
        if (!smallIcon)
            smallIcon = icon;
        if (!bigIcon)
            bigIcon = icon;
    }
    SendMessageA(window->hwnd, WM_SETICON, ICON_BIG, LPARAM(bigIcon));
    SendMessageA(window->hwnd, WM_SETICON, ICON_SMALL, LPARAM(smallIcon));
    ShowWindow(window->hwnd, SW_SHOW);
    return true;
}

bool CSceneViewer::initImageLibrary()
{
    if (!g_imageLibraryReady)
    {
        Util::initImageLibrary();
        g_imageLibraryReady = true;
    }
    return true;
}

bool CSceneViewer::createFont()
{
    font = driver->createFont("ARIAL", 20, 0);
    return true;
}

bool CSceneViewer::initKeyboard()
{
    keyboard = new Util::CKeyboard;
    if (!keyboard->init(instance, window ? window->hwnd : nullptr))
    {
        MessageBoxA(nullptr, "Couldn't init keyboard", errorCaption.c_str(), MB_OK | MB_ICONEXCLAMATION);
        // Deleted and set to null so that quit does not call release on a keyboard whose init
        // failed.
        delete keyboard;
        keyboard = nullptr;
        return false;
    }
    return true;
}

void CSceneViewer::quit()
{
    if (lua)
        Util::debugPrintf("*** Lua used memory : %d kb", lua_gc(lua->getState(), LUA_GCCOUNT, 0));

    perfGraph.clear();
    perfGraphFile.clear();
    perfGraphWidth = 0;
    perfGraphHeight = 0;
    perfGraphDt = 0.f;
    perfGraphMax = 0.f;
    devMode = false;
    quitRequested = false;

    delete demoPlayer;
    demoPlayer = nullptr;

    // Device-side objects go while the driver still exists; without a driver, start-up never got
    // far enough to need this step.
    if (driver)
        releaseDeviceSide();
    renderContext.releaseDeviceObjects();

    delete camera;
    camera = nullptr;
    delete gui;
    gui = nullptr;
    if (driver)
        DXUTGetGlobalDialogResourceManager()->OnDestroyDevice();

    lightMarkerMesh.release();

    if (window)
    {
        if (window->hwnd)
        {
            ShowWindow(window->hwnd, SW_HIDE);
            g_viewersByWindow.erase(window->hwnd);
        }
        // Only the pointer is dropped; the window object is not deleted here.
        window = nullptr;
    }

    // The player goes before the animation set it was given, and both go before the scene.
    delete animPlayer;
    animPlayer = nullptr;
    delete animSet;
    animSet = nullptr;
    delete scene;
    scene = nullptr;
    delete skyScene;
    skyScene = nullptr;
    if (keyboard)
    {
        keyboard->release();
        delete keyboard;
        keyboard = nullptr;
    }
    delete font;
    font = nullptr;
    if (lua)
    {
        lua->close();
        delete lua;
        lua = nullptr;
    }

    // Deleted after the font and the scenes, because the font was created through it.
    delete driver;
    driver = nullptr;
    DXUTSetDevice(nullptr);

    logVideoMemory();
}

void CSceneViewer::releaseDeviceSide()
{
    FXLIB::releaseVertexBuffers();
    // After a failed start-up initialised is false, so an incomplete set of shaders does not
    // replace the stored cache.
    if (initialised && writeShaderCache)
        serialShaderCache(true);
    DXUTSetDevice(nullptr);
    gizmo.onLostDevice();
    CDXUTDialogResourceManager* resources = DXUTGetGlobalDialogResourceManager();
    resources->OnLostDevice();
    resources->OnDestroyDevice();
}
