// The run users make (scripts/run.sh's settings, no frame dumps, the shipped
// 1024 x 768 configuration) into the third scene: once a scene's programs are
// compiled its frames take (next to) no page faults. A frame that gives
// memory back to the system and touches it again in the next (heap settings
// that trim or unmap what every frame uses) takes thousands, each a trip into
// the kernel; the count is read from the frame-time log's minor-faults
// column, so the check holds on any machine, whatever its speed.
//
// Under AddressSanitizer the heap is the sanitizer's: no check there.
#include "e2e_support.h"

#include "util/sanitizers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{
// Scene 3 shows from frame 200 (run.sh's "Next scene" at 100 and 200); its
// first 30 frames compile programs and fill caches. The steady frames are the
// ones scripts/bench.sh times: now and then one of them grows the process
// (a new block, a driver's variant) by a few hundred pages, which a mean over
// 60 frames takes in its stride while a frame's churn (thousands) fails it.
const unsigned FirstSteadyFrame = 231, LastSteadyFrame = 290;
// Mean minor page faults a steady frame may take: a few stray pages (a
// growing log, a container doubling), far below one frame's scene memory
// trimmed and faulted in again (thousands of 4 KiB pages).
const double MostFaultsPerFrame = 20.0;

TEST(SteadyFrames, Scene3TakesNextToNoPageFaultsWithoutFrameDumps)
{
    if (Util::ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer's allocator replaces the heap";
    const std::string out = E2E::outputDir("steady_frames", true);
    const std::string runtime = out + "/runtime";
    E2E::copyRuntime(runtime);
    const std::string times = out + "/frame_times.txt";
    const CProgramRun run = E2E::runDemo(runtime,
                                         E2E::runSettings("", LastSteadyFrame, E2E::runInputScript(), "") +
                                             " LF_FRAME_TIMES='" + times + "'",
                                         out + "/run.log");
    ASSERT_EQ(0, run.status) << run.output;
    ASSERT_NE(std::string::npos, run.output.find("Scene shown : radiosity_scene3 from frame 200"))
        << run.output;

    std::istringstream lines(E2E::readFile(times));
    unsigned long long faults = 0;
    unsigned counted = 0;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream fields(line);
        unsigned frame = 0;
        unsigned long long microseconds = 0, frameFaults = 0;
        ASSERT_TRUE(fields >> frame >> microseconds >> frameFaults) << line;
        if (frame >= FirstSteadyFrame && frame <= LastSteadyFrame)
        {
            faults += frameFaults;
            ++counted;
        }
    }
    ASSERT_EQ(LastSteadyFrame - FirstSteadyFrame + 1, counted) << times;
    EXPECT_LE(double(faults) / counted, MostFaultsPerFrame)
        << faults << " minor page faults over frames " << FirstSteadyFrame << "-" << LastSteadyFrame << " ("
        << times << ")";
}
} // namespace
