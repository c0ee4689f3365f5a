// Assembly texts that end inside a quote: shader files, scripted shader texts
// and cache-file texts can end that way. The assembler must refuse them with
// a message, promptly. Each text runs in a child process so that a hang shows
// as a failure after a second instead of stopping the test program.
#include "shadertrans/assembler.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

using namespace ShaderTrans;

namespace
{
enum class Outcome
{
    Refused,  // false, with a message
    Accepted, // assembled (not expected for these texts)
    Silent,   // refused without a message
    Hung,     // no answer within the time limit
    Crashed,
};

std::ostream& operator<<(std::ostream& out, Outcome outcome)
{
    const char* const names[] = {"refused", "accepted", "refused without a message", "hung", "crashed"};
    return out << names[int(outcome)];
}

Outcome assembleInChild(const std::string& text, int timeoutMs, const std::vector<Macro>& macros = {})
{
    int fds[2];
    if (pipe(fds) != 0)
        return Outcome::Crashed;
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        std::vector<uint32_t> code;
        std::string messages;
        const bool ok = assembleShader(text, "memory", macros, code, messages);
        const char answer = ok ? 'a' : messages.empty() ? 's' : 'r';
        (void)!write(fds[1], &answer, 1);
        _exit(0);
    }
    close(fds[1]);
    pollfd wait{fds[0], POLLIN, 0};
    char answer = 0;
    const bool answered = poll(&wait, 1, timeoutMs) == 1 && read(fds[0], &answer, 1) == 1;
    close(fds[0]);
    if (!answered)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!answered)
        return Outcome::Hung;
    return answer == 'r' ? Outcome::Refused : answer == 'a' ? Outcome::Accepted : Outcome::Silent;
}
} // namespace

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
        EXPECT_EQ(Outcome::Refused, assembleInChild(text, 10000)) << text;
}

// Macros that refer to themselves (found by fuzzing: MojoShader's preprocessor
// expands "#define v (v)" for ever) are refused promptly, also through another
// macro or a macro given by the caller; a macro that does not still assembles.
TEST(Assembler, MacrosThatExpandToThemselvesAreRefusedPromptly)
{
    const char* const texts[] = {
        "#define vec4 (vec4)\nvec4\n",
        "#definevec4 (vec4\nvec4", // read as "#define vec4"
        "#define a (b\n#define b (a\nps_2_0\nmov oC0, a\n",
        "# define r(x) \\\n  (r(x))\nps_2_0\nmov oC0, r(c0)\n",
        // A second definition does not replace the first (found by fuzzing).
        "#define X (X)\n#define X 1\nX\n",
        "#define X (X)\n#if 0\n#undef X\n#define X 1\n#endif\nX\n",
    };
    for (const char* text : texts)
        EXPECT_EQ(Outcome::Refused, assembleInChild(text, 10000)) << text;

    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_FALSE(assembleShader("ps_2_0\nmov oC0, c0\n", "given", {{"X", "(X)"}}, code, messages));
    EXPECT_EQ(messages, "given(1,1): error X1000: macro 'X' expands to itself\n");
    messages.clear();
    EXPECT_FALSE(assembleShader("ps_2_0\n#define C (C)\nmov oC0, c0\n", "file.psh", {}, code, messages));
    EXPECT_EQ(messages, "file.psh(2,1): error X1000: macro 'C' expands to itself\n");

    messages.clear();
    EXPECT_TRUE(assembleShader("#define COLOUR c0\nps_2_0\nmov oC0, COLOUR\n", "", {}, code, messages))
        << messages;
}

// Texts that leave a quote open, or hold a stray backslash, where MojoShader's
// lexer reads them as a buffer of their own (found by fuzzing: a macro body, a
// macro argument, an argument made a string) are refused promptly with the
// line; comments and closed quotes are left alone.
TEST(Assembler, QuotesLeftOpenInsideMacrosAreRefusedPromptly)
{
    const struct
    {
        std::string text;
        int line;
    } texts[] = {
        {"\n #defineo0 = \")\np\xffo0", 2}, // the fuzzer's text
        {"#define o0 \"\no0\n", 1},
        {"#define o0 '\nps_2_0\nmov oC0, o0\n", 1},
        {"#define o0 \"a\\\"\no0\n", 1}, // the quote is escaped
        {"#define o0 \"a\" \"\no0\n", 1},
        {"#define o0 \\\n\"\no0\n", 2},         // continued onto the next line
        {"ps_2_0\n#define f(x) x\nf(\")\n", 3}, // an argument
        {"#define f(x) x\nf(\n\")\n", 3},       // an argument on the next line
        {"#define s(x) #x\ns(\\)\n", 2},        // made a string: "\"
        {"#define s(x) #x\ns(a\\)\n", 2},
        {"/* \" */\n#define p(a,b) a##b\np(\",)\n", 3},
        {std::string("#define n \"a\0b\"\nn\n", 18), 1}, // a NUL byte ends the quote
    };
    for (const auto& t : texts)
    {
        const Outcome outcome = assembleInChild(t.text, 10000);
        EXPECT_EQ(Outcome::Refused, outcome) << t.text;
        if (outcome == Outcome::Refused)
        {
            std::vector<uint32_t> code;
            std::string messages;
            EXPECT_FALSE(assembleShader(t.text, "a.vsh", {}, code, messages));
            EXPECT_EQ(0u, messages.find("a.vsh(" + std::to_string(t.line) + ",1): error X1000: "))
                << t.text << ": " << messages;
        }
    }

    // A macro given by the caller is read the same way.
    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_EQ(Outcome::Refused, assembleInChild("ps_2_0\nmov oC0, Q\n", 10000, {{"Q", "c0 \""}}));
    EXPECT_FALSE(assembleShader("ps_2_0\nmov oC0, Q\n", "given", {{"Q", "c0 \""}}, code, messages));
    EXPECT_EQ(messages, "given(1,1): error X1000: quote left open at the end of the line in macro 'Q'\n");

    // Quotes and backslashes in comments, closed quotes, continued lines.
    const char* const fine[] = {
        "ps_2_0\nmov oC0, c0 ; it's the colour\n", "ps_2_0\n// it's \"\nmov oC0, c0\n",
        "ps_2_0\n/* it's\n \\ */\nmov oC0, c0\n",  "#define COLOUR \\\n  c0\nps_2_0\nmov oC0, COLOUR\n",
        "ps_2_0\r\nmov oC0, \\\r\n c0\r\n",
    };
    for (const char* text : fine)
    {
        messages.clear();
        EXPECT_TRUE(assembleShader(text, "", {}, code, messages)) << text << ": " << messages;
    }
}
