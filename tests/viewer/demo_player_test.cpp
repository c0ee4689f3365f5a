// The demo-script player and its Lua API against the recording fake device:
// argument checks and their messages, events, effect stepping, the draw's
// delta times, render-target handles, the begin/end-scene state after a
// failing call, the audio calls and the player's destruction.
#include "demo_player.h"

#include "driver3d/driver.h"
#include "driver3d/recording_driver.h"
#include "driver3d/texture.h"
#include "engine/camera.h"
#include "engine/fx_instance.h"
#include "engine/layout.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "fxlib/particle_system.h"
#include "util/lua_bindings.h"
#include "util/lua_exception.h"
#include "util/lua_object.h"
#include "util/lua_state.h"

#include <bass_standin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Driver3DTest::CRecordingDriver;

namespace
{
// A particle system that records the elapsed time of each pass-0 step.
class CCountingSystem : public FXLIB::CParticleSystem
{
public:
    // Not owned. The vector must outlive the last step of this system, so a scene made by stepsFor
    // must not be stepped again after that call has returned.
    std::vector<float>* steps;
    explicit CCountingSystem(std::vector<float>* out, float threshold) : steps(out)
    {
        // fxSimStep derives its step size from this threshold, which is how the tests choose the
        // number of steps.
        setTimeThreshold(threshold);
    }
    void step(uint32_t pass, float elapsed, CParticleSystemShape* shape) override
    {
        // One simulation step may run several passes; counting pass 0 alone gives one entry per
        // step.
        if (pass == 0)
            steps->push_back(elapsed);
        (void)shape;
    }
};

Engine::CCamera* addCamera(Engine::CScene& scene, const std::string& name)
{
    Engine::CCamera* camera = new Engine::CCamera;
    camera->name = name;
    // The first four arguments are left, right, top and bottom, in the order that
    // BindInstanceScalesTheHorizontalExtentsOfCameras reads them back.
    camera->frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 1000.f);
    scene.addInstance(camera);
    camera->updateWorldMatrix();
    return camera;
}

// Connects a player to a recording driver and a fresh Lua state for each test. The tests act
// through Lua chunks and then look at the player's fields, the context and the recorded driver and
// audio calls.
class DemoPlayer : public ::testing::Test
{
protected:
    // Declared first and therefore destroyed last, after the context that was given its address.
    CRecordingDriver driver;
    Engine::CSceneRenderContext ctx;
    std::unique_ptr<Util::CLuaState> lua;
    std::unique_ptr<CDemoPlayer> player;

    void SetUp() override
    {
        Engine::registerClasses();
        driver.init(Driver3D::CDisplaySettings(), "test", false, 0);
        ctx.setDriver(&driver);
        ctx.init();
        ctx.renderTargetPool.setScreenSize(800, 600);
        lua.reset(new Util::CLuaState);
        lua->openLibraries();
        Util::registerLuaMath(*lua);
        Util::CLuaObject table = lua->getGlobals().newTable("demo");
        // The player puts its functions into this table, which is why the chunks call them through
        // demo.
        player.reset(new CDemoPlayer(ctx, table));
        BassStandIn::clearCalls();
        // The records are dropped last, so that calls made during the setup do not count in a
        // test.
        driver.clearRecords();
    }
    void TearDown() override
    {
        // The player goes while the Lua state is still open, because its destruction takes its
        // functions out of the demo table. DestructionAfterTheLuaStateClosedFreesTheRest covers
        // the opposite order.
        player.reset();
        // A test may have closed the state and reset the pointer itself.
        if (lua)
            lua->close();
        lua.reset();
        ctx.releaseDeviceObjects();
        ctx.setDriver(nullptr);
    }

    // Runs the chunk; the Lua error's text, or "" when it ran.
    std::string run(const std::string& chunk)
    {
        // Only Lua errors become text; an exception of another type still fails the test that
        // called run.
        try
        {
            lua->executeChunk(chunk, "test");
        }
        catch (const Util::ELuaException& e)
        {
            return e.what();
        }
        return std::string();
    }

    // A scene known to Lua as the global `name`; owned by Lua's reference.
    CAnimatedScene* newScene(const std::string& name)
    {
        // Holds the scene until the global refers to it. After that the returned raw pointer is
        // good only as long as Lua keeps the scene: giving the global another value lets the
        // collector free it.
        Util::CSmartPtr<CAnimatedScene> scene(new CAnimatedScene);
        scene->scene.setInstanceLayout(new Engine::CLinearLayout);
        scene->scene.setLightLayout(new Engine::CLinearLayout);
        lua->pushRefCounted(scene.get());
        lua_setglobal(lua->getState(), name.c_str());
        return scene.get();
    }

    // Steps one counting effect in a new scene and returns the elapsed times it saw. dt is pasted
    // into the chunk as Lua source, so it can be any Lua number such as 1e30. Without an error
    // pointer a Lua error fails the test; with one it is handed to the caller.
    std::vector<float> stepsFor(float threshold, const std::string& dt, std::string* error = nullptr)
    {
        std::vector<float> steps;
        CAnimatedScene* scene = newScene("fxScene");
        scene->scene.addInstance(new Engine::CFXInstance(nullptr, new CCountingSystem(&steps, threshold)));
        const std::string message = run("demo.fxSimStep(fxScene, " + dt + ")");
        if (error)
            *error = message;
        else
            EXPECT_EQ(message, "");
        return steps;
    }
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---- argument checks

TEST_F(DemoPlayer, RefusedArgumentsRaiseThePlayersMessages)
{
    // This scene gets no camera, which the drawScene case without a camera name depends on.
    newScene("scene");
    struct Case
    {
        const char* chunk;
        const char* error; // "" when the call passes
    };
    // The messages show numbers after their conversion to 32 bits: 2^40 is reported as 2147483647
    // and 0/0, a NaN, as 0. A NaN count of render targets is refused all the same, although the 0
    // it converts to would lie in the [0, 16] range.
    const Case cases[] = {
        {"demo.addEvent(1, 0, 0, {tick = function() end})",
         "Trying to register an event with null or negative duration"},
        {"demo.addEvent(1, -1, 2, {tick = function() end})",
         "Trying to register an event with a start date that is < to 0"},
        {"demo.addEvent(1, 0, 1, {tick = 3})",
         "Trying to register an event with no 'tick' member, or not a function."},
        {"demo.addEvent(1, 0, 1)", "function expect exactly 4 arguments, 3 arguments found instead"},
        {"demo.fxSimStep(scene, -0.1)", "Delta time should be > 0"},
        {"demo.fxSimStep({}, 1)", "expectedType is Scene"},
        {"demo.drawScene(scene, 1)", "Can't render scene as no camera was defined!"},
        {"demo.drawScene(scene, -1)", "Can't animate scene with date < 0"},
        {"demo.drawScene(scene, 1, 'nobody')", "Can't render find camera : nobody"},
        {"demo.setSceneFog(scene, true, CRGBA(1, 2, 3, 4), 5, 5)",
         "Fog start must be different from fog end"},
        {"demo.bloomFilter(1)", "Tex size must be a power of 2 in the range [2, 1024], 1 found instead"},
        {"demo.bloomFilter(2048)",
         "Tex size must be a power of 2 in the range [2, 1024], 2048 found instead"},
        {"demo.bloomFilter(0/0)", "Tex size must be a power of 2 in the range [2, 1024], 0 found instead"},
        {"demo.bloomFilter(2^40)",
         "Tex size must be a power of 2 in the range [2, 1024], 2147483647 found instead"},
        {"demo.reservePow2RT2D(1, 2048, 16)", ""},
        {"demo.reservePow2RT2D(1, 0, 1)",
         "Render target size must be in the [1, 2048] range and be a power of 2, 0 found instead"},
        {"demo.reservePow2RT2D(1, 3, 1)",
         "Render target size must be in the [1, 2048] range and be a power of 2, 3 found instead"},
        {"demo.reservePow2RT2D(1, 4096, 1)", "be a power of 2, 4096 found instead"},
        {"demo.reservePow2RT2D(1, 2^32 + 256, 1)", "be a power of 2, 2147483647 found instead"},
        {"demo.reservePow2RT2D(1, 256, -1)", "Number of allocated RT must be in the [0, 16] range"},
        {"demo.reservePow2RT2D(1, 256, 17)", "Number of allocated RT must be in the [0, 16] range"},
        {"demo.reservePow2RT2D(1, 256, 2^32)", "Number of allocated RT must be in the [0, 16] range"},
        {"demo.reservePow2RT2D(1, 256, 0/0)", "Number of allocated RT must be in the [0, 16] range"},
        {"demo.reserveScreenSizedRT(1, 2^31)", "Number of allocated RT must be in the [0, 16] range"},
        {"demo.reservePow2RT2D(2^32, 256, 1)", "expectedType is enum value"},
        {"demo.reservePow2RTCubic(0, 256, 1)", "Depth stencil can't be used when allocating cubic RTs"},
        {"demo.reservePow2RTCubic(4, 256, 1)", "Depth stencil can't be used when allocating cubic RTs"},
        {"demo.reservePow2RTCubic(1, 256, 0)", ""},
        {"demo.allocPow2RT2D(1, 1)", ""},
        {"demo.allocPow2RT2D(1, 2048)", "Failed to allocate pow 2D render target : format = 1"},
        {"demo.allocPow2RT2D(1, 0/0)", "be a power of 2, 0 found instead"},
        {"demo.setRT(nil, nil)", ""},
        {"demo.setRT(demo.allocPow2RT2D(0, 64), nil)", "first param must be a color render target"},
        {"demo.setRT(nil, demo.allocPow2RT2D(1, 64))",
         "second param must be a depth/stencil color render target"},
        {"demo.setRT(scene, nil)",
         "Bad type for argument 1, CAnimatedScene type found instead, render target expected"},
        {"demo.freeRT(nil)", "expectedType is render target"},
        {"demo.supportRTFormat(28)", "expectedType is enum value"},
        {"demo.supportRTFormat(0/0)", "expectedType is enum value"},
        {"demo.playMP3(scene)", "expectedType is MP3"},
        {"demo.stopMP3(5)", "expectedType is CRefCounter"},
        {"demo.setSceneFog(scene, true, CRGBA(1, 2, 3, 4), 5, 6)", ""},
        {"demo.swapBuffers(1)", "function expect exactly 0 arguments, 1 arguments found instead"},
    };
    for (const Case& c : cases)
    {
        // All cases share one player and one pool, so what a passing case reserves or allocates is
        // still there for the later ones.
        const std::string error = run(c.chunk);
        if (c.error[0] == 0)
            EXPECT_EQ(error, "") << c.chunk;
        else
            EXPECT_TRUE(contains(error, c.error)) << c.chunk << " -> " << error;
    }
    // A refused addEvent must leave nothing behind; an event stored before its arguments were
    // checked would show up here.
    EXPECT_TRUE(player->events.empty());
}

TEST_F(DemoPlayer, EventsKeepTheirValuesInRegistrationOrder)
{
    // The tick of t2 is print, a function written in C, which has to be accepted just like a Lua
    // closure.
    EXPECT_EQ(run("t1 = {tick = function() end} t2 = {tick = print}\n"
                  "demo.addEvent(7, 0, 1.5, t1) demo.addEvent(8, 2, 3, t2)"),
              "");
    ASSERT_EQ(player->events.size(), 2u);
    EXPECT_DOUBLE_EQ(player->events[0]->argument, 7.0);
    EXPECT_DOUBLE_EQ(player->events[0]->start, 0.0);
    EXPECT_DOUBLE_EQ(player->events[0]->end, 1.5);
    EXPECT_TRUE(player->events[0]->tick.isFunction());
    EXPECT_DOUBLE_EQ(player->events[1]->argument, 8.0);
    lua_getglobal(lua->getState(), "t2");
    Util::CLuaObject t2(*lua, "t2");
    EXPECT_TRUE(player->events[1]->table.equals(t2));
    EXPECT_EQ(run("demo.stopDemo()"), "");
    EXPECT_TRUE(player->stopRequested);
}

// ---- effects

TEST_F(DemoPlayer, FxSimStepStepsEveryEffectByHalfItsThreshold)
{
    EXPECT_TRUE(stepsFor(0.15f, "0").empty());
    // The step is half of 0.15, that is 0.075. 0.2 / 0.075 is about 2.67 and is rounded up to 3
    // steps, so the effect advances by 0.225, slightly past dt. In the last check 0.01 / 0.5 is
    // 0.02, which still rounds up to one step.
    const std::vector<float> steps = stepsFor(0.15f, "0.2");
    ASSERT_EQ(steps.size(), 3u);
    for (float step : steps)
        EXPECT_NEAR(step, 0.075f, 1e-6f);
    // Every instance gets at least one step.
    EXPECT_EQ(stepsFor(1.f, "0.01").size(), 1u);
}

TEST_F(DemoPlayer, FxSimStepCountsWholeStepsUpToItsCap)
{
    // The first two cases bracket the cap: 2 / 0.0005 is 4000 steps and must fit, while 3 / 0.0005
    // would be 6000 and must not. Moving the cap out of that range means choosing new cases.
    const uint32_t cap = CDemoPlayer::maxFxSimSteps;
    struct Case
    {
        float threshold;
        const char* dt;
        size_t count;
        float step;
    };
    // The last two ratios, 5e9 and 2e60, do not fit a 32-bit count, and the last does not even fit
    // a float. The limit therefore has to apply before the ratio is turned into an integer.
    const Case cases[] = {
        {0.001f, "2", 4000, 0.0005f},              // just under the cap: half thresholds
        {0.001f, "3", cap, 3.f / float(cap)},      // over it: equal shares of dt
        {1e-10f, "0.25", cap, 0.25f / float(cap)}, // a float sum of these never reaches dt
        {1e-30f, "1e30", cap, 1e30f / float(cap)}, // the ratio is beyond any count
    };
    for (const Case& c : cases)
    {
        const std::vector<float> steps = stepsFor(c.threshold, c.dt);
        ASSERT_EQ(steps.size(), c.count) << c.threshold << " " << c.dt;
        // The tolerance is relative because the expected steps reach from about 5e-5 to more than
        // 1e26; one fixed tolerance could not serve both ends.
        EXPECT_NEAR(steps.front(), c.step, c.step * 1e-5f) << c.threshold << " " << c.dt;
        // A shorter last step that only made up the remainder of dt would differ from the first.
        EXPECT_EQ(steps.front(), steps.back());
    }
}

TEST_F(DemoPlayer, FxSimStepStepsAnEffectWithoutThresholdOnceByDt)
{
    // Half of any of these is no usable step size, so the whole dt is taken at once. NaN needs its
    // own case because it fails every ordered comparison: a check for threshold <= 0 does not
    // catch it.
    for (float threshold : {0.f, -1.f, std::numeric_limits<float>::quiet_NaN()})
    {
        const std::vector<float> steps = stepsFor(threshold, "0.25");
        ASSERT_EQ(steps.size(), 1u) << threshold;
        EXPECT_NEAR(steps[0], 0.25f, 1e-6f);
    }
}

// ---- drawing

TEST_F(DemoPlayer, DrawSceneDeltaTimesAndPreDrawScene)
{
    CAnimatedScene* scene = newScene("scene");
    Engine::CCamera* camera = addCamera(scene->scene, "cam");
    scene->defaultCamera = camera;

    driver.beginScene();
    EXPECT_EQ(run("demo.preDrawScene(scene, 3)"), "");
    EXPECT_DOUBLE_EQ(ctx.frameDelta, 0.0);
    // The preparing draw at date 3 must not use up the first frame. Had it stored its date, the
    // drawScene at 5 would get a delta of 2 instead of 5.
    EXPECT_TRUE(scene->firstFrame);
    EXPECT_DOUBLE_EQ(scene->lastDate, 0.0);
    EXPECT_TRUE(driver.isSceneEnded()); // preDrawScene ends the scene it began

    driver.beginScene();
    EXPECT_EQ(run("demo.drawScene(scene, 5)"), "");
    // The delta is the new date minus lastDate: 5 - 0 = 5 here, then 6.5 - 5 = 1.5. Going back to
    // date 2 would give -4.5; the delta is held at 0 instead, while lastDate still follows to 2.
    EXPECT_DOUBLE_EQ(ctx.frameDelta, 5.0);
    EXPECT_DOUBLE_EQ(ctx.sceneDate, 5.0);
    EXPECT_EQ(ctx.frustum, &camera->frustum);
    // Scripts give dates in seconds; sceneTime is in milliseconds.
    EXPECT_FLOAT_EQ(scene->scene.sceneTime, 5000.f);
    EXPECT_FALSE(scene->firstFrame);
    EXPECT_EQ(run("demo.drawScene(scene, 6.5, 'cam')"), "");
    EXPECT_DOUBLE_EQ(ctx.frameDelta, 1.5);
    // The shading context reads the same clock (time parameters, flare fades).
    EXPECT_DOUBLE_EQ(ctx.shadingContext.frameTimeStep, 1.5);
    EXPECT_DOUBLE_EQ(ctx.shadingContext.time, 6.5);
    EXPECT_EQ(run("demo.drawScene(scene, 2)"), "");
    EXPECT_DOUBLE_EQ(ctx.frameDelta, 0.0);
    EXPECT_DOUBLE_EQ(scene->lastDate, 2.0);

    // preDrawScene changes neither firstFrame nor lastDate.
    EXPECT_EQ(run("demo.preDrawScene(scene, 9)"), "");
    EXPECT_DOUBLE_EQ(scene->lastDate, 2.0);
    EXPECT_DOUBLE_EQ(ctx.frameDelta, 0.0);

    // preDrawScene is refused from here on, so the successful calls to it have to come before this
    // line.
    player->startRenderLoop();
    EXPECT_TRUE(contains(run("demo.preDrawScene(scene, 9)"),
                         "'preDrawScene' must be called prior to render loop, for caching purposes"));

    // A name of an instance that is not a camera.
    Engine::CFXInstance* effect = new Engine::CFXInstance(nullptr, nullptr);
    effect->name = "notACamera";
    scene->scene.addInstance(effect);
    // The name is found but the instance has the wrong type, which gives a different message from
    // the one for an unknown name.
    EXPECT_TRUE(contains(run("demo.drawScene(scene, 1, 'notACamera')"), "Object notACamera is not a camera"));
}

// Default-camera rule: the last camera of the walk, except that once an
// animated camera was chosen only cameras animated in their hierarchy
// replace it.
TEST_F(DemoPlayer, DefaultCameraTable)
{
    struct Case
    {
        std::vector<bool> animated; // per camera in walk order
        int chosen;
    };
    // In {true, false} camera 0 sets animatedChosen, so camera 1, which is not animated, cannot
    // replace it. In {false, true, true, false} the choice moves from 0 to 1 to 2 and then stays,
    // because camera 3 is not animated.
    const Case cases[] = {
        {{false}, 0},
        {{false, false, false}, 2},
        {{true, false}, 0},
        {{false, true, false}, 1},
        {{true, false, true}, 2},
        {{false, true, true, false}, 2},
    };
    for (const Case& c : cases)
    {
        CAnimatedScene scene;
        std::vector<std::unique_ptr<Engine::CCamera>> cameras;
        // Carries the rule from one bindInstance call to the next, so it has to start as false for
        // each new walk over a scene.
        bool animatedChosen = false;
        for (size_t i = 0; i < c.animated.size(); ++i)
        {
            cameras.emplace_back(new Engine::CCamera);
            cameras.back()->name = "cam" + std::to_string(i);
            if (c.animated[i])
                cameras.back()->enableAnimation(true);
            scene.bindInstance(cameras.back().get(), 1.f, animatedChosen);
        }
        EXPECT_EQ(scene.defaultCamera.get(), cameras[size_t(c.chosen)].get())
            << "case with " << c.animated.size();
    }
}

TEST_F(DemoPlayer, BindInstanceScalesTheHorizontalExtentsOfCameras)
{
    CAnimatedScene scene;
    Engine::CCamera camera;
    camera.frustum.init(-2.f, 2.f, 1.f, -1.f, 1.f, 100.f);
    bool animatedChosen = false;
    // 4/3 * 0.75 is 1, so this call leaves the extents at -2 and 2. The second call doubles them
    // to -4 and 4, while top and bottom keep their values in both.
    scene.bindInstance(&camera, 4.f / 3.f * 0.75f, animatedChosen);
    scene.bindInstance(&camera, 2.f, animatedChosen); // scaled again at each load
    EXPECT_FLOAT_EQ(camera.frustum.left, -4.f);
    EXPECT_FLOAT_EQ(camera.frustum.right, 4.f);
    EXPECT_FLOAT_EQ(camera.frustum.top, 1.f);
    EXPECT_FLOAT_EQ(camera.frustum.bottom, -1.f);
}

// ---- bloom

TEST_F(DemoPlayer, BloomFilterDefaultsAndClamps)
{
    driver.beginScene();
    EXPECT_EQ(run("demo.bloomFilter()"), "");
    bool made256 = false;
    for (const std::string& call : driver.calls)
    {
        // rfind with position 0 can match only at the start of the text, so it serves as a prefix
        // test here and further down. Without arguments the filter works on 256 x 256 targets.
        made256 = made256 || call.rfind("createRenderTarget2D(1, 256, 256", 0) == 0;
        // Pre scale 1 and threshold 0 use the plain blur: no bright-pass constant.
        EXPECT_NE(call.rfind("setPixelShaderConstant4f(1,", 0), 0u) << call;
    }
    EXPECT_TRUE(made256);
    // The scene was begun before the filter ran and has to be begun after it as well.
    EXPECT_FALSE(driver.isSceneEnded());

    driver.clearRecords();
    EXPECT_EQ(run("demo.bloomFilter(64, 3, -1)"), ""); // clamped to 1 and 0
    for (const std::string& call : driver.calls)
        EXPECT_NE(call.rfind("setPixelShaderConstant4f(1,", 0), 0u) << call;

    driver.clearRecords();
    // For scale 0.5 and threshold 0.25 the constant holds 0.0625 and -0.03125, an eighth of the
    // scale and minus an eighth of the threshold. The whole recorded text is compared, and it must
    // occur exactly once.
    EXPECT_EQ(run("demo.bloomFilter(64, 0.5, 0.25)"), "");
    int brightPasses = 0;
    for (const std::string& call : driver.calls)
        brightPasses += call == "setPixelShaderConstant4f(1, 0.0625, -0.03125, 0, 0)";
    EXPECT_EQ(brightPasses, 1);
}

// ---- the begin/end-scene state after failing calls

TEST_F(DemoPlayer, FailingCallsLeaveTheBeginEndSceneStateAsFound)
{
    CAnimatedScene* scene = newScene("scene");
    addCamera(scene->scene, "cam");
    const char* failing[] = {
        "demo.preDrawScene(scene, -1)",
        "demo.preDrawScene(scene, 1, 'nobody')",
        "demo.preDrawScene({}, 1)",
        "demo.drawScene(scene, 1, 'nobody')",
        "demo.bloomFilter(64)", // the pool cannot give the work targets
        "demo.setRT(nil, demo.allocPow2RT2D(1, 64))",
    };
    // Each chunk runs once with the scene ended and once with it begun. A call that switches the
    // state on its way to the error has to switch it back before the error leaves it.
    for (bool begun : {false, true})
        for (const char* chunk : failing)
        {
            // The state is changed only when it differs from the wanted one, so that beginScene
            // and endScene calls stay paired.
            if (begun && driver.isSceneEnded())
                driver.beginScene();
            if (!begun && !driver.isSceneEnded())
                driver.endScene();
            // Only the bloom chunk is to run out of render targets. The setRT chunk needs its 64 x
            // 64 target to be created, so that it fails on the kind of target and not on the
            // allocation.
            driver.failRenderTargetAfter = std::string(chunk).find("bloom") != std::string::npos ? 0 : -1;
            const bool before = driver.isSceneEnded();
            EXPECT_NE(run(chunk), "") << chunk;
            EXPECT_EQ(driver.isSceneEnded(), before) << chunk << " begun " << begun;
        }
}

// ---- render targets and their Lua values

TEST_F(DemoPlayer, ARenderTargetIsAlwaysTheSameLuaValue)
{
    Util::CSmartPtr<Driver3D::CTexture> target = driver.createRenderTarget2D(1, 64, 64, "", false);
    Util::CLuaObject& first = player->getRTHandle(target.get());
    Util::CLuaObject& second = player->getRTHandle(target.get());
    // The addresses are compared, not just the values: one stored record per target is what lets
    // scripts compare targets with rawequal, as the chunk below does.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(player->rtHandles.size(), 1u);
    // Null has a record of its own that holds nil. It is made on the first request and found again
    // on the second, so the count grows from 1 to 2 and no further.
    EXPECT_TRUE(player->getRTHandle(nullptr).isNil());
    EXPECT_TRUE(player->getRTHandle(nullptr).isNil());
    EXPECT_EQ(player->rtHandles.size(), 2u);

    // freeRT gives the target back to the pool, and the next request for the same format and size
    // gets it again, so b is the same value as a. getRT returns two values even when there is no
    // depth target, which select('#') can see while a plain assignment cannot.
    EXPECT_EQ(run("a = demo.allocPow2RT2D(1, 128) demo.freeRT(a) b = demo.allocPow2RT2D(1, 128)\n"
                  "assert(rawequal(a, b)) demo.setRT(a, nil)\n"
                  "c, d = demo.getRT() assert(rawequal(c, a)) assert(d == nil)\n"
                  "assert(select('#', demo.getRT()) == 2)"),
              "");
    // A cube target is accepted as colour target.
    EXPECT_EQ(run("demo.reservePow2RTCubic(1, 32, 1)"), "");
    std::vector<Driver3D::CTexture*> pooled;
    // The API can reserve cube targets but has no function that hands one out, so the test takes
    // it from the pool and makes it a global itself.
    ctx.renderTargetPool.getAllRTs(pooled);
    Driver3D::CTexture* cube = nullptr;
    for (Driver3D::CTexture* t : pooled)
        if (t->getType() == Driver3D::TEXTURE_CUBE_RENDER_TARGET)
            cube = t;
    ASSERT_NE(cube, nullptr);
    player->getRTHandle(cube).push();
    lua_setglobal(lua->getState(), "cube");
    EXPECT_EQ(run("demo.setRT(cube, nil)"), "");
    Driver3D::CRenderTargetSet set;
    driver.getRenderTargets(set);
    EXPECT_EQ(set.colorTargets[0].get(), cube);
    // Every pooled target has its value after a reserve.
    for (Driver3D::CTexture* t : pooled)
    {
        bool found = false;
        for (const CDemoPlayer::CRTHandle& record : player->rtHandles)
            found = found || record.target.get() == t;
        EXPECT_TRUE(found);
    }
    // The first freeRT gives back a target that was properly allocated and must pass; at the
    // latest the second release of the cube has to be refused.
    EXPECT_TRUE(contains(run("demo.freeRT(demo.allocPow2RT2D(1, 16)) demo.freeRT(cube) demo.freeRT(cube)"),
                         "Couldn't release Render Target : not allocated or bad type"));
    EXPECT_EQ(run("assert(demo.supportRTFormat(1) == true)"), "");
    // Switched off in the driver's caps, so that 3 remains a valid enum value and the call fails
    // on the missing support instead.
    driver.caps.renderTargetFormats[3] = false;
    EXPECT_TRUE(contains(run("demo.allocPow2RT2D(3, 16)"),
                         "Trying to allocate a render target with unsupported format : format = 3"));
    EXPECT_EQ(run("assert(type(demo.isRTLost(a, true)) == 'boolean')"), "");
}

// ---- numbers from scripts

TEST_F(DemoPlayer, ScriptNumbersConvertWithoutOverflow)
{
    int32_t out = 0;
    struct Case
    {
        double value;
        bool fits;
        int32_t out;
    };
    // Fractions are cut towards zero. The output is written even when the value does not fit: it
    // gets the nearer limit, or 0 for NaN. The smallest value is spelled as a subtraction because
    // 2147483648 alone is too large for an int literal.
    const Case cases[] = {
        {3.9, true, 3},
        {-3.9, true, -3},
        {2147483647.0, true, 2147483647},
        {2147483648.0, false, 2147483647},
        {-2147483649.0, false, -2147483647 - 1},
        {std::nan(""), false, 0},
        {1e300, false, 2147483647},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(DemoNumbers::toInt32(c.value, out), c.fits) << c.value;
        EXPECT_EQ(out, c.out) << c.value;
    }
    EXPECT_EQ(DemoNumbers::dateToMilliseconds(1.5), 1500u);
    // 1e12 seconds are 1e15 milliseconds. The result is unsigned, yet it is limited to the largest
    // signed 32-bit value.
    EXPECT_EQ(DemoNumbers::dateToMilliseconds(1e12), 2147483647u);
    EXPECT_EQ(DemoNumbers::dateToMilliseconds(std::nan("")), 0u);
    // The offset counts samples at 44100 per second, so 2 seconds give 88200. Too large values
    // wrap instead of being clamped: 4410000000 - 4294967296 leaves 115032704 for 100000 seconds.
    EXPECT_EQ(DemoNumbers::mp3Offset(2.0), 88200u);
    EXPECT_EQ(DemoNumbers::mp3Offset(-1.0), 0u);
    EXPECT_EQ(DemoNumbers::mp3Offset(std::nan("")), 0u);
    // 100000 s = 4,410,000,000 samples: the low 32 bits.
    EXPECT_EQ(DemoNumbers::mp3Offset(100000.0), uint32_t(4410000000ull & 0xFFFFFFFFull));
    EXPECT_EQ(DemoNumbers::mp3Offset(1e300), 0xFFFFFFFFu); // int64 saturated, low bits all set

    // A far date still animates and draws (clamped milliseconds).
    CAnimatedScene* scene = newScene("scene");
    scene->defaultCamera = addCamera(scene->scene, "cam");
    driver.beginScene();
    EXPECT_EQ(run("demo.drawScene(scene, 1e12)"), "");
}

// ---- music

TEST_F(DemoPlayer, Mp3WithSoundOffTouchesNothing)
{
    // With sound off the missing file raises no error, and the script gets an object it can pass
    // on. Dropping m and collecting inside the chunk destroys that object before the calls are
    // checked, so an unwanted stream release would be seen.
    EXPECT_EQ(run("m = demo.loadMP3('/no/such/file.mp3', 3) demo.playMP3(m, 1) demo.stopMP3(m) m = nil"
                  " collectgarbage()"),
              "");
    EXPECT_TRUE(BassStandIn::calls().empty());
    {
        // Covers the destructor of an object that never opened a stream: stream is 0 and must not
        // be freed.
        CDemoPlayer::CMP3 mp3;
        EXPECT_EQ(mp3.stream, 0u);
    }
    EXPECT_TRUE(BassStandIn::calls().empty());
}

TEST_F(DemoPlayer, Mp3WithSoundOnOpensPlaysStopsAndFrees)
{
    const std::string path = ::testing::TempDir() + "demo_player_music.mp3";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(200000, 'x');
    }
    // Set after construction, so the player has to look at this flag when loadMP3 is called.
    player->soundEnabled = true;
    EXPECT_EQ(
        run("m = demo.loadMP3('" + path + "', 1) demo.playMP3(m) demo.stopMP3(m) m = nil collectgarbage()"),
        "");
    // The fourth call, the release of the stream, comes from the collector destroying m, so it
    // depends on m = nil and collectgarbage() at the end of the chunk.
    const std::vector<std::string> calls = BassStandIn::calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].rfind("BASS_StreamCreateFile " + path + " 44100 0 0x20000 -> ", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind("BASS_ChannelPlay ", 0), 0u);
    EXPECT_EQ(calls[2].rfind("BASS_ChannelStop ", 0), 0u);
    EXPECT_EQ(calls[3].rfind("BASS_StreamFree ", 0), 0u);
    EXPECT_EQ(BassStandIn::openStreams(), 0u);

    BassStandIn::clearCalls();
    EXPECT_TRUE(contains(run("m = demo.loadMP3('/no/such/file.mp3')"), "Unable to load /no/such/file.mp3"));
    // The error leaves the chunk before the assignment, so m keeps the nil from the chunk before.
    EXPECT_EQ(run("assert(m == nil)"), "");
    ASSERT_EQ(BassStandIn::calls().size(), 1u); // the refused open, no free
    std::remove(path.c_str());
}

// ---- lifetime

TEST_F(DemoPlayer, ResetTwiceAndTheObjectRegistry)
{
    EXPECT_TRUE(driver.isObjectRegistered(player->getRegistryEntry()));
    EXPECT_EQ(run("demo.addEvent(1, 0, 1, {tick = print})"), "");
    // Gives reset something to undo, together with the event and the started render loop.
    player->date = 4.0;
    player->startRenderLoop();
    player->reset();
    // The second call must find nothing left to do: the count below allows a single
    // unregisterObject for both.
    player->reset();
    EXPECT_TRUE(player->events.empty());
    EXPECT_DOUBLE_EQ(player->date, -1.0);
    EXPECT_TRUE(player->beforeRenderLoop);
    EXPECT_FALSE(driver.isObjectRegistered(player->getRegistryEntry()));
    int unregisters = 0;
    for (const std::string& call : driver.calls)
        unregisters += call.rfind("unregisterObject(", 0) == 0;
    EXPECT_EQ(unregisters, 1);
}

TEST_F(DemoPlayer, DestructionRemovesTheApiAndStopsStartedAudioOnce)
{
    EXPECT_EQ(run("assert(type(demo.drawScene) == 'function')"), "");
    player->soundEnabled = true;
    // Enabled sound is not enough to shut audio down; the destructor must leave the audio library
    // alone unless it was started.
    player->audioStarted = false;
    player.reset();
    EXPECT_TRUE(BassStandIn::calls().empty());
    // The table itself survives the player with its functions removed; if demo were nil, indexing
    // it would raise an error here.
    EXPECT_EQ(run("assert(demo.drawScene == nil and demo.getRT == nil)"), "");

    // A second player can fill the same table again after the first one has gone.
    player.reset(new CDemoPlayer(ctx, lua->getGlobals().get("demo"), true));
    player->audioStarted = true;
    player.reset();
    // Playback is stopped before the library is freed, and each call is made once.
    EXPECT_EQ(BassStandIn::calls(), (std::vector<std::string>{"BASS_Stop -> 1", "BASS_Free -> 1"}));
}

TEST_F(DemoPlayer, DestructionAfterTheLuaStateClosedFreesTheRest)
{
    EXPECT_EQ(run("scene = nil t = demo.allocPow2RT2D(1, 32) demo.addEvent(1, 0, 1, {tick = print})"), "");
    EXPECT_EQ(player->rtHandles.size(), 1u);
    // Closing the state first makes the player's Lua objects invalid, so its destructor can no
    // longer reach the demo table but still has to free its own records and events.
    lua->close();
    lua.reset();
    EXPECT_FALSE(player->apiTable.isValid());
    // Fetched while the player exists; afterwards it serves only as a key for the lookup.
    Driver3D::IResourceListener* entry = player->getRegistryEntry();
    player.reset(); // no name removal; records and events freed (the asan build sees leaks)
    EXPECT_FALSE(driver.isObjectRegistered(entry));
}

TEST_F(DemoPlayer, TheApiTableHasTheFunctionsInOrder)
{
    int count = 0;
    const Util::CLuaFunctionEntry* api = CDemoPlayer::getApi(count);
    const char* names[] = {"addEvent",
                           "loadScene",
                           "setSkyScene",
                           "setSceneFog",
                           "fxSimStep",
                           "drawScene",
                           "preDrawScene",
                           "clearBuffers",
                           "swapBuffers",
                           "loadMP3",
                           "playMP3",
                           "stopMP3",
                           "stopDemo",
                           "bloomFilter",
                           "reserveScreenSizedRT",
                           "reservePow2RT2D",
                           "reservePow2RTCubic",
                           "allocPow2RT2D",
                           "allocScreenSizedRT",
                           "freeRT",
                           "isRTLost",
                           "setRT",
                           "getRT",
                           "supportRTFormat"};
    // Has to stop the test on a mismatch, because the loop uses count to index names. A new API
    // function needs its name at the same position here and a higher count.
    ASSERT_EQ(count, 24);
    for (int i = 0; i < count; ++i)
        EXPECT_STREQ(api[i].name, names[i]);
    EXPECT_EQ(run("demo.clearBuffers(1, CRGBA(16, 32, 48, 255), 0.5, 2) demo.swapBuffers()"), "");
    int presents = 0;
    for (const std::string& call : driver.calls)
        presents += call.rfind("present(", 0) == 0;
    EXPECT_EQ(presents, 1);
}
} // namespace
