// The viewer's frames: the main loop, the window-state follow-up with the
// device reset, the per-frame update, the overlay (light markers, picking,
// gizmo), the statistics texts, the Lua memory watch and the key toggles.
//
// Clocks: the frame time reads the high-resolution counter, the animation and
// scene clocks the millisecond timer (Util::getTimeMs), both the one clock of
// Util::getTicks, so a replaced clock drives them all.
#include "scene_viewer.h"

#include "demo_player.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "driver3d/driver.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "engine/camera.h"
#include "engine/light.h"
#include "engine/lua_material.h"
#include "util/aabbox.h"
#include "util/bitmap.h"
#include "util/keyboard.h"
#include "util/log.h"
#include "util/lua_state.h"
#include "util/path.h"
#include "util/ray.h"
#include "util/text_scan.h"
#include "util/timer.h"

#include <dxut.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>

namespace
{
// DirectInput key codes of the toggles.
const unsigned KeySpace = 0x39;
const unsigned KeyT = 0x14;
const unsigned KeyR = 0x13;
const unsigned KeyF2 = 0x3C;
const unsigned KeyF3 = 0x3D;
const unsigned KeyF5 = 0x3F;
const unsigned KeyF6 = 0x40;
const unsigned KeyP = 0x19;
const unsigned KeyC = 0x2E;
const unsigned KeyU = 0x16;

// Controls of the viewer's dialog read by the frames.
const int CameraListId = 59;
// Both ids must match the literal numbers createGUI passes for the camera list and the check box;
// a mismatch makes the lookups miss or find another control.
const int ShowBloomMapId = 52;

// A D3DX row-vector matrix as an affine transform (rows 0-2: the axes, row 3
// the translation) and back, with the last column (0, 0, 0, 1).
Util::CMatrix34 toMatrix34(const D3DXMATRIX& d)
{
    // The fourth column of the source is dropped, so this suits world and view matrices only; a
    // projection matrix would lose its perspective terms.
    return Util::CMatrix34(Util::CMatrix3(Util::CVector(d._11, d._12, d._13),
                                          Util::CVector(d._21, d._22, d._23),
                                          Util::CVector(d._31, d._32, d._33)),
                           Util::CVector(d._41, d._42, d._43));
}

// Keeps the row order toMatrix34 reads, because a light's matrix goes out through this function
// into gizmo.world and comes back through toMatrix34 in followGizmo, where the two are compared.
D3DXMATRIX toD3DMatrix(const Util::CMatrix34& a)
{
    const Util::CVector i = a.m.getI(), j = a.m.getJ(), k = a.m.getK();
    D3DXMATRIX d;
    d._11 = i.x, d._12 = i.y, d._13 = i.z, d._14 = 0.f;
    d._21 = j.x, d._22 = j.y, d._23 = j.z, d._24 = 0.f;
    d._31 = k.x, d._32 = k.y, d._33 = k.z, d._34 = 0.f;
    d._41 = a.t.x, d._42 = a.t.y, d._43 = a.t.z, d._44 = 1.f;
    return d;
}

// The comparison is exact, without a tolerance, so even a change in the last bit counts as a move.
// A NaN element never compares equal, not even with itself.
bool sameMatrix(const Util::CMatrix34& a, const Util::CMatrix34& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.m(r, c) != b.m(r, c))
                return false;
    return a.t.x == b.t.x && a.t.y == b.t.y && a.t.z == b.t.z;
}

// A statistics text, formatted into a bounded buffer and widened.
template <typename... Args> void setStatText(CDXUTDialog* gui, int id, const char* format, Args... args)
{
    CDXUTStatic* text = gui->GetStatic(id);
    if (!text)
        return;
    // snprintf cuts a longer text at 511 characters plus the terminator. The arguments pass
    // through C varargs, so the callers cast each one to the type its format expects.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    text->SetText(Util::toWString(buffer).c_str());
}
} // namespace

void CSceneViewer::mainLoop()
{
    // The animation start, the tick count and the clock base are all taken right before the first
    // frame, so the time spent before the loop shows up neither in the first frame time nor in the
    // scene time.
    if (animPlayer)
    {
        animPlayer->startTime = uint32_t(Util::getTimeMs());
        animPlayer->speed = 1.f;
    }
    uint64_t previousTicks = Util::getTicks();
    driver->enableStats(true);
    clockBase = Util::getTimeMs();
    m_loopMustEnd = false;

    for (;;)
    {
        // The try block surrounds one frame, but an exception still ends the loop: it is shown,
        // mainLoopFailed is set, and the graph is saved and quit called as after a normal end.
        try
        {
            if (!runFrame(previousTicks))
                break;
        }
        catch (const std::exception& e)
        {
            // The exception may have come between beginScene and endScene, so an open scene is
            // closed before the message box appears.
            if (driver && !driver->isSceneEnded())
                driver->endScene();
            MessageBoxA(nullptr, e.what(), errorCaption.c_str(), MB_OK | MB_ICONEXCLAMATION);
            mainLoopFailed = true;
            break;
        }
    }
    savePerfGraph();
    quit();
}

// Runs one pass of the loop and returns false only when the loop should end. A pass that draws
// nothing because the window or the device is not ready returns true, so the loop tries again.
bool CSceneViewer::runFrame(uint64_t& previousTicks)
{
    if (!driver->pumpMessages())
        return false;
    const uint64_t ticks = Util::getTicks();
    // Ticks become milliseconds: with a frequency of 10,000,000 per second, a difference of
    // 200,000 ticks gives 20 ms. FrameMove below takes seconds, hence the factor 0.001.
    frameTimeMs = double(ticks - previousTicks) * 1000.0 / double(Util::getTickFrequency());
    if (camera)
        camera->FrameMove(float(frameTimeMs * 0.001));
    // Stored before the window check, so a skipped pass counts as a frame of its own and the first
    // frame after a minimised spell does not get the whole pause as its frame time.
    previousTicks = ticks;

    if (!handleWindowState())
        return true;

    driver->setScissor(0.f, 0.f, 1.f, 1.f);
    driver->clear(7, backgroundColor, 1.f, 0);
    driver->beginScene();
    if (gui)
    {
        // The sliders hold whole thousandths, so position 250 gives 0.25. They are read each drawn
        // frame and overwrite the fields, so a value set elsewhere lasts only if its slider is
        // moved too.
        if (CDXUTSlider* s = gui->GetSlider(45))
            bloomPreThreshold = float(s->GetValue()) * 0.001f;
        if (CDXUTSlider* s = gui->GetSlider(46))
            bloomPreScale = float(s->GetValue()) * 0.001f;
        if (CDXUTSlider* s = gui->GetSlider(48))
            bloomPostThreshold = float(s->GetValue()) * 0.001f;
        if (CDXUTSlider* s = gui->GetSlider(49))
            bloomPostScale = float(s->GetValue()) * 0.001f;
        // This slider runs from 0 to 255 instead of in thousandths: position 51 gives 0.2.
        if (CDXUTSlider* s = gui->GetSlider(51))
            bloomModulateFactor = float(s->GetValue()) * (1.f / 255.f);
    }
    // Must come before updateFrame, so that the light stands where the gizmo was dragged when the
    // scene is rendered in this same frame.
    followGizmo();
    updateFrame();
    driver->endScene();
    // Read before the bloom filter and the overlay draw, so the figures shown leave out this
    // frame's markers, gizmo and dialog.
    driver->getStats(stats);

    const CDXUTCheckBox* showMap = gui ? gui->GetCheckBox(ShowBloomMapId) : nullptr;
    // While the bloom map is shown, the post threshold, post scale and modulate factor are
    // replaced by 0, 1 and 1, so only the two pre sliders affect the picture.
    if (showMap && showMap->GetChecked())
        renderContext.bloomFilter(bloomTextureSize, bloomPreThreshold, bloomPreScale, 0.f, 1.f, 1.f, true);
    else
        renderContext.bloomFilter(bloomTextureSize, bloomPreThreshold, bloomPreScale, bloomPostThreshold,
                                  bloomPostScale, bloomModulateFactor, false);

    // The overlay gets a scene of its own after the bloom filter, so the markers and the dialog
    // are drawn over the filtered picture and do not bloom themselves.
    driver->beginScene();
    renderContext.applyDepthRange();
    gizmo.fov = fov;
    gizmo.aspect = aspectRatio;
    if (camera)
    {
        gizmo.projection = *camera->GetProjMatrix();
        gizmo.view = *camera->GetViewMatrix();
    }
    gizmo.viewportWidth = windowState.clientWidth;
    gizmo.viewportHeight = windowState.clientHeight;
    gizmo.scale = moveWidgetScale;
    if (guiVisible)
    {
        renderOverlay();
        drawFrameStats();
        drawRenderStats();
    }
    driver->endScene();
    driver->present();
    ++framesPresented;

    // Keys are handled after the frame is presented, so a toggle shows from the next frame on. A
    // held toggle key can block here until it is released.
    watchLuaGC();
    processKeyboard();
    if (m_loopMustEnd)
        return false;
    // The state is read again because waiting for a key release may have pumped messages since the
    // check at the start of the frame.
    Driver3D::CWindowState now;
    driver->getWindowState(now);
    if (now.closeRequested || quitRequested)
        return false;
    fileWatch.update(1000);
    // A graph width of 0 means that no graph is wanted; savePerfGraph uses the same test.
    if (perfGraphWidth != 0)
        perfGraph.addSample(float(frameTimeMs), float(frameTimeMs * 0.001));
    return true;
}

// Carries the gizmo's placement over to the selected light. Selecting a light copies its world
// matrix into the gizmo, so nothing is written until the two differ; then the gizmo's matrix wins.
void CSceneViewer::followGizmo()
{
    Engine::CInstance* light = selectedLight.get();
    if (!light)
        return;
    const Util::CMatrix34 moved = toMatrix34(gizmo.world);
    if (sameMatrix(moved, light->getWorldMatrix()))
        return;
    // setMatrix takes the placement relative to the parent, so the parent's world matrix is
    // divided out. With a parent moved by (10, 0, 0) and the gizmo at (12, 0, 0), the light gets
    // (2, 0, 0).
    if (light->parent)
        light->setMatrix(light->parent->getWorldMatrix().inverted() * moved);
    else
        light->setMatrix(moved);
}

// Follows up the window's changes and the device's state, and returns true only when a frame can
// be drawn. The settings change comes before the device test, so a reset found necessary in this
// pass already uses the new settings.
bool CSceneViewer::handleWindowState()
{
    Driver3D::CWindowState state;
    driver->getWindowState(state);
    // A full-screen viewer also stops drawing when it is not the active window, while a window
    // goes on drawing in the background. The short sleep keeps the loop from spinning.
    if (!state.shown || state.minimised || (fullscreen && !state.active))
    {
        Sleep(10);
        return false;
    }
    bool changed = false;
    // The window callback only sets the request; the switch happens here, between frames, where no
    // scene is open.
    if (toggleFullscreenRequested)
    {
        fullscreen = !fullscreen;
        driver->changeSettings(fullscreen ? fullscreenSettings : windowedSettings);
        toggleFullscreenRequested = false;
        changed = true;
    }
    else if (!fullscreen && !state.inSizeMove &&
             (state.clientWidth != windowState.clientWidth || state.clientHeight != windowState.clientHeight))
    {
        // Reached only in a window and once the size drag has ended, so dragging from 800x600 to
        // 1024x768 changes the settings once and not at every step of the mouse.
        windowedSettings.width = state.clientWidth;
        windowedSettings.height = state.clientHeight;
        driver->changeSettings(windowedSettings);
        changed = true;
    }
    if (changed)
        updatePlayerCursor();

    windowState = state;
    if (!fullscreen)
    {
        windowedSettings.x = state.clientLeft;
        windowedSettings.y = state.clientTop;
    }

    CDXUTDialogResourceManager* resources = DXUTGetGlobalDialogResourceManager();
    switch (driver->testCooperativeLevel())
    {
    // A lost device cannot be reset yet. The frame is skipped, and the next pass asks again until
    // the device reports that it can be reset.
    case Driver3D::DEVICE_LOST:
        resources->OnLostDevice();
        return false;
    case Driver3D::DEVICE_NEEDS_RESET:
    {
        // Direct3D 9 refuses a reset while resources of the default pool are alive, so the gizmo,
        // the screen-sized targets and the dialog resources are dealt with before driver->reset,
        // and the gizmo and dialog resources are made again after it.
        gizmo.onLostDevice();
        const Driver3D::CDisplaySettings& inUse = fullscreen ? fullscreenSettings : windowedSettings;
        setScreenSize(inUse.width, inUse.height);
        resources->OnLostDevice();
        resources->OnDestroyDevice();
        driver->reset();
        // Without a window object of the viewer's own, the device comes from DXUT.
        IDirect3DDevice9* device = window ? window->device : DXUTGetD3DDevice();
        if (gui)
            gizmo.createDeviceObjects(device);
        resources->OnCreateDevice(device);
        resources->OnResetDevice();
        if (gui)
        {
            gui->SetLocation(10, 10);
            gui->SetSize(400, 400);
        }
        // The state copied above dates from before the reset; the gizmo's viewport and the picking
        // need the client size that holds now.
        driver->getWindowState(windowState);
        updatePlayerCursor();
        return true;
    }
    default:
        return true;
    }
}

void CSceneViewer::updatePlayerCursor()
{
    // A demo script plays full screen without a cursor; in a window the user
    // needs it. Only while a player runs on a living context.
    if (!demoPlayer || !demoPlayer->renderContext.get())
        return;
    // ShowCursor changes a counter and returns its new value, and the cursor shows while that is 0
    // or more. From a counter of 2, three calls reach -1 and hide it. Each branch calls at least
    // once, so the counter moves even if the cursor is already in the wanted state.
    if (fullscreen)
        while (ShowCursor(FALSE) >= 0)
        {
        }
    else
        while (ShowCursor(TRUE) < 0)
        {
        }
}

void CSceneViewer::setScreenSize(int width, int height)
{
    if (renderContext.isSecondPassEnabled())
    {
        for (Driver3D::CTexture* target :
             {renderContext.viewSpaceCoordTarget.get(), renderContext.vBufferTarget.get()})
            if (auto* renderable = dynamic_cast<Driver3D::CTexture2DRenderable*>(target))
                renderable->resize(width, height);
    }
    renderContext.renderTargetPool.setScreenSize(width, height);
}

void CSceneViewer::updateFrame()
{
    const uint64_t startTicks = Util::getTicks();
    if (camera)
    {
        D3DXMATRIX inverseView;
        // The inverse of the view matrix is the camera's placement in the world, which the frustum
        // needs for culling and picking alike.
        D3DXMatrixInverse(&inverseView, nullptr, camera->GetViewMatrix());
        userCameraFrustum.volume.setMatrix(toMatrix34(inverseView));
    }
    Engine::CFrustum* current = &userCameraFrustum;
    if (gui)
    {
        CDXUTComboBox* list = gui->GetComboBox(CameraListId);
        // The item data is a void pointer, so each entry must have been stored as an
        // Engine::CFrustum*. An entry without data leaves the user's camera in use.
        if (list && list->GetSelectedData())
            current = static_cast<Engine::CFrustum*>(list->GetSelectedData());
    }
    renderContext.frustum = current;

    const uint64_t now = Util::getTimeMs();
    if (animationPaused && lastUpdateTime != 0)
    {
        // A pause moves the clock base along with the time, so the scene time stands still. With
        // base 1000, last update 5000 and now 5016, the base becomes 1016 and the scene time stays
        // at 4.0 s. The cast through uint32_t avoids a sign extension of the stored value.
        clockBase += now - uint64_t(uint32_t(lastUpdateTime));
        if (animPlayer)
            animPlayer->startTime = uint32_t(clockBase);
    }
    // Stored in paused frames too; otherwise the next paused frame would add the same stretch of
    // time again.
    lastUpdateTime = int32_t(now);
    if (animPlayer)
        animPlayer->update(uint32_t(now));

    // The difference is taken as signed, so a clock base slightly ahead of now gives a small
    // negative time and not a huge one.
    const double t = double(int64_t(now - clockBase)) * 0.001;
    renderContext.sceneDate = t;
    renderContext.secondTime = t;
    // The first frame has no previous scene time and gets a step of 0, as does each frame within a
    // pause.
    renderContext.frameDelta = m_sceneTimeKnown ? t - m_previousSceneTime : 0.0;
    // What the shaders' time parameters and the flares' fades read.
    renderContext.shadingContext.time = t;
    renderContext.shadingContext.frameTimeStep = renderContext.frameDelta;
    m_previousSceneTime = t;
    m_sceneTimeKnown = true;
    // Counted afresh for each frame; drawRenderStats shows the totals afterwards.
    renderContext.meshesDrawn = 0;
    renderContext.materialsUsed = 0;

    if (scene)
    {
        scene->setFog(fog);
        if (animPlayer && animPlayer->getAnimSet())
        {
            float rangeStart = 0.f, rangeEnd = 0.f;
            animPlayer->getAnimSet()->getTimeRange(rangeStart, rangeEnd);
            // The range is in seconds and the clock in milliseconds, so a range end of 2.5 repeats
            // every 2500 ms, and 6000 ms after the start give 1000. An end of 0 is left out
            // because fmod by zero yields NaN. The start of the range is not used.
            if (rangeEnd != 0.f)
                scene->sceneTime = float(std::fmod(double(uint32_t(now) - animPlayer->startTime) * 1.0,
                                                   double(rangeEnd) * 1000.0));
        }
        scene->render(&renderContext, renderZColor, zColor);
    }
    // Covers the camera, the clocks, the animation and the scene's rendering calls, but not the
    // bloom filter, the overlay or present.
    updateTimeMs = double(Util::getTicks() - startTicks) * 1000.0 / double(Util::getTickFrequency());
}

void CSceneViewer::renderOverlay()
{
    driver->setScissor(0.f, 0.f, 1.f, 1.f);
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    if (camera)
        driver->setViewMatrix(toMatrix34(*camera->GetViewMatrix()));
    driver->setVertexShader(nullptr);
    if (scene && debugDrawInstances)
        scene->debugDraw(&renderContext);
    if (scene && debugDrawVectors)
    {
        scene->debugDrawVertexVectorA(&renderContext, 2.f);
        scene->debugDrawVertexVectorB(&renderContext, 2.f);
        scene->debugDrawVertexVectorC(&renderContext, 2.f);
    }
    // Runs before the depth range is widened below, so the markers are tested against the scene's
    // depths in the range runFrame applied.
    if (isLightEditingEnabled())
        pickAndMarkLights();
    // The dialog is drawn last, over the whole depth range, and so lies on top of the markers and
    // the gizmo.
    driver->setDepthRange(0.f, 1.f);
    renderGUI();
}

// Draws the light markers and finds the light under the mouse in one walk over the instances. The
// result stays in hoveredLight, which the window callback turns into the selection on a click.
void CSceneViewer::pickAndMarkLights()
{
    // The pick ray through the mouse on the current frustum's near plane, in
    // world space; none with the mouse outside the client area.
    bool haveRay = false;
    Util::CRay ray;
    const Engine::CFrustum* view = renderContext.frustum ? renderContext.frustum : &userCameraFrustum;
    const int width = windowState.clientWidth, height = windowState.clientHeight;
    if (mouseX >= 0 && mouseX < width && mouseY >= 0 && mouseY < height)
    {
        const Util::CMatrix34& placement = view->volume.getMatrix();
        // The pixel is interpolated between the edges of the near plane: with left -0.4, right 0.4
        // and a width of 800, mouseX 600 gives 0.2. Client rows count downwards, so y starts from
        // the top edge.
        const Util::CVector nearPoint(view->left + (view->right - view->left) * float(mouseX) / float(width),
                                      view->top + (view->bottom - view->top) * float(mouseY) / float(height),
                                      view->near);
        ray.origin = placement.t;
        // Taking the translation off again leaves a pure direction. It is not normalised, so its
        // length depends on the near distance.
        ray.direction = placement * nearPoint - placement.t;
        haveRay = true;
    }

    // Cleared each time, so a light the mouse has left cannot be selected by a later click.
    hoveredLight = nullptr;
    float best = FLT_MAX;
    const Util::CVector half(lightSelectorSize, lightSelectorSize, lightSelectorSize);
    const Util::CAABBox box(Util::CVector(0.f, 0.f, 0.f) - half, half);
    if (scene)
    {
        std::vector<Engine::CInstance*> ordered;
        scene->getInstancesInNameOrder(ordered);
        for (Engine::CInstance* instance : ordered)
        {
            auto* light = dynamic_cast<Engine::CLight*>(instance);
            if (!light)
                continue;
            // The selected light is only left out of the yellow drawing. It still takes part in
            // the picking, and so covers the lights behind it.
            if (light != selectedLight.get())
            {
                driver->setWorldMatrix(light->getWorldMatrix());
                drawLightMarker(Util::CRGBA(255, 255, 0, 255), false, true);
            }
            if (!haveRay)
                continue;
            // The ray is moved into the light's own space, where the box is centred at the origin
            // along the axes. The point goes through the whole inverse, the direction through its
            // 3x3 part only, since a translation must not bend it.
            const Util::CMatrix34 inverse = light->getWorldMatrix().inverted();
            const Util::CVector origin = inverse * ray.origin;
            const Util::CRay local(origin, inverse.m * ray.direction);
            Util::CVector hit;
            if (box.intersect(local, hit))
            {
                const Util::CVector d = hit - origin;
                const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                // With equal distances the first light in name order stays, so the choice does not
                // flicker between lights in the same place.
                if (distance < best)
                {
                    best = distance;
                    hoveredLight = light;
                }
            }
        }
    }
    Engine::CInstance* hovered = hoveredLight.get();
    // The nearest light is known only after the walk, so its orange marker is drawn over the
    // yellow one; the LESSEQUAL test lets the same depths pass.
    if (hovered && hovered != selectedLight.get())
    {
        driver->setWorldMatrix(hovered->getWorldMatrix());
        drawLightMarker(Util::CRGBA(255, 125, 32, 255), false, true);
    }
    if (Engine::CInstance* selected = selectedLight.get())
    {
        driver->setWorldMatrix(selected->getWorldMatrix());
        drawLightMarker(Util::CRGBA(255, 255, 255, 255), true, true);
        if (window && window->device)
            gizmo.draw(window->device);
    }
}

// Draws the marker at the world matrix set last, so the caller must set that first. Two passes
// share one state block: a faint one for the hidden parts, then an opaque one for the visible
// parts.
void CSceneViewer::drawLightMarker(const Util::CRGBA& colour, bool wireframe, bool seeThrough)
{
    driver->setVertexShader(nullptr);
    Driver3D::CStateBlock block;
    // The marker's colour with a quarter alpha: the faint pass blends with it,
    // the opaque pass ignores it.
    Util::CRGBA faint = colour;
    faint.A = 63;
    block.setConstantColor(faint);
    block.setCullMode(Driver3D::CULL_NONE);
    block.setFillMode(wireframe ? Driver3D::FILL_WIREFRAME : Driver3D::FILL_SOLID);
    if (seeThrough)
    {
        // The parts behind the scene's surfaces, faintly.
        block.enableBlending(true);
        block.setSrcBlend(Driver3D::BF_SRCALPHA);
        block.setDstBlend(Driver3D::BF_INVSRCCOLOR);
        block.enableDepthWrite(false);
        // Passes only where the scene is nearer than the marker. Depth writing is off, so this
        // pass leaves the depths the second one tests against as they were.
        block.zFunc = Driver3D::CMP_GREATER;
        driver->setStateBlock(block);
        lightMarkerMesh.draw();
    }
    block.enableBlending(false);
    block.enableDepthWrite(true);
    block.zFunc = Driver3D::CMP_LESSEQUAL;
    driver->setStateBlock(block);
    lightMarkerMesh.draw();
}

void CSceneViewer::drawFrameStats()
{
    if (!font || !gui)
        return;
    // A frame time of 0, possible when two frames fall on one tick, shows 0 instead of dividing by
    // zero. A frame of 20 ms shows 50.0.
    setStatText(gui, 0, "Fps = %.1f", frameTimeMs != 0.0 ? 1000.0 / frameTimeMs : 0.0);
    setStatText(gui, 1, "DT = %.1f ms", frameTimeMs);
}

void CSceneViewer::drawRenderStats()
{
    if (!font || !gui)
        return;
    const double frequency = double(Util::getTickFrequency());
    // One frame's triangles are scaled up to a second: 50,000 in 20 ms give 2,500,000.
    const unsigned perSecond =
        frameTimeMs != 0.0 ? unsigned(double(stats.primitives) * 1000.0 / frameTimeMs) : 0u;
    setStatText(gui, 2, "DP count = %d", int(stats.drawCalls));
    setStatText(gui, 3, "Tri count = %12u triangles (%12u tri / sec)", unsigned(stats.primitives), perSecond);
    setStatText(gui, 4, "SB setup count = %d", int(stats.stateBlocks));
    setStatText(gui, 5, "VB lock time = %.1f ms", double(stats.vertexLockTicks) * 1000.0 / frequency);
    setStatText(gui, 6, "IB lock time = %.1f ms", double(stats.indexLockTicks) * 1000.0 / frequency);
    setStatText(gui, 7, "Num meshes = %d", int(renderContext.meshesDrawn));
    setStatText(gui, 8, "Num mesh materials = %d", int(renderContext.materialsUsed));
}

// Recognises a garbage collection by its effect, a drop in Lua's memory since the last frame. One
// that frees less than was allocated in the same frame goes unnoticed. A fall from 5200 to 3100 kb
// logs "3100 kb / 5200 kb".
void CSceneViewer::watchLuaGC()
{
    if (!lua)
        return;
    const int32_t memoryKb = int32_t(lua_gc(lua->getState(), LUA_GCCOUNT, 0));
    if (memoryKb < luaMemoryKb)
    {
        ++luaGcCount;
        // Lua 5.2 has no getter for its collection threshold: the last figure
        // is the memory in use at the previous check, the peak before the
        // collection.
        Util::debugPrintf("*** Lua GC triggered !!! (#%u), %d kb / %d kb", luaGcCount, memoryKb, luaMemoryKb);
    }
    luaMemoryKb = memoryKb;
}

// Holds the frames until the key is up, so one press toggles once however long it lasts. Messages
// are still pumped, so the window can be closed meanwhile. On false the caller returns at once,
// and runFrame ends the loop through m_loopMustEnd.
bool CSceneViewer::waitForKeyRelease(unsigned keyCode)
{
    while (keyboard->isKeyDown(keyCode))
    {
        if (!driver->pumpMessages())
        {
            m_loopMustEnd = true;
            return false;
        }
        Driver3D::CWindowState state;
        driver->getWindowState(state);
        if (state.closeRequested || quitRequested)
        {
            m_loopMustEnd = true;
            return false;
        }
        // Without this new reading the loop would test the same key state for ever.
        keyboard->update();
    }
    return true;
}

void CSceneViewer::processKeyboard()
{
    if (!keyboard)
        return;
    keyboard->update();
    const bool hotKeys = areHotKeysEnabled();
    const bool debugKeys = areDebugKeysEnabled();
    // Space, T, R and U set a fixed state, so repeating them while the key is held does no harm
    // and they need no wait. The keys that flip or step something wait for the release.
    if (hotKeys && keyboard->isKeyDown(KeySpace))
    {
        hoveredLight = nullptr;
        selectedLight = nullptr;
    }
    if (keyboard->isKeyDown(KeyT))
        driver->applyDefaultStates();
    if (keyboard->isKeyDown(KeyR) && animPlayer)
        animPlayer->startTime = uint32_t(Util::getTimeMs());
    if (hotKeys && debugKeys && keyboard->isKeyDown(KeyF2))
    {
        guiVisible = !guiVisible;
        // The gizmo disappears with the dialog, so the selection is dropped as well; showing the
        // dialog again starts without a selected light.
        selectedLight = nullptr;
        if (!waitForKeyRelease(KeyF2))
            return;
    }
    if (debugKeys && keyboard->isKeyDown(KeyF3))
    {
        if (scene)
            scene->displaySwitch = scene->displaySwitch ? 0 : 1;
        if (!waitForKeyRelease(KeyF3))
            return;
    }
    if (debugKeys && keyboard->isKeyDown(KeyF5))
    {
        debugDrawVectors = !debugDrawVectors;
        if (!waitForKeyRelease(KeyF5))
            return;
    }
    if (debugKeys && keyboard->isKeyDown(KeyF6))
    {
        debugDrawInstances = !debugDrawInstances;
        if (!waitForKeyRelease(KeyF6))
            return;
    }
    if (keyboard->isKeyDown(KeyP))
    {
        // Only the flag changes here; updateFrame holds the clocks while it is set.
        animationPaused = !animationPaused;
        if (!waitForKeyRelease(KeyP))
            return;
    }
    if (gui && hotKeys && keyboard->isKeyDown(KeyC))
    {
        if (!waitForKeyRelease(KeyC))
            return;
        cycleCameraList();
    }
    if (gui && hotKeys && keyboard->isKeyDown(KeyU))
    {
        // Entry 0 stands for the user's own camera; the window callback relies on the same
        // position when it decides whether the mouse moves the camera.
        if (CDXUTComboBox* list = gui->GetComboBox(CameraListId))
            list->SetSelectedByIndex(0);
    }
}

void CSceneViewer::cycleCameraList()
{
    CDXUTComboBox* list = gui->GetComboBox(CameraListId);
    if (!list || list->GetNumItems() == 0)
        return;
    // Must be read before the selection changes, since the user's camera may take over this
    // frustum below.
    const auto* previous = static_cast<const Engine::CFrustum*>(list->GetSelectedData());
    // Steps through the list and wraps round: with three entries, 0, 1, 2 and then 0 again.
    const UINT next = UINT(list->GetSelectedIndex() + 1) % list->GetNumItems();
    list->SetSelectedByIndex(next);
    // Only the step from a scene camera back to entry 0 goes on. The user's camera then takes over
    // that camera's frustum and place, so the view continues from there and does not jump.
    if (next != 0 || !previous || previous == &userCameraFrustum)
        return;
    const Engine::CFrustumValues taken = previous->getValues();
    userCameraFrustum.init(taken.left, taken.right, taken.top, taken.bottom, taken.near, taken.far);
    if (!camera)
        return;
    const float width = taken.right - taken.left;
    camera->SetProjParams(2.f * std::atan(width * 0.5f / taken.near), width / (taken.top - taken.bottom),
                          taken.near, taken.far);
    const Util::CMatrix34& placement = previous->volume.getMatrix();
    const Util::CVector k = placement.m.getK();
    const D3DXVECTOR3 eye(placement.t.x, placement.t.y, placement.t.z);
    // The view direction is the placement's third axis, so a point one step along it serves as the
    // target. Eye and target alone say nothing of roll, so a tilted camera's roll is not taken
    // over.
    const D3DXVECTOR3 lookAt(placement.t.x + k.x, placement.t.y + k.y, placement.t.z + k.z);
    camera->SetViewParams(&eye, &lookAt);
}

// The graph goes into a file this run creates: under the script's name when
// that is free, else under the first free "<name>-<n>.bmp" (n from 2 to 99),
// so that neither a content file of that name nor the graph of an earlier run
// is written over. The file used is logged.
void CSceneViewer::savePerfGraph()
{
    if (perfGraphWidth == 0)
        return;
    // Errors are logged and not passed on, because mainLoop still has to call quit after this.
    try
    {
        Util::CBitmap bitmap;
        perfGraph.render(bitmap, uint32_t(perfGraphWidth), uint32_t(perfGraphHeight), perfGraphDt,
                         perfGraphMax, Util::CRGBA(255, 255, 255, 255));
        const std::string extension = Util::getExtension(perfGraphFile.c_str());
        const std::string stem = perfGraphFile.substr(0, perfGraphFile.size() - extension.size());
        for (int n = 1; n < 100; ++n)
        {
            const std::string name = n == 1 ? perfGraphFile : stem + "-" + std::to_string(n) + extension;
            // A false result is taken as a name already in use, and the next number is tried.
            if (bitmap.saveNewBMP(name))
            {
                Util::debugPrintf("Perf graph saved : %s", name.c_str());
                return;
            }
        }
        Util::debugPrintf("Perf graph not saved : %s and its numbered names up to 99 exist",
                          perfGraphFile.c_str());
    }
    catch (const std::exception& e)
    {
        Util::debugPrintf("Perf graph not saved : %s", e.what());
    }
}

bool CSceneViewer::createGizmoGeometry()
{
    // The octahedron drawn at each light, filled once per process from the
    // light selector size of that moment.
    static float positions[6 * 3];
    static bool filled = false;
    if (!filled)
    {
        const float s = lightSelectorSize;
        // The corners in order: +y, +x, +z, -x, -z, -y. Each lies on an axis at the selector size,
        // so the shape fits exactly inside a picking box of the same size.
        const float corners[6 * 3] = {0, s, 0, s, 0, 0, 0, 0, s, -s, 0, 0, 0, 0, -s, 0, -s, 0};
        for (int i = 0; i < 6 * 3; ++i)
            positions[i] = corners[i];
        filled = true;
    }
    // The first four triangles meet at the upper corner 0, the last four at the lower corner 5;
    // both sets go round the ring of corners 1 to 4.
    static const uint16_t triangles[8 * 3] = {0, 2, 1, 0, 1, 4, 0, 4, 3, 0, 3, 2,
                                              3, 5, 2, 2, 5, 1, 1, 5, 4, 4, 5, 3};
    return lightMarkerMesh.create(driver, positions, 6, triangles, 8);
}

bool CSceneViewer::guiMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return gui ? gui->MsgProc(window, message, wParam, lParam) : false;
}

void CSceneViewer::renderGUI()
{
    if (gui)
        gui->OnRender(float(frameTimeMs * 0.001));
    // The dialog changes device states behind the driver.
    driver->applyDefaultStates();
}

// Offers a message in turn to the light selection, the dialog, the gizmo and the user's camera;
// the first to use it ends the chain with a non-zero result. Requests to quit or to switch the
// screen mode are only noted here and carried out by the frames.
LRESULT CALLBACK CSceneViewer::windowMsgCallback(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto found = g_viewersByWindow.find(window);
    if (found == g_viewersByWindow.end())
        return 0;
    CSceneViewer& viewer = *found->second;
    switch (message)
    {
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE)
            viewer.quitRequested = true;
        break;
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam is set while Alt is held down, which makes this Alt-Enter.
        if (wParam == VK_RETURN && (lParam & (1 << 29)))
            viewer.toggleFullscreenRequested = true;
        break;
    case WM_MOUSEMOVE:
        // The cast to int16_t keeps the sign of positions left of or above the client area: 0xFFFB
        // becomes -5, not 65531, and the picking then sees it as outside.
        viewer.mouseX = int16_t(lParam & 0xFFFF);
        viewer.mouseY = int16_t((lParam >> 16) & 0xFFFF);
        break;
    case WM_LBUTTONDOWN:
        // hoveredLight comes from the last overlay drawn. A click on the light already selected is
        // not taken here, so it can still reach the gizmo.
        if (viewer.guiVisible && viewer.isLightEditingEnabled() && viewer.hoveredLight &&
            viewer.hoveredLight.get() != viewer.selectedLight.get())
        {
            viewer.selectedLight = viewer.hoveredLight.get();
            // The gizmo must start from the light's own matrix; otherwise followGizmo would move
            // the light to wherever the gizmo stood before.
            viewer.gizmo.world = toD3DMatrix(viewer.selectedLight->getWorldMatrix());
            return 1;
        }
        break;
    default:
        break;
    }
    if (viewer.guiMsgProc(window, message, wParam, lParam))
        return 1;
    if (viewer.guiVisible && viewer.selectedLight)
    {
        if (const int used = viewer.gizmo.onMouseMessage(window, message, wParam, lParam))
            return used;
    }
    CDXUTComboBox* list = viewer.gui ? viewer.gui->GetComboBox(CameraListId) : nullptr;
    // The mouse drives the user's camera only while that camera gives the view; with a scene
    // camera chosen, the message ends here unused.
    const bool userCamera = !viewer.gui || !list || list->GetSelectedIndex() == 0;
    if (userCamera && viewer.camera)
        return viewer.camera->HandleMessages(window, message, wParam, lParam);
    return 0;
}
