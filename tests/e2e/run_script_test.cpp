// scripts/run.sh's headless path on this build's runtime folder (LF_RUN_NO_BUILD,
// LF_RUN_BIN), its log and frames in the test's folder (LF_RUN_OUT): a progress line per scene
// while the demo runs, the paths at the end, and the demo's exit code passed
// on, also after an error that ends the frame loop (a runtime copy with a
// damaged shader file, LF_RUN_BIN).
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
CProgramRun runScript(const std::string& settings)
{
    return runProgram("cd '" LF_SOURCE_DIR "' && env -u DISPLAY -u WAYLAND_DISPLAY LF_RUN_NO_BUILD=1 " +
                          settings,
                      "bash scripts/run.sh --headless");
}

TEST(RunScript, HeadlessRunPrintsALineForEachSceneAndThePathsAtTheEnd)
{
    const std::string out = E2E::outputDir("run_script", true);
    // Past the second "Next scene" (frame 200), frames 90 and 205 dumped.
    const CProgramRun run = runScript("LF_RUN_OUT='" + out +
                                      "' LF_RUN_BIN='" LF_DEMO_BIN_DIR "' LF_EXIT_AFTER_FRAMES=205 "
                                      "LF_FRAME_DUMP_FRAMES=90,205");
    ASSERT_EQ(0, run.status) << run.output;
    std::vector<std::string> lines;
    std::istringstream text(run.output);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    const std::vector<std::string> expected = {"frame 1: radiosity_scene1",   "frame 100: radiosity_scene2",
                                               "frame 200: radiosity_scene3", "log: " + out + "/run.log",
                                               out + "/frames/frame_90.png",  out + "/frames/frame_205.png"};
    EXPECT_EQ(expected, lines) << run.output;
    const std::string log = E2E::readFile(out + "/run.log");
    EXPECT_NE(std::string::npos, log.find("Opening file : radiosity_scene3.scn")) << log;
}

TEST(RunScript, AnErrorThatEndsTheFrameLoopEndsTheScriptWithOne)
{
    const std::string out = E2E::outputDir("run_script_error", true);
    const std::string runtime = out + "/runtime";
    E2E::copyRuntime(runtime);
    // The soft-shadow wedges' vertex program, damaged: the third scene (from
    // frame 200) needs it in its first frame.
    std::ofstream(runtime + "/light_spheric_coverage.vs", std::ios::trunc) << "vs_2_0\nmov oPos, nothing\n";
    const CProgramRun run = runScript("LF_RUN_OUT='" + out + "' LF_RUN_BIN='" + runtime +
                                      "' LF_EXIT_AFTER_FRAMES=240 LF_FRAME_DUMP_FRAMES=10");
    EXPECT_EQ(1, run.status) << run.output;
    const std::string log = E2E::readFile(out + "/run.log");
    EXPECT_NE(std::string::npos, log.find("Can't compile shader : light_spheric_coverage.vs")) << log;
    EXPECT_NE(std::string::npos, run.output.find("frame 200: radiosity_scene3")) << run.output;
}
} // namespace
