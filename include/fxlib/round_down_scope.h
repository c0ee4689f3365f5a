// Rounding bracket and fast floor of the particle library.
//
// A CRoundDownScope sets the floating-point rounding mode to "toward minus
// infinity" for its lifetime and restores, when it ends, exactly the mode that
// was in force when it began. Each scope keeps its own saved mode, so scopes
// nest: a renderer's scope around a maker's scope leaves the renderer's mode
// in force, and the outermost scope restores the caller's.
//
// Inside a scope, fastFloor(x) is floor(x) for |x| < 2^31: adding 2^52 + 2^51
// in double precision rounds x to an integer in the current rounding mode and
// leaves that integer in the low 32 bits of the sum's bit pattern. Outside a
// scope it rounds to nearest instead.
//
// Everything that includes this header must be compiled with
// -frounding-math -ffp-contract=off (lf_fxlib passes both on to its users), so
// that the compiler neither folds nor moves arithmetic across the mode change.
#pragma once

#include <cfenv>
#include <cstdint>
#include <cstring>

namespace FXLIB
{
// 2^52 + 2^51: x + roundingConstant holds round(x) in its low mantissa bits.
constexpr double roundingConstant = 6755399441055744.0;

class CRoundDownScope
{
public:
    CRoundDownScope() : m_savedMode(std::fegetround()) { std::fesetround(FE_DOWNWARD); }
    ~CRoundDownScope() { std::fesetround(m_savedMode); }

    CRoundDownScope(const CRoundDownScope&) = delete;
    CRoundDownScope& operator=(const CRoundDownScope&) = delete;

private:
    int m_savedMode;
};

// x rounded to an integer in the current rounding mode (floor inside a
// CRoundDownScope): the low 32 bits of x + roundingConstant, as int32.
inline int32_t fastFloor(double x)
{
    const double shifted = x + roundingConstant;
    uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// x - floor(x), computed in double and stored as a 32-bit float once; meant
// to be called inside a CRoundDownScope. frac(-0.25) = 0.75, frac(1) = 0.
inline float fastFrac(double x)
{
    return static_cast<float>(x - static_cast<double>(fastFloor(x)));
}
} // namespace FXLIB
