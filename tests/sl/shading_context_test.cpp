// The shading context's cached matrices: the normal rows, the normal view rows
// and the world-view-projection matrix, each computed once per world-matrix
// refresh; and what the context lets go of.
#include "sl/shader_params.h"
#include "sl/shading_context.h"
#include "util/matrix3.h"

#include "recording_driver.h"
#include "sl_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SL;
using SLTest::expectVectorNear;

namespace
{
// Products and inverses of small exact matrices in single precision.
const float EPS = 1e-5f;

float dot3(const Util::CVector4& a, const Util::CVector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

class ShadingContext : public ::testing::Test
{
protected:
    ShadingContext() { ctx.driver = &driver; }

    Driver3DTest::CRecordingDriver driver;
    CShadingContext ctx;
};
} // namespace

TEST_F(ShadingContext, NormalRowsAreComputedOncePerRefresh)
{
    // World: scale (2, 4, 0.5) then a move; normals scale by (1/2, 1/4, 2).
    driver.setWorldMatrix(Util::CMatrix34(Util::CMatrix3({2, 0, 0}, {0, 4, 0}, {0, 0, 0.5f}), {5, 6, 7}));
    ctx.refreshWorldMatrix();
    expectVectorNear({0.5f, 0, 0, 0}, ctx.getNormalModelRow(0), EPS, "row 0");
    expectVectorNear({0, 0.25f, 0, 0}, ctx.getNormalModelRow(1), EPS, "row 1");
    expectVectorNear({0, 0, 2, 0}, ctx.getNormalModelRow(2), EPS, "row 2");
    expectVectorNear({0, 0, 0, 1}, ctx.getNormalModelRow(3), EPS, "row 3");
    EXPECT_EQ(Util::CVector4(), ctx.getNormalModelRow(4)) << "outside 0-3";
    EXPECT_EQ(Util::CVector4(), ctx.getNormalModelRow(-1));

    // Until the next refresh the cache is read, whatever the device holds.
    driver.setWorldMatrix(Util::CMatrix34::Identity);
    expectVectorNear({0.5f, 0, 0, 0}, ctx.getNormalModelRow(0), EPS, "cached row 0");
    ctx.refreshWorldMatrix();
    expectVectorNear({1, 0, 0, 0}, ctx.getNormalModelRow(0), EPS, "after the refresh");

    // The normal view rows, likewise, with the view matrix of the context.
    ctx.viewMatrix = Util::CMatrix34(Util::CMatrix3({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), {9, 9, 9});
    expectVectorNear({0, -1, 0, 0}, ctx.getNormalModelViewRow(0), EPS, "view row 0");
    ctx.viewMatrix = Util::CMatrix34::Identity;
    expectVectorNear({0, -1, 0, 0}, ctx.getNormalModelViewRow(0), EPS, "cached view row 0");
    expectVectorNear({0, 0, 0, 1}, ctx.getNormalModelViewRow(3), EPS, "view row 3");
    ctx.refreshWorldMatrix();
    expectVectorNear({1, 0, 0, 0}, ctx.getNormalModelViewRow(0), EPS, "view row 0 after the refresh");
}

// Under a non-uniform scale a transformed normal stays perpendicular to the
// transformed surface.
TEST_F(ShadingContext, NormalsStayPerpendicularUnderNonUniformScale)
{
    const Util::CMatrix3 m = Util::CMatrix3({3, 0, 0}, {0, 1, 0}, {0, 0, 0.25f}) * Util::zRotation3(0.7f);
    driver.setWorldMatrix(Util::CMatrix34(m, {1, 2, 3}));
    ctx.refreshWorldMatrix();
    // A surface spanned by u and v, with the normal n = u x v.
    const Util::CVector u(1, 1, 0), v(0, 1, 1);
    const Util::CVector n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    const Util::CVector4 rows[3] = {ctx.getNormalModelRow(0), ctx.getNormalModelRow(1),
                                    ctx.getNormalModelRow(2)};
    const Util::CVector worldNormal(dot3(rows[0], n), dot3(rows[1], n), dot3(rows[2], n));
    for (const Util::CVector& tangent : {m * u, m * v})
        EXPECT_NEAR(0.f, worldNormal.x * tangent.x + worldNormal.y * tangent.y + worldNormal.z * tangent.z,
                    EPS);
    // A plain transform of the normal would not be perpendicular.
    const Util::CVector naive = m * n;
    const Util::CVector tu = m * u;
    EXPECT_GT(std::fabs(naive.x * tu.x + naive.y * tu.y + naive.z * tu.z), 0.1f);
}

TEST_F(ShadingContext, MvpIsAskedOfTheDeviceAgainAfterARefresh)
{
    driver.setScreenOrthographic(100.f, 50.f, false);
    driver.setWorldMatrix(Util::CMatrix34(Util::CMatrix3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), {10, 0, 0}));
    ctx.refreshWorldMatrix();
    Util::CMatrix4 expected;
    driver.getWorldViewProjMatrix(expected);
    EXPECT_EQ(expected, ctx.getMVP());

    // The device changes; the cache holds until the refresh, even when nothing
    // else changed in the context.
    driver.setWorldMatrix(Util::CMatrix34(Util::CMatrix3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), {20, 0, 0}));
    EXPECT_EQ(expected, ctx.getMVP());
    ctx.refreshWorldMatrix();
    Util::CMatrix4 moved;
    driver.getWorldViewProjMatrix(moved);
    ASSERT_NE(expected, moved);
    EXPECT_EQ(moved, ctx.getMVP());

    // Without a device the last matrix stays.
    Driver3DTest::CRecordingDriver* gone = new Driver3DTest::CRecordingDriver;
    ctx.driver = gone;
    delete gone;
    ctx.refreshWorldMatrix();
    EXPECT_EQ(moved, ctx.getMVP());
}

// The parameters read through the context's caches.
TEST_F(ShadingContext, NormalRowParametersReadTheCaches)
{
    driver.setWorldMatrix(Util::CMatrix34(Util::CMatrix3({2, 0, 0}, {0, 2, 0}, {0, 0, 2}), {}));
    ctx.refreshWorldMatrix();
    ctx.viewMatrix = Util::CMatrix34(Util::CMatrix3({1, 0, 0}, {0, 0, 1}, {0, -1, 0}), {});
    Util::CVector4 value;
    CShaderParamNormalModelRow(1).getValue(ctx, &value);
    expectVectorNear({0, 0.5f, 0, 0}, value, EPS, "model row 1");
    CShaderParamNormalModelViewRow(1).getValue(ctx, &value);
    expectVectorNear({0, 0, -0.5f, 0}, value, EPS, "model-view row 1");
    CShaderParamNormalModelRow(7).getValue(ctx, &value);
    EXPECT_EQ(Util::CVector4(), value);
}

// Observers of the context read null once it is gone; its cube maps are let go.
TEST(ShadingContextLife, DestructorReleasesAndClearsObservers)
{
    Util::CSmartPtr<Driver3D::CCubicTextureProc> map(Driver3D::normalizerCubeMap(4));
    Util::CObsPtr<CShadingContext> watcher;
    {
        CShadingContext ctx;
        watcher = &ctx;
        ctx.specularCubeMaps[3] = map;
        EXPECT_EQ(2, map->getRefCount());
        EXPECT_EQ(&ctx, watcher.get());
    }
    EXPECT_EQ(nullptr, watcher.get());
    EXPECT_EQ(1, map->getRefCount());
}
