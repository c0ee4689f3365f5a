/*
 * Arithmetic for a 3x3 float matrix stored row by row and applied to column vectors, so the images
 * of the X, Y and Z axes stand in its columns. Products follow from that: the right-hand factor
 * acts first. Several builders write only some elements of a fresh matrix and depend on the
 * default constructor for the zeros.
 */
#include "util/matrix3.h"

#include "util/quat.h"

#include <cmath>

namespace Util
{
// Stride 3 walks down column 0: after setI(1, 2, 3), the matrix times (1, 0, 0) gives (1, 2, 3).
void CMatrix3::setI(float x, float y, float z)
{
    m[0] = x;
    m[3] = y;
    m[6] = z;
}

void CMatrix3::setJ(float x, float y, float z)
{
    m[1] = x;
    m[4] = y;
    m[7] = z;
}

void CMatrix3::setK(float x, float y, float z)
{
    m[2] = x;
    m[5] = y;
    m[8] = z;
}

// Starts from a fresh matrix so that no earlier off-diagonal value survives; setIdentity() relies
// on this too.
void CMatrix3::setScale(float x, float y, float z)
{
    *this = CMatrix3();
    m[0] = x;
    m[4] = y;
    m[8] = z;
}

void CMatrix3::setIdentity()
{
    setScale(1.f, 1.f, 1.f);
}

CMatrix3 CMatrix3::transposed() const
{
    CMatrix3 r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.m[3 * row + col] = m[3 * col + row];
    return r;
}

float CMatrix3::det() const
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Adjugate divided by determinant, with the cofactors written already transposed. The determinant
// must be nonzero. For diag(2, 4, 5) it is 40, and r.m[0] = 20 / 40 = 0.5.
CMatrix3 CMatrix3::inverse() const
{
    const float inv = 1.f / det();
    CMatrix3 r;
    r.m[0] = (m[4] * m[8] - m[5] * m[7]) * inv;
    r.m[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
    r.m[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
    r.m[3] = (m[5] * m[6] - m[3] * m[8]) * inv;
    r.m[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    r.m[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
    r.m[6] = (m[3] * m[7] - m[4] * m[6]) * inv;
    r.m[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
    r.m[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    return r;
}

// Needs a unit quaternion, as nothing is normalised here. The turn runs opposite to the axis
// builders below: w = cos(a/2), z = sin(a/2) puts sin(a) in m[1], which matches zRotation3(-a).
CMatrix3 CMatrix3::fromQuat(const CQuat& q)
{
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    CMatrix3 r;
    r.m[0] = 1.f - 2.f * y * y - 2.f * z * z;
    r.m[1] = 2.f * x * y + 2.f * z * w;
    r.m[2] = 2.f * x * z - 2.f * y * w;
    r.m[3] = 2.f * x * y - 2.f * z * w;
    r.m[4] = 1.f - 2.f * x * x - 2.f * z * z;
    r.m[5] = 2.f * x * w + 2.f * y * z;
    r.m[6] = 2.f * x * z + 2.f * y * w;
    r.m[7] = 2.f * y * z - 2.f * x * w;
    r.m[8] = 1.f - 2.f * x * x - 2.f * y * y;
    return r;
}

CVector CMatrix3::operator*(const CVector& v) const
{
    return CVector(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                   m[6] * v.x + m[7] * v.y + m[8] * v.z);
}

CMatrix3 CMatrix3::operator*(const CMatrix3& b) const
{
    CMatrix3 r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.m[3 * row + col] =
                m[3 * row] * b.m[col] + m[3 * row + 1] * b.m[3 + col] + m[3 * row + 2] * b.m[6 + col];
    return r;
}

CMatrix3 CMatrix3::operator+(const CMatrix3& b) const
{
    CMatrix3 r;
    for (int i = 0; i < 9; ++i)
        r.m[i] = m[i] + b.m[i];
    return r;
}

CMatrix3 CMatrix3::operator-(const CMatrix3& b) const
{
    CMatrix3 r;
    for (int i = 0; i < 9; ++i)
        r.m[i] = m[i] - b.m[i];
    return r;
}

CMatrix3 CMatrix3::operator*(float s) const
{
    CMatrix3 r = *this;
    r *= s;
    return r;
}

CMatrix3& CMatrix3::operator*=(float s)
{
    for (float& e : m)
        e *= s;
    return *this;
}

// Exact comparison without tolerance: rounding differences count, and a matrix holding a NaN does
// not equal itself.
bool CMatrix3::operator==(const CMatrix3& b) const
{
    for (int i = 0; i < 9; ++i)
        if (m[i] != b.m[i])
            return false;
    return true;
}

CMatrix3 xRotation3(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    CMatrix3 r;
    r.m[0] = 1.f;
    r.m[4] = c;
    r.m[5] = -s;
    r.m[7] = s;
    r.m[8] = c;
    return r;
}

CMatrix3 yRotation3(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    CMatrix3 r;
    r.m[0] = c;
    r.m[2] = s;
    r.m[4] = 1.f;
    r.m[6] = -s;
    r.m[8] = c;
    return r;
}

CMatrix3 zRotation3(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    CMatrix3 r;
    r.m[0] = c;
    r.m[1] = -s;
    r.m[3] = s;
    r.m[4] = c;
    r.m[8] = 1.f;
    return r;
}

// Turns about X first, then Y, then Z, because the rightmost factor meets the vector first.
CMatrix3 eulerMatrix3(const CVector& v)
{
    return zRotation3(v.z) * yRotation3(v.y) * xRotation3(v.x);
}
} // namespace Util
