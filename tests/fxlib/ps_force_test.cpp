// Forces: kernels against hand-computed speeds, closed forms, registration
// with the targets, the brownian tables, and the serial forms (version
// fixtures, round trips, bad data).
#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_force_kinds.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib_test_util.h"
#include "maker2_test_util.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"
#include "util/rand15.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using FxTest::expectNear;
using Util::CVector;

namespace
{
// Fills the class registry once before the tests run; the serial tests create forces and makers by
// name and depend on it.
struct ForceEnvironment : ::testing::Environment
{
    void SetUp() override
    {
        FXLIB::registerClasses();
        FXLIB::registerAttribMakers();
    }
};
// A namespace-scope initialiser, so the environment is added before main runs the tests. The test
// framework owns and deletes the object; the pointer just gives the call a place to stand.
const auto* const forceEnvironment = ::testing::AddGlobalTestEnvironment(new ForceEnvironment);

// A system with a source group and a target group; the force is bound to the
// source and targets the target.
struct ForceScene
{
    // Declared before the groups, so it is destroyed after them.
    FXLIB::CParticleSystem system;
    FXLIB::CPSLocated source;
    FXLIB::CPSLocated target;

    // Without a system the groups travel alone through a stream.
    explicit ForceScene(bool withSystem = true)
    {
        if (withSystem)
        {
            source.setOwner(&system);
            target.setOwner(&system);
        }
        // A static shared by all systems. The factor 0.1 in the expected speeds comes from here,
        // and the destructor puts back 0 so that no later test inherits it.
        FXLIB::CParticleSystem::integrationStep = 0.1f;
    }
    ~ForceScene()
    {
        // The target goes first (its targeting forces hear of it), then the
        // source deletes its bindables.
        target.setOwner(nullptr);
        source.setOwner(nullptr);
        FXLIB::CParticleSystem::integrationStep = 0.f;
    }
    // Hands the force to the source, which deletes it later; the returned pointer is for further
    // set-up and must not be deleted by the test.
    template <class F> F* add(F* force)
    {
        // A non-fatal check, because the fatal form cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(source.bind(force));
        force->addTarget(&target);
        return force;
    }
    void addSource(const CVector& pos) { FXLIB::CPSLocatedTestAccess::appendParticle(source, pos); }
    // An inverse mass of 1 keeps mass out of the expected numbers unless a test passes its own.
    void addTarget(const CVector& pos, const CVector& speed = {}, float invMass = 1.f)
    {
        FXLIB::CPSLocatedTestAccess::appendParticle(target, pos, speed, invMass);
    }
    CVector speed(uint32_t j) const { return target.getSpeed()[j]; }
};

// The three vectors are of unit length and at right angles for any angle, as c * c + s * s is 1,
// so the matrix turns without scaling; the rest stays as in Identity.
Util::CMatrix34 rotationAboutX(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.setRot(CVector(1.f, 0.f, 0.f), CVector(0.f, c, s), CVector(0.f, -s, c));
    return m;
}
} // namespace

// --- kernels --------------------------------------------------------------------

TEST(PSGravity, EveryOwnerParticleIsASource)
{
    ForceScene scene;
    for (int i = 0; i < 3; ++i)
        scene.addSource(CVector());
    scene.addTarget(CVector(), CVector(1.f, 2.f, 3.f));
    scene.add(new FXLIB::CPSGravity);
    scene.target.applyForces();
    // Each source takes 9.8 x 0.1 = 0.98 from z, so three of them bring 3 down to 0.06. A force
    // acting once per target would leave 2.02.
    expectNear(scene.speed(0), CVector(1.f, 2.f, 3.f - 3.f * 9.8f * 0.1f), 1e-5f);
}

TEST(PSGravity, AWorldOwnerActsAlongWorldDownInASystemFrameTarget)
{
    ForceScene scene;
    const Util::CMatrix34 sys = rotationAboutX(0.7f);
    scene.system.setSystemMatrix(&sys);
    // The source alone changes its frame; the target keeps the default one, so the force has to
    // convert its direction between the two.
    scene.source.setFrameMode(1);
    scene.addSource(CVector());
    scene.addTarget(CVector());
    scene.add(new FXLIB::CPSGravity(2.f));
    scene.target.applyForces();
    // World -z seen from the rotated system frame: the inverse rotation, so
    // both y and z change (x stays 0).
    const CVector expected = sys.m.inverse() * CVector(0.f, 0.f, -2.f * 0.1f);
    // Makes sure the case can tell the difference: with y at 0, an unconverted direction could
    // pass. At 0.7 the parts are about 0.129 for y and 0.153 for z in size.
    ASSERT_NE(expected.y, 0.f);
    expectNear(scene.speed(0), expected, 1e-6f);
    // sys is declared after scene and therefore destroyed before it; null here lets the teardown
    // run without that local.
    scene.system.setSystemMatrix(nullptr);
}

TEST(PSBrownianForce, AddsConsecutiveImpulsesScaledByTheMassRule)
{
    ForceScene scene;
    scene.addSource(CVector());
    for (int j = 0; j < 3; ++j)
        scene.addTarget(CVector(), CVector(), 0.25f);
    scene.target.setInitialMass(2.f); // no maker: 1 / 2, not the stored 0.25
    scene.add(new FXLIB::CPSBrownianForce(3.f));
    // The generator is seeded twice: the first draw reveals the start index, the second seeding
    // rewinds so that applyForces draws the same one. Any other draw in between would shift the
    // expected entries.
    Util::srand15(77);
    const uint32_t start = static_cast<uint32_t>(Util::rand15()) & 1023;
    Util::srand15(77);
    scene.target.applyForces();
    // Target j takes the entry j places after the start, wrapping at 1024: a start of 1022 gives
    // 1022, 1023, 0. Each entry is scaled by 0.1 x 3 x 0.5 = 0.15; using the stored 0.25 would
    // give 0.075.
    for (uint32_t j = 0; j < 3; ++j)
        expectNear(scene.speed(j),
                   FXLIB::CPSBrownianForce::impulseTable()[(start + j) & 1023] * (0.1f * 3.f * 0.5f), 1e-6f);
}

// Each block builds its own scene, since forces bound to a shared one would add up in the speeds.
TEST(PSForceKinds, KernelsAgainstHandComputedSpeeds)
{
    {
        SCOPED_TRACE("spring: 2 x dt towards the source at distance 2");
        ForceScene scene;
        scene.addSource(CVector(0.f, 0.f, 2.f));
        scene.addTarget(CVector());
        scene.add(new FXLIB::CPSSpring);
        scene.target.applyForces();
        expectNear(scene.speed(0), CVector(0.f, 0.f, 0.2f), 1e-6f);
    }
    {
        SCOPED_TRACE("central gravity: d / |d|^2, nothing at the centre");
        ForceScene scene;
        scene.addSource(CVector(0.f, 4.f, 0.f));
        scene.addTarget(CVector());
        // Sits exactly on the source, where d and |d|^2 are both 0 and the quotient would not be a
        // number. The zero tolerance below demands an untouched speed.
        scene.addTarget(CVector(0.f, 4.f, 0.f), CVector(1.f, 0.f, 0.f));
        scene.add(new FXLIB::CPSCentralGravity);
        scene.target.applyForces();
        expectNear(scene.speed(0), CVector(0.f, 0.1f * 4.f / 16.f, 0.f), 1e-7f);
        expectNear(scene.speed(1), CVector(1.f, 0.f, 0.f), 0.f);
    }
    {
        SCOPED_TRACE("fluid friction: -10 % per source at dt 0.1");
        ForceScene scene;
        scene.addSource(CVector());
        scene.addTarget(CVector(), CVector(10.f, 0.f, 0.f));
        scene.add(new FXLIB::CPSFluidFriction);
        scene.target.applyForces();
        expectNear(scene.speed(0), CVector(9.f, 0.f, 0.f), 1e-5f);
        // A second source slows the already slowed speed: 9 becomes 8.1, then 7.29. Taking 20 %
        // off at once would give 7.2, which the tolerance rejects.
        scene.addSource(CVector());
        scene.target.applyForces();
        expectNear(scene.speed(0), CVector(9.f * 0.9f * 0.9f, 0.f, 0.f), 1e-4f);
    }
    {
        SCOPED_TRACE("turbulence leaves the speeds");
        ForceScene scene;
        scene.addSource(CVector());
        scene.addTarget(CVector(), CVector(1.f, 2.f, 3.f));
        auto* turbul = scene.add(new FXLIB::CPSTurbul);
        scene.target.applyForces();
        expectNear(scene.speed(0), CVector(1.f, 2.f, 3.f), 0.f);
        EXPECT_EQ(turbul->getFunctor().K, 1.f);
        EXPECT_EQ(turbul->getFunctor().floatSetting, 1.f);
        EXPECT_EQ(turbul->getFunctor().intSetting, 4);
    }
    {
        SCOPED_TRACE("magnetic: a parallel speed is unchanged, a crossing one bends");
        ForceScene scene;
        scene.addSource(CVector());
        // Parallel to the field direction, so the cross product vanishes and the speed must come
        // back exactly.
        scene.addTarget(CVector(), CVector(0.f, 0.f, -5.f));
        scene.addTarget(CVector(), CVector(1.f, 0.f, 0.f));
        auto* magnetic = scene.add(new FXLIB::CPSMagneticForce);
        magnetic->useGlobalVector("magnetic test vector"); // not consulted
        scene.target.applyForces();
        expectNear(scene.speed(0), CVector(0.f, 0.f, -5.f), 0.f);
        // (1, 0, 0) x (0, 0, -1) = (0, 1, 0), times k = 0.1.
        expectNear(scene.speed(1), CVector(1.f, 0.1f, 0.f), 1e-6f);
    }
}

TEST(PSCylindricVortex, ActsOnlyInsideItsRadiusAndOffItsAxis)
{
    ForceScene scene;
    scene.addSource(CVector());
    // On the axis the distance is 0 and there is no radial direction to normalise, so the vortex
    // has to skip the particle.
    scene.addTarget(CVector(0.f, 0.f, 5.f), CVector(1.f, 1.f, 1.f));  // on the axis
    scene.addTarget(CVector(2.f, 0.f, 0.f), CVector(1.f, 1.f, 1.f));  // outside r = 1
    scene.addTarget(CVector(0.5f, 0.f, 0.f), CVector(1.f, 0.f, 0.f)); // inside
    auto* vortex = scene.add(new FXLIB::CPSCylindricVortex);          // binding replays the source
    // The source particle existed before the force was bound, so one axis shows that binding
    // replayed it. Fatal, because the speeds below depend on that axis.
    ASSERT_EQ(vortex->getAxes().getSize(), 1u);
    scene.target.applyForces();
    expectNear(scene.speed(0), CVector(1.f, 1.f, 1.f), 0.f);
    expectNear(scene.speed(1), CVector(1.f, 1.f, 1.f), 0.f);
    // n = (1, 0, 0), t = (0, 1, 0): radial -= 0.01 x 1; tangential pulled
    // towards 0.5: -= 0.01 x (0 - 0.5).
    expectNear(scene.speed(2), CVector(0.99f, 0.005f, 0.f), 1e-6f);
}

TEST(PSDirectionnalForce, FollowsItsGlobalVectorAndReturnsToItsDirection)
{
    ForceScene scene;
    scene.addSource(CVector());
    scene.addTarget(CVector());
    auto* force = scene.add(new FXLIB::CPSDirectionnalForce);
    // The direction the force falls back on later in this test, once the global vector is given
    // up.
    EXPECT_EQ(force->getDirection(), CVector(0.f, 0.f, -1.f));
    force->useGlobalVector("wind for the directional test");
    EXPECT_EQ(force->getGlobalVectorName(), "wind for the directional test");
    // The entry lives for the process; the test plays the program that moves it.
    const auto handle = FXLIB::CParticleSystem::getGlobalVectorValueHandle("wind for the directional test");
    // The handle gives a const reference, hence the cast. The value is set after the force took
    // the name, so the force has to read it when it is applied.
    const_cast<CVector&>(handle.get()) = CVector(3.f, 0.f, 0.f);
    scene.target.applyForces();
    expectNear(scene.speed(0), CVector(0.3f, 0.f, 0.f), 1e-6f);
    // Changed without telling the force: y gains 5 x 0.1 = 0.5, while x keeps the 0.3 of the first
    // application.
    const_cast<CVector&>(handle.get()) = CVector(0.f, 5.f, 0.f);
    scene.target.applyForces();
    expectNear(scene.speed(0), CVector(0.3f, 0.5f, 0.f), 1e-6f);
    force->useGlobalVector("");
    EXPECT_EQ(force->getGlobalVectorName(), "");
    // The stored direction survived the use of the global vector, so this application adds just -1
    // x 0.1 to z.
    scene.target.applyForces();
    expectNear(scene.speed(0), CVector(0.3f, 0.5f, -0.1f), 1e-6f);
}

// --- closed forms and registration ------------------------------------------------

TEST(PSGravity, ClosedFormsOfARangeAndOfOneParticle)
{
    ForceScene scene;
    scene.addTarget(CVector(1.f, 2.f, 3.f), CVector(0.f, 1.f, 2.f));
    scene.target.enableParametricMotion(); // start date 0
    // Not bound to any group: the closed forms get their target as an argument.
    FXLIB::CPSGravity gravity(4.f);
    CVector pos, speed;
    // The two 12s are the distances in bytes between outputs, three floats each. With the flag
    // false the result is written whole: z is 3 + 2 x 0.5 - 4 x 0.5 x 0.5 / 2 = 3.5, and its speed
    // 2 - 4 x 0.5 = 0.
    gravity.integrateRange(0.5f, &scene.target, 0, 1, &pos.x, &speed.x, false, 12, 12);
    expectNear(pos, CVector(1.f, 2.5f, 4.f - 0.5f), 1e-6f);
    expectNear(speed, CVector(0.f, 1.f, 0.f), 1e-6f);
    // With the flag true just the gravity term is added to what is there: z goes from 3.5 to 3 and
    // its speed from 0 to -2. The start position and speed are not added again.
    gravity.integrateRange(0.5f, &scene.target, 0, 1, &pos.x, &speed.x, true, 12, 12);
    expectNear(pos, CVector(1.f, 2.5f, 3.5f - 0.5f), 1e-6f);
    expectNear(speed, CVector(0.f, 1.f, -2.f), 1e-6f);

    // Dates -0.5, -0.25 (before the start), then 0, 0.25, 0.5, 0.75.
    const CVector marker(9.f, 9.f, 9.f);
    // Filled with a recognisable value so that a slot left unwritten can be told from one written
    // with the start position.
    CVector out[6] = {marker, marker, marker, marker, marker, marker};
    gravity.integrateOne(-0.5f, 0.25f, 6, &scene.target, 0, &out[0].x, false, 12);
    // Dates before the start give the start position itself, not a path traced backwards.
    expectNear(out[0], CVector(1.f, 2.f, 3.f), 0.f);
    expectNear(out[1], CVector(1.f, 2.f, 3.f), 0.f);
    for (int m = 2; m < 6; ++m)
    {
        // Slot 2 is date 0. The last slot has t = 0.75, so its z is 3 + 1.5 - 1.125 = 3.375.
        const float t = 0.25f * (m - 2);
        expectNear(out[m], CVector(1.f, 2.f + t, 3.f + 2.f * t - 2.f * t * t), 1e-6f);
    }
    CVector acc[6] = {marker, marker, marker, marker, marker, marker};
    gravity.integrateOne(-0.5f, 0.25f, 6, &scene.target, 0, &acc[0].x, true, 12);
    // When adding, a date before the start contributes nothing and the slot keeps its old content.
    // The last slot loses 2 x 0.75 x 0.75 = 1.125 and ends at 7.875.
    expectNear(acc[0], marker, 0.f);
    expectNear(acc[1], marker, 0.f);
    expectNear(acc[5], CVector(9.f, 9.f, 9.f - 2.f * 0.75f * 0.75f), 1e-6f);
}

TEST(PSBrownianForce, AnalyticOnlyWithAConstantIntensity)
{
    ForceScene scene;
    auto* force = scene.add(new FXLIB::CPSBrownianForce);
    EXPECT_TRUE(force->isAnalytic());
    EXPECT_EQ(scene.target.getNonIntegrableForceCount(), 0u);
    // This maker gives 2 for each particle, yet the force stops being analytic: having a maker
    // decides, not the values it makes. The force is already attached, so the change has to reach
    // the target's count at once.
    force->setIntensityMaker(new FxTest::CFakeMaker<float>("i", nullptr, [](uint32_t) { return 2.f; }));
    EXPECT_FALSE(force->isAnalytic());
    EXPECT_EQ(scene.target.getNonIntegrableForceCount(), 1u);
    // Going back to a constant must take the force out of the count again; otherwise the target
    // would still be counted as having a non-integrable force.
    force->setConstantIntensity(3.f);
    EXPECT_TRUE(force->isAnalytic());
    EXPECT_EQ(scene.target.getNonIntegrableForceCount(), 0u);
    EXPECT_EQ(force->getIntensity(), 3.f);
    // A non-analytic force is counted; releasing it uncounts it.
    auto* spring = scene.add(new FXLIB::CPSSpring);
    EXPECT_EQ(scene.target.getNonIntegrableForceCount(), 1u);
    spring->dropReferenceTo(&scene.target);
    EXPECT_EQ(scene.target.getNonIntegrableForceCount(), 0u);
}

TEST(PSBrownianForce, TablesAndPathIndex)
{
    const CVector* path = FXLIB::CPSBrownianForce::pathTable();
    const CVector* pathSpeed = FXLIB::CPSBrownianForce::pathSpeedTable();
    EXPECT_EQ(path[0], CVector(0.f, 0.f, 0.f));
    EXPECT_EQ(pathSpeed[0], CVector(0.f, 0.f, 0.f));
    EXPECT_EQ(pathSpeed[8191], CVector(0.f, 0.f, 0.f));
    // An inner entry is half the difference between its two neighbours on the path. The first and
    // last entries lack a neighbour and are 0, as checked above.
    expectNear(pathSpeed[100], (path[101] - path[99]) * 0.5f, 1e-7f);
    for (uint32_t i = 0; i < 1024; ++i)
    {
        // The whole table is checked, as a random start can land on any entry; the fatal check
        // stops at the first bad one.
        const CVector& v = FXLIB::CPSBrownianForce::impulseTable()[i];
        ASSERT_TRUE(v.x >= -1.f && v.x <= 1.f && v.y >= -1.f && v.y <= 1.f && v.z >= -1.f && v.z <= 1.f);
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The index is the product of the three factors brought into the 8192 entries: 8192 x 1.25 =
    // 10240 wraps to 2048, and -4096 lands on 4096. Huge and NaN products are included because
    // converting such a float straight to an integer is undefined, while the result must still be
    // a usable index.
    struct Case
    {
        float factor, scale, delta;
        uint32_t expected;
    } cases[] = {
        {1.f, 8192.f, 0.5f, 4096},  {1.f, 8192.f, 1.25f, 2048}, {1.f, 256.f, 1.f, 256},
        {1.f, 8192.f, -0.5f, 4096}, {1e30f, 8192.f, 1.f, 8191}, {-1e30f, 8192.f, 1.f, 0},
        {nan, 8192.f, 1.f, 0},      {1.f, 8192.f, 1e12f, 0},    {1.f, 8192.f, 1e12f + 65536.f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FXLIB::CPSBrownianForce::pathIndex(c.factor, c.scale, c.delta), c.expected)
            << c.factor << " x " << c.scale << " x " << c.delta;
}

TEST(PSBrownianForce, ClosedFormsReadThePath)
{
    ForceScene scene;
    scene.addTarget(CVector(1.f, 0.f, 0.f), CVector(0.f, 2.f, 0.f));
    scene.target.enableParametricMotion();
    FXLIB::CPSBrownianForce force(2.f);
    force.setParametricFactor(0.5f);
    const CVector* path = FXLIB::CPSBrownianForce::pathTable();
    const CVector* pathSpeed = FXLIB::CPSBrownianForce::pathSpeedTable();
    CVector pos, speed;
    // Without noise the particle would move 2 x 0.25 = 0.5 along y; the path entry, scaled by the
    // intensity 2, comes on top of that.
    force.integrateRange(0.25f, &scene.target, 0, 1, &pos.x, &speed.x, false, 12, 12);
    const uint32_t q = static_cast<uint32_t>(0.5f * 8192.f * 0.25f); // 1024
    expectNear(pos, CVector(1.f, 0.5f, 0.f) + path[q] * 2.f, 1e-6f);
    expectNear(speed, CVector(0.f, 2.f, 0.f) + pathSpeed[q] * 1.f, 1e-6f);
    CVector one[2];
    // This form uses a scale of 256 instead of 8192, so for the same date 0.25 it reads entry 32,
    // where the range form reads entry 1024.
    force.integrateOne(0.f, 0.25f, 2, &scene.target, 0, &one[0].x, false, 12);
    expectNear(one[1], CVector(1.f, 0.5f, 0.f) + path[32] * 2.f, 1e-6f); // 0.5 x 256 x 0.25
}

// --- serial -----------------------------------------------------------------------

namespace
{
// Writes `force` (bound in a scene) with sequential ids. Its owner group
// stands as written before it (as a system writes its groups before their
// bindables): id 1.
std::vector<uint8_t> writeForce(FXLIB::CPSLocatedBindable* force)
{
    Util::CMemoryStream out(true);
    // Makes the ids depend on the order of writing, which lets two separate writes be compared
    // byte for byte.
    out.setSequentialIds(true);
    FXLIB::CPSLocated* owner = force->getOwner();
    // With the owner recorded beforehand, the force refers to it by id and does not write the
    // group's data into these bytes.
    out.recordObject(out.writeId(owner), owner);
    out.serialPtr(force);
    return out.getBuffer();
}

// Reads a force (and the target groups it refers to) with a copy of
// `original`'s capacity and particles standing for its owner, read before
// it; writes it again and frees what was read.
std::vector<uint8_t> readAndWriteAgain(const std::vector<uint8_t>& bytes, const FXLIB::CPSLocated& original)
{
    FXLIB::CPSLocated owner;
    // Capacity and particle count must match the original: a force that keeps arrays per particle
    // fits them to its owner when read, and another size would change the bytes written again.
    owner.resize(original.getMaxSize());
    for (uint32_t i = 0; i < original.getSize(); ++i)
        FXLIB::CPSLocatedTestAccess::appendParticle(owner, original.getPos()[i]);
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    // Answers the stream's references to id 1 with this local, which is why the clean-up below
    // must leave it alone.
    in.recordObject(1, &owner);
    FXLIB::CPSLocatedBindable* read = nullptr;
    in.serialPtr(read);
    EXPECT_TRUE(read);
    EXPECT_EQ(read->getOwner(), &owner);
    // Has to come before the deletions, because writing follows the force's pointers to its owner
    // and targets.
    const std::vector<uint8_t> again = writeForce(read);
    // The read made the target groups: they go first, then the force (which
    // its owner does not list).
    for (FXLIB::CPSLocated* group : in.recordedObjectsOf<FXLIB::CPSLocated>())
    {
        // The owner was recorded as well and so appears in this list, but it lives on the stack
        // and must not be deleted.
        if (group != &owner)
            delete group;
    }
    delete read;
    return again;
}
} // namespace

TEST(PSForceSerial, EveryForceRoundTripsByteForByte)
{
    const char* names[] = {"CPSSpring",        "CPSDirectionnalForce", "CPSGravity",
                           "CPSBrownianForce", "CPSCentralGravity",    "CPSFluidFriction",
                           "CPSTurbul",        "CPSCylindricVortex",   "CPSMagneticForce"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        // Without a system the groups have no link to one, so the stream stays limited to the
        // force and its target group.
        ForceScene scene(false);
        scene.addSource(CVector(1.f, 2.f, 3.f));
        scene.addTarget(CVector());
        auto* force = dynamic_cast<FXLIB::CPSForce*>(Util::createClassInstance(name));
        ASSERT_TRUE(force);
        scene.add(force);
        // Not all forces have an intensity or a direction, so the casts pick those that do.
        // Non-default values are used because a lost setting would otherwise be replaced by an
        // equal default and go unnoticed.
        if (auto* intensity = dynamic_cast<FXLIB::CPSForceIntensity*>(force))
            intensity->setConstantIntensity(2.5f);
        if (auto* direction = dynamic_cast<FXLIB::CPSDirectionnalForce*>(force))
            direction->setDirection(CVector(0.f, 1.f, 0.f));
        const std::vector<uint8_t> first = writeForce(force);
        // Equality covers both directions at once: a field skipped by the reader falls back to its
        // default and changes the second set of bytes.
        EXPECT_EQ(readAndWriteAgain(first, scene.source), first);
    }
}

TEST(PSForceSerial, AMakerIntensityAndAGlobalVectorRoundTrip)
{
    ForceScene scene(false);
    scene.addSource(CVector());
    auto* force = scene.add(new FXLIB::CPSDirectionnalForce);
    // The named vector and the maker below take branches of the format that the constant settings
    // of the test above do not reach.
    force->useGlobalVector("round trip vector");
    auto* blender = dynamic_cast<FXLIB::CPSAttribMaker<float>*>(Util::createClassInstance("CPSFloatBlender"));
    ASSERT_TRUE(blender);
    force->setIntensityMaker(blender);
    const std::vector<uint8_t> first = writeForce(force);
    EXPECT_EQ(readAndWriteAgain(first, scene.source), first);
}

namespace
{
// The parts every force shares: force version, target part (owner id 1, a
// group read before the force; name, no target), bindable part (version 1,
// the owner again).
FxTest::Bytes& forcePart(FxTest::Bytes& b)
{
    b.u8(1);          // force
    b.u8(1).i64(1);   // target part: version, owner id 1
    b.str("").u32(0); // name, no target
    b.u8(1).i64(1);   // bindable part: version 1, the owner again
    return b;
}
// Appends an intensity in its constant form and returns the builder, so that callers can chain the
// fields that follow it.
FxTest::Bytes& constantIntensity(FxTest::Bytes& b, float value)
{
    return b.u8(1).u8(1).f32(value);
}

// Reads a force whose owner, id 1, is a new empty group read before it
// (freed by freeOwner), or `owner` when given.
template <class F>
std::unique_ptr<F> readInto(const std::vector<uint8_t>& bytes, FXLIB::CPSLocated* owner = nullptr)
{
    auto force = std::make_unique<F>();
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    in.recordObject(1, owner ? owner : new FXLIB::CPSLocated);
    // Calls serial directly instead of serialPtr, so the fixtures start at the force's own data,
    // with no id or class name in front.
    force->serial(in);
    return force;
}
void freeOwner(FXLIB::CPSLocatedBindable* force)
{
    // The group does not list the force, so deleting it leaves the force to its unique_ptr. Call
    // this while the force still exists, since the owner is found through it.
    delete force->getOwner();
}
} // namespace

TEST(PSForceSerial, DirectionalFixturesOfVersions1And2)
{
    {
        FxTest::Bytes b;
        b.u8(1).u8(1);
        forcePart(b);
        // Version 1 holds the three direction values right after the intensity and has no place
        // for a global vector name.
        constantIntensity(b, 4.f).f32(1.f).f32(2.f).f32(3.f);
        auto force = readInto<FXLIB::CPSDirectionnalForce>(b.get());
        EXPECT_EQ(force->getDirection(), CVector(1.f, 2.f, 3.f));
        EXPECT_EQ(force->getIntensity(), 4.f);
        EXPECT_EQ(force->getGlobalVectorName(), "");
        freeOwner(force.get());
    }
    {
        FxTest::Bytes b;
        b.u8(2).u8(1);
        forcePart(b);
        // Version 2 with a name holds no direction, so the force keeps the one its constructor
        // set, as checked below.
        constantIntensity(b, 4.f).u8(1).str("fixture vector");
        auto force = readInto<FXLIB::CPSDirectionnalForce>(b.get());
        EXPECT_EQ(force->getGlobalVectorName(), "fixture vector");
        EXPECT_EQ(force->getDirection(), CVector(0.f, 0.f, -1.f));
        freeOwner(force.get());
    }
}

TEST(PSForceSerial, AVersion2BrownianStreamHoldsBothBlocks)
{
    // The second block names the owner by id only (its data came in the
    // first one).
    FxTest::Bytes fixed;
    fixed.u8(2).u8(0);
    forcePart(fixed).u8(0);
    // The intensity of the first block is 5 and that of the second 6, so the value found
    // afterwards tells which block counted.
    constantIntensity(fixed, 5.f);
    fixed.u8(1).u8(1).u8(1).i64(1).str("").u32(0).u8(1).i64(1);
    constantIntensity(fixed, 6.f).f32(0.75f).u8(0xEE);
    Util::CMemoryStream in(false);
    in.setBuffer(fixed.get());
    in.recordObject(1, new FXLIB::CPSLocated);
    auto force = std::make_unique<FXLIB::CPSBrownianForce>();
    force->serial(in);
    EXPECT_EQ(force->getIntensity(), 6.f);
    EXPECT_EQ(force->getParametricFactor(), 0.75f);
    // One byte left means both blocks were consumed exactly; a reader that skipped the second
    // block or read too far would leave another number.
    EXPECT_EQ(in.getBytesLeft(), 1u); // only the trailing marker
    freeOwner(force.get());
}

TEST(PSForceSerial, BadDataIsMendedOrRefused)
{
    // Vortex arrays: short and long against an owner of 2 particles (the
    // owner is read with its particles first).
    FXLIB::CPSLocated owner;
    FXLIB::CPSLocatedTestAccess::appendParticle(owner, CVector());
    FXLIB::CPSLocatedTestAccess::appendParticle(owner, CVector());
    // Differs from the capacity 5 of the stored arrays, so the checks below show that the owner's
    // capacity wins.
    owner.resize(8);
    // Two counts below the owner's 2 particles and one above it: the missing entries have to be
    // filled in and the surplus dropped.
    for (uint32_t stored : {0u, 1u, 5u})
    {
        SCOPED_TRACE(stored);
        FXLIB::CPSValueArray<CVector> axes;
        FXLIB::CPSValueArray<float> radii;
        axes.setMaxSize(5);
        radii.setMaxSize(5);
        for (uint32_t k = 0; k < stored; ++k)
        {
            axes.insert(CVector(0.f, 1.f, 0.f));
            radii.insert(7.f);
        }
        FxTest::Bytes real;
        // Spells out the two leading bytes followed by what forcePart appends.
        real.u8(1).u8(1).u8(1).u8(1).i64(1);
        real.str("").u32(0).u8(1).i64(1);
        constantIntensity(real, 1.f);
        // The arrays are written by their own serial and copied in, so the fixture follows their
        // format without repeating it.
        Util::CMemoryStream arrays(true);
        axes.serial(arrays);
        radii.serial(arrays);
        real.raw(arrays.getBuffer().data(), arrays.getBuffer().size());
        real.f32(0.2f).f32(0.3f);

        // The owner is a local shared by the three rounds, so freeOwner must not be called here.
        auto vortex = readInto<FXLIB::CPSCylindricVortex>(real.get(), &owner);
        ASSERT_EQ(vortex->getOwner(), &owner);
        EXPECT_EQ(vortex->getOwner()->getSize(), 2u);
        ASSERT_EQ(vortex->getAxes().getSize(), 2u);
        ASSERT_EQ(vortex->getRadii().getSize(), 2u);
        EXPECT_EQ(vortex->getAxes().getMaxSize(), 8u);
        EXPECT_EQ(vortex->getRadii().getMaxSize(), 8u);
        // Entry 1 tells the cases apart: with 0 or 1 stored it is a filled-in axis (0, 0, 1) and
        // radius 1, with 5 stored it is the stored axis and 7.
        const CVector expectedAxis = stored >= 2 ? CVector(0.f, 1.f, 0.f) : CVector(0.f, 0.f, 1.f);
        EXPECT_EQ(vortex->getAxes()[1], expectedAxis);
        EXPECT_EQ(vortex->getRadii()[1], stored >= 2 ? 7.f : 1.f);
        EXPECT_EQ(vortex->radialViscosity, 0.2f);
    }

    // Versions above the maximum, per class.
    struct VersionCase
    {
        const char* name;
        uint8_t version;
    } versions[] = {{"CPSGravity", 2},         {"CPSBrownianForce", 4}, {"CPSDirectionnalForce", 3},
                    {"CPSMagneticForce", 2},   {"CPSFluidFriction", 2}, {"CPSTurbul", 2},
                    {"CPSCylindricVortex", 2}, {"CPSSpring", 2},        {"CPSCentralGravity", 2}};
    for (const VersionCase& c : versions)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Util::IStreamable> force(Util::createClassInstance(c.name));
        FxTest::Bytes b;
        // More bytes follow the version, so a class that accepted it would not run out of data
        // right away; the expected exception has to come from the version check.
        b.u8(c.version).u8(1).u8(1);
        Util::CMemoryStream in(false);
        in.setBuffer(b.get());
        EXPECT_THROW(force->serial(in), Util::EVersionException);
    }
}

// A directional force that counts its deletions.
struct CCountedForce : FXLIB::CPSDirectionnalForce
{
    static int deleted;
    ~CCountedForce() override { ++deleted; }
    // Must equal the name registered in the test below, as the stream finds the class by it.
    std::string getClassName() const override { return "CCountedForce"; }
};
int CCountedForce::deleted = 0;

// A force read as the outermost object reaches its system through its owner
// group; that system failing to read must not free the force still being
// read (found by fuzzing: the system's clean-up deleted it, then the reader's
// clean-up touched it again). The reader frees everything, once.
TEST(PSForceSerial, AForceReadFirstWhoseSystemFailsIsFreedOnceByItsReader)
{
    Util::registerClass("CCountedForce", []() -> Util::IStreamable* { return new CCountedForce; });
    // The force -> its owner group -> the system, cut inside the system.
    const std::string hex = "01000000000000000d000000" // id 1, class name of 13 bytes
                            "43436f756e746564466f726365"
                            "0201010100000000000000000000000000000000"
                            "010000000200000000010100000040010400000077696e64";
    std::vector<uint8_t> bytes;
    // Turns two hex digits into one byte, so "0d" becomes 13; the bound makes sure a pair is
    // complete before it is cut out.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    FXLIB::CPSLocatedBindable* read = nullptr;
    // Reset right before the read, so the checks count just what happens from here on.
    CCountedForce::deleted = 0;
    bool refused = false;
    try
    {
        in.serialPtr(read);
    }
    catch (const std::runtime_error&) // the stream's EStreamEndOfData or EStreamFormat
    {
        // The failure is noted rather than asserted here, because the state it leaves behind is
        // what the rest of the test examines.
        refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(CCountedForce::deleted, 0) << "freed while it was being read";
    // The force must still be on record, since discardRead finds what to free through the stream.
    // Fatal, as the clean-up makes no sense without it.
    ASSERT_EQ(in.recordedObjectsOf<FXLIB::CPSLocatedBindable>().size(), 1u);
    FXLIB::CParticleSystem holder;
    FXLIB::CPSLocated::discardRead(in, &holder);
    // One deletion shows that the clean-up reached the force and did so once; a second would make
    // it 2.
    EXPECT_EQ(CCountedForce::deleted, 1);
}
