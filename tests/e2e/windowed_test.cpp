// scripts/run.sh's windowed path on an Xvfb display: with DISPLAY set and no
// --headless the demo opens its window; LF_EXIT_AFTER_FRAMES=60 ends it. The
// script runs on the finished build (LF_RUN_NO_BUILD) and writes its log into
// the test's folder (LF_RUN_OUT). Skipped only when xvfb-run is not installed.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
TEST(WindowedRun, RunScriptUnderXvfbOpensTheDemoAndEndsWithZero)
{
    if (runProgram("command -v", "xvfb-run").status != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs xvfb)";
    const std::string out = E2E::outputDir("windowed_run", true);
    const CProgramRun run = runProgram(
        "cd '" LF_SOURCE_DIR "' && env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY LF_RUN_NO_BUILD=1 LF_RUN_OUT='" +
            out + "' LF_EXIT_AFTER_FRAMES=60 xvfb-run -a -s '-screen 0 1280x1024x24'",
        "bash scripts/run.sh");
    EXPECT_EQ(0, run.status) << run.output;
    const std::string log = E2E::readFile(out + "/run.log");
    EXPECT_NE(std::string::npos, log.find("Opening file : radiosity_scene1.scn")) << log;
    EXPECT_EQ("", E2E::hygieneFindings(log));
    // The windowed path dumps no frames.
    EXPECT_FALSE(std::filesystem::exists(out + "/frames")) << "the run took the headless path";
}
} // namespace
