// Transformables and cameras: stored forms, the cached inverse, the animated
// transform and the animated camera.
#include "engine/camera.h"
#include "engine/transformable.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "util/quat.h"
#include "util/stream.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Engine;
using EngineTest::expectMatrixNear;
using EngineTest::readBytes;
using EngineTest::writeBytes;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CVector;

namespace
{
// The smallest transformable the tests can use: its world box is a single point at the local
// translation, so a parent's transform would not show in it.
class CPlainTransformable : public CTransformable
{
public:
    void computeWorldBBox(Util::CAABBox& box) override { box = Util::CAABBox(localMatrix.t, localMatrix.t); }
};

// Copies the four bytes out instead of casting the pointer, since an offset into a byte vector
// need not be aligned for a float. Nothing checks the range: the caller must make sure that offset
// + 4 does not pass the end.
float readFloat(const std::vector<uint8_t>& bytes, size_t offset)
{
    float value;
    std::memcpy(&value, &bytes[offset], 4);
    return value;
}

// The three vectors are columns, so the rows are (1 0 5), (2 1 6), (3 4 0). The determinant is 1 x
// (0 - 24) + 5 x (8 - 3) = 1, which keeps the inverse well conditioned for the 1e-5 comparison,
// and the matrix is not symmetric, so a transposed read or write shows up.
CMatrix34 sampleMatrix()
{
    return CMatrix34(CMatrix3(CVector(1, 2, 3), CVector(0, 1, 4), CVector(5, 6, 0)), CVector(7, 8, 9));
}
} // namespace

TEST(Transformable, XfrmLayoutRoundTrip)
{
    CPlainTransformable object;
    object.setMatrix(sampleMatrix());
    object.name = "Lamp";
    const std::vector<uint8_t> bytes = writeBytes(object);
    // Tag, nine rotation floats, three translation floats, name length and the four letters of
    // "Lamp": 60 bytes, with no terminating zero after the name.
    ASSERT_EQ(bytes.size(), 4u + 36u + 12u + 4u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0x6D, 0x72, 0x66, 0x78}));
    // Rotation by rows, then the translation, then the name with its length.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(readFloat(bytes, 4 + 4 * i), object.localMatrix.m.m[i]);
    // The translation starts after the tag and the rotation, at 4 + 36 = 40, so x is at 40 and z
    // at 48.
    EXPECT_EQ(readFloat(bytes, 40), 7.f);
    EXPECT_EQ(readFloat(bytes, 48), 9.f);
    // The low byte of the length, at 40 + 12 = 52; the letters follow the four-byte length at 56.
    EXPECT_EQ(bytes[52], 4);
    EXPECT_EQ(std::string(bytes.begin() + 56, bytes.end()), "Lamp");

    CPlainTransformable copy;
    readBytes(copy, bytes);
    EXPECT_EQ(copy.localMatrix, sampleMatrix());
    EXPECT_EQ(copy.name, "Lamp");
    // The first inverse of a read object is that of the stored matrix.
    expectMatrixNear(copy.getInvMatrix() * sampleMatrix(), CMatrix34::Identity, 1e-5f);
}

TEST(Transformable, ShortXfrmChangesNothing)
{
    CPlainTransformable object;
    object.setMatrix(sampleMatrix());
    object.name = "Lamp";
    std::vector<uint8_t> bytes = writeBytes(object);
    // The cuts fall inside the tag, inside the rotation (26 of its 36 bytes are left) and one
    // letter before the end of the name. In the last case the whole matrix is readable, so the
    // object passes only if nothing is assigned until the name has been read too.
    for (size_t cut : {size_t(3), size_t(30), bytes.size() - 1})
    {
        CPlainTransformable target;
        target.name = "before";
        EXPECT_THROW(readBytes(target, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)),
                     Util::EStreamEndOfData)
            << cut;
        EXPECT_EQ(target.name, "before");
        // The target's matrix was never set, so identity is the value it was constructed with.
        EXPECT_EQ(target.localMatrix, CMatrix34::Identity);
    }
}

TEST(Transformable, InverseIsCachedUntilTheMatrixChanges)
{
    CPlainTransformable object;
    object.setMatrix(sampleMatrix());
    object.setMatrix(
        CMatrix34(CMatrix3(CVector(2, 0, 0), CVector(0, 4, 0), CVector(0, 0, 8)), CVector(1, 1, 1)));
    // Held by value, so the later comparison is against the numbers computed now and not against
    // the cache itself.
    const CMatrix34 inverse = object.getInvMatrix();
    // Asking for the inverse clears the dirty flag. The expected values follow from the second
    // matrix alone: 1/2 for the x scale, and -1/8 for z, the translation 1 scaled by 1/8 and
    // negated.
    EXPECT_EQ(object.invDirty, 0);
    EXPECT_FLOAT_EQ(inverse.m(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(inverse.t.z, -0.125f);
    // Changing the matrix behind setMatrix's back shows that the cache is used.
    object.localMatrix = CMatrix34::Identity;
    // A fresh inverse would be identity here. Code that writes localMatrix directly therefore
    // keeps getting the old inverse, because the flag stays 0.
    EXPECT_EQ(object.getInvMatrix(), inverse);
}

TEST(Transformable, SingularMatrixInvertsWithoutNaN)
{
    CPlainTransformable object;
    // A zero x scale makes the determinant 0, so there is no true inverse. The expected result has
    // an identity rotation part and the plain negated translation, compared exactly.
    CMatrix34 flat = CMatrix34::Identity;
    flat.m.setScale(0.f, 1.f, 1.f);
    flat.t = CVector(3, 4, 5);
    object.setMatrix(flat);
    const CMatrix34 inverse = object.getInvMatrix();
    CMatrix34 expected = CMatrix34::Identity;
    expected.t = CVector(-3, -4, -5);
    EXPECT_EQ(inverse, expected);
}

TEST(Transformable, AnimationEnabledOnce)
{
    CPlainTransformable object;
    // Disabling an object that has no animation is allowed and leaves the pointer null.
    object.enableAnimation(false);
    EXPECT_EQ(object.animation, nullptr);
    object.enableAnimation(true);
    Anim::IAnimable* first = object.animation;
    ASSERT_NE(first, nullptr);
    // Enabling twice keeps the first animation object, so a pointer already handed to a player
    // stays valid; after disabling, the pointer is null and must be fetched again.
    object.enableAnimation(true);
    EXPECT_EQ(object.animation, first);
    object.enableAnimation(false);
    EXPECT_EQ(object.animation, nullptr);
}

TEST(Transformable, AnimatedTransformIsRotScaleInScaleFrame)
{
    CPlainTransformable object;
    object.enableAnimation(true);
    auto* anim = static_cast<CTransformable::CAnimTransform*>(object.animation);
    // R: 90 degrees about z; Q: 90 degrees about x; S: diag(2, 3, 4).
    anim->pos.value = CVector(1, 2, 3);
    anim->rot.value = Util::CQuat::fromAngleAxis(float(M_PI / 2), CVector(0, 0, 1));
    anim->scaleRot.value = Util::CQuat::fromAngleAxis(float(M_PI / 2), CVector(1, 0, 0));
    // Three different scales are needed: with a uniform scale the scale frame Q would cancel out
    // and a wrong order of factors would go unnoticed.
    anim->scale.value = CVector(2, 3, 4);
    // The values were written by hand, without tracks or a player; update() combines them and
    // writes the result to the object's localMatrix.
    anim->update();
    // fromQuat gives the row-vector form: R = rows (0 1 0, -1 0 0, 0 0 1),
    // Q = rows (1 0 0, 0 0 1, 0 -1 0). Q S Q^-1 swaps the y and z scales:
    // diag(2, 4, 3); R times it has rows (0 4 0, -2 0 0, 0 0 3). CMatrix3 is
    // built from its columns.
    const CMatrix34 expected(CMatrix3(CVector(0, -2, 0), CVector(4, 0, 0), CVector(0, 0, 3)),
                             CVector(1, 2, 3));
    expectMatrixNear(object.localMatrix, expected, 1e-5f);
}

TEST(Transformable, ValueTableAndDefaults)
{
    CPlainTransformable object;
    object.enableAnimation(true);
    Anim::IAnimable* anim = object.animation;
    const char* names[4] = {"Pos", "Rot", "Scale", "ScaleQuat"};
    // Type 2 goes with the vector values and type 3 with the quaternions, in the same order as the
    // names.
    const int types[4] = {2, 3, 2, 3};
    ASSERT_EQ(anim->getNumAnimatedValues(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(anim->getAnimatedValueName(i), names[i]);
        ASSERT_NE(anim->getAnimatedValue(i), nullptr);
        EXPECT_EQ(anim->getAnimatedValue(i)->getValueType(), types[i]) << i;
        ASSERT_NE(anim->getDefaultTrack(i), nullptr);
    }
    // One index below the range and one just past it: both give an empty name and null pointers
    // instead of failing.
    for (int bad : {-1, 4})
    {
        EXPECT_EQ(anim->getAnimatedValueName(bad), "");
        EXPECT_EQ(anim->getAnimatedValue(bad), nullptr);
        EXPECT_EQ(anim->getDefaultTrack(bad), nullptr);
    }
    // The defaults must be neutral, scale 1 and no rotation, because they stand in for values the
    // animation set has no track for.
    auto* scale = dynamic_cast<Anim::CTrackConstVector*>(anim->getDefaultTrack(2));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->value, CVector(1, 1, 1));
    auto* rot = dynamic_cast<Anim::CTrackConstQuat*>(anim->getDefaultTrack(1));
    ASSERT_NE(rot, nullptr);
    EXPECT_FLOAT_EQ(rot->value.w, 1.f);
    EXPECT_FLOAT_EQ(rot->value.x, 0.f);
}

TEST(Transformable, PlayerDrivesPosAndRotWithDefaultScale)
{
    CPlainTransformable object;
    object.enableAnimation(true);
    Anim::CAnimSet set;
    set.addTrack("Box.Pos", new Anim::CTrackConstVector(CVector(4, 5, 6)));
    set.addTrack("Box.Rot",
                 new Anim::CTrackConstQuat(Util::CQuat::fromAngleAxis(float(M_PI), CVector(0, 1, 0))));
    {
        // The player is given the addresses of the set and of the object's animation, so both must
        // outlive it; the inner block ends the player first.
        Anim::CAnimPlayer player;
        player.setAnimSet(&set);
        // The prefix is joined to each value name to find its track: "Box." and "Pos" give
        // "Box.Pos". Scale and ScaleQuat find none in this set and fall back to their default
        // tracks.
        player.addAnimable(object.animation, "Box.");
        player.update(0);
        // Rotation by pi about y with the default scale (1, 1, 1).
        const CMatrix34 expected(CMatrix3(CVector(-1, 0, 0), CVector(0, 1, 0), CVector(0, 0, -1)),
                                 CVector(4, 5, 6));
        expectMatrixNear(object.localMatrix, expected, 1e-5f);
    }
}

TEST(Camera, CameLayoutRoundTrip)
{
    CCamera camera;
    camera.name = "Cam.";
    // init takes top before bottom, while the stored form has bottom first. Six different values
    // make any swap visible.
    camera.frustum.init(-2.f, 3.f, 4.f, -5.f, 0.5f, 600.f);
    const std::vector<uint8_t> bytes = writeBytes(camera);
    // The camera's own part comes last: a four-byte tag and six floats, 28 bytes. Counting from
    // the end avoids depending on the length of the name stored before it.
    const size_t came = bytes.size() - 28;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + came, bytes.begin() + came + 4),
              (std::vector<uint8_t>{0x65, 0x6D, 0x61, 0x63}));
    // left, right, bottom, top, near, far.
    const float stored[6] = {-2.f, 3.f, -5.f, 4.f, 0.5f, 600.f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(readFloat(bytes, came + 4 + 4 * i), stored[i]) << i;

    CCamera copy;
    readBytes(copy, bytes);
    EXPECT_EQ(copy.name, "Cam.");
    EXPECT_EQ(copy.frustum.left, -2.f);
    EXPECT_EQ(copy.frustum.right, 3.f);
    EXPECT_EQ(copy.frustum.top, 4.f);
    EXPECT_EQ(copy.frustum.bottom, -5.f);
    EXPECT_EQ(copy.frustum.near, 0.5f);
    EXPECT_EQ(copy.frustum.far, 600.f);
    // Point 0 is the left, top, near corner. The corners are not among the six stored floats, so
    // reading has to derive them.
    EXPECT_EQ(copy.frustum.volume.points[0], CVector(-2.f, 4.f, 0.5f)); // the volume is rebuilt
}

TEST(Camera, DefaultFrustumAndWorldBox)
{
    CCamera camera;
    EXPECT_EQ(camera.frustum.left, -1.f);
    EXPECT_EQ(camera.frustum.top, 1.f);
    EXPECT_EQ(camera.frustum.near, 1.f);
    EXPECT_EQ(camera.frustum.far, 1000.f);
    EXPECT_FALSE(camera.isRenderable());
    EXPECT_FALSE(camera.receivesLight());
    EXPECT_EQ(camera.getClassName(), "CCamera");
    camera.setMatrix(
        CMatrix34(CMatrix3(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), CVector(3, 4, 5)));
    // The world matrix has to be brought up to date before the box is asked for, and the box is
    // marked dirty by hand so that it is computed again from the new position.
    camera.updateWorldMatrix();
    camera.boxDirty = 1;
    EXPECT_EQ(camera.getWorldBBox(), Util::CAABBox(CVector(3, 4, 5), CVector(3, 4, 5)));
    // The frustum's volume follows the world matrix.
    EXPECT_EQ(camera.frustum.volume.localMatrix.t, CVector(3, 4, 5));
}

TEST(Camera, AnimatedCameraLooksAtTargetWithNegatedRoll)
{
    CCamera camera;
    camera.enableAnimation(true);
    // The cast succeeds only if enabling animation on a camera creates the camera's own kind of
    // animation, with a target, roll and FOV, and not the plain transform one.
    auto* anim = dynamic_cast<CCamera::CAnimCamera*>(camera.animation);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->getAnimatedValueName(1), "TargetPos");
    EXPECT_EQ(anim->getAnimatedValueName(3), "FOV");
    anim->pos.value = CVector(0, 0, 0);
    anim->targetPos.value = CVector(0, 0, 10);
    anim->roll.value = float(M_PI / 2);
    // Set to a value that would be noticed if it reached the frustum; the last check finds the
    // left plane still at its default of -1.
    anim->fov.value = 2.f;
    anim->update();
    // This expectation is built with setLookAt and a negated roll, so it checks only the
    // arguments; the element checks further down pin the actual direction of the turn
    // independently.
    CMatrix34 expected;
    expected.setLookAt(CVector(0, 0, 0), CVector(0, 0, 10), -float(M_PI / 2), CVector(0, 1, 0),
                       CVector(0, 0, 1));
    expectMatrixNear(camera.localMatrix, expected, 1e-6f);
    // By hand: looking down +z with roll -r = -90 degrees, the camera's x axis
    // (column 0) turns to world +y and its y axis to world -x; roll +r would
    // give the opposite signs.
    EXPECT_NEAR(camera.localMatrix.m(1, 0), 1.f, 1e-5f);
    EXPECT_NEAR(camera.localMatrix.m(0, 1), -1.f, 1e-5f);
    EXPECT_NEAR(camera.localMatrix.m(2, 2), 1.f, 1e-5f);
    EXPECT_EQ(camera.frustum.left, -1.f); // FOV is not applied
}
