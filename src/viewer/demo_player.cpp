// The demo-script player's object side: construction and destruction, the
// render-target handle cache, the MP3 stream and the animated scene's walk.
// The Lua functions are in demo_player_lua.cpp.
#include "demo_player.h"

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "engine/instance.h"
#include "engine/scene_render_context.h"
#include "util/log.h"
#include "util/lua_state.h"

#include <bass.h>

#include <cmath>
#include <limits>
#include <stdexcept>

// ---- numbers from scripts

namespace DemoNumbers
{
// NaN is handled first because it passes both range tests below, and converting it to an integer
// is undefined.
bool toInt32(double value, int32_t& out)
{
    if (std::isnan(value))
    {
        out = 0;
        return false;
    }
    // Truncating before the range tests lets 2147483647.9 through as 2147483647, while
    // 2147483648.0 is refused. Both limits are exact as doubles.
    const double truncated = std::trunc(value);
    if (truncated < double(std::numeric_limits<int32_t>::min()))
    {
        out = std::numeric_limits<int32_t>::min();
        return false;
    }
    if (truncated > double(std::numeric_limits<int32_t>::max()))
    {
        out = std::numeric_limits<int32_t>::max();
        return false;
    }
    out = int32_t(truncated);
    return true;
}

uint32_t dateToMilliseconds(double date)
{
    const double ms = date * 1000.0;
    // Written as a negated test so that NaN, for which each comparison is false, also gives 0; the
    // not-started date of -1 ends here too.
    if (!(ms > 0.0)) // NaN and negatives
        return 0;
    // Clamping must come before the cast, which is undefined for values out of range. 1.5 s gives
    // 1500; dates from 2147483.647 s on give the limit.
    if (ms >= double(std::numeric_limits<int32_t>::max()))
        return uint32_t(std::numeric_limits<int32_t>::max());
    return uint32_t(ms);
}

uint32_t mp3Offset(double seconds)
{
    if (!(seconds > 0.0)) // NaN and values <= 0
        return 0;
    const double samples = std::trunc(seconds * 44100.0);
    // 2^63 is exactly representable; anything at or above it saturates.
    const int64_t wide =
        samples >= 9223372036854775808.0 ? std::numeric_limits<int64_t>::max() : int64_t(samples);
    // Longer times wrap: 100000 s is 4410000000 samples, which leaves 115032704. A saturated value
    // gives 0xFFFFFFFF.
    return uint32_t(uint64_t(wide) & 0xFFFFFFFFu);
}
} // namespace DemoNumbers

// ---- animated scene

void CAnimatedScene::bindInstance(Engine::CInstance* instance, float extentScale, bool& animatedChosen)
{
    if (animSet.hasPrefix(instance->name))
    {
        instance->enableAnimation(true);
        // An instance can still have no animation after enabling, so the pointer is tested before
        // use.
        if (instance->getAnimation())
            animPlayer.addAnimable(instance->getAnimation(), instance->name);
    }
    Engine::CCamera* camera = dynamic_cast<Engine::CCamera*>(instance);
    if (!camera)
        return;
    // Only left and right change, so the vertical view stays: -1 and 1 with a scale of 1.5 become
    // -1.5 and 1.5.
    Engine::CFrustumValues values = camera->frustum.getValues();
    values.left *= extentScale;
    values.right *= extentScale;
    camera->setFrustum(values);
    if (animatedChosen && !camera->isAnimatedInHierarchy())
        return;
    animatedChosen = camera->getAnimation() != nullptr;
    defaultCamera = camera;
}

// ---- MP3

CDemoPlayer::CMP3::~CMP3()
{
    if (stream != 0)
        BASS_StreamFree(stream);
}

void CDemoPlayer::CMP3::load(const std::string& path, uint32_t offset)
{
    // Length 0 reads to the end of the file.
    stream = BASS_StreamCreateFile(FALSE, path.c_str(), offset, 0, 0x20000);
    if (stream == 0)
        throw std::runtime_error(Util::formatString("Unable to load %s", path.c_str()));
}

// ---- player

CDemoPlayer::CDemoPlayer(Engine::CSceneRenderContext& context, const Util::CLuaObject& table, bool sound)
    : apiTable(table), renderContext(&context), soundEnabled(sound)
{
    // Without a driver or with a zero height the ratio keeps its default of 1, which avoids a
    // division by zero; 1280x720 gives about 1.78.
    Driver3D::IDriver* driver = context.driver;
    if (driver && driver->getBackBufferHeight() > 0)
        aspectRatio = float(driver->getBackBufferWidth()) / float(driver->getBackBufferHeight());
    // Runs before the driver registration because it can throw: the destructor would not run then,
    // and the registry would keep the address of a dead entry.
    registerApi(true);
    if (driver)
        driver->registerObject(&m_registryEntry);
}

CDemoPlayer::~CDemoPlayer()
{
    // Takes the entry out of the driver's registry while m_registryEntry still exists.
    reset();
    if (apiTable.isValid())
    {
        try
        {
            registerApi(false);
        }
        catch (const std::exception& e)
        {
            Util::debugPrint(e.what()); // a destructor never throws
        }
    }
    if (soundEnabled && audioStarted)
    {
        BASS_Stop();
        BASS_Free();
        audioStarted = false;
    }
    // The members then go in reverse order: handle records, events, the
    // render-context observer, apiTable.
}

// Adds or removes the same list of functions, so both directions stay in step.
void CDemoPlayer::registerApi(bool doRegister)
{
    int count = 0;
    const Util::CLuaFunctionEntry* api = getApi(count);
    void* const upvalues[1] = {this};
    apiTable.registerApi(count, api, 1, upvalues, doRegister);
}

// The player's own state is reset even when the context is gone. Render-target records are kept,
// and the registry test allows repeated calls.
void CDemoPlayer::reset()
{
    events.clear();
    date = -1.0;
    beforeRenderLoop = true;
    Engine::CSceneRenderContext* context = renderContext.get();
    if (!context || !context->driver)
        return;
    Driver3D::IDriver* driver = context->driver;
    if (driver->isObjectRegistered(&m_registryEntry))
        driver->unregisterObject(&m_registryEntry);
}

// Searches the records linearly and drops dead ones on the way. A match returns at once, so dead
// records behind it stay until a later call passes them.
Util::CLuaObject& CDemoPlayer::getRTHandle(Driver3D::CTexture* target)
{
    for (auto it = rtHandles.begin(); it != rtHandles.end();)
    {
        Driver3D::CTexture* observed = it->target.get();
        // A record whose target is gone reads null too, but its value is not
        // nil: only the null target's own record (value nil) stands for null.
        const bool gone = !observed && !it->handle.isNil();
        if (observed == target && !gone)
            return it->handle;
        if (gone)
            it = rtHandles.erase(it);
        else
            ++it;
    }
    rtHandles.emplace_back();
    CRTHandle& record = rtHandles.back();
    record.target = target;
    // The record is filled in place in the list, and the reference returned is valid until that
    // record is erased.
    Util::CLuaState* state = apiTable.getLuaState();
    state->pushRefCounted(target);
    record.handle.popFromStack(*state, std::string());
    return record.handle;
}

// Called for the records it creates; the returned values are not needed. The context must be
// alive.
void CDemoPlayer::refreshRTHandles()
{
    std::vector<Driver3D::CTexture*> targets;
    renderContext->renderTargetPool.getAllRTs(targets);
    for (Driver3D::CTexture* target : targets)
        getRTHandle(target);
}
