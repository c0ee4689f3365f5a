// lf_bake as a user runs it: exit status, files and the summary line.
#include "program_run.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
using CRun = CProgramRun;

// Hands the arguments over as one string; callers read the exit status and the captured text from
// the result.
CRun run(const std::string& arguments)
{
    return runProgram(LF_BAKE, arguments);
}
} // namespace

TEST(BakeProgram, ExitStatusTellsSuccessAndUsage)
{
    // A command line that cannot be understood ends with 2, while a valid one whose work fails
    // ends with 1. The last case relies on /proc, where no directory can be created even by root.
    struct CCase
    {
        const char* arguments;
        int status;
        const char* says;
    } cases[] = {
        {"", 2, "--fixture is needed"},
        {"--fixture teapot", 2, "unknown fixture teapot"},
        {"--fixture furnace --quality best", 2, "unknown quality best"},
        {"--fixture furnace --threads many", 2, "not a count: many"},
        {"--fixture furnace --bogus", 2, "unknown option --bogus"},
        {"--fixture furnace --out /proc/no/such/place", 1, "lf_bake: "},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const CRun r = run(c.arguments);
        EXPECT_EQ(c.status, r.status) << r.output;
        // Looks for a part of the output, so text around the message may change without breaking
        // the case.
        EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
    }
}

TEST(BakeProgram, HelpPrintsTheWholeUsageToStdoutAndEndsWithZero)
{
    // Reads stdout alone, so a usage text sent to stderr would not be found.
    const CRun help = runProgramStdout(LF_BAKE, "--help");
    EXPECT_EQ(0, help.status) << help.output;
    for (const char* text : {"usage: lf_bake", "--fixture", "box-room", "--quality", "--threads", "--bounces",
                             "--out", "--progress", "--bench", "--help"})
        EXPECT_NE(std::string::npos, help.output.find(text)) << text << "\n" << help.output;
}

TEST(BakeProgram, BoxRoomWritesItsMapsPreviewAndSummary)
{
    TempDir dir;
    const CRun r = run("--fixture box-room --quality preview --threads 2 --progress --out " + dir.path());
    // Stops here on failure, since the checks below mean little without a finished bake.
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("baked box-room (preview, 2 threads): 1 parts")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("elapsed")) << r.output; // --progress prints at once
    // One part gives three numbered maps and one preview, each name starting with the part's.
    for (const char* file :
         {"room_walls_0.tga", "room_walls_1.tga", "room_walls_2.tga", "room_walls_preview.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + file)) << file;
}
