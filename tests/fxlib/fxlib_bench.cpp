// Benchmarks of the particle library, run by hand (never by ctest):
//   build/default/bin/fxlib_bench
// Each library case has a plain-loop twin doing the same arithmetic on plain
// arrays; the library should reach at least 30 % of its twin's speed.
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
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
    for (auto _ : state)
    {
        system.step(0, elapsed, nullptr);
        benchmark::DoNotOptimize(group->getPos().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * particleCount);
}
BENCHMARK(animationPass);

// The same arithmetic on plain arrays.
void animationPassPlainLoop(benchmark::State& state)
{
    std::vector<float> pos(3 * particleCount), speed(3 * particleCount), age(particleCount);
    for (uint32_t i = 0; i < particleCount; ++i)
    {
        pos[3 * i] = float(i);
        speed[3 * i + 1] = 1.f;
        speed[3 * i + 2] = 0.5f;
    }
    for (auto _ : state)
    {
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
} // namespace

BENCHMARK_MAIN();
