#include "util/vector4.h"

#include "util/rgba.h"

namespace Util
{
namespace
{
// The float nearest 1/255, the factor of every byte-to-unit conversion.
constexpr float kByteToUnit = 0.003921569f;
} // namespace

CVector4::CVector4(const CRGBA& c)
    : x(c.R * kByteToUnit), y(c.G * kByteToUnit), z(c.B * kByteToUnit), w(c.A * kByteToUnit)
{
}

bool CVector4::operator<(const CVector4& v) const
{
    if (x != v.x)
        return x < v.x;
    if (y != v.y)
        return y < v.y;
    return z < v.z;
}
} // namespace Util
