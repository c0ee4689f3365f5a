// The size budget in front of the third-party shader compilers: each limit
// just met passes and just passed is refused with its named error; the
// program shapes that crashed the libraries or ran for minutes end at once,
// through both compile routes, in a child process that a crash cannot take
// down.
#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"

#include "bad_texts.h"
#include "hlsl_outline.h"
#include "shader_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ShaderTrans;

namespace
{

std::string repeat(const std::string& piece, size_t n)
{
    std::string s;
    s.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i)
        s += piece;
    return s;
}

// `piece` with '#' replaced by i, for i in [0, n), joined by `between`.
std::string numbered(const std::string& piece, size_t n, const std::string& between = "")
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        std::string p = piece;
        for (size_t at; (at = p.find('#')) != std::string::npos;)
            p.replace(at, 1, std::to_string(i));
        s += (i ? between : "") + p;
    }
    return s;
}

const std::string kHead = "float4 main(float4 c : COLOR0) : COLOR\n{\n    float a = c.x;\n    float s = 0;\n";
const std::string kTail = "    return float4(s, s, s, 1);\n}\n";

std::string inMain(const std::string& body)
{
    return kHead + body + kTail;
}

BudgetError check(const std::string& text)
{
    return checkProgramBudget(outlineTokens(text, ProgramBudget().maxTokens), "main");
}

// A class of program, made with `n` of its repeated part.
struct Shape
{
    const char* what;
    size_t limit; // the limit in force (ProgramBudget's default)
    std::string (*make)(size_t n);
    const char* error; // in the refusal of limit + 1
};

} // namespace

// Each limit: a program holding exactly the limit passes; one more is
// refused, naming the limit. The counts are those of the default budget.
TEST(ShaderBudget, EachLimitJustMetPassesAndJustPassedIsRefused)
{
    const ProgramBudget b;
    const Shape shapes[] = {
        // main's own statements are three.
        {"statements", b.maxStatements - 3, [](size_t n) { return inMain(repeat("    a++;\n", n)); },
         "'main' has more than 8192 statements"},
        {"branches", b.maxBranches, [](size_t n) { return inMain(repeat("    if (a > 0.5) s += a;\n", n)); },
         "'main' has more than 1024 branches"},
        {"conditional operators", b.maxBranches,
         [](size_t n) { return inMain(repeat("    s = a > 0.5 ? s : a;\n", n)); },
         "'main' has more than 1024 branches"},
        {"loops", b.maxLoops,
         [](size_t n) { return inMain(repeat("    for (int i = 0; i < 2; i++) s += a;\n", n)); },
         "'main' has more than 256 loops"},
        {"else-if chain", b.maxControlDepth - 1,
         [](size_t n)
         { return inMain("    if (a > 0) s = 1;\n" + repeat("    else if (a > 1) s = 2;\n", n)); },
         "more than 256 control statements nested in one another"},
        {"nested blocks", b.maxControlDepth,
         [](size_t n)
         { return inMain(repeat("    if (a > 0) {\n", n) + "    s = a;\n" + repeat("    }\n", n)); },
         "more than 256 control statements nested in one another"},
        {"functions", b.maxFunctions - 1,
         [](size_t n) { return numbered("float f#(float x) { return x; }\n", n) + inMain(""); },
         "more than 512 functions"},
        {"calls", b.maxCalls,
         [](size_t n) { return "float f(float x) { return x; }\n" + inMain(repeat("    s += f(a);\n", n)); },
         "'main' has more than 2048 calls"},
        // main calls f10: 2^11 - 1 calls, each function calling the one before twice.
        {"calls written in", 10,
         [](size_t n)
         {
             std::string s = "float f0(float x) { return x; }\n";
             for (size_t i = 1; i <= n; ++i)
                 s += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) +
                      "(x) + f" + std::to_string(i - 1) + "(x); }\n";
             return s + inMain("    s = f" + std::to_string(n) + "(a);\n");
         },
         "has more than 2048 calls"},
        {"struct members", b.maxStructMembers,
         [](size_t n)
         { return "struct S {\n" + numbered("    float m#;\n", n) + "};\n" + inMain("    S v = (S)0;\n"); },
         "more than 1024 members of a struct or buffer"},
        {"declarators", b.maxDeclarators,
         [](size_t n) { return inMain("    float " + numbered("v# = a", n, ", ") + ";\n"); },
         "more than 1024 names in one declaration"},
        {"initialiser elements", b.maxInitialiserElements,
         [](size_t n)
         {
             return "static const float k[" + std::to_string(n) + "] = {" + repeat("1, ", n - 1) + "1};\n" +
                    inMain("    s = k[int(a)];\n");
         },
         "more than 8192 elements in one initialiser"},
        {"parameters", b.maxParameters,
         [](size_t n)
         { return "float f(" + numbered("float p#", n, ", ") + ") { return p0; }\n" + inMain(""); },
         "more than 64 parameters of a function"},
        {"comma operands", b.maxArguments,
         [](size_t n) { return inMain("    s = (" + repeat("a, ", n - 1) + "a);\n"); },
         "more than 256 items in one bracket"},
        // main has two semantics of its own.
        {"semantics", b.maxSemantics - 2,
         [](size_t n)
         { return "struct V {\n" + numbered("    float4 t# : TEXCOORD0;\n", n) + "};\n" + inMain(""); },
         "more than 256 semantics"},
        // main's own tokens are 36.
        {"tokens", b.maxTokens - 36, [](size_t n) { return inMain(repeat("a ", n)); },
         "more than 65536 tokens"},
    };
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.what);
        const std::string met = shape.make(shape.limit), passed = shape.make(shape.limit + 1);
        const BudgetError ok = check(met);
        EXPECT_EQ(ok.line, 0) << ok.text;
        const BudgetError over = check(passed);
        EXPECT_GT(over.line, 0);
        EXPECT_NE(over.text.find(shape.error), std::string::npos) << over.text;
    }
}

// The token count stops reading where the budget is passed: a text of
// millions of tokens is read only to one past the limit.
TEST(ShaderBudget, TokensAreReadOnlyToOnePastTheLimit)
{
    const std::string text = inMain(repeat("    a++;\n", 1000000));
    EXPECT_EQ(outlineTokens(text, 65536).size(), 65537u);
}

// Assembly: lines, instructions and constant definitions.
TEST(ShaderBudget, AssemblyLimitsJustMetPassAndJustPassedAreRefused)
{
    const AssemblyBudget b;
    auto lines = [](const std::string& text)
    {
        std::vector<int> l;
        for (size_t i = 0, n = 1; i <= text.size(); ++i)
            if (i == text.size() || text[i] == '\n')
                l.push_back(int(n++));
        return l;
    };
    struct
    {
        const char* what;
        size_t limit;
        std::string (*make)(size_t n);
        const char* error;
    } shapes[] = {
        {"lines", b.maxLines, [](size_t n) { return "ps_3_0\n" + repeat("\n", n - 1); },
         "more than 131072 lines"},
        {"instructions", b.maxInstructions - 1,
         [](size_t n) { return "ps_3_0\n" + repeat("mov r0, r0\n", n); }, "more than 65536 instructions"},
        {"constant definitions", b.maxConstantDefinitions,
         [](size_t n) { return "ps_3_0\n" + numbered("def c#, 1, 2, 3, 4\n", n); },
         "more than 2048 constant definitions"},
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(shape.what);
        const std::string met = shape.make(shape.limit), passed = shape.make(shape.limit + 1);
        EXPECT_EQ(checkAssemblyBudget(met, lines(met)).line, 0);
        const BudgetError over = checkAssemblyBudget(passed, lines(passed));
        EXPECT_GT(over.line, 0);
        EXPECT_NE(over.text.find(shape.error), std::string::npos) << over.text;
    }
}

// The demo's generated program shapes stay far inside the budget: the
// worked example of the shade-tree generator is a few hundred tokens.
TEST(ShaderBudget, ProgramsWithinTheBudgetStillCompile)
{
    Program p;
    std::string messages;
    const std::string text =
        "float f(float x) { return x * 0.5; }\n" + inMain(repeat("    if (a > 0.5) s += f(a);\n", 8));
    EXPECT_TRUE(compileHlsl(text, "fits.psh", {}, "main", "ps_3_0", p, messages)) << messages;
}

// Program shapes that crashed a library (SPIRV-Cross's recursion per
// statement in sequence, the front end's per comma operand) or ran for
// minutes (quadratic passes over statements, functions, members, calls,
// nesting) end as a refusal naming the file and line, within a CPU bound of
// 3 s: each took over a minute or crashed before the budget, and ends in
// well under a second with it (the largest texts, 4 MB, are read by the
// preprocessor in about 0.5 s).
TEST(ShaderBudget, ProgramsThatCrashedOrRanForMinutesEndAtOnce)
{
    struct Row
    {
        const char* what;
        bool assembly;
        std::string text;
        const char* error;
    };
    auto chain = [](size_t n)
    {
        std::string s = "float f0(float x) { return x * 0.5; }\n";
        for (size_t i = 1; i < n; ++i)
            s += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) +
                 "(x) + 1; }\n";
        return s + inMain("    s = f" + std::to_string(n - 1) + "(a);\n");
    };
    const std::vector<Row> rows = {
        {"20,000 ifs in sequence (SIGSEGV in SPIRV-Cross)", false,
         inMain(repeat("    if (a > 0.5) s += a;\n", 20000)), "program too complex"},
        {"830,000 steps (72 s, 3.7 GB)", false, inMain(repeat("a++;\n", 830000)), "more than 65536 tokens"},
        {"20,000 chained functions (over 120 s)", false, chain(20000), "more than 65536 tokens"},
        {"2,000 chained functions", false, chain(2000), "more than 512 functions"},
        {"a struct of 100,000 members, (S)0 (over 85 s)", false,
         "struct S {\n" + numbered("    float m#;\n", 100000) + "};\n" +
             inMain("    S v = (S)0;\n    s = v.m0;\n"),
         "program too complex"},
        {"an initialiser of 100,000 elements (malformed SPIR-V)", false,
         "static const float k[100000] = {" + repeat("1, ", 99999) + "1};\n" + inMain("    s = k[int(a)];\n"),
         "program too complex"},
        {"a comma expression of 100,000 operands (SIGSEGV)", false,
         inMain("    s = (" + repeat("a, ", 99999) + "a);\n"), "program too complex"},
        {"an else-if chain of 2,000 (minutes, cubic)", false,
         inMain("    if (a > 0) s = 1;\n" + repeat("    else if (a > 1) s = 2;\n", 2000)),
         "control statements nested in one another"},
        {"10,000 calls (over 40 s)", false,
         "float f(float x) { return x * 0.5 + 1; }\n" + inMain(repeat("    s += f(a);\n", 10000)),
         "program too complex"},
        {"4,000 loops (about 40 s)", false, inMain(repeat("    for (int i = 0; i < 2; i++) s += a;\n", 4000)),
         "program too complex"},
        {"100,000 constant definitions (23.6 s)", true, "ps_2_0\n" + numbered("def c#, 1, 2, 3, 4\n", 100000),
         "more than 2048 constant definitions"},
        {"300,000 instruction lines (0.5 s, 55 MB: linear, but past any model)", true,
         "ps_3_0\n" + repeat("mov r0, r0\n", 300000), "more than 65536 instructions"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const BadTexts::Outcome outcome = BadTexts::runInChild(
            [&](std::string& messages)
            {
                if (row.assembly)
                {
                    std::vector<uint32_t> code;
                    return assembleShader(row.text, "big.psh", {}, code, messages);
                }
                Program p;
                return compileHlsl(row.text, "big.psh", {}, "main", "ps_3_0", p, messages);
            },
            BadTexts::kHangMs);
        EXPECT_EQ(outcome.kind, BadTexts::Outcome::Refused) << BadTexts::name(outcome.kind);
        EXPECT_LT(outcome.seconds, 3.0 * BadTexts::kSlowdown);
        EXPECT_EQ(outcome.messages.find("big.psh("), 0u) << outcome.messages;
        EXPECT_NE(outcome.messages.find(row.error), std::string::npos) << outcome.messages;
    }
}
