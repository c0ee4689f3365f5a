#include "engine/lua_adapters.h"

#include "engine/lua_shading_api.h"
#include "util/log.h"
#include "util/lua_state.h"
#include "util/matrix34.h"
#include "util/vector.h"
#include "util/vector4.h"

#include <luabind/luabind.hpp>
#include <luabind/object.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace Engine
{
namespace
{
bool sameLuaValue(const Util::CLuaObject& a, const Util::CLuaObject& b)
{
    return a.isValid() && b.isValid() && a.getLuaState() == b.getLuaState() && a.equals(b);
}

// Pops `count` values on every exit of a scope.
struct CPopOnExit
{
    lua_State* L;
    int count;
    ~CPopOnExit() { lua_pop(L, count); }
};

// The text of a Lua error object (see Util::CLuaState::errorText).
std::string luaErrorText(lua_State* L, int index)
{
    return Util::CLuaState::errorText(L, index);
}

// One result as a channel: a number clamped to [0, 255] and truncated (NaN
// gives 0), nil the default, any other value 0.
inline uint8_t texelChannel(lua_State* L, int index, uint8_t nilValue)
{
    int isNumber = 0;
    const lua_Number v = lua_tonumberx(L, index, &isNumber);
    if (!isNumber)
        return lua_isnil(L, index) ? nilValue : 0;
    if (!(v > 0.0))
        return 0;
    return v >= 255.0 ? 255 : uint8_t(v);
}

// Calls the function with the pushed arguments for four results; false when
// the call failed or the state is gone.
// Hot path: once per texel of a procedural texture build; no allocation and
// as few Lua API calls as the work allows.
bool evalTexel(Util::CLuaObject& function, uint8_t& failed, Util::CRGBA& colour, int argCount,
               const double* args)
{
    Util::CLuaState* state = failed ? nullptr : function.getLuaState();
    if (!state)
    {
        failed = 1;
        colour = luaTexelFallback();
        return false;
    }
    lua_State* L = state->getState();
    if (!lua_checkstack(L, 5))
    {
        failed = 1;
        colour = luaTexelFallback();
        return false;
    }
    function.pushUnchecked(L);
    for (int i = 0; i < argCount; ++i)
        lua_pushnumber(L, args[i]);
    if (Util::CLuaState::protectedCall(L, argCount, 4) != LUA_OK)
    {
        Util::debugPrint(luaErrorText(L, -1));
        failed = 1;
        colour = luaTexelFallback();
        lua_pop(L, 1);
        return false;
    }
    colour.R = texelChannel(L, -4, 0);
    colour.G = texelChannel(L, -3, 0);
    colour.B = texelChannel(L, -2, 0);
    colour.A = texelChannel(L, -1, 255);
    lua_pop(L, 4);
    return true;
}
} // namespace

const Util::CRGBA& luaTexelFallback()
{
    static const Util::CRGBA magenta(255, 0, 255, 255);
    return magenta;
}

CShaderTextureFromLua::CShaderTextureFromLua(const Util::CLuaObject& table, int32_t textureType)
    : m_table(table), m_textureType(textureType)
{
}

bool CShaderTextureFromLua::isEqual(const SL::CShaderTexture& other) const
{
    auto* same = dynamic_cast<const CShaderTextureFromLua*>(&other);
    return same && other.getClassId() == CLASS_ID && sameLuaValue(m_table, same->m_table);
}

Driver3D::CTexture* CShaderTextureFromLua::getTexture(SL::CShadingContext& ctx) const
{
    Util::CLuaState* state = m_table.getLuaState();
    if (!state)
        throw Util::ELuaException("CShaderTextureFromLua : the Lua state no longer exists");
    Util::CLuaStackGuard guard(*state);
    lua_State* L = state->getState();
    int top = lua_gettop(L);
    pushShadingContext(*state, ctx);
    m_table.callMethod("getTexture", 1, 1);
    // The one result is on top; a type fault throws and the guard restores the stack.
    Driver3D::CTexture* texture = getTextureArg(*state, lua_gettop(L));
    lua_settop(L, top);
    return texture;
}

CShaderParamLuaVector::CShaderParamLuaVector(Util::CLuaState& state) : m_function(state, "vector parameter")
{
}

// Hot path: once per Lua colour parameter and draw. No allocation, and only
// the Lua calls the work needs; the stack is put back on every exit.
void CShaderParamLuaVector::getValue(SL::CShadingContext& ctx, Util::CVector4* out) const
{
    Util::CLuaState* state = m_function.getLuaState();
    if (!state)
        throw Util::ELuaException("CShaderParamLuaVector : the Lua state no longer exists");
    lua_State* L = state->getState();
    *out = Util::CVector4(0.f, 0.f, 0.f, 1.f);
    // Room for the function, the context and the four results.
    if (!lua_checkstack(L, 6))
        throw Util::ELuaException("CShaderParamLuaVector : Lua stack overflow");
    m_function.pushUnchecked(L);
    try
    {
        pushShadingContextWithRoom(*state, ctx);
    }
    catch (...)
    {
        lua_pop(L, 1);
        throw;
    }
    if (Util::CLuaState::protectedCall(L, 1, 4) != LUA_OK)
    {
        const std::string message = luaErrorText(L, -1);
        lua_pop(L, 1);
        // A value that is no function gets the handle's own text.
        if (!m_function.isFunction())
            m_function.call(0, 0);
        throw Util::ELuaException(message);
    }
    // Result i (0 to 3) is at index i - 4 until the four are popped.
    const CPopOnExit popResults{L, 4};
    const int first = lua_type(L, -4);
    if (first == LUA_TUSERDATA)
    {
        if (!state->isRGBA(-4))
            state->throwBadArgType(1, "CRGBA");
        for (int i = 1; i < 4; ++i)
            if (!lua_isnil(L, i - 4))
                state->throwBadArgType(i + 1, "nil");
        const Util::CRGBA c = state->getRGBA(-4);
        *out = Util::CVector4(c.R / 255.f, c.G / 255.f, c.B / 255.f, c.A / 255.f);
        return;
    }
    // Four numbers, stored in reverse order of the results.
    float r[4];
    for (int i = 0; i < 4; ++i)
    {
        if ((i == 0 ? first : lua_type(L, i - 4)) != LUA_TNUMBER)
            state->throwBadArgType(i + 1, "number");
        r[i] = float(lua_tonumber(L, i - 4));
    }
    // One component at a time: the vector is not read back from four
    // separate stores.
    out->x = r[3];
    out->y = r[2];
    out->z = r[1];
    out->w = r[0];
}

bool CShaderParamLuaVector::isEqual(const SL::CShaderParam& other) const
{
    auto* same = dynamic_cast<const CShaderParamLuaVector*>(&other);
    return same && other.getClassId() == CLASS_ID && sameLuaValue(m_function, same->m_function);
}

CShaderParamLuaMatrix::CShaderParamLuaMatrix(Util::CLuaState& state) : m_function(state, "matrix parameter")
{
}

void CShaderParamLuaMatrix::getValue(SL::CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = Util::CVector4(1.f, 0.f, 0.f, 0.f);
    out[1] = Util::CVector4(0.f, 1.f, 0.f, 0.f);
    out[2] = Util::CVector4(0.f, 0.f, 1.f, 0.f);
    Util::CLuaState* state = m_function.getLuaState();
    if (!state)
        throw Util::ELuaException("CShaderParamLuaMatrix : the Lua state no longer exists");
    Util::CLuaStackGuard guard(*state);
    lua_State* L = state->getState();
    int top = lua_gettop(L);
    pushShadingContext(*state, ctx);
    m_function.call(1, 1);
    if (lua_type(L, -1) == LUA_TSTRING)
    {
        Util::debugPrint(lua_tostring(L, -1));
        lua_settop(L, top);
        return;
    }
    Util::CMatrix34 m;
    {
        luabind::object value(luabind::from_stack(L, -1));
        m = luabind::object_cast<Util::CMatrix34>(value);
    }
    lua_settop(L, top);
    for (int i = 0; i < 3; ++i)
        out[i] = Util::CVector4(m.m(i, 0), m.m(i, 1), m.m(i, 2), i == 0 ? m.t.x : i == 1 ? m.t.y : m.t.z);
}

bool CShaderParamLuaMatrix::isEqual(const SL::CShaderParam& other) const
{
    auto* same = dynamic_cast<const CShaderParamLuaMatrix*>(&other);
    return same && other.getClassId() == CLASS_ID && sameLuaValue(m_function, same->m_function);
}

C2DTexFnLua::C2DTexFnLua(Util::CLuaState& state) : m_function(state, "texel function") {}

void C2DTexFnLua::eval(Util::CRGBA& colour, float u, float v)
{
    const double args[2] = {u, v};
    evalTexel(m_function, m_failed, colour, 2, args);
}

CCubicTexFnLua::CCubicTexFnLua(Util::CLuaState& state) : m_function(state, "cube texel function") {}

void CCubicTexFnLua::eval(Util::CRGBA& colour, const Util::CVector& direction)
{
    const double args[3] = {direction.x, direction.y, direction.z};
    evalTexel(m_function, m_failed, colour, 3, args);
}
} // namespace Engine
