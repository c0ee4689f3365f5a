/*
 * Checks how a surface normal is turned into a frame and into the two-vector plane basis taken
 * from it. The same normals go through the matrix function, its two 3x4 variants and the plane
 * basis constructor, and all of them have to agree. Axis normals are compared exactly, skewed ones
 * by the properties of an orthonormal frame. The last tests cover the default value, the two
 * library constants and the ordering.
 */
#include "fxlib/ps_plane_basis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Util::CVector;

// A tolerance of 0 turns this into an exact comparison that still accepts -0 for 0.
void expectNear(const CVector& a, const CVector& b, float eps, const char* what)
{
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

TEST(PlaneBasis, FramesOfTheAxes)
{
    struct Case
    {
        // The normal and the first two axes expected for it. For (0, 0, 1) they are I = (0, 1, 0)
        // and J = (-1, 0, 0), whose cross product is the normal again.
        CVector n, i, j;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, // X uses the Y reference axis
        {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, // the rectangle emitter's basis
        {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}, {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
        {{0, 0, 5}, {0, 1, 0}, {-1, 0, 0}}, // length does not matter
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},  // zero normal: zero axes
    };
    for (const Case& c : cases)
    {
        // Exact: every component is 0 or +-1 after normalising an axis.
        const Util::CMatrix3 frame = FXLIB::makeBasisFromNormal(c.n);
        expectNear(frame.getI(), c.i, 0.f, "I");
        expectNear(frame.getJ(), c.j, 0.f, "J");

        const Util::CMatrix34 matrix = FXLIB::makeBasisMatrix(c.n);
        EXPECT_EQ(matrix.m, frame);
        EXPECT_EQ(matrix.t, CVector());
        // Starts with a translation of (1, 2, 3), so the comparison fails unless the function
        // overwrites the translation too.
        Util::CMatrix34 out(Util::CMatrix3(), CVector(1, 2, 3));
        FXLIB::makeBasisMatrix(c.n, out);
        EXPECT_EQ(out, matrix);

        const FXLIB::CPlaneBasis basis(c.n);
        EXPECT_EQ(basis.X, c.i);
        EXPECT_EQ(basis.Y, c.j);
    }
}

TEST(PlaneBasis, SkewedNormalsGiveOrthonormalFrames)
{
    // Includes normals within the 0.001 band of an axis, which switch the
    // reference axis.
    const CVector normals[] = {
        {1, 2, 3}, {-0.3f, 0.1f, 0.9f}, {1, 0.02f, 0}, {0.001f, 1, 0.0005f}, {0, 0.01f, -1}};
    const float eps = 1e-5f; // a few single-precision roundings
    for (const CVector& n : normals)
    {
        const Util::CMatrix3 frame = FXLIB::makeBasisFromNormal(n);
        const CVector i = frame.getI(), j = frame.getJ(), k = frame.getK();
        expectNear(k, n / std::sqrt(Util::dot(n, n)), eps, "K = n / |n|");
        EXPECT_NEAR(Util::dot(i, i), 1.f, eps);
        EXPECT_NEAR(Util::dot(j, j), 1.f, eps);
        EXPECT_NEAR(Util::dot(i, j), 0.f, eps);
        EXPECT_NEAR(Util::dot(i, k), 0.f, eps);
        // Fixes the handedness: a mirrored frame would pass all the dot product checks above.
        expectNear(Util::cross(i, j), k, eps, "I x J = K");
    }
}

TEST(PlaneBasis, DefaultIsZeroAndConstantsMatchTheConstructor)
{
    const FXLIB::CPlaneBasis zero;
    EXPECT_EQ(zero.X, CVector());
    EXPECT_EQ(zero.Y, CVector());
    EXPECT_EQ(FXLIB::planeBasisOfX, FXLIB::CPlaneBasis(CVector(1, 0, 0)));
    EXPECT_EQ(FXLIB::planeBasisOfY, FXLIB::CPlaneBasis(CVector(0, 1, 0)));
}

TEST(PlaneBasis, OrderIsLexicographicOverTheSixComponents)
{
    using FXLIB::CPlaneBasis;
    // The shared operand of several cases, appearing on either side of the comparison so that both
    // directions are tested.
    const CPlaneBasis a({0, 0, 1}, {0, -1, 0});
    struct Case
    {
        CPlaneBasis lhs, rhs;
        bool less;
    };
    // The first case compares a value with itself and must give false, as sorted containers
    // require of a strict order. In the second, the nines in Y have no say because X.z has already
    // decided.
    const Case cases[] = {
        {a, a, false},
        {CPlaneBasis({0, 0, 0}, {9, 9, 9}), CPlaneBasis({0, 0, 1}, {0, 0, 0}), true}, // X.z decides first
        {CPlaneBasis({0, 0, 1}, {0, -2, 0}), a, true},                                // then Y.y
        {a, CPlaneBasis({0, 0, 1}, {0, -2, 0}), false},
        {CPlaneBasis({-1, 5, 5}, {0, 0, 0}), CPlaneBasis({0, 0, 0}, {0, 0, 0}), true}, // X.x first of all
        {CPlaneBasis({0, 0, 1}, {0, -1, -1}), a, true},                                // Y.z last
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.lhs < c.rhs, c.less);
}
} // namespace
