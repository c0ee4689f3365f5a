// The viewer's frame-side operations: the dialog's message procedure and
// drawing, the light marker mesh and the window hook.
//
// Not built yet: the main loop with the per-frame update and the overlay, the
// dialog's controls and the light selection by a left click. Until they are,
// mainLoop returns at once (start-up ends after the camera list), createGUI
// makes no dialog, and updateFrame and renderOverlay draw nothing.
#include "scene_viewer.h"

#include "driver3d/driver.h"

#include <dxut.h>

bool CSceneViewer::createGizmoGeometry()
{
    // The octahedron drawn at each light, filled once per process from the
    // light selector size of that moment.
    static float positions[6 * 3];
    static bool filled = false;
    if (!filled)
    {
        const float s = lightSelectorSize;
        const float corners[6 * 3] = {0, s, 0, s, 0, 0, 0, 0, s, -s, 0, 0, 0, 0, -s, 0, -s, 0};
        for (int i = 0; i < 6 * 3; ++i)
            positions[i] = corners[i];
        filled = true;
    }
    static const uint16_t triangles[8 * 3] = {0, 2, 1, 0, 1, 4, 0, 4, 3, 0, 3, 2,
                                              3, 5, 2, 2, 5, 1, 1, 5, 4, 4, 5, 3};
    return lightMarkerMesh.create(driver, positions, 6, triangles, 8);
}

bool CSceneViewer::createGUI()
{
    return true;
}

bool CSceneViewer::guiMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return gui ? gui->MsgProc(window, message, wParam, lParam) : false;
}

void CSceneViewer::renderOverlay() {}

void CSceneViewer::mainLoop() {}

void CSceneViewer::renderGUI()
{
    if (gui)
        gui->OnRender(float(frameTimeMs * 0.001));
    // The dialog changes device states behind the driver.
    driver->applyDefaultStates();
}

void CSceneViewer::updateFrame() {}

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
        if (wParam == VK_RETURN && (lParam & (1 << 29)))
            viewer.toggleFullscreenRequested = true;
        break;
    case WM_MOUSEMOVE:
        viewer.mouseX = int16_t(lParam & 0xFFFF);
        viewer.mouseY = int16_t((lParam >> 16) & 0xFFFF);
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
    CDXUTComboBox* list = viewer.gui ? viewer.gui->GetComboBox(59) : nullptr;
    const bool userCamera = !viewer.gui || !list || list->GetSelectedIndex() == 0;
    if (userCamera && viewer.camera)
        return viewer.camera->HandleMessages(window, message, wParam, lParam);
    return 0;
}
