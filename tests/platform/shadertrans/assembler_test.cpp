// Assembly texts that end inside a quote, or are hostile otherwise: shader
// files, scripted shader texts and cache-file texts can be. The assembler must
// refuse them with a message, promptly. Each text runs in a child process so
// that a hang shows as a failure after a second instead of stopping the test
// program.
#include "shadertrans/assembler.h"

#include "bad_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace ShaderTrans;

TEST(Assembler, TextsEndingInsideAQuoteAreRefusedPromptly)
{
    const char* const texts[] = {
        "'",
        "\"",
        "can't",
        "ps_2_0\nmov oC0, c0\n'",
        "vs_1_1\ndcl_position v0\nmov oPos, v0 \"",
        "???? can't retrieve vs_3_0 dissasembly (crash in the d3d runtime)",
        "// can't\n",
    };
    for (const char* text : texts)
    {
        const BadTexts::Outcome outcome = BadTexts::runInChild(
            [&](std::string& messages)
            {
                std::vector<uint32_t> code;
                return assembleShader(text, "memory", {}, code, messages);
            },
            BadTexts::kHangMs);
        EXPECT_EQ(outcome.kind, BadTexts::Outcome::Refused) << text << ": " << BadTexts::name(outcome.kind);
    }
}

// Every hostile text ends promptly, in little memory, as a program or as an
// error naming the line; the shared classes (bad_texts.h) and the texts the
// fuzzer found, read as the assembler reads them.
TEST(Assembler, HostileTextsEndPromptlyWithTheirLine)
{
    std::vector<BadTexts::Row> rows = BadTexts::sharedRows("vs_2_0\nmov oPos, v\n");
    rows.push_back(
        {"a ';' comment ending a definition", "#define v c0 ; (v)\nvs_2_0\nmov oPos, v\n", 0, nullptr});
    rows.push_back({"#if with 65 nested parentheses",
                    "#if " + std::string(65, '(') + "1" + std::string(65, ')') + "\n#endif\nvs_2_0\n", 0,
                    nullptr});
    rows.push_back({"a macro given by the caller naming itself", "vs_2_0\nmov oPos, X\n", 0, nullptr});
    rows.push_back({"a quoted literal", "ps_2_0\nmov oC0, \"c0\"\n", 2, "a quoted literal in assembly"});
    rows.push_back({"__FILE__", "ps_2_0\nmov oC0, __FILE__\n", 2, "a quoted literal in assembly"});
    rows.push_back({"__FILE__ behind a number", "ps_2_0\nmov oC0, 1__FILE__\n", 2,
                    "'1__FILE__' holds a name the assembler's preprocessor expands"});
    rows.push_back({"the fuzzer's 10 MB operand", "vs_2_0\nmov oPos, " + std::string(10000000, 'a') + "\n", 2,
                    "token longer than 4096 bytes"});
    for (const BadTexts::Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::vector<Macro> macros = {{"X", "(X)"}};
        const BadTexts::Outcome outcome = BadTexts::runInChild(
            [&](std::string& messages)
            {
                std::vector<uint32_t> code;
                return assembleShader(row.text, "bad.vsh", macros, code, messages);
            },
            BadTexts::kHangMs);
        BadTexts::expectEndsWell(row, outcome, "bad.vsh");
    }
}

// Quotes and backslashes in comments, continued lines, and
// macros, in the forms shader files use; MojoShader's errors name the
// source's line, also after a #line.
TEST(Assembler, PreprocessedTextsAssemble)
{
    std::vector<uint32_t> code;
    std::string messages;
    const char* const fine[] = {
        "ps_2_0\nmov oC0, c0 ; it's the colour\n",
        "ps_2_0\n// it's \"\nmov oC0, c0\n",
        "ps_2_0\n/* it's\n \\ */\nmov oC0, c0\n",
        "#define COLOUR \\\n  c0\nps_2_0\nmov oC0, COLOUR\n",
        "ps_2_0\r\nmov oC0, \\\r\n c0\r\n",
        "#define SRC(n) c##n\n#ifdef PS_2_0\nps_2_0\n#else\nps_1_1\n#endif\nmov oC0, SRC(1)\n",
        "#define v (v)\nvs_2_0\ndcl_position v0\nmov oPos, v0\n",
    };
    for (const char* text : fine)
    {
        messages.clear();
        EXPECT_TRUE(assembleShader(text, "", {{"PS_2_0", "1"}}, code, messages)) << text << ": " << messages;
    }

    messages.clear();
    EXPECT_FALSE(assembleShader("ps_2_0\n#define X\n\nbogus oC0, c0\n", "f.psh", {}, code, messages));
    EXPECT_EQ(messages.find("f.psh(4,1): error X1000: "), 0u) << messages;
    messages.clear();
    EXPECT_FALSE(
        assembleShader("ps_2_0\n#line 30\nmov oC0, c0\nbogus oC0, c0\n", "f.psh", {}, code, messages));
    EXPECT_EQ(messages.find("f.psh(31,1): error X1000: "), 0u) << messages;
}

// The demo's assembly files assemble as they did before the preprocessor
// stood in front of MojoShader: with their comments gone by hand, the words
// are the same.
TEST(Assembler, DemoFilesAssembleAsWithoutComments)
{
    for (const char* file : {"light_spheric_coverage.vs", "light_spheric_coverage.ps", "coord_tex.ps"})
    {
        SCOPED_TRACE(file);
        std::ifstream in(std::string(LF_DEMO_DATA) + "/" + file, std::ios::binary);
        ASSERT_TRUE(in);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string bare;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            bare += line.substr(0, line.find(';')) + "\n";
        std::vector<uint32_t> code, bareCode;
        std::string messages;
        ASSERT_TRUE(assembleShader(text, file, {}, code, messages)) << messages;
        ASSERT_TRUE(assembleShader(bare, file, {}, bareCode, messages)) << messages;
        EXPECT_EQ(code, bareCode);
    }
}
