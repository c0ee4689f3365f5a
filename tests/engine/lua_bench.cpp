// Speed of the Lua adapters and of scripted shaders against bare Lua calls
// and generated shaders in the same run: a vector parameter's getValue
// against lua_pcall of the same function (one argument, four results); a
// 256 x 256 "tex_lua_2d" build against a loop making the same 65,536
// lua_pcall calls (two numbers, four results); CShaderLua::setup whose
// "setup" sets two constants and one sampler against SL::CShaderPass::setup
// of a generated pass with the same constants and sampler, through the
// recording fake with recording off. Each bare-call baseline also runs with
// its four results read ("...Four"), the work any user of the results does.
// engine_bench prints the ratios after the table.
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_2d_proc.h"
#include "engine/lua_adapters.h"
#include "engine/lua_shading_api.h"
#include "engine/shader_lua.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"
#include "util/lua_object.h"
#include "util/lua_state.h"

#include "recording_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace
{
const char* const kVector = "return function(c) return 0.1, 0.2, 0.3, 0.4 end";
const char* const kTexel = "return function(u, v) return u * 255, v * 255, 0, 255 end";

std::unique_ptr<Util::CLuaState> makeState()
{
    std::unique_ptr<Util::CLuaState> lua(new Util::CLuaState);
    lua->openLibraries();
    Engine::registerShadingApi(*lua);
    return lua;
}

void LuaVectorParam(benchmark::State& state)
{
    auto lua = makeState();
    lua->executeChunk(kVector, "bench");
    Util::CSmartPtr<Engine::CShaderParamLuaVector> param(new Engine::CShaderParamLuaVector(*lua));
    SL::CShadingContext ctx;
    Util::CVector4 out;
    for (auto _ : state)
    {
        param->getValue(ctx, &out);
        benchmark::DoNotOptimize(out);
    }
}

// The bare call gets the same argument: the context's "ShadingContext" object.
void BarePcallVector(benchmark::State& state)
{
    auto lua = makeState();
    lua_State* L = lua->getState();
    lua->executeChunk(kVector, "bench");
    const int fn = lua_gettop(L);
    SL::CShadingContext ctx;
    Engine::pushShadingContext(*lua, ctx);
    const int arg = lua_gettop(L);
    for (auto _ : state)
    {
        lua_pushvalue(L, fn);
        lua_pushvalue(L, arg);
        lua_pcall(L, 1, 4, 0);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 4);
    }
}

// The same calls with their four results read, as any user of them must.
void BarePcallVectorFour(benchmark::State& state)
{
    auto lua = makeState();
    lua_State* L = lua->getState();
    lua->executeChunk(kVector, "bench");
    const int fn = lua_gettop(L);
    SL::CShadingContext ctx;
    Engine::pushShadingContext(*lua, ctx);
    const int arg = lua_gettop(L);
    for (auto _ : state)
    {
        lua_pushvalue(L, fn);
        lua_pushvalue(L, arg);
        lua_pcall(L, 1, 4, 0);
        for (int i = -4; i < 0; ++i)
            benchmark::DoNotOptimize(lua_tonumber(L, i));
        lua_pop(L, 4);
    }
}

void TexLua2D(benchmark::State& state)
{
    auto lua = makeState();
    lua->executeChunk("f = " + std::string(kTexel).substr(7), "bench");
    lua_settop(lua->getState(), 0);
    for (auto _ : state)
    {
        lua->executeChunk("t = tex_lua_2d(256, 256, f, 'bench')", "bench");
        lua_getglobal(lua->getState(), "t");
        auto* texture = dynamic_cast<Driver3D::CTexture2DProc*>(lua->toRefCounted(-1));
        benchmark::DoNotOptimize(texture->getBitmap());
        texture->releaseBitmaps();
        lua_settop(lua->getState(), 0);
    }
}

void barePcallTexels(benchmark::State& state, int resultsRead)
{
    auto lua = makeState();
    lua_State* L = lua->getState();
    lua->executeChunk(kTexel, "bench");
    const int fn = lua_gettop(L);
    for (auto _ : state)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
            {
                lua_pushvalue(L, fn);
                lua_pushnumber(L, x / 256.0);
                lua_pushnumber(L, y / 256.0);
                lua_pcall(L, 2, 4, 0);
                for (int i = -4; i < resultsRead - 4; ++i)
                    benchmark::DoNotOptimize(lua_tonumber(L, i));
                lua_pop(L, 4);
            }
}

void BarePcallTexels(benchmark::State& state)
{
    barePcallTexels(state, 1);
}

// The same calls with their four results read, as any user of them must.
void BarePcallTexelsFour(benchmark::State& state)
{
    barePcallTexels(state, 4);
}

// A scripted shader whose setup sets the MVP rows, one pixel constant and one
// sampler, and a pass generated from a tree that binds the same: the MVP
// rows, one constant parameter and one sampled texture.
struct CSetupBench
{
    std::unique_ptr<Util::CLuaState> lua = makeState();
    Driver3DTest::CRecordingDriver driver;
    SL::CShadingContext ctx;
    Util::CSmartPtr<Engine::CShaderLua> scripted{new Engine::CShaderLua};
    Util::CSmartPtr<SL::CShader> generated;
    SL::CShaderPass* pass = nullptr;

    CSetupBench()
    {
        driver.init(Driver3D::CDisplaySettings(), "bench", false, 0);
        ctx.driver = &driver;
        Driver3D::CShaderCacheEntry vs;
        vs.assembly = "vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n";
        vs.constants["MVP"] = {0, 4};
        Driver3D::CShaderCacheEntry ps;
        ps.assembly = "ps_2_0\nmov oC0, c0\n";
        ps.constants["tint"] = {0, 1};
        ps.samplerNames = {"diffuseMap"};
        ps.buildSamplerIndex();
        driver.compileResults["VS"] = vs;
        driver.compileResults["PS"] = ps;
        lua->executeChunk("t = tex('bench.tga'); s = {}\n"
                          "function s:setup(c)\n"
                          "  set_vs_constant_mvp('MVP'); set_ps_constant('tint', 0.5, 0.5, 0.5, 1)\n"
                          "  set_sampler('diffuseMap', t)\n"
                          "end",
                          "bench");
        lua_getglobal(lua->getState(), "s");
        Util::CLuaObject table(*lua, "s");
        scripted->setSources("bench", "VS", "vs_1_1", "PS", "ps_2_0", table);
        scripted->setup(&driver, ctx); // compiles

        // The generated pass: the same program shape, named as generated
        // programs name their constants and samplers.
        Driver3DTest::CRecordingDriver::CCompileOutcome vertex, pixel;
        vertex.result = vs;
        pixel.result.assembly = ps.assembly;
        pixel.result.constants["Param0"] = {0, 1};
        pixel.result.samplerNames = {"Sampler0"};
        pixel.result.buildSamplerIndex();
        for (int i = 0; i < SL::CShaderShadeTree::PASS_COUNT; ++i)
        {
            driver.scriptedCompiles.push_back(vertex);
            driver.scriptedCompiles.push_back(pixel);
        }
        Util::CSmartPtr<Driver3D::CTexture> texture(
            new Driver3D::CTexture2DFile("bench.tga", Driver3D::CTexture2DFile::TFormat(0)));
        SL::CNode* sample = new SL::CNode;
        sample->kind = SL::NODE_TEXTURE;
        sample->valueType = SL::VALUE_RGBA;
        sample->texture = new SL::CShaderTextureFromPtr(texture);
        sample->generator = new SL::CTexCoordGenStd(1, 0);
        Util::CSmartPtr<SL::CNode> root(SL::mul(sample, SL::constant(0.5f, 0.5f, 0.5f, 1.f)));
        SL::CShaderBuildOptions options;
        options.ps20 = 1;
        SL::CNode::buildShader(root, generated, &driver, options);
        if (auto* tree = dynamic_cast<SL::CShaderShadeTree*>(generated.get()))
            for (SL::CShaderPass& p : tree->passes)
                if (!pass && p.hasProgram())
                    pass = &p;
        if (pass)
            pass->setup(&driver, ctx);
        driver.recording = false;
    }
};

CSetupBench& setupBench()
{
    static CSetupBench bench;
    return bench;
}

void ShaderLuaSetup(benchmark::State& state)
{
    CSetupBench& b = setupBench();
    for (auto _ : state)
    {
        b.scripted->setup(&b.driver, b.ctx);
        benchmark::ClobberMemory();
    }
}

void GeneratedPassSetup(benchmark::State& state)
{
    CSetupBench& b = setupBench();
    // The baseline must bind what the script sets: the MVP rows, one pixel
    // constant, one sampler.
    if (!b.pass || b.pass->mvpRegister < 0 || b.pass->pixelBindings.size() != 1 ||
        b.pass->samplerTextures.size() != 1)
    {
        state.SkipWithError("the generated pass does not bind the MVP, one constant and one sampler");
        return;
    }
    for (auto _ : state)
    {
        b.pass->setup(&b.driver, b.ctx);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(LuaVectorParam);
BENCHMARK(BarePcallVector);
BENCHMARK(BarePcallVectorFour);
BENCHMARK(TexLua2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BarePcallTexels)->Unit(benchmark::kMillisecond);
BENCHMARK(BarePcallTexelsFour)->Unit(benchmark::kMillisecond);
BENCHMARK(ShaderLuaSetup);
BENCHMARK(GeneratedPassSetup);

namespace
{
// Fastest of `rounds` alternating batches of each side: on a shared machine
// both sides then meet the same disturbance, which the fastest batch avoids.
double interleavedRatio(const std::function<void()>& measured, const std::function<void()>& baseline,
                        int batch, int rounds)
{
    double best[2] = {1e30, 1e30};
    for (int r = 0; r < rounds; ++r)
        for (int side = 0; side < 2; ++side)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < batch; ++i)
                (side ? baseline : measured)();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best[side] = std::min(best[side], took.count());
        }
    return best[0] / best[1];
}

// The vector parameter and the texel build against both bare-call loops,
// interleaved.
void printInterleavedLuaRatios()
{
    auto lua = makeState();
    lua_State* L = lua->getState();
    lua->executeChunk(kVector, "bench");
    const int vectorFn = lua_gettop(L);
    lua->executeChunk(kVector, "bench");
    Util::CSmartPtr<Engine::CShaderParamLuaVector> param(new Engine::CShaderParamLuaVector(*lua));
    SL::CShadingContext ctx;
    Engine::pushShadingContext(*lua, ctx);
    const int arg = lua_gettop(L);
    lua->executeChunk(kTexel, "bench");
    const int texelFn = lua_gettop(L);
    lua->executeChunk("f = " + std::string(kTexel).substr(7), "bench");
    Util::CVector4 out;
    double sink = 0;
    auto vectorCall = [&](int read)
    {
        lua_pushvalue(L, vectorFn);
        lua_pushvalue(L, arg);
        lua_pcall(L, 1, 4, 0);
        for (int i = -4; i < read - 4; ++i)
            sink += lua_tonumber(L, i);
        lua_pop(L, 4);
    };
    auto texelCalls = [&](int read)
    {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
            {
                lua_pushvalue(L, texelFn);
                lua_pushnumber(L, x / 256.0);
                lua_pushnumber(L, y / 256.0);
                lua_pcall(L, 2, 4, 0);
                for (int i = -4; i < read - 4; ++i)
                    sink += lua_tonumber(L, i);
                lua_pop(L, 4);
            }
    };
    auto build = [&]
    {
        lua->executeChunk("t = tex_lua_2d(256, 256, f, 'bench')", "bench");
        lua_getglobal(L, "t");
        auto* texture = dynamic_cast<Driver3D::CTexture2DProc*>(lua->toRefCounted(-1));
        sink += texture->getBitmap()->getPixels()[0];
        texture->releaseBitmaps();
        lua_pop(L, 1);
    };
    auto param1 = [&] { param->getValue(ctx, &out), sink += out.x; };
    struct Row
    {
        const char* name;
        double ratio, limit;
    } rows[] = {
        {"LuaVectorParam / BarePcallVector",
         interleavedRatio(
             param1, [&] { vectorCall(1); }, 20000, 40),
         2.0},
        {"LuaVectorParam / BarePcallVectorFour",
         interleavedRatio(
             param1, [&] { vectorCall(4); }, 20000, 40),
         2.0},
        {"TexLua2D / BarePcallTexels",
         interleavedRatio(
             build, [&] { texelCalls(1); }, 1, 40),
         1.5},
        {"TexLua2D / BarePcallTexelsFour",
         interleavedRatio(
             build, [&] { texelCalls(4); }, 1, 40),
         1.5},
    };
    for (const Row& row : rows)
        std::printf("%s, interleaved: %.3f (at most %.1f wanted): %s\n", row.name, row.ratio, row.limit,
                    row.ratio <= row.limit ? "ok" : "TOO SLOW");
    benchmark::DoNotOptimize(sink);
}
} // namespace

void printLuaRatios(const std::map<std::string, double>& seconds)
{
    struct Pair
    {
        const char* measured;
        const char* baseline;
        double limit;
    } pairs[] = {{"LuaVectorParam", "BarePcallVector", 2.0},
                 {"LuaVectorParam", "BarePcallVectorFour", 2.0},
                 {"TexLua2D", "BarePcallTexels", 1.5},
                 {"TexLua2D", "BarePcallTexelsFour", 1.5},
                 {"ShaderLuaSetup", "GeneratedPassSetup", 20.0}};
    for (const Pair& p : pairs)
    {
        if (!seconds.count(p.measured) || !seconds.count(p.baseline) || seconds.at(p.baseline) <= 0)
            continue;
        // Both members of a pair report in the same time unit.
        const double ratio = seconds.at(p.measured) / seconds.at(p.baseline);
        std::printf("%s / %s: %.3f (at most %.1f wanted): %s\n", p.measured, p.baseline, ratio, p.limit,
                    ratio <= p.limit ? "ok" : "TOO SLOW");
    }
    if (seconds.count("LuaVectorParam") || seconds.count("TexLua2D"))
        printInterleavedLuaRatios();
}
