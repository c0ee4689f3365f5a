// The demo-script player: a Lua script drives it through the player's own API
// (registered into one Lua table, the player as every function's upvalue) to
// register timed events, load animated scenes, play MP3 music, render scenes
// with chosen cameras into pooled render targets and apply the bloom filter.
//
// Invariants:
// - A render target reaches Lua always as the same value: rtHandles keeps one
//   record per target, and the record's Lua value holds a counted reference,
//   so the target lives as long as the record.
// - Events, MP3 objects and animated scenes are reference counted; a Lua value
//   standing for one holds one reference.
// - Destruction removes the API's names only while the Lua state lives, and
//   stops the audio library only when sound is on and it was started.
//
// One thread: the player, its Lua state and the device are used only from the
// thread that runs the viewer.
#pragma once

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "driver3d/resource_listener.h"
#include "engine/camera.h"
#include "engine/scene.h"
#include "util/lua_object.h"
#include "util/obs_ptr.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace Driver3D
{
class CTexture;
}
namespace Engine
{
class CInstance;
class CSceneRenderContext;
} // namespace Engine
namespace Util
{
class CLuaState;
}

// A scene with its own animation, made by the Lua function loadScene.
// Members are destroyed in the reverse order of declaration: fileName,
// defaultCamera, animPlayer, animSet, scene.
class CAnimatedScene : public Util::CRefCounter
{
public:
    Engine::CScene scene;
    Anim::CAnimSet animSet;
    Anim::CAnimPlayer animPlayer;                 // plays animSet on the scene's animated instances
    Util::CObsPtr<Engine::CCamera> defaultCamera; // used when drawScene names no camera
    bool firstFrame = true;                       // until the first non-preparing draw
    double lastDate = 0.0;                        // seconds, of the last non-preparing draw
    std::string fileName;                         // the ".scn" file

    CAnimatedScene() = default;
    ~CAnimatedScene() override = default;

    // One instance of loadScene's walk over the scene (name order): binds its
    // animation when animSet has tracks for its name and, for a camera, scales
    // its horizontal extents by `extentScale` and applies the default-camera
    // rule (the last camera, except that once an animated camera was chosen
    // only cameras animated in their hierarchy replace it).
    void bindInstance(Engine::CInstance* instance, float extentScale, bool& animatedChosen);
};

class CDemoPlayer
{
public:
    class CDemoEvent;
    class CMP3;

    // One render target handed to Lua and the Lua value that stands for it.
    struct CRTHandle
    {
        Util::CObsPtr<Driver3D::CTexture> target;
        Util::CLuaObject handle;
    };

    Util::CLuaObject apiTable; // the table the API is registered into; its state makes the Lua values
    Util::CObsPtr<Engine::CSceneRenderContext> renderContext; // null once the context is gone
    double date = -1.0;                                       // seconds; -1: not started
    bool beforeRenderLoop = true;                             // preDrawScene is refused once false
    bool audioStarted = false;                                // the audio library was started for the player
    bool soundEnabled = false; // false: MP3 objects open no file, play and stop do nothing
    float aspectRatio = 1.f;   // width / height of the back buffer
    std::vector<Util::CSmartPtr<CDemoEvent>> events; // in registration order
    bool stopRequested = false;                      // set by stopDemo
    std::list<CRTHandle> rtHandles;                  // list nodes never move: CLuaObject must not

    // fxSimStep steps each effect by half its time threshold until dt is
    // covered; when that would take more steps than this, it takes this many
    // equal steps of dt / maxFxSimSteps instead (logged once).
    static constexpr uint32_t maxFxSimSteps = 4096;

    // Registers the API into `table` (a Lua table) with this player as the one
    // upvalue, takes the aspect ratio from the context's back buffer and enters
    // the driver's object registry. Throws Util::ELuaNotATable when `table` is
    // not a table.
    CDemoPlayer(Engine::CSceneRenderContext& context, const Util::CLuaObject& table,
                bool soundEnabled = false);
    ~CDemoPlayer();
    CDemoPlayer(const CDemoPlayer&) = delete;
    CDemoPlayer& operator=(const CDemoPlayer&) = delete;

    // Back to the not-started state: no events, date -1, beforeRenderLoop set,
    // out of the driver's object registry.
    void reset();
    // The render loop starts: preDrawScene is refused from now on.
    void startRenderLoop() { beforeRenderLoop = false; }

    // The Lua value of a render target (nil for null), made on first use.
    Util::CLuaObject& getRTHandle(Driver3D::CTexture* target);
    // Gives every target of the context's pool its Lua value.
    void refreshRTHandles();
    // The body of drawScene (prepareOnly false) and preDrawScene (true).
    void drawAnimatedScene(Util::CLuaState& state, bool prepareOnly);

    // The address the driver's object registry knows the player by.
    Driver3D::IResourceListener* getRegistryEntry() { return &m_registryEntry; }

    // The API's {name, function} table, in registration order.
    static const Util::CLuaFunctionEntry* getApi(int& count);

private:
    // The registry entry: the player is told nothing by the registry.
    class CRegistryEntry : public Driver3D::IResourceListener
    {
    public:
        void onTextureCreated() override {}
        void onTextureUploaded() override {}
        void onCubeTextureUploaded() override {}
        void onPixelShaderCreated() override {}
        void onVertexShaderCreated() override {}
        void onPixelShaderCompiled() override {}
        void onVertexShaderCompiled() override {}
        void onVertexBufferCreated() override {}
        void onIndexBufferCreated() override {}
    };

    void registerApi(bool doRegister);

    CRegistryEntry m_registryEntry;
};

// A timed event: the script's table and its "tick" function.
class CDemoPlayer::CDemoEvent : public Util::CRefCounter
{
public:
    double start = 0.0; // seconds, >= 0
    double end = 0.0;   // seconds, > start
    double argument = 0.0;
    Util::CLuaObject table;
    Util::CLuaObject tick;

    CDemoEvent() = default;
    ~CDemoEvent() override = default;
};

// An MP3 stream of the audio library; stream 0 when none is open.
class CDemoPlayer::CMP3 : public Util::CRefCounter
{
public:
    uint32_t stream = 0;

    CMP3() = default;
    // Frees a non-zero stream.
    ~CMP3() override;

    // Opens the file from `offset` on; throws "Unable to load <path>" when the
    // library refuses it (stream stays 0).
    void load(const std::string& path, uint32_t offset);
};

// Conversions of script numbers that may lie outside the int32 range or be NaN.
namespace DemoNumbers
{
// The value truncated toward zero; false when it is NaN or does not fit an
// int32 (then `out` is the saturated value, NaN as 0).
bool toInt32(double value, int32_t& out);
// date × 1000 truncated to milliseconds, clamped to [0, INT32_MAX]; NaN gives 0.
uint32_t dateToMilliseconds(double date);
// seconds × 44100 truncated through int64 (saturated), low 32 bits; NaN and
// values <= 0 give 0.
uint32_t mp3Offset(double seconds);
} // namespace DemoNumbers
