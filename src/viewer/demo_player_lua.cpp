// The demo-script player's 24 Lua functions. Each takes its player from its
// one light-userdata upvalue and checks its arguments in order; every refusal
// is an exception that the dispatch turns into a Lua error with its text.
//
// A failing call leaves the device's begin/end-scene state as it found it
// (CSceneStateGuard), whatever step threw. drawScene's camera lookup reuses
// one vector, so steady-state drawing allocates nothing for it.
#include "demo_player.h"

#include "driver3d/driver.h"
#include "driver3d/driver_records.h"
#include "driver3d/texture.h"
#include "engine/fx_instance.h"
#include "engine/layout.h"
#include "engine/model.h"
#include "engine/scene_render_context.h"
#include "util/file_stream.h"
#include "util/log.h"
#include "util/lua_state.h"
#include "util/rgba.h"

#include <bass.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
// Exclusive upper bound for buffer type arguments. A type that passes bufferTypeAt is then used
// directly as an index into the device's renderTargetFormats.
const int kBufferTypes = Driver3D::CTexture::NUM_BUFFER_TYPES;
const int kMaxReservedRT = 16;
const int kMaxRTSize = 2048;

// The upvalue is a plain pointer, cast without a type check and without ownership. The functions
// must therefore be registered with a CDemoPlayer, and that player must outlive any call a script
// can make.
CDemoPlayer& playerOf(Util::CLuaState& state)
{
    return *static_cast<CDemoPlayer*>(state.getUpvaluePointer(3));
}

// Throws instead of returning null, so callers use the reference untested. Most of the functions
// here call it after their argument checks, so a bad argument is reported before a missing device.
Engine::CSceneRenderContext& contextOf(CDemoPlayer& player)
{
    Engine::CSceneRenderContext* context = player.renderContext.get();
    if (!context || !context->driver)
        throw std::logic_error("The demo player's render context or its device is gone");
    return *context;
}

Driver3D::IDriver& driverOf(CDemoPlayer& player)
{
    return *contextOf(player).driver;
}

// Puts the device's begin/end-scene state back as it was at construction
// when the region is left by an exception; dismiss() on success.
class CSceneStateGuard
{
public:
    // Must be constructed before the first endScene or beginScene of the region, because the state
    // sampled here is the one that is restored.
    explicit CSceneStateGuard(Driver3D::IDriver& driver) : m_driver(driver), m_wasEnded(driver.isSceneEnded())
    {
    }
    ~CSceneStateGuard()
    {
        if (m_dismissed)
            return;
        // The destructor can run while another exception is unwinding, and a second one leaving it
        // would end the process. A failure to restore is therefore logged and dropped.
        try
        {
            // The state is read again because the throwing step may lie on either side of the
            // switch. If setRenderTarget throws after endScene, ended is true and m_wasEnded
            // false, so the scene is begun again. If endScene threw without taking effect, the two
            // agree and nothing is done.
            const bool ended = m_driver.isSceneEnded();
            if (ended && !m_wasEnded)
                m_driver.beginScene();
            else if (!ended && m_wasEnded)
                m_driver.endScene();
        }
        catch (const std::exception& e)
        {
            Util::debugPrint(e.what());
        }
    }
    // A copy would restore the same device a second time, so copying is ruled out.
    CSceneStateGuard(const CSceneStateGuard&) = delete;
    CSceneStateGuard& operator=(const CSceneStateGuard&) = delete;
    // Call it as the last step of the region: a throw after it would leave the device state as it
    // is at that moment.
    void dismiss() { m_dismissed = true; }

private:
    Driver3D::IDriver& m_driver;
    bool m_wasEnded;
    bool m_dismissed = false;
};

// lua_tonumber gives 0 for a value that is not a number, without an error. Callers that must
// refuse such a value call checkNumber first.
double numberAt(Util::CLuaState& state, int index)
{
    return lua_tonumber(state.getState(), index);
}

// Checked by checkEnum first, so the value lies in [0, 28).
int bufferTypeAt(Util::CLuaState& state, int index)
{
    state.checkEnum(index, kBufferTypes);
    return int(numberAt(state, index));
}

// A null from toRefCounted and an object of another class both give a null cast and the same type
// error. The result is borrowed from the Lua value and is never null, since throwBadArgType does
// not return.
CAnimatedScene* checkScene(Util::CLuaState& state, int index)
{
    CAnimatedScene* scene = dynamic_cast<CAnimatedScene*>(state.toRefCounted(index));
    if (!scene)
        state.throwBadArgType(index, "Scene");
    return scene;
}

// Like checkScene, turns an object of another class into a type error, so callers can use
// mp3->stream without a test.
CDemoPlayer::CMP3* checkMP3(Util::CLuaState& state, int index)
{
    CDemoPlayer::CMP3* mp3 = dynamic_cast<CDemoPlayer::CMP3*>(state.checkRefCounter(index));
    if (!mp3)
        state.throwBadArgType(index, "MP3");
    return mp3;
}

// With required false the result can be null, which setRT takes as no target. With required true
// callers use the pointer without testing it.
Driver3D::CTexture* renderTargetAt(Util::CLuaState& state, int index, bool required)
{
    return state.checkRefCountedArg<Driver3D::CTexture>(index, "render target", required);
}

// A power of 2 shares no bit with its predecessor: 256 & 255 is 0, while 96 & 95 is 64. The test
// for value > 0 comes first because 0 would pass the bit test and the lowest int32_t would
// overflow in the subtraction.
bool isPow2(int32_t value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Both ends are accepted, so 0 is a valid reservation and 16 the largest. The conversion is tested
// first, so a number that does not fit an int32_t is refused like one out of range.
int checkReserveCount(Util::CLuaState& state, int index)
{
    state.checkNumber(index);
    int32_t count = 0;
    if (!DemoNumbers::toInt32(numberAt(state, index), count) || count < 0 || count > kMaxReservedRT)
        state.error(
            Util::formatString("Number of allocated RT must be in the [0, %d] range", kMaxReservedRT));
    return count;
}

// Accepts 1, 2, 4 and so on up to 2048. A size of 1536 is within the range but refused, as 1536 &
// 1535 is 1024.
int checkRTSize(Util::CLuaState& state, int index)
{
    state.checkNumber(index);
    int32_t size = 0;
    if (!DemoNumbers::toInt32(numberAt(state, index), size) || !isPow2(size) || size > kMaxRTSize)
        state.error(Util::formatString(
            "Render target size must be in the [1, %d] range and be a power of 2, %d found instead",
            kMaxRTSize, size));
    return size;
}

float clampUnit(double value)
{
    // Written as a negation because NaN fails every comparison: value <= 0.0 would let it through
    // to the return below.
    if (!(value > 0.0)) // NaN and values <= 0
        return 0.f;
    return value > 1.0 ? 1.f : float(value);
}

// ---- events, scenes, effects

int luaAddEvent(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(4);
    state.checkNumber(1);
    state.checkNumber(2);
    state.checkNumber(3);
    // With exactly four arguments the table is the top of the stack, which is where popFromStack
    // takes it from.
    state.checkTable(4);
    const double start = numberAt(state, 2);
    const double end = numberAt(state, 3);
    if (start < 0)
        state.error("Trying to register an event with a start date that is < to 0");
    if (end <= start)
        state.error("Trying to register an event with null or negative duration");
    // The smart pointer frees the half-built event if a later step throws.
    Util::CSmartPtr<CDemoPlayer::CDemoEvent> event(new CDemoPlayer::CDemoEvent);
    event->start = start;
    event->end = end;
    event->argument = numberAt(state, 1);
    event->table.popFromStack(state, std::string());
    // The lookup does not refuse a missing member, so the function test below covers both an
    // absent tick and one of another type.
    event->tick = event->table.getNoCheck("tick");
    if (!event->tick.isFunction())
        state.error("Trying to register an event with no 'tick' member, or not a function.");
    // Added last, so a refused event never reaches the player's list.
    player.events.push_back(event);
    return 0;
}

int luaLoadScene(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(1);
    state.checkString(1);
    // Copied because Lua owns the characters and guarantees them only while the value stays on its
    // stack.
    const std::string fileName = lua_tostring(state.getState(), 1);
    Engine::CSceneRenderContext& context = contextOf(player);

    Util::CSmartPtr<CAnimatedScene> animated(new CAnimatedScene);
    Engine::CScene& scene = animated->scene;
    scene.setInstanceLayout(new Engine::CLinearLayout);
    scene.setLightLayout(new Engine::CLinearLayout);
    scene.modelBank = new Engine::CModelBank;

    Util::CFileStream stream;
    stream.open(fileName.c_str(), false, false);
    // The scene and its animation set lie one after the other in the same stream, so these two
    // reads must keep this order.
    scene.serial(stream, &context);
    animated->animSet.serial(stream);
    stream.close();

    // The animation player is given the address of the set in the same CAnimatedScene, so the two
    // share one lifetime. This set must not be moved or replaced while the player uses it.
    animated->animPlayer.setAnimSet(&animated->animSet);
    animated->animPlayer.startTime = 0;

    // Instances are bound in name order, with one animatedChosen flag passed through all the
    // calls, so the order of binding does not depend on how the scene stores them.
    std::vector<Engine::CInstance*> ordered;
    scene.getInstancesInNameOrder(ordered);
    bool animatedChosen = false;
    // The factor 0.75 makes the ratio relative to 4:3: a 4:3 player gives 1.0 and a 16:9 one about
    // 1.33.
    for (Engine::CInstance* instance : ordered)
        animated->bindInstance(instance, player.aspectRatio * 0.75f, animatedChosen);

    animated->fileName = fileName;
    // The pushed reference keeps the scene alive once the local smart pointer lets go at the
    // return. If any step above threw, that pointer frees the scene instead.
    state.pushRefCounted(animated.get());
    return 1;
}

int luaSetSkyScene(Util::CLuaState& state)
{
    state.checkNumArgs(2);
    CAnimatedScene* scene = checkScene(state, 1);
    CAnimatedScene* sky = checkScene(state, 2);
    scene->scene.setSkyScene(&sky->scene);
    return 0;
}

int luaSetSceneFog(Util::CLuaState& state)
{
    state.checkNumArgs(5);
    CAnimatedScene* scene = checkScene(state, 1);
    // The fog is filled in a local and handed over at the end, so a refused call leaves the
    // scene's present fog unchanged.
    Engine::CSceneFog fog;
    fog.enabled = lua_toboolean(state.getState(), 2) ? 1 : 0;
    fog.colour = state.getRGBA(3);
    fog.start = float(numberAt(state, 4));
    fog.end = float(numberAt(state, 5));
    // Linear fog divides by end minus start, which must not be 0. The comparison is made after
    // narrowing to float, so 16777216 and 16777217 count as equal and are refused.
    if (fog.start == fog.end)
        state.error("Fog start must be different from fog end");
    scene->scene.setFog(fog);
    return 0;
}

int luaFxSimStep(Util::CLuaState& state)
{
    state.checkNumArgs(2);
    CAnimatedScene* scene = checkScene(state, 1);
    state.checkNumber(2);
    const float dt = float(numberAt(state, 2));
    if (dt < 0)
        state.error("Delta time should be > 0");
    // A step of 0 is accepted but simulates nothing. The negated test also stops NaN, which passes
    // the check above.
    if (!(dt > 0))
        return 0;
    // Each effect gets its own step length, half its time threshold, so one call can simulate
    // different effects in different numbers of steps.
    for (Engine::CInstance* instance : scene->scene.instances)
    {
        Engine::CFXInstance* fx = dynamic_cast<Engine::CFXInstance*>(instance);
        if (!fx)
            continue;
        if (!(fx->getTimeThreshold() > 0.f))
        {
            // Half a threshold of 0 or less would never reach dt: one step.
            fx->simulate(dt);
            continue;
        }
        // Whole steps, counted: a float sum of tiny steps can stop growing
        // below dt. At least one step, and the last may overshoot dt.
        float step = fx->getTimeThreshold() * 0.5f;
        // For dt 1 and a threshold of 0.75 the step is 0.375, the quotient 2.67 and the count 3,
        // which simulates 1.125 s in all. With a threshold of 0.5 it is exactly 4 steps of 0.25.
        const double wanted = std::ceil(double(dt) / double(step));
        // The value is capped as a double before the cast, because converting a double beyond the
        // range of uint32_t is undefined.
        uint32_t steps = wanted < 1.0 ? 1u : uint32_t(std::min(wanted, double(CDemoPlayer::maxFxSimSteps)));
        // Above the cap the step is stretched so that the capped number of steps still covers dt,
        // at the price of steps longer than half the threshold. A step that rounded to 0 gives an
        // infinite quotient and also ends here.
        if (wanted > double(CDemoPlayer::maxFxSimSteps))
        {
            // Static, so the message appears once per process and not for every effect in every
            // frame.
            static bool logged = false;
            if (!logged)
                Util::debugPrintf(
                    "fxSimStep: %g s in steps of %g s would take more than %u steps; %u steps of "
                    "%g s used",
                    double(dt), double(step), CDemoPlayer::maxFxSimSteps, CDemoPlayer::maxFxSimSteps,
                    double(dt) / CDemoPlayer::maxFxSimSteps);
            logged = true;
            steps = CDemoPlayer::maxFxSimSteps;
            step = dt / float(steps);
        }
        for (uint32_t k = 0; k < steps; ++k)
            fx->simulate(step);
    }
    return 0;
}

int luaDrawScene(Util::CLuaState& state)
{
    playerOf(state).drawAnimatedScene(state, false);
    return 0;
}

int luaPreDrawScene(Util::CLuaState& state)
{
    // Shares the whole path with drawScene; the flag makes it open and close its own device scene
    // and leave the scene's frame timing alone.
    playerOf(state).drawAnimatedScene(state, true);
    return 0;
}

// ---- frame

int luaClearBuffers(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    const int count = state.checkNumArgsRange(0, 4);
    // An omitted argument keeps its default, so a call without arguments clears with flags 7 to
    // opaque black, depth 1 and stencil 0.
    int32_t flags = 7;
    Util::CRGBA colour(0, 0, 0, 255);
    float depth = 1.f;
    int32_t stencil = 0;
    if (count >= 1)
    {
        state.checkNumber(1);
        DemoNumbers::toInt32(numberAt(state, 1), flags);
    }
    if (count >= 2)
    {
        state.checkRGBA(2);
        colour = state.getRGBA(2);
    }
    if (count >= 3)
    {
        state.checkNumber(3);
        depth = float(numberAt(state, 3));
    }
    if (count >= 4)
    {
        state.checkNumber(4);
        DemoNumbers::toInt32(numberAt(state, 4), stencil);
    }
    Driver3D::IDriver& driver = driverOf(player);
    // A clear can be limited by the scissor rectangle, so the full area is set first. It stays set
    // after the call.
    driver.setScissor(0.f, 0.f, 1.f, 1.f);
    driver.clear(uint32_t(flags), colour, depth, stencil);
    return 0;
}

int luaSwapBuffers(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(0);
    Driver3D::IDriver& driver = driverOf(player);
    driver.present();
    // Messages are handled once per swap, so the window keeps responding while a script runs its
    // own loop. Sleep(0) then offers the rest of the time slice to other threads.
    driver.pumpMessages();
    Sleep(0);
    return 0;
}

// ---- music

int luaLoadMP3(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    const int count = state.checkNumArgsRange(1, 2);
    state.checkString(1);
    const std::string path = lua_tostring(state.getState(), 1);
    uint32_t offset = 0;
    if (count == 2)
    {
        state.checkNumber(2);
        offset = DemoNumbers::mp3Offset(numberAt(state, 2));
    }
    // With sound off the script still gets an object, just one that was never loaded. playMP3 and
    // stopMP3 test the same flag and leave its stream alone, so a script needs no case for
    // silence.
    Util::CSmartPtr<CDemoPlayer::CMP3> mp3(new CDemoPlayer::CMP3);
    if (player.soundEnabled)
        mp3->load(path, offset);
    state.pushRefCounted(mp3.get());
    return 1;
}

int luaPlayMP3(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgsRange(1, 2);
    CDemoPlayer::CMP3* mp3 = checkMP3(state, 1);
    // FALSE asks BASS not to restart the stream, so playback goes on from its current position.
    if (player.soundEnabled)
        BASS_ChannelPlay(mp3->stream, FALSE);
    return 0;
}

int luaStopMP3(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(1);
    CDemoPlayer::CMP3* mp3 = checkMP3(state, 1);
    if (player.soundEnabled)
        BASS_ChannelStop(mp3->stream);
    return 0;
}

int luaStopDemo(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(0);
    // Only raises a flag and returns normally, so the script continues with the statement after
    // the call.
    player.stopRequested = true;
    return 0;
}

// ---- bloom and render targets

int luaBloomFilter(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    const int count = state.checkNumArgsRange(0, 3);
    int32_t size = 256;
    bool sizeFits = true;
    // The size has no type check of its own: a value that is not a number reads as 0 and is
    // refused by the range test below.
    if (count >= 1)
        sizeFits = DemoNumbers::toInt32(numberAt(state, 1), size);
    // Unlike checkRTSize this refuses 1 although it is a power of 2, and stops at 1024. The failed
    // conversion is tested first.
    if (!sizeFits || size <= 1 || !isPow2(size) || size > 1024)
        state.error(Util::formatString(
            "Tex size must be a power of 2 in the range [2, 1024], %d found instead", size));
    // Scripts give the scale before the threshold, while bloomFilter is passed the threshold
    // first. Keep the two orders apart when changing either side.
    const float preScale = count >= 2 ? clampUnit(numberAt(state, 2)) : 1.f;
    const float preThreshold = count >= 3 ? clampUnit(numberAt(state, 3)) : 0.f;

    Engine::CSceneRenderContext& context = contextOf(player);
    Driver3D::IDriver& driver = *context.driver;
    CSceneStateGuard guard(driver);
    // The filter runs between endScene and beginScene. The guard is built before this, so a throw
    // from the filter still leaves the caller's scene open again.
    driver.endScene();
    context.bloomFilter(size, preThreshold, preScale, 0.f, 1.f, 1.f, false);
    driver.beginScene();
    guard.dismiss();
    return 0;
}

int luaReserveScreenSizedRT(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(2);
    const int type = bufferTypeAt(state, 1);
    const int count = checkReserveCount(state, 2);
    // Reserving can change which textures the pool holds, so the player's handles are refreshed
    // directly afterwards.
    contextOf(player).renderTargetPool.reserveScreenSizedRT(type, count);
    player.refreshRTHandles();
    return 0;
}

// Common body of the 2D and cubic reservations. It refreshes the player's handles both before and
// after the pool is changed.
void reservePow2(Util::CLuaState& state, bool cubic)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(3);
    const int type = bufferTypeAt(state, 1);
    state.checkNumber(2);
    state.checkNumber(3);
    // The count is checked before the size, so when both are wrong the script sees the error about
    // the count.
    const int count = checkReserveCount(state, 3);
    const int size = checkRTSize(state, 2);
    Engine::CSceneRenderContext& context = contextOf(player);
    player.refreshRTHandles();
    // Cubic targets exist here for colour formats only. This is tested before the pool is touched,
    // so a refusal reserves nothing.
    if (cubic && !Driver3D::CTexture::isColorBufferType(type))
        state.error("Depth stencil can't be used when allocating cubic RTs");
    if (cubic)
        context.renderTargetPool.reservePow2RTCubic(type, size, count);
    else
        context.renderTargetPool.reservePow2RT2D(type, size, count);
    player.refreshRTHandles();
}

int luaReservePow2RT2D(Util::CLuaState& state)
{
    reservePow2(state, false);
    return 0;
}

int luaReservePow2RTCubic(Util::CLuaState& state)
{
    reservePow2(state, true);
    return 0;
}

int luaAllocPow2RT2D(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(2);
    const int type = bufferTypeAt(state, 1);
    state.checkNumber(2);
    const int size = checkRTSize(state, 2);
    Engine::CSceneRenderContext& context = contextOf(player);
    // Tested before the allocation, so a format the device lacks gets its own message, distinct
    // from an allocation that failed. The index is in range because bufferTypeAt checked it.
    if (!context.driver->getCaps().renderTargetFormats[type])
        state.error(Util::formatString(
            "Trying to allocate a render target with unsupported format : format = %d", type));
    Driver3D::CTexture* target = context.renderTargetPool.allocPow2RT2D(type, size);
    if (!target)
        state.error(Util::formatString("Failed to allocate pow 2D render target : format = %d", type));
    // The script receives the player's handle for the target, the kind that refreshRTHandles deals
    // with, and gives the target back through freeRT.
    player.getRTHandle(target).push();
    return 1;
}

int luaAllocScreenSizedRT(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(1);
    const int type = bufferTypeAt(state, 1);
    Driver3D::CTexture* target = contextOf(player).renderTargetPool.allocScreenSizedRT(type);
    if (!target)
        state.error(Util::formatString("Failed to allocate screen sized render target : format = %d", type));
    player.getRTHandle(target).push();
    return 1;
}

int luaFreeRT(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(1);
    Driver3D::CTexture* target = renderTargetAt(state, 1, true);
    // The pool reports false when it cannot release this target. The Lua call stack is logged
    // first, since the error text alone does not say where the script made the call.
    if (!contextOf(player).renderTargetPool.freeRT(target))
    {
        Util::debugPrint(state.getCallStack());
        state.error("Couldn't release Render Target : not allocated or bad type");
    }
    return 0;
}

int luaIsRTLost(Util::CLuaState& state)
{
    state.checkNumArgs(2);
    Driver3D::CTexture* target = renderTargetAt(state, 1, true);
    state.checkBoolean(2);
    const bool lost = target->takeContentsLost(lua_toboolean(state.getState(), 2) != 0);
    lua_pushboolean(state.getState(), lost ? 1 : 0);
    return 1;
}

// Accepts 2D and cube render targets. An ordinary texture is refused by setRT even when its format
// would fit.
bool isRenderTarget(Driver3D::CTexture* texture)
{
    const int type = texture->getType();
    return type == Driver3D::TEXTURE_2D_RENDER_TARGET || type == Driver3D::TEXTURE_CUBE_RENDER_TARGET;
}

int luaSetRT(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(2);
    Driver3D::CTexture* colour = renderTargetAt(state, 1, false);
    Driver3D::CTexture* depth = renderTargetAt(state, 2, false);
    // Null passes both checks, so a script can leave out either target. Colour and depth are told
    // apart by format alone, hence the opposite tests.
    if (colour && (!isRenderTarget(colour) || !Driver3D::CTexture::isColorBufferType(colour->getFormat())))
        state.error("first param must be a color render target");
    if (depth && (!isRenderTarget(depth) || Driver3D::CTexture::isColorBufferType(depth->getFormat())))
        state.error("second param must be a depth/stencil color render target");
    // Both arguments are accepted by now, so a refused call never ends the scene.
    Driver3D::IDriver& driver = driverOf(player);
    CSceneStateGuard guard(driver);
    driver.endScene();
    driver.setRenderTarget(colour, depth, 0);
    driver.beginScene();
    guard.dismiss();
    return 0;
}

int luaGetRT(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(0);
    Driver3D::CRenderTargetSet targets;
    driverOf(player).getRenderTargets(targets);
    // The script gets one colour and one depth target, so a target in any slot from 1 up could not
    // be reported and is an error.
    for (int i = 1; i < Driver3D::MAX_RENDER_TARGETS; ++i)
        if (targets.colorTargets[i].get())
            state.error("getRT can't handle situation where multiple render targets have been set");
    // Colour is pushed before depth, the order in which setRT takes them, so a script can hand the
    // two results back to it.
    player.getRTHandle(targets.colorTargets[0].get()).push();
    player.getRTHandle(targets.depthTarget.get()).push();
    return 2;
}

int luaSupportRTFormat(Util::CLuaState& state)
{
    CDemoPlayer& player = playerOf(state);
    state.checkNumArgs(1);
    const int type = bufferTypeAt(state, 1);
    // Reads the same capability table that allocPow2RT2D tests, so a script can ask before it
    // allocates.
    lua_pushboolean(state.getState(), driverOf(player).getCaps().renderTargetFormats[type] ? 1 : 0);
    return 1;
}

// Pairs each script name with its function. getApi derives the count from the array's size, so a
// new entry needs no other change here.
const Util::CLuaFunctionEntry kApi[] = {
    {"addEvent", luaAddEvent},
    {"loadScene", luaLoadScene},
    {"setSkyScene", luaSetSkyScene},
    {"setSceneFog", luaSetSceneFog},
    {"fxSimStep", luaFxSimStep},
    {"drawScene", luaDrawScene},
    {"preDrawScene", luaPreDrawScene},
    {"clearBuffers", luaClearBuffers},
    {"swapBuffers", luaSwapBuffers},
    {"loadMP3", luaLoadMP3},
    {"playMP3", luaPlayMP3},
    {"stopMP3", luaStopMP3},
    {"stopDemo", luaStopDemo},
    {"bloomFilter", luaBloomFilter},
    {"reserveScreenSizedRT", luaReserveScreenSizedRT},
    {"reservePow2RT2D", luaReservePow2RT2D},
    {"reservePow2RTCubic", luaReservePow2RTCubic},
    {"allocPow2RT2D", luaAllocPow2RT2D},
    {"allocScreenSizedRT", luaAllocScreenSizedRT},
    {"freeRT", luaFreeRT},
    {"isRTLost", luaIsRTLost},
    {"setRT", luaSetRT},
    {"getRT", luaGetRT},
    {"supportRTFormat", luaSupportRTFormat},
};
} // namespace

const Util::CLuaFunctionEntry* CDemoPlayer::getApi(int& count)
{
    count = int(sizeof kApi / sizeof kApi[0]);
    return kApi;
}

void CDemoPlayer::drawAnimatedScene(Util::CLuaState& state, bool prepareOnly)
{
    // Tested before the device is touched, so a late preDrawScene changes nothing.
    if (prepareOnly && !beforeRenderLoop)
        state.error("'preDrawScene' must be called prior to render loop, for caching purposes");
    Engine::CSceneRenderContext& context = contextOf(*this);
    Driver3D::IDriver& driver = *context.driver;
    // Built before beginScene, so in the prepare case it remembers an ended scene and closes the
    // one opened below if the argument checks or the rendering throw.
    CSceneStateGuard guard(driver);
    if (prepareOnly)
        driver.beginScene();

    const int count = state.checkNumArgsRange(2, 3);
    CAnimatedScene* animated = checkScene(state, 1);
    const double sceneDate = numberAt(state, 2);
    if (sceneDate < 0)
        state.error("Can't animate scene with date < 0");

    // The animation is moved to the date before rendering, so the picture shows the instances as
    // they stand at this date.
    animated->animPlayer.update(DemoNumbers::dateToMilliseconds(sceneDate));

    Engine::CCamera* camera = nullptr;
    if (count == 3)
    {
        state.checkString(3);
        const char* name = lua_tostring(state.getState(), 3);
        // Shared by all calls in the process, so this method must stay on one thread and must not
        // be entered again while the result is in use.
        static std::vector<Engine::CInstance*> found; // reused: no allocation per draw
        animated->scene.findInstancesByName(name, found);
        if (found.empty())
            state.error(Util::formatString("Can't render find camera : %s", name));
        // If several instances share the name, the first one found decides: when it is not a
        // camera the call fails, even if a later one is.
        camera = dynamic_cast<Engine::CCamera*>(found.front());
        if (!camera)
            state.error(Util::formatString("Object %s is not a camera", name));
    }
    else
    {
        camera = animated->defaultCamera.get();
        if (!camera)
            state.error("Can't render scene as no camera was defined!");
    }
    // The context keeps a pointer into the camera, not a copy, so the camera must stay alive while
    // the context uses it.
    context.frustum = &camera->frustum;

    double delta = 0.0;
    // A prepare call keeps delta at 0 and leaves firstFrame and lastDate alone, so the first real
    // draw still counts as the first.
    if (!prepareOnly)
    {
        if (animated->firstFrame)
        {
            delta = sceneDate;
            animated->firstFrame = false;
        }
        else
        {
            // If the first draw is at date 12 its delta is 12, and a second at 12.5 gives 0.5. A
            // jump back to 5 gives 0 instead of a negative step, and later deltas count from 5.
            delta = sceneDate - animated->lastDate;
            if (delta < 0)
                delta = 0;
        }
        animated->lastDate = sceneDate;
    }
    context.frameDelta = delta;

    float rangeStart = 0.f, rangeEnd = 0.f;
    animated->animSet.getTimeRange(rangeStart, rangeEnd);
    context.sceneDate = sceneDate;
    // Date 5 in a range ending at 20 gives phase 0.25. The phase is not clamped: date 30 gives
    // 1.5.
    context.phase = rangeEnd > 0.f ? sceneDate / rangeEnd : 0.0; // no animation: phase 0, not a division by 0
    // What the shaders' time parameters and the flares' fades read.
    context.shadingContext.time = sceneDate;
    context.shadingContext.frameTimeStep = delta;
    // Milliseconds here, while the context and the shading context take seconds: date 1.5 becomes
    // 1500.
    animated->scene.sceneTime = float(sceneDate * 1000.0);

    animated->scene.render(&context, false, Util::CRGBA(255, 255, 255, 255));
    // Closes the scene this call opened. In a normal draw the device scene belongs to the caller
    // and stays open.
    if (prepareOnly)
        driver.endScene();
    guard.dismiss();
}
