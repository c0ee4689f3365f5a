/*
 * Holds light materials in two forms: one with a ready shade tree, and one that gets its tree and
 * flags from a Lua table. The Lua form runs its script on the first getShader call, evaluates the
 * function name as an expression and caches the tree once all fields have been read.
 */
#include "engine/light_material.h"

#include "engine/lua_material.h"
#include "engine/lua_shading_api.h"
#include "engine/scene_render_context.h"
#include "util/lua_state.h"
#include "util/stream.h"

#include <cassert>
#include <stdexcept>

namespace Engine
{
CLightMaterialBase::~CLightMaterialBase()
{
    // The object may only die once its last reference is released; the check exists only in builds
    // with asserts on.
    assert(getRefCount() == 0);
}

CLightMaterial::CLightMaterial(SL::CNode* tree, bool colorOn, bool attenuationOn) : tree(tree)
{
    this->colorOn = colorOn ? 1 : 0;
    this->attenuationOn = attenuationOn ? 1 : 0;
}

void CLightMaterial::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    stream.serial(attenuationOn);
    stream.serial(colorOn);
    stream.serialPtr(tree);
}

CLightMaterialLua::CLightMaterialLua(const std::string& scriptFile, const std::string& functionName)
    : m_scriptFile(scriptFile), m_functionName(functionName)
{
}

Util::CSmartPtr<SL::CNode> CLightMaterialLua::getShader(CSceneRenderContext* ctx)
{
    // The first call fixes the Lua state; later calls keep it whatever context they pass.
    if (!m_bound)
    {
        m_luaState = ctx ? ctx->luaState.get() : nullptr;
        m_bound = 1;
    }
    if (m_loaded)
        return m_tree;
    Util::CLuaState* state = m_luaState.get();
    if (!state)
        throw std::runtime_error("Lua light material '" + m_functionName + "' : no Lua state");
    registerShadingApi(*state);
    Util::CLuaStackGuard guard(*state);
    lua_State* L = state->getState();
    int top = lua_gettop(L);
    runMaterialScript(m_scriptFile, *state);
    // The name is evaluated as an expression, so \"Lamp()\" becomes \"return Lamp()\" and its
    // value must be a table.
    std::string source = "return " + m_functionName;
    int status = luaL_loadbuffer(L, source.data(), source.size(), m_scriptFile.c_str());
    if (status == LUA_OK)
        status = Util::CLuaState::protectedCall(L, 0, 1);
    // A successful call and a failed load or call each leave one value, a result or an error
    // object. The count is therefore checked before the status.
    if (lua_gettop(L) - top != 1)
    {
        guard.restore();
        throw std::runtime_error("Lua light material script should have a single result");
    }
    if (status != LUA_OK)
    {
        // Whatever the error object is (a table error is no material table).
        std::string message = Util::CLuaState::errorText(L, -1);
        guard.restore();
        throw std::runtime_error(message);
    }
    if (!lua_istable(L, -1))
    {
        std::string type = luaL_typename(L, -1);
        guard.restore();
        throw std::runtime_error("Table expected as a result, " + type + " found instead");
    }
    try
    {
        uint8_t attenuation =
            state->getBoolean("attenuation_on", true,
                              "Boolean expected for 'attenuation_on' field of light material")
                ? 1
                : 0;
        uint8_t colour =
            state->getBoolean("color_on", true, "Boolean expected for 'color_on' field of light material")
                ? 1
                : 0;
        // Both flags are read before either is stored, so a bad field leaves the old pair in
        // place.
        attenuationOn = attenuation;
        colorOn = colour;
        m_tree = getNodeField(*state, "shader");
    }
    catch (const Util::ELuaBadCast& e)
    {
        guard.restore();
        // The same type is thrown again, so callers can still tell a bad field from other
        // failures.
        throw Util::ELuaBadCast(std::string(e.what()) + " in light material '" + m_functionName + "' of " +
                                m_scriptFile);
    }
    catch (...)
    {
        guard.restore();
        throw;
    }
    guard.restore();
    // Set only after success; after a failure the next call tries again.
    m_loaded = 1;
    return m_tree;
}

bool CLightMaterialLua::equals(const CLightMaterialBase& other) const
{
    // The class id check also rejects a class derived from this one, which the cast alone would
    // accept.
    auto* same = dynamic_cast<const CLightMaterialLua*>(&other);
    return same && other.getClassId() == getClassId() && colorOn == other.colorOn &&
           attenuationOn == other.attenuationOn && same->m_scriptFile == m_scriptFile &&
           same->m_functionName == m_functionName;
}

void CLightMaterialLua::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    stream.serial(attenuationOn);
    stream.serial(colorOn);
    // The tree is not stored, as getShader can rebuild it from these two strings.
    stream.serialString(m_scriptFile);
    stream.serialString(m_functionName);
}
} // namespace Engine
