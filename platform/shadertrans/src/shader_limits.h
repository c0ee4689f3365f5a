// Profile limits of Direct3D 9 shader models and the slot count we check them with.
//
// Slots are counted as Direct3D 9's compiler counts them (platform/README.md,
// "Shader limits"): on the program after optimisation (common sub-expressions
// merged, dead code dropped, constants folded), each instruction mapped to the
// Direct3D 9 instructions it becomes, at their documented slot costs for the
// profile, with the free modifiers (`_sat`, negation) and the fused forms
// (`mad`, `cmp`) taken where the target has them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ShaderTrans
{

struct ShaderLimits
{
    uint32_t arithmeticSlots; // 0: only the total counts
    uint32_t textureSlots;    // 0: only the total counts
    uint32_t totalSlots;
    uint32_t floatConstants;
    uint32_t samplers;
    uint32_t texCoordInputs; // pixel programs
    uint32_t colourInputs;   // pixel programs
};

struct SlotCount
{
    uint32_t arithmetic = 0;
    uint32_t texture = 0;
    std::string refused; // the SPIR-V optimiser's messages when it refused the program (nothing counted)
};

const ShaderLimits& limitsFor(uint32_t version);
// The slots `spirv` (a compiled program) takes on the shader model of
// `version` (the model's version token, as limitsFor takes it); none, with
// `refused` set, when the optimiser that prepares the count refuses it.
SlotCount countSlots(const std::vector<uint32_t>& spirv, uint32_t version);
// Empty when the count fits, else the message text (without the error code).
std::string checkSlots(const ShaderLimits& limits, const SlotCount& count, const std::string& profile);

} // namespace ShaderTrans
