// 4x4 single-precision matrix stored row by row (element (r, c) at index 4r + c).
// Converted from a CMatrix34 it is in row-vector form: rows 0..2 are the columns
// I, J, K of m each followed by 0, row 3 is (t, 1), so (x, y, z, 1) M = m p + t.
// This is the form of the device's own world, view and projection matrices; the
// transpose (setTransposed) is what shader constants and the device getters hold.
// Default construction gives the zero matrix.
#pragma once

namespace Util
{
class CMatrix34;

class CMatrix4
{
public:
    float m[16] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};

    constexpr CMatrix4() = default;
    // Row-vector form of the transform.
    CMatrix4(const CMatrix34& a);

    float& operator()(int row, int column) { return m[4 * row + column]; }
    float operator()(int row, int column) const { return m[4 * row + column]; }

    // Column-vector form: row i = (m[i][0], m[i][1], m[i][2], t[i]) for i < 3,
    // row 3 = (0, 0, 0, 1).
    void setTransposed(const CMatrix34& a);

    CMatrix4 operator*(const CMatrix4& b) const;
    bool operator==(const CMatrix4& b) const;
    bool operator!=(const CMatrix4& b) const { return !(*this == b); }

    // General inverse by cofactors; no test for a zero determinant.
    CMatrix4 inverse() const;
    void invert() { *this = inverse(); }
};
} // namespace Util
