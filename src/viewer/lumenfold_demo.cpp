/*
 * Runs a scene viewer with a dialog for lighting levels, animation and scene choice. The base
 * class drives the frames; each update copies the slider values into the global levels before the
 * base update runs. Dialog events come back through a static callback that finds the running demo
 * and pauses the animation, opens the web site or switches scene. A failed switch is shown and
 * remembered, and quit turns such failures into the process's exit code.
 */
#include "lumenfold_demo.h"

#include "demo_shader_params.h"

#include "driver3d/driver.h"
#include "engine/instance.h"
#include "util/log.h"
#include "util/text_scan.h"

#include <dxut.h>
#include <win32_standin.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

namespace
{
const char* const DemoErrorCaption = "Lumenfold demo - Error";
const char* const PixelShaderRefusal =
    "This demo requires a GPU supporting Pixel Shader 2.0 to run (ATI Radeon 9500, GeForce FX or more).";

// Demo dialog controls.
const int StaticAmbientSlider = 0;
// Slider ids are even because the static label beside each slider takes the next odd id.
const int DynamicAmbientSlider = 2;
const int BumpinessSlider = 4;
const int DirectLightingSlider = 6;
const int AnimationButton = 8;
const int WebSiteButton = 10;
const int SceneList = 13;
const int NextSceneButton = 14;

void showDemoError(const char* text)
{
    MessageBoxA(nullptr, text, DemoErrorCaption, MB_OK | MB_ICONEXCLAMATION);
}
} // namespace

namespace Util
{
// Flips the low six bits of bytes above 64 and leaves the others, such as digits, dots and spaces.
// 0x41 becomes 0x7E, and 0x7E becomes 0x41 again, so the same call works both ways in that range.
// Through the int8_t cast bytes from 0x80 up are negative and stay unchanged.
std::string unscramble(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (int8_t(c) > 64)
            c = char(uint8_t(c) ^ 0x3F);
    return out;
}
} // namespace Util

// "Lumenfold demo" and "https://example.org/lumenfold".
const char* const g_scrambledDemoTitle = "\x73\x4a\x52\x5a\x51\x59\x50\x53\x5b\x20\x5b\x5a\x52\x50";
const char* const g_scrambledDemoAddress =
    "\x57\x4b\x4b\x4f\x4c\x3a\x2f\x2f\x5a\x47\x5e\x52\x4f\x53\x5a\x2e\x50\x4d"
    "\x58\x2f\x53\x4a\x52\x5a\x51\x59\x50\x53\x5b";

// The order matters: an index here is also the item number in the scene list and the value of
// m_shownScene.
const char* const CLumenfoldDemo::sceneNames[3] = {"radiosity_scene1", "radiosity_scene2",
                                                   "radiosity_scene3"};

// Does not return. The exit code is chosen in order: before the main loop 128 plus the signal, or
// 1 without one; later the signal again, then 1 for a shown error, 3 for lost frame dumps, and 0.
// Signal 15, for example, gives 143.
void CLumenfoldDemo::quit()
{
    delete demoGui;
    demoGui = nullptr;
    // A run stopped by a signal ends as asked, also when the stop ended a
    // script with an error (one that runs on, caught by the hook of the Lua
    // states) during start-up or a scene switch.
    const int signal = Win32StandIn::stopSignal();
    // Frames the run was asked to dump and could not write: the run's output
    // is incomplete, which must not read as success.
    const Win32StandIn::FrameDumpCount dumps = Win32StandIn::frameDumpCount();
    if (dumps.lost != 0)
        Util::debugPrintf("LF_FRAME_DUMP: %u of %u frames could not be written", dumps.lost, dumps.wanted);
    if (!m_mainLoopReached)
    {
        // Called by run while the first scene's read error is in flight: show
        // it now, since the process ends before the entry could.
        if (std::exception_ptr pending = std::current_exception())
        {
            try
            {
                std::rethrow_exception(pending);
            }
            catch (const std::exception& e)
            {
                showDemoError(e.what());
            }
            catch (...)
            {
            }
        }
        std::exit(signal != 0 ? 128 + signal : 1);
    }
    if (signal != 0)
        std::exit(128 + signal);
    // An error was shown (one that ended the main loop, or a scene that did
    // not load): the run must not read as a success.
    if (mainLoopFailed || m_sceneSwitchFailed)
        std::exit(1);
    std::exit(dumps.lost != 0 ? 3 : 0);
}

bool CLumenfoldDemo::luaRegister()
{
    const bool done = CSceneViewer::luaRegister();
    // The factories go into the Lua state only after the base registration has succeeded.
    if (done)
        registerDemoSliderFactories(*lua);
    return done;
}

bool CLumenfoldDemo::createDriver()
{
    if (!CSceneViewer::createDriver())
        return false;
    // The capabilities can be read only once the base class has created the driver. quit ends the
    // process, so the return after it is not reached.
    if (driver->getCaps().pixelShaderMajor < 2)
    {
        showDemoError(PixelShaderRefusal);
        quit();
        return false;
    }
    return true;
}

bool CLumenfoldDemo::createUserCamera()
{
    // Does nothing while no scene is loaded. Scene switches hide the meshes again in
    // loadSceneByIndex, as each scene brings its own instances.
    setDebugMeshesActive(false);
    return CSceneViewer::createUserCamera();
}

bool CLumenfoldDemo::createGUI()
{
    demoGui = new CDXUTDialog;
    demoGui->Init();
    demoGui->SetCallback(&CLumenfoldDemo::onGUIEvent, this);
    // Sliders run from 0 to 1000 and start at 1000, which updateFrame scales to a level of 1.0.
    demoGui->AddSlider(StaticAmbientSlider, 160, 8, 120, 16, 0, 1000, 1000);
    demoGui->AddStatic(1, u"Static objects ambient level", 10, 8, 142, 16);
    demoGui->AddSlider(DynamicAmbientSlider, 160, 28, 120, 16, 0, 1000, 1000);
    demoGui->AddStatic(3, u"Moving objects ambient level", 10, 28, 142, 16);
    demoGui->AddSlider(BumpinessSlider, 160, 48, 120, 16, 0, 1000, 1000);
    demoGui->AddStatic(5, u"Bumpiness", 10, 48, 142, 16);
    demoGui->AddSlider(DirectLightingSlider, 160, 68, 120, 16, 0, 1000, 1000);
    demoGui->AddStatic(7, u"Direct lighting level", 10, 68, 142, 16);
    demoGui->AddButton(AnimationButton, u"Start/stop anim", 10, 108, 130, 24);
    CDXUTComboBox* list = nullptr;
    demoGui->AddComboBox(SceneList, 10, 140, 142, 20, 0, false, &list);
    // Items are added in the order of sceneNames, so a selected index can go straight to
    // loadSceneByIndex.
    for (const char* name : sceneNames)
        list->AddItem(Util::toWString(name).c_str(), nullptr);
    list->SetSelectedByIndex(0);
    demoGui->AddButton(NextSceneButton, u"Next scene", 10, 164, 130, 18);
    demoGui->AddButton(WebSiteButton, u"Web site", 10, 204, 130, 24);
    return true;
}

bool CLumenfoldDemo::guiMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return demoGui ? demoGui->MsgProc(window, message, wParam, lParam) : false;
}

void CLumenfoldDemo::renderOverlay()
{
    CSceneViewer::renderOverlay();
}

void CLumenfoldDemo::mainLoop()
{
    // Set before anything else, because quit treats every exit before this point as a failed
    // start.
    m_mainLoopReached = true;
    logSceneShown(0);
    CSceneViewer::mainLoop();
}

void CLumenfoldDemo::logSceneShown(int index) const
{
    // The scene appears in the next frame to be presented: with 0 frames presented so far the log
    // says frame 1.
    Util::debugPrintf("Scene shown : %s from frame %u", sceneNames[index], framesPresented + 1);
}

void CLumenfoldDemo::renderGUI()
{
    if (demoGui)
        demoGui->OnRender(float(frameTimeMs * 0.001));
}

void CLumenfoldDemo::updateFrame()
{
    if (demoGui)
    {
        // The levels are written before the base update so that this frame uses them; a slider at
        // 250 gives 0.25. Without a dialog they keep their last values.
        g_staticAmbientLevel = float(demoGui->GetSlider(StaticAmbientSlider)->GetValue()) * 0.001f;
        g_dynamicAmbientLevel = float(demoGui->GetSlider(DynamicAmbientSlider)->GetValue()) * 0.001f;
        g_bumpiness = float(demoGui->GetSlider(BumpinessSlider)->GetValue()) * 0.001f;
        g_directLightingLevel = float(demoGui->GetSlider(DirectLightingSlider)->GetValue()) * 0.001f;
    }
    CSceneViewer::updateFrame();
}

void CLumenfoldDemo::loadSceneByIndex(int index)
{
    try
    {
        if (index < 0 || index >= 3)
            throw std::out_of_range("no such scene");
        // m_shownScene changes only after the load has succeeded, so the handler below can put the
        // list back to the scene before. An index outside 0 to 2, such as -1 for no selection,
        // ends in the same handler.
        loadScene(std::string(sceneNames[index]) + ".scn");
        m_shownScene = index;
        logSceneShown(index);
        if (camera)
            camera->Reset();
        animationPaused = false;
        // Comes after the load, because the meshes to hide belong to the new scene.
        setDebugMeshesActive(false);
        if (demoGui)
            for (int id : {StaticAmbientSlider, DynamicAmbientSlider, BumpinessSlider, DirectLightingSlider})
                demoGui->GetSlider(id)->SetValue(1000);
    }
    catch (const std::exception& e)
    {
        // The list names the scene still shown.
        if (demoGui && demoGui->GetComboBox(SceneList))
            demoGui->GetComboBox(SceneList)->SetSelectedByIndex(UINT(m_shownScene));
        showDemoError(e.what());
        m_sceneSwitchFailed = true;
    }
}

void CALLBACK CLumenfoldDemo::onGUIEvent(UINT event, int controlId, CDXUTControl*, void*)
{
    // The demo is found through g_application, not through the context pointer given to
    // SetCallback. A null or differently typed application gives null, and the event is ignored.
    auto* demo = dynamic_cast<CLumenfoldDemo*>(g_application);
    if (!demo || !demo->demoGui)
        return;
    CDXUTComboBox* list = demo->demoGui->GetComboBox(SceneList);
    if (event == EVENT_BUTTON_CLICKED)
    {
        switch (controlId)
        {
        case AnimationButton:
            demo->animationPaused = !demo->animationPaused;
            break;
        case NextSceneButton:
            if (list && list->GetNumItems() != 0)
            {
                // Wraps round: after index 2 of 3 items comes 3 % 3, which is 0. An index of -1
                // also leads to 0. The test above keeps an empty list from causing a division by
                // 0.
                list->SetSelectedByIndex(UINT(list->GetSelectedIndex() + 1) % list->GetNumItems());
                demo->loadSceneByIndex(list->GetSelectedIndex());
            }
            break;
        case WebSiteButton:
            openWebSite(*demo, Util::unscramble(g_scrambledDemoAddress));
            break;
        default:
            break;
        }
    }
    else if (event == EVENT_COMBOBOX_SELECTION_CHANGED && controlId == SceneList && list)
    {
        demo->loadSceneByIndex(list->GetSelectedIndex());
    }
}

void CLumenfoldDemo::setDebugMeshesActive(bool active)
{
    if (!scene)
        return;
    for (const auto& entry : scene->instancesByName)
        if (entry.first.find("_VoxelDebugMesh") != std::string::npos)
            entry.second->setActive(active ? 1 : 0);
}
