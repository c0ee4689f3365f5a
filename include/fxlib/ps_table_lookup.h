// The table lookup of the table-driven makers (gradients, curves, sampled
// blends, the spinner): a table of lastIndex + 1 entries answers an input u in
// [0, 1] with the entry at floor(u * lastIndex), with no interpolation.
//
// Invariants: the index always lies in [0, lastIndex], whatever the input.
// Inputs in [0, 1] give exactly floor(u * L) when called inside a
// CRoundDownScope (the float product and the floor both round down); inputs
// below 0 and NaN give entry 0, inputs above 1 entry L. Tables hold at most
// 2^24 entries, so every index is exact in a float.
#pragma once

#include "fxlib/round_down_scope.h"

#include <cstdint>

namespace FXLIB
{
// The most steps a table read from data may have (a spinner's or a curve's N,
// a gradient's (K - 1) S): far above what an effect uses, and small enough
// that a record of a few bytes cannot claim hundreds of megabytes. Tables
// built in code may be larger.
constexpr uint32_t maxTableStepsFromData = 65536;

// The index for an already formed product p = u * L: floor(p) limited to
// [0, L], NaN to 0. p is taken in double so that callers that keep their input
// in double precision (the spinner's random input) share the rule.
inline uint32_t clampTableIndex(double p, uint32_t lastIndex)
{
    if (!(p > 0.0)) // negative, zero or NaN
        return 0;
    if (p >= static_cast<double>(lastIndex))
        return lastIndex;
    return static_cast<uint32_t>(fastFloor(p));
}

// The index for input u: the product u * L stored as a float (rounded in the
// current mode), then floored and limited as above.
inline uint32_t tableIndex(float u, uint32_t lastIndex)
{
    const float p = u * static_cast<float>(lastIndex);
    return clampTableIndex(p, lastIndex);
}

// The entry of `table` (lastIndex + 1 entries) for input u.
template <class T> inline const T& lookupTable(const T* table, uint32_t lastIndex, float u)
{
    return table[tableIndex(u, lastIndex)];
}
} // namespace FXLIB
