// The render context's Lua functions: drawing a shader over a screen
// rectangle and creating shaders from shade trees or HLSL sources.
#include "engine/scene_render_context.h"

#include "driver3d/driver.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "driver3d/view_state_stack.h"
#include "engine/shader_lua.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build.h"
#include "util/lua_object.h"
#include "util/log.h"
#include "util/lua_state.h"

#include <cmath>
#include <stdexcept>

namespace Engine
{
namespace
{
// Gets back the raw context pointer that setLuaState passes as the one upvalue of its
// registration. The cast is unchecked, so these functions must stay registered only with a
// CSceneRenderContext behind them.
CSceneRenderContext* contextOf(Util::CLuaState& state)
{
    return static_cast<CSceneRenderContext*>(state.getUpvaluePointer(3));
}

// Shared body of both quad functions. Expects the shader, then x, y, width and height as numbers,
// and returns nothing to Lua.
int drawQuad(Util::CLuaState& state, bool reverse)
{
    CSceneRenderContext* ctx = contextOf(state);
    state.checkNumArgs(5);
    SL::CShader* shader = state.checkRefCountedArg<SL::CShader>(1, "Shader", true);
    for (int i = 2; i <= 5; ++i)
        state.checkNumber(i);
    lua_State* L = state.getState();
    const float x = float(lua_tonumber(L, 2)), y = float(lua_tonumber(L, 3));
    const float w = float(lua_tonumber(L, 4)), h = float(lua_tonumber(L, 5));
    Driver3D::IDriver* driver = ctx->driver;
    if (!driver)
        throw std::runtime_error("draw_quad : the render context has no driver");
    Driver3D::CViewStateStack view(driver, 1.0f, 1.0f, true);
    // Has to come before the shader's setup, which is handed the shading context whose matrices
    // are filled here.
    ctx->setupIdentityWorldMatrix();
    shader->setup(driver, ctx->shadingContext);
    driver->setScissor(0.f, 0.f, 1.f, 1.f);
    // Reverse swaps the last two texture coordinates from 0, 1 to 1, 0, so the image is flipped
    // along that axis while the rectangle stays put.
    driver->getUtil3D()->drawScreenRectUV(x, y, w, h, 0.f, 1.f, reverse ? 1.f : 0.f, reverse ? 0.f : 1.f);
    return 0;
}

int luaDrawQuad(Util::CLuaState& state)
{
    return drawQuad(state, false);
}
int luaDrawQuadReverse(Util::CLuaState& state)
{
    return drawQuad(state, true);
}

// Gives both passes of a shader the same state for screen drawing: no depth test, no depth write,
// and the caller's blend pair.
void setupBlocks(SL::CShader& shader, int srcBlend, int dstBlend)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        Driver3D::CStateBlock& block = shader.getStateBlock(pass);
        block.setCullMode(2);
        block.enableDepthTest(false);
        block.enableDepthWrite(false);
        // The pair 1, 0 is what create_shader uses when no factors are given, and it means no
        // blending. A call with only a source factor of 4 gives 4, 0, which turns blending on.
        const bool blending = srcBlend != 1 || dstBlend != 0;
        block.enableBlending(blending);
        if (blending)
        {
            block.setSrcBlend(srcBlend);
            block.setDstBlend(dstBlend);
        }
    }
}

// A string field of the table at index 1; another type keeps the default when
// `error` is empty, else throws it followed by the call stack.
std::string stringField(Util::CLuaState& state, const char* key, const std::string& def,
                        const std::string& error)
{
    lua_State* L = state.getState();
    lua_getfield(L, 1, key);
    std::string value = def;
    // Tests the exact type, so a number is not accepted as a string although lua_tostring would
    // convert it. A nil field keeps the default even when an error text is given.
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING)
        value = lua_tostring(L, -1);
    // The value was copied into a std::string first, because Lua may collect its own string once
    // it is off the stack. Popping before the throw keeps the stack balanced.
    lua_pop(L, 1);
    if (!error.empty() && type != LUA_TNIL && type != LUA_TSTRING)
        throw std::runtime_error(error + state.getCallStack());
    return value;
}

// Argument `index`, a blend factor id of the state blocks (truncated toward
// zero); any other number is an error naming it.
int checkBlendFactor(Util::CLuaState& state, int index, const char* which)
{
    state.checkNumber(index);
    const double value = lua_tonumber(state.getState(), index);
    int factor = 0;
    if (!Util::luaWholeNumber(value, Driver3D::BF_ZERO, Driver3D::BF_INVDESTALPHA, factor))
        state.error(Util::formatString(
            "create_shader : %s blend must be a blend factor id from %d to %d, %g found", which,
            int(Driver3D::BF_ZERO), int(Driver3D::BF_INVDESTALPHA), std::trunc(value)));
    return factor;
}

// Builds a shader from argument 1, either a shade tree node or a table with HLSL sources, and
// returns it to the script. Optional arguments 2 and 3 are the source and destination blend
// factors, checked before anything is built. Both branches end in the same block set-up and
// preparation.
int luaCreateShader(Util::CLuaState& state)
{
    CSceneRenderContext* ctx = contextOf(state);
    lua_State* L = state.getState();
    const int n = state.checkNumArgsRange(1, 3);
    int srcBlend = 1, dstBlend = 0;
    if (n >= 2)
        srcBlend = checkBlendFactor(state, 2, "source");
    if (n >= 3)
        dstBlend = checkBlendFactor(state, 3, "destination");
    Driver3D::IDriver* driver = ctx->driver;
    if (!driver)
        throw std::runtime_error("create_shader : the render context has no driver");
    Util::CSmartPtr<SL::CShader> shader;
    // Anything that is not a node yields null here and falls to the table branch, which rejects
    // what is not a table.
    if (auto* node = dynamic_cast<SL::CNode*>(state.toRefCounted(1)))
    {
        SL::CShaderBuildOptions options;
        options.ps20 = ctx->pixelShaderLevel;
        luaL_where(L, 1); // "script:line: ", or nothing
        std::string where = lua_tostring(L, -1);
        lua_pop(L, 1);
        // Strips the trailing separators, so "demo.lua:12: " becomes "demo.lua:12" and the
        // shader's name ends in "at demo.lua:12".
        while (!where.empty() && (where.back() == ' ' || where.back() == ':'))
            where.pop_back();
        options.name = "the tree given to create_shader" + (where.empty() ? std::string() : " at " + where);
        // False also when the complex-shader tree stood in for a tree the
        // profile cannot hold: that shader is the caller's all the same. Only
        // a pass left without programs is refused.
        if (!SL::CNode::buildShader(node, shader, driver, options))
        {
            // The cast also gives null for an empty shader pointer, so one test covers no shader,
            // a shader of another type, and a missing fog or no-fog program.
            auto* tree = dynamic_cast<SL::CShaderShadeTree*>(shader.get());
            if (!tree || !tree->passes[SL::CShaderShadeTree::PASS_FOG].hasProgram() ||
                !tree->passes[SL::CShaderShadeTree::PASS_NO_FOG].hasProgram())
                throw std::runtime_error("create_shader : the shade tree could not be built");
        }
    }
    else
    {
        if (!lua_istable(L, 1))
            state.throwBadArgType(1, "'Shade tree' or 'lua scripted shader'");
        const std::string name = stringField(state, "Name", "<unamed shader>", "");
        const std::string vsModel = stringField(
            state, "TargetVSModel", "vs_1_1",
            "String expected for'VertexShaderModel' field,  while parsing lua scripted shader.\n");
        const std::string psModel =
            stringField(state, "TargetPSModel", "ps_1_4",
                        "String expected for'PixelShaderModel' field,  while parsing lua scripted shader.\n");
        // At level 0 the model must match "ps_1_4" exactly, so even a lower model is refused. A
        // table without TargetPSModel passes, as that is the default.
        if (ctx->pixelShaderLevel == 0 && psModel != "ps_1_4")
            state.error("ps_1_4 was selected, can't create a shader with model : " + psModel);
        const std::string sourceError =
            "'Vertex Shader' field not found, or bad type  while parsing lua scripted shader.\n";
        // Unlike the name and the models, the two sources have no default: a missing or non-string
        // one ends the call.
        lua_getfield(L, 1, "VertexShader");
        const bool vsOk = lua_type(L, -1) == LUA_TSTRING;
        const std::string vs = vsOk ? lua_tostring(L, -1) : std::string();
        lua_pop(L, 1);
        if (!vsOk)
            throw std::runtime_error(sourceError + state.getCallStack());
        lua_getfield(L, 1, "PixelShader");
        const bool psOk = lua_type(L, -1) == LUA_TSTRING;
        const std::string ps = psOk ? lua_tostring(L, -1) : std::string();
        lua_pop(L, 1);
        if (!psOk)
            throw std::runtime_error(sourceError + state.getCallStack());
        lua_pushvalue(L, 1);
        Util::CLuaObject table(state, name);
        // The smart pointer owns the new shader from the start, so an exception in setSources
        // releases it. The outer pointer takes its own reference before this one goes.
        Util::CSmartPtr<CShaderLua> lua(new CShaderLua);
        lua->setSources(name, vs, vsModel, ps, psModel, table);
        shader = lua.get();
    }
    setupBlocks(*shader, srcBlend, dstBlend);
    // Prepared here, so that a scripted shader whose programs do not compile
    // fails in the script that creates it rather than at its first draw.
    shader->prepare(driver);
    state.pushRefCounted(shader.get());
    return 1;
}

// The same table serves to add and to remove the functions in setLuaState, so an entry added here
// is handled both ways.
const Util::CLuaFunctionEntry kContextFunctions[] = {
    {"draw_quad", &luaDrawQuad},
    {"draw_quad_reverse", &luaDrawQuadReverse},
    {"create_shader", &luaCreateShader},
};
} // namespace

// Moves the context's functions from the old Lua state to the new one; null only removes them, as
// releaseDeviceObjects does. The functions hold a raw pointer to this context, so they must be
// removed before it is destroyed.
void CSceneRenderContext::setLuaState(Util::CLuaState* state)
{
    void* const upvalues[1] = {this};
    // Removal comes before registration: if the same state is set again, the reverse order would
    // take away the functions just added.
    if (Util::CLuaState* old = luaState.get())
        old->getGlobals().registerApi(3, kContextFunctions, 1, upvalues, false);
    luaState = state;
    if (state)
        state->getGlobals().registerApi(3, kContextFunctions, 1, upvalues, true);
}
} // namespace Engine
