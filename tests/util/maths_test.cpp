// Conventions of the maths value types: storage orders, which side vectors are
// multiplied on, composition order, rotation directions and colour byte orders.
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/quat.h"
#include "util/rgba.h"
#include "util/vector.h"
#include "util/vector4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Util;

namespace
{
constexpr float kPi = 3.14159265358979f;
// Tolerance for results of a few float operations on values of order 1.
constexpr float kEps = 1e-5f;

void expectNear(const CVector& a, const CVector& b, float eps = kEps)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

void expectNear(const CMatrix3& a, const CMatrix3& b, float eps = kEps)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

void expectNear(const CMatrix4& a, const CMatrix4& b, float eps = kEps)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

CMatrix3 rows(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    CMatrix3 m;
    const float v[9] = {a, b, c, d, e, f, g, h, i};
    std::memcpy(m.m, v, sizeof v);
    return m;
}
} // namespace

TEST(Vector, DefaultConstructionIsZero)
{
    EXPECT_EQ(CVector(), CVector(0, 0, 0));
    EXPECT_EQ(CVector4(), CVector4(0, 0, 0, 0));
    EXPECT_EQ(CQuat(), CQuat(0, 0, 0, 0));
    EXPECT_EQ(CMatrix3(), rows(0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(CRGBA().toUint32(), 0u);
}

TEST(Vector, NormalizeLeavesZeroAndScalesOthers)
{
    struct Case
    {
        CVector in, out;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -2, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases)
    {
        expectNear(c.in.normed(), c.out);
        CVector v = c.in;
        v.normalize();
        expectNear(v, c.out);
    }
    EXPECT_FLOAT_EQ(CVector(3, 0, 4).norm(), 5.f);
    EXPECT_FLOAT_EQ(CVector(3, 0, 4).norm2(), 25.f);
}

TEST(Vector, LessIsLexicographic)
{
    struct Case
    {
        CVector a, b;
        bool less;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 4}, true}, {{1, 2, 3}, {1, 2, 3}, false}, {{2, 0, 0}, {1, 9, 9}, false},
        {{1, 9, 9}, {2, 0, 0}, true}, {{1, 1, 9}, {1, 2, 0}, true},  {{-1, 0, 0}, {0, -5, -5}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.x << "," << c.a.y << "," << c.a.z;
}

TEST(Vector, ArithmeticAndProducts)
{
    const CVector a(1, 2, 3), b(-4, 5, 0.5f);
    EXPECT_EQ(a + b, CVector(-3, 7, 3.5f));
    EXPECT_EQ(a - b, CVector(5, -3, 2.5f));
    EXPECT_EQ(2.f * a, CVector(2, 4, 6));
    EXPECT_EQ(a * 2.f, CVector(2, 4, 6));
    expectNear(CVector(3, 6, 9) / 3.f, a);
    EXPECT_FLOAT_EQ(dot(a, b), -4 + 10 + 1.5f);
    EXPECT_EQ(cross(CVector(1, 0, 0), CVector(0, 1, 0)), CVector(0, 0, 1));
    EXPECT_EQ(cross(a, b), CVector(2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4));

    CVector hi = a, lo = a;
    hi.setMax(b);
    lo.setMin(b);
    EXPECT_EQ(hi, CVector(1, 5, 3));
    EXPECT_EQ(lo, CVector(-4, 2, 0.5f));
    CVector both;
    both.setMax(a, b);
    EXPECT_EQ(both, hi);
    both.setMin(a, b);
    EXPECT_EQ(both, lo);
}

TEST(Vector, LerpFormsAgree)
{
    const CVector a(0, 10, -2), b(4, 20, 2);
    EXPECT_EQ(lerp(a, b, 0.25f), CVector(1, 12.5f, -1));
    EXPECT_EQ(blend(a, b, 0.25f), lerp(a, b, 0.25f));
    CVector r;
    EXPECT_EQ(&lerp(r, a, b, 0.25f), &r);
    EXPECT_EQ(r, CVector(1, 12.5f, -1));
    EXPECT_FLOAT_EQ(lerp(10.f, 20.f, -1.f), 0.f);
    float f = 0;
    lerp(f, 10.f, 20.f, 0.5f);
    EXPECT_FLOAT_EQ(f, 15.f);
    EXPECT_EQ(lerp(CVector4(0, 0, 0, 0), CVector4(2, 4, 6, 8), 0.5f), CVector4(1, 2, 3, 4));
}

TEST(Vector, ClampInPlace)
{
    struct Case
    {
        float in, out;
    } cases[] = {{-1.f, 0.f}, {0.5f, 0.5f}, {2.f, 1.f}, {0.f, 0.f}, {1.f, 1.f}};
    for (const Case& c : cases)
    {
        float v = c.in;
        clamp(v, 0.f, 1.f);
        EXPECT_EQ(v, c.out);
    }
}

TEST(Vector, PolarCoordinates)
{
    expectNear(polarCoordsToVector3(0, 0, 2), CVector(2, 0, 0));
    expectNear(polarCoordsToVector3(kPi / 2, 0, 2), CVector(0, 0, 2));
    expectNear(polarCoordsToVector3(0, kPi / 2, 3), CVector(0, 3, 0));
}

TEST(Vector4, ConstructionComparisonAndColour)
{
    EXPECT_EQ(CVector4(1, 2, 3), CVector4(1, 2, 3, 1));
    const CVector4 a(1, 2, 3, 0), b(1, 2, 3, 5);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(CVector4(1, 2, 2, 9) < CVector4(1, 2, 3, 0));
    EXPECT_EQ(2.f * CVector4(1, 2, 3, 4), CVector4(2, 4, 6, 8));

    const CVector4 c(CRGBA(255, 0, 51, 102));
    EXPECT_FLOAT_EQ(c.x, 255 * 0.003921569f);
    EXPECT_FLOAT_EQ(c.y, 0.f);
    EXPECT_FLOAT_EQ(c.z, 51 * 0.003921569f);
    EXPECT_FLOAT_EQ(c.w, 102 * 0.003921569f);
}

TEST(Matrix3, ColumnsAreTheImagesOfTheAxes)
{
    const CMatrix3 m(CVector(1, 2, 3), CVector(4, 5, 6), CVector(7, 8, 9));
    // Stored by rows: row 0 holds the x components of I, J, K.
    EXPECT_EQ(m, rows(1, 4, 7, 2, 5, 8, 3, 6, 9));
    EXPECT_EQ(m(0, 1), 4.f);
    EXPECT_EQ(m.getI(), CVector(1, 2, 3));
    EXPECT_EQ(m.getJ(), CVector(4, 5, 6));
    EXPECT_EQ(m.getK(), CVector(7, 8, 9));
    EXPECT_EQ(m * CVector(1, 0, 0), m.getI());
    EXPECT_EQ(m * CVector(0, 0, 1), m.getK());
    EXPECT_EQ(m * CVector(1, 1, 2), CVector(1 + 4 + 14, 2 + 5 + 16, 3 + 6 + 18));

    CMatrix3 s;
    s.setI(1, 2, 3);
    s.setJ(CVector(4, 5, 6));
    s.setK(7, 8, 9);
    EXPECT_EQ(s, m);
    s.setScale(2, 3, 4);
    EXPECT_EQ(s, rows(2, 0, 0, 0, 3, 0, 0, 0, 4));
    s.setIdentity();
    EXPECT_EQ(s, rows(1, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_EQ(m.transposed(), rows(1, 2, 3, 4, 5, 6, 7, 8, 9));
}

TEST(Matrix3, ProductsInBothOrders)
{
    const CMatrix3 a = rows(1, 2, 0, 0, 1, 3, 4, 0, 1);
    const CMatrix3 b = rows(2, 0, 1, 1, 1, 0, 0, 3, 1);
    // Hand-computed row-by-column products.
    EXPECT_EQ(a * b, rows(4, 2, 1, 1, 10, 3, 8, 3, 5));
    EXPECT_EQ(b * a, rows(6, 4, 1, 1, 3, 3, 4, 3, 10));
    // The right-hand factor acts first on a column vector.
    const CVector v(1, -2, 3);
    EXPECT_EQ((a * b) * v, a * (b * v));
    EXPECT_EQ(a + b, rows(3, 2, 1, 1, 2, 3, 4, 3, 2));
    EXPECT_EQ(a - b, rows(-1, 2, -1, -1, 0, 3, 4, -3, 0));
    EXPECT_EQ(2.f * a, a * 2.f);
    CMatrix3 c = a;
    c *= 0.5f;
    EXPECT_EQ(c, a / 2.f);
}

TEST(Matrix3, InverseOfNonSymmetricMatrix)
{
    const CMatrix3 a = rows(1, 2, 0, 0, 1, 3, 4, 0, 1);
    EXPECT_FLOAT_EQ(a.det(), 25.f);
    // Adjugate / det, computed by hand.
    expectNear(a.inverse(), rows(1, -2, 6, 12, 1, -3, -4, 8, 1) / 25.f);
    expectNear(a * a.inverse(), rows(1, 0, 0, 0, 1, 0, 0, 0, 1));
    expectNear(a.inverse() * a, rows(1, 0, 0, 0, 1, 0, 0, 0, 1));

    const float v = rows(1, 2, 3, 2, 4, 6, 0, 1, 1).inverse().m[0];
    EXPECT_FALSE(std::isfinite(v)) << "a singular matrix is not tested for";
}

TEST(Matrix3, AxisRotationsTurnCounterClockwise)
{
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    struct Case
    {
        CMatrix3 got, want;
    } cases[] = {
        {xRotation3(0.3f), rows(1, 0, 0, 0, c, -s, 0, s, c)},
        {yRotation3(0.3f), rows(c, 0, s, 0, 1, 0, -s, 0, c)},
        {zRotation3(0.3f), rows(c, -s, 0, s, c, 0, 0, 0, 1)},
    };
    for (const Case& k : cases)
        expectNear(k.got, k.want);

    expectNear(zRotation3(kPi / 2) * CVector(1, 0, 0), CVector(0, 1, 0));
    expectNear(xRotation3(kPi / 2) * CVector(0, 1, 0), CVector(0, 0, 1));
    expectNear(yRotation3(kPi / 2) * CVector(0, 0, 1), CVector(1, 0, 0));
}

TEST(Matrix3, EulerAppliesXThenYThenZ)
{
    EXPECT_EQ(eulerMatrix3(CVector(0, 0, 0.7f)), zRotation3(0.7f));
    const CVector angles(0.1f, 0.2f, 0.3f);
    expectNear(eulerMatrix3(angles), zRotation3(0.3f) * yRotation3(0.2f) * xRotation3(0.1f));
    // x by 90 degrees takes y to z, then z by 90 degrees leaves it; y first would differ.
    expectNear(eulerMatrix3(CVector(kPi / 2, 0, kPi / 2)) * CVector(0, 1, 0), CVector(0, 0, 1));
    expectNear(eulerMatrix3(CVector(kPi / 2, 0, kPi / 2)) * CVector(1, 0, 0), CVector(0, 1, 0));
}

TEST(Matrix3, FromQuatIsTheTransposeOfTheUsualMatrix)
{
    const CQuat q = CQuat::fromAngleAxis(kPi / 2, CVector(0, 0, 1));
    EXPECT_NEAR(q.w, std::cos(kPi / 4), kEps);
    EXPECT_NEAR(q.z, std::sin(kPi / 4), kEps);
    const CMatrix3 m = CMatrix3::fromQuat(q);
    // Column vector: minus the angle.
    expectNear(m * CVector(1, 0, 0), CVector(0, -1, 0));
    expectNear(m, zRotation3(-kPi / 2));
    // A general axis: still the transpose of the column-vector rotation.
    const CVector axis = CVector(1, 2, 2).normed();
    const CQuat g = CQuat::fromAngleAxis(0.8f, axis);
    const CMatrix3 r = CMatrix3::fromQuat(g);
    expectNear(r * axis, axis);
    expectNear(r * r.transposed(), rows(1, 0, 0, 0, 1, 0, 0, 0, 1));
    // Hand-computed elements for q = (w, x, y, z) = (0.5, 0.5, 0.5, 0.5).
    expectNear(CMatrix3::fromQuat(CQuat(0.5f, 0.5f, 0.5f, 0.5f)), rows(0, 1, 0, 0, 0, 1, 1, 0, 0));
}

TEST(Matrix34, CompositionAppliesTheRightFactorFirst)
{
    const CMatrix34 a(zRotation3(kPi / 2), CVector(10, 0, 0));
    const CMatrix34 b(rows(2, 0, 0, 0, 2, 0, 0, 0, 2), CVector(0, 1, 0));
    const CVector p(1, 0, 0);
    expectNear((a * b) * p, a * (b * p));
    // b: (2, 1, 0); a: rotate to (-1, 2, 0) then + (10, 0, 0).
    expectNear((a * b) * p, CVector(9, 2, 0));
    expectNear((b * a) * p, CVector(20, 3, 0));
    EXPECT_EQ(a * CVector(0, 0, 0), CVector(10, 0, 0));

    const CMatrix34 s = a + b;
    EXPECT_EQ(s.t, CVector(10, 1, 0));
    EXPECT_EQ((2.f * b).m, b.m * 2.f);
    EXPECT_EQ((b / 2.f).t, CVector(0, 0.5f, 0));
    EXPECT_EQ((a - a), CMatrix34());
}

TEST(Matrix34, GeneralAndRigidInverses)
{
    const CMatrix34 rigid(eulerMatrix3(CVector(0.3f, -0.5f, 1.1f)), CVector(1, -2, 3));
    const CMatrix34 scaled(rigid.m * rows(2, 0, 0, 0, 3, 0, 0, 0, 0.5f), rigid.t);
    const CVector p(0.5f, 4, -1);

    expectNear(rigid.inverted() * (rigid * p), p);
    expectNear(rigid.transposed() * (rigid * p), p);
    expectNear(scaled.inverted() * (scaled * p), p);
    const CVector wrong = scaled.transposed() * (scaled * p);
    EXPECT_GT((wrong - p).norm(), 0.1f) << "the rigid inverse ignores scale";

    CMatrix34 inPlace = scaled;
    inPlace.inverse();
    EXPECT_EQ(inPlace, scaled.inverted());
    inPlace = rigid;
    inPlace.transpose();
    EXPECT_EQ(inPlace, rigid.transposed());
}

TEST(Matrix34, IdentityRowsAndSetters)
{
    CMatrix34 m(rows(1, 2, 3, 4, 5, 6, 7, 8, 9), CVector(10, 11, 12));
    float out[12];
    m.toRows(out);
    const float want[12] = {1, 2, 3, 10, 4, 5, 6, 11, 7, 8, 9, 12};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], want[i]) << i;

    m.setRow(1, CVector4(-1, -2, -3, -4));
    EXPECT_EQ(m.m, rows(1, 2, 3, -1, -2, -3, 7, 8, 9));
    EXPECT_EQ(m.t, CVector(10, -4, 12));
    const CMatrix34 before = m;
    m.setRow(3, CVector4(0, 0, 0, 0));
    m.setRow(-1, CVector4(0, 0, 0, 0));
    EXPECT_EQ(m, before);

    m.setScale(2, 3, 4);
    EXPECT_EQ(m.m, rows(2, 0, 0, 0, 3, 0, 0, 0, 4));
    EXPECT_EQ(m.t, CVector(10, -4, 12));
    m.setTrans(1, 2, 3);
    EXPECT_EQ(m.t, CVector(1, 2, 3));
    m.setIdentity();
    EXPECT_EQ(m, CMatrix34::Identity);
    EXPECT_EQ(CMatrix34::Identity.m, rows(1, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_EQ(CMatrix34::Identity.t, CVector(0, 0, 0));
}

TEST(Matrix34, ReflectionInAPlane)
{
    // The plane y = 2 written n.p + d = 0 with n = (0, 1, 0), d = -2.
    CMatrix34 r;
    r.setReflection(CVector4(0, 1, 0, -2));
    expectNear(r * CVector(3, 5, 1), CVector(3, -1, 1));
    expectNear(r * CVector(3, 2, 1), CVector(3, 2, 1));
    expectNear((r * r) * CVector(7, -3, 2), CVector(7, -3, 2));
}

TEST(Matrix34, LookAtFrame)
{
    CMatrix34 m;
    m.setLookAt(CVector(1, 2, 3), CVector(1, 2, 10), 0.f, CVector(0, 1, 0), CVector(0, 0, 1));
    expectNear(m.m.getI(), CVector(1, 0, 0));
    expectNear(m.m.getJ(), CVector(0, 1, 0));
    expectNear(m.m.getK(), CVector(0, 0, 1));
    EXPECT_EQ(m.t, CVector(1, 2, 3));

    // Up not perpendicular to forward: it is made so.
    m.setLookAt(CVector(), CVector(0, 0, 5), 0.f, CVector(0, 1, 0.5f), CVector(1, 0, 0));
    expectNear(m.m.getJ(), CVector(0, 1, 0));

    // Looking straight up: -sign(c) times the fallback, not normalised.
    m.setLookAt(CVector(), CVector(0, 3, 0), 0.f, CVector(0, 1, 0), CVector(0, 0, 2));
    expectNear(m.m.getJ(), CVector(0, 0, -2));
    expectNear(m.m.getK(), CVector(0, 1, 0));
    m.setLookAt(CVector(), CVector(0, -3, 0), 0.f, CVector(0, 1, 0), CVector(0, 0, 2));
    expectNear(m.m.getJ(), CVector(0, 0, 2));

    // Roll: the frame is multiplied by fromQuat of the roll about forward.
    m.setLookAt(CVector(), CVector(0, 0, 1), kPi / 2, CVector(0, 1, 0), CVector(1, 0, 0));
    expectNear(m.m.getI(), CVector(0, -1, 0));
    expectNear(m.m.getJ(), CVector(1, 0, 0));
    expectNear(m.m.getK(), CVector(0, 0, 1));
}

TEST(Matrix4, RowVectorConversionAndBack)
{
    const CMatrix34 a(rows(1, 2, 3, 4, 5, 6, 7, 8, 10), CVector(-1, -2, -3));
    const CMatrix4 m(a);
    // Rows 0..2 are the columns I, J, K; row 3 is (t, 1).
    const float want[16] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 10, 0, -1, -2, -3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], want[i]) << i;
    EXPECT_EQ(CMatrix34(m), a);

    // (1, 0, 0, 1) times the matrix equals the transform of (1, 0, 0) with w = 1.
    float row[4];
    for (int c = 0; c < 4; ++c)
        row[c] = m(0, c) + m(3, c);
    const CVector p = a * CVector(1, 0, 0);
    EXPECT_EQ(CVector(row[0], row[1], row[2]), p);
    EXPECT_EQ(row[3], 1.f);

    CMatrix4 t;
    t.setTransposed(a);
    const float wantT[16] = {1, 2, 3, -1, 4, 5, 6, -2, 7, 8, 10, -3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t.m[i], wantT[i]) << i;
}

TEST(Matrix4, ProductMatchesCompositionInRowVectorForm)
{
    const CMatrix34 a(eulerMatrix3(CVector(0.2f, 0.4f, -0.3f)), CVector(1, 2, 3));
    const CMatrix34 b(rows(2, 1, 0, 0, 1, 0, 1, 0, 3), CVector(-4, 0, 5));
    // Row vectors: the left factor acts first, so a * b (b first) is B A.
    expectNear(CMatrix4(b) * CMatrix4(a), CMatrix4(a * b));
}

TEST(Matrix4, InverseOfNonSymmetricMatrix)
{
    CMatrix4 m;
    const float v[16] = {2, 1, 0, 3, 0, 1, 4, 1, 1, 0, 1, 2, 5, 2, 0, 1};
    std::memcpy(m.m, v, sizeof v);
    CMatrix4 id;
    for (int i = 0; i < 4; ++i)
        id(i, i) = 1.f;
    expectNear(m * m.inverse(), id, 1e-5f);
    expectNear(m.inverse() * m, id, 1e-5f);

    const CMatrix34 a(eulerMatrix3(CVector(0.2f, 0.4f, -0.3f)) * rows(2, 0, 0, 0, 1, 0, 0, 0, 3),
                      CVector(1, 2, 3));
    expectNear(CMatrix4(a).inverse(), CMatrix4(a.inverted()), 1e-4f);
    CMatrix4 n = m;
    n.invert();
    EXPECT_EQ(n, m.inverse());
}

TEST(RGBA, StorageOrderIsBlueGreenRedAlpha)
{
    const CRGBA c(0x11, 0x22, 0x33, 0x44);
    unsigned char bytes[4];
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 0x33);
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
    EXPECT_EQ(c.toUint32(), 0x44112233u);
    EXPECT_EQ(CRGBA::fromUint32(0x44112233u), c);
    EXPECT_EQ(CRGBA(0x111, -1, 2, 3), CRGBA(0x11, 0xff, 2, 3)) << "low 8 bits kept";
}

TEST(RGBA, ConstantColours)
{
    struct Case
    {
        CRGBA c;
        uint32_t value;
    } cases[] = {
        {CRGBA::Black, 0xFF000000u},  {CRGBA::Red, 0xFFFF0000u},   {CRGBA::Green, 0xFF00FF00u},
        {CRGBA::Yellow, 0xFFFFFF00u}, {CRGBA::Blue, 0xFF0000FFu},  {CRGBA::Magenta, 0xFFFF00FFu},
        {CRGBA::Cyan, 0xFF00FFFFu},   {CRGBA::White, 0xFFFFFFFFu},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.c.toUint32(), k.value) << std::hex << k.value;
}

TEST(RGBA, FloatAndVectorConversions)
{
    CRGBA c;
    c.setFloats(-0.5f, 0.5f, 2.f, 1.f);
    EXPECT_EQ(c, CRGBA(0, 127, 255, 255));
    c.setFloats(0.999f, 0.f, 1.f / 255.f, 0.f);
    EXPECT_EQ(c.R, 254) << "truncated toward zero";
    EXPECT_EQ(CRGBA(CVector(1, 0, 0.5f)), CRGBA(255, 0, 127, 255));
    const CVector v = CRGBA(255, 51, 0, 7).toVector();
    EXPECT_FLOAT_EQ(v.x, 255 * 0.003921569f);
    EXPECT_FLOAT_EQ(v.y, 51 * 0.003921569f);
    EXPECT_FLOAT_EQ(v.z, 0.f);
    EXPECT_EQ(CVector(CRGBA(255, 51, 0, 7)), v);
}

TEST(RGBA, BlendAndModulate)
{
    struct Case
    {
        int a, b, w, want;
    } cases[] = {
        {10, 250, 0, 10},
        {10, 250, 256, 250},
        {0, 255, 128, 127},
        {255, 0, 128, 127},
        {100, 200, 64, 125},
        // Outside 0..256 the weight is not tested: bits 8..15 of the 32-bit sum.
        {0, 255, 512, (255 * 512 >> 8) & 0xff},
        {255, 0, -256, (255 * 512 >> 8) & 0xff},
    };
    for (const Case& k : cases)
    {
        CRGBA r;
        r.blend(CRGBA(k.a, k.a, k.a, k.a), CRGBA(k.b, k.b, k.b, k.b), k.w);
        EXPECT_EQ(r, CRGBA(k.want, k.want, k.want, k.want)) << k.a << " " << k.b << " " << k.w;
    }

    CRGBA r;
    r.blend(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 0.5f); // w = 127
    EXPECT_EQ(r.R, (255 * 127) >> 8);
    r.blend(CRGBA(10, 10, 10, 10), CRGBA(20, 20, 20, 20), 7.f);
    EXPECT_EQ(r, CRGBA(20, 20, 20, 20)) << "factor clamped to 256";
    r.blend(CRGBA(10, 10, 10, 10), CRGBA(20, 20, 20, 20), -3.f);
    EXPECT_EQ(r, CRGBA(10, 10, 10, 10));

    struct Mod
    {
        int a, b, want;
    } mods[] = {{255, 255, 255}, {0, 255, 0}, {255, 0, 0}, {127, 128, 64}, {1, 200, 1}};
    for (const Mod& k : mods)
    {
        r.modulate(CRGBA(k.a, k.a, k.a, k.a), CRGBA(k.b, k.b, k.b, k.b));
        EXPECT_EQ(r, CRGBA(k.want, k.want, k.want, k.want)) << k.a << " " << k.b;
    }
}

TEST(RGBA, ColourArraysRepeatAndStride)
{
    // Sources interleaved with another colour: a source stride of 8 bytes.
    const CRGBA src1[4] = {CRGBA(200, 100, 10, 255), CRGBA(9, 9, 9, 9), CRGBA(0, 128, 255, 2),
                           CRGBA(9, 9, 9, 9)};
    const CRGBA src2[4] = {CRGBA(100, 200, 20, 255), CRGBA(9, 9, 9, 9), CRGBA(255, 128, 1, 3),
                           CRGBA(9, 9, 9, 9)};
    CRGBA out[9];

    addColorArrays(out, src1, src2, 2, 8, 4, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], CRGBA(255, 255, 30, 255)) << i;
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(out[i], CRGBA(255, 255, 255, 5)) << i;
    EXPECT_EQ(out[8], CRGBA()) << "nothing written past count x repeat slots";

    CRGBA sub[2];
    subtractColorArrays(sub, src1, src2, 2, 8, 4, 1);
    EXPECT_EQ(sub[0], CRGBA(100, 0, 0, 0));
    EXPECT_EQ(sub[1], CRGBA(0, 0, 254, 0));

    CRGBA mod[4];
    CRGBA::modulateColors(mod, src1, src2, 2, 8, 8, 1); // destination stride of two slots
    EXPECT_EQ(mod[0], CRGBA((200 * 100) >> 8, (100 * 200) >> 8, (10 * 20) >> 8, (255 * 255) >> 8));
    EXPECT_EQ(mod[1], CRGBA());
    EXPECT_EQ(mod[2], CRGBA(0, (128 * 128) >> 8, (255 * 1) >> 8, 0));

    CRGBA untouched[2];
    addColorArrays(untouched, src1, src2, 0, 8, 4, 3);
    modulateColorArrays(untouched, src1, src2, 2, 8, 4, 0);
    EXPECT_EQ(untouched[0], CRGBA());
    EXPECT_EQ(untouched[1], CRGBA());
}

#include "util/aabbox.h"
#include "util/memory_stream.h"

#include <vector>

TEST(MathsSerial, ByteOrdersAndRoundTrip)
{
    Util::CMemoryStream out(true);
    CRGBA colour(1, 2, 3, 4);
    CVector v(1.5f, -2, 3);
    CQuat q(0.5f, 1, 2, 3);
    CMatrix3 m = rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
    CMatrix34 t(m, CVector(10, 11, 12));
    CVector4 v4(4, 3, 2, 1);
    CAABBox box(CVector(-1, -2, -3), CVector(1, 2, 3));
    out.serialRGBA(colour);
    v.serial(out);
    q.serial(out);
    out.serialMatrix3(m);
    t.serial(out);
    v4.serial(out);
    box.serial(out);

    const std::vector<uint8_t>& bytes = out.getBuffer();
    ASSERT_EQ(bytes.size(), 4u + 4 * (3 + 4 + 9 + 12 + 4 + 6));
    // The colour travels R, G, B, A although it is stored B, G, R, A.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    float f[38];
    std::memcpy(f, bytes.data() + 4, sizeof f);
    const float want[38] = {1.5f, -2, 3, 0.5f, 1, 2, 3,  1,  2,  3, 4, 5, 6, 7,  8,  9,  1, 2, 3,
                            4,    5,  6, 7,    8, 9, 10, 11, 12, 4, 3, 2, 1, -1, -2, -3, 1, 2, 3};
    for (int i = 0; i < 38; ++i)
        EXPECT_EQ(f[i], want[i]) << i;

    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    CRGBA colour2;
    CVector v2;
    CQuat q2;
    CMatrix3 m2;
    CMatrix34 t2;
    CVector4 v42;
    CAABBox box2;
    colour2.serial(in);
    in.serialValue(v2);
    q2.serial(in);
    m2.serial(in);
    t2.serial(in);
    v42.serial(in);
    box2.serial(in);
    EXPECT_EQ(colour2, colour);
    EXPECT_EQ(v2, v);
    EXPECT_EQ(q2, q);
    EXPECT_EQ(m2, m);
    EXPECT_EQ(t2, t);
    EXPECT_EQ(v42, v4);
    EXPECT_EQ(box2, box);
}
