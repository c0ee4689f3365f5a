// A located group's own operations: binding, creation and growth, batched
// deletion, ageing, collisions, the LOD reduction, forces and triggers.
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_math.h"
#include "fxlib_test_util.h"
#include "log_capture.h"
#include "ps_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FXLIB::CPSLocatedTestAccess;
using FxTest::CFakeEmitter;
using FxTest::CFakeForce;
using FxTest::CFakeRenderer;
using FxTest::CFakeZone;
using FxTest::CPlainBindable;
using Util::CVector;

// Particle i is placed at x = i, so its position still tells which one it was after deletions have
// reordered the arrays. The group needs room for n more particles, since newElement answers -1
// when it is refused. A failed ASSERT leaves this helper, not the test that called it.
void addParticles(CPSLocated& group, uint32_t n, const CVector& speed = {})
{
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_GE(
            group.newElement(CVector(float(i), 0.f, 0.f), speed, nullptr, 0, group.getFrameMode(), false), 0);
}

// A system that owns its groups; every group gets `maxSize` places.
struct Effect
{
    // Owns the attached groups, so the pointers returned by add are borrowed and end with this
    // object.
    CParticleSystem system;
    Effect() { system.setTimeThreshold(1.f); } // one sub-step per pass below 1 s
    CPSLocated* add(uint32_t maxSize = 100)
    {
        auto* group = new CPSLocated;
        group->resize(maxSize);
        EXPECT_TRUE(system.attach(group));
        return group;
    }
};

// Bindables are kept sorted by priority, and a newcomer goes before those of equal priority:
// binding a, b, c gives c, b, a.
TEST(PSLocatedBinding, EqualPrioritiesGoInFrontAndExistingParticlesAreReplayed)
{
    CPSLocated group;
    group.resize(10);
    auto* a = new CPlainBindable;
    auto* b = new CPlainBindable;
    auto* c = new CPlainBindable;
    ASSERT_TRUE(group.bind(a));
    ASSERT_TRUE(group.bind(b));
    ASSERT_TRUE(group.bind(c));
    EXPECT_EQ(group.getBindable(0), c);
    EXPECT_EQ(group.getBindable(1), b);
    EXPECT_EQ(group.getBindable(2), a);
    EXPECT_EQ(group.getIndexOf(a), 2u);

    // An emitter (priority 500) goes before every renderer.
    auto* emitter = new CFakeEmitter;
    ASSERT_TRUE(group.bind(emitter));
    EXPECT_EQ(group.getBindable(0), emitter);

    addParticles(group, 5);
    auto* late = new CFakeRenderer;
    ASSERT_TRUE(group.bind(late));
    // The late renderer is told of the five particles one at a time, as if they were just being
    // created: its own count is 0 before the first and 4 before the last.
    EXPECT_EQ(late->countsAtCreation, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(group.getSize(), 5u);
    // The emitter was bound before the particles existed and must not be told of them again when
    // another bindable is replayed; its phases stay at 5.
    EXPECT_EQ(emitter->getPhases().getSize(), 5u);

    // Unbinding hands the bindable back to the caller, which therefore deletes it below.
    FXLIB::CPSLocatedBindable* detached = group.unbind(group.getIndexOf(late));
    EXPECT_EQ(detached, late);
    EXPECT_EQ(late->getOwner(), nullptr);
    EXPECT_TRUE(late->values.empty()); // told of every particle on leaving
    delete late;
}

// A full group refuses a particle with -1 and stays unchanged, unless the system's AutoGrowLocated
// flag lets it add a place.
TEST(PSLocatedCreation, AFullGroupGrowsByOneOnlyWhenTheSystemAllowsIt)
{
    FxTest::SystemWithGroup sg;
    sg.group.resize(50);
    addParticles(sg.group, 50);
    EXPECT_EQ(sg.group.newElement(CVector(), CVector(), nullptr, 0, 0, false), -1);
    EXPECT_EQ(sg.group.getSize(), 50u);

    sg.system.setFlagsB(CParticleSystem::AutoGrowLocated, true);
    // The returned index is the new particle's slot: 50, the first one after slots 0 to 49.
    EXPECT_EQ(sg.group.newElement(CVector(), CVector(), nullptr, 0, 0, false), 50);
    EXPECT_EQ(sg.group.getMaxSize(), 51u);
    EXPECT_EQ(sg.group.getPos().getMaxSize(), 51u);
    // The logical size grows by one, to 51, while the storage is rounded up to the next power of
    // two, 64. Further growth up to 64 then needs no new storage.
    EXPECT_EQ(sg.group.getPos().capacity(), 64u);
    EXPECT_EQ(sg.group.getTime().capacity(), 64u);
}

// The last argument of newElement decides whether emitters of type once fire for the new particle.
// Particles added without it produce no burst, then or later.
TEST(PSLocatedCreation, OnceEmittersFireFromTheNewParticleOnly)
{
    CPSLocated group;
    group.resize(10);
    auto* once = new CFakeEmitter(FXLIB::CPSEmitter::once);
    auto* regular = new CFakeEmitter(FXLIB::CPSEmitter::regular);
    group.bind(once);
    group.bind(regular);
    addParticles(group, 2);
    EXPECT_TRUE(once->bursts.empty());

    ASSERT_EQ(group.newElement(CVector(), CVector(), nullptr, 0, 0, true), 2);
    // One burst, from slot 2: the two earlier particles are not caught up on.
    EXPECT_EQ(once->bursts, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));
    EXPECT_TRUE(regular->bursts.empty());
}

// A deletion moves the last particle into the freed slot, which changes indexes that are still
// queued. Going through {2, 9} literally, deleting 2 would move particle 9 into slot 2 and leave
// no slot 9; the outcome must nevertheless match {9, 2}.
TEST(PSLocatedDeletion, TheKillListIsAppliedInQueueOrder)
{
    // Whatever the order, particles 2 and 9 go and particle 8 fills slot 2,
    // in the group's arrays and in the bindable's.
    const std::vector<std::vector<uint32_t>> queues = {{9, 2}, {2, 9}};
    for (const auto& queue : queues)
    {
        CPSLocated group;
        group.resize(10);
        auto* renderer = new CFakeRenderer;
        group.bind(renderer);
        addParticles(group, 10);
        // The call names no group, so the kill list is not tied to one. It has to be applied
        // before another group's deletions are queued.
        for (uint32_t index : queue)
            CPSLocatedTestAccess::queue(index);
        group.removeDeadParticles();

        const std::vector<float> expected = {0, 1, 8, 3, 4, 5, 6, 7};
        // Stops the test if the size is wrong, so the loop below does not read past the end.
        ASSERT_EQ(group.getSize(), 8u);
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(group.getPos()[i].x, expected[i]) << "queue " << queue[0] << ", slot " << i;
        // The renderer keeps its own array and must have gone through the same moves, or its
        // values would belong to other particles.
        EXPECT_EQ(renderer->values, expected);
    }
}

// A deletion asked for from outside a step comes without a time, while a death found during a step
// reports how far into the pass it happened.
TEST(PSLocatedDeletion, OnDeathHearsTheOutsideAndTheInsideForms)
{
    Effect fx;
    CPSLocated* group = fx.add();
    auto* emitter = new CFakeEmitter(FXLIB::CPSEmitter::onDeath);
    group->bind(emitter);
    addParticles(*group, 2);
    group->deleteElement(0);
    ASSERT_EQ(emitter->deletions.size(), 1u);
    EXPECT_FALSE(emitter->deletions[0].withTime);

    group->setInitialLife(0.05f); // the survivor dies during the next pass
    // The result is checked after both passes, because deaths need not be tested for in every
    // ageing step early on.
    fx.system.step(0, 0.5f, nullptr);
    fx.system.step(0, 0.1f, nullptr);
    ASSERT_EQ(emitter->deletions.size(), 2u);
    EXPECT_TRUE(emitter->deletions[1].withTime);
    EXPECT_EQ(group->getSize(), 0u);
}

// A death is found at the end of a sub-step, after the particle has already moved too far. It is
// put back to where it was when its life ran out before the bindables hear of it.
TEST(PSLocatedLife, ADeadParticleIsMovedBackToItsEnd)
{
    Effect fx;
    CPSLocated* group = fx.add();
    group->setInitialLife(1.f);
    auto* renderer = new CFakeRenderer;
    group->bind(renderer);
    // Past the first half second every ageing step tests for deaths.
    fx.system.step(0, 0.5f, nullptr);
    group->newElement(CVector(), CVector(1.f, 2.f, 0.f), nullptr, 0, 0, false);
    // With a life of 1 s, age and seconds are the same number, so 0.05 s are left of the coming
    // 0.2 s pass.
    group->getTime()[0] = 0.95f;

    fx.system.step(0, 0.2f, nullptr);
    EXPECT_EQ(group->getSize(), 0u);
    ASSERT_EQ(renderer->deletions.size(), 1u);
    const FxTest::CDeletionSeen& seen = renderer->deletions[0];
    EXPECT_TRUE(seen.withTime);
    // The age shown to bindables is held just below 1 instead of the 1.15 that was reached.
    EXPECT_FLOAT_EQ(seen.age, 0.9999f);
    // The time is how long the particle has been dead at the end of the pass: 0.95 + 0.2 - 1 =
    // 0.15.
    EXPECT_NEAR(seen.time, 0.15f, 1e-5f);
    // Moved 0.2 s along (1, 2, 0), then back by the 0.15 s it was dead.
    FxTest::expectNear(seen.pos, CVector(0.05f, 0.1f, 0.f), 1e-5f);
}

// A particle emitted with an offset of 0.05 s ages within its first pass, so a zero life ends
// there. With offset 0 it has not aged yet and lasts until the next pass.
TEST(PSLocatedLife, AZeroLifeDiesInItsCreationSubStepUnlessItsOffsetIsZero)
{
    struct Case
    {
        float timeOffset;
        uint32_t sizeAfterFirstPass;
    };
    for (const Case c : {Case{0.05f, 0u}, Case{0.f, 1u}})
    {
        Effect fx;
        CPSLocated* source = fx.add();
        CPSLocated* target = fx.add();
        target->setInitialLife(0.f);
        auto* renderer = new CFakeRenderer;
        target->bind(renderer);
        auto* emitter = new CFakeEmitter;
        source->bind(emitter);
        emitter->setEmittedType(target);
        addParticles(*source, 1);
        int emissions = 0;
        emitter->onRegular = [&](CFakeEmitter&, uint32_t)
        {
            // Emits on the first call alone. A second particle in the second pass would spoil both
            // the size and the deletion count checked below.
            if (emissions++ == 0)
                target->postNewElement(CVector(), CVector(), source, 0, 0, c.timeOffset);
        };

        fx.system.step(0, 0.1f, nullptr);
        EXPECT_EQ(target->getSize(), c.sizeAfterFirstPass) << c.timeOffset;
        fx.system.step(0, 0.1f, nullptr);
        EXPECT_EQ(target->getSize(), 0u) << c.timeOffset;
        // Whichever pass it dies in, the particle is reported deleted exactly once.
        EXPECT_EQ(renderer->deletions.size(), 1u) << c.timeOffset;
    }
}

TEST(PSLocatedLOD, AHalfRatioHalvesAFullGroup)
{
    Effect fx;
    CPSLocated* group = fx.add(100);
    addParticles(*group, 100);
    // The reduction is switched on for the group; the system's ratio is then applied to its
    // maximum: 0.5 * 100 = 50 particles kept.
    group->setLODCountReduction(true);
    Util::CMatrix34 view = Util::CMatrix34::Identity;
    // With no rotation, a translation of -150 in the view matrix puts the viewer at x = +150.
    view.t = CVector(-150.f, 0.f, 0.f); // the viewer 150 away of 300
    fx.system.setViewMatrix(view);
    fx.system.step(0, 0.1f, nullptr);
    EXPECT_FLOAT_EQ(fx.system.getLODRatio(), 0.5f);
    EXPECT_EQ(group->getSize(), 50u);
}

// Several zones may propose a hit for one particle. The nearest replaces the stored one as a
// whole, with its position and zone; a later hit at the same distance does not.
TEST(PSCollisions, ARecordKeepsTheNearestHitAndTheFirstOfEqualOnes)
{
    CPSLocated::resetCollisions(4);
    CFakeZone first, second, third;
    FXLIB::CPSCollisionInfo& record = CPSLocated::getCollisionInfo(1);
    // A distance of -1 marks an empty record. It must be tested for separately, since as a plain
    // number it would be nearer than any hit.
    EXPECT_EQ(record.dist, -1.f);
    record.merge(0.5f, CVector(1, 0, 0), CVector(), &first);
    record.merge(0.2f, CVector(2, 0, 0), CVector(), &second);
    // Equal to the stored 0.2, so second stays. The 0.3 after it is farther away and changes
    // nothing either.
    record.merge(0.2f, CVector(3, 0, 0), CVector(), &third);
    record.merge(0.3f, CVector(4, 0, 0), CVector(), &third);
    EXPECT_EQ(record.dist, 0.2f);
    EXPECT_EQ(record.collisionZone, &second);
    EXPECT_EQ(record.newPos, CVector(2, 0, 0));
    EXPECT_EQ(record.index, 1u);
    CPSLocated::resetCollisions(4);
    EXPECT_EQ(CPSLocated::getCollisionInfo(1).dist, -1.f);
}

// A zone acts on the groups it targets, not on the one that owns it. Adding a target also
// registers the zone as a collision user there.
TEST(PSCollisions, ZonesOfTheTargetingListMoveOrDestroyTheirParticles)
{
    Effect fx;
    CPSLocated* group = fx.add();
    CPSLocated* zoneOwner = fx.add();
    addParticles(*zoneOwner, 1);
    auto* near = new CFakeZone;
    auto* far = new CFakeZone;
    zoneOwner->bind(near);
    zoneOwner->bind(far);
    near->addTarget(group);
    far->addTarget(group);
    EXPECT_EQ(group->getCollisionUsers(), 2u);
    // The array of next positions exists while the group has collision users; without it there
    // would be nowhere to put the tentative moves that zones test.
    ASSERT_NE(group->getNextPos(), nullptr);

    group->newElement(CVector(), CVector(1, 0, 0), nullptr, 0, 0, false);
    group->newElement(CVector(0, 5, 0), CVector(1, 0, 0), nullptr, 0, 0, false);
    // Both zones propose a hit for particle 0, at 0.08 and at 0.03. The nearer one supplies the
    // final position and speed.
    far->proposals = {{0, 0.08f, CVector(0.08f, 0, 0), CVector(-1, 0, 0)}};
    near->proposals = {{0, 0.03f, CVector(0.03f, 0, 0), CVector(0, 1, 0)}};
    fx.system.step(0, 0.1f, nullptr);

    EXPECT_EQ(near->tests.size(), 1u);
    EXPECT_EQ(near->tests[0].first, group);
    EXPECT_EQ(near->tests[0].second, 0u);
    FxTest::expectNear(group->getPos()[0], CVector(0.03f, 0, 0), 1e-6f);
    EXPECT_EQ(group->getSpeed()[0], CVector(0, 1, 0));
    // No zone hit particle 1, so it makes its full move: speed 1 for 0.1 s along x.
    FxTest::expectNear(group->getPos()[1], CVector(0.1f, 5, 0), 1e-6f);

    // A destroying zone removes the particle it hits.
    near->setCollisionBehaviour(FXLIB::CPSZone::destroy);
    near->proposals = {{1, 0.01f, CVector(), CVector()}};
    far->proposals.clear();
    fx.system.step(0, 0.1f, nullptr);
    EXPECT_EQ(group->getSize(), 1u);
    // After the first pass the survivor moves at (0, 1, 0), so 0.1 s brings its y from 0 to 0.1.
    // The destroyed particle would have shown 5.
    EXPECT_EQ(group->getPos()[0].y, 0.1f); // the first particle is the survivor
}

// Death and collision fall in the same pass. When the death comes first, the hit must be ignored,
// or the particle would end at a place it never reached alive.
TEST(PSCollisions, AMortalParticleDeadBeforeItsHitIsNotMoved)
{
    Effect fx;
    CPSLocated* group = fx.add();
    group->setInitialLife(1.f);
    auto* renderer = new CFakeRenderer;
    group->bind(renderer);
    CPSLocated* zoneOwner = fx.add();
    addParticles(*zoneOwner, 1);
    auto* zone = new CFakeZone;
    zoneOwner->bind(zone);
    zone->addTarget(group);
    // Past 0.6 s every ageing step of a 1 s life tests for deaths.
    fx.system.step(0, 0.9f, nullptr);

    group->newElement(CVector(), CVector(1, 0, 0), nullptr, 0, 0, false);
    group->getTime()[0] = 0.99f; // dies 0.01 s into the pass, the hit is at 0.09 s
    zone->proposals = {{0, 0.09f, CVector(0.09f, 0, 0), CVector(-1, 0, 0)}};
    fx.system.step(0, 0.1f, nullptr);

    // The proposal left no hit in the record, which still reads as empty.
    EXPECT_EQ(CPSLocated::getCollisionInfo(0).dist, -1.f);
    ASSERT_EQ(renderer->deletions.size(), 1u);
    FxTest::expectNear(renderer->deletions[0].pos, CVector(0.01f, 0, 0), 1e-5f);
    // Time since death, 0.1 - 0.01 = 0.09. It equals the time of the proposed hit by coincidence.
    EXPECT_NEAR(renderer->deletions[0].time, 0.09f, 1e-5f);
}

TEST(PSLocatedForces, AForceActsOnItsTargetsOnly)
{
    Effect fx;
    CPSLocated* target = fx.add();
    CPSLocated* other = fx.add();
    CPSLocated* owner = fx.add();
    addParticles(*target, 1);
    addParticles(*other, 1);
    addParticles(*owner, 1);
    auto* force = new CFakeForce;
    owner->bind(force);
    force->addTarget(target);
    fx.system.step(0, 0.1f, nullptr);
    // One application for one pass. Neither other nor the force's own group is in the list,
    // although both hold a particle.
    EXPECT_EQ(force->applied, (std::vector<CPSLocated*>{target}));
    EXPECT_EQ(target->getSpeed()[0], CVector(0, 0, -1));
    EXPECT_EQ(other->getSpeed()[0], CVector());
}

// The dying group stores an id, and the emitters are looked up under it in the whole system, so
// the listener can sit in a different group.
TEST(PSLocatedTrigger, DeathSetsAPendingBurstOnTheEmittersOfTheStoredId)
{
    Effect fx;
    CPSLocated* dying = fx.add();
    CPSLocated* other = fx.add();
    auto* listening = new CFakeEmitter(FXLIB::CPSEmitter::onTrigger);
    auto* unrelated = new CFakeEmitter(FXLIB::CPSEmitter::onTrigger);
    other->bind(listening);
    other->bind(unrelated);
    listening->setExternalID(77);
    unrelated->setExternalID(1); // what (id != 0) would have looked up
    dying->setTriggerID(77);
    dying->setTriggerOnDeath(true);
    addParticles(*dying, 1);
    dying->deleteElement(0);
    // The trigger marks the burst as pending; nothing has been stepped yet.
    EXPECT_TRUE(listening->isBurstPending());
    EXPECT_FALSE(unrelated->isBurstPending());
}

// Queries and releases of the collision data are counted. The first query creates the next
// positions, and the last release frees them.
TEST(PSLocatedBookkeeping, CollisionUsersAndBoxes)
{
    CPSLocated group;
    group.releaseCollisionInfo(); // nothing to release: no effect
    EXPECT_EQ(group.getCollisionUsers(), 0u);
    group.queryCollisionInfo();
    EXPECT_NE(group.getNextPos(), nullptr);
    group.releaseCollisionInfo();
    // One release more than there were queries. The count is unsigned and must stay at 0 instead
    // of wrapping to a huge value, which would look like a group in use.
    group.releaseCollisionInfo();
    EXPECT_EQ(group.getCollisionUsers(), 0u);
    EXPECT_EQ(group.getNextPos(), nullptr);

    // A bindable that widens the box it is given widens the positions' box,
    // not a box around the origin.
    group.resize(4);
    auto* renderer = new CFakeRenderer;
    group.bind(renderer);
    group.newElement(CVector(5, 5, 5), CVector(), nullptr, 0, 0, false);
    group.newElement(CVector(6, 7, 8), CVector(), nullptr, 0, 0, false);
    Util::CAABBox box;
    ASSERT_TRUE(group.computeBoundingBox(box));
    EXPECT_EQ(box, Util::CAABBox(CVector(5, 5, 5), CVector(6, 7, 8)));
    renderer->grow = 1.f;
    ASSERT_TRUE(group.computeBoundingBox(box));
    // Grown by 1 on each side: 5 - 1 = 4 below, and 6, 7, 8 become 7, 8, 9 above. Handing the
    // renderer a box at the origin would have pulled the lower corner to -1.
    EXPECT_EQ(box, Util::CAABBox(CVector(4, 4, 4), CVector(7, 8, 9)));
}
} // namespace

namespace
{
TEST(PSMath, PowersOfTwoAndScaledSums)
{
    // Zero gives 1, exact powers stay as they are, and the rest round up. 51 is the size met when
    // a full group of 50 grows.
    const std::pair<uint32_t, uint32_t> powers[] = {{0, 1},   {1, 1},   {2, 2},        {3, 4},
                                                    {51, 64}, {64, 64}, {65535, 65536}};
    for (const auto& p : powers)
        EXPECT_EQ(FXLIB::nextPowerOfTwo(p.first), p.second) << p.first;

    // Seven floats: one vector round and a scalar tail, in place and apart;
    // every lane is the scalar a + s * b exactly.
    const float a[7] = {1, 2, 3, 4, 5, 6, 7.25f};
    const float b[7] = {0.1f, -1, 3, 1e-3f, 8, -0.5f, 2};
    const float s = 0.3f;
    float apart[7];
    float inPlace[7];
    std::copy(a, a + 7, inPlace);
    FXLIB::addScaledVectors(apart, a, b, s, 7);
    // The destination is also the first operand, so each value must be read before it is
    // overwritten.
    FXLIB::addScaledVectors(inPlace, inPlace, b, s, 7);
    for (int k = 0; k < 7; ++k)
    {
        const float expected = a[k] + s * b[k];
        // Compared exactly, not within a tolerance: the vector lanes and the scalar tail must
        // round alike, or a particle's result would depend on its slot.
        EXPECT_EQ(apart[k], expected) << k;
        EXPECT_EQ(inPlace[k], expected) << k;
    }
    float ages[5] = {0, 1, 2, 3, 4};
    FXLIB::addToAll(ages, 0.5f, 5);
    // With four lanes per round, index 4 is left to the scalar tail, while index 0 goes through
    // the vector part.
    EXPECT_EQ(ages[4], 4.5f);
    EXPECT_EQ(ages[0], 0.5f);
}
} // namespace
