// Profile limits of Direct3D 9 shader models and the slot count we check them with.
//
// Slots are counted on the optimised SPIR-V of a compiled program, one weight
// per instruction (platform/README.md, "Shader limits"): deterministic, and close
// enough to fxc's count for the fall-backs the system relies on.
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
};

const ShaderLimits& limitsFor(uint32_t version);
SlotCount countSlots(const std::vector<uint32_t>& spirv);
// Empty when the count fits, else the message text (without the error code).
std::string checkSlots(const ShaderLimits& limits, const SlotCount& count, const std::string& profile);

} // namespace ShaderTrans
