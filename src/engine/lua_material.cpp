/*
 * Builds material descriptions from Lua scripts on demand and caches them. getDescription checks
 * whether its cached result still fits the reload generation and the context's Lua state; if not,
 * it has runMaterialScript load the file and readParameters evaluate the material's expression
 * into the description. A global Lua table remembers which files have run or failed, so materials
 * sharing a file run it once. reloadAll clears that table and raises the generation, after which
 * materials rebuild at their next getDescription.
 */
#include "engine/lua_material.h"

#include "driver3d/state_block.h"
#include "driver3d/texture_2d_file.h"
#include "engine/lua_shading_api.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"
#include "util/file_stream.h"
#include "util/log.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/stream.h"

#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>

namespace Engine
{
namespace
{
// Global table in the Lua state, keyed by script file name. A missing entry means not run yet,
// true means run, and a string is the text of the failure.
const char* const kLoadedFiles = "loaded_material_files";

int32_t g_instanceCounter = 0;
// Compared with the generation a material stored when it was built. It starts at the largest
// value, so the first reload wraps it to 0, which is well defined for an unsigned type.
uint64_t g_generation = ~uint64_t(0);

// Whether a failure text is new since the last reload: the failure of a
// script that many materials share (every material of the scene runs the
// broken file) is logged once, not once per material.
bool isNewFailure(const std::string& text)
{
    static std::set<std::string> logged;
    static uint64_t loggedGeneration = 0;
    // A reload may have changed the scripts, so failures logged before it count as new again.
    if (loggedGeneration != g_generation)
    {
        logged.clear();
        loggedGeneration = g_generation;
    }
    return logged.insert(text).second;
}

void readNode(Util::CLuaState& state, const char* key, TNodeRef& field)
{
    field = getNodeField(state, key);
}

uint8_t readBool(Util::CLuaState& state, const char* key, bool def, const char* message)
{
    return state.getBoolean(key, def, message) ? 1 : 0;
}

float readFloat(Util::CLuaState& state, const char* key, double def, const char* message)
{
    return float(state.getNumber(key, def, message));
}

// The whole numbers a field may hold, after truncation toward zero.
struct IntRange
{
    // Doubles, because the Lua number is compared before it is converted; a double holds both
    // int32 limits exactly.
    double low, high;
};
const IntRange AnyInt32 = {-2147483648.0, 2147483647.0};
const IntRange BlendFactors = {Driver3D::BF_ZERO, Driver3D::BF_INVDESTALPHA};

// Reads a number field into an int32 field, truncated toward zero. NaN, an
// infinity or a number outside `range` is refused with a message naming the
// material and the field.
int32_t readInt(Util::CLuaState& state, const char* key, double def, const char* message, IntRange range,
                const std::string& material)
{
    const double value = state.getNumber(key, def, message);
    int whole = 0;
    // The message prints the truncated value, so 12.7 is reported as 12.
    if (!Util::luaWholeNumber(value, range.low, range.high, whole))
        throw std::runtime_error(
            Util::formatString("Lua material %s : '%s' must be a number from %.0f to %.0f, %g found",
                               material.c_str(), key, range.low, range.high, std::trunc(value)));
    return int32_t(whole);
}

// Reads the keys of the table on the stack top into the description;
// `material` names the material in messages.
void readDescription(Util::CLuaState& state, CMaterialDesc& d, const std::string& material)
{
    d.lighted = readBool(state, "lighted", true, "Boolean expected for 'lighted' field of material");
    d.specularOn =
        readBool(state, "specular_on", false, "Boolean expected for 'specular_on' field of material");
    d.specularity =
        readFloat(state, "specularity", 1.0, "Number expected for 'specularity' field of material");
    readNode(state, "ambient", d.ambient);
    readNode(state, "emissive", d.emissive);
    readNode(state, "diffuse", d.diffuse);
    readNode(state, "lightmap_alpha_test", d.lightmapAlphaTest);
    readNode(state, "normal", d.normal);
    readNode(state, "dudv", d.dudv);
    readNode(state, "gloss", d.gloss);
    readNode(state, "specularity_map", d.specularityMap);
    d.reflection.on =
        readBool(state, "reflection_on", false, "Boolean expected for 'reflection_on' field of material");
    d.reflection.opacity = readFloat(state, "reflection_opacity", 1.0,
                                     "Number expected for 'reflection_opacity' field of material");
    d.reflection.glossMode = readInt(state, "reflection_glossmode", 1,
                                     "Enum expected for 'gloss_mode' field of material", AnyInt32, material);
    readNode(state, "reflection_glossmap", d.reflection.glossMap);
    readNode(state, "reflection_color", d.reflection.color);
    // lastFloat means something different in the two blocks: the bump factor here, with default 0,
    // and refraction_ior in the refraction block, with default 1.
    d.reflection.lastFloat = readFloat(state, "reflection_bump_factor", 0.0,
                                       "Number expected for 'reflection_bump_factor' field of material");
    d.refraction.on =
        readBool(state, "refraction_on", false, "Boolean expected for 'refraction_on' field of material");
    d.refraction.opacity = readFloat(state, "refraction_opacity", 1.0,
                                     "Number expected for 'refraction_opacity' field of material");
    d.refraction.glossMode = readInt(state, "refraction_glossmode", 1,
                                     "Enum expected for 'gloss_mode' field of material", AnyInt32, material);
    readNode(state, "refraction_glossmap", d.refraction.glossMap);
    readNode(state, "refraction_color", d.refraction.color);
    d.refraction.lastFloat =
        readFloat(state, "refraction_ior", 1.0, "Number expected for 'refraction_ior' field of material");
    d.chromaticAberration = readFloat(state, "chromatic_abberation", 0.0,
                                      "Number expected for 'chromatic_abberation' field of material");
    readNode(state, "custom_envmap", d.customEnvMap);
    d.customEnvMapGlossMode = readInt(state, "custom_envmap_gloss_mode", 1,
                                      "custom_envmap_gloss_mode' field of material", AnyInt32, material);
    d.transparent =
        readBool(state, "transparent", false, "Boolean expected for 'transparent' field of material");
    d.srcBlend = readInt(state, "src_blend", 1, "Enum expected for 'src_blend' field of material",
                         BlendFactors, material);
    d.dstBlend = readInt(state, "dest_blend", 1, "Enum expected for 'dest_blend' field of material",
                         BlendFactors, material);
    d.doubleSided =
        readBool(state, "double_sided", false, "Boolean expected for 'double_sided' field of material");
    d.alphaTest = readBool(state, "alpha_test", false, "Boolean expected for 'alpha_test' field of material");
    // Any int32 is accepted and the casts keep its low 8 bits: 128 stays 128, 300 becomes 44 and
    // -1 becomes 255.
    d.alphaTestThreshold = uint8_t(uint32_t(
        readInt(state, "alpha_test_threshold", 128,
                "Number expected for 'alpha_test_threshold' field of material", AnyInt32, material)));
    d.forceZWrite =
        readBool(state, "force_z_write", false, "Boolean expected for 'force_z_write' field of material");
    std::string aniso = state.getString("aniso_tex", std::string(), "Filename expected for 'aniso_tex'");
    // Without a file name no texture object is created.
    if (!aniso.empty())
    {
        Util::CSmartPtr<Driver3D::CTexture> texture(
            new Driver3D::CTexture2DFile(aniso, Driver3D::CTexture2DFile::RGBA));
        texture->addressU = 0;
        texture->addressV = 0;
        texture->addressChanged = true;
        d.anisoTexture = texture;
    }
    readNode(state, "precomputed_ambient_factor", d.precomputedAmbientFactor);
    readNode(state, "indirect_lighting_factor", d.indirectLightingFactor);
    readNode(state, "direct_lighting_factor", d.directLightingFactor);
}
} // namespace

// Runs a script file at most once per Lua state between reloads. The run that fails throws
// std::runtime_error with the text; later calls for that file throw EMaterialScriptFailed instead,
// which lets getDescription log the failure only the first time. The Lua stack is put back on
// return and on a throw.
void runMaterialScript(const std::string& scriptFile, Util::CLuaState& state)
{
    registerShadingApi(state);
    Util::CLuaStackGuard guard(state);
    lua_State* L = state.getState();
    int top = lua_gettop(L);
    lua_getglobal(L, kLoadedFiles);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        // The duplicate is consumed by lua_setglobal, which leaves the table itself on the stack
        // for the lookup below.
        lua_pushvalue(L, -1);
        lua_setglobal(L, kLoadedFiles);
    }
    if (!lua_istable(L, -1))
        throw std::runtime_error("'loaded_material_files' is not a table");
    lua_getfield(L, -1, scriptFile.c_str());
    const bool loaded = !lua_isnil(L, -1);
    // The type is tested first because lua_tostring would also accept a number. The text is copied
    // before the pop, after which Lua may free the string.
    const std::string failure = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    if (!failure.empty())
        throw EMaterialScriptFailed(failure);
    if (!loaded)
    {
        // The entry becomes true once the file has run, or the text of its
        // failure: the file is not run again (and its failure not logged
        // again) for the other materials of the same file until a reload.
        std::string failed;
        try
        {
            std::string text;
            Util::loadFileToString(scriptFile, text);
            // Named "@file": Lua's messages then start with "materials.lua:119:".
            state.executeChunk(text, "@" + scriptFile);
        }
        catch (const std::exception& e)
        {
            failed = e.what();
            // An empty text would be taken for success below and the file recorded as true, so a
            // failure must have some text.
            if (failed.empty())
                failed = "material script " + scriptFile + " failed";
        }
        lua_settop(L, top);
        // Fetched again rather than kept from above, since the script that just ran can have
        // replaced or removed the global.
        lua_getglobal(L, kLoadedFiles);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setglobal(L, kLoadedFiles);
        }
        if (failed.empty())
            lua_pushboolean(L, 1);
        else
            lua_pushlstring(L, failed.data(), failed.size());
        // lua_setfield pops the value, which is why the table is at -2 here.
        lua_setfield(L, -2, scriptFile.c_str());
        if (!failed.empty())
        {
            guard.restore();
            throw std::runtime_error(failed);
        }
    }
    guard.restore();
}

// Runs no script; that waits for the first getDescription. Numbers count up from 0 in order of
// construction.
CLuaMaterial::CLuaMaterial(const std::string& scriptFile, const std::string& functionName)
    : m_instanceNumber(g_instanceCounter++), m_scriptFile(scriptFile), m_functionName(functionName)
{
}

CMaterialBase* CLuaMaterial::clone() const
{
    // The copy goes through the constructor and so has an instance number of its own.
    auto* copy = new CLuaMaterial(m_scriptFile, m_functionName);
    copyBaseTo(*copy);
    return copy;
}

// Does not let script errors out: any std::exception ends in a description whose diffuse is the
// null shade tree. The returned reference is to a member that a later rebuild overwrites, so
// callers should not rely on its values across a reload or a change of Lua state.
const CMaterialDesc& CLuaMaterial::getDescription(CSceneRenderContext* ctx)
{
    Util::CLuaState* ctxState = ctx ? ctx->luaState.get() : nullptr;
    // Either a reload or a context with another Lua state makes the cached result stale. A null
    // context counts as having no state, so passing one after a successful build forces a rebuild
    // that ends in the null shade tree.
    if (m_generation != g_generation || m_luaState.get() != ctxState)
    {
        m_built = 0;
        m_bound = 0;
        m_luaState = nullptr;
        // The shaders came from the description about to be replaced.
        releaseShaders();
    }
    if (m_built)
        return m_desc;
    m_desc.name = "Lua material '" + m_functionName + "' (" + m_scriptFile + ")";
    m_generation = g_generation;
    if (!m_bound)
    {
        m_luaState = ctxState;
        m_bound = 1;
    }
    try
    {
        Util::CLuaState* state = m_luaState.get();
        if (!state)
            throw std::runtime_error("Lua material '" + m_functionName +
                                     "' : the render context has no Lua state");
        runMaterialScript(m_scriptFile, *state);
        readParameters();
    }
    catch (const EMaterialScriptFailed&)
    {
        // Logged by the material that ran the file.
        m_desc.diffuse = SL::buildNullShadeTree();
    }
    catch (const std::exception& e)
    {
        // Materials sharing a mistake with the same message produce one log line per generation.
        if (isNewFailure(e.what()))
            Util::debugPrint(e.what());
        m_desc.diffuse = SL::buildNullShadeTree();
    }
    // Set after a failure too, so a broken material is not evaluated again on each call; it waits
    // for a reload or another Lua state.
    m_built = 1;
    return m_desc;
}

// Evaluates the material's expression and reads the resulting table into m_desc. The script file
// must have run in this state before, because the expression uses what it defined.
void CLuaMaterial::readParameters()
{
    Util::CLuaState* state = m_luaState.get();
    if (!state)
        throw std::runtime_error("Lua material '" + m_functionName + "' : no Lua state");
    Util::CLuaStackGuard guard(*state);
    lua_State* L = state->getState();
    int top = lua_gettop(L);
    std::string source = "return " + m_functionName;
    int status = luaL_loadbuffer(L, source.data(), source.size(), m_scriptFile.c_str());
    if (status == LUA_OK)
        status = Util::CLuaState::protectedCall(L, 0, 1);
    // Success leaves the result and failure leaves the error object, one value either way, so the
    // count is tested before the status.
    if (lua_gettop(L) - top != 1)
    {
        guard.restore();
        throw std::runtime_error("Lua material script should have a single result");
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
        throw std::runtime_error("Table expected as a result of material lua function '" + m_functionName +
                                 "', " + type + " found instead");
    }
    try
    {
        // Fields are written straight into m_desc, so a throw midway leaves the keys already read
        // in place; getDescription then replaces diffuse.
        readDescription(*state, m_desc, "'" + m_functionName + "' of " + m_scriptFile);
    }
    catch (const Util::ELuaBadCast& e)
    {
        guard.restore();
        // Adds the material and file to the message and keeps the exception type.
        throw Util::ELuaBadCast(std::string(e.what()) + " in material '" + m_functionName + "' of " +
                                m_scriptFile);
    }
    catch (...)
    {
        guard.restore();
        throw;
    }
    guard.restore();
}

bool CLuaMaterial::equals(const CMaterialBase& other) const
{
    auto* same = dynamic_cast<const CLuaMaterial*>(&other);
    // The instance number is left out, so two materials from the same script and function can be
    // equal.
    return same && other.getClassId() == getClassId() && hasSameSettings(other) &&
           same->m_scriptFile == m_scriptFile && same->m_functionName == m_functionName;
}

void CLuaMaterial::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    CMaterialBase::serial(stream);
    // Only the source of the description is stored; its values come from running the script again.
    stream.serialString(m_scriptFile);
    stream.serialString(m_functionName);
}

void CLuaMaterial::reloadAll(Util::CLuaState& state)
{
    // Both steps are needed. Without clearing the table the files would not run again, and without
    // the new generation built materials would keep their old description. The table is cleared in
    // the given state only, while the generation makes materials of all states rebuild.
    lua_pushnil(state.getState());
    lua_setglobal(state.getState(), kLoadedFiles);
    ++g_generation;
}

uint64_t CLuaMaterial::getGeneration()
{
    return g_generation;
}
} // namespace Engine
