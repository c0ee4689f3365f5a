/*
 * Checks the values a CParticleSystem derives from its settings: inverted and conversion matrices,
 * the view depth plane, the level of detail, user parameters and position offsets. Each test sets
 * inputs on a fresh system, then compares the getters with results worked out by hand or with the
 * matrix classes. Matrices are handed over by address, so the local ones must outlive their use,
 * and a change made to them shows in later calls. The static inverseTotalTime is shared by all
 * systems, so the tests that set it put it back to 0 at their end.
 */
#include "fxlib/particle_system.h"

#include "fxlib/ps_located.h"
#include "fxlib_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using FXLIB::CParticleSystem;
using FxTest::expectNear;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CVector;

// Overload for whole transforms. The last call goes to the vector version, which is visible here
// only through the using declaration above; argument lookup alone would not search FxTest for Util
// types.
void expectNear(const CMatrix34& a, const CMatrix34& b, float eps, const std::string& what = "")
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m.m[i], b.m.m[i], eps) << what << " element " << i;
    expectNear(a.t, b.t, eps, what + " translation");
}

// A transform with a rotation about z, a uniform scale and a translation.
CMatrix34 transform(float angle, float scale, const CVector& t)
{
    // The scale multiplies the rotation part only, so t stays the exact position of the frame's
    // origin.
    return CMatrix34(Util::zRotation3(angle) * scale, t);
}

TEST(ParticleSystem, Defaults)
{
    CParticleSystem system;
    EXPECT_EQ(system.getFlagsA(), 0x0F);
    EXPECT_EQ(system.getFlagsB(), 0x4C);
    EXPECT_EQ(system.getFlagsC(), 0x03);
    EXPECT_EQ(system.getMaxViewDist(), 300.f);
    EXPECT_EQ(system.getLODRatioThreshold(), 0.5f);
    EXPECT_EQ(system.getDuration(), -1.f);
    EXPECT_EQ(system.getSysMat(), CMatrix34::Identity);
    EXPECT_EQ(system.getDriver(), nullptr);
    EXPECT_EQ(system.getGlobalColor(), Util::CRGBA::White);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(system.getUserParam(i), 0.f);
    // A fresh system has no users of the user matrix, so the block that holds it does not exist
    // yet.
    EXPECT_FALSE(system.hasUserMatrixBlock());
}

TEST(ParticleSystem, SystemMatrixIsKeptByPointerWithItsInverse)
{
    CParticleSystem system;
    CMatrix34 placement = transform(0.5f, 2.f, CVector(1, 2, 3));
    system.setSystemMatrix(&placement);
    // The inverse is ready as soon as the matrix is set. With a scale of 2 it has to contain a
    // factor of 0.5, which a plain transpose of the rotation would miss.
    expectNear(system.getInvertedSysMat() * placement, CMatrix34::Identity, 1e-6f);
    EXPECT_EQ(system.getSystemPosition(), CVector(1, 2, 3));
    // Kept by pointer: a change of the matrix shows without a new call.
    placement.t = CVector(5, 5, 5);
    EXPECT_EQ(system.getSystemPosition(), CVector(5, 5, 5));

    // The old position follows while the system date is 0: no offset.
    CParticleSystem::inverseTotalTime = 10.f;
    // With the inverse time at 10, a date of 0.05 is half of the pass. Had the old position stayed
    // at (1, 2, 3), the move of (4, 3, 2) would give an offset of (-2, -1.5, -1) instead of zero.
    system.setSystemMatrix(&placement);
    EXPECT_EQ(system.getSystemPosOffsetAt(0.05f), CVector());

    // Null is a valid argument: the inverse and the position fall back to identity and the origin.
    system.setSystemMatrix(nullptr);
    EXPECT_EQ(system.getInvertedSysMat(), CMatrix34::Identity);
    EXPECT_EQ(system.getSystemPosition(), CVector());
    // A static value: left at 10 it would leak into the tests that run next.
    CParticleSystem::inverseTotalTime = 0.f;
}

TEST(ParticleSystem, UserMatrixBlockFollowsItsUsers)
{
    CParticleSystem system;
    // Adding zero users must not create the block; only a real user does.
    system.addUserMatrixUsers(0);
    EXPECT_FALSE(system.hasUserMatrixBlock());
    system.addUserMatrixUsers(2);
    EXPECT_EQ(system.getUserMatrixUsageCount(), 2u);
    // A change from mode 0 to mode 2 counts as one more user, a change from 2 to 2 as none, and a
    // change from 2 to 1 as one less. The count runs 2, 3, 3, 2 and the release below brings it to
    // 1.
    system.matrixModeChanged(nullptr, 0, 2);
    EXPECT_EQ(system.getUserMatrixUsageCount(), 3u);
    system.matrixModeChanged(nullptr, 2, 2);
    EXPECT_EQ(system.getUserMatrixUsageCount(), 3u);
    system.matrixModeChanged(nullptr, 2, 1);
    system.releaseUserMatrixUsers(1);
    // One user is left, so the block must survive. Releasing zero users changes nothing, and
    // releasing the last one frees it.
    EXPECT_TRUE(system.hasUserMatrixBlock());
    system.releaseUserMatrixUsers(0);
    system.releaseUserMatrixUsers(1);
    EXPECT_FALSE(system.hasUserMatrixBlock());
}

TEST(ParticleSystem, ConversionMatrices)
{
    const CMatrix34 sys = transform(0.3f, 2.f, CVector(1, 0, 0));
    const CMatrix34 user = transform(-1.1f, 0.5f, CVector(0, 4, -2));
    const CMatrix34 I = CMatrix34::Identity;
    const CMatrix34 sysInv = sys.inverted(), userInv = user.inverted();
    struct Case
    {
        int32_t destination, source;
        CMatrix34 withoutUser, withUser;
    };
    // Mode 0 is the system's frame, 1 the world and 2 the user matrix's frame. Without a user
    // matrix mode 2 acts as mode 0, so 0 from 2 is identity and 1 from 2 is the system matrix.
    // Equal modes and modes outside 0 to 2 give identity.
    const Case cases[] = {
        {0, 1, sysInv, sysInv},
        {0, 2, I, sysInv * user},
        {1, 0, sys, sys},
        {1, 2, sys, user},
        {2, 0, I, userInv * sys},
        {2, 1, sysInv, userInv},
        {0, 0, I, I},
        {1, 1, I, I},
        {2, 2, I, I},
        {3, 0, I, I},
        {0, -1, I, I},
    };
    CParticleSystem system;
    EXPECT_EQ(*system.getConversionMatrix(1, 0), I); // no system matrix: identity
    system.setSystemMatrix(&sys);
    for (const Case& c : cases)
        expectNear(*system.getConversionMatrix(c.destination, c.source), c.withoutUser, 1e-5f,
                   "no user matrix " + std::to_string(c.destination) + "<-" + std::to_string(c.source));
    // The block now exists but holds no matrix, which must give the same answers as having no
    // block.
    system.addUserMatrixUsers(1);
    for (const Case& c : cases)
        expectNear(*system.getConversionMatrix(c.destination, c.source), c.withoutUser, 1e-5f,
                   "user block, no matrix " + std::to_string(c.destination) + "<-" +
                       std::to_string(c.source));
    system.setUserMatrix(&user);
    for (const Case& c : cases)
        expectNear(*system.getConversionMatrix(c.destination, c.source), c.withUser, 1e-5f,
                   "user matrix " + std::to_string(c.destination) + "<-" + std::to_string(c.source));
    EXPECT_EQ(system.getUserMatrix(), &user);
    expectNear(system.getInvertedUserMatrix(), userInv, 1e-6f);
}

TEST(ParticleSystem, ViewDepthPlaneAndLOD)
{
    // Viewer at (10, 20, 0) looking along world +x (the particle axes' depth
    // axis is the inverted view matrix's second column).
    const CMatrix34 viewerFrame(CMatrix3(CVector(0, -1, 0), CVector(1, 0, 0), CVector(0, 0, 1)),
                                CVector(10, 20, 0));
    const CMatrix34 sys = transform(0.7f, 2.f, CVector(-3, 5, 1));
    CParticleSystem system;
    system.setSystemMatrix(&sys);
    // The view matrix maps world to viewer, hence the inverse of the viewer's own frame.
    system.setViewMatrix(viewerFrame.inverted());

    for (int32_t mode : {0, 1, 2})
    {
        // Positions in the group's frame: world positions for mode 1, system
        // ones for modes 0 and 2 (no user matrix).
        const CMatrix34& toFrame = mode == 1 ? CMatrix34::Identity : system.getInvertedSysMat();
        CVector v;
        float offset = 0.f;
        system.computeViewDepthPlane(v, offset, mode);
        // The plane is scaled so that its value is 0 at the viewer and 1 at the maximum distance
        // of 300: x = 10 gives 0, x = 310 gives 1 and x = 160 gives 150 / 300 = 0.5. The y and z
        // of the third point must not matter.
        const CVector atViewer = toFrame * CVector(10, 20, 0);
        const CVector far = toFrame * CVector(310, 20, 0);
        const CVector side = toFrame * CVector(160, 60, -7);
        // Tolerance: products of single-precision transforms of values ~300.
        EXPECT_NEAR(Util::dot(atViewer, v) + offset, 0.f, 1e-4f) << mode;
        EXPECT_NEAR(Util::dot(far, v) + offset, 1.f, 1e-4f) << mode;
        EXPECT_NEAR(Util::dot(side, v) + offset, 0.5f, 1e-4f) << mode;
    }

    // A scaled user matrix: positions of mode 2 are in its frame.
    const CMatrix34 user = transform(-2.f, 0.5f, CVector(7, -1, 2));
    system.addUserMatrixUsers(1);
    system.setUserMatrix(&user);
    CVector v;
    float offset = 0.f;
    system.computeViewDepthPlane(v, offset, 2);
    EXPECT_NEAR(Util::dot(user.inverted() * CVector(10, 20, 0), v) + offset, 0.f, 1e-4f);
    EXPECT_NEAR(Util::dot(user.inverted() * CVector(310, -40, 9), v) + offset, 1.f, 1e-4f);
    system.releaseUserMatrixUsers(1);

    // LOD: 2 beyond the threshold (0.5 of 300 along the depth axis).
    CMatrix34 place(CMatrix3(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), CVector(150, 500, 3));
    system.setSystemMatrix(&place); // depth 140: ratio 0.47
    EXPECT_EQ(system.getLOD(), 1u);
    place.t = CVector(170, 500, 3); // depth 160: ratio 0.53
    EXPECT_EQ(system.getLOD(), 2u);
    place.t = CVector(-150, 500, 3); // behind: |depth| counts
    EXPECT_EQ(system.getLOD(), 2u);
    // The depth is still 160, but 160 / 600 = 0.27 now lies under the threshold.
    system.setMaxViewDist(600.f);
    EXPECT_EQ(system.getLOD(), 1u);
}

TEST(ParticleSystem, UserParametersAndGlobalValues)
{
    CParticleSystem system;
    system.setUserParam(2, 0.75f);
    system.setUserParam(9, 0.25f); // beyond the four: the last one
    EXPECT_EQ(system.getUserParam(2), 0.75f);
    EXPECT_EQ(system.getUserParam(3), 0.25f);

    // Global values are found by name: asking twice for one name gives the same value, which
    // starts at zero.
    const auto first = CParticleSystem::getGlobalVectorValueHandle("Wind");
    const auto again = CParticleSystem::getGlobalVectorValueHandle("Wind");
    EXPECT_TRUE(first == again);
    EXPECT_EQ(first.get(), CVector());
    EXPECT_EQ(first.getName(), "Wind");
    EXPECT_FALSE(first == CParticleSystem::getGlobalVectorValueHandle("Rain"));

    system.bindGlobalValueToUserParam("Fade", 1);
    system.bindGlobalValueToUserParam("Glow", 3);
    EXPECT_EQ(system.getGlobalValueName(1), "Fade");
    EXPECT_EQ(system.getGlobalValueName(0), "");
    EXPECT_EQ(CParticleSystem::getGlobalValueHandle("Fade").get(), 0.f);
    // Unbinding slot 1 must leave the binding of slot 3 in place.
    system.bindGlobalValueToUserParam("", 1);
    EXPECT_EQ(system.getGlobalValueName(1), "");
    EXPECT_EQ(system.getGlobalValueName(3), "Glow");
    system.bindGlobalValueToUserParam("", 3);
    EXPECT_EQ(system.getGlobalValueName(3), "");
    system.bindGlobalValueToUserParam("", 0); // nothing bound: nothing to do
}

TEST(ParticleSystem, PositionOffsetsInterpolateTheMove)
{
    CParticleSystem system;
    CMatrix34 place = CMatrix34::Identity;
    system.setSystemMatrix(&place);
    // The system moved by (4, 0, 0) since the last pass; its offset is 0 at
    // the start of the pass and reaches minus the move at its end.
    place.t = CVector(4, 0, 0);
    // A pass of 0.5 s, so the inverse is 2. At 0.25 s the share of the pass is 0.25 x 2 = 0.5 and
    // the offset -0.5 x 4 = -2; at 0.5 s the share is 1 and the offset -4.
    CParticleSystem::inverseTotalTime = 1.f / 0.5f;
    expectNear(system.getSystemPosOffsetAt(0.f), CVector(), 0.f);
    expectNear(system.getSystemPosOffsetAt(0.25f), CVector(-2, 0, 0), 1e-6f);
    expectNear(system.getUserPosOffsetAt(0.5f), CVector(-4, 0, 0), 1e-6f); // no user matrix: the system's
    CParticleSystem::inverseTotalTime = 0.f;
}
} // namespace
