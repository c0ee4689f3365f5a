// Speed of the shading language's hot and warm paths.
//
// Pass set-up: A pass with four pixel parameters, two
// vertex parameters and two samplers is set up through the recording fake with
// recording off (so only the pass's own work is measured), and compared with
// one small-quad draw through the device library on the same machine in the
// same run. The set-up should take at most a third of the draw and allocate
// nothing.
//
// Program generation: writing both program texts of a tree of about 30 nodes
// (the null tree plus a light-map-like tree) should cost at most a tenth of
// compiling the same texts with the stand-in's D3DXCompileShader (called
// directly, no cache). The program prints the figures after the table.
//
// Run from the build's bin folder (the device library is loaded from there):
//   ./sl_bench
#include "driver3d/driver.h"
#include "driver3d/driver_loader.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "sl/light_params.h"
#include "sl/node.h"
#include "sl/shader_build.h"
#include "sl/sl_util.h"
#include "sl/shader_pass.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "util/matrix34.h"

#include "recording_driver.h"

#include <benchmark/benchmark.h>
#include <d3dx9.h>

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
const char* const SETUP = "PassSetup";
const char* const DRAW = "SmallQuadDraw";
const char* const GENERATE = "GenerateTexts";
const char* const COMPILE = "CompileTexts";

// The null tree plus a light-map-like tree: a light map at set 1 times the
// bumped diffuse term, tinted (eight interpolants in all, the most vs_1_1 has).
Util::CSmartPtr<SL::CNode> benchTree(Driver3D::CTexture* texture)
{
    using namespace SL;
    CNode* normal = biasX2(normalLookup(texture));
    CNode* diffuse = dot3Sat(tangentToModel(normal, 0.8f), tangentSpaceLightVector(nullptr));
    CNode* lightMap = texLookup(texCoord(1), new CShaderTextureFromPtr(texture));
    CNode* lit = mul(mul(lightMap, diffuse), constant(1, 0.9f, 0.8f, 1));
    return Util::CSmartPtr<CNode>(add(buildNullShadeTree(), lit));
}

void GenerateTexts(benchmark::State& state)
{
    Util::CSmartPtr<Driver3D::CTexture> texture(
        new Driver3D::CTexture2DFile("bench.tga", Driver3D::CTexture2DFile::RGBA));
    Util::CSmartPtr<SL::CNode> tree = benchTree(texture);
    for (auto _ : state)
    {
        SL::CGeneratedPrograms programs = SL::generatePrograms(tree, true, SL::CShaderBuildOptions());
        benchmark::DoNotOptimize(programs);
    }
}

bool compileText(const std::string& text, const char* profile)
{
    const D3DXMACRO macros[] = {{"DIRECT3D", "1"}, {"VS_1_1", "1"}, {"PS_2_0", "1"}, {nullptr, nullptr}};
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    const HRESULT hr = D3DXCompileShader(text.c_str(), UINT(text.size()), macros, nullptr, "main", profile, 0,
                                         &code, &errors, nullptr);
    if (code)
        code->Release();
    if (errors)
    {
        if (FAILED(hr) && std::getenv("SL_BENCH_LOG"))
            std::fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
        errors->Release();
    }
    return SUCCEEDED(hr);
}

void CompileTexts(benchmark::State& state)
{
    Util::CSmartPtr<Driver3D::CTexture> texture(
        new Driver3D::CTexture2DFile("bench.tga", Driver3D::CTexture2DFile::RGBA));
    const SL::CGeneratedPrograms programs =
        SL::generatePrograms(benchTree(texture), true, SL::CShaderBuildOptions());
    if (!compileText(programs.vertex, "vs_1_1") || !compileText(programs.pixel, "ps_2_0"))
    {
        state.SkipWithError("the bench tree does not compile");
        return;
    }
    for (auto _ : state)
    {
        compileText(programs.vertex, "vs_1_1");
        compileText(programs.pixel, "ps_2_0");
    }
}

void fillPass(SL::CShaderPass& pass, Driver3D::CTexture* texture)
{
    pass.vertexShader.setSource("vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n");
    pass.stateBlock.pixelShader = new Driver3D::CPixelShader("ps_2_0\nmov oC0, c0\n", false);
    pass.pixelBindings.emplace_back(new SL::CShaderParamConstant({1, 2, 3, 4}), 0);
    pass.pixelBindings.emplace_back(new SL::CShaderParamLightAtten(0.5f, 0.5f), 1);
    pass.pixelBindings.emplace_back(
        new SL::CShaderParamColorBlender(1.f, 0.f, {1, 0, 0, 1}, {0, 0, 1, 1}, 1, 1, 0), 2);
    pass.pixelBindings.emplace_back(new SL::CShaderParamIndirectLightXPos, 3);
    pass.vertexBindings.emplace_back(new SL::CShaderParamLocalViewer, 4);
    pass.vertexBindings.emplace_back(new SL::CShaderParamNormalModelRow(1), 5);
    pass.samplerTextures.push_back(new SL::CShaderTextureFromPtr(texture));
    pass.samplerTextures.push_back(new SL::CShaderTextureShadowMap);
    pass.mvpRegister = 0;
    pass.fogRegister = 6;
}

void PassSetup(benchmark::State& state)
{
    Driver3DTest::CRecordingDriver driver;
    driver.recording = false;
    Util::CSmartPtr<Driver3D::CTexture> texture(
        new Driver3D::CTexture2DFile("bench.tga", Driver3D::CTexture2DFile::RGBA));
    SL::CShaderPass pass;
    fillPass(pass, texture);
    SL::CShadingContext ctx;
    ctx.driver = &driver;
    pass.setup(&driver, ctx); // first use: records and constant slots

    g_allocations = 0;
    g_counting = true;
    for (auto _ : state)
    {
        ctx.refreshWorldMatrix(); // a new object each draw: the caches are recomputed
        pass.setup(&driver, ctx);
        benchmark::ClobberMemory();
    }
    g_counting = false;
    state.counters["allocs_per_setup"] = double(g_allocations) / double(state.iterations());
}

void SmallQuadDraw(benchmark::State& state)
{
    std::unique_ptr<Driver3D::IDriver> driver;
    try
    {
        driver.reset(Driver3D::loadDriver());
        Driver3D::CDisplaySettings settings;
        settings.width = 64;
        settings.height = 64;
        driver->init(settings, "sl bench", false, 0);
    }
    catch (const std::exception& e)
    {
        state.SkipWithError(e.what());
        return;
    }
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->setViewMatrix(Util::CMatrix34::Identity);
    driver->setScreenOrthographic(64.f, 64.f, true);
    std::unique_ptr<Driver3D::IVertexBuffer> quad(
        driver->createVertexBuffer(Driver3D::VF_POSITION, 0, Driver3D::BUFFER_STREAMED));
    float* corners = static_cast<float*>(quad->lock(4));
    const float positions[12] = {4, 4, 0.5f, 12, 4, 0.5f, 12, 12, 0.5f, 4, 12, 0.5f};
    std::copy(positions, positions + 12, corners);
    quad->unlock();
    Driver3D::CStateBlock block;
    block.enableDepthTest(false);
    block.cullMode = Driver3D::CULL_NONE;
    block.setConstantColor(Util::CRGBA(255, 128, 0, 255));

    driver->beginScene();
    driver->setStateBlock(block);
    driver->setVertexShader(nullptr);
    driver->setVertexBuffer(quad.get());
    int sinceFrame = 0;
    for (auto _ : state)
    {
        driver->drawQuads(0, 1);
        if (++sinceFrame == 256) // keep the frame's command stream bounded
        {
            state.PauseTiming();
            driver->endScene();
            driver->present();
            driver->beginScene();
            sinceFrame = 0;
            state.ResumeTiming();
        }
    }
    driver->endScene();
    quad.reset();
}

// Keeps the time per iteration of each benchmark and the set-up's allocation
// count, and prints the table as usual.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            seconds[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
            auto allocs = run.counters.find("allocs_per_setup");
            if (allocs != run.counters.end())
                allocations = allocs->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    double allocations = -1;
};
} // namespace

BENCHMARK(PassSetup);
BENCHMARK(SmallQuadDraw);
BENCHMARK(GenerateTexts);
BENCHMARK(CompileTexts);

int main(int argc, char** argv)
{
    // Headless, and the software rasteriser on one core.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 0);
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.seconds.count(SETUP) && reporter.seconds.count(DRAW) && reporter.seconds[DRAW] > 0)
    {
        const double ratio = reporter.seconds[SETUP] / reporter.seconds[DRAW];
        std::printf("set-up / draw: %.3f (at most 0.333 wanted): %s\n", ratio,
                    ratio <= 1.0 / 3.0 ? "ok" : "TOO SLOW");
    }
    if (reporter.seconds.count(GENERATE) && reporter.seconds.count(COMPILE) && reporter.seconds[COMPILE] > 0)
    {
        const double ratio = reporter.seconds[GENERATE] / reporter.seconds[COMPILE];
        std::printf("generation / compile: %.3f (at most 0.1 wanted): %s\n", ratio,
                    ratio <= 0.1 ? "ok" : "TOO SLOW");
    }
    if (reporter.allocations >= 0)
        std::printf("allocations per set-up: %g (0 wanted): %s\n", reporter.allocations,
                    reporter.allocations == 0 ? "ok" : "ALLOCATES");
    return 0;
}
