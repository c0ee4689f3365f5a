// lf_shader_tool's arguments: --help prints the usage on stdout and succeeds,
// as the other tools do; an argument it does not know is refused with the
// usage on stderr and 2.
#include "program_run.h"

#include <gtest/gtest.h>

TEST(ShaderTool, HelpPrintsTheUsageAndBadArgumentsExitWithTwo)
{
    for (const char* help : {"--help", "-h", "-T ps_2_0 --help"})
    {
        SCOPED_TRACE(help);
        const CProgramRun run = runProgramStdout(LF_SHADER_TOOL, help);
        EXPECT_EQ(run.status, 0) << run.output;
        for (const char* option : {"-T <profile>", "-E <entry>", "-D NAME[=VALUE]", "-A", "--help"})
            EXPECT_NE(run.output.find(option), std::string::npos) << option << "\n" << run.output;
    }
    for (const char* refused : {"", "--bogus", "-A in.asm", "-A -T ps_2_0 in out", "-T ps_2_0 in out extra"})
    {
        SCOPED_TRACE(refused);
        EXPECT_EQ(runProgramStdout(LF_SHADER_TOOL, refused).output, "") << "nothing on stdout";
        const CProgramRun run = runProgram(LF_SHADER_TOOL, refused);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_EQ(run.output.rfind("usage: lf_shader_tool", 0), 0u) << run.output;
    }
}
