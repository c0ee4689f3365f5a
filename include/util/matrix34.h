// Affine transform: a 3x3 part m and a translation t. Maps a point p to m p + t
// and a direction d to m d. The composition a * b applies b first, then a.
// Storage: the nine elements of m by rows, then t (twelve floats).
// Default construction gives the zero transform; Identity is the global identity.
#pragma once

#include "util/matrix3.h"
#include "util/vector.h"
#include "util/vector4.h"

namespace Util
{
class CMatrix4;
class IMStream;

class CMatrix34
{
public:
    CMatrix3 m;
    CVector t;

    static const CMatrix34 Identity;

    constexpr CMatrix34() = default;
    constexpr CMatrix34(const CMatrix3& m_, const CVector& t_) : m(m_), t(t_) {}
    // The reverse of the row-vector conversion: column j of m = the first three
    // elements of row j, t = the first three elements of row 3; column 3 is ignored.
    explicit CMatrix34(const CMatrix4& a);

    // m p + t.
    CVector operator*(const CVector& p) const { return m * p + t; }
    // Composition: the right-hand factor acts first.
    CMatrix34 operator*(const CMatrix34& b) const { return CMatrix34(m * b.m, m * b.t + t); }
    // Element-wise over all twelve elements.
    CMatrix34 operator+(const CMatrix34& b) const { return CMatrix34(m + b.m, t + b.t); }
    CMatrix34 operator-(const CMatrix34& b) const { return CMatrix34(m - b.m, t - b.t); }
    CMatrix34 operator*(float s) const { return CMatrix34(m * s, t * s); }
    CMatrix34 operator/(float s) const { return *this * (1.f / s); }
    bool operator==(const CMatrix34& b) const { return m == b.m && t == b.t; }
    bool operator!=(const CMatrix34& b) const { return !(*this == b); }

    void setRot(const CMatrix3& r) { m = r; }
    void setRot(const CVector& i, const CVector& j, const CVector& k) { m.setRot(i, j, k); }
    void setTrans(const CVector& v) { t = v; }
    void setTrans(float x, float y, float z) { t.set(x, y, z); }
    // m becomes the diagonal matrix; t is kept.
    void setScale(const CVector& v) { m.setScale(v); }
    void setScale(float x, float y, float z) { m.setScale(x, y, z); }
    // Copies Identity.
    void setIdentity() { *this = Identity; }

    // General inverse: m' = inverse of m, t' = -(m' t).
    CMatrix34 inverted() const;
    void inverse() { *this = inverted(); }
    // Rigid inverse: m' = transpose of m, t' = -(m' t). Exact only when m is
    // orthonormal (no scale).
    CMatrix34 transposed() const;
    void transpose() { *this = transposed(); }

    // Row i of m = (x, y, z) and t[i] = w, for i in 0..2; any other index changes nothing.
    void setRow(int i, const CVector4& row);
    // Twelve floats: for i = 0, 1, 2 the row (m[i][0], m[i][1], m[i][2], t[i]),
    // the three-register form of a transform in shader constants.
    void toRows(float* dst) const;

    // Mirror in the plane with unit normal n and distance d given as (n.x, n.y, n.z, d):
    // m = identity - 2 n n^T, t = -2 d n.
    void setReflection(const CVector4& plane);

    // Camera frame at eye looking at target: K = forward, J = up (or -sign(c) fallback
    // when up is within 0.0001 of parallel to forward), I = J x K, t = eye; then
    // rolled by the angle about forward (fromQuat convention).
    void setLookAt(const CVector& eye, const CVector& target, float roll, const CVector& up,
                   const CVector& fallback);

    // m's nine floats, then t.
    void serial(IMStream& stream);
};

inline CMatrix34 operator*(float s, const CMatrix34& a)
{
    return a * s;
}

inline constexpr CMatrix34 CMatrix34::Identity =
    CMatrix34(CMatrix3(CVector(1.f, 0.f, 0.f), CVector(0.f, 1.f, 0.f), CVector(0.f, 0.f, 1.f)), CVector());
} // namespace Util
