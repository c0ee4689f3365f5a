// The C-style preprocessor in front of both shader compilers (HLSL and
// Direct3D assembly), bounded by construction.
//
// Directives: object-like and function-like #define (with # and ##), #undef,
// #if/#ifdef/#ifndef/#elif/#else/#endif with `defined` and integer constant
// expressions, #error, #line, #pragma; #include is refused (every program is
// compiled from memory, with nothing to include from). Comments ("//", "/* */"
// across lines, and ';' in assembly), line continuations and any white space
// before a directive are read as C reads them. A macro is not expanded inside
// its own expansion, so "#define v (v)" gives "(v)".
//
// The text handed on has no directive left but, for HLSL, "#pragma" lines
// (verbatim) and "#line N" where the source had a #line. It keeps one line
// per source line: a construct spread over several lines (a continued line, a
// comment, a macro's arguments) is written on its first line and followed by
// empty ones, so a compiler's line numbers are the source's.
//
// Every input ends, within the limits below, as text or as an error naming a
// source line: nesting of #if and of parentheses, the length of a token, the
// nesting of macro expansions, the tokens expansion may make and the size of
// the text written are capped, and no recursion is deeper than its cap.
#pragma once

#include "shadertrans/hlsl_compiler.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ShaderTrans
{

// Caps on one run. The defaults are far beyond any shader of the demo or the
// tests (a few hundred lines, a handful of nested #if, expansions a few deep).
// Every byte written counts against maxOutputBytes, so a text has at most that
// many lines; the input may be four times as large, for long comments. Every
// pass is linear in the text read, and what the run keeps (the spellings, the
// macros, the line table) is bounded by these caps.
struct PreprocessLimits
{
    int maxConditionalDepth = 64;                // #if groups open at once
    int maxExpressionDepth = 128;                // parentheses and unary operators in one #if
    size_t maxTokenLength = 4096;                // bytes of one token, pasted and stringified ones too
    size_t maxLineTokens = size_t(1) << 18;      // tokens of one logical source line
    int maxExpansionDepth = 256;                 // macro expansions nested in one another
    size_t maxExpansionTokens = size_t(1) << 20; // tokens all expansions of a text may make
    size_t maxOutputBytes = size_t(4) << 20;     // bytes of the text handed on, line breaks too
    size_t maxInputBytes = size_t(16) << 20;     // bytes of the text read
};

enum class PreprocessDialect
{
    Hlsl,     // "#pragma" lines and "#line" kept for the compiler
    Assembly, // ';' starts a comment; no directive is kept
};

struct PreprocessResult
{
    std::string text;       // the text handed on (when it succeeds)
    std::vector<int> lines; // per line of `text`, the source line it stands for (after #line), from 1
    int errorLine = 0;      // the source line of the error, from 1 (1 for a given macro)
    std::string error;      // the reason, without file or line
};

// Preprocesses `text`; `macros` are defined first, as "#define name value"
// would (a value's line breaks read as blanks). `name` is the text's name for
// __FILE__. False with out.error and out.errorLine set on the first error.
bool preprocess(const std::string& text, const std::string& name, const std::vector<Macro>& macros,
                PreprocessDialect dialect, PreprocessResult& out, const PreprocessLimits& limits = {});

} // namespace ShaderTrans
