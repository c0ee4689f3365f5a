// 3x3 single-precision matrix stored row by row (element (r, c) at index 3r + c),
// acting on column vectors: M v = x I + y J + z K, where the columns I, J, K are
// the images of the x, y and z axes (an object's local axes in its parent space).
// In a product A B the right-hand factor acts first. Angles are in radians;
// rotations built from angles turn counter-clockwise looking down the axis.
// Default construction gives the zero matrix.
#pragma once

#include "util/vector.h"

namespace Util
{
class CQuat;
class IMStream;

class CMatrix3
{
public:
    float m[9] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};

    constexpr CMatrix3() = default;
    // From the three columns.
    constexpr CMatrix3(const CVector& i, const CVector& j, const CVector& k)
        : m{i.x, j.x, k.x, i.y, j.y, k.y, i.z, j.z, k.z}
    {
    }

    float& operator()(int row, int column) { return m[3 * row + column]; }
    float operator()(int row, int column) const { return m[3 * row + column]; }

    void setRot(const CVector& i, const CVector& j, const CVector& k) { *this = CMatrix3(i, j, k); }
    CVector getI() const { return CVector(m[0], m[3], m[6]); }
    CVector getJ() const { return CVector(m[1], m[4], m[7]); }
    CVector getK() const { return CVector(m[2], m[5], m[8]); }
    void setI(const CVector& v) { setI(v.x, v.y, v.z); }
    void setJ(const CVector& v) { setJ(v.x, v.y, v.z); }
    void setK(const CVector& v) { setK(v.x, v.y, v.z); }
    void setI(float x, float y, float z);
    void setJ(float x, float y, float z);
    void setK(float x, float y, float z);

    // The diagonal matrix of the three values.
    void setScale(const CVector& v) { setScale(v.x, v.y, v.z); }
    void setScale(float x, float y, float z);
    void setIdentity();

    CMatrix3 transposed() const;
    float det() const;
    // Adjugate times 1 / det. No test for a zero determinant: a singular
    // matrix gives infinities or NaN.
    CMatrix3 inverse() const;

    // Rotation matrix of a unit quaternion in this system's convention: the
    // transpose of the usual column-vector matrix, so M v rotates v by minus the
    // quaternion's angle and the row-vector product v M by the angle.
    static CMatrix3 fromQuat(const CQuat& q);

    CVector operator*(const CVector& v) const;
    CMatrix3 operator*(const CMatrix3& b) const;
    CMatrix3 operator+(const CMatrix3& b) const;
    CMatrix3 operator-(const CMatrix3& b) const;
    CMatrix3 operator*(float s) const;
    CMatrix3 operator/(float s) const { return *this * (1.f / s); }
    CMatrix3& operator*=(float s);
    bool operator==(const CMatrix3& b) const;
    bool operator!=(const CMatrix3& b) const { return !(*this == b); }

    // The nine floats in storage order (row by row).
    void serial(IMStream& stream);
};

inline CMatrix3 operator*(float s, const CMatrix3& a)
{
    return a * s;
}

// Rotations about one axis, counter-clockwise for column vectors.
CMatrix3 xRotation3(float a);
CMatrix3 yRotation3(float a);
CMatrix3 zRotation3(float a);
// zRotation3(v.z) * yRotation3(v.y) * xRotation3(v.x): x acts first, then y, then z.
CMatrix3 eulerMatrix3(const CVector& v);
} // namespace Util
