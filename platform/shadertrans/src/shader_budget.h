// The size budget of a program handed to the third-party shader compilers.
//
// glslang's HLSL front end, its SPIR-V generation, the SPIR-V optimiser,
// SPIRV-Cross and MojoShader's assembler are not built for huge programs:
// several of their passes are quadratic or worse in the number of statements,
// branches, calls or members, and SPIRV-Cross recurses once per branch or loop
// in sequence. No Direct3D 9 shader model runs more than a few hundred
// instruction slots (ps_3_0 and vs_3_0: 512, at most 32,768 on any device) or
// holds more than 256 float constants and 16 input registers, so a program
// far past that can only fail; it is refused here, from counts taken on the
// tokens before any of those libraries sees it, with an error naming the line
// and the limit.
//
// Every figure is a wide margin over what a shader model can hold, and low
// enough that the largest program of any shape within all of them compiles in
// about a second and a few hundred MB (platform/README.md, "Shader limits",
// quotes the measures). Counts that the front end's inlining multiplies (the
// statements, branches, loops and calls of a function) are taken with every
// call written in, as the optimiser will write it.
#pragma once

#include "hlsl_outline.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ShaderTrans
{

// Caps on one HLSL program, beside the preprocessor's (PreprocessLimits).
struct ProgramBudget
{
    size_t maxTokens = 65536;             // tokens after preprocessing; of a function, calls written in
    size_t maxStatements = 8192;          // of a function, calls written in (file-scope ones added to main's)
    size_t maxBranches = 1024;            // if, case, ?:, && and || of a function, calls written in
    size_t maxLoops = 256;                // for, while and do of a function, calls written in
    size_t maxControlDepth = 256;         // if, else if, loops and switch nested in one another
    size_t maxFunctions = 512;            // function definitions, overloads each counted
    size_t maxCalls = 2048;               // calls of the program's own functions, calls written in
    size_t maxStructMembers = 1024;       // members of one struct or constant buffer
    size_t maxDeclarators = 1024;         // names declared by one declaration
    size_t maxInitialiserElements = 8192; // elements of one braced initialiser, nested ones included
    size_t maxParameters = 64;            // parameters of one function
    size_t maxArguments = 256;            // items of one bracket: a call's arguments, a comma expression
    size_t maxSemantics = 256;            // ": NAME" semantics of the program
};

// What checkProgramBudget found: line 0 when the program fits, else the line
// where a limit was passed and the reason ("'main' has more than ...").
struct BudgetError
{
    int line = 0;
    std::string text;
};

// Counts the outline's tokens of a program whose entry point is `entry`
// against `budget`, in time linear in the tokens and the functions.
BudgetError checkProgramBudget(const std::vector<OutlineToken>& tokens, const std::string& entry,
                               const ProgramBudget& budget = ProgramBudget());

// Caps on one Direct3D assembly text, after preprocessing.
struct AssemblyBudget
{
    size_t maxLines = size_t(1) << 17; // lines, empty ones included
    size_t maxInstructions = 65536;    // lines holding an instruction (vs_3_0/ps_3_0: at most 32,768 slots)
    size_t maxConstantDefinitions = 2048; // def, defi and defb (vs_3_0: 256 + 16 + 16 registers)
};

// Counts the preprocessed assembly `text` (comments gone; `lines` from the
// preprocessor: the source line of each of its lines) against `budget`.
BudgetError checkAssemblyBudget(const std::string& text, const std::vector<int>& lines,
                                const AssemblyBudget& budget = AssemblyBudget());

} // namespace ShaderTrans
