// Loop unrolling for shader models without loop instructions (vs_1_1, ps_1_x,
// ps_2_0), on SPIR-V.
//
// Every loop must have a trip count known at compile time (an integer counter
// from a constant, stepped by a constant, compared with a constant); the loops
// are then unrolled completely by the SPIR-V optimiser and what became constant
// is folded away, so the slot count sees the program the target would run. The
// iterations are bounded before any unrolling starts, so no source can make the
// unroller run away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ShaderTrans
{

// Most loop iterations a program may unroll to, nested loops multiplied.
constexpr uint32_t maxUnrolledIterations = 1024;

enum class UnrollResult
{
    Unrolled, // no loop left (also when there was none)
    Unknown,  // a loop whose trip count is not a compile-time constant
    TooLarge, // more than maxUnrolledIterations
    Failed,   // the optimiser refused the module or left a loop behind
};

// Unrolls every loop of `spirv` in place; on any result but Unrolled `spirv`
// is unchanged. When the optimiser refuses the module (Failed), `refused`
// (if given) receives its messages.
UnrollResult unrollLoops(std::vector<uint32_t>& spirv, std::string* refused = nullptr);

} // namespace ShaderTrans
