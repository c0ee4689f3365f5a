/*
 * Full 4x4 matrices stored row by row, with conversions from the 3x4 form. The converting
 * constructor puts the axes in rows and the translation in m[12] to m[14], the layout for row
 * vectors, while setTransposed() yields the transpose of that. Code that mixes the two layouts
 * must swap its multiplication order.
 */
#include "util/matrix4.h"

#include "util/matrix34.h"

namespace Util
{
CMatrix4::CMatrix4(const CMatrix34& a)
{
    const CVector i = a.m.getI(), j = a.m.getJ(), k = a.m.getK();
    const float rows[16] = {i.x, i.y, i.z, 0.f, j.x,   j.y,   j.z,   0.f,
                            k.x, k.y, k.z, 0.f, a.t.x, a.t.y, a.t.z, 1.f};
    for (int e = 0; e < 16; ++e)
        m[e] = rows[e];
}

// toRows() fills the first twelve elements, leaving the translation in m[3], m[7] and m[11]; only
// the last row remains to be set.
void CMatrix4::setTransposed(const CMatrix34& a)
{
    a.toRows(m);
    m[12] = 0.f;
    m[13] = 0.f;
    m[14] = 0.f;
    m[15] = 1.f;
}

// With row vectors the left factor acts first, the reverse of CMatrix3. The product is gathered in
// r, so either operand may be the matrix later assigned to.
CMatrix4 CMatrix4::operator*(const CMatrix4& b) const
{
    CMatrix4 r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
        {
            float sum = 0.f;
            for (int k = 0; k < 4; ++k)
                sum += m[4 * row + k] * b.m[4 * k + col];
            r.m[4 * row + col] = sum;
        }
    return r;
}

bool CMatrix4::operator==(const CMatrix4& b) const
{
    for (int e = 0; e < 16; ++e)
        if (m[e] != b.m[e])
            return false;
    return true;
}

CMatrix4 CMatrix4::inverse() const
{
    // Cramer's rule: 2x2 sub-determinants of the upper rows (s) and the lower rows (c).
    const float* a = m;
    // Suffixes 0 to 5 stand for the column pairs 01, 02, 03, 12, 13 and 23, in both sets.
    const float s0 = a[0] * a[5] - a[4] * a[1];
    const float s1 = a[0] * a[6] - a[4] * a[2];
    const float s2 = a[0] * a[7] - a[4] * a[3];
    const float s3 = a[1] * a[6] - a[5] * a[2];
    const float s4 = a[1] * a[7] - a[5] * a[3];
    const float s5 = a[2] * a[7] - a[6] * a[3];
    const float c5 = a[10] * a[15] - a[14] * a[11];
    const float c4 = a[9] * a[15] - a[13] * a[11];
    const float c3 = a[9] * a[14] - a[13] * a[10];
    const float c2 = a[8] * a[15] - a[12] * a[11];
    const float c1 = a[8] * a[14] - a[12] * a[10];
    const float c0 = a[8] * a[13] - a[12] * a[9];
    // Each upper minor meets the lower one of the complementary columns. The sum is the
    // determinant and must be nonzero; diag(2, 4, 5, 1) gives s0 * c5 = 8 * 5 = 40.
    const float inv = 1.f / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);

    CMatrix4 r;
    float* o = r.m;
    o[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * inv;
    o[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * inv;
    o[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * inv;
    o[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * inv;
    o[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * inv;
    o[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * inv;
    o[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * inv;
    o[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * inv;
    o[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * inv;
    o[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * inv;
    o[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * inv;
    o[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * inv;
    o[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * inv;
    o[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * inv;
    o[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * inv;
    o[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * inv;
    return r;
}
} // namespace Util
