/*
 * Checks the plane bases that CPSPlaneBasisFollowSpeed makes from particle speeds, and its serial
 * form. The value tests set the projection plane by reading a serial form, put particles with
 * known speeds in a group and compare what the maker returns or writes. fillValues projects the
 * speed on the chosen plane first, while single values and the repeated fills take the speed as it
 * stands, so one particle can have two different expected bases.
 */
#include "fxlib/ps_plane_basis_follow_speed.h"

#include "fxlib/ps_located.h"
#include "maker2_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace FXLIB;
using V = Util::CVector;

namespace
{
// Compares with a small tolerance because the components come from normalised float vectors. A
// failure prints the index: 0 to 2 belong to X, 3 to 5 to Y.
void expectNear(const CPlaneBasis& a, const CPlaneBasis& b)
{
    const float x[6] = {a.X.x, a.X.y, a.X.z, a.Y.x, a.Y.y, a.Y.z};
    const float y[6] = {b.X.x, b.X.y, b.X.z, b.Y.x, b.Y.y, b.Y.z};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(x[i], y[i], 1e-6f) << i;
}

// Sets the plane through the version 2 serial form, a version byte followed by the plane as a
// 32-bit integer. The number need not be one of the four planes, which is how a maker with plane 7
// is built below.
CPSPlaneBasisFollowSpeed withPlane(int32_t plane)
{
    CPSPlaneBasisFollowSpeed maker;
    FxTest::readBytes(maker, FxTest::Bytes().u8(2).i32(plane).get());
    return maker;
}
} // namespace

TEST(FollowSpeed, BasesOfASpeedInEveryPlane)
{
    struct Row
    {
        int32_t plane;
        V speed;
        CPlaneBasis expected;
    };
    // XY leaves nothing of the speed (0, 0, 5), so the default basis is expected. The speed (3, 4,
    // 0) has length 5 and gives X = (0.6, 0.8, 0), with Y a quarter turn further at (-0.8, 0.6,
    // 0).
    const Row rows[] = {
        {CPSPlaneBasisFollowSpeed::NoProjection, V(0, 0, 5), CPlaneBasis(V(0, 1, 0), V(-1, 0, 0))},
        {CPSPlaneBasisFollowSpeed::XY, V(0, 0, 5), CPlaneBasis()},
        {CPSPlaneBasisFollowSpeed::XZ, V(0, 0, 5), CPlaneBasis(V(0, 0, 1), V(-1, 0, 0))},
        {CPSPlaneBasisFollowSpeed::YZ, V(0, 0, 5), CPlaneBasis(V(0, 0, 1), V(0, -1, 0))},
        {CPSPlaneBasisFollowSpeed::XY, V(3, 4, 0), CPlaneBasis(V(0.6f, 0.8f, 0), V(-0.8f, 0.6f, 0))},
        {CPSPlaneBasisFollowSpeed::NoProjection, V(0, 0, 0), CPlaneBasis()},
        {CPSPlaneBasisFollowSpeed::YZ, V(0, 0, 0), CPlaneBasis()},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << "plane " << r.plane << " speed " << r.speed.x << r.speed.y << r.speed.z);
        CPSLocated group;
        FXLIB::CPSLocatedTestAccess::appendParticle(group, V(), r.speed);
        const CPSPlaneBasisFollowSpeed maker = withPlane(r.plane);
        CPlaneBasis out;
        // The stride of 24 bytes is two vectors of three floats, and 0x10000 is a step of one
        // whole particle. The call returns the out pointer it was given.
        EXPECT_EQ(maker.fillValues(&group, 0, &out, 24, 1, true, 0x10000, true), &out);
        expectNear(out, r.expected);
        // Single values and the repeated fills never project.
        const CPlaneBasis plain(r.speed);
        // With plane XY and speed (0, 0, 5) the fill above gives the default basis, but here X is
        // (0, 1, 0) and Y is (-1, 0, 0).
        expectNear(maker.valueForParticle(&group, 0), plain);
        CPSNewParticleInfo info;
        info.speed = r.speed;
        expectNear(maker.valueForNewParticle(info), plain);
        CPlaneBasis four[4], three[3];
        maker.fillValues4(&group, 0, four, 24, 1, 0x10000);
        maker.fillValuesN(&group, 0, three, 24, 1, 3, 0x10000);
        for (const CPlaneBasis& b : four)
            expectNear(b, plain);
        for (const CPlaneBasis& b : three)
            expectNear(b, plain);
    }
}

TEST(FollowSpeed, SubSampledFillsCountZeroAndUnknownPlanes)
{
    CPSLocated group;
    for (int i = 0; i < 4; ++i)
        FXLIB::CPSLocatedTestAccess::appendParticle(group, V(), V(float(i + 1), 0, 0));
    for (int32_t plane = 0; plane <= 3; ++plane)
    {
        SCOPED_TRACE(plane);
        const CPSPlaneBasisFollowSpeed maker = withPlane(plane);
        CPlaneBasis out[3], expected;
        maker.fillValues(&group, 2, out, 24, 3, false, 0x8000, false);
        // The walk starts at the first index times the step: 2 * 0.5 = 1.0, then 1.5 and 2.0,
        // which cut down to particles 1, 1 and 2.
        const int particles[3] = {1, 1, 2};
        for (int k = 0; k < 3; ++k)
        {
            CPSPlaneBasisFollowSpeed::basisOfSpeed(plane, V(float(particles[k] + 1), 0, 0), expected);
            EXPECT_EQ(out[k], expected) << k;
        }
    }

    // No basis of these speeds has a component of 9, so a stray write shows. The array is not
    // reset between the fills, so the loop after them covers all four calls.
    const CPlaneBasis marker(V(9, 9, 9), V(9, 9, 9));
    CPlaneBasis out[4] = {marker, marker, marker, marker};
    const CPSPlaneBasisFollowSpeed unknown = withPlane(7);
    EXPECT_EQ(unknown.fillValues(&group, 0, out, 24, 2, false, 0x10000, false), out);
    const CPSPlaneBasisFollowSpeed plain = withPlane(0);
    plain.fillValues(&group, 0, out, 24, 0, false, 0x10000, false);
    plain.fillValues4(&group, 0, out, 24, 0, 0x8000);
    plain.fillValuesN(&group, 0, out, 24, 0, 2, 0x10000);
    for (const CPlaneBasis& b : out)
        EXPECT_EQ(b, marker);
    // The unknown plane does not change single values.
    EXPECT_EQ(unknown.valueForParticle(&group, 0), CPlaneBasis(V(1, 0, 0)));
}

TEST(FollowSpeed, SerialFormAndClone)
{
    CPSPlaneBasisFollowSpeed maker;
    EXPECT_FALSE(maker.hasParticleState);
    EXPECT_EQ(maker.getProjectionPlane(), CPSPlaneBasisFollowSpeed::NoProjection);
    EXPECT_EQ(FxTest::serialBytes(maker), FxTest::Bytes().u8(2).i32(0).get());

    CPSPlaneBasisFollowSpeed read = withPlane(CPSPlaneBasisFollowSpeed::XZ);
    EXPECT_EQ(read.getProjectionPlane(), CPSPlaneBasisFollowSpeed::XZ);
    std::unique_ptr<CPSPlaneBasisFollowSpeed> copy(read.clone());
    EXPECT_EQ(copy->getProjectionPlane(), CPSPlaneBasisFollowSpeed::XZ);
    // A version 1 form carries no plane, so reading it has to put NoProjection back instead of
    // leaving the earlier XZ.
    EXPECT_EQ(FxTest::readBytes(read, FxTest::Bytes().u8(1).get()), 0u);
    EXPECT_EQ(read.getProjectionPlane(), CPSPlaneBasisFollowSpeed::NoProjection);
    EXPECT_THROW(FxTest::readBytes(read, FxTest::Bytes().u8(3).i32(1).get()), Util::EVersionException);
}
