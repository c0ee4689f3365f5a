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

namespace Engine
{
namespace
{
bool sameLuaValue(const Util::CLuaObject& a, const Util::CLuaObject& b)
{
    return a.isValid() && b.isValid() && a.getLuaState() == b.getLuaState() && a.equals(b);
}

uint8_t texelChannel(lua_State* L, int index, uint8_t nilValue)
{
    if (lua_isnil(L, index))
        return nilValue;
    double v = std::min(255.0, std::max(0.0, lua_tonumber(L, index)));
    return uint8_t(v);
}

// Calls the function with the pushed arguments for four results; false when
// the call failed or the state is gone.
bool evalTexel(Util::CLuaObject& function, uint8_t& failed, Util::CRGBA& colour, int argCount,
               const double* args)
{
    Util::CLuaState* state = function.getLuaState();
    if (failed || !state)
    {
        failed = 1;
        colour = luaTexelFallback();
        return false;
    }
    // Called for every texel: a bare protected call, the stack put back by hand.
    lua_State* L = state->getState();
    const int top = lua_gettop(L);
    function.push();
    for (int i = 0; i < argCount; ++i)
        lua_pushnumber(L, args[i]);
    if (lua_pcall(L, argCount, 4, 0) != LUA_OK)
    {
        Util::debugPrint(lua_isstring(L, -1) ? lua_tostring(L, -1) : "texel function failed");
        failed = 1;
        colour = luaTexelFallback();
        lua_settop(L, top);
        return false;
    }
    colour.R = texelChannel(L, -4, 0);
    colour.G = texelChannel(L, -3, 0);
    colour.B = texelChannel(L, -2, 0);
    colour.A = texelChannel(L, -1, 255);
    lua_settop(L, top);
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

void CShaderParamLuaVector::getValue(SL::CShadingContext& ctx, Util::CVector4* out) const
{
    Util::CLuaState* state = m_function.getLuaState();
    if (!state)
        throw Util::ELuaException("CShaderParamLuaVector : the Lua state no longer exists");
    Util::CLuaStackGuard guard(*state);
    lua_State* L = state->getState();
    int top = lua_gettop(L);
    pushShadingContext(*state, ctx);
    *out = Util::CVector4(0.f, 0.f, 0.f, 1.f);
    m_function.call(1, 4);
    if (lua_isuserdata(L, top + 1))
    {
        if (!state->isRGBA(top + 1))
            state->throwBadArgType(1, "CRGBA");
        for (int i = 2; i <= 4; ++i)
            if (!lua_isnil(L, top + i))
                state->throwBadArgType(i, "nil");
        Util::CRGBA c = state->getRGBA(top + 1);
        *out = Util::CVector4(c.R / 255.f, c.G / 255.f, c.B / 255.f, c.A / 255.f);
    }
    else
    {
        for (int i = 1; i <= 4; ++i)
            if (lua_type(L, top + i) != LUA_TNUMBER)
                state->throwBadArgType(i, "number");
        *out = Util::CVector4(float(lua_tonumber(L, top + 4)), float(lua_tonumber(L, top + 3)),
                              float(lua_tonumber(L, top + 2)), float(lua_tonumber(L, top + 1)));
    }
    lua_settop(L, top);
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
