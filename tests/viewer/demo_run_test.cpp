// The demo executable run as a user runs it, from a fixture runtime directory
// (the shipped scripts and a writer-made "radiosity_scene1.scn"), headless or
// in a window under Xvfb, under the sanitizers in the asan build: exit codes,
// the error texts, the last frame, the arguments and the stop signals.
#include "demo_shipped_files.h"
#include "program_run.h"
#include "scene_writer.h"
#include "temp_dir.h"
#include "wall_mesh.h"

#include "anim/track.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "util/rgba.h"
#include "util/sanitizers.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

class DemoRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The demo reads its scripts and scenes beside its executable and
        // loads the device library from there: the runtime directory is
        // copied whole.
        std::vector<std::string> files = demoShippedFiles();
        files.insert(files.end(), {"lumenfold_demo", "demo_probe", "libkestrelgfx.so"});
        for (const std::string& file : files)
            std::filesystem::copy_file(std::string(LF_DEMO_BIN_DIR) + "/" + file, dir.path() + "/" + file);
    }

    void writeScene()
    {
        Anim::registerClasses();
        SceneBuilder::CSceneWriter writer;
        writer.addModel(ViewerTest::makeLightMappedWall(400.f, "plaster()"));
        writer.addInstanceByModel("wall", new Engine::CMeshInstance);
        writer.writeFile(dir.path() + "/radiosity_scene1.scn");
    }

    // The executable from the fixture directory with the given settings.
    CProgramRun runDemo(const std::string& settings)
    {
        return runProgram("cd '" + dir.path() + "' && env LF_NO_MESSAGE_BOXES=1 " + settings,
                          "'" + dir.path() + "/lumenfold_demo'");
    }

    // The executable started in the background from the fixture directory.
    std::unique_ptr<CStartedProgram> startDemo(const std::string& settings)
    {
        // No text of an earlier run may be taken for this one's.
        std::filesystem::remove(outputPath());
        return std::make_unique<CStartedProgram>(
            "cd '" + dir.path() + "' && exec env LF_NO_MESSAGE_BOXES=1 " + settings + " ./lumenfold_demo",
            outputPath());
    }

    std::string outputPath() const { return dir.path() + "/output.txt"; }

    std::string output() const
    {
        std::ifstream in(outputPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the output holds `text` (false after `seconds`).
    bool waitForOutput(CStartedProgram& demo, const std::string& text, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (output().find(text) != std::string::npos)
                return true;
            if (demo.waitFor(0.05))
                return false;
        }
        return false;
    }

    // Waits until the frame-time file `path` has `frames` lines (false after
    // `seconds` or when the program ended).
    static bool waitForFrames(CStartedProgram& demo, const std::string& path, size_t frames, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::ifstream in(path);
            size_t lines = 0;
            for (std::string line; std::getline(in, line);)
                ++lines;
            if (lines >= frames)
                return true;
            if (demo.waitFor(0.05))
                return false;
        }
        return false;
    }

    static void expectNoReport(const std::string& output)
    {
        EXPECT_EQ(std::string::npos, output.find("AddressSanitizer")) << output;
        EXPECT_EQ(std::string::npos, output.find("LeakSanitizer")) << output;
        EXPECT_EQ(std::string::npos, output.find("runtime error")) << output;
    }

    TempDir dir;
};

TEST_F(DemoRunTest, HeadlessRunEndsWithZeroAndShowsTheSlidersOverTheScene)
{
    writeScene();
    const std::string dump = dir.path() + "/last.png";
    const CProgramRun run = runDemo(
        "SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=30 LF_FRAME_DUMP=" + dump);
    EXPECT_EQ(0, run.status) << run.output;
    expectNoReport(run.output);
    EXPECT_EQ(std::string::npos, run.output.find("MessageBox")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Unknown shader model")) << run.output;
    // The driver's creation makes the first window: timed on the fixed-rate
    // clock, it takes a few frames at most (the clock once jumped there from
    // the real clock to the fixed start: about an hour, or a wrapped figure).
    const std::string timed = "PROFILE CLOCK : CreateDriver : ";
    const size_t at = run.output.find(timed);
    ASSERT_NE(std::string::npos, at) << run.output;
    const double createMs = std::strtod(run.output.c_str() + at + timed.size(), nullptr);
    EXPECT_GE(createMs, 0.0);
    EXPECT_LT(createMs, 1000.0);

    int width = 0, height = 0, channels = 0;
    stbi_uc* png = stbi_load(dump.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(nullptr, png) << dump;
    std::vector<uint8_t> frame(png, png + size_t(width) * size_t(height) * 4);
    stbi_image_free(png);
    ASSERT_EQ(1024, width);
    ASSERT_EQ(768, height);
    // Each slider (x 160..280 in the dialog, 16 high at y 8, 28, 48, 68) is at
    // 1000: its thumb covers the right end of the slider's box, above and
    // below the track line, and the left end there shows the wall. The wall
    // is one colour wherever no control covers it.
    auto pixel = [&](int x, int y)
    {
        const uint8_t* p = &frame[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return Util::CRGBA(p[0], p[1], p[2], p[3]);
    };
    auto difference = [](const Util::CRGBA& a, const Util::CRGBA& b)
    { return std::abs(int(a.R) - int(b.R)) + std::abs(int(a.G) - int(b.G)) + std::abs(int(a.B) - int(b.B)); };
    const Util::CRGBA wall = pixel(700, 400);
    EXPECT_GT(int(wall.R) + int(wall.G) + int(wall.B), 96) << "the scene is drawn over the black background";
    for (int row : {8, 28, 48, 68})
    {
        // 24 in 8-bit units over the three channels: well above the noise of
        // one flat colour, well below any drawn control.
        EXPECT_GT(difference(pixel(280, row + 3), wall), 24) << "thumb of the slider at row " << row;
        EXPECT_LE(difference(pixel(162, row + 3), wall), 24) << "left end of the slider at row " << row;
    }
}

TEST_F(DemoRunTest, WindowedRunUnderXvfbEndsWithZero)
{
    // SDL's x11 driver keeps a D-Bus connection until exit: the sanitiser
    // suppression for it applies.
    writeScene();
    const CProgramRun run =
        runDemo("SDL_VIDEODRIVER=x11 LSAN_OPTIONS=suppressions=" LF_LSAN_SUPPRESSIONS
                ":print_suppressions=0 LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=10 xvfb-run -a");
    EXPECT_EQ(0, run.status) << run.output;
    expectNoReport(run.output);
}

TEST_F(DemoRunTest, EscapeEndsWithZero)
{
    writeScene();
    dir.write("input.txt", "frame 5 key down 0x1B\nframe 6 key up 0x1B\n");
    const CProgramRun run =
        runDemo("SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=200 "
                "LF_INPUT_SCRIPT=" +
                dir.path() + "/input.txt");
    EXPECT_EQ(0, run.status) << run.output;
    expectNoReport(run.output);
    // Escape saves no shader cache.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/shader_cache_2_0.bin"));
}

TEST_F(DemoRunTest, FirstStopSignalEndsAnEndlessHeadlessRunAfterTheFrame)
{
    writeScene();
    const struct
    {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.signal);
        // No frame limit: only the signal ends the run. The signal comes once
        // three frames are out, so that the frame it waits for is an ordinary
        // one (the first ones compile the scene's programs, which takes
        // seconds under the sanitizers on a loaded machine).
        const std::string times = dir.path() + "/times_" + std::to_string(c.signal) + ".txt";
        std::unique_ptr<CStartedProgram> demo =
            startDemo("SDL_VIDEODRIVER=offscreen LF_EXIT_AFTER_FRAMES=0 LF_FRAME_TIMES=" + times);
        ASSERT_TRUE(demo->started());
        ASSERT_TRUE(waitForOutput(*demo, "Scene shown : radiosity_scene1 from frame 1", 120)) << output();
        ASSERT_TRUE(waitForFrames(*demo, times, 3, 120)) << output();
        demo->signal(c.signal);
        ASSERT_TRUE(demo->waitFor(5)) << "still running 5 s after the signal\n" << output();
        EXPECT_EQ(c.status, demo->status) << output();
        EXPECT_EQ(std::string::npos, output().find("Stopped at once")) << output();
        expectNoReport(output());
    }
}

TEST_F(DemoRunTest, OneStopSignalEndsARunStuckInAScriptsEndlessLoop)
{
    writeScene();
    const struct
    {
        const char* script; // the loop is appended to it
        int signal;
        int status;
    } cases[] = {
        {"tallowpane_config.lua", SIGTERM, 143},
        {"radiosity_scene1.lua", SIGINT, 130},
        {"materials.lua", SIGTERM, 143},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        // The shipped script, or none (the scene's script is optional).
        const std::string path = dir.path() + "/" + c.script;
        std::string original;
        if (std::ifstream in{path})
            original.assign(std::istreambuf_iterator<char>(in), {});
        std::ofstream(path) << original << "\nlog('looping now')\nwhile true do end\n";
        std::unique_ptr<CStartedProgram> demo = startDemo("SDL_VIDEODRIVER=offscreen");
        ASSERT_TRUE(demo->started());
        ASSERT_TRUE(waitForOutput(*demo, "looping now", 120)) << output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        demo->signal(c.signal);
        // The script's error comes within 5 s (the wait also ends when the demo does).
        waitForOutput(*demo, "script stopped by a stop signal", 5);
        ASSERT_NE(std::string::npos, output().find("script stopped by a stop signal")) << output();
        // A material script runs inside the first frame, whose programs are
        // then still compiled before the loop sees the stop: about a second on
        // a quiet machine, several on one loaded by a parallel test run, and
        // more under the sanitizers.
        const bool inFirstFrame = std::string(c.script) == "materials.lua";
        const double seconds = inFirstFrame ? (Util::ADDRESS_SANITIZER ? 60 : 30) : 5;
        ASSERT_TRUE(demo->waitFor(seconds)) << "still running " << seconds << " s after the signal\n"
                                            << output();
        EXPECT_EQ(c.status, demo->status) << output();
        EXPECT_EQ(std::string::npos, output().find("Stopped at once")) << output();
        // The error names the script: "<script>:<line>: script stopped by a stop signal".
        const std::string text = output();
        const size_t stopped = text.find("script stopped by a stop signal");
        ASSERT_NE(std::string::npos, stopped) << text;
        const size_t lineStart = text.rfind('\n', stopped) + 1;
        EXPECT_NE(std::string::npos, text.substr(lineStart, stopped - lineStart).find(c.script)) << text;
        expectNoReport(output());
        std::ofstream(path) << original;
    }
}

// Shade trees a material script builds, of any sharing or depth: the wall's
// material set-up walks them (textures, the program's size) and the program
// generator refuses them, within a frame; a chain the script drops is
// released. The run goes on, and one stop signal ends it within 5 s.
TEST_F(DemoRunTest, ScriptMadeShadeTreesOfAnySharingOrDepthLeaveTheRunToOneStopSignal)
{
    writeScene();
    const struct
    {
        const char* what;
        const char* plaster; // the body of the wall's material function
        const char* said;    // in the demo's output
    } cases[] = {
        {"add(x, x) forty times",
         "local x = color(0.8, 0.8, 0.78, 1) for i = 1, 40 do x = add(x, x) end\n"
         "return demo_surface(x)",
         "Shade tree of Lua material 'plaster()' (materials.lua) is too large to be written"},
        {"a chain of 300,000 nodes",
         "local x, one = color(0.8, 0.8, 0.78, 1), color(1, 1, 1, 1)\n"
         "for i = 1, 300000 do x = mul(x, one) end\n"
         "return demo_surface(x)",
         "Shade tree of Lua material 'plaster()' (materials.lua) is nested too deeply to be written"},
        {"a chain of 200,000 nodes dropped",
         "local x, one = color(0.8, 0.8, 0.78, 1), color(1, 1, 1, 1)\n"
         "for i = 1, 200000 do x = mul(x, one) end\n"
         "x = nil collectgarbage() log('chain dropped')\n"
         "return demo_surface(color(0.8, 0.8, 0.78, 1))",
         "chain dropped"},
    };
    const std::string path = dir.path() + "/materials.lua";
    std::string original;
    if (std::ifstream in{path})
        original.assign(std::istreambuf_iterator<char>(in), {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::ofstream(path) << original << "\nfunction plaster()\n" << c.plaster << "\nend\n";
        const std::string times = dir.path() + "/times.txt";
        std::filesystem::remove(times);
        std::unique_ptr<CStartedProgram> demo =
            startDemo("SDL_VIDEODRIVER=offscreen LF_EXIT_AFTER_FRAMES=0 LF_FRAME_TIMES=" + times);
        ASSERT_TRUE(demo->started());
        ASSERT_TRUE(waitForOutput(*demo, "Scene shown : radiosity_scene1 from frame 1", 120)) << output();
        ASSERT_TRUE(waitForFrames(*demo, times, 3, 120)) << output();
        demo->signal(SIGTERM);
        ASSERT_TRUE(demo->waitFor(5)) << "still running 5 s after the signal\n" << output();
        EXPECT_EQ(143, demo->status) << output();
        expectNoReport(output());
        EXPECT_NE(std::string::npos, output().find(c.said)) << output();
    }
    std::ofstream(path) << original;
}

TEST_F(DemoRunTest, SecondStopSignalEndsAScriptStuckInsideALibraryCallAtOnce)
{
    writeScene();
    {
        // A pattern search that backtracks for ages inside one library call:
        // no instruction runs, so the stop waits for its end.
        std::ofstream config(dir.path() + "/tallowpane_config.lua", std::ios::app);
        config << "\nlog('searching now')\n"
                  "string.find(string.rep('a', 60), string.rep('a*', 60) .. 'b')\n";
    }
    std::unique_ptr<CStartedProgram> demo = startDemo("SDL_VIDEODRIVER=offscreen");
    ASSERT_TRUE(demo->started());
    ASSERT_TRUE(waitForOutput(*demo, "searching now", 60)) << output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    demo->signal(SIGINT);
    EXPECT_FALSE(demo->waitFor(1)) << output();
    demo->signal(SIGINT);
    ASSERT_TRUE(demo->waitFor(5)) << "still running 5 s after the second signal\n" << output();
    EXPECT_EQ(130, demo->status) << output();
    EXPECT_NE(std::string::npos, output().find("Stopped at once")) << output();
}

TEST_F(DemoRunTest, HelpPrintsTheUsageAndAnyOtherArgumentIsRefusedWithTwo)
{
    // No scene: a run that ignored its arguments would end with 1.
    const CProgramRun help = runProgramStdout("cd '" + dir.path() + "' && ./lumenfold_demo", "--help");
    EXPECT_EQ(0, help.status) << help.output;
    for (const char* text :
         {"usage: lumenfold_demo", "platform/README.md", "LF_EXIT_AFTER_FRAMES", "LF_FRAME_DUMP",
          "LF_FIXED_FRAME_RATE", "LF_INPUT_SCRIPT", "LF_FRAME_TIMES", "LF_NO_MESSAGE_BOXES",
          "LF_LUA_MEMORY_MB", "LF_HUGE_PAGE_HEAP", "LF_TRANSLATION_CACHE_MB"})
        EXPECT_NE(std::string::npos, help.output.find(text)) << text << "\n" << help.output;

    for (const char* arguments : {"--bogus", "--help extra", "scene.scn"})
    {
        SCOPED_TRACE(arguments);
        const CProgramRun refused = runProgram(
            "cd '" + dir.path() + "' && env SDL_VIDEODRIVER=offscreen LF_NO_MESSAGE_BOXES=1 ./lumenfold_demo",
            arguments);
        EXPECT_EQ(2, refused.status) << refused.output;
        EXPECT_NE(std::string::npos, refused.output.find("usage: lumenfold_demo")) << refused.output;
    }
}

TEST_F(DemoRunTest, FrameDumpIntoAFolderThatCannotTakeItEndsWithTwoBeforeAnyFrame)
{
    writeScene();
    dir.write("plain_file", "not a folder");
    for (const std::string& dump :
         {dir.path() + "/no_such_folder/frame_%d.png", dir.path() + "/plain_file/frame.png"})
    {
        SCOPED_TRACE(dump);
        const CProgramRun run =
            runDemo("SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=3 "
                    "LF_FRAME_DUMP='" +
                    dump + "'");
        EXPECT_EQ(2, run.status) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("LF_FRAME_DUMP: no such folder")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("Scene shown")) << run.output;
        expectNoReport(run.output);
    }
}

TEST_F(DemoRunTest, FramesThatCannotBeWrittenAfterTheStartUpCheckEndTheRunWithThree)
{
    writeScene();
    // The folder passes the start-up check; frames 2 and 4 meet a folder
    // where their file would go.
    const std::string frames = dir.path() + "/frames";
    std::filesystem::create_directories(frames + "/frame_2.png");
    std::filesystem::create_directories(frames + "/frame_4.png");
    const CProgramRun run = runDemo("SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=5 "
                                    "LF_FRAME_DUMP_FRAMES=2,4,5 LF_FRAME_DUMP='" +
                                    frames + "/frame_%d.png'");
    EXPECT_EQ(3, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("LF_FRAME_DUMP: 2 of 3 frames could not be written"))
        << run.output;
    EXPECT_NE(std::string::npos, run.output.find("frame_2.png")) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(frames + "/frame_5.png"));
    expectNoReport(run.output);
}

TEST_F(DemoRunTest, AScriptThatTakesMemoryStopsAtTheCap)
{
    writeScene();
    {
        std::ofstream config(dir.path() + "/tallowpane_config.lua", std::ios::app);
        config << "\nlocal s = 'x' local keep = {} while true do s = s .. s keep[#keep + 1] = s end\n";
    }
    const CProgramRun bomb = runDemo("SDL_VIDEODRIVER=offscreen LF_LUA_MEMORY_MB=32 LF_EXIT_AFTER_FRAMES=3");
    EXPECT_EQ(1, bomb.status) << bomb.output;
    EXPECT_NE(std::string::npos, bomb.output.find("Error reading config file : not enough memory"))
        << bomb.output;
    expectNoReport(bomb.output);

    for (const char* value : {"0", "lots", "65537"})
    {
        SCOPED_TRACE(value);
        const CProgramRun refused =
            runDemo(std::string("SDL_VIDEODRIVER=offscreen LF_LUA_MEMORY_MB=") + value);
        EXPECT_EQ(2, refused.status) << refused.output;
        EXPECT_NE(std::string::npos,
                  refused.output.find(std::string("LF_LUA_MEMORY_MB: bad value \"") + value))
            << refused.output;
    }
}

// A bad value of a setting read before the first frame ends the demo with 2
// and a message naming the setting and the value, before any scene is shown.
TEST_F(DemoRunTest, BadStartSettingsEndWithTwoBeforeAnyFrame)
{
    writeScene();
    const struct
    {
        const char* setting;
        std::vector<const char*> values;
    } cases[] = {
        {"LF_HUGE_PAGE_HEAP", {"2", "yes", "01"}},
        {"LF_TRANSLATION_CACHE_MB", {"0", "lots", "65537"}},
    };
    for (const auto& c : cases)
        for (const char* value : c.values)
        {
            SCOPED_TRACE(std::string(c.setting) + "=" + value);
            const CProgramRun run = runDemo(std::string("SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 "
                                                        "LF_EXIT_AFTER_FRAMES=3 ") +
                                            c.setting + "=" + value);
            EXPECT_EQ(2, run.status) << run.output;
            EXPECT_NE(std::string::npos, run.output.find(std::string(c.setting) + ": bad value \"" + value))
                << run.output;
            EXPECT_EQ(std::string::npos, run.output.find("Scene shown")) << run.output;
        }
}

// A script that makes many distinct programs (here 60 at once, as one making
// a new program each frame would over a run) leaves the translation cache
// under its bound, holding the programs made last. Each pixel program's
// entry is some 27 KB (its constants' names are long), so 60 of them are
// half as much again as the 1 MiB bound.
TEST_F(DemoRunTest, ManyDistinctProgramsLeaveTheTranslationCacheUnderItsBound)
{
    writeScene();
    {
        std::ofstream materials(dir.path() + "/materials.lua", std::ios::app);
        materials << R"(
local vs = [[
struct VS_OUTPUT { float4 Position : POSITION; float4 Color : COLOR0; };
VS_OUTPUT main(float4 p : POSITION) { VS_OUTPUT o; o.Position = p; o.Color = p; return o; }
]]
local long = string.rep('q', 1000)
for p = 0, 59 do
    local declarations, sum = '', 'c'
    for i = 0, 23 do
        local name = string.format('p%03d_u%02d_', p, i) .. long
        declarations = declarations .. 'float4 ' .. name .. ';\n'
        sum = sum .. ' + ' .. name
    end
    create_shader({ Name = 'many' .. p, TargetVSModel = 'vs_2_0', TargetPSModel = 'ps_2_0',
                    VertexShader = vs,
                    PixelShader = declarations .. 'float4 main(float4 c : COLOR0) : COLOR { return ' .. sum .. '; }\n',
                    setup = function(self, c) end })
end
)";
    }
    const std::string cache = dir.path() + "/cache";
    const CProgramRun run =
        runDemo("SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=3 "
                "LUMENFOLD_TRANSLATION_CACHE=1 LF_TRANSLATION_CACHE_MB=1 XDG_CACHE_HOME='" +
                cache + "'");
    ASSERT_EQ(0, run.status) << run.output;
    uint64_t total = 0;
    std::vector<int> programs; // the pixel programs whose entries are there
    for (const auto& e : std::filesystem::directory_iterator(cache + "/lumenfold"))
    {
        total += e.file_size();
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = bytes.find("_u00_q");
        if (at != std::string::npos && at >= 4 && bytes[at - 4] == 'p')
            programs.push_back(std::stoi(bytes.substr(at - 3, 3)));
    }
    EXPECT_LE(total, uint64_t(1) << 20);
    std::sort(programs.begin(), programs.end());
    ASSERT_FALSE(programs.empty());
    EXPECT_GE(programs.size(), 20u) << "at least three quarters of the bound are kept";
    EXPECT_GT(programs.front(), 0) << "the first programs' entries went";
    // The last ones made are the ones kept.
    EXPECT_EQ(programs.back(), 59);
    EXPECT_EQ(size_t(programs.back() - programs.front() + 1), programs.size());
}

TEST_F(DemoRunTest, MissingFirstSceneShowsTheReadersTextAndEndsWithOne)
{
    const CProgramRun run = runDemo("SDL_VIDEODRIVER=offscreen");
    EXPECT_EQ(1, run.status) << run.output;
    expectNoReport(run.output);
    EXPECT_NE(
        std::string::npos,
        run.output.find("[Lumenfold demo - Error] unable to open file for reading:radiosity_scene1.scn"))
        << run.output;
}

// "Next scene" to a scene that does not load shows the error and the run goes
// on with the scene before; it then ends with 1, not 0, since an error was
// shown.
TEST_F(DemoRunTest, FailedSceneSwitchShowsItsErrorAndEndsWithOne)
{
    writeScene(); // the first scene only
    dir.write("input.txt", "frame 5 mouse move 75 173\nframe 5 mouse down 75 173\nframe 5 mouse up 75 173\n");
    const CProgramRun run =
        runDemo("SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=20 "
                "LF_FRAME_DUMP='" +
                dir.path() + "/last.png' LF_INPUT_SCRIPT=" + dir.path() + "/input.txt");
    EXPECT_EQ(1, run.status) << run.output;
    expectNoReport(run.output);
    EXPECT_NE(
        std::string::npos,
        run.output.find("[Lumenfold demo - Error] unable to open file for reading:radiosity_scene2.scn"))
        << run.output;
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/last.png")) << "the run went on to its last frame";
}

TEST_F(DemoRunTest, PixelShader14IsRefusedWithOne)
{
    writeScene();
    const CProgramRun run =
        runProgram("env SDL_VIDEODRIVER=offscreen LF_NO_MESSAGE_BOXES=1 " + dir.path() + "/demo_probe",
                   "ps14 '" + dir.path() + "'");
    EXPECT_EQ(1, run.status) << run.output;
    expectNoReport(run.output);
    EXPECT_NE(
        std::string::npos,
        run.output.find("[Lumenfold demo - Error] This demo requires a GPU supporting Pixel Shader 2.0 to "
                        "run (ATI Radeon 9500, GeForce FX or more)."))
        << run.output;
}
} // namespace
