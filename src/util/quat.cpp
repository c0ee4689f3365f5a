/*
 * Builds a quaternion from an angle in radians and an axis, and normalises quaternions. The axis
 * is used unscaled, so a unit axis gives a unit result.
 */
#include "util/quat.h"

#include <cmath>

namespace Util
{
CQuat CQuat::fromAngleAxis(float angle, const CVector& axis)
{
    const float s = std::sin(angle * 0.5f);
    return CQuat(std::cos(angle * 0.5f), s * axis.x, s * axis.y, s * axis.z);
}

float CQuat::norm() const
{
    return std::sqrt(w * w + x * x + y * y + z * z);
}

void CQuat::normalize()
{
    const float length = norm();
    // An all-zero quaternion is left unchanged.
    if (length != 0.f)
    {
        w /= length;
        x /= length;
        y /= length;
        z /= length;
    }
}
} // namespace Util
