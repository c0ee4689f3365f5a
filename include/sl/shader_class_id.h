// The identifier of a shader-parameter or shader-texture class: two 32-bit
// words, constant per class. Program generation compares parameters and
// textures by it before anything else; it is never stored in files.
// Equal when both words are; ordered by the second word, then the first, as
// unsigned numbers.
#pragma once

#include <cstdint>

namespace SL
{
struct CShaderClassId
{
    uint32_t first = 0;
    uint32_t second = 0;

    constexpr CShaderClassId() = default;
    constexpr CShaderClassId(uint32_t first_, uint32_t second_) : first(first_), second(second_) {}

    constexpr bool operator==(const CShaderClassId& other) const
    {
        return first == other.first && second == other.second;
    }
    constexpr bool operator!=(const CShaderClassId& other) const { return !(*this == other); }
    constexpr bool operator<(const CShaderClassId& other) const
    {
        return second != other.second ? second < other.second : first < other.first;
    }
};
} // namespace SL
