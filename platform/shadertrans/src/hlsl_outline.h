// The file-scope outline of an HLSL program, checked before glslang parses it.
//
// glslang's HLSL front end dereferences null on some malformed programs
// instead of reporting them: a file-scope name declared again (as a variable
// of another type, or a variable named like a struct), an entry-point
// parameter without a name, brackets left open at the end, a parameter
// qualifier as the last word, a postfix "++" or "--" on what cannot be
// written. Its parser and the passes after it recurse with the depth of an
// expression, so expressions deeper than a bound are refused too. A program
// that defines no function named as the entry point (an empty one too) is
// refused as well: glslang makes a program that does nothing of it. Each of
// these is an error for the original compiler too, so such programs are
// refused here with the error it gives; everything this outline does not
// understand is left to glslang.
//
// The text checked is the preprocessed program (macros expanded, conditional
// blocks resolved, "#line" directives kept), so line numbers are the
// source's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ShaderTrans
{

// The deepest expression the outline lets through (checkHlslOutline measures
// it on the tokens); the front end runs where the stack has room for it.
constexpr int maxExpressionDepth = 1024;

struct OutlineError
{
    int line = 0;     // 0: the program passes
    std::string code; // "X3000", "X3003"
    std::string text; // "syntax error: unexpected end of file"
};

// One token of the preprocessed text: a name, a number, a quoted string or a
// single character of punctuation ("++" is two '+' tokens side by side).
struct OutlineToken
{
    std::string text;
    int line = 0;
    bool identifier = false;
    bool number = false;
    size_t offset = 0; // in the text
};

// The tokens of preprocessed `text`, up to one past `maxTokens` (the rest is
// not read); "#line N" sets the number of the line after it, other
// directives are skipped.
std::vector<OutlineToken> outlineTokens(const std::string& text, size_t maxTokens = SIZE_MAX);

// Checks the preprocessed `text` of a program whose entry point is `entry`.
// When it passes and `intRegisters` is given, that receives the integer
// registers the program names ("name[...] : register(iN)", by name; glslang
// drops them): a name given twice keeps its last register, a number past
// every register file reads as 65536.
OutlineError checkHlslOutline(const std::string& text, const std::string& entry,
                              std::map<std::string, uint32_t>* intRegisters = nullptr);

} // namespace ShaderTrans
