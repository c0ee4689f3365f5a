// HLSL (Direct3D 9 dialect) to a translated program, in process.
//
// The source goes through glslang's HLSL front end to SPIR-V and through
// SPIRV-Cross back to GLSL, placed to the conventions of shadertrans.h: inputs
// and outputs by semantic, constants read from the D3D register files, samplers
// at their sampler registers. The result is a
// `Program` ready for makeContainer.
//
// Constant registers follow Direct3D's rules: only constants the program reads
// get registers; `register(cN)`, `register(iN)`, `register(bN)` and
// `register(sN)` are honoured; the others are placed in declaration order at the
// lowest free registers, each starting on its own register; matrices take one
// register per row when packed row-major, per column otherwise.
//
// Instruction slots are counted on the optimised SPIR-V, the same way every
// time (platform/README.md, "Shader limits"); a program over its profile's limits
// fails with error X5608 (pixel) or X4502 (vertex), as the system expects.
//
// Output is deterministic: equal source, macros and profile give equal programs.
#pragma once

#include "shadertrans/shadertrans.h"

#include <string>
#include <vector>

namespace ShaderTrans
{

struct Macro
{
    std::string name;
    std::string value;
};

// D3D version token of a profile name ("vs_1_1" ... "ps_3_0", any letter case),
// or 0 for an unknown profile.
uint32_t profileVersion(const std::string& profile);

// Compiles `source` (named `sourceName` in messages) with the entry point
// `entry` for `profile`. Returns false on failure. `messages` receives errors and
// warnings, one per line, as "<name>(line,col): error Xnnnn: text".
bool compileHlsl(const std::string& source, const std::string& sourceName, const std::vector<Macro>& macros,
                 const std::string& entry, const std::string& profile, Program& out, std::string& messages);

// Checks that `glsl` compiles as a GLSL 4.50 shader of `stage`; returns the
// compiler's log in `log` on failure. Used to guard our own rewrites.
bool checkGlsl(const std::string& glsl, Stage stage, std::string& log);

} // namespace ShaderTrans
