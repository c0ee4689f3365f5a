// The shader preprocessor's ordinary behaviour: what it writes for the
// constructs shaders use, line for line. The hostile texts are tried through
// both compile routes (assembler_test.cpp, hlsl_compiler_test.cpp).
#include "preprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace ShaderTrans;

namespace
{

// Drops spaces and line breaks only, so a tab or carriage return left in the written text still
// makes a row fail. Blanks inside string literals go too, which is why the expected literal of the
// stringizing row has none. The argument is a copy, so the caller can still print the untouched
// text when a comparison fails.
std::string withoutBlanks(std::string s)
{
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
    return s;
}

// Counts line breaks, not lines: a last line without its break is not counted. Comparing this with
// the size of the line table therefore also checks that the last written line ends in a break,
// even where the source text has none.
size_t lineCount(const std::string& s)
{
    return size_t(std::count(s.begin(), s.end(), '\n'));
}

} // namespace

// Each row: the text, the macros given, the text written with blanks and line
// breaks dropped (the line structure is checked separately).
TEST(Preprocessor, ExpandsAsCDoes)
{
    const struct
    {
        const char* what;
        std::string text;
        // A name may carry a parameter list, as F(x) does, and then behaves like a function-like
        // #define. An empty value is a macro that expands to nothing: with ONE empty, `ONE + 1 ==
        // 1` becomes `+ 1 == 1` and holds, while a value of 1 would give 2 == 1 and skip the
        // group.
        std::vector<Macro> macros;
        std::string expected;
    } rows[] = {
        {"object-like", "#define A 1 + 2\nx = A;\n", {}, "x=1+2;"},
        {"function-like", "#define MUL(a, b) ((a) * (b))\nMUL(x + 1, y)\n", {}, "((x+1)*(y))"},
        {"nested arguments", "#define F(a) [a]\nF(F(1))\n", {}, "[[1]]"},
        {"parentheses and commas inside an argument", "#define F(a) <a>\nF((1, 2))\n", {}, "<(1,2)>"},
        {"an empty argument", "#define F(a) <a>\nF()\n", {}, "<>"},
        {"no parameters", "#define F() 7\nF() F\n", {}, "7F"},
        {"a name without its arguments", "#define F(a) a\nF + 1\n", {}, "F+1"},
        {"arguments on the next lines", "#define F(a, b) a b\nF(1,\n2)\n", {}, "12"},
        {"the parenthesis on the next line", "#define F(a) a\nF\n(3)\n", {}, "3"},
        {"a macro naming itself", "#define v (v)\nv\n", {}, "(v)"},
        {"two naming each other", "#define a b\n#define b a\na b\n", {}, "ab"},
        {"a function-like macro naming itself", "#define f(x) f(x + 1)\nf(2)\n", {}, "f(2+1)"},
        {"stringizing", "#define S(x) #x\nS(a  +   \"q\\n\")\n", {}, "\"a+\\\"q\\\\n\\\"\""},
        {"pasting", "#define CAT(a, b) a##b\nCAT(fl, oat4) CAT(, x) CAT(y, )\n", {}, "float4xy"},
        {"pasting expands afterwards", "#define AB 5\n#define CAT(a, b) a ## b\nCAT(A, B)\n", {}, "5"},
        {"arguments expanded before use",
         "#define X 3\n#define ID(a) a\n#define S(a) #a\nID(X) S(X)\n",
         {},
         "3\"X\""},
        {"#undef", "#define X 1\n#undef X\nX\n", {}, "X"},
        {"an identical redefinition", "#define X 1 +  2\n#define X 1 + 2\nX\n", {}, "1+2"},
        {"given macros",
         "#ifdef DIRECT3D\nVS_1_1 F(2)\n#endif\n",
         {{"DIRECT3D", "1"}, {"VS_1_1", "vs"}, {"F(x)", "x*x"}},
         "vs2*2"},
        {"a given macro without a value",
         "#if defined(ONE) && ONE + 1 == 1\nyes\n#endif\n",
         {{"ONE", ""}},
         "yes"},
        {"#if, #elif, #else", "#if 0\na\n#elif 2 > 1\nb\n#else\nc\n#endif\n", {}, "b"},
        {"#ifndef and #else", "#ifndef Q\nn\n#else\nq\n#endif\n", {}, "n"},
        {"nested groups skip whole", "#if 0\n#if 1\na\n#else\nb\n#endif\n#elif 1\nc\n#endif\n", {}, "c"},
        {"integer expressions",
         "#if (0x10 >> 2) * 3 % 5 == 2 && -1 < 0 && ~0 == -1 && !0 && (1 ? 4 : 5) == 4 && 010 == 8 && "
         "2u\nok\n"
         "#endif\n",
         {},
         "ok"},
        {"short-circuited division by zero", "#if 0 && 1 / 0 || 1 ? 1 : 1 / 0\nok\n#endif\n", {}, "ok"},
        {"names that are no macros are 0 in #if",
         "#if UNKNOWN == 0 && !defined UNKNOWN\nok\n#endif\n",
         {},
         "ok"},
        {"defined through a macro", "#define D defined(X)\n#define X\n#if D\nok\n#endif\n", {}, "ok"},
        {"a skipped group is not read",
         "#if 0\n#error no\n#include <x>\ncan't\n#bogus\n#endif\nok\n",
         {},
         "ok"},
        {"continued lines", "#define L 1 \\\n + 2\nL\n", {}, "1+2"},
        {"comments", "a /* x\ny */ b // c \\\n d\ne\n", {}, "abe"},
        {"a definition continued by a comment", "#define V /*\n*/ 4\nV\n", {}, "4"},
        {"white space before a directive",
         "\v#define A 1\n\f#define B 2\n \t# define C 3\nA B C\n",
         {},
         "123"},
        {"carriage returns", "#define A 1\r\n#define B 2\rA B\r\n", {}, "12"},
        {"__LINE__ after #line", "\n#line 20\n__LINE__\n", {}, "#line2020"},
        {"#pragma kept", "#pragma pack_matrix (row_major)\n", {}, "#pragmapack_matrix(row_major)"},
        {"strings and characters", "\"a // b\" 'c' \"/*\"\n", {}, "\"a//b\"'c'\"/*\""},
        {"the standard's example",
         "#define x 3\n#define f(a) f(x * (a))\n#undef x\n#define x 2\n#define g f\n#define z z[0]\n"
         "#define h g(~\n#define m(a) a(w)\n#define w 0,1\n#define t(a) a\n"
         "f(y+1) + f(f(z)) % t(t(g)(0) + t)(1);\ng(x+(3,4)-w) | h 5) & m\n(f)^m(m);\n",
         {},
         "f(2*(y+1))+f(2*(f(2*(z[0]))))%f(2*(0))+t(1);f(2*(2+(3,4)-0,1))|f(2*(~5))&f(2*(0,1))^m(0,1);"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A fresh result for each row, so nothing written for an earlier row can satisfy a later
        // one.
        PreprocessResult r;
        // A failure here leaves the whole test, not just the row, because the checks below mean
        // nothing without a result; the rows after it are then not tried.
        ASSERT_TRUE(preprocess(row.text, "t.hlsl", row.macros, PreprocessDialect::Hlsl, r))
            << r.errorLine << ": " << r.error;
        EXPECT_EQ(withoutBlanks(r.text), row.expected) << r.text;
        // The table holds one source line number per written line, so the two must stay equal even
        // where a macro call, comment or continuation spans several lines.
        EXPECT_EQ(r.lines.size(), lineCount(r.text));
    }
}

// One written line per source line, whatever spans lines; each knows its
// source line (after #line), and tokens keep apart what the source kept apart.
TEST(Preprocessor, KeepsTheSourceLines)
{
    const std::string text = "#define F(a, b) a + b\n"
                             "x = F(1,\n"
                             "      2); /* a\n"
                             "comment */ y = 3 \\\n"
                             "  + 4;\n"
                             "#line 100\n"
                             "z\n"
                             "#if 0\n"
                             "w\n"
                             "#endif\n"
                             "last";
    PreprocessResult r;
    ASSERT_TRUE(preprocess(text, "t", {}, PreprocessDialect::Hlsl, r)) << r.error;
    EXPECT_EQ(r.text, "\nx = 1 + 2; y = 3 + 4;\n\n\n\n#line 100\nz\n\n\n\nlast\n");
    EXPECT_EQ(r.lines, (std::vector<int>{1, 2, 3, 4, 5, 6, 100, 101, 102, 103, 104}));

    // Assembly: ';' comments, no directive left, #line only in the numbers.
    ASSERT_TRUE(preprocess("ps_2_0 ; version\n#line 7\n#define C c0\nmov oC0, C ; colour\n", "t", {},
                           PreprocessDialect::Assembly, r))
        << r.error;
    EXPECT_EQ(r.text, "ps_2_0\n\n\nmov oC0, c0\n");
    EXPECT_EQ(r.lines, (std::vector<int>{1, 2, 7, 8}));

    // Expansion never glues tokens that the source kept apart.
    ASSERT_TRUE(
        preprocess("#define M -\n#define E\n-M a+E+b r0.x 1.E x/E/y\n", "t", {}, PreprocessDialect::Hlsl, r));
    // Without the added blanks, -M would read as the operator `--` and x/E/y would become x//y,
    // which starts a comment. 1.E is unchanged because it is a single number token, so the E in it
    // is not the macro.
    EXPECT_EQ(r.text, "\n\n- - a+ +b r0.x 1.E x/ /y\n");
}

// Errors name the line (after #line; 1 for a given macro) and say what.
TEST(Preprocessor, ErrorsNameTheLine)
{
    const struct
    {
        std::string text;
        std::vector<Macro> macros;
        int line;
        // A part of the message, looked up with find, so a row can give just the words that
        // matter, as "too large" does.
        const char* error;
    } rows[] = {
        {"a\n#line 10\n\n#if 1 +\n#endif\n", {}, 11, "#if expression ends early"},
        {"#define F(a) a\nF(1, 2)\n", {}, 2, "macro 'F' takes 1 argument, given more"},
        {"\n#if 1\n#line 1\n", {}, 2, "#if without #endif"},
        {"#define F(a, b) a\nF(1)\n", {}, 2, "macro 'F' takes 2 arguments, given 1"},
        {"#define F(a, a) a\n", {}, 1, "macro 'F': parameter 'a' named twice"},
        {"#define F(a) # b\n", {}, 1, "macro 'F': '#' is not followed by a parameter"},
        {"#define F(a) ## a\n", {}, 1, "macro 'F': '##' at the edge of the definition"},
        {"#define F(...) __VA_ARGS__\n", {}, 1, "variable argument lists are not supported"},
        {"#define X 1\n#define X 2\n", {}, 2, "macro 'X' redefined"},
        {"#define defined 1\n", {}, 1, "'defined' cannot be defined"},
        {"#define P(a, b) a ## b\nP(+, /)\n", {}, 2, "pasting '+' and '/' gives no token"},
        {"#if 1.5\n#endif\n", {}, 1, "'1.5' is no integer in #if expression"},
        {"#if 99999999999999999999\n#endif\n", {}, 1, "too large"},
        {"#if defined(\n#endif\n", {}, 1, "'defined' without a macro name"},
        {"#line 0\n", {}, 1, "#line needs a line number"},
        {"#undef\n", {}, 1, "#undef without a macro name"},
        {"\n# 12 \"x\"\n", {}, 2, "'12' is no directive"},
        {"ok\n", {{"Q", "\""}}, 1, "quote left open at the end of the line in macro 'Q'"},
        {"ok\n", {{"X", "1"}, {"X", "2"}}, 1, "macro 'X' redefined in macro 'X'"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        PreprocessResult r;
        EXPECT_FALSE(preprocess(row.text, "t", row.macros, PreprocessDialect::Hlsl, r));
        EXPECT_EQ(r.errorLine, row.line);
        EXPECT_NE(r.error.find(row.error), std::string::npos) << r.error;
        // A refusal leaves no partial text: the first row has a good line before the faulty one,
        // and even that must not remain.
        EXPECT_TRUE(r.text.empty());
    }
}

// The caps are settings: lowered, they refuse what the defaults let through.
TEST(Preprocessor, LimitsAreTheGivenOnes)
{
    // Each row below is made to pass one of these caps while staying under those checked before
    // it. The 65 comment lines, for example, are 845 bytes of input, below 1024, yet their line
    // breaks alone make 65 bytes of output, one over 64.
    PreprocessLimits tight;
    tight.maxConditionalDepth = 2;
    tight.maxExpressionDepth = 3;
    tight.maxTokenLength = 8;
    // A, B, C and D expand one inside the other, four levels deep, which is one more than allowed.
    tight.maxExpansionDepth = 3;
    tight.maxOutputBytes = 64;
    tight.maxInputBytes = 1024;
    const struct
    {
        std::string text;
        // The messages quote the cap in force, so changing a value in `tight` means changing the
        // number here as well.
        const char* error;
    } rows[] = {
        {"#if 1\n#if 1\n#if 1\n#endif\n#endif\n#endif\n", "#if nested deeper than 2"},
        {"#if ((((1))))\n#endif\n", "#if expression nested deeper than 3"},
        {"abcdefghi\n", "token longer than 8 bytes"},
        {"#define A B\n#define B C\n#define C D\n#define D 1\nA\n", "macro expansion nested deeper than 3"},
        {"aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa",
         "expanded text larger than 64 bytes"},
        // Every byte written counts: line breaks, lines of comments, the
        // "#line" directives copied as they are.
        {std::string(65, '\n'), "expanded text larger than 64 bytes"},
        {[]
         {
             // Comments are dropped but their line breaks are written, so 65 such lines come to 65
             // bytes.
             std::string s;
             for (int i = 0; i < 65; ++i)
                 s += "// a comment\n";
             return s;
         }(),
         "expanded text larger than 64 bytes"},
        {"#line 10\n#line 10\n#line 10\n#line 10\n#line 10\n#line 10\n#line 10\n#line 10\n",
         "expanded text larger than 64 bytes"},
        {std::string(1025, ' '), "text larger than 1024 bytes"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        PreprocessResult r;
        EXPECT_FALSE(preprocess(row.text, "t", {}, PreprocessDialect::Hlsl, r, tight));
        EXPECT_NE(r.error.find(row.error), std::string::npos) << r.error;
        // The same text with the limits argument left out must pass. This shows that the refusal
        // above came from the lowered cap and not from a fault in the text, and that a result used
        // for a failed call can be used again.
        EXPECT_TRUE(preprocess(row.text, "t", {}, PreprocessDialect::Hlsl, r)) << r.error;
    }

    // Up to the cap, line breaks pass, each with its line in the table.
    PreprocessResult r;
    // The cap is inclusive: 64 breaks are exactly 64 bytes and pass, where the row with 65 was
    // refused.
    ASSERT_TRUE(preprocess(std::string(64, '\n'), "t", {}, PreprocessDialect::Hlsl, r, tight)) << r.error;
    EXPECT_EQ(r.text, std::string(64, '\n'));
    EXPECT_EQ(r.lines.size(), 64u);
}
