// Benchmarks of the particle library, run by hand (never by ctest):
//   build/default/bin/fxlib_bench
// Each library case has a plain-loop twin doing the same arithmetic on plain
// arrays; the library should reach at least 30 % of its twin's speed.
#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/ps_zone_kinds.h"
#include "recording_driver.h"
#include "util/vector.h"

#include <cmath>
#include <cstring>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Library cases and twins all use this count and report iterations times count as items, so their
// items-per-second figures can be compared directly.
constexpr uint32_t particleCount = 10000;
constexpr float elapsed = 0.01f; // one sub-step

// One animation pass of an immortal group of 10,000 particles without
// bindables: integration and ageing.
void animationPass(benchmark::State& state)
{
    FXLIB::CParticleSystem system;
    auto* group = new FXLIB::CPSLocated;
    group->resize(particleCount);
    system.attach(group);
    for (uint32_t i = 0; i < particleCount; ++i)
        group->newElement(Util::CVector(float(i), 0, 0), Util::CVector(0, 1, 0.5f), nullptr, 0, 0, false);
    // Only the body of this loop is timed; creating the system and its particles above is not.
    for (auto _ : state)
    {
        system.step(0, elapsed, nullptr);
        // Passing the pointer to DoNotOptimize makes the array visible to the outside, and
        // ClobberMemory then forces pending writes to it. Without the pair the compiler could drop
        // work whose result is never read.
        benchmark::DoNotOptimize(group->getPos().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(animationPass);

// The same arithmetic on plain arrays.
void animationPassPlainLoop(benchmark::State& state)
{
    // Coordinates are stored as x, y, z per particle. The vectors start at zero, so the loop below
    // sets only the nonzero components: x of the position, y and z of the speed, as in the library
    // case.
    std::vector<float> pos(3 * particleCount), speed(3 * particleCount), age(particleCount);
    for (uint32_t i = 0; i < particleCount; ++i)
    {
        pos[3 * i] = float(i);
        speed[3 * i + 1] = 1.f;
        speed[3 * i + 2] = 0.5f;
    }
    for (auto _ : state)
    {
        // One flat loop over 30,000 floats integrates all the coordinates. Each pass moves a
        // particle by 0.01 in y and 0.005 in z, and its x stays put.
        for (uint32_t k = 0; k < 3 * particleCount; ++k)
            pos[k] = pos[k] + elapsed * speed[k];
        for (uint32_t i = 0; i < particleCount; ++i)
            age[i] += elapsed;
        benchmark::DoNotOptimize(pos.data());
        benchmark::DoNotOptimize(age.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(animationPassPlainLoop);

// A group of 10,000 particles whose regular emitter has nothing due: the
// phases advance and are compared with the period.
void regularEmissionNoneDue(benchmark::State& state)
{
    FXLIB::CParticleSystem system;
    auto* owner = new FXLIB::CPSLocated;
    auto* target = new FXLIB::CPSLocated;
    owner->resize(particleCount);
    system.attach(owner);
    system.attach(target);
    auto* emitter = new FXLIB::CPSEmitterOmni;
    owner->bind(emitter);
    emitter->setEmittedType(target);
    emitter->setFlag(FXLIB::CPSEmitter::spreadEmission, false);
    // A period this long keeps emission from coming due, so the measurement holds the phase
    // bookkeeping and no particle creation.
    emitter->setPeriod(1e30f);
    for (uint32_t i = 0; i < particleCount; ++i)
        owner->newElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    // The step is a static member, set by hand here because the loop calls the emitter directly
    // instead of going through system.step.
    FXLIB::CParticleSystem::emissionStep = 1e-3f;
    for (auto _ : state)
    {
        emitter->stepRegularEmission(0);
        benchmark::DoNotOptimize(emitter->getPhases().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(regularEmissionNoneDue);

void regularEmissionPlainLoop(benchmark::State& state)
{
    std::vector<float> phases(particleCount);
    // However many iterations run, the phase cannot reach the period: a float growing by 0.001
    // stalls at 32768, where the step is less than half the gap to the next float.
    const float period = 1e30f, dt = 1e-3f;
    int emitted = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < particleCount; ++i)
        {
            phases[i] += dt;
            if (phases[i] >= period)
            {
                // Whole periods are removed and the remainder is kept. With a period of 2 and a
                // phase of 5, floor(2.5) is 2 and the phase becomes 1. The branch is not taken
                // with the values used here, but its comparison is part of the cost.
                phases[i] -= std::floor(phases[i] / period) * period;
                ++emitted;
            }
        }
        benchmark::DoNotOptimize(phases.data());
        // Keeping the counter alive stops the compiler from removing the counting branch as dead
        // code.
        benchmark::DoNotOptimize(emitted);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(regularEmissionPlainLoop);

// One plane tested against 10,000 moves, none of which reaches it.
void planeZoneMoves(benchmark::State& state)
{
    // The two groups stand alone without a system, since testCollisions is called directly.
    FXLIB::CPSLocated owner, target;
    target.resize(particleCount);
    auto* plane = new FXLIB::CPSZonePlane;
    owner.bind(plane);
    // A single owner particle at the origin means a single plane to test in each pass.
    owner.newElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    std::vector<Util::CVector> from(particleCount), to(particleCount);
    for (uint32_t i = 0; i < particleCount; ++i)
    {
        // Each move goes from z = 2 down to z = 1 and so ends above the plane at z = 0. The speed
        // given to the particle is the same displacement, to minus from.
        from[i] = Util::CVector(float(i), 0, 2);
        to[i] = Util::CVector(float(i), 0, 1);
        target.newElement(from[i], to[i] - from[i], nullptr, 0, 0, false);
    }
    // The collision records are reached through a static call, not through either group, and are
    // prepared for all 10,000 particles before the first test.
    FXLIB::CPSLocated::resetCollisions(particleCount);
    for (auto _ : state)
    {
        plane->testCollisions(&target, 0, from.data(), to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(planeZoneMoves);

void planeZonePlainLoop(benchmark::State& state)
{
    std::vector<Util::CVector> from(particleCount), to(particleCount);
    for (uint32_t i = 0; i < particleCount; ++i)
    {
        from[i] = Util::CVector(float(i), 0, 2);
        to[i] = Util::CVector(float(i), 0, 1);
    }
    // The plane through the origin facing +z, matching the single owner particle of the library
    // case.
    const Util::CVector n(0, 0, 1);
    const float d = 0.f;
    int hits = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < particleCount; ++i)
        {
            // Signed distances with a tolerance of 0.005 decide a hit: the move must not start
            // behind the plane and must end on or behind it. Here sOld is 2 and sNew is 1, so both
            // distances are computed and the second test rejects the move. A move from z = 1 to z
            // = -1 would count.
            const float sOld = Util::dot(n, from[i]) + d;
            if (sOld < -0.005f)
                continue;
            const float sNew = Util::dot(n, to[i]) + d;
            if (sNew > 0.005f)
                continue;
            ++hits;
        }
        benchmark::DoNotOptimize(hits);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(planeZonePlainLoop);
// One source acting on a target of 10,000 particles (applyForces alone).
template <class F> void forceOnTarget(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles on an iteration
    // count. The static initialiser builds the tables on the first call only, once for each force
    // type the template is used with.
    static const bool tables = []
    {
        FXLIB::CPSBrownianForce::buildTables();
        return true;
    }();
    (void)tables;
    FXLIB::CParticleSystem system;
    auto* source = new FXLIB::CPSLocated;
    auto* target = new FXLIB::CPSLocated;
    target->resize(particleCount);
    system.attach(source);
    system.attach(target);
    // One source particle keeps the cost at one force evaluation per target particle.
    source->newElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    for (uint32_t i = 0; i < particleCount; ++i)
        target->newElement(Util::CVector(float(i), 0, 0), Util::CVector(0, 1, 0.5f), nullptr, 0, 0, false);
    auto* force = new F;
    source->bind(force);
    force->addTarget(target);
    // applyForces is called without system.step, so the static step must be set first. It is put
    // back to zero after the loop so that the value does not carry over into benchmarks that run
    // later.
    FXLIB::CParticleSystem::integrationStep = elapsed;
    for (auto _ : state)
    {
        force->applyForces(target);
        benchmark::DoNotOptimize(target->getSpeed().data());
        benchmark::ClobberMemory();
    }
    FXLIB::CParticleSystem::integrationStep = 0.f;
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(forceOnTarget<FXLIB::CPSGravity>)->Name("gravityOnTarget");
BENCHMARK(forceOnTarget<FXLIB::CPSBrownianForce>)->Name("brownianOnTarget");

// The plain twin: one vector added to 10,000 speeds (gravity), and 10,000
// consecutive table vectors scaled and added (the brownian force).
void addVectorsPlainLoop(benchmark::State& state)
{
    // Speeds build up from pass to pass and are not reset, because a reset would add its own cost
    // to the timing.
    std::vector<Util::CVector> speed(particleCount, Util::CVector(0, 1, 0.5f));
    const Util::CVector v(0.001f, 0.002f, -0.098f);
    for (auto _ : state)
    {
        for (uint32_t j = 0; j < particleCount; ++j)
            speed[j] += v;
        benchmark::DoNotOptimize(speed.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(addVectorsPlainLoop);

void addTableVectorsPlainLoop(benchmark::State& state)
{
    std::vector<Util::CVector> speed(particleCount, Util::CVector(0, 1, 0.5f));
    std::vector<Util::CVector> table(1024, Util::CVector(0.1f, -0.2f, 0.3f));
    const float scale = elapsed;
    for (auto _ : state)
    {
        // The table length is a power of two, so the mask wraps the index without a division: j =
        // 1016 reads entry 1023 and j = 1017 reads entry 0. Starting at 7 makes the walk begin
        // inside the table.
        for (uint32_t j = 0; j < particleCount; ++j)
            speed[j] += table[(7 + j) & 1023] * scale;
        benchmark::DoNotOptimize(speed.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(addTableVectorsPlainLoop);
} // namespace

// The camera-facing geometry of 10,000 particles: one size, constant angle,
// untextured, through a device that records nothing (its buffers still take
// the uploads).
void faceLookAtGeometry(benchmark::State& state)
{
    FXLIB::buildQuadCornerTable();
    // The driver lives outside the inner block, so the system that points to it is destroyed
    // first.
    Driver3DTest::CRecordingDriver driver;
    driver.recording = false;
    {
        FXLIB::CParticleSystem system;
        system.setDriver(&driver);
        auto* group = new FXLIB::CPSLocated;
        group->resize(particleCount);
        system.attach(group);
        auto* quad = new FXLIB::CPSFaceLookAt;
        // The same 0.5 appears in the corner offsets of the plain twin.
        quad->setSize(0.5f);
        group->bind(quad);
        for (uint32_t i = 0; i < particleCount; ++i)
            group->newElement(Util::CVector(float(i), 10, 0), Util::CVector(), nullptr, 0, 0, false);
        for (auto _ : state)
        {
            quad->draw(false);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * particleCount);
    }
    // The shared vertex buffers are released after the system is gone but while the driver still
    // exists.
    FXLIB::releaseVertexBuffers();
}
BENCHMARK(faceLookAtGeometry);

// The same four corners from positions and one size, written at a 12-byte
// stride.
void faceLookAtPlainLoop(benchmark::State& state)
{
    std::vector<Util::CVector> pos(particleCount);
    for (uint32_t i = 0; i < particleCount; ++i)
        pos[i] = Util::CVector(float(i), 10, 0);
    std::vector<Util::CVector> vertices(4 * particleCount);
    // These are the two half diagonals of the quad. For p = (0, 10, 0) the corners come out as
    // (-0.5, 10, 0.5), (0.5, 10, 0.5), (0.5, 10, -0.5) and (-0.5, 10, -0.5), which runs round the
    // square in order.
    const Util::CVector d1(-0.5f, 0, 0.5f), d2(0.5f, 0, 0.5f);
    for (auto _ : state)
    {
        Util::CVector* out = vertices.data();
        for (uint32_t i = 0; i < particleCount; ++i)
        {
            const Util::CVector& p = pos[i];
            *out++ = p + d1;
            *out++ = p + d2;
            *out++ = p - d1;
            *out++ = p - d2;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(faceLookAtPlainLoop);

// A group of 10,000 moving particles with a default ribbon (8 segments),
// animated for a few passes so that the tails are full.
struct RibbonGroup
{
    RibbonGroup()
    {
        system.setDriver(&driver);
        driver.recording = false;
        group = new FXLIB::CPSLocated;
        group->resize(particleCount);
        system.attach(group);
        ribbon = new FXLIB::CPSRibbon;
        group->bind(ribbon);
        // The particles form a grid of 100 by 100 in x and z; i = 250 lands at x = 50, z = 2.
        for (uint32_t i = 0; i < particleCount; ++i)
            group->newElement(Util::CVector(float(i % 100), 10, float(i / 100)), Util::CVector(1, 0, 0.5f),
                              nullptr, 0, 0, false);
        // Thirty passes of 0.02 s make 0.6 s, longer than the 0.48 s covered by eight segments of
        // 0.06 s, the segment length used by the plain twin.
        for (int k = 0; k < 30; ++k)
            system.step(0, 0.02f, nullptr);
    }
    // A destructor body runs before the members are destroyed, so the buffers are released while
    // the driver is still alive.
    ~RibbonGroup() { FXLIB::releaseVertexBuffers(); }
    // Declared before the system, and therefore destroyed after it; swapping the two would leave
    // the system pointing at a dead driver during its destruction.
    Driver3DTest::CRecordingDriver driver;
    FXLIB::CParticleSystem system;
    FXLIB::CPSLocated* group;
    FXLIB::CPSRibbon* ribbon;
};

// The age-sampled tail update alone (one pass of 0.01 s).
void ribbonTailUpdate(benchmark::State& state)
{
    RibbonGroup scene;
    // updateTails is called on its own, so the static step it works with is set here and cleared
    // after the loop.
    FXLIB::CParticleSystem::emissionStep = 0.01f;
    for (auto _ : state)
    {
        scene.ribbon->updateTails();
        benchmark::ClobberMemory();
    }
    FXLIB::CParticleSystem::emissionStep = 0.f;
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(ribbonTailUpdate);

// The same slots on plain arrays: per particle its date, boundary index,
// last point and nine slots; at a new boundary the slots move one place
// older; slot 0 takes the position and slot 1 is interpolated toward it.
void ribbonTailPlainLoop(benchmark::State& state)
{
    struct Tail
    {
        // The position and date of the last pass before the current boundary was crossed; slot 1
        // is interpolated from this point.
        Util::CVector last;
        float lastDate = 0.f, date = 0.f;
        uint32_t boundary = 0;
        Util::CVector slots[9];
    };
    std::vector<Tail> tails(particleCount);
    std::vector<Util::CVector> pos(particleCount, Util::CVector(1, 2, 3));
    const float segment = 0.06f, inverse = 1.f / segment;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < particleCount; ++i)
        {
            Tail& t = tails[i];
            const float e = t.date + 0.01f;
            // Truncation gives the index of the latest boundary passed: e = 0.13 divided by 0.06
            // is about 2.17, so l is 2 and the boundary lies at 0.12.
            const uint32_t l = uint32_t(e * inverse);
            if (l != t.boundary)
            {
                // Slots 0 to 7 move to 1 to 8 and the oldest point drops out. The ranges overlap,
                // which memmove allows and memcpy does not.
                std::memmove(t.slots + 1, t.slots, 8 * sizeof(Util::CVector));
                // Slot 0 still holds the position of the previous pass, and t.date its date. Both
                // must be saved before they are overwritten below.
                t.last = t.slots[0];
                t.lastDate = t.date;
                t.boundary = l;
            }
            t.date = e;
            t.slots[0] = pos[i];
            const float boundaryDate = float(l) * segment;
            // Finds where the particle was at the boundary, on the line from the saved point to
            // the current one. With lastDate 0.11, e 0.13 and the boundary at 0.12 the fraction is
            // 0.5, half way. The divisor is positive because lastDate comes from an earlier pass.
            t.slots[1] = t.last + (pos[i] - t.last) * ((boundaryDate - t.lastDate) / (e - t.lastDate));
        }
        benchmark::DoNotOptimize(tails.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(ribbonTailPlainLoop);

// The ribbon geometry of 10,000 particles through a device that records
// nothing.
void ribbonGeometry(benchmark::State& state)
{
    RibbonGroup scene;
    for (auto _ : state)
    {
        // The tails were filled by the RibbonGroup constructor, outside the timing.
        scene.ribbon->step(2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(ribbonGeometry);

// The same 27 vertices per particle from 9 tail points: each ring turned to
// face along the tail (a frame from the normalised direction), scaled down
// toward the end, the last ring on the end point.
void ribbonGeometryPlainLoop(benchmark::State& state)
{
    std::vector<Util::CVector> tail(9 * particleCount);
    // Neighbouring points differ by (0.5, 0, 0.25), so the directions taken from them below have a
    // length to normalise.
    for (uint32_t i = 0; i < tail.size(); ++i)
        tail[i] = Util::CVector(float(i) * 0.5f, 1, float(i) * 0.25f);
    // Eight rings of three vertices make 24, and the closing ring adds three more.
    std::vector<Util::CVector> vertices(27 * particleCount);
    const Util::CVector shape[3] = {Util::CVector(0, 1, 0), Util::CVector(1, -1, 0),
                                    Util::CVector(-1, -1, 0)};
    for (auto _ : state)
    {
        Util::CVector* out = vertices.data();
        for (uint32_t i = 0; i < particleCount; ++i)
        {
            float scale = 0.3f;
            const Util::CVector* t = &tail[9 * i];
            // The scale runs from 0.3 at the first ring to 0.09 at the eighth. The loop stops at k
            // = 7 because it also reads t[k + 1], and t[8] is the last point.
            for (uint32_t k = 0; k < 8; ++k, scale -= 0.03f)
            {
                const Util::CVector kAxis = (t[k] - t[k + 1]).normed();
                // Crossing with the x axis needs a direction that is not parallel to it. These
                // directions have a z part, so the product is not zero and iAxis becomes (0, -1,
                // 0).
                const Util::CVector iAxis = Util::cross(kAxis, Util::CVector(1, 0, 0)).normed();
                // The middle axis needs no normalising, being the cross product of two
                // perpendicular unit vectors.
                const Util::CMatrix3 r(iAxis, Util::cross(kAxis, iAxis), kAxis);
                for (const Util::CVector& p : shape)
                    *out++ = t[k] + r * (scale * p);
            }
            // The last ring collapses to a point but still writes three vertices, so all nine
            // rings have the same layout.
            for (int j = 0; j < 3; ++j)
                *out++ = t[8];
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(ribbonGeometryPlainLoop);

// Supplies main, which runs the benchmarks registered above; the --benchmark_filter option narrows
// a run to, for example, one library case and its twin.
BENCHMARK_MAIN();
