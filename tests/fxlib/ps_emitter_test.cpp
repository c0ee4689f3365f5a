// Emitters: the regular step's variants on real groups with a test kind, the
// event emissions, the loop and for-ever checks, the six kinds with scripted
// draws, and the serial forms with their bad data.
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib/ps_zone_kinds.h"
#include "fxlib_test_util.h"
#include "log_capture.h"
#include "maker2_test_util.h"
#include "maker_test_util.h"
#include "ps_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using FXLIB::CParticleSystem;
using FXLIB::CPSEmitter;
using FXLIB::CPSLocated;
using FxTest::Bytes;
using Util::CVector;

// Emits at the source position with no speed; exposes the protected state.
class CTestKind : public CPSEmitter
{
public:
    std::string getClassName() const override { return "CTestKind"; }
    // With the position equal to the source and no speed, what the target's particles show comes
    // from the emitter's shared step alone.
    void computeEmission(const CVector& source, uint32_t, CVector& pos, CVector& speed) override
    {
        pos = source;
        speed = CVector();
    }
    using CPSEmitter::getGenerationCountOf;
    // Hands out a mutable reference so that a test can start from a count already reached.
    FXLIB::CPSValueArray<uint8_t>& counts() { return m_emissionCounts; }
};

// A source group of one immortal particle moving along x and a target group;
// one sub-step per pass below 1 s.
struct Emission
{
    // The groups and the emitter are never deleted here: attach and bind hand them over to the
    // system and the source group.
    CParticleSystem system;
    CPSLocated* source = new CPSLocated;
    CPSLocated* target = new CPSLocated;
    CTestKind* emitter = new CTestKind;

    explicit Emission(uint32_t targetMax = 1000, int32_t type = CPSEmitter::regular)
    {
        // Passes shorter than this are not split, so the counts expected below are those of a
        // single step.
        system.setTimeThreshold(1.f);
        source->resize(10);
        target->resize(targetMax);
        system.attach(source);
        system.attach(target);
        emitter->setEmissionType(type);
        // Both groups are attached and the emitter is bound before its target is set. The source
        // particle comes last, so the emitter already has a slot for it with its phase and count.
        source->bind(emitter);
        EXPECT_TRUE(emitter->setEmittedType(target));
        source->newElement(CVector(), CVector(1, 0, 0), nullptr, 0, 0, false);
    }
    void step(float dt) { system.step(0, dt, nullptr); }
};

TEST(EmitterRegular, SpreadEmissionsGetTheirOffsetsAndPositions)
{
    Emission e;
    // 0.5 s holds four periods of 0.125 s.
    e.emitter->setPeriod(0.125f);
    e.step(0.5f);
    ASSERT_EQ(e.target->getSize(), 4u);
    const float offsets[4] = {0.f, 0.125f, 0.25f, 0.375f};
    for (uint32_t j = 0; j < 4; ++j)
    {
        EXPECT_NEAR(e.target->getTime()[j], offsets[j], 1e-6f) << j; // immortal: age = offset
        // The source moves at speed 1 and ends the step at x = 0.5. A particle emitted j periods
        // before the end starts where the source was then: 0.5, 0.375, 0.25 and 0.125.
        EXPECT_NEAR(e.target->getPos()[j].x, 0.5f - offsets[j], 1e-6f) << j;
    }
    // The step is a whole number of periods, so no time is carried over.
    EXPECT_NEAR(e.emitter->getPhases()[0], 0.f, 1e-6f);
}

TEST(EmitterRegular, ALargePhaseGivesAtMostOneStepOfEmissions)
{
    for (uint32_t targetMax : {1000u, 3u})
    {
        Emission e(targetMax);
        e.emitter->setPeriod(0.125f);
        // Set after the particle exists, since the slot is made with it. Taken as it is, (10 +
        // 0.5) / 0.125 would ask for 84 emissions; the phase is limited to one period before the
        // step is added.
        e.emitter->getPhases()[0] = 10.f;
        e.step(0.5f);
        // floor((P + dt) / P) = 5, never more than the target holds.
        EXPECT_EQ(e.target->getSize(), std::min(5u, targetMax));
    }
}

TEST(EmitterRegular, AZeroPeriodEmitsEveryFrameOfSeventyFiveOrEveryStep)
{
    // With the flag set, a period of 0 is replaced by 1/75 s; without it, the emitter fires once
    // in each step whatever its length.
    for (bool b3 : {true, false})
    {
        Emission e;
        e.system.setFlagsB(CParticleSystem::EmissionKernelFlag, b3);
        e.emitter->setPeriod(0.f);
        e.step(0.1f);
        EXPECT_EQ(e.target->getSize(), b3 ? 7u : 1u) << b3; // 0.1 s holds 7.5 periods of 1/75 s
    }
    // A negative or NaN period counts as 0.
    for (float bad : {-0.5f, std::nanf("")})
    {
        // A NaN fails every ordinary comparison, so it needs the same fallback as a negative
        // value. Both end up with the 7 emissions of a zero period.
        Emission e;
        e.emitter->setPeriod(bad);
        e.step(0.1f);
        EXPECT_EQ(e.target->getSize(), 7u) << bad;
    }
}

TEST(EmitterRegular, TheMaximumCountStopsTheEmitter)
{
    Emission e;
    e.emitter->setPeriod(0.1f);
    e.emitter->setMaxEmissionCount(3);
    e.step(0.5f); // 5 due
    EXPECT_EQ(e.target->getSize(), 3u);
    EXPECT_EQ(e.emitter->getEmissionCounts()[0], 3u);
    // The step in which the maximum is reached is cut from 5 emissions to 3, and later steps add
    // nothing.
    e.step(0.5f);
    EXPECT_EQ(e.target->getSize(), 3u);
}

TEST(EmitterRegular, CountsAddUpInThirtyTwoBits)
{
    Emission e;
    e.emitter->setPeriod(1.f / 256.f);
    // Set before the count is touched, as the counts are kept only while there is a maximum.
    e.emitter->setMaxEmissionCount(200);
    e.emitter->counts()[0] = 100;
    // 100 already emitted plus 200 due is 300, over the maximum, so only 100 may still go out.
    // Wrapped to 44, the sum would look below 200 and let all of them through.
    e.step(200.f / 256.f); // 200 due; an 8-bit sum would wrap to 44
    EXPECT_EQ(e.target->getSize(), 100u);
    EXPECT_EQ(e.emitter->getEmissionCounts()[0], 200u);
}

TEST(EmitterRegular, TheDelayComesBeforeTheFirstPeriod)
{
    Emission e;
    // Without spreading, emissions belong to whole steps, so the steps in which the target grows
    // can be listed exactly.
    e.emitter->setFlag(CPSEmitter::spreadEmission, false);
    e.emitter->setEmissionDelay(1.f);
    e.emitter->setPeriod(0.5f);
    std::vector<int> emittingSteps;
    for (int k = 1; k <= 10; ++k)
    {
        const uint32_t before = e.target->getSize();
        e.step(0.25f);
        if (e.target->getSize() != before)
            emittingSteps.push_back(k);
    }
    // The delay of 1 s takes four steps of 0.25 s and the first period two more, hence step 6.
    // Each further period is two steps.
    EXPECT_EQ(emittingSteps, (std::vector<int>{6, 8, 10})); // at 1.5 s, then every 0.5 s
}

TEST(EmitterRegular, TheLODFactorScalesPhasesAndCounts)
{
    // Viewer at the maximum distance: the degradation is the minimum ratio.
    Util::CMatrix34 view = Util::CMatrix34::Identity;
    view.t = CVector(-300, 0, 0);
    {
        Emission e;
        e.system.setFlagsA(CParticleSystem::AutoLOD, true);
        // Only half of the time counts: 0.25 x 0.5 = 0.125 of a 0.25 s period after the first
        // step, and the full period after the second.
        e.system.setMinAutoLODRatio(0.5f);
        e.system.setViewMatrix(view);
        e.emitter->setFlag(CPSEmitter::spreadEmission, false);
        e.emitter->setPeriod(0.25f);
        e.emitter->setGenerationCount(3);
        e.step(0.25f);
        EXPECT_EQ(e.target->getSize(), 0u); // the phase advanced by half a period
        e.step(0.25f);
        EXPECT_EQ(e.target->getSize(), 1u); // trunc(3 x 0.5)
    }
    {
        Emission e;
        e.system.setFlagsA(CParticleSystem::AutoLOD, true);
        // A ratio of 0 stops the phase entirely. Fifty periods of 0.01 s fit in the step, yet
        // nothing may be emitted.
        e.system.setMinAutoLODRatio(0.f);
        e.system.setViewMatrix(view);
        e.emitter->setPeriod(0.01f);
        e.step(0.5f);
        EXPECT_EQ(e.target->getSize(), 0u);
    }
}

TEST(EmitterEvents, DeathBurstBounceAndOnce)
{
    {
        Emission e(1000, CPSEmitter::onDeath);
        e.emitter->setGenerationCount(2);
        // Two generations from one death give two particles, without any step being run.
        e.source->deleteElement(0); // outside the loop: created now
        EXPECT_EQ(e.target->getSize(), 2u);
    }
    {
        Emission e(1000, CPSEmitter::onDeath);
        // The life ends halfway through the step. The new particle is as old as the rest of the
        // step, 0.1 - 0.05 = 0.05 s.
        e.source->setInitialLife(0.05f);
        e.step(0.1f); // dies 0.05 s into the step: posted with the time left
        ASSERT_EQ(e.target->getSize(), 1u);
        EXPECT_NEAR(e.target->getTime()[0], 0.05f, 1e-5f);
    }
    {
        Emission e(1000, CPSEmitter::onTrigger);
        e.emitter->setGenerationCount(0);
        // The burst waits for the next step, which carries it out and clears the pending mark, so
        // one request emits once.
        e.emitter->setBurstPending();
        e.step(0.1f);
        EXPECT_EQ(e.target->getSize(), 1u); // a count of 0 still emits 1
        EXPECT_FALSE(e.emitter->isBurstPending());
    }
    {
        Emission e(1000, CPSEmitter::onBounce);
        CPSLocated* zoneOwner = new CPSLocated;
        e.system.attach(zoneOwner);
        // The zone is placed by a particle of its owner group, so without this element there would
        // be no plane to hit.
        zoneOwner->newElement(CVector(), CVector(), nullptr, 0, 0, false);
        auto* plane = new FXLIB::CPSZonePlane; // z = 0: the source slides on it
        zoneOwner->bind(plane);
        // A zone acts only on the groups added as its targets.
        plane->addTarget(e.source);
        e.step(0.1f);
        EXPECT_EQ(e.target->getSize(), 1u);
    }
    {
        Emission e(1000, CPSEmitter::once);
        e.step(0.1f);
        ASSERT_EQ(e.target->getSize(), 1u);
        EXPECT_NEAR(e.target->getPos()[0].x, 0.f, 1e-6f); // from the start-of-step position
        e.step(0.1f);
        EXPECT_EQ(e.target->getSize(), 1u); // once
    }
}

TEST(EmitterChecks, EmitForeverLoopsAndRefusals)
{
    struct Case
    {
        int32_t type;
        uint8_t maxCount;
        bool mortal;
        bool forever;
    };
    // A regular, death or bounce emitter counts as emitting for ever when its owner is immortal
    // and no maximum is set. A maximum, a finite life of the owner or the type once makes the
    // answer false.
    const Case cases[] = {
        {CPSEmitter::regular, 0, false, true},    {CPSEmitter::regular, 3, false, false},
        {CPSEmitter::onDeath, 0, false, true},    {CPSEmitter::onBounce, 0, false, true},
        {CPSEmitter::onTrigger, 2, false, false}, {CPSEmitter::once, 0, false, false},
        {CPSEmitter::regular, 0, true, false},
    };
    for (const Case& c : cases)
    {
        CPSLocated group;
        auto* emitter = new CTestKind;
        group.bind(emitter);
        emitter->setEmissionType(c.type);
        emitter->setMaxEmissionCount(c.maxCount);
        // Groups start out immortal, so only this case gives its particles an end.
        if (c.mortal)
            group.setInitialLife(1.f);
        EXPECT_EQ(emitter->testEmitForever(), c.forever) << c.type;
    }
    {
        // An emitter without an owner cannot know the life of its particles. It logs a message and
        // gives the cautious answer, true.
        CTestKind loose;
        LogCapture log;
        EXPECT_TRUE(loose.testEmitForever());
        EXPECT_EQ(log.text(), "<CPSEmitter::testEmitForever> The emitter should be inserted in a CPSLocated "
                              "instance for this call to work.\n");
    }

    Emission e;
    EXPECT_FALSE(e.emitter->checkLoop());
    // Null is accepted and clears the target; setting it again then works as before.
    EXPECT_TRUE(e.emitter->setEmittedType(nullptr));
    EXPECT_TRUE(e.emitter->setEmittedType(e.target));
    auto* back = new CTestKind;
    e.target->bind(back);
    // Source already emits into target, so an emitter in target aimed at source closes the circle.
    // It is refused with the flag either way, and the emitted type stays null.
    for (bool bypass : {false, true})
    {
        e.system.setFlagsB(CParticleSystem::BypassIntegrationStepLimit, bypass);
        LogCapture log;
        EXPECT_FALSE(back->setEmittedType(e.source)) << bypass; // a loop
        EXPECT_EQ(back->getEmittedType(), nullptr);
        EXPECT_EQ(log.text(),
                  "<CPSLocated::setEmittedType> Can't set new emitted type : this causes the system to "
                  "last forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. New "
                  "emitted type is not set\n");
    }
    e.system.setFlagsB(CParticleSystem::BypassIntegrationStepLimit, false);

    // A loop made behind the check's back: source -> target -> source.
    auto* looping = new FxTest::CFakeEmitter;
    e.target->bind(looping);
    looping->setEmittedType(e.source);
    // The loop is found from an emitter inside it, and the system as a whole reports it too.
    EXPECT_TRUE(e.emitter->checkLoop());
    EXPECT_TRUE(e.system.hasEmitterEmittingForever());
}

TEST(EmitterChecks, GenerationCountsAreCapped)
{
    CTestKind emitter;
    // 70000 does not fit in 16 bits. It is limited to 65535 when read for a particle, where plain
    // truncation would give 4464.
    emitter.setGenerationCount(70000);
    EXPECT_EQ(emitter.getGenerationCountOf(0), 65535u);
}

// --- kinds ---------------------------------------------------------------------------

struct KindFixture
{
    CParticleSystem system;
    CPSLocated* source = new CPSLocated;
    CPSLocated* target = new CPSLocated;
    KindFixture()
    {
        source->resize(4);
        target->resize(100);
        system.attach(source);
        system.attach(target);
    }
    // Binds first and makes the particle afterwards, and only once. The first kind is therefore
    // told of a new particle, while those bound later join a group that already has one and must
    // size their per-particle data for it.
    template <class K> K* bind(K* kind)
    {
        source->bind(kind);
        kind->setEmittedType(target);
        if (source->getSize() == 0)
            source->newElement(CVector(1, 2, 3), CVector(), nullptr, 0, 0, false);
        return kind;
    }
    // Calls the kind's own mapping directly, so speed inheritance, frames and phases of the
    // regular step play no part in the result.
    CVector emit(CPSEmitter* kind, CVector* speed = nullptr)
    {
        CVector pos, s;
        kind->computeEmission(source->getPos()[0], 0, pos, s);
        if (speed)
            *speed = s;
        return pos;
    }
};

TEST(EmitterKinds, ScriptedDrawsFollowEachMapping)
{
    KindFixture fx;
    CVector speed;
    auto* omni = fx.bind(new FXLIB::CPSEmitterOmni);
    Util::srand15(465048715); // the next three draws are each 500 modulo 1000
    EXPECT_EQ(fx.emit(omni, &speed), CVector(1, 2, 3));
    // Three equal draws from the middle of the range give a zero direction. The speed must come
    // out as zero, not as the NaN of a division by a zero length.
    EXPECT_EQ(speed, CVector());

    auto* directional = new FXLIB::CPSEmitterDirectionnal;
    fx.bind(directional);
    // The direction is not normalized by this kind: its length of 2 times the speed of 3 gives 6.
    directional->setDirection(CVector(0, 0, 2));
    directional->setEmitSpeed(3.f);
    fx.emit(directional, &speed);
    EXPECT_EQ(speed, CVector(0, 0, 6));

    auto* conic = new FXLIB::CPSEmitterConic;
    fx.bind(conic);
    // A cone of radius 0 leaves only its axis. Here the direction is normalized: (0, 3, 4) / 5 =
    // (0, 0.6, 0.8).
    conic->setConeRadius(0.f);
    conic->setDirection(CVector(0, 3, 4));
    fx.emit(conic, &speed);
    FxTest::expectNear(speed, CVector(0, 0.6f, 0.8f), 1e-6f);

    auto* radial = new FXLIB::CPSRadialEmitter;
    fx.bind(radial);
    fx.emit(radial, &speed);
    EXPECT_NEAR(speed.z, 0.f, 1e-6f); // perpendicular to (0, 0, 1)
    EXPECT_NEAR(speed.norm(), 1.f, 1e-5f);

    auto* sphere = new FXLIB::CPSSphericalEmitter;
    fx.bind(sphere);
    // Particles start on the surface of the sphere, so the distance to the source is the radius, 1
    // by default.
    EXPECT_NEAR((fx.emit(sphere, &speed) - CVector(1, 2, 3)).norm(), 1.f, 1e-5f);
    // A radius of 0 must collapse onto the source exactly.
    sphere->setUniformScale(0, 0.f);
    EXPECT_EQ(fx.emit(sphere), CVector(1, 2, 3));

    auto* rectangle = new FXLIB::CPSEmitterRectangle;
    fx.bind(rectangle);
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    // The axes are a cyclic swap of x, y and z, so a mix-up of rows and columns or of two axes
    // would show in the checks below.
    m.setRot(CVector(0, 1, 0), CVector(0, 0, 1), CVector(1, 0, 0));
    m.t = CVector(5, 0, 0);
    rectangle->setMatrix(0, m);
    // The positions are random, so the test repeats and checks only what holds for each of them:
    // the first two columns span the y-z plane, and x therefore stays at the 5 of the translation.
    for (int k = 0; k < 20; ++k)
    {
        const CVector p = fx.emit(rectangle, &speed);
        EXPECT_EQ(p.x, 5.f);                                 // in the plane of the first two columns
        FxTest::expectNear(speed, CVector(-1, 0, 0), 1e-6f); // direction (0, 0, -1) along X x Y
    }
    // The matrix is compared column by column, to show that position, axes and size survive being
    // set and read back.
    const Util::CMatrix34 back = rectangle->getMatrix(0);
    EXPECT_EQ(back.m.getI(), CVector(0, 1, 0));
    EXPECT_EQ(back.m.getJ(), CVector(0, 0, 1));
    EXPECT_EQ(back.m.getK(), CVector(1, 0, 0));
    EXPECT_EQ(back.t, CVector(5, 0, 0));
}

template <class K> std::vector<uint8_t> writeKind(K& kind)
{
    Util::CMemoryStream out;
    out.setSequentialIds(true);
    CPSEmitter* p = &kind;
    out.serialPtr(p);
    return out.getBuffer();
}

TEST(EmitterKinds, EveryKindReadsBackToTheSameBytes)
{
    FXLIB::registerClasses();
    // Both registrations come before the copy is made, because groups, emitters and makers are
    // created again from their class names.
    FXLIB::registerAttribMakers();
    CParticleSystem system;
    CPSLocated* source = new CPSLocated;
    source->resize(4);
    system.attach(source);
    std::vector<CPSEmitter*> kinds = {new FXLIB::CPSEmitterOmni,      new FXLIB::CPSEmitterDirectionnal,
                                      new FXLIB::CPSRadialEmitter,    new FXLIB::CPSEmitterConic,
                                      new FXLIB::CPSSphericalEmitter, new FXLIB::CPSEmitterRectangle};
    for (CPSEmitter* kind : kinds)
        source->bind(kind);
    // The particles come after the binding, so that each of the six kinds has data for two of them
    // to store.
    source->newElement(CVector(1, 0, 0), CVector(), nullptr, 0, 0, false);
    source->newElement(CVector(2, 0, 0), CVector(), nullptr, 0, 0, false);
    // The index is looked up instead of assumed, as the group's order of bindables need not be the
    // order of binding. The value 4 for the second particle, like the settings below, differs from
    // the defaults, so losing it would change the bytes.
    static_cast<FXLIB::CPSSphericalEmitter*>(source->getBindable(source->getIndexOf(kinds[4])))
        ->setUniformScale(1, 4.f);
    kinds[0]->setMaxEmissionCount(3);
    kinds[1]->setEmissionType(CPSEmitter::onDeath);

    CParticleSystemShape shape;
    shape.setSystem(&system);
    // The shape stores the system as bytes and builds a new one from them. Storing the copy in a
    // second shape and comparing the bytes covers every stored field without naming each.
    std::unique_ptr<CParticleSystem> copy(shape.createSystem());
    ASSERT_TRUE(copy);
    CParticleSystemShape again;
    again.setSystem(copy.get());
    EXPECT_EQ(again.getSystemBytes(), shape.getSystemBytes());
    auto* group = static_cast<CPSLocated*>(copy->getProcess(0));
    // Stops the test here if the number is wrong, since the loop below indexes six bindables in
    // both groups.
    ASSERT_EQ(group->getNumBindables(), 6u);
    for (uint32_t k = 0; k < 6; ++k)
        EXPECT_EQ(group->getBindable(k)->getClassName(), source->getBindable(k)->getClassName());

    // The radial emitter's data starts with its own version, then the
    // directional one's.
    FXLIB::CPSRadialEmitter radial;
    Util::CMemoryStream out;
    radial.serial(out);
    // Guards the three byte accesses that follow.
    ASSERT_GE(out.getBuffer().size(), 3u);
    EXPECT_EQ(out.getBuffer()[0], 1u);
    EXPECT_EQ(out.getBuffer()[1], 1u);
    EXPECT_EQ(out.getBuffer()[2], 6u); // then the emitter part
}

// An emitter part of `version` for a regular emitter owned by group id 2.
Bytes emitterPart(int version, uint8_t sameFrame, uint32_t phases)
{
    // Builds the record in the order in which the emitter reads it, leaving out the fields a given
    // version does not have. One helper thus covers several versions and, through `phases`, arrays
    // of the wrong length.
    Bytes b;
    b.u8(uint8_t(version)).u8(4).i64(2).i32(0).str("").u32(0); // bindable part
    b.i64(0);                                                  // no emitted type
    // The phase array has room for 8 and holds as many values as the caller asks for, whether or
    // not this fits the owner.
    b.u8(5).u32(8).u32(phases);
    for (uint32_t k = 0; k < phases; ++k)
        b.f32(0.5f);
    b.f32(0.f).u8(0).i32(0); // inheritance, along speed, regular
    b.u8(0).f32(0.25f);      // period
    // Delay and maximum count exist from version 3 on.
    if (version >= 3)
        b.f32(0.5f).u8(2); // delay, maximum
    b.u8(0).u32(3);        // generation count
    // The same-frame byte is present only in versions 2 to 5; from version 6 on a flag and an
    // explicit frame number at the end of the record take its place.
    if (version >= 2 && version <= 5)
        b.u8(sameFrame);
    if (version >= 4)
        b.u8(1);
    if (version >= 5)
        b.u8(0);
    if (version >= 6)
        b.u8(1).i32(2);
    return b;
}

TEST(EmitterSerial, FixturesOfOlderVersionsAndBadArrays)
{
    struct Case
    {
        int version;
        uint8_t sameFrame;
        uint32_t phases;
        bool useEmissionFrame;
        int32_t emissionFrame;
    };
    // In the older versions the frame is derived from the same-frame byte: 1 means no emission
    // frame, 0 means emission frame 1. Version 6 stores the frame itself, here 2.
    const Case cases[] = {
        {2, 1, 2, false, 0}, {4, 0, 2, true, 1},
        {5, 0, 2, true, 1},  {6, 0, 1, true, 2}, // one phase short: brought to the owner's count
        {6, 0, 5, true, 2},                      // three too many: dropped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        CPSLocated owner;
        // The owner has two particles and room for 8, the figures the phase array must end up with
        // whatever the record says.
        owner.resize(8);
        owner.newElement(CVector(), CVector(), nullptr, 0, 0, false);
        owner.newElement(CVector(), CVector(), nullptr, 0, 0, false);
        CTestKind emitter;
        Util::CMemoryStream in;
        FxTest::openForReading(in, emitterPart(c.version, c.sameFrame, c.phases).get());
        // Makes id 2 known to the stream, so that the owner pointer in the record resolves to this
        // group instead of being read as a new object.
        in.recordObject(2, &owner);
        emitter.serial(in);
        // Nothing may be left over. A field read for the wrong version would leave bytes behind or
        // run past the end.
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_EQ(emitter.getOwner(), &owner);
        EXPECT_EQ(emitter.getPhases().getSize(), 2u);
        EXPECT_EQ(emitter.getPhases().getMaxSize(), 8u);
        EXPECT_EQ(emitter.getPeriod(), 0.25f);
        EXPECT_EQ(emitter.getGenerationCount(), 3u);
        // A record older than version 3 has no delay, and the emitter keeps 0.
        EXPECT_EQ(emitter.getEmissionDelay(), c.version >= 3 ? 0.5f : 0.f);
        EXPECT_EQ((emitter.getFlags() & CPSEmitter::useEmissionFrame) != 0, c.useEmissionFrame);
        EXPECT_EQ(emitter.getEmissionFrame(), c.emissionFrame);
        EXPECT_EQ(emitter.getEmissionCounts().getSize(),
                  c.version >= 3 ? 2u : 0u); // kept while a maximum is set
    }
    {
        CTestKind emitter;
        Util::CMemoryStream in;
        // The version is checked first, so a single byte is enough to be refused.
        FxTest::openForReading(in, Bytes().u8(7).get());
        EXPECT_THROW(emitter.serial(in), Util::EVersionException);
    }
}
} // namespace

namespace
{
TEST(EmitterKernels, InheritanceAlongSpeedAndPeriodMakers)
{
    {
        Emission e; // the owner moves along +x at 1
        auto* directional = new FXLIB::CPSEmitterDirectionnal;
        e.source->bind(directional);
        directional->setEmittedType(e.target);
        directional->setSpeedInheritance(0.5f);
        // Emits at once, outside a step. The kind's own speed (0, 0, 1) plus half of the owner's
        // (1, 0, 0) gives (0.5, 0, 1).
        directional->emitFromParticleNow(0, 1);
        ASSERT_EQ(e.target->getSize(), 1u);
        FxTest::expectNear(e.target->getSpeed()[0], CVector(0.5f, 0, 1), 1e-6f);

        // Along the owner's speed: the kind's z axis becomes the owner's
        // direction of motion.
        directional->setSpeedInheritance(0.f);
        directional->setFlag(CPSEmitter::emitAlongOwnerSpeed, true);
        directional->emitFromParticleNow(0, 1);
        ASSERT_EQ(e.target->getSize(), 2u);
        FxTest::expectNear(e.target->getSpeed()[1], CVector(1, 0, 0), 1e-6f);
    }
    // A period maker whose values may be 0: its zeros become 1/75 s when the
    // answer is the buffer, stay 0 (every step) when it is the maker's own
    // storage.
    for (bool ownStorage : {false, true})
    {
        Emission e;
        auto* maker = new FxTest::CFakeMaker<float>("period", nullptr, [](uint32_t) { return 0.f; });
        // The range tells the emitter that a value of 0 is possible, which is what calls for the
        // replacement of zeros.
        maker->minValue = 0.f;
        maker->maxValue = 1.f;
        // A maker may answer with its own array instead of filling the buffer it was given. Those
        // values belong to the maker and are not changed, so the zero remains and gives one
        // emission per step.
        if (ownStorage)
            maker->ownStorage = {0.f};
        e.emitter->setPeriodMaker(maker);
        e.step(0.1f);
        EXPECT_EQ(e.target->getSize(), ownStorage ? 1u : 7u) << ownStorage;
    }
}

TEST(EmitterSerial, BadKindAndZoneDataIsRefused)
{
    FXLIB::registerClasses();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool endOfData; // else a version error
    };
    // Each record starts with an object id and a class name, then the versions from the derived
    // class inwards. The last case has valid versions but claims 0x10000000 phases, a gigabyte of
    // floats, with no bytes after it; this must end as missing data.
    const Case cases[] = {
        {"omni version 2", Bytes().i64(1).str("CPSEmitterOmni").u8(2).get(), false},
        {"emitter part version 7", Bytes().i64(1).str("CPSEmitterConic").u8(1).u8(1).u8(7).get(), false},
        {"plane version 2", Bytes().i64(1).str("CPSZonePlane").u8(2).get(), false},
        {"phases beyond the data",
         Bytes()
             .i64(1)
             .str("CPSEmitterOmni")
             .u8(1)
             .u8(6)
             .u8(4)
             .i64(0)
             .i32(0)
             .str("")
             .u32(0)
             .i64(0)
             .u8(5)
             .u32(8)
             .u32(0x10000000)
             .get(),
         true},
    };
    for (const Case& c : cases)
    {
        Util::CMemoryStream in;
        FxTest::openForReading(in, c.bytes);
        // Starts as null, so the delete below is harmless even if the read fails before creating
        // an object.
        FXLIB::CPSLocatedBindable* read = nullptr;
        if (c.endOfData)
            EXPECT_THROW(in.serialPtr(read), Util::EStreamEndOfData) << c.what;
        else
            EXPECT_THROW(in.serialPtr(read), Util::EVersionException) << c.what;
        delete read; // handed over before its data was read
    }
}
} // namespace

namespace
{
TEST(EmitterMakers, MakersKeepingStateHearOfEveryParticle)
{
    // Declared before the group and so destroyed after it: the makers owned by the emitter hold
    // its address until the group is gone.
    std::vector<FxTest::CMakerCall> log;
    CPSLocated group;
    group.resize(8);
    auto* emitter = new FXLIB::CPSEmitterOmni;
    group.bind(emitter);
    // The final true marks a maker that keeps a state per particle. Such makers must be told of
    // each creation, deletion and change of capacity to stay in step with the group.
    emitter->setPeriodMaker(new FxTest::CFakeMaker<float>(
        "period", &log, [](uint32_t) { return 1.f; }, true));
    emitter->setEmitSpeedMaker(new FxTest::CFakeMaker<float>(
        "speed", &log, [](uint32_t) { return 1.f; }, true));
    // A maker without state hears nothing.
    emitter->setGenerationCountMaker(new FxTest::CFakeMaker<uint32_t>(
        "count", &log, [](uint32_t) { return 1u; }, false));
    // Drops what was logged while the makers were being set, leaving only the calls caused by the
    // group.
    log.clear();
    group.newElement(CVector(), CVector(), nullptr, 0, 0, false);
    group.newElement(CVector(), CVector(), nullptr, 0, 0, false);
    group.deleteElement(0);
    group.resize(4);
    for (const char* who : {"period", "speed"})
    {
        std::vector<std::string> seen;
        for (const FxTest::CMakerCall& call : FxTest::callsOf(log, who))
            seen.push_back(call.what);
        // The calls must come in the order of the group's changes, once per change, for both
        // makers.
        EXPECT_EQ(seen, (std::vector<std::string>{"created", "created", "deleted", "capacity"})) << who;
    }
    EXPECT_TRUE(FxTest::callsOf(log, "count").empty());
}
} // namespace

namespace
{
TEST(EmitterFrames, TheEmissionFrameDecidesTheNewParticlesFrameAndTheUserMatrixUse)
{
    CTestKind emitter;
    EXPECT_EQ(emitter.getUserMatrixUsageCount(), 0u);
    emitter.setFlag(CPSEmitter::useEmissionFrame, true);
    emitter.setEmissionFrame(2);
    // Emission frame 2 is the user matrix's, so the emitter counts as one user of it.
    EXPECT_EQ(emitter.getUserMatrixUsageCount(), 1u);
    emitter.setFlag(CPSEmitter::emitAlongOwnerSpeed, true);
    // Emitting along the owner's speed takes its axes from the motion, which leaves the emission
    // frame unused and drops the count back to 0.
    EXPECT_EQ(emitter.getUserMatrixUsageCount(), 0u);

    // World-frame particles from a system-frame owner: the new particle's
    // speed is taken into the target's frame from the emission frame.
    Emission e;
    Util::CMatrix34 matrix = Util::CMatrix34::Identity;
    // A scale of 2 makes the two frames differ in length, so a missing conversion would leave the
    // speed at 1.
    matrix.setScale(2, 2, 2);
    e.system.setSystemMatrix(&matrix);
    auto* directional = new FXLIB::CPSEmitterDirectionnal;
    e.source->bind(directional);
    directional->setEmittedType(e.target);
    directional->setDirection(CVector(0, 0, 1));
    // Mode 0: the target keeps its particles in the system's frame.
    e.target->setFrameMode(0);
    directional->setFlag(CPSEmitter::useEmissionFrame, true);
    directional->setEmissionFrame(1); // the speed is given in world frame
    directional->emitFromParticleNow(0, 1);
    ASSERT_EQ(e.target->getSize(), 1u);
    FxTest::expectNear(e.target->getSpeed()[0], CVector(0, 0, 0.5f), 1e-6f); // world -> system: halved
}
} // namespace
