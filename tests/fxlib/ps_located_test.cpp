/*
 * Checks a particle group on its own and inside a live particle system, through the shared fixture
 * that owns both. Most view tests give the system a camera and then compare the axes the group
 * returns in each frame mode, so the system's matrices are the state shared between the two
 * objects. The other tests cover the group's defaults, age conversion, calls forwarded to the
 * system, the row exchange of the engine matrix and creation by class name. Class registration has
 * to come before any creation by name.
 */
#include "fxlib/ps_located.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_register.h"
#include "fxlib/ps_target_located_bindable.h"
#include "fxlib/rotation_tables.h"
#include "util/class_registry.h"
#include "fxlib_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FXLIB::CPSLocatedTestAccess;
using FxTest::expectNear;
using FxTest::SystemWithGroup;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CVector;

TEST(PSLocated, Defaults)
{
    CPSLocated group;
    EXPECT_EQ(group.getClassName(), "CPSLocated");
    EXPECT_EQ(group.getSize(), 0u);
    EXPECT_EQ(group.getMaxSize(), 1u);
    EXPECT_EQ(group.getInitialLife(), 1.f);
    EXPECT_EQ(group.getInitialMass(), 1.f);
    EXPECT_EQ(group.getFlags(), 0x08);
    EXPECT_TRUE(group.isImmortal());
    EXPECT_EQ(group.getTriggerID(), 0x4E4F4E45u);
    EXPECT_EQ(group.getFrameMode(), 0);
    EXPECT_TRUE(group.isLocated());
    EXPECT_EQ(group.getPos().getMaxSize(), 1u);
}

TEST(PSLocated, AgeInSeconds)
{
    CPSLocated group;
    // The expected 2 is 0.5 / 0.25: the age divided by its step per second.
    CPSLocatedTestAccess::appendParticle(group, CVector(), CVector(), 1.f, 0.5f, 0.25f);
    EXPECT_EQ(group.getAgeInSeconds(0), 2.f);
}

TEST(PSLocated, ViewAxesWithASystemScaleOfTwo)
{
    SystemWithGroup s;
    // Camera: right (1,0,0) rotated about z, depth and up likewise.
    const CMatrix3 cameraAxes = Util::zRotation3(0.4f);
    const CMatrix34 cameraFrame(cameraAxes, CVector(3, 4, 5));
    // A view matrix takes world space to camera space, so the camera frame is inverted on the way
    // in. The group has to undo that inversion to give back the camera's own axes.
    s.system.setViewMatrix(cameraFrame.inverted());
    const CMatrix34 sys(Util::zRotation3(1.2f) * 2.f, CVector(10, 0, 0));
    s.system.setSystemMatrix(&sys);

    const CVector right = cameraAxes.getI(), depth = cameraAxes.getJ(), up = cameraAxes.getK();
    const float eps = 1e-5f; // inverse and products in single precision

    s.group.setFrameModeRaw(1); // world: twice the columns
    expectNear(s.group.getViewRightAxis(), right * 2.f, eps, "mode 1 right");
    expectNear(s.group.getViewDepthAxis(), depth * 2.f, eps, "mode 1 depth");
    expectNear(s.group.getViewUpAxis(), up * 2.f, eps, "mode 1 up");
    expectNear(s.group.getWorldUpAxis(), CVector(0, 0, 2), eps, "mode 1 world up");
    // Mode 1 is compared by address: it returns the shared identity object itself. The system
    // frame below is compared by value instead.
    EXPECT_EQ(s.group.getFrameMatrix(), &CMatrix34::Identity);

    // System frame: the scale cancels, the axes are rotated into the frame.
    const CMatrix3 unrotate = Util::zRotation3(-1.2f);
    for (int32_t mode : {0, 2}) // mode 2 without a user matrix acts as mode 0
    {
        s.group.setFrameModeRaw(mode);
        const std::string m = "mode " + std::to_string(mode);
        expectNear(s.group.getViewRightAxis(), unrotate * right, eps, m + " right");
        expectNear(s.group.getViewDepthAxis(), unrotate * depth, eps, m + " depth");
        expectNear(s.group.getViewUpAxis(), unrotate * up, eps, m + " up");
        // Unit length shows that the factor of 2 in the system matrix does not leak into these
        // axes.
        EXPECT_NEAR(std::sqrt(Util::dot(s.group.getViewDepthAxis(), s.group.getViewDepthAxis())), 1.f, eps);
        EXPECT_EQ(*s.group.getFrameMatrix(), sys) << m;
    }
    EXPECT_TRUE(s.system.hasUserMatrixBlock()); // the group in mode 2 is a user
    // Leaving mode 2 must also end the group's use of the user matrix block, which the next line
    // checks.
    s.group.setFrameModeRaw(0);
    EXPECT_FALSE(s.system.hasUserMatrixBlock());
}

TEST(PSLocated, HorizontalRightAxis)
{
    SystemWithGroup s;
    s.group.setFrameModeRaw(1);
    // Right axis (3, 4, 12)/13: flattened to (3, 4, 0)/5.
    const CVector right = CVector(3, 4, 12) / 13.f;
    // Crossing up with the right axis gives (-4, 3, 0)/13, which normalises to (-0.8, 0.6, 0). The
    // third axis is the cross product of the other two, so the camera frame is orthonormal.
    const CVector depth = Util::cross(CVector(0, 0, 1), right).normed();
    const CMatrix34 camera(CMatrix3(right, depth, Util::cross(right, depth)), CVector());
    s.system.setViewMatrix(camera.inverted());
    expectNear(s.group.getHorizontalViewRightAxis(), CVector(0.6f, 0.8f, 0), 1e-5f);

    // A vertical right axis: zero in every mode.
    const CMatrix34 rolled(CMatrix3(CVector(0, 0, 1), CVector(0, 1, 0), CVector(-1, 0, 0)), CVector(1, 1, 1));
    // The right axis is now (0, 0, 1). Dropping its z leaves length zero, and the result has to be
    // an exact zero vector, not the outcome of a division by zero.
    s.system.setViewMatrix(rolled.inverted());
    for (int32_t mode : {0, 1, 2})
    {
        s.group.setFrameModeRaw(mode);
        EXPECT_EQ(s.group.getHorizontalViewRightAxis(), CVector()) << mode;
    }
    // The loop ends in mode 2, where the group counts as a user of the system's matrix block; mode
    // 0 releases it before the fixture goes away.
    s.group.setFrameModeRaw(0);
}

TEST(PSLocated, UserParametersAndDevice)
{
    SystemWithGroup s;
    s.system.setUserParam(1, 0.5f);
    s.system.setUserParam(3, 0.125f);
    EXPECT_EQ(s.group.getUserParameter(1), 0.5f);
    EXPECT_EQ(s.group.getUserParameter(7), 0.125f); // clamped to the last parameter
    // The largest unsigned index has to be clamped as well; treated as a signed -1 it would slip
    // past an upper bound check.
    EXPECT_EQ(s.group.getUserParameter(0xFFFFFFFFu), 0.125f);
    EXPECT_EQ(s.group.getDriver(), nullptr);

    CVector v, fromSystem;
    // The two offsets start out different, so they can only match if the calls really write them.
    float offset = 1.f, fromSystemOffset = 2.f;
    s.group.computeViewDepthPlane(v, offset, 1);
    s.system.computeViewDepthPlane(fromSystem, fromSystemOffset, 1);
    EXPECT_EQ(v, fromSystem);
    EXPECT_EQ(offset, fromSystemOffset);
}

TEST(PSLocated, EngineMatrixExchangesYAndZRows)
{
    const CMatrix34 m(CMatrix3(CVector(1, 2, 3), CVector(4, 5, 6), CVector(7, 8, 9)), CVector(10, 11, 12));
    // Rows of m: (1 4 7 | 10), (2 5 8 | 11), (3 6 9 | 12).
    const CMatrix34 e = FXLIB::toEngineMatrix(m);
    // Listed row by row: row 0 stays, then rows 2 and 1 of m trade places. The translation follows
    // the same exchange, so (10, 11, 12) becomes (10, 12, 11).
    const float expected[9] = {1, 4, 7, 3, 6, 9, 2, 5, 8};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(e.m.m[i], expected[i]) << i;
    EXPECT_EQ(e.t, CVector(10, 12, 11));
}
} // namespace

namespace
{
TEST(PSRegister, GroupsAreCreatedByName)
{
    FXLIB::registerClasses();
    std::unique_ptr<Util::IStreamable> made(Util::createClassInstance("CPSLocated"));
    ASSERT_NE(dynamic_cast<CPSLocated*>(made.get()), nullptr);
    EXPECT_THROW(Util::createClassInstance("CPSQuad"), std::exception); // the quad base is not registered
    EXPECT_NEAR(FXLIB::rotationSinTable[64], 1.f, 1e-6f);
}
} // namespace
