// Direct3D 9 token-stream walking shared by the translators.
//
// A stream is a version token, instructions, and the end token 0x0000FFFF.
// From shader model 2 on each instruction token carries its length in bits
// 24-27; before that, operand tokens are the ones with bit 31 set, except the
// four literal words of `def`. Comments (opcode 0xFFFE) carry their length in
// bits 16-30.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ShaderTrans
{

constexpr uint32_t endToken = 0x0000FFFFu;
constexpr uint32_t commentOpcode = 0xFFFEu;

inline uint32_t majorVersion(uint32_t version)
{
    return (version >> 8) & 0xFF;
}
inline uint32_t minorVersion(uint32_t version)
{
    return version & 0xFF;
}

// Number of words of the instruction (or comment) at `p`, counting the
// instruction token itself, or 0 if it runs past `avail` words.
size_t instructionWords(uint32_t version, const uint32_t* p, size_t avail);

// Number of words up to and including the end token, or 0 if the stream is
// malformed or not ended within `maxWords`.
size_t tokenStreamWords(const uint32_t* p, size_t maxWords);

} // namespace ShaderTrans
