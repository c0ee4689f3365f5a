/*
 * Affine transforms made of a 3x3 part m and a translation t, mapping p to m * p + t. The 4x4 form
 * keeps the axes in rows, so converting from it transposes them into columns and drops its fourth
 * column.
 */
#include "util/matrix34.h"

#include "util/matrix4.h"
#include "util/quat.h"

#include <cmath>

namespace Util
{
CMatrix34::CMatrix34(const CMatrix4& a)
{
    m.setI(a.m[0], a.m[1], a.m[2]);
    m.setJ(a.m[4], a.m[5], a.m[6]);
    m.setK(a.m[8], a.m[9], a.m[10]);
    t.set(a.m[12], a.m[13], a.m[14]);
}

// Solving p = m * q + t for q gives the translation -(inv * t).
CMatrix34 CMatrix34::inverted() const
{
    const CMatrix3 inv = m.inverse();
    return CMatrix34(inv, -(inv * t));
}

// Equals inverted() only while m is orthonormal: a scale of 2 stays 2 here instead of becoming
// 0.5.
CMatrix34 CMatrix34::transposed() const
{
    const CMatrix3 tr = m.transposed();
    return CMatrix34(tr, -(tr * t));
}

void CMatrix34::setRow(int i, const CVector4& row)
{
    if (i < 0 || i > 2)
        return;
    m.m[3 * i] = row.x;
    m.m[3 * i + 1] = row.y;
    m.m[3 * i + 2] = row.z;
    (i == 0 ? t.x : i == 1 ? t.y : t.z) = row.w;
}

void CMatrix34::toRows(float* dst) const
{
    const float tr[3] = {t.x, t.y, t.z};
    for (int i = 0; i < 3; ++i)
    {
        dst[4 * i] = m.m[3 * i];
        dst[4 * i + 1] = m.m[3 * i + 1];
        dst[4 * i + 2] = m.m[3 * i + 2];
        dst[4 * i + 3] = tr[i];
    }
}

// The plane normal must have unit length. For plane (0, 1, 0, -3), m[4] = -1 and t.y = 6, so
// height 5 maps to 1.
void CMatrix34::setReflection(const CVector4& plane)
{
    const float n[3] = {plane.x, plane.y, plane.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[3 * r + c] = (r == c ? 1.f : 0.f) - 2.f * n[r] * n[c];
    t = CVector(n[0], n[1], n[2]) * (-2.f * plane.w);
}

void CMatrix34::setLookAt(const CVector& eye, const CVector& target, float roll, const CVector& up,
                          const CVector& fallback)
{
    const CVector forward = (target - eye).normed();
    const float c = dot(forward, up);
    CVector frameUp;
    // Near-parallel vectors leave no usable perpendicular part of up, so fallback replaces it,
    // negated when looking along +up.
    if (std::fabs(1.f - std::fabs(c)) < 0.0001f)
    {
        const float sign = c > 0.f ? 1.f : (c < 0.f ? -1.f : 0.f);
        frameUp = fallback * -sign;
    }
    else
        frameUp = (up - forward * c).normed();
    m = CMatrix3(cross(frameUp, forward), frameUp, forward);
    t = eye;
    m = CMatrix3::fromQuat(CQuat::fromAngleAxis(roll, forward)) * m;
}
} // namespace Util
