// Golden frames of the demo's own run (scripts/run.sh's settings: 30 frames a
// second, 300 frames, "Next scene" at frames 100 and 200, frames 90, 190 and
// 290 dumped) from a copy of the runtime directory whose configuration differs
// only by a 320 x 240 window; and scene 1's frame 90 at the shipped 1024 x 768.
//
// The goldens live in tests/golden/. With LF_ACCEPT_GOLDENS=1 the frames of
// the run replace them (review the new images before committing them):
//   LF_ACCEPT_GOLDENS=1 ctest --preset default -L golden
// A frame that fails leaves <frame>.diff.png (channel differences x 4) beside
// the run's frames in the build's tests/e2e/<test> folder.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

bool acceptingGoldens()
{
    const char* accept = std::getenv("LF_ACCEPT_GOLDENS");
    return accept && std::string(accept) == "1";
}

// Anything the sanitizers print (the asan build runs the same test).
void expectNoSanitizerReport(const std::string& log)
{
    for (const char* text : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(std::string::npos, log.find(text)) << text << " in the run's log";
}

// Runs the demo from a fresh runtime copy under <test folder>/runtime with the
// given window, dumping `dumpFrames` into the test folder. Returns the folder.
std::string runGolden(const std::string& name, int width, int height, unsigned frames,
                      const std::string& dumpFrames)
{
    const std::string out = E2E::outputDir(name, true);
    const std::string runtime = out + "/runtime";
    E2E::copyRuntime(runtime);
    E2E::setConfig(runtime,
                   {{"windowWidth", std::to_string(width)}, {"windowHeight", std::to_string(height)}});
    const CProgramRun run = E2E::runDemo(
        runtime, E2E::runSettings(out, frames, E2E::runInputScript(), dumpFrames), out + "/run.log");
    EXPECT_EQ(0, run.status) << run.output;
    expectNoSanitizerReport(run.output);
    return out;
}

// Compares <out>/frame_<n>.png with tests/golden/<golden>, or replaces the
// golden with it when accepting.
void checkGolden(const std::string& out, unsigned frame, const std::string& golden)
{
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::string framePath = out + "/frame_" + std::to_string(frame) + ".png";
    const std::string goldenPath = std::string(LF_SOURCE_DIR) + "/tests/golden/" + golden;
    E2E::CImage image, expected;
    ASSERT_TRUE(E2E::loadPng(framePath, image)) << "no frame " << framePath;
    if (acceptingGoldens())
    {
        fs::copy_file(framePath, goldenPath, fs::copy_options::overwrite_existing);
        return;
    }
    ASSERT_TRUE(E2E::loadPng(goldenPath, expected)) << "no golden " << goldenPath;
    ASSERT_EQ(expected.width, image.width);
    ASSERT_EQ(expected.height, image.height);
    const E2E::CFrameComparison c = E2E::compareFrames(image, expected, E2E::GoldenNear);
    const bool passed = c.withinFraction >= E2E::GoldenNearFraction && c.largest <= E2E::GoldenLargest;
    if (!passed)
        E2E::savePng(out + "/frame_" + std::to_string(frame) + ".diff.png", c.diff);
    EXPECT_GE(c.withinFraction, E2E::GoldenNearFraction)
        << "share of pixels within " << E2E::GoldenNear << "/255 of " << goldenPath;
    EXPECT_LE(c.largest, E2E::GoldenLargest) << "largest channel difference from " << goldenPath;
}

const char* const Window320 = "golden_320x240";
const unsigned GoldenFrames[] = {90, 190, 290};

// The run the two tests below read (a ctest fixture runs it first).
TEST(GoldenRun, Window320RunsTheThreeScenesAndEndsWithZero)
{
    const std::string out = runGolden(Window320, 320, 240, 300, "90,190,290");
    for (unsigned frame : GoldenFrames)
        EXPECT_TRUE(fs::exists(out + "/frame_" + std::to_string(frame) + ".png")) << frame;
}

TEST(GoldenRun, Window320FramesMatchTheGoldens)
{
    const std::string out = E2E::outputDir(Window320, false);
    for (unsigned frame : GoldenFrames)
        checkGolden(out, frame, "frame_" + std::to_string(frame) + ".png");
}

TEST(GoldenRun, Window320LogOpensEachSceneAndIsClean)
{
    const std::string log = E2E::readFile(E2E::outputDir(Window320, false) + "/run.log");
    ASSERT_FALSE(log.empty()) << "the golden run left no log";
    EXPECT_EQ("", E2E::hygieneFindings(log));
    // The scenes open in the list's order, one each.
    size_t at = 0;
    for (const char* scene : {"radiosity_scene1.scn", "radiosity_scene2.scn", "radiosity_scene3.scn"})
    {
        at = log.find(std::string("Opening file : ") + scene, at);
        EXPECT_NE(std::string::npos, at) << scene << " not opened in order";
        if (at == std::string::npos)
            break;
    }
}

TEST(GoldenRun, Scene1At1024x768)
{
    const std::string out = runGolden("golden_1024x768", 1024, 768, 90, "90");
    EXPECT_EQ("", E2E::hygieneFindings(E2E::readFile(out + "/run.log")));
    checkGolden(out, 90, "scene1_1024x768_frame_90.png");
}
} // namespace
