// Number conversions and the random input shared by the attribute makers.
//
// Conversions of maker values to integers never depend on the rounding mode
// and are defined for every input: out-of-range values saturate and NaN gives
// 0 (plain C++ conversions of such values are undefined). Inside their range
// they are the plain truncation toward zero, so stored data keeps the values
// it always had.
//
// The random input is Util::rand15() scaled by the double nearest 1/32767. It
// is drawn inside a CRoundDownScope, where the largest draw gives a double
// just below 1 and, converted to float once, 0.99999994f: the input never
// reaches 1.
#pragma once

#include "util/rand15.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace FXLIB
{
// The double nearest 1/32767.
constexpr double randomInputScale = 3.051850947599719e-05;

// A fresh random input in double precision (call inside a CRoundDownScope).
inline double randomInputDouble()
{
    return Util::rand15() * randomInputScale;
}
// The same input converted to float once (call inside a CRoundDownScope).
inline float randomInput()
{
    return static_cast<float>(randomInputDouble());
}

// v truncated toward zero through a 64-bit integer (saturating, NaN to 0);
// the low 32 bits of that integer. So 3.5e9 gives 3500000000 as unsigned and
// -3.9 gives -3 as signed.
inline uint32_t truncateToLow32(double v)
{
    if (std::isnan(v))
        return 0;
    int64_t wide;
    if (v >= 9223372036854775808.0)
        wide = INT64_MAX;
    else if (v <= -9223372036854775808.0)
        wide = INT64_MIN;
    else
        wide = static_cast<int64_t>(v);
    return static_cast<uint32_t>(static_cast<uint64_t>(wide));
}

// floor(x) as a uint32, saturating (negative values and NaN give 0).
inline uint32_t saturatingFloor(double x)
{
    if (!(x > 0.0))
        return 0;
    if (x >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(x); // truncation is the floor of a positive x
}

// v truncated toward zero to an int32 (saturating, NaN to 0).
inline int32_t truncateToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Pins v in memory at this point: everything that computes v happens before,
// everything that reads it after. GCC does not keep floating-point arithmetic
// on its side of an fesetround call, even under -frounding-math, so values
// computed inside a CRoundDownScope pass through this before the scope ends
// (and register inputs after it begins).
template <class T> inline void roundingBarrier(T& v)
{
    asm volatile("" : : "r"(&v) : "memory");
}

// True when v is 1.0f bit for bit (the fills' "no cycles" test).
inline bool isExactlyOne(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0x3F800000u;
}
} // namespace FXLIB
