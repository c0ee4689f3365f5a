// The lighting demo: the scene viewer with its own dialog (four lighting
// sliders feeding the demo's shader parameters, an animation switch, a list of
// three scenes and a web-site button), no hot keys, no debug keys and no light
// editing. It demands pixel shader 2.0 and ends the process when it quits.
//
// Exit codes: quit ends the process at once with 1 while start-up is still
// running (a refused device, a failed step, an unreadable first scene: each
// shows its text first) or after an error ended the main loop (shown too);
// with 128 + the signal number when SIGINT or SIGTERM ended the loop; and
// with 0 after Escape or closing the window.
#pragma once

#include "scene_viewer.h"

#include <string>

namespace Util
{
// Every byte above 64 (as a signed 8-bit number) exclusive-or 0x3F; other
// bytes unchanged. Its own inverse for the bytes 0x41-0x7E.
std::string unscramble(const std::string& text);
} // namespace Util

// The demo's window title and web address as stored (scrambled).
extern const char* const g_scrambledDemoTitle;
extern const char* const g_scrambledDemoAddress;

class CLumenfoldDemo : public CSceneViewer
{
public:
    CLumenfoldDemo() = default;

    // Deletes demoGui and ends the process (see the exit codes above).
    void quit() override;
    bool areDebugKeysEnabled() override { return false; }
    // The viewer's functions, then the four slider factories.
    bool luaRegister() override;
    // The viewer's device, refused without pixel shader 2.0.
    bool createDriver() override;
    // Hides the voxel debug meshes, then the viewer's camera.
    bool createUserCamera() override;
    bool createGUI() override;
    bool guiMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void renderOverlay() override;
    void mainLoop() override;
    // Renders demoGui; the dialog stand-in restores the device states itself.
    void renderGUI() override;
    // Copies sliders 0, 2, 4 and 6 (x 0.001) into the level values first.
    void updateFrame() override;
    bool isLightEditingEnabled() override { return false; }
    bool areHotKeysEnabled() override { return false; }
    // Loads scene `index` of the list; a failure shows its text, keeps the
    // current scene and selects it in the list again.
    virtual void loadSceneByIndex(int index);

    // The demo dialog's callback; reaches the demo through g_application.
    static void CALLBACK onGUIEvent(UINT event, int controlId, CDXUTControl* control, void* userContext);
    // Every instance of the current scene named with "_VoxelDebugMesh".
    void setDebugMeshesActive(bool active);

    CDXUTDialog* demoGui = nullptr; // owned

    // The scene list; entry i is the file <name>.scn.
    static const char* const sceneNames[3];

private:
    // Logs "Scene shown : <name> from frame <n>", n the next frame to draw.
    void logSceneShown(int index) const;

    bool m_mainLoopReached = false;
    int m_shownScene = 0; // the list entry of the scene shown
    // A scene switch failed and its error was shown; the run went on with the
    // scene before, and ends with 1.
    bool m_sceneSwitchFailed = false;
};
