// The demo and the viewer's frame-side operations against the recording fake:
// text unscrambling, the demo's shader parameters and Lua factories, the
// shipped scripts, the viewer dialog's clipboard copy and resets, the demo
// dialog (sliders, scene switches), the window state, the clocks, the window
// hook and the light picking.
#include "demo_player.h"
#include "demo_shader_params.h"
#include "lumenfold_demo.h"

#include "log_capture.h"
#include "recording_driver.h"
#include "scene_writer.h"
#include "temp_dir.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "anim/track.h"
#include "engine/camera.h"
#include "engine/light.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/lua_shading_api.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "sl/node.h"
#include "util/file_stream.h"
#include "util/lua_state.h"
#include "util/path.h"
#include "util/keyboard.h"
#include "util/timer.h"

#include <dinput.h>
#include <dinput_feed.h>
#include <dxut.h>
#include <win32_standin.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
// ---- text unscrambling ---------------------------------------------------

TEST(DemoUnscramble, StoredTextsReadBackAndEveryPrintableByteRoundTrips)
{
    EXPECT_EQ("Lumenfold demo", Util::unscramble(g_scrambledDemoTitle));
    EXPECT_EQ("https://example.org/lumenfold", Util::unscramble(g_scrambledDemoAddress));
    // Applying the function twice must give the byte back. Letters swap in pairs, as 'A' (0x41)
    // and '~' (0x7E) do. The loop stops at 0x7E because 0x7F ^ 0x3F is 0x40, a byte that is kept,
    // so 0x7F would not come back.
    for (int c = 0x20; c <= 0x7E; ++c)
    {
        const std::string one(1, char(c));
        EXPECT_EQ(one, Util::unscramble(Util::unscramble(one))) << "byte " << c;
    }
    // Bytes up to 64 and those above 127 (negative as signed bytes) are kept.
    EXPECT_EQ(std::string("@ 9\x80\xff"), Util::unscramble(std::string("@ 9\x80\xff")));
    EXPECT_EQ("~", Util::unscramble("A")); // 0x41 ^ 0x3F
}

// ---- shader parameters ---------------------------------------------------

struct ParamCase
{
    // Makes a new parameter of the row's class. The caller takes the object over; the tests put it
    // into a smart pointer at once.
    SL::CShaderParam* (*make)();
    const char* name;
    SL::CShaderClassId id;
    // The global that getValue reads for this class. The test writes through this pointer, so a
    // class wired to another class's level shows up as a wrong value.
    float* level;
};

// Wraps `new T` in a plain function, so that the four classes can sit in one table as function
// pointers of the same type.
template <class T> SL::CShaderParam* make()
{
    return new T;
}

// The order of the rows matters: the factory test further down pairs its script names with this
// table by index.
const ParamCase ParamCases[] = {
    {&make<SL::CShaderParamStaticAmbientLevel>,
     "CShaderParamStaticAmbientLevel",
     {0x619e7169, 0x1cb66231},
     &g_staticAmbientLevel},
    {&make<SL::CShaderParamDynamicAmbientLevel>,
     "CShaderParamDynamicAmbientLevel",
     {0x2bb10d08, 0x53ee376e},
     &g_dynamicAmbientLevel},
    {&make<SL::CShaderParamBumpiness>, "CShaderParamBumpiness", {0x6ae522db, 0x23d63080}, &g_bumpiness},
    {&make<SL::CShaderParamDirectLightingLevel>,
     "CShaderParamDirectLightingLevel",
     {0x66a54463, 0x28b82dff},
     &g_directLightingLevel},
};

// Runs the same checks on each row: name and id, equality with a second object and with a clone,
// inequality with the other three classes, and the value read from the global level.
TEST(DemoShaderParams, NamesIdsValuesAndEquality)
{
    SL::CShadingContext ctx;
    for (size_t i = 0; i < 4; ++i)
    {
        const ParamCase& c = ParamCases[i];
        SCOPED_TRACE(c.name);
        // Two separate objects of one class, so that isEqual has to compare more than addresses.
        Util::CSmartPtr<SL::CShaderParam> a(c.make()), b(c.make());
        EXPECT_EQ(c.name, a->getClassName());
        EXPECT_TRUE(a->getClassId() == c.id);
        EXPECT_TRUE(a->isEqual(*b));
        Util::CSmartPtr<SL::CShaderParam> copy(a->clone());
        EXPECT_TRUE(copy->isEqual(*a));
        EXPECT_EQ(c.name, copy->getClassName());
        // Equality has to tell the classes apart. With the level not part of the node, two
        // parameters that differ just in class would otherwise pass as the same shader input.
        for (size_t j = 0; j < 4; ++j)
            if (j != i)
            {
                Util::CSmartPtr<SL::CShaderParam> other(ParamCases[j].make());
                EXPECT_FALSE(a->isEqual(*other)) << ParamCases[j].name;
            }
        // The levels are globals shared by the whole test program. The old value goes back before
        // the checks, because other tests expect a level of 1.
        const float saved = *c.level;
        *c.level = 0.25f;
        // The level is set after `a` was made, so this also shows that getValue reads the global
        // at the call and keeps no copy from construction.
        Util::CVector4 value;
        a->getValue(ctx, &value);
        *c.level = saved;
        // Exact: the level is copied, not computed.
        EXPECT_EQ(0.25f, value.x);
        EXPECT_EQ(0.25f, value.y);
        EXPECT_EQ(0.25f, value.z);
        // The level fills x, y and z, while w stays 1 whatever the level is.
        EXPECT_EQ(1.f, value.w);
        EXPECT_EQ(1, a->getNumRows());
        EXPECT_EQ(1, a->getMaxArraySize());
    }
}

// Calls each factory the way a material script would, then looks at the node it returned from the
// C++ side.
TEST(DemoShaderParams, FactoriesReturnParameterNodesOfTheirClass)
{
    Util::CLuaState lua;
    lua.openLibraries();
    registerDemoSliderFactories(lua);
    // Same order as ParamCases, which supplies the expected class name for index i.
    const char* const names[] = {"static_ambient_level_slider", "dynamic_ambient_level_slider",
                                 "bumpiness_slider", "direct_lighting_level_slider"};
    for (size_t i = 0; i < 4; ++i)
    {
        // The chunk leaves its result in a global, from where the next line can put it on the Lua
        // stack for toRefCounted.
        lua.executeChunk(std::string("factory_result = ") + names[i] + "()", "test");
        lua_getglobal(lua.getState(), "factory_result");
        auto* node = dynamic_cast<SL::CNode*>(lua.toRefCounted(-1));
        // ASSERT rather than EXPECT, since the lines below dereference the node. The check of the
        // parameter count guards params[0] in the same way.
        ASSERT_NE(nullptr, node) << names[i];
        EXPECT_EQ(SL::NODE_PARAM, node->kind);
        EXPECT_EQ(SL::VALUE_RGBA, node->valueType);
        ASSERT_EQ(1u, node->params.size());
        EXPECT_STREQ(ParamCases[i].name, node->params[0]->getClassName().c_str());
        // Takes off the value pushed by lua_getglobal, so the stack does not grow from one factory
        // to the next.
        lua_pop(lua.getState(), 1);
    }
}

// ---- shipped scripts -----------------------------------------------------

// The names of the global functions a script defines.
std::vector<std::string> functionsDefinedBy(const std::string& file)
{
    // Works by difference: the global functions are listed before and after the script runs, and
    // the new names are returned. The libraries, the shading functions and the slider factories
    // are registered before the first listing and so drop out. A script that redefines one of
    // those names would not have it reported.
    Util::CLuaState lua;
    lua.openLibraries();
    Engine::registerShadingApi(lua);
    registerDemoSliderFactories(lua);
    std::set<std::string> before;
    lua_State* L = lua.getState();
    // Adds the string keys of the global table whose values are functions. The stack is left as it
    // was found, so the lambda can run twice on the same state.
    auto collect = [L](std::set<std::string>& names)
    {
        lua_pushglobaltable(L);
        // A nil key makes lua_next start at the first entry.
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            // The key's type is tested before lua_tostring, which turns a number key into a string
            // in place and would confuse the next lua_next.
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION)
                names.insert(lua_tostring(L, -2));
            // Drops the value and keeps the key, which lua_next needs to find the following entry.
            lua_pop(L, 1);
        }
        // Takes the global table off; lua_next has already removed the last key when it returned
        // 0.
        lua_pop(L, 1);
    };
    collect(before);
    std::string text;
    // The name is relative, so the caller must have made the script's directory the current one.
    Util::loadFileToString(file, text);
    lua.executeChunk(text, file);
    std::set<std::string> after;
    collect(after);
    std::vector<std::string> defined;
    // The set is sorted, so the names come back in alphabetical order whatever their order in the
    // script.
    for (const std::string& name : after)
        if (!before.count(name))
            defined.push_back(name);
    return defined;
}

// Finds the functions of both scripts by running them, so a material added to a script is tested
// without a change here. Each one is called without arguments and has to give a usable result and
// a log with nothing but the opening of its script.
TEST(DemoScripts, EveryMaterialFunctionGivesAnAcceptedTableWiredToTheSliders)
{
    TempDir dir;
    const std::string old = Util::getCurrentDirectory();
    for (const char* file : {"materials.lua", "light_materials.lua"})
        std::filesystem::copy_file(std::string(LF_DEMO_CONTENT_DIR) + "/" + file, dir.path() + "/" + file);
    // The scripts are opened by bare name from here on, which is also why the expected log lines
    // hold no directory.
    Util::setCurrentDirectory(dir.path());
    for (const char* file : {"materials.lua", "light_materials.lua"})
    {
        const std::vector<std::string> functions = functionsDefinedBy(file);
        // Without this check a script that defined nothing would pass, as the loop below would
        // have no turns.
        EXPECT_FALSE(functions.empty()) << file;
        for (const std::string& function : functions)
        {
            SCOPED_TRACE(std::string(file) + ": " + function);
            // A new state for each function: nothing left by the previous one can help it, and the
            // script is opened again, so its opening line appears in each log.
            Util::CLuaState lua;
            lua.openLibraries();
            registerDemoSliderFactories(lua);
            Engine::CSceneRenderContext ctx;
            ctx.luaState = &lua;
            // The light materials of light_materials.lua ("..._light") give a
            // light's colour term, not a surface.
            const bool lightMaterial = std::string(file) == "light_materials.lua" && function.size() > 6 &&
                                       function.compare(function.size() - 6, 6, "_light") == 0;
            // The length test above comes first in the condition because size() - 6 is unsigned
            // and would wrap for a shorter name. A function called just "_light" counts as a
            // surface.
            if (lightMaterial)
            {
                Engine::CLightMaterialLua light(file, function + "()");
                // Made after the material and before the call, so it holds what the evaluation
                // logs and no earlier text.
                LogCapture log;
                EXPECT_TRUE(light.getShader(&ctx));
                EXPECT_EQ(std::string("Opening file : ") + file + "\n", log.text());
                // The Lua state is a local object that the context does not own, so the pointer is
                // taken out before both go out of scope.
                ctx.luaState = nullptr;
                continue;
            }
            Engine::CLuaMaterial material(file, function + "()");
            LogCapture log;
            const Engine::CMaterialDesc& desc = material.getDescription(&ctx);
            // Only the script's opening is logged: no evaluation error.
            EXPECT_EQ(std::string("Opening file : ") + file + "\n", log.text());
            EXPECT_TRUE(desc.precomputedAmbientFactor);
            EXPECT_TRUE(desc.indirectLightingFactor);
            EXPECT_TRUE(desc.directLightingFactor);
            // Surfaces of moving objects called without a height image carry
            // no normal (the grid lights them by the vertex normal).
            const bool moving = function == "moving_surface" || function == "glowing_surface";
            // An equality of two booleans checks both directions: a fixed surface must have a
            // normal and a moving one must not.
            EXPECT_EQ(bool(desc.normal), !moving);
            ctx.luaState = nullptr;
        }
    }
    // With a height image a moving surface carries its normal map, wired to
    // the sliders like the others.
    {
        Util::CLuaState lua;
        lua.openLibraries();
        registerDemoSliderFactories(lua);
        Engine::CSceneRenderContext ctx;
        ctx.luaState = &lua;
        // The directory holds just the two scripts, so the image name matches no file there. The
        // expected log still has the script's opening alone.
        Engine::CLuaMaterial material("materials.lua", "moving_surface(0.5, 0.52, 0.55, 'panel_h.tga')");
        LogCapture log;
        const Engine::CMaterialDesc& desc = material.getDescription(&ctx);
        EXPECT_EQ("Opening file : materials.lua\n", log.text());
        EXPECT_TRUE(desc.normal);
        EXPECT_TRUE(desc.diffuse);
        EXPECT_TRUE(desc.indirectLightingFactor);
        ctx.luaState = nullptr;
    }
    // The checks above are EXPECTs, which do not leave the test, so a failed one still gets here.
    // The process must not stay in the temporary directory once `dir` is gone.
    Util::setCurrentDirectory(old);
}

// ---- viewer dialog -------------------------------------------------------

class GuiTest : public ::testing::Test
{
protected:
    // The dialog alone is enough for these tests: no driver is set and no scene is loaded.
    void SetUp() override { viewer.createGUI(); }
    // Calls the static callback directly, with the viewer as its user context, as the dialog would
    // on a real click.
    void click(int id) { CSceneViewer::onGUIEvent(EVENT_BUTTON_CLICKED, id, nullptr, &viewer); }
    CSceneViewer viewer;
};

TEST_F(GuiTest, CopyPutsTheFiveLinesOnTheClipboard)
{
    click(58);
    // These are the viewer's initial values with two decimals. The space before each line break
    // belongs to the text.
    EXPECT_EQ("bloom_filter_pre_threshold = 0.00 \n"
              "bloom_filter_pre_scale = 1.00 \n"
              "bloom_filter_post_threshold = 0.00 \n"
              "bloom_filter_post_scale = 1.00 \n"
              "bloom_modulate_factor = 1.00 \n",
              Win32StandIn::clipboardText());
}

TEST_F(GuiTest, ARefusedClipboardBlockIsFreed)
{
    // An empty clipboard first, so that the copy frees no earlier block.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    // Counts the global memory blocks alive now; the copy allocates one for its text.
    const long before = Win32StandIn::liveGlobalBlocks();
    viewer.bloomPreScale = 2.f;
    // SetClipboardData takes the block over when it succeeds. When it fails the block still
    // belongs to the caller, who has to free it.
    Win32StandIn::failNextSetClipboardData();
    click(58);
    EXPECT_EQ(before, Win32StandIn::liveGlobalBlocks());
    // The scale was set to 2 above, so "2.00" would appear here if the refused text had reached
    // the clipboard.
    EXPECT_EQ(std::string::npos, Win32StandIn::clipboardText().find("2.00"));
    // The next copy goes through again.
    click(58);
    EXPECT_NE(std::string::npos, Win32StandIn::clipboardText().find("bloom_filter_pre_scale = 2.00"));
}

TEST_F(GuiTest, PostResetLeavesThePreSliders)
{
    // Sliders 45 and 46 hold the values used before the filter, 48 and 49 those after it. They are
    // all moved off their defaults, so that an untouched slider can be told from a reset one.
    viewer.gui->GetSlider(45)->SetValue(300);
    viewer.gui->GetSlider(46)->SetValue(2500);
    viewer.gui->GetSlider(48)->SetValue(400);
    viewer.gui->GetSlider(49)->SetValue(3000);
    viewer.bloomPostThreshold = 0.4f;
    viewer.bloomPostScale = 3.f;
    // Button 50 resets the second pair of sliders and button 47, further down, the first pair.
    click(50);
    EXPECT_EQ(300, viewer.gui->GetSlider(45)->GetValue());
    EXPECT_EQ(2500, viewer.gui->GetSlider(46)->GetValue());
    EXPECT_EQ(0, viewer.gui->GetSlider(48)->GetValue());
    EXPECT_EQ(1000, viewer.gui->GetSlider(49)->GetValue());
    // The reset writes the viewer's members as well as the sliders; 1000 on the scale slider
    // stands for 1.0.
    EXPECT_EQ(0.f, viewer.bloomPostThreshold);
    EXPECT_EQ(1.f, viewer.bloomPostScale);
    click(47);
    EXPECT_EQ(0, viewer.gui->GetSlider(45)->GetValue());
    EXPECT_EQ(1000, viewer.gui->GetSlider(46)->GetValue());
}

TEST_F(GuiTest, ControlsAtTheirPlacesWithTruncatedInitialValues)
{
    CSceneViewer other;
    // Chosen to tell cutting from rounding: 0.2999 x 1000 is 299.9, which gives 299 when cut and
    // 300 when rounded. In the same way 0.5 on a range of 255 is 127.5 and gives 127.
    other.bloomPreThreshold = 0.2999f;
    other.bloomModulateFactor = 0.5f;
    // The sliders take their positions from the members here, so the members have to be set first.
    other.createGUI();
    EXPECT_EQ(299, other.gui->GetSlider(45)->GetValue());
    EXPECT_EQ(127, other.gui->GetSlider(51)->GetValue());
    for (int id = 0; id <= 8; ++id)
        EXPECT_NE(nullptr, other.gui->GetStatic(id)) << id;
    EXPECT_NE(nullptr, other.gui->GetComboBox(59));
    EXPECT_NE(nullptr, other.gui->GetCheckBox(52));
    EXPECT_FALSE(other.gui->GetCheckBox(52)->GetChecked());
    EXPECT_EQ(std::u16string(u"Press F2 to hide GUI & light gizmos."), other.gui->GetStatic(61)->GetText());
}

// ---- viewer with the recording fake --------------------------------------

// A viewer on the recording fake with a replaceable millisecond clock.
class FakeViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The second argument is the clock's ticks per second and the third is handed back to the
        // callback. The tests move time by adding milliseconds to nowMs.
        Util::setClock(&FakeViewerTest::clock, 1000, this);
        fake = new Driver3DTest::CRecordingDriver;
        fake->windowState.shown = true;
        fake->windowState.active = true;
        fake->windowState.clientWidth = 640;
        fake->windowState.clientHeight = 480;
        // The viewer and its render context each keep a driver pointer, and both have to name the
        // same fake.
        viewer.driver = fake;
        viewer.renderContext.setDriver(fake);
        // Starts the viewer with the size the fake reports; a difference would be taken for a
        // resize in the first call of handleWindowState.
        viewer.windowState = fake->windowState;
    }
    // The clock callback holds a pointer to this fixture, so it is taken out before the fixture is
    // destroyed.
    void TearDown() override { Util::setClock(nullptr, 0, nullptr); }

    static uint64_t clock(void* user) { return static_cast<FakeViewerTest*>(user)->nowMs; }

    uint64_t nowMs = 100000;
    CSceneViewer viewer;
    Driver3DTest::CRecordingDriver* fake = nullptr; // owned by the viewer
};

// Each row sets the whole window state, calls handleWindowState once and compares two things:
// whether a frame may be drawn and which device calls were made.
TEST_F(FakeViewerTest, WindowStateTable)
{
    struct Case
    {
        const char* what;
        bool shown, minimised, active, inSizeMove, fullscreen, toggle;
        int width;
        // What the fake answers when the viewer asks for the state of the device.
        int32_t level;
        bool drawn;
        std::vector<std::string> calls; // the names among changeSettings, reset
    };
    // Reading the rows: a width of 800 against the viewer's 640 is a resize, which changes the
    // settings at once unless the user is still dragging the border. A lost device is neither
    // reset nor drawn to; one that can be reset is reset and drawn to in the same call.
    const Case cases[] = {
        {"hidden", false, false, true, false, false, false, 640, Driver3D::DEVICE_OK, false, {}},
        {"minimised", true, true, true, false, false, false, 640, Driver3D::DEVICE_OK, false, {}},
        {"inactive full screen", true, false, false, false, true, false, 640, Driver3D::DEVICE_OK, false, {}},
        {"toggle", true, false, true, false, false, true, 640, Driver3D::DEVICE_OK, true, {"changeSettings"}},
        {"resize",
         true,
         false,
         true,
         false,
         false,
         false,
         800,
         Driver3D::DEVICE_OK,
         true,
         {"changeSettings"}},
        {"in size-move", true, false, true, true, false, false, 800, Driver3D::DEVICE_OK, true, {}},
        {"lost", true, false, true, false, false, false, 640, Driver3D::DEVICE_LOST, false, {}},
        {"reset needed",
         true,
         false,
         true,
         false,
         false,
         false,
         640,
         Driver3D::DEVICE_NEEDS_RESET,
         true,
         {"reset"}},
        {"ready", true, false, true, false, false, false, 640, Driver3D::DEVICE_OK, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Earlier rows change the viewer, as the toggle row turns full screen on and the resize
        // row stores a width of 800. Setting everything again makes each row independent of its
        // place in the table.
        viewer.fullscreen = c.fullscreen;
        viewer.toggleFullscreenRequested = c.toggle;
        viewer.windowState.clientWidth = 640;
        viewer.windowState.clientHeight = 480;
        fake->windowState.shown = c.shown;
        fake->windowState.minimised = c.minimised;
        fake->windowState.active = c.active;
        fake->windowState.inSizeMove = c.inSizeMove;
        fake->windowState.clientWidth = c.width;
        fake->cooperativeLevel = c.level;
        // Dropped last before the call, so the list holds the calls of this row alone.
        fake->calls.clear();
        EXPECT_EQ(c.drawn, viewer.handleWindowState());
        std::vector<std::string> seen;
        // Other driver calls are left out, so the table does not depend on them; the order of the
        // two names is still checked.
        for (const std::string& name : fake->names())
            if (name == "changeSettings" || name == "reset")
                seen.push_back(name);
        EXPECT_EQ(c.calls, seen);
        if (c.toggle)
        {
            // The row starts in a window, so one toggle ends in full screen. The request is
            // cleared, or the next frame would toggle back.
            EXPECT_TRUE(viewer.fullscreen);
            EXPECT_FALSE(viewer.toggleFullscreenRequested);
        }
        if (std::string(c.what) == "resize")
        {
            // The new size is remembered in the windowed settings too.
            EXPECT_EQ(800, viewer.windowedSettings.width);
        }
    }
}

TEST_F(FakeViewerTest, PauseResumesWhereItStoppedAndSceneTimeWraps)
{
    viewer.scene = new Engine::CScene;
    viewer.createSceneLayouts(viewer.scene);
    viewer.animSet = new Anim::CAnimSet;
    viewer.animPlayer = new Anim::CAnimPlayer;
    viewer.animPlayer->setAnimSet(viewer.animSet);
    // The scene date counts from clockBase: one second later it is (101000 - 100000) / 1000 = 1.0.
    viewer.clockBase = nowMs;
    viewer.animPlayer->startTime = uint32_t(nowMs);

    // Range end 0: the scene time is left alone.
    viewer.scene->sceneTime = -1.f;
    nowMs += 1000;
    viewer.updateFrame();
    EXPECT_EQ(-1.f, viewer.scene->sceneTime);
    EXPECT_NEAR(1.0, viewer.renderContext.sceneDate, 1e-9);

    // Five seconds paused: the scene time and the animation start move along.
    viewer.animationPaused = true;
    for (int i = 0; i < 5; ++i)
    {
        nowMs += 1000;
        viewer.updateFrame();
    }
    EXPECT_NEAR(1.0, viewer.renderContext.sceneDate, 1e-9);
    viewer.animationPaused = false;
    nowMs += 500;
    viewer.updateFrame();
    // Measured on the wall clock, 6.5 seconds have passed since the start. The five paused ones
    // are taken out, which leaves 1.0 + 0.5.
    EXPECT_NEAR(1.5, viewer.renderContext.sceneDate, 1e-9);
    // The step covers just the last 500 ms, so nothing that moves by it jumps when the pause ends.
    EXPECT_NEAR(0.5, viewer.renderContext.frameDelta, 1e-9);
    // The shading context reads the same clock (time parameters, flare fades).
    EXPECT_NEAR(1.5, viewer.renderContext.shadingContext.time, 1e-9);
    EXPECT_NEAR(0.5, viewer.renderContext.shadingContext.frameTimeStep, 1e-9);
}

TEST_F(FakeViewerTest, StatisticsWithAZeroFrameTime)
{
    viewer.createGUI();
    // The pointer does not lead to a font, so it must be null again before anything could use it
    // as one. It is cleared right after the draw calls for that reason.
    viewer.font = reinterpret_cast<Driver3D::IFont*>(&viewer); // only tested for null
    viewer.frameTimeMs = 0.0;
    viewer.stats.primitives = 1234;
    viewer.drawFrameStats();
    viewer.drawRenderStats();
    viewer.font = nullptr;
    // A frame time of 0 gives rates of 0 instead of a division by zero.
    EXPECT_EQ(std::u16string(u"Fps = 0.0"), viewer.gui->GetStatic(0)->GetText());
    // Both numbers are right-aligned in twelve columns, so the text keeps its width as the counts
    // change.
    EXPECT_EQ(std::u16string(u"Tri count =         1234 triangles (           0 tri / sec)"),
              viewer.gui->GetStatic(3)->GetText());
    // 1000 / 20 ms gives the 50.0 frames per second expected below.
    viewer.frameTimeMs = 20.0;
    viewer.font = reinterpret_cast<Driver3D::IFont*>(&viewer);
    viewer.drawFrameStats();
    viewer.font = nullptr;
    EXPECT_EQ(std::u16string(u"Fps = 50.0"), viewer.gui->GetStatic(0)->GetText());
    EXPECT_EQ(std::u16string(u"DT = 20.0 ms"), viewer.gui->GetStatic(1)->GetText());
}

TEST_F(FakeViewerTest, MovedSliderChangesBloomOnTheNextFrameOnly)
{
    viewer.createGUI();
    // 500 would be a threshold of 0.5. The member still reads 0 after the event, so code that runs
    // right after a slider moves sees the old value.
    viewer.gui->GetSlider(45)->SetValue(500);
    // The callback of a slider change does nothing.
    CSceneViewer::onGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 45, nullptr, &viewer);
    EXPECT_EQ(0.f, viewer.bloomPreThreshold);
}

// ---- keyboard ------------------------------------------------------------

const HWND KeyWindow = reinterpret_cast<HWND>(0x5151);

// The recording fake whose message pump can end (the quit message) or act on
// the keys after a number of calls.
class CPumpDriver : public Driver3DTest::CRecordingDriver
{
public:
    // Calls so far, counted from 1 and continued across waits. A test with a second wait must
    // reset it or choose a later call number.
    int pumps = 0;
    int quitAtPump = -1;    // this call returns false (-1: never)
    int releaseAtPump = -1; // this call releases `heldKey`
    int closeAtPump = -1;   // from this call on, the window asks to close
    unsigned heldKey = 0;

    int* pumpsSeen = nullptr; // the count also kept here, for tests in which quit deletes the driver

    // Acts like a message loop in which something happens at a chosen call. The key or the close
    // flag changes before the return, so a wait that pumps and then reads the key sees the change
    // in the same turn.
    bool pumpMessages() override
    {
        CRecordingDriver::pumpMessages();
        ++pumps;
        if (pumpsSeen)
            *pumpsSeen = pumps;
        if (pumps == releaseAtPump)
            DInputFeed::feedKey(KeyWindow, heldKey, false);
        // Set at one call and not cleared, so the request stays on for the calls after it.
        if (pumps == closeAtPump)
            windowState.closeRequested = true;
        // False stands for the quit message and is given at that one call; later calls return true
        // again.
        return pumps != quitAtPump;
    }
};

// One fixture for the viewer and the demo: the type parameter picks the class whose
// processKeyboard runs, while the driver and the key feed stay the same.
template <class Viewer> class KeyboardViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pump = new CPumpDriver;
        viewer.driver = pump;
        viewer.renderContext.setDriver(pump);
        viewer.keyboard = new Util::CKeyboard;
        // The rest of the test depends on the keyboard, so a failed init ends it here.
        ASSERT_TRUE(viewer.keyboard->init(nullptr, KeyWindow));
    }
    void TearDown() override
    {
        // The key feed outlives the fixture. A key left down would be read as held by the next
        // test.
        for (unsigned key : {DIK_SPACE, DIK_T, DIK_R, DIK_F2, DIK_F3, DIK_F5, DIK_F6, DIK_P, DIK_C, DIK_U})
            DInputFeed::feedKey(KeyWindow, key, false);
        // The qualified name skips an override in the derived viewer, because the demo's own quit
        // ends the process. After a test in which mainLoop has already quit, this is a second
        // call, with the driver gone.
        viewer.CSceneViewer::quit();
    }
    void hold(unsigned key) { DInputFeed::feedKey(KeyWindow, key, true); }
    void release(unsigned key) { DInputFeed::feedKey(KeyWindow, key, false); }

    Viewer viewer;
    // Dangles once quit has deleted the driver; a test that lets the loop quit reads pumpsSeen
    // instead.
    CPumpDriver* pump = nullptr; // owned by the viewer
};

using ViewerKeys = KeyboardViewerTest<CSceneViewer>;

TEST_F(ViewerKeys, HeldF5TogglesOnceAndASecondPressTogglesBack)
{
    hold(DIK_F5);
    pump->heldKey = DIK_F5;
    // The key is let go inside the wait itself. Without this the wait would have nothing to end
    // it.
    pump->releaseAtPump = 3;
    viewer.processKeyboard();
    EXPECT_TRUE(viewer.debugDrawVectors);
    EXPECT_EQ(3, pump->pumps); // waited, pumping, until the key read up
    // The key is up now, so this call must change nothing.
    viewer.processKeyboard();
    EXPECT_TRUE(viewer.debugDrawVectors);
    hold(DIK_F5);
    // The counter stands at 3, so the next call of the pump is number 4.
    pump->releaseAtPump = 4;
    viewer.processKeyboard();
    EXPECT_FALSE(viewer.debugDrawVectors);
}

TEST_F(ViewerKeys, AKeyWaitEndsOnTheQuitMessageOrACloseRequest)
{
    // Fault: the wait looped for as long as the key read down, whatever the pump said.
    hold(DIK_P);
    pump->quitAtPump = 2;
    viewer.processKeyboard();
    // The toggle is done before the wait, so it holds even though the wait was cut short with the
    // key still down.
    EXPECT_TRUE(viewer.animationPaused);
    EXPECT_EQ(2, pump->pumps);

    hold(DIK_F6);
    // Starts the count again, so that closeAtPump means the second call of this wait.
    pump->pumps = 0;
    pump->quitAtPump = -1;
    pump->closeAtPump = 2;
    viewer.processKeyboard();
    EXPECT_EQ(2, pump->pumps);
}

TEST_F(ViewerKeys, MainLoopEndsWhenAWaitSawTheQuitMessage)
{
    // One whole frame on the fake, then P is held and the quit message comes
    // during its wait: the loop ends (and quits) instead of drawing on.
    hold(DIK_P);
    pump->quitAtPump = 3;
    // The driver is deleted during mainLoop, so the count has to live outside it to be read
    // afterwards.
    int pumps = 0;
    pump->pumpsSeen = &pumps;
    viewer.renderContext.init();
    viewer.mainLoop();
    EXPECT_EQ(nullptr, viewer.driver); // quit ran, and deleted the driver
    EXPECT_EQ(3, pumps);
    // Shows that no message about a render target was the last one put up, which would point to a
    // frame that failed instead of one that ended on the quit message.
    EXPECT_EQ(std::string::npos, Win32StandIn::lastMessageBoxText().find("Render target"));
}

TEST_F(ViewerKeys, CToTheUserCameraHandsItTheSceneCamerasFrustumAndPlace)
{
    viewer.createGUI();
    viewer.camera = new CFirstPersonCamera;
    // A scene camera at (1, 2, 3) looking along world +x, 0.4 wide and 0.3
    // high at its near plane 0.5.
    Engine::CFrustum sceneCamera;
    // The arguments are left, right, top, bottom, near and far, as the checks on getValues below
    // confirm.
    sceneCamera.init(-0.2f, 0.2f, 0.15f, -0.15f, 0.5f, 400.f);
    // The third vector is where local +z, the viewing direction, ends up: (1, 0, 0), world +x. The
    // last vector is the position.
    sceneCamera.volume.setMatrix(Util::CMatrix34(
        Util::CMatrix3(Util::CVector(0, 0, -1), Util::CVector(0, 1, 0), Util::CVector(1, 0, 0)),
        Util::CVector(1, 2, 3)));
    CDXUTComboBox* list = viewer.gui->GetComboBox(59);
    ASSERT_NE(nullptr, list);
    // Each entry carries its frustum as item data. The user camera is entry 0, so stepping past
    // the last entry returns to it.
    list->AddItem(u"User camera", &viewer.userCameraFrustum);
    list->AddItem(u"camera", &sceneCamera);

    // From the user camera to the scene camera: the user camera is untouched.
    const float userFar = viewer.userCameraFrustum.getValues().far;
    // C steps to the next entry of the list and waits for the key to come up, which happens at the
    // first pump.
    hold(DIK_C);
    pump->heldKey = DIK_C;
    pump->releaseAtPump = 1;
    viewer.processKeyboard();
    EXPECT_EQ(1, list->GetSelectedIndex());
    EXPECT_EQ(userFar, viewer.userCameraFrustum.getValues().far);

    // Wrapping to the user camera: it takes over the scene camera.
    hold(DIK_C);
    // Back to 0, so that releaseAtPump = 1 lets the key go in this wait as well.
    pump->pumps = 0;
    viewer.processKeyboard();
    EXPECT_EQ(0, list->GetSelectedIndex());
    const Engine::CFrustumValues v = viewer.userCameraFrustum.getValues();
    // Exact comparisons: the planes are copied from the scene camera and not worked out again from
    // the angle.
    EXPECT_EQ(-0.2f, v.left);
    EXPECT_EQ(0.2f, v.right);
    EXPECT_EQ(0.15f, v.top);
    EXPECT_EQ(-0.15f, v.bottom);
    EXPECT_EQ(0.5f, v.near);
    EXPECT_EQ(400.f, v.far);
    // Field of view 2 atan(0.2 / 0.5), aspect 0.4 / 0.3.
    const D3DXMATRIX& projection = *viewer.camera->GetProjMatrix();
    const float yScale = 0.5f / 0.2f;
    EXPECT_NEAR(yScale, projection._22, 1e-5f);
    EXPECT_NEAR(yScale / (0.4f / 0.3f), projection._11, 1e-5f);
    // far / (far - near) with near 0.5 and far 400, the depth term of a left-handed Direct3D
    // projection.
    EXPECT_NEAR(400.f / 399.5f, projection._33, 1e-5f);
    const D3DXVECTOR3 eye = *viewer.camera->GetEyePt();
    EXPECT_EQ(1.f, eye.x);
    EXPECT_EQ(2.f, eye.y);
    EXPECT_EQ(3.f, eye.z);
    // The view looks along world +x: one unit ahead of the eye is on its axis.
    const D3DXMATRIX& view = *viewer.camera->GetViewMatrix();
    const float ahead[3] = {2.f, 2.f, 3.f};
    float inView[3];
    // Multiplies a row vector by the view matrix, as Direct3D does, so the translation is in row
    // 3. The point (2, 2, 3) is one unit along +x from the eye at (1, 2, 3) and must come out as
    // (0, 0, 1).
    for (int c = 0; c < 3; ++c)
        inView[c] =
            ahead[0] * view.m[0][c] + ahead[1] * view.m[1][c] + ahead[2] * view.m[2][c] + view.m[3][c];
    EXPECT_NEAR(0.f, inView[0], 1e-5f);
    EXPECT_NEAR(0.f, inView[1], 1e-5f);
    EXPECT_NEAR(1.f, inView[2], 1e-5f);
}

using DemoKeys = KeyboardViewerTest<CLumenfoldDemo>;

// Holds down the viewer's other keys at once and checks that nothing moves, then tries T, R and P
// one by one.
TEST_F(DemoKeys, OnlyTRAndPActInTheDemo)
{
    // Set to true so that F2, had it been obeyed, would show as a change.
    viewer.guiVisible = true;
    // These stay down for the whole test and are released in TearDown, so T, R and P are tried
    // with them still held.
    for (unsigned key : {DIK_F2, DIK_F3, DIK_F5, DIK_F6, DIK_SPACE, DIK_C, DIK_U})
        hold(key);
    viewer.processKeyboard();
    EXPECT_TRUE(viewer.guiVisible);
    EXPECT_FALSE(viewer.debugDrawVectors);
    EXPECT_FALSE(viewer.debugDrawInstances);
    EXPECT_EQ(0, pump->pumps) << "no key waited for";
    EXPECT_EQ(0, pump->count("applyDefaultStates"));

    // No release is arranged for T or R, and processKeyboard still returns: neither key is waited
    // for, unlike P below.
    hold(DIK_T);
    viewer.processKeyboard();
    EXPECT_EQ(1, pump->count("applyDefaultStates"));
    release(DIK_T);

    // R restarts the animation through this player, so it has to exist before the key is read.
    viewer.animPlayer = new Anim::CAnimPlayer;
    viewer.animPlayer->startTime = 1;
    hold(DIK_R);
    viewer.processKeyboard();
    EXPECT_NE(1u, viewer.animPlayer->startTime);
    release(DIK_R);

    hold(DIK_P);
    pump->heldKey = DIK_P;
    // Still the first pump of this test, as nothing before it has waited.
    pump->releaseAtPump = 1;
    viewer.processKeyboard();
    EXPECT_TRUE(viewer.animationPaused);
}

// ---- window hook and picking -------------------------------------------

const HWND HookWindow = reinterpret_cast<HWND>(0x6161);

// A light with nothing to light.
class CTestLight : public Engine::CLight
{
public:
    // A box of no size at the light's position, which is enough for adding it to a scene.
    void computeWorldBBox(Util::CAABBox& out) override { out = Util::CAABBox(worldMatrix.t, worldMatrix.t); }
    void onLinkAdded(Engine::CLightInfo*) override {}
    void updateLink(Engine::CLightInfo*) override {}
    void onLinkRemoved(Engine::CLightInfo*) override {}
    // The light passes draw nothing for this light.
    void render(Engine::CSceneRenderContext*) override {}
    void renderAfterProbes(Engine::CSceneRenderContext*) override {}
};

// Records what reaches the dialog's message procedure.
class CHookViewer : public CSceneViewer
{
public:
    std::vector<UINT> offered;
    // Returning false says that the dialog did not use the message, so the hook goes on to pass it
    // to the camera.
    bool guiMsgProc(HWND, UINT message, WPARAM, LPARAM) override
    {
        offered.push_back(message);
        return false;
    }
};

class HookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook is a static function that finds its viewer through this map. The entry has to
        // go again in TearDown, since the viewer is destroyed with the fixture.
        g_viewersByWindow[HookWindow] = &viewer;
        viewer.camera = new CFirstPersonCamera;
        // Ten units back, looking along +z. The -10 is what a test compares with to see that the
        // camera has not moved.
        const D3DXVECTOR3 eye(0.f, 0.f, -10.f), at(0.f, 0.f, 0.f);
        viewer.camera->SetViewParams(&eye, &at);
    }
    void TearDown() override { g_viewersByWindow.erase(HookWindow); }
    LRESULT send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return CSceneViewer::windowMsgCallback(HookWindow, message, wParam, lParam);
    }
    // Packs a position the way Windows does, x in the low word and y in the high word. The casts
    // to 16 bits keep a negative x from spilling into y: -3 becomes 0xFFFD.
    static LPARAM at(int x, int y) { return LPARAM(uint16_t(x) | (uint32_t(uint16_t(y)) << 16)); }
    D3DXMATRIX view() const { return *viewer.camera->GetViewMatrix(); }

    CHookViewer viewer;
};

TEST_F(HookTest, LeftClickOnAHoveredLightSelectsItAndStopsThere)
{
    CTestLight light;
    light.worldMatrix.t = Util::CVector(1.f, 2.f, 3.f);
    viewer.hoveredLight = &light;
    // A result of 1 means that the hook used the message itself.
    EXPECT_EQ(1, send(WM_LBUTTONDOWN, 0, at(5, 5)));
    EXPECT_EQ(&light, viewer.selectedLight.get());
    // Row 4 of the gizmo's matrix takes the light's position, so _43 is its z.
    EXPECT_EQ(3.f, viewer.gizmo.world._43);
    EXPECT_EQ(1.f, viewer.gizmo.world._44);
    EXPECT_TRUE(viewer.offered.empty());
    // The camera never saw the press: a drag does not turn it.
    const D3DXMATRIX before = view();
    send(WM_MOUSEMOVE, 0, at(60, 5));
    EXPECT_EQ(0, std::memcmp(&before, viewer.camera->GetViewMatrix(), sizeof before));
    // The light is a local variable and the viewer outlives it, so both references are dropped
    // before the test ends.
    viewer.selectedLight = nullptr;
    viewer.hoveredLight = nullptr;
}

TEST_F(HookTest, EscapeAltReturnAndMovesAreRecordedAndPassedOn)
{
    send(WM_KEYDOWN, VK_ESCAPE, 0);
    // Bit 29 of lParam tells that Alt was down when the key was pressed.
    send(WM_SYSKEYDOWN, VK_RETURN, LPARAM(1) << 29);
    send(WM_MOUSEMOVE, 0, at(-3, 70));
    EXPECT_TRUE(viewer.quitRequested);
    EXPECT_TRUE(viewer.toggleFullscreenRequested);
    // The coordinates are signed: with the mouse left of the window, x is -3 and not 65533.
    EXPECT_EQ(-3, viewer.mouseX);
    EXPECT_EQ(70, viewer.mouseY);
    // Noting the message does not use it up: all three still reach the dialog, in the order sent.
    EXPECT_EQ((std::vector<UINT>{WM_KEYDOWN, WM_SYSKEYDOWN, WM_MOUSEMOVE}), viewer.offered);
    // Return without Alt is no toggle.
    viewer.toggleFullscreenRequested = false;
    send(WM_SYSKEYDOWN, VK_RETURN, 0);
    EXPECT_FALSE(viewer.toggleFullscreenRequested);
}

TEST_F(HookTest, WithASceneCameraSelectedTheUserCameraGetsNothing)
{
    // No dialog exists yet, so there is no camera list to select from and the user camera takes
    // the key.
    EXPECT_EQ(1, send(WM_KEYDOWN, 'W', 0)) << "the user camera takes W";
    // Lets W go, or the camera would still be moving forward in the check at the end.
    send(WM_KEYUP, 'W', 0);
    viewer.createGUI();
    Engine::CFrustum sceneCamera;
    CDXUTComboBox* list = viewer.gui->GetComboBox(59);
    list->AddItem(u"User camera", &viewer.userCameraFrustum);
    list->AddItem(u"camera", &sceneCamera);
    list->SetSelectedByIndex(1);
    EXPECT_EQ(0, send(WM_KEYDOWN, 'W', 0));
    // Gives the camera a full second to move, so a key that had reached it would show in the eye's
    // position.
    viewer.camera->FrameMove(1.f);
    const D3DXVECTOR3 eye = *viewer.camera->GetEyePt();
    EXPECT_EQ(-10.f, eye.z);
}

TEST_F(FakeViewerTest, PickingHoversTheFirstOfTiedLightsAndNothingFromOutside)
{
    viewer.scene = new Engine::CScene;
    viewer.createSceneLayouts(viewer.scene);
    // Two lights at the same place in front of the camera (looking along +z).
    for (const char* name : {"a_light", "b_light"})
    {
        auto* light = new CTestLight;
        light->setName(name);
        light->worldMatrix.t = Util::CVector(0.f, 0.f, 100.f);
        viewer.scene->addInstance(light);
    }
    viewer.userCameraFrustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 1000.f);
    viewer.userCameraFrustum.volume.setMatrix(Util::CMatrix34::Identity);
    viewer.renderContext.frustum = &viewer.userCameraFrustum;
    // The middle of the 640 x 480 client area, so the picking ray runs straight along +z through
    // both lights.
    viewer.mouseX = 320;
    viewer.mouseY = 240;
    viewer.renderOverlay();
    ASSERT_NE(nullptr, viewer.hoveredLight.get());
    EXPECT_EQ("a_light", viewer.hoveredLight->getName());
    // Markers of both lights, then the hovered one again: three see-through
    // markers of two passes each.
    EXPECT_EQ(6u, fake->stateBlocks.size());

    // Columns run from 0 to 639, so 640 is the first one outside. The hovered light has to be
    // cleared, not kept from the call before.
    viewer.mouseX = 640; // just outside the client area
    viewer.renderOverlay();
    EXPECT_EQ(nullptr, viewer.hoveredLight.get());
}

TEST_F(FakeViewerTest, LightMarkersInTheirColoursAndFillModes)
{
    viewer.scene = new Engine::CScene;
    viewer.createSceneLayouts(viewer.scene);
    // a: under the mouse (hovered); b: elsewhere; c: selected.
    Engine::CLight* lights[3] = {};
    // At distance 100 this frustum reaches 100 to each side, so x = 50 lands at column 480 and x =
    // -50 at column 160. Both are well away from the mouse at 320.
    const float xs[3] = {0.f, 50.f, -50.f};
    const char* names[3] = {"a_light", "b_light", "c_light"};
    for (int i = 0; i < 3; ++i)
    {
        lights[i] = new CTestLight;
        lights[i]->setName(names[i]);
        lights[i]->worldMatrix.t = Util::CVector(xs[i], 0.f, 100.f);
        viewer.scene->addInstance(lights[i]);
    }
    viewer.selectedLight = lights[2];
    viewer.userCameraFrustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 1000.f);
    viewer.userCameraFrustum.volume.setMatrix(Util::CMatrix34::Identity);
    viewer.renderContext.frustum = &viewer.userCameraFrustum;
    viewer.mouseX = 320;
    viewer.mouseY = 240;
    viewer.renderOverlay();
    EXPECT_EQ(lights[0], viewer.hoveredLight.get());

    // Each marker: a faint pass where the scene hides it, then an opaque pass.
    // Unselected lights in yellow (the hovered one too), the hovered light
    // again in orange, the selected one in white wireframe.
    struct Marker
    {
        const char* what;
        Util::CRGBA colour;
        int fillMode;
    };
    // In drawing order, which the loop below relies on. The hovered light appears twice and the
    // selected one once, so three lights give four markers.
    const Marker markers[] = {
        {"a_light", Util::CRGBA(255, 255, 0, 63), Driver3D::FILL_SOLID},
        {"b_light", Util::CRGBA(255, 255, 0, 63), Driver3D::FILL_SOLID},
        {"hovered a_light", Util::CRGBA(255, 125, 32, 63), Driver3D::FILL_SOLID},
        {"selected c_light", Util::CRGBA(255, 255, 255, 63), Driver3D::FILL_WIREFRAME},
    };
    // ASSERT because the loop indexes the list: four markers of two passes make eight blocks.
    ASSERT_EQ(2 * std::size(markers), fake->stateBlocks.size());
    for (size_t m = 0; m < std::size(markers); ++m)
        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE(std::string(markers[m].what) + (pass == 0 ? ", faint pass" : ", opaque pass"));
            const Driver3D::CStateBlock& b = fake->stateBlocks[2 * m + size_t(pass)];
            // The constant colour: stage 0 selects the factor for colour and alpha.
            EXPECT_EQ(markers[m].colour.toUint32(), b.textureFactor.toUint32());
            EXPECT_EQ(Driver3D::TOP_SELECTARG1, b.getColorOp(0));
            EXPECT_EQ(Driver3D::TA_TFACTOR, b.getColorArg1(0));
            EXPECT_EQ(Driver3D::TOP_SELECTARG1, b.getAlphaOp(0));
            EXPECT_EQ(Driver3D::TA_TFACTOR, b.getAlphaArg1(0));
            EXPECT_EQ(markers[m].fillMode, b.fillMode);
            EXPECT_EQ(Driver3D::CULL_NONE, b.cullMode);
            if (pass == 0)
            {
                EXPECT_TRUE(b.isBlendingEnabled());
                // An alpha of 63 out of 255 lets about a quarter of the marker's colour through.
                EXPECT_EQ(Driver3D::BF_SRCALPHA, b.getSrcBlend());
                EXPECT_EQ(Driver3D::BF_INVSRCCOLOR, b.getDstBlend());
                // The faint pass must leave the depth alone, or the opaque pass after it would be
                // tested against the marker's own hidden parts.
                EXPECT_FALSE(b.isDepthWriteEnabled());
                // Passes where the marker lies behind what is already drawn; the opaque pass takes
                // the rest, so the two together cover the whole marker.
                EXPECT_EQ(Driver3D::CMP_GREATER, b.zFunc);
            }
            else
            {
                EXPECT_FALSE(b.isBlendingEnabled());
                EXPECT_TRUE(b.isDepthWriteEnabled());
                EXPECT_EQ(Driver3D::CMP_LESSEQUAL, b.zFunc);
            }
        }
    viewer.selectedLight = nullptr;
    viewer.hoveredLight = nullptr;
}

// The count of the process's cursor display counter.
int cursorCount()
{
    // ShowCursor returns the counter after changing it, and there is no call that just reads it.
    // So it is raised and lowered again, and the value before the raise is returned. The cursor is
    // visible at 0 and above.
    const int count = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return count - 1;
}

TEST_F(FakeViewerTest, ALiveScriptPlayerHidesTheCursorInFullScreenAndShowsItInAWindow)
{
    Util::CLuaState lua;
    lua.openLibraries();
    const int shown = cursorCount();
    // A negative start would mean that the cursor was hidden before the test, and the steps below
    // would prove nothing.
    ASSERT_GE(shown, 0);

    // Without a player the cursor is left alone.
    viewer.toggleFullscreenRequested = true;
    EXPECT_TRUE(viewer.handleWindowState());
    EXPECT_EQ(shown, cursorCount());
    viewer.toggleFullscreenRequested = true;
    EXPECT_TRUE(viewer.handleWindowState());
    // Two toggles have to end in a window again, as the next toggle is meant to enter full screen.
    ASSERT_FALSE(viewer.fullscreen);

    // From here on handleWindowState finds a player with a live render context and takes charge of
    // the cursor.
    viewer.demoPlayer = new CDemoPlayer(viewer.renderContext, lua.getGlobals().newTable("demo"));
    viewer.toggleFullscreenRequested = true;
    EXPECT_TRUE(viewer.handleWindowState());
    EXPECT_EQ(-1, cursorCount()) << "full screen: hidden";
    // A reset in full screen keeps it hidden.
    fake->cooperativeLevel = Driver3D::DEVICE_NEEDS_RESET;
    EXPECT_TRUE(viewer.handleWindowState());
    EXPECT_LT(cursorCount(), 0);
    fake->cooperativeLevel = Driver3D::DEVICE_OK;
    // Back in a window: shown again.
    viewer.toggleFullscreenRequested = true;
    EXPECT_TRUE(viewer.handleWindowState());
    EXPECT_EQ(0, cursorCount()) << "windowed: shown";
    // A resize of a window whose cursor a script hid shows it.
    ShowCursor(FALSE);
    ShowCursor(FALSE);
    fake->windowState.clientWidth = 800;
    EXPECT_TRUE(viewer.handleWindowState());
    EXPECT_EQ(0, cursorCount());

    // A player whose context is gone leaves the cursor alone.
    viewer.demoPlayer->renderContext = nullptr;
    viewer.toggleFullscreenRequested = true;
    EXPECT_TRUE(viewer.handleWindowState());
    EXPECT_EQ(0, cursorCount());

    delete viewer.demoPlayer;
    viewer.demoPlayer = nullptr;
    // The counter belongs to the process, so it is raised back to where this test found it.
    while (cursorCount() < shown)
        ShowCursor(TRUE);
}

// ---- demo ----------------------------------------------------------------

class DemoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        old = Util::getCurrentDirectory();
        // The scenes are written to and loaded from this directory, and the demo asks for them by
        // bare file name.
        Util::setCurrentDirectory(dir.path());
        // The scene files name their classes, so both sets are registered before anything is
        // written or loaded.
        Anim::registerClasses();
        Engine::registerClasses();
        for (const char* name : {"radiosity_scene1", "radiosity_scene2", "radiosity_scene3"})
            writeScene(std::string(name) + ".scn", name);
        demo = new CLumenfoldDemo;
        // The demo's callback is given no user context in click(), so it reaches the demo through
        // this global.
        g_application = demo;
        demo->driver = new Driver3DTest::CRecordingDriver;
        demo->renderContext.setDriver(demo->driver);
        demo->createGUI();
        demo->loadScene("radiosity_scene1.scn");
    }
    void TearDown() override
    {
        // The demo's quit ends the process; the viewer's releases it here.
        delete demo->demoGui;
        demo->demoGui = nullptr;
        demo->CSceneViewer::quit();
        delete demo;
        g_application = nullptr;
        Util::setCurrentDirectory(old);
    }

    // A scene with one camera named after the file and a debug mesh.
    void writeScene(const std::string& file, const std::string& cameraName)
    {
        SceneBuilder::CSceneWriter writer;
        auto* camera = new Engine::CCamera;
        camera->name = cameraName;
        writer.addInstance(camera);
        // A camera serves as the debug mesh, because the demo hides such instances by their name.
        auto* debug = new Engine::CCamera;
        debug->name = "room_VoxelDebugMesh";
        writer.addInstance(debug);
        writer.writeFile(dir.path() + "/" + file);
    }

    // Tells which file is loaded by its camera: writeScene names it after the file, and rfind with
    // position 0 tests for the prefix. Gives an empty string if no such instance exists.
    std::string currentSceneName() const
    {
        for (const auto& entry : demo->scene->instancesByName)
            if (entry.first.rfind("radiosity", 0) == 0)
                return entry.first;
        return "";
    }

    void click(int id) { CLumenfoldDemo::onGUIEvent(EVENT_BUTTON_CLICKED, id, nullptr, nullptr); }
    CDXUTSlider* slider(int id) { return demo->demoGui->GetSlider(id); }

    TempDir dir;
    std::string old;
    CLumenfoldDemo* demo = nullptr;
};

TEST_F(DemoTest, BumpinessSliderAtHalfGivesHalfOnTheNextFrame)
{
    slider(4)->SetValue(500);
    // Moving the slider alone changes nothing; updateFrame reads the position and writes the
    // level.
    EXPECT_EQ(1.f, g_bumpiness);
    demo->updateFrame();
    SL::CShaderParamBumpiness bumpiness;
    SL::CShadingContext ctx;
    Util::CVector4 value;
    bumpiness.getValue(ctx, &value);
    // 500 x 0.001 in float.
    EXPECT_FLOAT_EQ(0.5f, value.x);
    EXPECT_FLOAT_EQ(0.5f, value.y);
    EXPECT_FLOAT_EQ(0.5f, value.z);
    EXPECT_EQ(1.f, value.w);
    // The other sliders were not moved, so their levels must stay at 1.
    EXPECT_EQ(1.f, g_staticAmbientLevel);
    // The level is a global that outlives the demo, so it is brought back to 1 through the slider
    // and one more frame.
    slider(4)->SetValue(1000);
    demo->updateFrame();
}

TEST_F(DemoTest, NextSceneWrapsAndASwitchUnpausesAndResetsTheSliders)
{
    // Control 13 is the list of scenes and button 14 loads the next one.
    CDXUTComboBox* list = demo->demoGui->GetComboBox(13);
    ASSERT_EQ(3u, list->GetNumItems());
    EXPECT_EQ(0, list->GetSelectedIndex());
    click(14);
    EXPECT_EQ("radiosity_scene2", currentSceneName());
    click(14);
    EXPECT_EQ("radiosity_scene3", currentSceneName());
    // The pause and two sliders are changed just before the switch, so that the checks can see
    // them put back.
    demo->animationPaused = true;
    slider(0)->SetValue(10);
    slider(6)->SetValue(20);
    // The third scene is the last, so this click goes on to index 0.
    click(14);
    EXPECT_EQ(0, list->GetSelectedIndex());
    EXPECT_EQ("radiosity_scene1", currentSceneName());
    EXPECT_FALSE(demo->animationPaused);
    for (int id : {0, 2, 4, 6})
        EXPECT_EQ(1000, slider(id)->GetValue()) << id;
    // The debug mesh of the new scene is hidden.
    for (const auto& entry : demo->scene->instancesByName)
        if (entry.first.find("_VoxelDebugMesh") != std::string::npos)
        {
            EXPECT_EQ(0, entry.second->active);
        }
}

TEST_F(DemoTest, AFailingSwitchKeepsTheSceneAndShowsTheText)
{
    std::filesystem::remove(dir.path() + "/radiosity_scene2.scn");
    // The same pointer afterwards shows that the old scene was not replaced; the name check below
    // shows that its contents are still there.
    Engine::CScene* before = demo->scene;
    click(14);
    EXPECT_EQ(before, demo->scene);
    EXPECT_EQ("radiosity_scene1", currentSceneName());
    EXPECT_NE(std::string::npos, Win32StandIn::lastMessageBoxText().find("radiosity_scene2.scn"))
        << Win32StandIn::lastMessageBoxText();
    // The list names the scene shown, not the one that failed.
    EXPECT_EQ(0, demo->demoGui->GetComboBox(13)->GetSelectedIndex());
}

// A scene file cut short: the box names the file and the byte where reading
// stopped beside the stream's own text.
TEST_F(DemoTest, ACutSceneFileIsNamedInTheBox)
{
    const std::string path = dir.path() + "/radiosity_scene2.scn";
    const uintmax_t size = std::filesystem::file_size(path);
    // The first half stays intact, so the file still opens and the failure comes while it is being
    // read, unlike the deleted file above.
    std::filesystem::resize_file(path, size / 2);
    click(14);
    EXPECT_EQ("radiosity_scene1", currentSceneName());
    const std::string box = Win32StandIn::lastMessageBoxText();
    EXPECT_NE(std::string::npos, box.find("end of")) << box;
    EXPECT_NE(std::string::npos, box.find("radiosity_scene2.scn")) << box;
    EXPECT_NE(std::string::npos, box.find("at byte ")) << box;
    EXPECT_EQ(0, demo->demoGui->GetComboBox(13)->GetSelectedIndex());
}

TEST_F(DemoTest, AnimationButtonTogglesThePause)
{
    click(8);
    EXPECT_TRUE(demo->animationPaused);
    click(8);
    EXPECT_FALSE(demo->animationPaused);
}

TEST_F(DemoTest, GatesAndDialog)
{
    // These three answers keep the viewer's keys and its light dragging out of the demo, which
    // inherits the code for them.
    EXPECT_FALSE(demo->areDebugKeysEnabled());
    EXPECT_FALSE(demo->areHotKeysEnabled());
    EXPECT_FALSE(demo->isLightEditingEnabled());
    // The demo builds its own dialog in demoGui and leaves the viewer's pointer null, so shared
    // code has to test `gui` before using it.
    EXPECT_EQ(nullptr, demo->gui);
    for (int id : {0, 2, 4, 6})
        EXPECT_EQ(1000, slider(id)->GetValue());
    EXPECT_EQ(std::u16string(u"Bumpiness"), demo->demoGui->GetStatic(5)->GetText());
}
} // namespace
