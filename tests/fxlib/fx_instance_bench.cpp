// The effect instance's simulation step (Engine::CFXInstance::simulate) of
// 10,000 immortal particles under one gravity source, against a plain loop
// doing the same integration, gravity and ageing on flat arrays.
#include "engine/fx_instance.h"
#include "engine/fx_model.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "util/vector.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr uint32_t fallingCount = 10000;
constexpr float stepSeconds = 0.01f; // one sub-step (under the 0.15 s threshold)

void fxInstanceSimulate(benchmark::State& state)
{
    auto* system = new FXLIB::CParticleSystem;
    auto* group = new FXLIB::CPSLocated;
    system->attach(group);
    group->setImmortal(true);
    group->resize(fallingCount);
    // Each particle of a force's owner is a source: one source particle.
    auto* source = new FXLIB::CPSLocated;
    system->attach(source);
    source->setImmortal(true);
    auto* gravity = new FXLIB::CPSGravity(9.8f);
    source->bind(gravity);
    gravity->addTarget(group);
    source->newElement(Util::CVector(0.f, 0.f, 0.f), Util::CVector(0.f, 0.f, 0.f), nullptr, 0, 0, false);
    for (uint32_t i = 0; i < fallingCount; ++i)
        group->newElement(Util::CVector(float(i % 100), float(i / 100), 0.f), Util::CVector(0.f, 0.f, 1.f),
                          nullptr, 0, 0, false);
    Engine::CFXInstance instance(nullptr, system);
    for (auto _ : state)
    {
        instance.simulate(stepSeconds);
        benchmark::DoNotOptimize(group->getPos()[0]);
        benchmark::ClobberMemory();
    }
    if (group->getSize() != fallingCount)
        state.SkipWithError("particles were lost");
    // Every iteration integrated and pulled the particles down.
    if (state.iterations() > 200 && !(group->getSpeed()[fallingCount - 1].z < 1.f - 9.8f * stepSeconds * 100.f))
        state.SkipWithError("gravity did not act");
    state.SetItemsProcessed(state.iterations() * fallingCount);
}
BENCHMARK(fxInstanceSimulate);

void fxInstanceSimulatePlainLoop(benchmark::State& state)
{
    std::vector<Util::CVector> pos(fallingCount), speed(fallingCount, Util::CVector(0.f, 0.f, 1.f));
    std::vector<float> age(fallingCount, 0.f);
    for (uint32_t i = 0; i < fallingCount; ++i)
        pos[i] = Util::CVector(float(i % 100), float(i / 100), 0.f);
    const float g = 9.8f, dt = stepSeconds;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < fallingCount; ++i)
        {
            speed[i].z -= g * dt;
            pos[i] += speed[i] * dt;
            age[i] += dt;
        }
        benchmark::DoNotOptimize(pos.data());
        benchmark::DoNotOptimize(age.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * fallingCount);
}
BENCHMARK(fxInstanceSimulatePlainLoop);
} // namespace
