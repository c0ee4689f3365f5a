// The program's global values, as the executable builds them before its entry
// runs.
#include "recording_driver.h"

#include "anim/track.h"
#include "driver3d/shader_desc.h"
#include "engine/material.h"
#include "engine/register_classes.h"
#include "engine/transformable.h"
#include "fxlib/ps_plane_basis.h"
#include "fxlib/round_down_scope.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/quat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// These tests compare global values of several libraries with values worked out on the spot from
// their mathematical definition. They look at a lighting basis, an identity matrix, a rounding
// constant, two plane bases and the default animation tracks, which are read through accessors or
// directly. The static vertex programs are the one case with a changing state: they are registered
// with a recording driver and checked both during and after its lifetime.
float dotOf(const Util::CVector& a, const Util::CVector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

TEST(ProgramGlobals, RadiosityBasisIsOrthonormal)
{
    const Util::CVector* basis = Engine::radiosityBasis();
    const float eps = 1e-6f; // single-precision construction
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(1.f, dotOf(basis[i], basis[i]), eps) << i;
        // All three vectors lean equally towards z, with a z part of about 0.577.
        EXPECT_NEAR(float(1.0 / std::sqrt(3.0)), basis[i].z, eps) << i;
        // Starting at i + 1 visits the three distinct pairs once and skips a vector with itself.
        for (int j = i + 1; j < 3; ++j)
            EXPECT_NEAR(0.f, dotOf(basis[i], basis[j]), eps) << i << j;
    }
    // The second vector needs no values of its own: with the first and third fixed, unit length
    // and right angles leave only (-0.408, -0.707, 0.577).
    EXPECT_NEAR(float(-1.0 / std::sqrt(6.0)), basis[0].x, eps);
    EXPECT_NEAR(float(1.0 / std::sqrt(2.0)), basis[0].y, eps);
    EXPECT_NEAR(float(std::sqrt(2.0 / 3.0)), basis[2].x, eps);
    EXPECT_EQ(0.f, basis[2].y);
}

TEST(ProgramGlobals, ConstantsHoldTheirValues)
{
    const Util::CMatrix34& identity = Util::CMatrix34::Identity;
    const Util::CVector p(1.5f, -2.f, 3.f);
    const Util::CVector moved = identity * p;
    EXPECT_EQ(p.x, moved.x);
    EXPECT_EQ(p.y, moved.y);
    EXPECT_EQ(p.z, moved.z);

    // The bones' zero box: a default box is a point at the origin.
    const Util::CAABBox zero;
    EXPECT_EQ(0.f, zero.min.x + zero.min.y + zero.min.z);
    EXPECT_EQ(0.f, zero.max.x + zero.max.y + zero.max.z);

    EXPECT_EQ("@", Driver3D::defineSeparator);
    // This is 1.5 * 2^52, where neighbouring doubles are 1 apart, so adding it to a small number
    // rounds that number to an integer.
    EXPECT_EQ(std::ldexp(1.0, 52) + std::ldexp(1.0, 51), FXLIB::roundingConstant);

    const FXLIB::CPlaneBasis ofX(Util::CVector(1.f, 0.f, 0.f));
    const FXLIB::CPlaneBasis ofY(Util::CVector(0.f, 1.f, 0.f));
    for (int k = 0; k < 3; ++k)
    {
        // Indexing from x relies on x, y and z being adjacent floats in that order.
        EXPECT_NEAR((&ofX.X.x)[k], (&FXLIB::planeBasisOfX.X.x)[k], 1e-6f);
        EXPECT_NEAR((&ofX.Y.x)[k], (&FXLIB::planeBasisOfX.Y.x)[k], 1e-6f);
        EXPECT_NEAR((&ofY.X.x)[k], (&FXLIB::planeBasisOfY.X.x)[k], 1e-6f);
        EXPECT_NEAR((&ofY.Y.x)[k], (&FXLIB::planeBasisOfY.Y.x)[k], 1e-6f);
    }
}

// The static vertex programs get their device records from the driver, and
// read null again once that driver is gone (the program's exit never reaches a
// deleted driver through them).
TEST(ProgramGlobals, StaticVertexProgramsFollowTheDriver)
{
    {
        Driver3DTest::CRecordingDriver fake;
        Engine::registerStaticShaders(&fake);
        EXPECT_EQ(2, fake.count("createVertexShaderDrvInfo"));
        // Shows that the programs did exist, so the false results after the block come from the
        // driver's end.
        EXPECT_TRUE(Engine::positionVertexShader.isCreated());
        EXPECT_TRUE(Engine::volumeFogVertexShader.isCreated());
    }
    EXPECT_FALSE(Engine::positionVertexShader.isCreated());
    EXPECT_FALSE(Engine::volumeFogVertexShader.isCreated());
}

TEST(ProgramGlobals, DefaultTracksOfTheTransform)
{
    // Widely spaced times show that the default tracks are constant.
    for (float time : {0.f, 1.f, 1000.f})
    {
        auto* scale = dynamic_cast<Anim::ITrack<Util::CVector>*>(Engine::getTransformDefaultTrack(2));
        // The cast gives null when the track holds another value type; the assertion then stops
        // the test before the pointer is used.
        ASSERT_NE(nullptr, scale);
        const Util::CVector s = scale->getValue(time);
        EXPECT_EQ(1.f, s.x);
        EXPECT_EQ(1.f, s.y);
        EXPECT_EQ(1.f, s.z);
        auto* rotation = dynamic_cast<Anim::ITrack<Util::CQuat>*>(Engine::getTransformDefaultTrack(1));
        ASSERT_NE(nullptr, rotation);
        const Util::CQuat q = rotation->getValue(time);
        // The sign of w is ignored because q and -q are the same rotation.
        EXPECT_NEAR(1.f, std::fabs(q.w), 1e-7f);
        // A sum of squares within 1e-12 keeps x, y and z each within about 1e-6 of 0.
        EXPECT_NEAR(0.f, q.x * q.x + q.y * q.y + q.z * q.z, 1e-12f);
        auto* pos = dynamic_cast<Anim::ITrack<Util::CVector>*>(Engine::getPosTargetDefaultTrack(0));
        ASSERT_NE(nullptr, pos);
        EXPECT_EQ(0.f, pos->getValue(time).x);
    }
}
} // namespace
