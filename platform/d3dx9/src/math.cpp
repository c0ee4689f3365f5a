/*
 * Builds and applies transforms for row vectors: a point multiplies a matrix from the left,
 * translation sits in the fourth row, and in a product the left matrix acts first. The matrix
 * operators and the vector helpers funnel into a few core routines for multiplying, dotting and
 * transforming. Functions with an out parameter finish their result in a temporary before storing
 * it, so out may also be an input, and they return out so that calls can be nested. Pointers must
 * be valid, except for the optional determinant of the inverse.
 */
#include "d3dx9math.h"

#include <cmath>
#include <cstring>

D3DXMATRIX::D3DXMATRIX(const FLOAT* values)
{
    // The source is read row by row as 16 contiguous floats, so values[4] lands in _21 and
    // values[12] to values[14] become the translation.
    std::memcpy(&_11, values, sizeof(FLOAT) * 16);
}

D3DXMATRIX::D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
                       FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44)
{
    _11 = f11, _12 = f12, _13 = f13, _14 = f14;
    _21 = f21, _22 = f22, _23 = f23, _24 = f24;
    _31 = f31, _32 = f32, _33 = f33, _34 = f34;
    _41 = f41, _42 = f42, _43 = f43, _44 = f44;
}

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& other) const
{
    D3DXMATRIX r;
    // The left operand acts first: scaling by 2 and then moving by 3 takes 1 to 5, while the
    // opposite order gives 8.
    D3DXMatrixMultiply(&r, this, &other);
    return r;
}

D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& other)
{
    // Passing this as both output and input works because the product is completed in a local
    // matrix first.
    D3DXMatrixMultiply(this, this, &other);
    return *this;
}

bool D3DXMATRIX::operator==(const D3DXMATRIX& other) const
{
    // Comparison is exact, with no tolerance. A NaN element makes a matrix unequal even to itself,
    // while 0 and -0 match.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m[r][c] != other.m[r][c])
                return false;
    return true;
}

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* out)
{
    *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

// An accumulated product that is off by one rounding step already counts as not identity.
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* m)
{
    D3DXMATRIX id;
    D3DXMatrixIdentity(&id);
    return *m == id;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b)
{
    // Element [i][j] is row i of a dotted with column j of b. Writing straight to out would spoil
    // elements still to be read when out is a or b.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m)
{
    // In place, element [0][1] would be overwritten before [1][0] could receive its old value.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}

namespace
{

// Cofactor expansion in double precision; `inv` receives the adjugate.
double adjugate(const D3DXMATRIX& m, double inv[16])
{
    // Elements are widened before multiplying, so the long sums of cancelling products lose less
    // precision. Index 4 * row + column addresses an element.
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = (&m._11)[i];
    // Each entry is a signed 3x3 minor stored at the transposed position: inv[4] is the cofactor
    // of a[1]. The caller therefore only has to divide by the determinant.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Expansion along the first row, whose cofactors lie in the first column of inv. For diag(2,
    // 3, 4, 1), inv[0] is 12 and the result is 2 * 12 = 24.
    return a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
}

} // namespace

FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m)
{
    double inv[16];
    return FLOAT(adjugate(*m, inv));
}

D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m)
{
    double inv[16];
    double det = adjugate(*m, inv);
    // Stored before the singularity test, so the caller gets the value even when no inverse is
    // produced.
    if (determinant)
        *determinant = FLOAT(det);
    // On failure out keeps its old contents and null is returned, so callers must check the
    // result. Only an exact zero or a non-finite value is refused; a nearly singular matrix still
    // yields very large entries.
    if (det == 0.0 || !std::isfinite(det))
        return nullptr;
    D3DXMATRIX r;
    // The division runs in double and is narrowed last. With diag(2, 3, 4, 1), the first entry is
    // 12 / 24 = 0.5.
    for (int i = 0; i < 16; ++i)
        (&r._11)[i] = FLOAT(inv[i] / det);
    *out = r;
    return out;
}

// The offsets are in row four, where a vector's w multiplies them: points with w = 1 move,
// directions with w = 0 do not.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z)
{
    *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
    return out;
}

// A zero factor makes the determinant zero, so D3DXMatrixInverse returns null for such a matrix.
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz)
{
    *out = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT a)
{
    // Angles are in radians. The second row is the image of the y axis, so a quarter turn takes +y
    // to +z.
    FLOAT c = std::cos(a), s = std::sin(a);
    *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT a)
{
    // The minus sign is in the first row here, unlike the X and Z versions: a quarter turn takes
    // +z to +x and +x to -z.
    FLOAT c = std::cos(a), s = std::sin(a);
    *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT a)
{
    // A quarter turn takes +x to +y.
    FLOAT c = std::cos(a), s = std::sin(a);
    *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT a)
{
    D3DXVECTOR3 v;
    // The formula below holds only for a unit axis. A zero axis stays zero and leaves just c on
    // the first three diagonal elements.
    D3DXVec3Normalize(&v, axis);
    // t weights the part along the axis. For axis (0, 0, 1) the terms reduce to the matrix of
    // D3DXMatrixRotationZ.
    FLOAT c = std::cos(a), s = std::sin(a), t = 1 - c;
    *out = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                      t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                      t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up)
{
    // The view z axis points from the eye to the target, which makes the system left-handed. The
    // two points must differ to give a direction.
    D3DXVECTOR3 z = *at - *eye, x, y;
    D3DXVec3Normalize(&z, &z);
    D3DXVec3Cross(&x, up, &z);
    // up needs neither unit length nor a right angle to z, so x has to be normalized. It must not
    // be parallel to z, or x has no direction.
    D3DXVec3Normalize(&x, &x);
    // y is already unit length, being the cross product of two perpendicular unit vectors. The
    // axes become columns, and the negated dot products move the eye to the origin: with the eye
    // at (0, 0, -5) looking at the origin, the origin gets depth 5.
    D3DXVec3Cross(&y, &z, &x);
    *out = D3DXMATRIX(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -D3DXVec3Dot(&x, eye),
                      -D3DXVec3Dot(&y, eye), -D3DXVec3Dot(&z, eye), 1);
    return out;
}

// w and h measure the view volume at the near plane. The fourth column copies view z into w, and
// after division depth runs from 0 to 1: for zn = 1 and zf = 101, z = 1 gives 0 and z = 101 gives
// 1. zn and zf must differ.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    *out = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0,
                      zn * zf / (zn - zf), 0);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovY, FLOAT aspect, FLOAT zn, FLOAT zf)
{
    // fovY is the full vertical angle and aspect is width over height. At 90 degrees with aspect
    // 2, ys is 1 and xs is 0.5.
    FLOAT ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
    *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
    return out;
}

// The off-centre shift is in row three, so it scales with z and survives the divide by w: x = l on
// the near plane gives -1 and x = r gives 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                                    FLOAT zn, FLOAT zf)
{
    *out = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r),
                      (t + b) / (b - t), zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
    return out;
}

// w stays 1, so depth is linear: with zn = 1 and zf = 5, z = 3 gives 0.5.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    *out = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return out;
}

// Without a perspective divide the shift belongs in row four. For l = 0 and r = 800, x = 0 gives
// -1 and x = 800 gives 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf)
{
    *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                      (t + b) / (b - t), zn / (zn - zf), 1);
    return out;
}

FLOAT WINAPI D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

FLOAT WINAPI D3DXVec3Length(const D3DXVECTOR3* v)
{
    return std::sqrt(D3DXVec3Dot(v, v));
}

D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    *out = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
    return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v)
{
    // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A zero vector, or one whose length is NaN,
    // yields zero instead of being divided.
    FLOAT l = D3DXVec3Length(v);
    *out = l > 0 ? D3DXVECTOR3(v->x / l, v->y / l, v->z / l) : D3DXVECTOR3(0, 0, 0);
    return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m)
{
    // If out is v, storing x directly would corrupt the input of the other three sums.
    D3DXVECTOR4 r;
    r.x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41;
    r.y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42;
    r.z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43;
    r.w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44;
    *out = r;
    return out;
}

D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    // w = 1 lets the translation row take effect. The result keeps its w undivided.
    D3DXVECTOR4 p(v->x, v->y, v->z, 1);
    return D3DXVec4Transform(out, &p, m);
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, v, m);
    // Dividing by w completes a projection: (2, 4, 6, 2) becomes (1, 2, 3). When w is 0 the
    // components pass through undivided.
    FLOAT w = r.w != 0 ? r.w : 1.0f;
    *out = D3DXVECTOR3(r.x / w, r.y / w, r.z / w);
    return out;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    // w = 0 cancels the translation row. The result is not renormalized, and under non-uniform
    // scaling surface normals need the inverse transpose as m.
    D3DXVECTOR4 p(v->x, v->y, v->z, 0), r;
    D3DXVec4Transform(&r, &p, m);
    *out = D3DXVECTOR3(r.x, r.y, r.z);
    return out;
}

D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m)
{
    // The plane is multiplied as a plain row vector, so moving it along with points needs the
    // inverse transpose of their matrix. For a shift of 3 along y, that turns (0, 1, 0, -2) into
    // (0, 1, 0, -5).
    D3DXVECTOR4 v(p->a, p->b, p->c, p->d), r;
    D3DXVec4Transform(&r, &v, m);
    *out = D3DXPLANE(r.x, r.y, r.z, r.w);
    return out;
}

D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p)
{
    // Only the normal sets the length, but d is divided too so the plane stays where it is: (0, 3,
    // 4, 10) becomes (0, 0.6, 0.8, 2).
    FLOAT l = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
    *out = l > 0 ? D3DXPLANE(p->a / l, p->b / l, p->c / l, p->d / l) : D3DXPLANE(0, 0, 0, 0);
    return out;
}

// d is chosen so that the given point evaluates to zero: point (0, 2, 0) with normal (0, 1, 0)
// gives d = -2. The normal is not normalized.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point,
                                           const D3DXVECTOR3* normal)
{
    *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
    return out;
}

FLOAT WINAPI D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v)
{
    // Positive on the side the normal points to, and a true distance only for a unit normal: y = 5
    // against (0, 1, 0, -2) gives 3.
    return p->a * v->x + p->b * v->y + p->c * v->z + p->d;
}
