// Half-line: the points origin + t direction for t >= 0. The direction need not
// have unit length.
#pragma once

#include "util/matrix34.h"
#include "util/vector.h"

namespace Util
{
class CRay
{
public:
    CVector origin;
    CVector direction;

    constexpr CRay() = default;
    constexpr CRay(const CVector& origin_, const CVector& direction_) : origin(origin_), direction(direction_)
    {
    }
};

// The ray in the transform's target space: origin moved as a point, direction
// multiplied by the 3x3 part only.
inline CRay operator*(const CMatrix34& m, const CRay& r)
{
    return CRay(m * r.origin, m.m * r.direction);
}
} // namespace Util
