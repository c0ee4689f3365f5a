// Rotation quaternion, stored w, x, y, z (the scalar part first).
// A plain value type; default construction gives (0, 0, 0, 0), not the identity.
#pragma once

#include "util/vector.h"

namespace Util
{
class IMStream;

class CQuat
{
public:
    float w = 0.f, x = 0.f, y = 0.f, z = 0.f;

    constexpr CQuat() = default;
    constexpr CQuat(float w_, float x_, float y_, float z_) : w(w_), x(x_), y(y_), z(z_) {}

    // w = cos(angle / 2), (x, y, z) = sin(angle / 2) axis. Angle in radians;
    // the axis must have length 1 (it is not normalised here).
    static CQuat fromAngleAxis(float angle, const CVector& axis);

    CQuat operator+(const CQuat& q) const { return CQuat(w + q.w, x + q.x, y + q.y, z + q.z); }
    CQuat operator-(const CQuat& q) const { return CQuat(w - q.w, x - q.x, y - q.y, z - q.z); }
    CQuat operator*(float s) const { return CQuat(w * s, x * s, y * s, z * s); }
    bool operator==(const CQuat& q) const { return w == q.w && x == q.x && y == q.y && z == q.z; }
    bool operator!=(const CQuat& q) const { return !(*this == q); }

    // Four-component length.
    float norm() const;
    // Divides the four components by the length (a zero quaternion is left unchanged).
    void normalize();

    // w, x, y, z as four 4-byte floats.
    void serial(IMStream& stream);
};

inline CQuat operator*(float s, const CQuat& q)
{
    return q * s;
}
// Four-component dot product.
inline float dot(const CQuat& a, const CQuat& b)
{
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}
} // namespace Util
