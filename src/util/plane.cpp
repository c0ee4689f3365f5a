/*
 * Solves a*x + b*y + c*z + d = 0 along the ray for t; a parallel ray or a negative t returns false
 * and leaves hit untouched.
 */
#include "util/plane.h"

namespace Util
{
bool CPlane::intersectRay(const CVector& origin, const CVector& dir, CVector& hit) const
{
    const float s = a * dir.x + b * dir.y + c * dir.z;
    if (s == 0.f)
        return false;
    const float t = (-d - (a * origin.x + b * origin.y + c * origin.z)) / s;
    if (t < 0.f)
        return false;
    hit = origin + dir * t;
    return true;
}
} // namespace Util
