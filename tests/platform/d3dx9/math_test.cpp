// D3DX matrix and vector functions against hand-computed values (row vectors,
// left-handed).
#include "d3dx9math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

const float eps = 1e-5f; // single-precision work on values near 1

// Uses non-fatal checks, so a wrong vector reports each bad component, and the label in what tells
// which table row or step it came from.
void expectVector(const D3DXVECTOR3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, eps) << what;
    EXPECT_NEAR(v.y, y, eps) << what;
    EXPECT_NEAR(v.z, z, eps) << what;
}

// Compares all sixteen elements and names the row and column of a mismatch. A tolerance of 0
// demands equal values, which the failed-inverse check relies on.
void expectMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << what << " [" << r << "][" << c << "]";
}

} // namespace

TEST(D3DXMath, TransformsMovePointsTheDirect3DWay)
{
    const float pi = D3DX_PI;
    struct Case
    {
        const char* what;
        D3DXMATRIX m;
        D3DXVECTOR3 in;
        D3DXVECTOR3 out;
    };
    D3DXMATRIX ry, rx, rz, t, s;
    // With row vectors, x' = z * sin(angle) for a Y rotation: (0, 0, -0.5) at -pi/2 gives x = -0.5
    // * -1 = 0.5.
    D3DXMatrixRotationY(&ry, -pi / 2);
    D3DXMatrixRotationX(&rx, pi / 2);
    D3DXMatrixRotationZ(&rz, pi / 2);
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixScaling(&s, 2, 3, 4);
    // The table copies the matrices, so they must be filled in first. The last row pins
    // multiplication order: s * t takes (1, 1, 1) to (2, 3, 4) and then adds (1, 2, 3), giving (3,
    // 5, 7), while t * s would give (4, 9, 16).
    const Case cases[] = {
        {"RotationY(-pi/2)", ry, {0, 0, -0.5f}, {0.5f, 0, 0}},
        {"RotationX(pi/2) takes +y to +z", rx, {0, 1, 0}, {0, 0, 1}},
        {"RotationZ(pi/2) takes +x to +y", rz, {1, 0, 0}, {0, 1, 0}},
        {"translation", t, {1, 1, 1}, {2, 3, 4}},
        {"scaling", s, {1, 1, 1}, {2, 3, 4}},
        {"scale then translate (left factor first)", s * t, {1, 1, 1}, {3, 5, 7}},
    };
    for (const Case& c : cases)
    {
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &c.in, &c.m);
        expectVector(out, c.out.x, c.out.y, c.out.z, c.what);
    }
    // Normals ignore the translation row.
    D3DXVECTOR3 n(1, 0, 0), out;
    // A normal is transformed with w = 0. TransformCoord with the same matrix would return (2, 2,
    // 3).
    D3DXVec3TransformNormal(&out, &n, &t);
    expectVector(out, 1, 0, 0, "TransformNormal");
}

TEST(D3DXMath, InverseAndTranspose)
{
    // Lower triangular, so the determinant is the product of the diagonal: 2 * 3 * 5 * 1 = 30.
    D3DXMATRIX m(2, 0, 0, 0, 1, 3, 0, 0, 0, 4, 5, 0, 7, 8, 9, 1), inv, id, product;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_NEAR(det, 30.0f, 1e-4f);
    D3DXMatrixMultiply(&product, &m, &inv);
    D3DXMatrixIdentity(&id);
    expectMatrix(product, id, 1e-5f, "m * inverse(m)");

    // The second row is twice the first, so the determinant is 0 and no inverse exists. The output
    // starts as a copy of m so that any write to it would show.
    D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1), untouched = m;
    EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
    expectMatrix(untouched, m, 0, "a failed inverse leaves the output alone");

    D3DXMATRIX tr;
    D3DXMatrixTranspose(&tr, &m);
    // Transposing only moves elements, so exact comparison is right. Here _14 and _41 hold 0 and
    // 7, which a plain copy would leave unswapped.
    EXPECT_EQ(tr._41, m._14);
    EXPECT_EQ(tr._14, m._41);
    EXPECT_EQ(tr._23, m._32);
}

TEST(D3DXMath, ProjectionsMapTheDepthRangeToZeroOne)
{
    struct Case
    {
        const char* what;
        D3DXMATRIX m;
    };
    D3DXMATRIX fov, persp, ortho, orthoOff, perspOff;
    D3DXMatrixPerspectiveFovLH(&fov, D3DX_PI / 2, 2.0f, 1.0f, 100.0f);
    D3DXMatrixPerspectiveLH(&persp, 2.0f, 1.0f, 1.0f, 100.0f);
    D3DXMatrixPerspectiveOffCenterLH(&perspOff, -1.0f, 1.0f, -0.5f, 0.5f, 1.0f, 100.0f);
    D3DXMatrixOrthoLH(&ortho, 4.0f, 2.0f, 1.0f, 100.0f);
    D3DXMatrixOrthoOffCenterLH(&orthoOff, -2.0f, 2.0f, -1.0f, 1.0f, 1.0f, 100.0f);
    const Case cases[] = {{"PerspectiveFovLH", fov},
                          {"PerspectiveLH", persp},
                          {"PerspectiveOffCenterLH", perspOff},
                          {"OrthoLH", ortho},
                          {"OrthoOffCenterLH", orthoOff}};
    for (const Case& c : cases)
    {
        // Both points lie on the view axis at the near and far distances. For the perspective
        // cases z' = (z - 1) * 100 / 99 and w = z, so z = 1 gives 0 and z = 100 gives 100 / 100 =
        // 1. TransformCoord does the divide by w.
        D3DXVECTOR3 nearPoint(0, 0, 1), farPoint(0, 0, 100), out;
        D3DXVec3TransformCoord(&out, &nearPoint, &c.m);
        EXPECT_NEAR(out.z, 0.0f, eps) << c.what;
        D3DXVec3TransformCoord(&out, &farPoint, &c.m);
        EXPECT_NEAR(out.z, 1.0f, 1e-4f) << c.what;
    }
    // Fov 90 degrees, aspect 2: a point at 45 degrees up lands on the top edge,
    // one at 45 degrees right on half the width.
    D3DXVECTOR3 up(0, 10, 10), right(10, 0, 10), out;
    D3DXVec3TransformCoord(&out, &up, &fov);
    EXPECT_NEAR(out.y, 1.0f, eps);
    D3DXVec3TransformCoord(&out, &right, &fov);
    EXPECT_NEAR(out.x, 0.5f, eps);
    // Off-centre orthographic: the corners of the box land on the corners of clip space.
    D3DXVECTOR3 corner(2, -1, 1);
    D3DXVec3TransformCoord(&out, &corner, &orthoOff);
    expectVector(out, 1, -1, 0, "OrthoOffCenterLH corner");
}

TEST(D3DXMath, LookAtAndPlanes)
{
    // The eye looks along +z with y up, so the view axes match the world axes and the view matrix
    // only adds 5 to z.
    D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0), out;
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXVECTOR3 origin(0, 0, 0), xAxis(1, 0, 0);
    D3DXVec3TransformCoord(&out, &origin, &view);
    expectVector(out, 0, 0, 5, "the target sits 5 ahead");
    D3DXVec3TransformCoord(&out, &xAxis, &view);
    expectVector(out, 1, 0, 5, "x stays to the right");

    // A plane moves with the points when transformed by the inverse transpose.
    D3DXMATRIX move, inv, invT;
    // The ground plane y = 0 becomes (0, 1, 0, -3), that is y = 3. The point (5, 3, -2) then gives
    // 3 - 3 = 0.
    D3DXMatrixTranslation(&move, 0, 3, 0);
    D3DXMatrixInverse(&inv, nullptr, &move);
    D3DXMatrixTranspose(&invT, &inv);
    D3DXPLANE ground(0, 1, 0, 0), moved;
    D3DXPlaneTransform(&moved, &ground, &invT);
    D3DXVECTOR3 onMoved(5, 3, -2);
    EXPECT_NEAR(D3DXPlaneDotCoord(&moved, &onMoved), 0.0f, eps);
}
