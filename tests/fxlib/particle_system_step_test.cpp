// The particle system's passes, process order, duration, presets, bypass and
// box, driven through recording fakes.
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib_test_util.h"
#include "log_capture.h"
#include "ps_fakes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FxTest::CFakeEmitter;
using FxTest::CFakeRenderer;
using Util::CVector;

// Attaches first and fills afterwards, leaving particle i at x = i. The returned pointer is
// borrowed: the system deletes its groups, so callers must not. With the defaults the group is
// empty and its particles would stand still.
CPSLocated* addGroup(CParticleSystem& system, uint32_t particles = 0, const CVector& speed = {})
{
    auto* group = new CPSLocated;
    // Room is made before any particle is added; 100 is far above the one particle that the tests
    // here ask for.
    group->resize(100);
    EXPECT_TRUE(system.attach(group));
    for (uint32_t i = 0; i < particles; ++i)
        group->newElement(CVector(float(i), 0, 0), speed, nullptr, 0, 0, false);
    return group;
}

// Binding hands the emitter to `owner`, whose particles are the sources; `emitted` is only the
// group that receives the new particles. These links are what the process order, the duration and
// the removal tests work on.
CFakeEmitter* addEmitter(CPSLocated* owner, CPSLocated* emitted)
{
    auto* emitter = new CFakeEmitter;
    EXPECT_TRUE(owner->bind(emitter));
    emitter->setEmittedType(emitted);
    return emitter;
}

// The viewer `d` away from the system along x.
void placeViewer(CParticleSystem& system, float d)
{
    Util::CMatrix34 view = Util::CMatrix34::Identity;
    // A view matrix takes world positions into the viewer's space, so a viewer standing at +d
    // shows up as a translation of -d.
    view.t = CVector(-d, 0, 0);
    system.setViewMatrix(view);
}

TEST(ParticleSystemStep, SubStepsFollowTheThresholdTheCapAndTheFlags)
{
    struct Case
    {
        float elapsed;
        bool keepThreshold; // A3
        bool emitThreshold; // B0
        uint32_t n;
        float integration;
        float emission;
    };
    // For 0.5 over two passes, the first flag decides whether a pass is held to 0.15 or stretches
    // to 0.5 / 2 = 0.25. In the last row integration stays at 0.15 while emission still covers the
    // whole 0.25.
    const Case cases[] = {
        {0.2f, true, false, 2, 0.1f, 0.1f},    {0.5f, true, false, 2, 0.15f, 0.15f},
        {0.5f, false, false, 2, 0.25f, 0.25f}, {0.15f, true, false, 1, 0.15f, 0.15f},
        {0.5f, true, true, 2, 0.15f, 0.25f},
    };
    for (const Case& c : cases)
    {
        CParticleSystem system;
        system.setFlagsA(CParticleSystem::KeepEllapsedTimeForLife, c.keepThreshold);
        system.setFlagsB(CParticleSystem::EmitThreshold, c.emitThreshold);
        CPSLocated* group = addGroup(system, 1);
        auto* renderer = new CFakeRenderer;
        group->bind(renderer);
        std::vector<std::pair<float, float>> seen;
        // The step lengths are static members of the system class, so they are sampled from inside
        // a pass, through the renderer's callback, rather than after the call returns.
        renderer->onStep = [&](uint32_t pass)
        {
            if (pass == 0)
                seen.emplace_back(CParticleSystem::integrationStep, CParticleSystem::emissionStep);
        };
        system.step(0, c.elapsed, nullptr);
        // Stops here on a wrong count, since the loop below would accept an empty or short list
        // without complaint.
        ASSERT_EQ(seen.size(), c.n) << c.elapsed;
        for (const auto& steps : seen)
        {
            EXPECT_NEAR(steps.first, c.integration, 1e-6f) << c.elapsed;
            EXPECT_NEAR(steps.second, c.emission, 1e-6f) << c.elapsed;
        }
        // The date advances by the emission step, not the integration step: the last row reaches 2
        // x 0.25 = 0.5 although its particles were integrated for only 0.3.
        EXPECT_NEAR(system.getSystemDate(), c.n * c.emission, 1e-6f);
        EXPECT_EQ(CParticleSystem::emissionRatio, 0.f); // only inside a pass
    }
}

// The offset is measured from where the system ends the call, so the last pass has a zero offset
// and earlier ones trail behind it. After a jump every pass has a zero offset.
TEST(ParticleSystemStep, TheSystemMoveIsInterpolatedUnlessItJumped)
{
    CParticleSystem system;
    Util::CMatrix34 matrix = Util::CMatrix34::Identity;
    system.setSystemMatrix(&matrix);
    CPSLocated* group = addGroup(system, 1);
    auto* renderer = new CFakeRenderer;
    group->bind(renderer);
    std::vector<CVector> offsets;
    renderer->onStep = [&](uint32_t pass)
    {
        if (pass == 0)
            offsets.push_back(system.getSystemPosOffset());
    };

    matrix.t = CVector(10, 0, 0); // placed for the first time: no trail
    system.setSystemMatrix(&matrix);
    system.step(0, 0.2f, nullptr);
    EXPECT_EQ(offsets, (std::vector<CVector>{CVector(), CVector()}));

    system.setFlagsC(CParticleSystem::MatrixJump, false);
    system.step(0, 0.2f, nullptr); // the previous pass's jump still holds
    // Drops what the two earlier calls recorded, so the indices below refer to the next call only.
    offsets.clear();
    // No second setSystemMatrix here: the system was given a pointer to this matrix and sees the
    // new position through it, which also means the matrix must outlive the steps.
    matrix.t = CVector(20, 0, 0);
    system.step(0, 0.2f, nullptr);
    ASSERT_EQ(offsets.size(), 2u);
    // 0.2 gives two passes. The move from 10 to 20 is at 15 after the first, which is 15 - 20 = -5
    // from the final place.
    FxTest::expectNear(offsets[0], CVector(-5, 0, 0), 1e-5f);
    FxTest::expectNear(offsets[1], CVector(), 1e-5f);
}

// Groups are ordered so that each comes after the groups emitting into it. Groups 3 and 4 emit
// into each other, so neither can ever be first and both are missing from the order.
TEST(ParticleSystemOrder, EmittersComeFirstAndACycleIsLeftOut)
{
    CParticleSystem system;
    CPSLocated* g[5];
    for (auto& group : g)
        group = addGroup(system, 1, CVector(1, 0, 0));
    // Group 2 is fed by both 0 and 1, and 1 is fed by 0, which leaves 0, 1, 2 as the only valid
    // order.
    addEmitter(g[0], g[1]);
    addEmitter(g[0], g[2]);
    addEmitter(g[1], g[2]);
    addEmitter(g[3], g[4]);
    addEmitter(g[4], g[3]);
    std::vector<uint32_t> order;
    system.buildProcessOrder(order);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(system.hasEmitterEmittingForever());

    system.step(0, 0.1f, nullptr);
    EXPECT_NEAR(g[0]->getPos()[0].x, 0.1f, 1e-6f);
    EXPECT_EQ(g[3]->getPos()[0].x, 0.f); // on the cycle: never integrated
}

// Two orders are kept separately: one in the shape, used when a shape is passed to step, and one
// in the system, used when null is passed. Attaching a process refreshes neither once it has been
// made.
TEST(ParticleSystemOrder, TheOrderIsComputedOncePerShapeOrPerSystem)
{
    CParticleSystemShape shape;
    CParticleSystem system;
    CPSLocated* first = addGroup(system, 1, CVector(1, 0, 0));
    system.step(0, 0.1f, &shape);
    EXPECT_EQ(shape.getProcessOrder(), (std::vector<uint32_t>{0}));

    // A process attached afterwards is not in the kept orders.
    CPSLocated* late = addGroup(system, 1, CVector(1, 0, 0));
    // The shape still holds {0}, so the late group is skipped although it is attached.
    system.step(0, 0.1f, &shape);
    EXPECT_EQ(late->getPos()[0].x, 0.f);
    system.step(0, 0.1f, nullptr); // the system's own order: made now, then kept
    EXPECT_NEAR(late->getPos()[0].x, 0.1f, 1e-6f);
    addGroup(system, 1, CVector(1, 0, 0));
    // The system's own order was fixed by the previous call with two groups, so the third one
    // stays at x = 0.
    system.step(0, 0.1f, nullptr);
    EXPECT_EQ(system.getProcess(2)->isLocated(), true);
    EXPECT_EQ(static_cast<CPSLocated*>(system.getProcess(2))->getPos()[0].x, 0.f);
    // The first group is in both orders and moved in all four steps: 4 x 0.1. The tolerance is
    // wider because the sum builds up rounding.
    EXPECT_NEAR(first->getPos()[0].x, 0.4f, 1e-5f);
}

// The source particle is immortal but not drawn, so it does not by itself keep the system alive;
// the sparks' life and the emitter's timing decide the result.
TEST(ParticleSystemDuration, ARegularSourceIntoAMortalGroup)
{
    CParticleSystem system;
    CPSLocated* source = addGroup(system, 1);
    CPSLocated* sparks = addGroup(system);
    sparks->setInitialLife(2.f);
    sparks->bind(new CFakeRenderer);
    CFakeEmitter* emitter = addEmitter(source, sparks);
    emitter->setTiming(0.5f, 0.25f, 4);
    // The delay of 0.5, four emissions 0.25 apart and the 2.0 life of the last spark: 0.5 + 4 x
    // 0.25 + 2 = 3.5.
    EXPECT_FLOAT_EQ(system.evalDuration(), 3.5f);
    // Starts out non-null so that the null checked below proves canFinish clears it on success.
    FXLIB::CPSLocatedBindable* culprit = emitter;
    EXPECT_TRUE(system.canFinish(&culprit));
    EXPECT_EQ(culprit, nullptr);

    emitter->setTiming(0.5f, 0.25f, 0); // emits for ever
    EXPECT_FALSE(system.canFinish(&culprit));
    EXPECT_EQ(culprit, emitter);

    // A renderer on immortal particles makes the duration infinite.
    source->bind(new CFakeRenderer);
    EXPECT_EQ(system.evalDuration(), -1.f);
}

// Presets 2 and 7 differ only in the bypass flag, which 2 alone turns on in this table; 6, 8 and 9
// are the ones that turn on the emission flag.
TEST(ParticleSystemPresets, EachPresetSetsItsFlagsAndWords)
{
    struct Case
    {
        int32_t preset;
        bool a4, a5;
        int32_t word1, word2;
        bool bypass, b0;
    };
    const Case cases[] = {
        {0, false, false, 0, 0, false, false},  {1, false, false, 0, 1, false, false},
        {2, true, false, 1, 2, true, false},    {3, false, false, 1, 0, false, false},
        {4, true, true, 1, 0, false, false},    {5, false, false, 0, 1, false, false},
        {6, false, false, 0, 0, false, true},   {7, true, false, 1, 2, false, false},
        {8, false, false, 0, 2, false, true},   {9, false, false, 1, 0, false, true},
        {12, false, false, 0, 1, false, false},
    };
    for (const Case& c : cases)
    {
        // A new system for each row, so flags set by one preset cannot carry over into the next.
        CParticleSystem system;
        system.activatePresetBehaviour(c.preset);
        EXPECT_EQ(system.getPresetBehaviour(), c.preset);
        EXPECT_EQ((system.getFlagsA() & CParticleSystem::PresetFlag1) != 0, c.a4) << c.preset;
        EXPECT_EQ((system.getFlagsA() & CParticleSystem::PresetFlag2) != 0, c.a5) << c.preset;
        EXPECT_EQ(system.getPresetWord1(), c.word1) << c.preset;
        EXPECT_EQ(system.getPresetWord2(), c.word2) << c.preset;
        EXPECT_EQ((system.getFlagsB() & CParticleSystem::BypassIntegrationStepLimit) != 0, c.bypass)
            << c.preset;
        EXPECT_EQ((system.getFlagsB() & CParticleSystem::EmitThreshold) != 0, c.b0) << c.preset;
    }
}

// The bypass flag and an endless system exclude each other. The first block sets the flag and then
// tries to add endless content; the second starts with endless content and then tries to set the
// flag.
TEST(ParticleSystemBypass, RefusalsAreLoggedAndLeaveTheSystemAsItWas)
{
    const std::string attachText =
        "<void CParticleSystem::attach> Can't attach object : this causes the system "
        "to last forever, and it has been flagged with "
        "'BypassMaxNumIntegrationSteps'. Object is not attached";
    const std::string bindText =
        "<CPSLocated::bind> Can't bind the located : this causes the system to last "
        "forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. Located "
        "is not bound.";
    const std::string bypassText =
        "<CParticleSystem::setBypassMaxNumIntegrationSteps> Can't set flag to true. "
        "The system must have a finite duration";
    {
        CParticleSystem system;
        // Accepted because an empty system holds nothing that could last for ever.
        system.setBypassMaxNumIntegrationSteps(true);
        EXPECT_TRUE(system.getFlagsB() & CParticleSystem::BypassIntegrationStepLimit);
        EXPECT_EQ(system.getPresetBehaviour(), 5);

        auto* endless = new CPSLocated; // immortal and drawn: lasts for ever
        // Binding works here because the group belongs to no system yet; the conflict is only
        // found when it is attached.
        endless->bind(new CFakeRenderer);
        // Counted after the bind, so the drop by one below can only come from the refused group.
        const int renderers = CFakeRenderer::liveCount;
        LogCapture log;
        // A refused attach deletes the group, so `endless` dangles from here on and must not be
        // touched.
        EXPECT_FALSE(system.attach(endless));
        EXPECT_EQ(log.text(), attachText + "\n");
        EXPECT_EQ(system.getNumProcesses(), 0u);
        EXPECT_EQ(CFakeRenderer::liveCount, renderers - 1); // deleted with its group

        // An immortal group is accepted as long as nothing draws it; the renderer below is what
        // would make the duration infinite.
        CPSLocated* group = addGroup(system);
        auto* renderer = new CFakeRenderer;
        LogCapture bindLog;
        EXPECT_FALSE(group->bind(renderer));
        EXPECT_EQ(bindLog.text(), bindText + "\n");
        EXPECT_EQ(renderer->getOwner(), nullptr);
        EXPECT_EQ(group->getNumBindables(), 0u);
        // Unlike a refused attach, a refused bind leaves the object with the caller, who has to
        // free it.
        delete renderer;
    }
    {
        CParticleSystem system;
        CPSLocated* group = addGroup(system);
        group->bind(new CFakeRenderer);
        LogCapture log;
        system.setBypassMaxNumIntegrationSteps(true);
        EXPECT_EQ(log.text(), bypassText + "\n");
        EXPECT_FALSE(system.getFlagsB() & CParticleSystem::BypassIntegrationStepLimit);
        // Preset 2 normally turns the bypass on. With endless content that part is refused, yet
        // the preset number is still recorded.
        system.activatePresetBehaviour(2);
        EXPECT_FALSE(system.getFlagsB() & CParticleSystem::BypassIntegrationStepLimit);
        EXPECT_EQ(system.getPresetBehaviour(), 2);
    }
}

TEST(ParticleSystemLOD, AutomaticDegradationFollowsTheViewerDistance)
{
    struct Case
    {
        float distance;
        uint8_t exponent;
        float degradation;
    };
    // The values fit a linear fall from 1 at distance 30 to a floor of 0.05 at 300. At 150 the
    // share is 150 / 270 = 0.5556, so 0.05 + 0.95 x 0.5556 = 0.5778; exponent 2 squares the share
    // first and gives 0.3432. Nearer than 30 stays clamped at 1.
    const Case cases[] = {{150, 1, 0.5778f}, {150, 2, 0.3432f}, {30, 1, 1.f}, {10, 2, 1.f}, {300, 1, 0.05f}};
    for (const Case& c : cases)
    {
        CParticleSystem system;
        system.setFlagsA(CParticleSystem::AutoLOD, true);
        system.setLODExponent(c.exponent);
        placeViewer(system, c.distance);
        system.step(0, 0.1f, nullptr);
        EXPECT_NEAR(system.getAutoLODDegradation(), c.degradation, 1e-4f) << c.distance;
    }
}

// Drawing goes through step with pass 2. The colour stays white until a distance colour maker is
// set, then is taken from the viewer's distance at each draw.
TEST(ParticleSystemDraw, TheGlobalColourFollowsTheDistance)
{
    CParticleSystem system;
    placeViewer(system, 150);
    system.step(2, 0.1f, nullptr);
    EXPECT_EQ(system.getGlobalColor(), Util::CRGBA::White);
    EXPECT_EQ(system.getDrawDate(), 1u);

    system.setDistanceColorMaker(
        new FXLIB::CPSColorBlenderExact(Util::CRGBA::White, Util::CRGBA::Black, 1.f));
    system.step(2, 0.1f, nullptr);
    // A distance of 150 falls halfway between white and black: 255 x 0.5 = 127.5, cut down to 127.
    // Alpha stays 255 because both ends are opaque.
    EXPECT_EQ(system.getGlobalColor(), Util::CRGBA(127, 127, 127, 255));
    EXPECT_EQ(system.getModulatedGlobalColor(), Util::CRGBA(127, 127, 127, 255));
    EXPECT_EQ(CParticleSystem::emissionRatio, 0.f);
}

TEST(ParticleSystemBox, AWorldGroupIsBoxedInSystemSpace)
{
    CParticleSystem system;
    Util::CMatrix34 matrix = Util::CMatrix34::Identity;
    matrix.setScale(2, 2, 2);
    matrix.t = CVector(10, 0, 0);
    system.setSystemMatrix(&matrix);
    CPSLocated* group = addGroup(system);
    // Set before the particles are added. Their fifth argument is 1 as well, so the positions are
    // taken as world positions and not moved by the system matrix.
    group->setFrameMode(1);
    group->bind(new CFakeRenderer);
    group->newElement(CVector(12, 2, 0), CVector(), nullptr, 0, 1, false);
    group->newElement(CVector(14, 4, 2), CVector(), nullptr, 0, 1, false);
    Util::CAABBox box;
    system.getBBox(box);
    // World corners go back through the inverse matrix: (12 - 10) / 2 = 1 and 2 / 2 = 1, and for
    // the far corner (14 - 10) / 2 = 2, 4 / 2 = 2 and 2 / 2 = 1.
    FxTest::expectNear(box.min, CVector(1, 1, 0), 1e-6f);
    FxTest::expectNear(box.max, CVector(2, 2, 1), 1e-6f);
}

TEST(ParticleSystemBox, AStoredBoxStaysWhateverTheParticles)
{
    CParticleSystem system;
    CPSLocated* group = addGroup(system);
    group->bind(new CFakeRenderer);
    // Far outside the box stored below, so a box computed from particles would reach x = 50 and
    // fail the test.
    group->newElement(CVector(50, 0, 0), CVector(), nullptr, 0, 0, false);
    system.setPrecomputedBBox(Util::CAABBox(CVector(-1, -2, -0.5f), CVector(1, 2, 1.5f)));
    EXPECT_FALSE(system.computesBBox());
    Util::CAABBox box;
    system.getBBox(box);
    // Zero tolerance: the stored corners must come back unchanged.
    FxTest::expectNear(box.min, CVector(-1, -2, -0.5f), 0.f);
    FxTest::expectNear(box.max, CVector(1, 2, 1.5f), 0.f);
}

// A source emitting one particle per pass into a mortal group, with deaths.
struct Fountain
{
    CParticleSystem system;
    CPSLocated* source;
    CPSLocated* drops;
    Fountain()
    {
        // With a threshold of 0.04 and a cap of three, a step of 0.1 runs as three passes and a
        // step of 0.07 as two, so systems stepped by different amounts use different pass lengths.
        system.setTimeThreshold(0.04f);
        system.setMaxNumIntegrationSteps(3);
        source = addGroup(system, 1);
        drops = addGroup(system);
        // Twelve steps of 0.1 last 1.2, well over this life, so drops die as well as appear during
        // the run.
        drops->setInitialLife(0.35f);
        drops->bind(new CFakeRenderer);
        CFakeEmitter* emitter = addEmitter(source, drops);
        // The callback keeps `this`, so a Fountain must stay where it was built: a copied or moved
        // one would still emit into the old object's group.
        emitter->onRegular = [this](CFakeEmitter&, uint32_t)
        { drops->postNewElement(CVector(), CVector(1, 0.5f, 0), source, 0, 0, 0.01f); };
    }
};

// The step lengths are shared by all systems. Running `b` between the steps of `a`, with another
// elapsed time, would alter `a` if anything were left over from one system to the next.
TEST(ParticleSystemStep, SystemsSteppedInTurnMatchASystemSteppedAlone)
{
    Fountain a, b, alone;
    for (int k = 0; k < 12; ++k)
    {
        a.system.step(0, 0.1f, nullptr);
        b.system.step(0, 0.07f, nullptr);
        alone.system.step(0, 0.1f, nullptr);
    }
    // Without living drops the comparison below would pass while checking nothing.
    ASSERT_GT(alone.drops->getSize(), 0u);
    ASSERT_EQ(a.drops->getSize(), alone.drops->getSize());
    for (uint32_t i = 0; i < alone.drops->getSize(); ++i)
    {
        // Compared exactly, not within a tolerance: the same sequence of steps must give identical
        // floats.
        EXPECT_EQ(a.drops->getPos()[i], alone.drops->getPos()[i]);
        EXPECT_EQ(a.drops->getTime()[i], alone.drops->getTime()[i]);
    }
}
} // namespace

namespace
{
TEST(ParticleSystemProcesses, RemovingAProcessDeletesItAndRenumbersTheRest)
{
    CParticleSystem system;
    CPSLocated* first = addGroup(system);
    CPSLocated* middle = addGroup(system);
    CPSLocated* last = addGroup(system);
    middle->bind(new CFakeRenderer);
    auto* emitter = addEmitter(first, middle);
    // Counted once the renderer is bound, so the drop by one shows that removing the group also
    // deletes what is bound to it.
    const int renderers = CFakeRenderer::liveCount;
    // `middle` dangles after this call. The emitter belongs to `first`, so it survives and can
    // still be asked for its target.
    system.remove(middle);
    EXPECT_EQ(CFakeRenderer::liveCount, renderers - 1);
    ASSERT_EQ(system.getNumProcesses(), 2u);
    EXPECT_EQ(system.getProcess(1), last);
    // The group keeps its own index, which has to follow its move from slot 2 to slot 1.
    EXPECT_EQ(last->getIndex(), 1u);
    EXPECT_EQ(emitter->getEmittedType(), nullptr); // told that its target went
}
} // namespace
