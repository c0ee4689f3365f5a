// lf_shader_tool's arguments: --help prints the usage on stdout and succeeds,
// as the other tools do; an argument it does not know is refused with the
// usage on stderr and 2. A container's text form past its bound is refused
// with the file's name.
#include "program_run.h"
#include "temp_dir.h"

#include "shadertrans/shadertrans.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST(ShaderTool, ContainerTextPastItsBoundIsRefusedNamingTheFile)
{
    TempDir dir;
    // The largest GLSL a container may carry, in a text as large as allowed.
    std::string glsl = "void main() {}\n";
    const std::string line = "float unused = 1.0; // a line of text to fill the GLSL with\n";
    size_t lines = 1;
    while (glsl.size() + line.size() <= ShaderTrans::containerMaxGlslBytes &&
           lines < ShaderTrans::containerMaxGlslLines)
    {
        glsl += line;
        ++lines;
    }
    std::string text =
        "lfsh_container ps_2_0\nregisters 0 0 0\nglsl " + std::to_string(lines) + "\n" + glsl + "end\n";
    text.insert(0, ShaderTrans::containerMaxTextBytes - text.size(), '\n');
    dir.write("largest.txt", text);
    dir.write("over.txt", "\n" + text);
    const CProgramRun largest =
        runProgram(LF_SHADER_TOOL, "-A '" + dir.path() + "/largest.txt' '" + dir.path() + "/largest.pso'");
    EXPECT_EQ(largest.status, 0) << largest.output;
    EXPECT_GT(std::filesystem::file_size(dir.path() + "/largest.pso"), glsl.size());
    const CProgramRun over =
        runProgram(LF_SHADER_TOOL, "-A '" + dir.path() + "/over.txt' '" + dir.path() + "/over.pso'");
    EXPECT_EQ(over.status, 1) << over.output;
    EXPECT_EQ(over.output, dir.path() + "/over.txt(1,1): error X1000: container text of " +
                               std::to_string(text.size() + 1) + " bytes (at most " +
                               std::to_string(ShaderTrans::containerMaxTextBytes) + ")\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/over.pso"));
}
