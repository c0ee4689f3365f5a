// The viewer's configuration: the two scripts, the keys with their defaults
// and checks, the error boxes, and the safe conversion of script values.
#include "viewer_fixture.h"

#include "util/lua_exception.h"

#include <win32_standin.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace
{
// The fov key is in degrees while the viewer holds radians, so expected angles are built from
// this: 75 degrees is about 1.3090, 90 degrees is Pi / 2.
const float Pi = 3.14159265358979f;

// The script holds just a Lua comment, so the values checked here come from the viewer itself. A
// default changed there has to be changed here too.
TEST_F(ViewerDirFixture, NoKeysGiveTheDefaults)
{
    LogCapture log;
    ASSERT_TRUE(configure("-- nothing\n"));
    const CSceneViewer& v = *viewer;
    EXPECT_EQ(800, v.windowedSettings.width);
    EXPECT_EQ(600, v.windowedSettings.height);
    EXPECT_FALSE(v.windowedSettings.fullscreen);
    EXPECT_EQ(1024, v.fullscreenSettings.width);
    EXPECT_EQ(768, v.fullscreenSettings.height);
    EXPECT_TRUE(v.fullscreenSettings.fullscreen);
    EXPECT_FALSE(v.fullscreen);
    EXPECT_EQ(0, v.pixelShaderModel);
    EXPECT_TRUE(v.hardwareShadowMaps);
    EXPECT_EQ(256, v.bloomTextureSize);
    // Both default sizes have this shape: 800 / 600 and 1024 / 768 are each 4 / 3.
    EXPECT_NEAR(4.f / 3.f, v.aspectRatio, 1e-6f);
    EXPECT_NEAR(75.f * Pi / 180.f, v.fov, 1e-6f);
    EXPECT_FLOAT_EQ(1.f, v.zNear);
    EXPECT_FLOAT_EQ(1000.f, v.zFar);
    EXPECT_EQ(Util::CRGBA(0, 0, 0, 255), v.backgroundColor);
    EXPECT_EQ(Util::CRGBA(255, 255, 255, 255), v.zColor);
    EXPECT_EQ(Util::CRGBA(255, 255, 255, 255), v.fog.colour);
    EXPECT_EQ(0, v.fog.enabled);
    EXPECT_FLOAT_EQ(1000.f, v.fog.end);
    EXPECT_TRUE(v.writeShaderCache);
    EXPECT_EQ("movie/movie.tga", v.movieRecordingFilename);
    EXPECT_NEAR(1.f / 24.f, v.movieRecordingDt, 1e-7f);
    // Model 0 has to be the plain default here, not the result of the fallback that an unknown
    // model name takes, which would log this text.
    EXPECT_EQ(std::string::npos, log.text().find("Unknown shader model"));
    EXPECT_NE(std::string::npos, log.text().find("PROFILE CLOCK : ExecuteConfigFile : "));
}

// One configuration script and what it must give.
struct KeyCase
{
    const char* script;
    std::function<void(const CSceneViewer&)> check;
    // Null skips the log check; it does not demand that the log stays empty.
    const char* logged; // a line the log must hold, or null
};

// A bad value in this table never makes configure fail: it is clamped, cut to an integer or
// replaced by the default. Values that do stop the start-up are in the next test.
TEST_F(ViewerDirFixture, KeysAreReadCheckedAndClamped)
{
    // 384 is refused as a bloom size because it is no power of two, while 1 is one and passes.
    // Integers are cut toward zero, so 640.9 gives 640 and -3.7 gives -3; that negative height is
    // accepted at this stage and refused later by createDriver. A colour part of 0.5 becomes 127,
    // from 127.5 cut down. In Lua 0/0 is NaN, which keeps the default, as do the B and A that the
    // zColor row leaves out. A string given for a colour is ignored, unlike a string given for a
    // number.
    const KeyCase cases[] = {
        {"bloom_filter_texture_size = 0", [](const CSceneViewer& v) { EXPECT_EQ(256, v.bloomTextureSize); },
         "Bloom filter texture size is invalid, defaulting to 256"},
        {"bloom_filter_texture_size = -1", [](const CSceneViewer& v) { EXPECT_EQ(256, v.bloomTextureSize); },
         "Bloom filter texture size is invalid, defaulting to 256"},
        {"bloom_filter_texture_size = 384", [](const CSceneViewer& v) { EXPECT_EQ(256, v.bloomTextureSize); },
         "Bloom filter texture size is invalid, defaulting to 256"},
        {"bloom_filter_texture_size = 1", [](const CSceneViewer& v) { EXPECT_EQ(1, v.bloomTextureSize); },
         nullptr},
        {"bloom_filter_texture_size = 1024",
         [](const CSceneViewer& v) { EXPECT_EQ(1024, v.bloomTextureSize); }, nullptr},
        {"bloom_modulate_factor = -0.5", [](const CSceneViewer& v) { EXPECT_EQ(0.f, v.bloomModulateFactor); },
         nullptr},
        {"bloom_modulate_factor = 3", [](const CSceneViewer& v) { EXPECT_EQ(1.f, v.bloomModulateFactor); },
         nullptr},
        {"bloom_modulate_factor = 0.25",
         [](const CSceneViewer& v) { EXPECT_EQ(0.25f, v.bloomModulateFactor); }, nullptr},
        {"PixelShaderModel = '3_0'", [](const CSceneViewer& v) { EXPECT_EQ(0, v.pixelShaderModel); },
         "Unknown shader model : 3_0, defaulting to 1_4"},
        {"PixelShaderModel = '2_0'", [](const CSceneViewer& v) { EXPECT_EQ(1, v.pixelShaderModel); },
         nullptr},
        {"fov = 90", [](const CSceneViewer& v) { EXPECT_NEAR(Pi / 2.f, v.fov, 1e-6f); }, nullptr},
        {"windowWidth = 640.9", [](const CSceneViewer& v) { EXPECT_EQ(640, v.windowedSettings.width); },
         nullptr},
        {"windowHeight = -3.7", [](const CSceneViewer& v) { EXPECT_EQ(-3, v.windowedSettings.height); },
         nullptr},
        {"backgroundColor = { R = 1, G = 0.5, B = 0 }",
         [](const CSceneViewer& v) { EXPECT_EQ(Util::CRGBA(255, 127, 0, 255), v.backgroundColor); }, nullptr},
        {"backgroundColor = 'red'",
         [](const CSceneViewer& v) { EXPECT_EQ(Util::CRGBA(0, 0, 0, 255), v.backgroundColor); }, nullptr},
        // Out-of-range values are clamped rather than wrapped or undefined.
        {"fog_color = { R = -1, G = 7, B = 0.5, A = 0 }",
         [](const CSceneViewer& v) { EXPECT_EQ(Util::CRGBA(0, 255, 127, 0), v.fog.colour); }, nullptr},
        {"windowWidth = 1e12", [](const CSceneViewer& v) { EXPECT_EQ(2147483647, v.windowedSettings.width); },
         nullptr},
        {"fullScreenWidth = -1e12",
         [](const CSceneViewer& v)
         { EXPECT_EQ(std::numeric_limits<int32_t>::min(), v.fullscreenSettings.width); },
         nullptr},
        {"windowWidth = 0/0", [](const CSceneViewer& v) { EXPECT_EQ(800, v.windowedSettings.width); },
         nullptr},
        {"zColor = { R = 0/0, G = 0 }",
         [](const CSceneViewer& v) { EXPECT_EQ(Util::CRGBA(255, 0, 255, 255), v.zColor); }, nullptr},
        {"multiSampleCount = 4",
         [](const CSceneViewer& v)
         {
             // One key fills both settings, so the sample count is the same whether the viewer
             // starts in a window or in fullscreen.
             EXPECT_EQ(4, v.windowedSettings.multiSampleType);
             EXPECT_EQ(4, v.fullscreenSettings.multiSampleType);
         },
         nullptr},
        {"fullscreen = true; skyScene = 'sky.scn'; packedDataFile = 'data.7z'",
         [](const CSceneViewer& v)
         {
             // This flag is the viewer's own choice of mode. It is separate from the fullscreen
             // member inside each settings struct, which the defaults test finds already fixed to
             // false and true.
             EXPECT_TRUE(v.fullscreen);
             EXPECT_EQ("sky.scn", v.skySceneFile);
             EXPECT_EQ("data.7z", v.packedDataFile);
         },
         nullptr},
        {"fog_enabled = true; fog_start = 10; fog_end = 20; ZNear = 0.5; ZFar = 50",
         [](const CSceneViewer& v)
         {
             // The script gives a boolean and the field holds 1. Writing the number 1 in the
             // script is an error, as the next test shows.
             EXPECT_EQ(1, v.fog.enabled);
             EXPECT_FLOAT_EQ(10.f, v.fog.start);
             EXPECT_FLOAT_EQ(20.f, v.fog.end);
             EXPECT_FLOAT_EQ(0.5f, v.zNear);
             EXPECT_FLOAT_EQ(50.f, v.zFar);
         },
         nullptr},
    };
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(c.script);
        // Without this a key set by one row would still be in force in the next, and a default
        // could not be told from a leftover.
        viewer.reset();
        // The capture is made anew for each row. The first three rows expect the same message, so
        // a shared log would let the first one satisfy the other two.
        LogCapture log;
        ASSERT_TRUE(configure(c.script));
        c.check(*viewer);
        if (c.logged)
        {
            EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
        }
    }
}

// Covers a wrong type, a syntax error and an error raised while the script runs. In each case
// configure returns false, and the Lua stack must be as high afterwards as before, or repeated
// failures would pile up values on it.
TEST_F(ViewerDirFixture, ConfigurationErrorsShowTheirBoxAndKeepTheStack)
{
    struct ErrorCase
    {
        const char* script;
        // Just the start of the text is given, because for the last two rows the Lua library adds
        // its own wording after it.
        const char* boxStart;
    };
    const ErrorCase cases[] = {
        {"windowWidth = 'wide'",
         "Scene viewer error: Error reading config file : Bad type for 'windowWidth', number expected (in "
         "tallowpane_config.lua)"},
        {"fog_enabled = 1", "Scene viewer error: Error reading config file : Bad type for 'fog_enabled'"},
        {"this is not lua", "Scene viewer error: Error reading config file : "},
        {"error('stop here')", "Scene viewer error: Error reading config file : "},
    };
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.script);
        viewer.reset();
        // The viewer is made before configure here because luaTop has to measure the stack before
        // the script runs.
        makeViewer();
        const int top = luaTop();
        EXPECT_FALSE(configure(c.script));
        // A position of 0 means the box begins with the text; finding it further on would fail
        // too.
        EXPECT_EQ(0u, Win32StandIn::lastMessageBoxText().find(c.boxStart))
            << Win32StandIn::lastMessageBoxText();
        EXPECT_EQ(top, luaTop());
        // The error has been turned into a box by now, so no exception object may still be alive;
        // a count above zero would mean one was leaked.
        EXPECT_EQ(0, Util::ELuaException::getLiveCount());
    }
    // The same stack balance is checked on the path without an error, with a new viewer.
    viewer.reset();
    makeViewer();
    const int top = luaTop();
    ASSERT_TRUE(configure("windowWidth = 320"));
    EXPECT_EQ(top, luaTop());
}

// A key of the wrong type names the scripts that may have set it: the
// configuration and the scene's own script, when the scene has one.
TEST_F(ViewerDirFixture, KeyOfTheWrongTypeNamesTheScripts)
{
    dir.makeDir("levels");
    dir.write("levels/a.lua", "windowHeight = 'tall'");
    // The configuration sets windowWidth correctly and the scene's script spoils windowHeight, yet
    // the box names both files: the message lists the candidates and not the culprit.
    EXPECT_FALSE(configure("windowWidth = 640", "levels/a.scn"));
    EXPECT_EQ("Scene viewer error: Error reading config file : Bad type for 'windowHeight', number expected "
              "(in tallowpane_config.lua or levels/a.lua)",
              Win32StandIn::lastMessageBoxText());
}

TEST_F(ViewerDirFixture, MissingConfigurationFails)
{
    makeViewer();
    // Called directly because configure takes the text of a script, and this test needs the file
    // to be absent.
    EXPECT_FALSE(viewer->executeConfigFile(""));
    EXPECT_EQ("Scene viewer error: Error reading config file : unable to open file for reading:"
              "tallowpane_config.lua",
              Win32StandIn::lastMessageBoxText());
}

TEST_F(ViewerDirFixture, ConfigurationRunsInTheModuleDirectory)
{
    ASSERT_TRUE(configure("configDirectory = getCurrentDirectory()"));
    // Both paths go through canonical so that a temporary directory reached through a symbolic
    // link still compares equal.
    EXPECT_EQ(std::filesystem::canonical(dir.path()).string(),
              std::filesystem::canonical(Util::getCurrentDirectory()).string());
}

// The path levels/a.scn leads to levels/a.lua. That script's value wins over the configuration's,
// 320 over 640, so a scene can override single keys.
TEST_F(ViewerDirFixture, SceneScriptIsNamedAfterTheSceneFile)
{
    dir.makeDir("levels");
    dir.write("levels/a.lua", "windowWidth = 320");
    ASSERT_TRUE(configure("windowWidth = 640", "levels/a.scn"));
    EXPECT_EQ(320, viewer->windowedSettings.width);

    // A scene without a script of its own runs only the configuration.
    viewer.reset();
    // No levels/b.lua was written, and that is not an error: configure succeeds and 640 stands.
    ASSERT_TRUE(configure("windowWidth = 640", "levels/b.scn"));
    EXPECT_EQ(640, viewer->windowedSettings.width);

    viewer.reset();
    dir.write("levels/c.lua", "error('broken scene script')");
    // A scene script that exists but fails does stop the start-up, with a box worded differently
    // from the one for the main configuration.
    EXPECT_FALSE(configure("", "levels/c.scn"));
    const std::string box = Win32StandIn::lastMessageBoxText();
    EXPECT_EQ(0u, box.find("Scene viewer error: Error reading scene specific config file : ")) << box;
    EXPECT_NE(std::string::npos, box.find("broken scene script")) << box;
}

TEST_F(ViewerDirFixture, WatchedMaterialFilesAndPriority)
{
    dir.write("wood.lua", "-- material");
    LogCapture log;
    // A listed file that is missing is logged and left out, and configure still succeeds.
    ASSERT_TRUE(configure("MaterialFileWatchs = { 'wood.lua', 'gone.lua' }; LowPriority = true"));
    EXPECT_NE(std::string::npos, log.text().find("File gone.lua not found, not added to file watch"));
    EXPECT_EQ(std::string::npos, log.text().find("File wood.lua not found"));
    // The priority class belongs to the process and not to the viewer, so it is read back through
    // the Win32 call.
    EXPECT_EQ(DWORD(BELOW_NORMAL_PRIORITY_CLASS), GetPriorityClass(GetCurrentProcess()));
}

// The second argument is what NaN gives. 77 is used because no other row expects it, so a fallback
// taken by mistake would show.
TEST(ViewerConfigNumbers, IntegerConversionIsSafe)
{
    struct Case
    {
        double value;
        int32_t expected;
    };
    // The rows sit on both edges of the int32_t range: 2147483647.0 fits exactly, and 2147483648.0
    // is one too many and is clamped. Casting such a value directly would be undefined behaviour
    // in C++. NaN needs a test of its own because every ordered comparison with it is false.
    const Case cases[] = {{640.9, 640},
                          {-640.9, -640},
                          {0.0, 0},
                          {2147483647.0, 2147483647},
                          {2147483648.0, 2147483647},
                          {1e300, 2147483647},
                          {-2147483648.0, std::numeric_limits<int32_t>::min()},
                          {-1e300, std::numeric_limits<int32_t>::min()},
                          {std::numeric_limits<double>::infinity(), 2147483647},
                          {std::nan(""), 77}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, configNumberToInt(c.value, 77)) << c.value;
}
} // namespace
