// Speed of the material getters on filled caches, which run for every
// material part of every frame: each getter (light-map, indirect, blended,
// masked without and with a mask node), its per-call state-block adjustments
// included, against SL::CShader::setup of the shader it returns, through the
// recording fake with recording off, in the same run. Each getter should take
// at most a fifth of that setup and allocate nothing; engine_bench prints the
// ratios and the allocations after the table.
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/sl_util.h"

#include "recording_driver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace
{
// Heap allocations made while `g_counting` is set.
bool g_counting = false;
uint64_t g_allocations = 0;
} // namespace

// The replaced operators pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (g_counting)
        ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
enum EGetter
{
    LIGHT_MAP,
    INDIRECT,
    BLENDED,
    MASKED,
    MASKED_WITH_NODE,
    GETTER_COUNT
};
const char* const NAMES[GETTER_COUNT] = {"LightMap", "Indirect", "Blended", "Masked", "MaskedWithNode"};

// One material with every cache of the benchmark filled, its passes bound as
// a compiled program would bind them (MVP, fog, parameters, one sampler).
struct CFilled
{
    Driver3DTest::CRecordingDriver driver;
    Engine::CSceneRenderContext ctx;
    Engine::CMaterial material;
    Engine::TNodeRef mask;

    CFilled()
    {
        ctx.setDriver(&driver);
        ctx.pixelShaderLevel = 1;
        ctx.shadingContext.driver = &driver;
        for (int i = 0; i < 4 * GETTER_COUNT; ++i)
        {
            Driver3DTest::CRecordingDriver::CCompileOutcome vertex, pixel;
            vertex.result.assembly = "vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n";
            vertex.result.constants = {
                {"MVP", {0, 4}}, {"FogGradient", {4, 1}}, {"Param0", {5, 1}}, {"Param1", {6, 1}}};
            pixel.result.assembly = "ps_2_0\nmov oC0, c0\n";
            for (int p = 0; p < 8; ++p)
                pixel.result.constants["Param" + std::to_string(p)] = {p, 1};
            pixel.result.samplerNames = {"Sampler0"};
            pixel.result.buildSamplerIndex();
            driver.scriptedCompiles.push_back(vertex);
            driver.scriptedCompiles.push_back(pixel);
        }
        material.desc.diffuse = SL::mul(SL::vertexColor0(), SL::constant(0.5f, 0.5f, 0.5f, 1.f));
        material.desc.emissive = SL::constant(0.1f, 0.1f, 0.1f, 0.f);
        mask = SL::alpha(SL::vertexColor1());
        for (int g = 0; g < GETTER_COUNT; ++g)
            get(EGetter(g))->setup(&driver, ctx.shadingContext); // first use
        driver.recording = false;
    }

    SL::CShader* get(EGetter g)
    {
        switch (g)
        {
        case LIGHT_MAP:
            return material.getLightMapShader(&ctx, 0, 0);
        case INDIRECT:
            return material.getIndirectLightShader(&ctx, 0, 0, true);
        case BLENDED:
            return material.getBlendedShader(&ctx, 0, 0);
        case MASKED:
            return material.getMaskedShader(&ctx, 0, 0, nullptr, 128);
        default:
            return material.getMaskedShader(&ctx, 0, 0, mask, 128);
        }
    }
};

CFilled& filled()
{
    static CFilled f;
    return f;
}

std::map<std::string, double> g_allocationsPerCall;

void Getter(benchmark::State& state)
{
    const EGetter g = EGetter(state.range(0));
    CFilled& f = filled();
    g_allocations = 0;
    g_counting = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.get(g));
    g_counting = false;
    g_allocationsPerCall[NAMES[g]] = double(g_allocations) / double(state.iterations());
    state.SetLabel(NAMES[g]);
}

void Setup(benchmark::State& state)
{
    const EGetter g = EGetter(state.range(0));
    CFilled& f = filled();
    SL::CShader* shader = f.get(g);
    for (auto _ : state)
    {
        shader->setup(&f.driver, f.ctx.shadingContext);
        benchmark::ClobberMemory();
    }
    state.SetLabel(NAMES[g]);
}
} // namespace

BENCHMARK(Getter)->DenseRange(0, GETTER_COUNT - 1);
BENCHMARK(Setup)->DenseRange(0, GETTER_COUNT - 1);

void printMaterialRatios(const std::map<std::string, double>& seconds)
{
    for (int g = 0; g < GETTER_COUNT; ++g)
    {
        const std::string getter = "Getter/" + std::to_string(g), setup = "Setup/" + std::to_string(g);
        if (!seconds.count(getter) || !seconds.count(setup) || seconds.at(setup) <= 0)
            continue;
        const double ratio = seconds.at(getter) / seconds.at(setup);
        const double allocations = g_allocationsPerCall[NAMES[g]];
        std::printf("%s getter / setup: %.3f (at most 0.2 wanted), %.2f allocations per call: %s\n", NAMES[g],
                    ratio, allocations, ratio <= 0.2 && allocations == 0 ? "ok" : "TOO SLOW");
    }
}
