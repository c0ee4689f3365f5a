// Collision zones: the kernels of the five kinds on crafted moves, the nearest
// record, destruction on impact, movers and serial forms with bad arrays.
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib/ps_zone_kinds.h"
#include "fxlib_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using FXLIB::CPSLocated;
using Util::CVector;

// A zone owner with one instance at `centre` and a target whose particles
// move from `from` to `to` (speed = the move).
struct ZoneFixture
{
    // Each particle of the owner is one instance of the zones bound to it; its position places the
    // surface.
    CPSLocated owner;
    CPSLocated target;
    // Indexed by target particle: entry i belongs to particle i. They grow with each move and are
    // not cleared between tests of one fixture.
    std::vector<CVector> from, to;

    // Binds the zone before adding the particle, so newElement also creates the zone's instance 0.
    // The sizes leave room for four instances and sixteen moves.
    template <class Z> Z* make(const CVector& centre)
    {
        owner.resize(4);
        target.resize(16);
        auto* zone = new Z;
        owner.bind(zone);
        owner.newElement(centre, CVector(), nullptr, 0, 0, false);
        return zone;
    }
    // Adds to both vectors and to the target together, which keeps their indices in step. The
    // speed is b - a, so the whole move takes one unit of time.
    void move(const CVector& a, const CVector& b)
    {
        from.push_back(a);
        to.push_back(b);
        target.newElement(a, b - a, nullptr, 0, 0, false);
    }
    // Collision records belong to the class CPSLocated and not to one object, so they are reset
    // before the zone writes to them. A second call discards the results of the first.
    void test(FXLIB::CPSZone* zone)
    {
        CPSLocated::resetCollisions(target.getSize());
        zone->testCollisions(&target, 0, from.data(), to.data());
    }
    // Refers to a shared record, which the next reset overwrites. A dist of -1 marks a particle
    // without a hit.
    const FXLIB::CPSCollisionInfo& hit(uint32_t i) const { return CPSLocated::getCollisionInfo(i); }
};

TEST(Zones, PlaneToleranceAndParallelMoves)
{
    ZoneFixture fx;
    auto* plane = fx.make<FXLIB::CPSZonePlane>(CVector());
    fx.move(CVector(0, 0, -0.003f), CVector(0, 0, -0.1f)); // just behind: still hits
    fx.move(CVector(0, 0, -0.006f), CVector(0, 0, -0.1f)); // too far behind: not tested
    fx.move(CVector(0, 0, 0), CVector(1, 0, 0));           // along the surface
    fx.move(CVector(0, 0, 1), CVector(0, 0, -1));
    fx.test(plane);

    // The crossing parameter of the first move: it starts 0.003 below the surface and falls by
    // 0.097, so the surface lies behind it and t is about -0.031. The distance is the absolute
    // value, 0.003, and the new z is -0.003 + 0.003 + 0.01: hits are placed 0.01 in front of the
    // surface.
    const float t = -0.003f / 0.097f;
    EXPECT_NEAR(fx.hit(0).dist, std::fabs(t * 0.097f), 1e-6f);
    FxTest::expectNear(fx.hit(0).newPos, CVector(0, 0, -0.003f - t * 0.097f + 0.01f), 1e-6f);
    EXPECT_EQ(fx.hit(1).dist, -1.f);
    // The speed has no part along the normal, so there is no crossing to solve for. A start on the
    // surface counts as a hit at distance 0 and is lifted by 0.01.
    EXPECT_EQ(fx.hit(2).dist, 0.f);
    FxTest::expectNear(fx.hit(2).newPos, CVector(0, 0, 0.01f), 1e-7f);
    FxTest::expectNear(fx.hit(3).newPos, CVector(0, 0, 0.01f), 1e-6f);
    FxTest::expectNear(fx.hit(3).newSpeed, CVector(0, 0, 2), 1e-6f); // reflected, bounce 1
    EXPECT_EQ(fx.hit(3).collisionZone, plane);
}

TEST(Zones, SpheresNeedAStartOutsideAndASurface)
{
    ZoneFixture fx;
    auto* sphere = fx.make<FXLIB::CPSZoneSphere>(CVector());
    // Goes from x = 2 to the centre and meets the unit sphere at x = 1 after a distance of 1. It
    // is put at 1.01, and its speed turns from -2 to 2.
    fx.move(CVector(2, 0, 0), CVector(0, 0, 0));
    fx.move(CVector(1, 0, 0), CVector(0, 0, 0)); // starts on the surface
    fx.test(sphere);
    EXPECT_NEAR(fx.hit(0).dist, 1.f, 1e-6f);
    FxTest::expectNear(fx.hit(0).newPos, CVector(1.01f, 0, 0), 1e-6f);
    FxTest::expectNear(fx.hit(0).newSpeed, CVector(2, 0, 0), 1e-6f);
    EXPECT_EQ(fx.hit(1).dist, -1.f);

    sphere->setUniformScale(0, 0.f); // no surface: nothing tested, no NaN
    fx.move(CVector(0, 0, 1), CVector(0, 0, 0));
    // The target now has three particles, and the reset clears the hit of the first, so the -1
    // checks cannot be satisfied or spoiled by old records.
    fx.test(sphere);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(fx.hit(i).dist, -1.f) << i;
}

TEST(Zones, TheNearerOfTwoZonesWins)
{
    ZoneFixture fx;
    // Both planes end up with instances at z = 0 and z = 5, because they share one owner with two
    // particles.
    auto* low = fx.make<FXLIB::CPSZonePlane>(CVector(0, 0, 0));
    auto* high = new FXLIB::CPSZonePlane;
    fx.owner.bind(high); // one more instance per owner particle
    fx.owner.newElement(CVector(0, 0, 5), CVector(), nullptr, 0, 0, false);
    fx.move(CVector(0, 0, 10), CVector(0, 0, -1));
    // Reset once by hand and not through the fixture's test(), which would wipe the first zone's
    // record before the second zone could compare with it.
    CPSLocated::resetCollisions(1);
    low->testCollisions(&fx.target, 0, fx.from.data(), fx.to.data());
    high->testCollisions(&fx.target, 0, fx.from.data(), fx.to.data());
    EXPECT_NEAR(fx.hit(0).dist, 5.f, 1e-5f); // the plane at z = 5 of either zone
    EXPECT_NEAR(fx.hit(0).newPos.z, 5.01f, 1e-5f);
    // The particle falls from z = 10, so the upper plane is 5 away and the lower one 10. Both
    // zones find 5, and a record is replaced only by a strictly smaller distance, so the order of
    // the calls decides.
    EXPECT_EQ(fx.hit(0).collisionZone, low); // equal distances keep the first
}

TEST(Zones, CylinderCapsAndSides)
{
    ZoneFixture fx;
    auto* cylinder = fx.make<FXLIB::CPSZoneCylinder>(CVector());
    fx.move(CVector(0, 0, 2), CVector(0, 0, 0.5f));       // along the axis through the top cap
    fx.move(CVector(2, 0, 0.5f), CVector(0.5f, 0, 0.5f)); // perpendicular: through the side
    fx.test(cylinder);
    // From z = 2 to the top cap at z = 1 is a distance of 1; the speed -1.5 is turned round to
    // 1.5.
    EXPECT_NEAR(fx.hit(0).dist, 1.f, 1e-5f);
    FxTest::expectNear(fx.hit(0).newPos, CVector(0, 0, 1.01f), 1e-5f);
    FxTest::expectNear(fx.hit(0).newSpeed, CVector(0, 0, 1.5f), 1e-5f);
    // The move at z = 0.5 lies between the caps and meets the side at x = 1, again after a
    // distance of 1.
    EXPECT_NEAR(fx.hit(1).dist, 1.f, 1e-5f);
    FxTest::expectNear(fx.hit(1).newPos, CVector(1.01f, 0, 0.5f), 1e-5f);
    FxTest::expectNear(fx.hit(1).newSpeed, CVector(1.5f, 0, 0), 1e-5f);
}

TEST(Zones, RectangleBoundsAreStrict)
{
    ZoneFixture fx;
    auto* rectangle = fx.make<FXLIB::CPSZoneRectangle>(CVector());
    // The scale holds half sizes: x reaches from -2 to 2 and y from -1 to 1. The point (1.9, 0.9)
    // is inside, while x = 2 lies exactly on the edge and misses.
    rectangle->setScale(0, CVector(2, 1, 1));
    Util::CMatrix34 m = Util::CMatrix34::Identity; // X = x, Y = y, normal z
    rectangle->setMatrix(0, m);
    fx.move(CVector(1.9f, 0.9f, 1), CVector(1.9f, 0.9f, -1));
    fx.move(CVector(2, 0, 1), CVector(2, 0, -1));
    fx.test(rectangle);
    EXPECT_NEAR(fx.hit(0).dist, 1.f, 1e-6f);
    EXPECT_EQ(fx.hit(1).dist, -1.f);
    const Util::CMatrix34 back = rectangle->getMatrix(0);
    EXPECT_EQ(back.m.getK(), CVector(0, 0, 1));
    // setMatrix leaves the scale that was set before it as it was.
    EXPECT_EQ(rectangle->getScale(0), CVector(2, 1, 1));
}

TEST(Zones, ADestroyingPlaneRemovesTheParticleItHits)
{
    FXLIB::CParticleSystem system;
    system.setTimeThreshold(1.f);
    auto* target = new CPSLocated;
    auto* owner = new CPSLocated;
    target->resize(8);
    owner->resize(8);
    system.attach(target);
    system.attach(owner);
    // The owner's particle exists before the plane is bound, so here bind has to create the
    // instance for it.
    owner->newElement(CVector(), CVector(), nullptr, 0, 0, false);
    auto* plane = new FXLIB::CPSZonePlane;
    owner->bind(plane);
    plane->addTarget(target);
    // Adding a target registers the zone with it in two counts, one for collisions and one for
    // forces that are not integrable.
    EXPECT_EQ(target->getCollisionUsers(), 1u);
    EXPECT_EQ(target->getNonIntegrableForceCount(), 1u);
    // Falls by 2 in a step of 0.1, from z = 1 past the plane at 0. The second particle moves
    // upwards and is not hit.
    target->newElement(CVector(0, 0, 1), CVector(0, 0, -20), nullptr, 0, 0, false);
    target->newElement(CVector(5, 0, 1), CVector(0, 0, 1), nullptr, 0, 0, false);
    system.step(0, 0.1f, nullptr);
    ASSERT_EQ(target->getSize(), 2u);
    EXPECT_NEAR(target->getPos()[0].z, 0.01f, 1e-5f); // bounced
    EXPECT_NEAR(target->getSpeed()[0].z, 20.f, 1e-4f);
    plane->setCollisionBehaviour(FXLIB::CPSZone::destroy);
    // After the bounce the particle is at z = 0.01 and rising, so its speed is turned down again
    // to make it cross in the second step.
    target->getSpeed()[0] = CVector(0, 0, -20);
    system.step(0, 0.1f, nullptr);
    // Only the particle that missed is left. Its index has dropped to 0, so it is recognised by
    // its x of 5.
    ASSERT_EQ(target->getSize(), 1u);
    EXPECT_EQ(target->getPos()[0].x, 5.f);
}

TEST(Zones, EveryKindReadsBackAndBadArraysAreFitted)
{
    // Classes and makers are registered before the copy is created from bytes further down.
    FXLIB::registerClasses();
    FXLIB::registerAttribMakers();
    FXLIB::CParticleSystem system;
    auto* owner = new CPSLocated;
    auto* target = new CPSLocated;
    owner->resize(4);
    target->resize(4);
    system.attach(owner);
    system.attach(target);
    // The indices are used below: 1 is the sphere, 2 the disc and 3 the rectangle.
    std::vector<FXLIB::CPSZone*> zones = {new FXLIB::CPSZonePlane, new FXLIB::CPSZoneSphere,
                                          new FXLIB::CPSZoneDisc, new FXLIB::CPSZoneRectangle,
                                          new FXLIB::CPSZoneCylinder};
    for (FXLIB::CPSZone* zone : zones)
    {
        owner->bind(zone);
        zone->addTarget(target);
    }
    owner->newElement(CVector(1, 2, 3), CVector(), nullptr, 0, 0, false);
    owner->newElement(CVector(4, 5, 6), CVector(), nullptr, 0, 0, false);
    // Values other than the defaults, in instance 1 as well as in whole zones, so that a field
    // lost in the serial form makes the byte comparison fail.
    static_cast<FXLIB::CPSZoneSphere*>(zones[1])->setUniformScale(1, 3.f);
    zones[2]->setBounceFactor(0.5f);
    zones[3]->setCollisionBehaviour(FXLIB::CPSZone::destroy);

    CParticleSystemShape shape;
    shape.setSystem(&system);
    std::unique_ptr<FXLIB::CParticleSystem> copy(shape.createSystem());
    ASSERT_TRUE(copy);
    CParticleSystemShape again;
    again.setSystem(copy.get());
    // The copy is written out again and compared byte by byte, which covers all five kinds without
    // a getter for each field.
    EXPECT_EQ(again.getSystemBytes(), shape.getSystemBytes());
    // Processes come back in the order they were attached: the owner is 0 and the target 1. The
    // target's counts are 5 again, one for each zone.
    auto* readTarget = static_cast<CPSLocated*>(copy->getProcess(1));
    EXPECT_EQ(readTarget->getCollisionUsers(), 5u);
    EXPECT_EQ(readTarget->getNonIntegrableForceCount(), 5u);
    auto* readOwner = static_cast<CPSLocated*>(copy->getProcess(0));
    FXLIB::CPSZoneSphere* sphere = nullptr;
    // Finds the sphere by its type, so the test does not depend on its place among the bindables.
    for (uint32_t k = 0; k < readOwner->getNumBindables(); ++k)
        if (auto* s = dynamic_cast<FXLIB::CPSZoneSphere*>(readOwner->getBindable(k)))
            sphere = s;
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->getScale(1), CVector(3, 3, 3));

    // A sphere's radii of a file, one short then one too many, follow the
    // owner's two particles.
    for (uint32_t stored : {1u, 3u})
    {
        // Its two particles set how many radii the sphere must have after reading, whatever the
        // stored count is.
        CPSLocated group;
        group.resize(8);
        group.newElement(CVector(), CVector(), nullptr, 0, 0, false);
        group.newElement(CVector(), CVector(), nullptr, 0, 0, false);
        FxTest::Bytes b;
        b.u8(1).u8(1).u8(1).i64(2).str("s").u32(0); // versions, target part
        b.u8(4).i64(2).i32(0).str("").u32(0);       // bindable part
        b.i32(0).f32(1.f);                          // behaviour, bounce
        b.u8(5).u32(8).u32(stored);
        // Each stored radius is a pair of floats, 2 followed by its square.
        for (uint32_t k = 0; k < stored; ++k)
            b.f32(2.f).f32(4.f);
        FXLIB::CPSZoneSphere read;
        Util::CMemoryStream in;
        FxTest::openForReading(in, b.get());
        // Records the group under id 2, the id written in the bytes, so that the references
        // resolve to it. It has to happen before serial runs.
        in.recordObject(2, &group);
        read.serial(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_EQ(read.getScale(0), CVector(2, 2, 2)) << stored;
        // With one stored radius the second instance gets the default of 1. With three, the
        // surplus one is read past, which the zero bytes left confirm, and dropped.
        EXPECT_EQ(read.getScale(1), stored == 1 ? CVector(1, 1, 1) : CVector(2, 2, 2)) << stored;
    }
}
} // namespace
