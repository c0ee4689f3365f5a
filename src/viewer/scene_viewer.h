// The scene viewer: the application object of the executable. It owns the
// device driver, the Lua state, the keyboard, the font, the user camera, the
// GUI dialog, the current scene with its animation and the sky scene, and
// releases them in quit.
//
// Start-up (run) is a chain of virtual steps returning bool: the first false
// stops it, the step having shown its own message box first; run then calls
// quit and throws "Init error". A derived application (the demo) overrides
// some steps; the virtual operations keep the order below, which is the order
// of the application's slots.
//
// One thread: start-up, the message hook, the frames and quit all run on the
// thread that entered run.
#pragma once

#include "move_widget.h"

#include "driver3d/driver_records.h"
#include "driver3d/simple_mesh.h"
#include "engine/frustum.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/file_watch.h"
#include "util/obs_ptr.h"
#include "util/perf_graph.h"
#include "util/rgba.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CDemoPlayer;
class CDXUTControl;
class CDXUTDialog;
class CFirstPersonCamera;

namespace Anim
{
class CAnimPlayer;
class CAnimSet;
} // namespace Anim
namespace Driver3D
{
class CDrvWndWin;
class IDriver;
class IFont;
} // namespace Driver3D
namespace Engine
{
class CInstance;
}
namespace Util
{
class CKeyboard;
class CLuaState;
} // namespace Util

class CSceneViewer : public Util::CFileWatch::IWatcher
{
public:
    CSceneViewer();
    CSceneViewer(const CSceneViewer&) = delete;
    CSceneViewer& operator=(const CSceneViewer&) = delete;

    // A watched material file changed: every Lua material rebuilds its shade
    // tree on next use.
    void onFileChanged(const std::string& fileName) override;

    // Calls CSceneViewer::quit (not an override), then destroys the members.
    ~CSceneViewer() override;
    // Releases everything the viewer owns, in a fixed order; every pointer is
    // nulled, so a second call only logs the video memory again.
    virtual void quit();
    virtual bool areDebugKeysEnabled() { return true; }
    // Creates the Lua state with the viewer's seven functions.
    virtual bool luaRegister();
    // Runs "tallowpane_config.lua" and the scene's own script, then reads the
    // configuration keys. False (after a message box) on any error.
    virtual bool executeConfigFile(const std::string& sceneFile);
    // Loads the device library, picks the full-screen mode, creates the window
    // and the device.
    virtual bool createDriver();
    // Mounts the packed data archive as memory files of both deliverables.
    // Throws "Unable to decode packed file <name>" for an undecodable archive.
    virtual bool loadPackedDataFile();
    // The image library, once per process.
    virtual bool initImageLibrary();
    // Settles the pixel shader model and creates the render resources.
    virtual bool checkShaderModel();
    virtual bool initKeyboard();
    virtual bool createUserCamera();
    // The camera combo box: "User camera", then the scene's cameras by name.
    virtual bool fillCameraList();
    virtual bool createFont();
    virtual bool createGizmoGeometry();
    virtual bool createGUI();
    virtual bool guiMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool showWindow();
    virtual void renderOverlay();
    // Gives a scene its instance layout and its light layout.
    virtual void createSceneLayouts(Engine::CScene* newScene);
    // Plays the set on the current scene; nothing for null.
    virtual void setSceneAnimation(Anim::CAnimSet* set);
    virtual void mainLoop();
    virtual void renderGUI();
    virtual void updateFrame();
    virtual bool isLightEditingEnabled() { return true; }
    virtual bool areHotKeysEnabled() { return true; }

    // Start-up, then the main loop. Throws std::runtime_error "Init error" when
    // a start-up step fails (after quit); a scene that cannot be read makes it
    // call quit and rethrow the reader's exception.
    void run(HINSTANCE module, const std::string& sceneFile);
    // Replaces the current scene and animation by the file's; on any failure
    // the current ones stay and the exception continues.
    void loadScene(const std::string& fileName);
    // Loads skySceneFile as the sky scene of the current scene; failures are
    // logged, never thrown.
    void loadSkyScene();
    // Fills the two screen-sized targets (when the second pass is on) and
    // reserves the pool targets the frames use.
    bool createRenderTargets(int width, int height);
    // Loads or saves "shader_cache_2_0.bin" / "shader_cache_1_4.bin" in the
    // current directory; failures are logged only.
    void serialShaderCache(bool save);
    // The colour table `key` of the table on top of the Lua stack: channels
    // R, G, B, A in [0, 1] (clamped), a missing channel or a non-table keeps
    // `defaultColour`'s.
    Util::CRGBA getColor(const char* key, const Util::CRGBA& defaultColour);
    // The configuration keys from the globals table on top of the Lua stack,
    // in order, into the fields; throws the Lua exception of a key of the
    // wrong type (the step of executeConfigFile after both scripts ran).
    void readConfigKeys();

    // Follows the window: minimised or hidden windows, the full-screen toggle,
    // resizing, a lost device and its reset. True when a frame may be drawn.
    bool handleWindowState();
    // Resizes the two screen-sized targets (second pass on) and the pool.
    void setScreenSize(int width, int height);
    // Draws lightMarkerMesh at the current world matrix; the colour's alpha
    // becomes 63. seeThrough adds a faint pass over what hides the marker.
    void drawLightMarker(const Util::CRGBA& colour, bool wireframe, bool seeThrough);
    // The statistics texts of the dialog (statics 0-1 and 2-8).
    void drawFrameStats();
    void drawRenderStats();
    // Logs a Lua collection seen since the previous call.
    void watchLuaGC();
    // The key toggles; see the table in the frame's source.
    void processKeyboard();
    // Writes the frame-time graph as a BMP when one is configured; never throws.
    void savePerfGraph();
    // The viewer dialog's callback (user context: the viewer).
    static void CALLBACK onGUIEvent(UINT event, int controlId, CDXUTControl* control, void* userContext);

    // The device layer's host message hook; a non-zero result means handled.
    static LRESULT CALLBACK windowMsgCallback(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    bool devMode = false;
    bool writeShaderCache = true;
    bool soundEnabled = true;
    HICON smallIcon = nullptr;
    HICON bigIcon = nullptr;
    std::string windowTitle = "Scene viewer";
    std::string errorCaption = "Scene viewer error";
    CDemoPlayer* demoPlayer = nullptr; // owned; never created by this system's applications
    HINSTANCE instance = nullptr;
    Engine::CSceneRenderContext renderContext;
    Engine::CFrustum userCameraFrustum;
    Util::CLuaState* lua = nullptr;      // owned
    Driver3D::IDriver* driver = nullptr; // owned
    Driver3D::CWindowState windowState;
    bool fullscreen = false;
    Driver3D::CDisplaySettings fullscreenSettings;
    Driver3D::CDisplaySettings windowedSettings;
    Driver3D::CDrvWndWin* window = nullptr;  // the driver's
    Driver3D::IFont* font = nullptr;         // owned
    Util::CKeyboard* keyboard = nullptr;     // owned
    Engine::CScene* scene = nullptr;         // owned
    Engine::CScene* skyScene = nullptr;      // owned
    Anim::CAnimSet* animSet = nullptr;       // owned
    Anim::CAnimPlayer* animPlayer = nullptr; // owned
    bool debugDrawVectors = false;
    bool debugDrawInstances = false;
    bool animationPaused = false;
    bool toggleFullscreenRequested = false;
    bool quitRequested = false;
    bool initialised = false;
    // The main loop ended on an error, shown in a message box.
    bool mainLoopFailed = false;
    // Frames drawn and presented by the main loop.
    uint32_t framesPresented = 0;
    double frameTimeMs = 0.0;
    double updateTimeMs = 0.0;
    float aspectRatio = 0.75f;
    float fov = 3.14159265358979f / 2.f; // radians
    float zFar = 1000.f;
    float zNear = 1.f;
    CFirstPersonCamera* camera = nullptr; // owned
    float cameraSpeed = 50.f;
    std::string skySceneFile;
    Driver3D::CSimpleMesh lightMarkerMesh;
    float lightSelectorSize = 10.f;
    CMoveWidget gizmo;
    float moveWidgetScale = 0.1f;
    Util::CObsPtr<Engine::CInstance> hoveredLight;
    Util::CObsPtr<Engine::CInstance> selectedLight;
    int32_t mouseX = -1;
    int32_t mouseY = -1;
    Util::CRGBA backgroundColor = Util::CRGBA(0, 0, 0, 255);
    bool renderZColor = false;
    Util::CRGBA zColor = Util::CRGBA(255, 255, 255, 255);
    int32_t bloomTextureSize = 256;
    float bloomPreThreshold = 0.f;
    float bloomPreScale = 1.f;
    float bloomPostThreshold = 0.f;
    float bloomPostScale = 1.f;
    float bloomModulateFactor = 1.f;
    Engine::CSceneFog fog;
    CDXUTDialog* gui = nullptr;   // owned
    int32_t pixelShaderModel = 0; // 0: model 1.4, 1: model 2.0
    bool hardwareShadowMaps = true;
    Util::CFileWatch fileWatch;
    Driver3D::CDriverStats stats;
    bool guiVisible = true;
    uint64_t clockBase = 0; // milliseconds
    std::string packedDataFile;
    std::map<std::string, std::vector<uint8_t>> memoryFiles; // registered in both deliverables
    Util::CPerfGraph perfGraph;
    std::string perfGraphFile;
    int32_t perfGraphWidth = 0; // 0: no graph
    int32_t perfGraphHeight = 0;
    float perfGraphDt = 0.f;
    float perfGraphMax = 0.f;
    std::set<std::string> loadedPackages; // lower-cased names run by require
    int32_t luaMemoryKb = 0;
    uint32_t luaGcCount = 0;
    bool movieRecordingEnabled = false;
    std::string movieRecordingFilename;
    float movieRecordingDt = 1.f / 24.f;
    int32_t lastUpdateTime = 0; // milliseconds

private:
    // The steps of quit that touch the device.
    void releaseDeviceSide();
    // One pass of the main loop; false when the loop must end.
    bool runFrame(uint64_t& previousTicks);
    // Waits until the key reads up, pumping messages; false when the quit
    // message or a close request arrived meanwhile (the loop then ends).
    bool waitForKeyRelease(unsigned keyCode);
    // Moves the selected light to the gizmo when the gizmo moved it.
    void followGizmo();
    // Hovered-light picking and the markers of the overlay.
    void pickAndMarkLights();
    // The camera list moves to its next entry; the first one takes over the
    // frustum of the camera selected before.
    void cycleCameraList();
    // With a demo-script player on a living context: the cursor shown in a
    // window, hidden in full screen (after a settings change or a reset).
    void updatePlayerCursor();

    double m_previousSceneTime = 0.0; // seconds
    bool m_sceneTimeKnown = false;
    bool m_loopMustEnd = false; // a key wait saw the quit message or a close
};

// The application object the program entry made.
extern CSceneViewer* g_application;
// Window handle -> the viewer whose device window it is; filled by
// createDriver, emptied by quit.
extern std::map<HWND, CSceneViewer*> g_viewersByWindow;

// The viewer's Lua functions (getDriverType, getPixelShaderModel, messageBox,
// dofile, require, isDevMode, startPerfGraph), published in the state's
// globals with the viewer as their upvalue.
void registerViewerLuaApi(Util::CLuaState& state, CSceneViewer* viewer);

// Minimises the viewer's window and asks the shell to open the address.
void openWebSite(CSceneViewer& viewer, const std::string& address);

// Logs "VidMem = <free> mo / <total> mo" (megabytes).
void logVideoMemory();

// Conversions of configuration numbers: NaN gives the default, values outside
// the int32 range are clamped, others truncated toward zero.
int32_t configNumberToInt(double value, int32_t defaultValue);
