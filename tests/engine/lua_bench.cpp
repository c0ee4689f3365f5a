// Speed of the Lua adapters against bare Lua calls in the same run: a vector
// parameter's getValue against lua_pcall of the same function (one argument,
// four results), and a 256 x 256 "tex_lua_2d" build against a loop making
// the same 65,536 lua_pcall calls (two numbers, four results). engine_bench
// prints the ratios after the table.
#include "driver3d/texture_2d_proc.h"
#include "engine/lua_adapters.h"
#include "engine/lua_shading_api.h"
#include "sl/shading_context.h"
#include "util/lua_state.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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

void BarePcallVector(benchmark::State& state)
{
    auto lua = makeState();
    lua_State* L = lua->getState();
    lua->executeChunk(kVector, "bench");
    const int fn = lua_gettop(L);
    for (auto _ : state)
    {
        lua_pushvalue(L, fn);
        lua_pushnil(L);
        lua_pcall(L, 1, 4, 0);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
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

void BarePcallTexels(benchmark::State& state)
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
                benchmark::DoNotOptimize(lua_tonumber(L, -4));
                lua_pop(L, 4);
            }
}
} // namespace

BENCHMARK(LuaVectorParam);
BENCHMARK(BarePcallVector);
BENCHMARK(TexLua2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BarePcallTexels)->Unit(benchmark::kMillisecond);

void printLuaRatios(const std::map<std::string, double>& seconds)
{
    struct Pair
    {
        const char* measured;
        const char* baseline;
        double limit;
    } pairs[] = {{"LuaVectorParam", "BarePcallVector", 2.0}, {"TexLua2D", "BarePcallTexels", 1.5}};
    for (const Pair& p : pairs)
    {
        if (!seconds.count(p.measured) || !seconds.count(p.baseline) || seconds.at(p.baseline) <= 0)
            continue;
        // Both members of a pair report in the same time unit.
        const double ratio = seconds.at(p.measured) / seconds.at(p.baseline);
        std::printf("%s / %s: %.3f (at most %.1f wanted): %s\n", p.measured, p.baseline, ratio, p.limit,
                    ratio <= p.limit ? "ok" : "TOO SLOW");
    }
}
