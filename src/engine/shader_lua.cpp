/*
 * Compiles a vertex and a pixel program and lets a Lua table fill their constants and samplers
 * before drawing. setup prepares the programs, publishes itself, the driver and the context in
 * three file globals, then calls the table's setup method. The registered Lua functions reach the
 * running shader through those globals: constants go straight to the driver, textures into two
 * state blocks. setup then refuses to bind unless the script has set every constant and sampler
 * listed for the programs. The globals are plain variables, so setups must neither nest nor run on
 * several threads.
 */
#include "engine/shader_lua.h"

#include "driver3d/driver.h"
#include "driver3d/driver_records.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/shader_cache_entry.h"
#include "engine/lua_shading_api.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "util/lua_state.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/log.h"
#include "util/vector.h"

#include <luabind/luabind.hpp>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace Engine
{
namespace
{
CShaderLua* g_shader = nullptr;
Driver3D::IDriver* g_driver = nullptr;
SL::CShadingContext* g_context = nullptr;

std::string upper(std::string text)
{
    // toupper is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string format(const char* pattern, const std::string& a, const std::string& b)
{
    // The pattern, both arguments and 64 spare bytes are more than two plain %s can fill,
    // terminator included. The pattern must not take more than two strings.
    std::vector<char> buffer(pattern ? 64 + a.size() + b.size() + std::string(pattern).size() : 0);
    std::snprintf(buffer.data(), buffer.size(), pattern, a.c_str(), b.c_str());
    return buffer.data();
}

// Clears the current setup on every exit of a setup call.
struct CCurrentSetup
{
    CCurrentSetup(CShaderLua* shader, Driver3D::IDriver* driver, SL::CShadingContext* ctx)
    {
        g_shader = shader;
        g_driver = driver;
        g_context = ctx;
    }
    // Sets null instead of the previous values, so a setup started inside another would leave the
    // outer one without a current shader.
    ~CCurrentSetup()
    {
        g_shader = nullptr;
        g_driver = nullptr;
        g_context = nullptr;
    }
};

// ---- luabind forms of the constant functions
void sendRows(bool vertex, const std::string& name, const Util::CVector4* rows, int count)
{
    std::string error;
    if (!setShaderConstant(vertex, name, rows, count, error))
        throw Util::ELuaException(error);
}
template <bool V> void set1(const std::string& n, float x)
{
    // A scalar still takes a whole register: 0.5 is sent as the row (0.5, 0, 0, 0), so the
    // program's constant must count one row.
    Util::CVector4 r(x, 0.f, 0.f, 0.f);
    sendRows(V, n, &r, 1);
}
template <bool V> void set2(const std::string& n, float x, float y)
{
    Util::CVector4 r(x, y, 0.f, 0.f);
    sendRows(V, n, &r, 1);
}
template <bool V> void set3(const std::string& n, float x, float y, float z)
{
    Util::CVector4 r(x, y, z, 0.f);
    sendRows(V, n, &r, 1);
}
template <bool V> void set4(const std::string& n, float x, float y, float z, float w)
{
    Util::CVector4 r(x, y, z, w);
    sendRows(V, n, &r, 1);
}
template <bool V> void setVector(const std::string& n, const Util::CVector& v)
{
    Util::CVector4 r(v.x, v.y, v.z, 0.f);
    sendRows(V, n, &r, 1);
}
template <bool V> void setVector4(const std::string& n, const Util::CVector4& v)
{
    sendRows(V, n, &v, 1);
}
template <bool V> void setMatrix3(const std::string& n, const Util::CMatrix3& m)
{
    Util::CVector4 r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = Util::CVector4(m(i, 0), m(i, 1), m(i, 2), 1.f);
    sendRows(V, n, r, 3);
}
template <bool V> void setMatrix34(const std::string& n, const Util::CMatrix34& m)
{
    const float t[3] = {m.t.x, m.t.y, m.t.z};
    Util::CVector4 r[3];
    // The translation goes into the fourth component, so the dot product of row i with (x, y, z,
    // 1) is coordinate i of the transformed point. A constant that counts four rows needs the
    // CMatrix4 form instead.
    for (int i = 0; i < 3; ++i)
        r[i] = Util::CVector4(m.m(i, 0), m.m(i, 1), m.m(i, 2), t[i]);
    sendRows(V, n, r, 3);
}
template <bool V> void setMatrix4(const std::string& n, const Util::CMatrix4& m)
{
    Util::CVector4 r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = Util::CVector4(m(i, 0), m(i, 1), m(i, 2), m(i, 3));
    sendRows(V, n, r, 4);
}
void setVsConstantMvp(const std::string& n)
{
    if (!g_context)
        throw std::runtime_error("'set_vs_constant_mvp' called outside of shader setup!");
    setMatrix4<true>(n, g_context->getMVP());
}

template <bool V> luabind::scope constantForms(const char* name)
{
    using luabind::def;
    // All nine forms share one Lua name and luabind picks among them by argument types; V fixes at
    // compile time whether vertex or pixel constants are meant.
    return def(name, &set1<V>), def(name, &set2<V>), def(name, &set3<V>), def(name, &set4<V>),
           def(name, &setVector<V>), def(name, &setVector4<V>), def(name, &setMatrix3<V>),
           def(name, &setMatrix34<V>), def(name, &setMatrix4<V>);
}

int luaSetSampler(Util::CLuaState& state)
{
    state.checkNumArgs(2);
    // Must precede lua_tostring, which gives null for a value that is neither string nor number; a
    // std::string cannot be built from null.
    state.checkString(1);
    std::string name = lua_tostring(state.getState(), 1);
    Util::CRefCounter* object = state.toRefCounted(2);
    Driver3D::CTexture* texture = dynamic_cast<Driver3D::CTexture*>(object);
    if (!texture)
    {
        // The script may also pass a shading node, whose texture is resolved for the context of
        // the running setup. A null object fails both casts and ends in the same error.
        auto* node = dynamic_cast<SL::CNode*>(object);
        if (!node || !node->texture)
            throw std::runtime_error("Texture object expected");
        if (!g_context)
            throw std::runtime_error("'set_sampler' called outside of shader setup!");
        texture = node->texture->getTexture(*g_context);
        if (!texture)
            throw std::runtime_error("Texture object expected");
    }
    std::string error;
    if (!setShaderSampler(name, texture, error))
        throw std::runtime_error(error);
    return 0;
}
} // namespace

CShaderLua::CShaderLua() : m_vertexShader(int{0}, std::string("VS")) {}

CShaderLua::~CShaderLua() = default;

void CShaderLua::setSources(const std::string& name, const std::string& vertexSource,
                            const std::string& vertexModel, const std::string& pixelSource,
                            const std::string& pixelModel, const Util::CLuaObject& table)
{
    m_name = name;
    m_vertexSource = vertexSource;
    m_vertexModel = vertexModel;
    m_pixelSource = pixelSource;
    m_pixelModel = pixelModel;
    m_table = table;
}

Driver3D::CStateBlock& CShaderLua::getOverrideStateBlock()
{
    // One block for the whole process: changes made through the reference are seen by all
    // instances.
    static Driver3D::CStateBlock block;
    return block;
}

void CShaderLua::compile(Driver3D::IDriver* driver)
{
    // The driver type and both shader models become upper-case macros with value 1: a model named
    // vs_2_0 defines VS_2_0. Both programs are compiled with the same list.
    const Driver3D::TDefineList macros = {
        {upper(Driver3D::getDriverTypeName(driver->getCaps().driverType)), "1"},
        {upper(m_vertexModel), "1"},
        {upper(m_pixelModel), "1"}};
    std::string error;
    const Driver3D::CShaderCacheEntry* vertex =
        driver->compileShader(m_vertexSource, false, macros, m_vertexModel, error);
    if (!vertex)
        throw std::runtime_error(
            format("Lua scripted shader  %s : vertex shader parse error : \n %s", m_name, error));
    const Driver3D::CShaderCacheEntry vertexResult = *vertex; // the next compile may move the cache
    error.clear();
    const Driver3D::CShaderCacheEntry* pixel =
        driver->compileShader(m_pixelSource, false, macros, m_pixelModel, error);
    if (!pixel)
        throw std::runtime_error(
            format("Lua scripted shader  %s : pixel shader parse error : \n %s", m_name, error));
    const Driver3D::CShaderCacheEntry pixelResult = *pixel;

    // Members change only from here on, once both programs have compiled. A compile error on first
    // use therefore leaves the vertex source empty, and the next prepare tries again.
    m_vertexShader.setSource(vertexResult.assembly);
    Util::CSmartPtr<Driver3D::CPixelShader> pixelShader(
        new Driver3D::CPixelShader(pixelResult.assembly, false));
    driver->createVertexShaderDrvInfo(&m_vertexShader);
    driver->createPixelShaderDrvInfo(pixelShader);

    // Cleared first because setup demands a value for each listed name; a leftover from an earlier
    // compile would make it fail.
    m_vertexConstants.clear();
    for (const auto& c : vertexResult.constants)
        m_vertexConstants[c.first] = CConstantEntry{c.second.first, c.second.second, 0};
    m_pixelConstants.clear();
    for (const auto& c : pixelResult.constants)
        m_pixelConstants[c.first] = CConstantEntry{c.second.first, c.second.second, 0};
    m_fogBlock.pixelShader = pixelShader;
    m_noFogBlock.pixelShader = pixelShader;
    m_samplers.clear();
    // The index in samplerNames is the texture stage, and stages with an empty name are skipped. A
    // name may recur: "a", "", "a" gives sampler a the stages 0 and 2, and setSampler fills both.
    for (size_t i = 0; i < pixelResult.samplerNames.size(); ++i)
        if (!pixelResult.samplerNames[i].empty())
            m_samplers[pixelResult.samplerNames[i]].stages.push_back(int32_t(i));
}

void CShaderLua::prepare(Driver3D::IDriver* driver)
{
    if (m_vertexShader.getDesc().source.empty())
        compile(driver);
    // Runs at every setup, even straight after compile, so the driver must accept a shader it has
    // already handled.
    driver->createVertexShaderDrvInfo(&m_vertexShader);
    if (m_fogBlock.pixelShader)
        driver->createPixelShaderDrvInfo(m_fogBlock.pixelShader);
    if (m_noFogBlock.pixelShader)
        driver->createPixelShaderDrvInfo(m_noFogBlock.pixelShader);
}

void CShaderLua::setup(Driver3D::IDriver* driver, SL::CShadingContext& ctx)
{
    prepare(driver);
    Util::CLuaState* state = m_table.getLuaState();
    if (!state)
        throw std::runtime_error("Lua scripted shader " + m_name + " : its Lua state no longer exists");
    {
        Util::CLuaStackGuard guard(*state);
        // Flags from the previous setup must go, or the checks below would accept a constant the
        // script left out this time.
        for (auto& c : m_vertexConstants)
            c.second.set = 0;
        for (auto& c : m_pixelConstants)
            c.second.set = 0;
        for (auto& s : m_samplers)
            s.second.set = 0;
        pushShadingContext(*state, ctx);
        CCurrentSetup current(this, driver, &ctx);
        m_table.callMethod("setup", 1, 0);
        for (auto* map : {&m_vertexConstants, &m_pixelConstants})
            for (const auto& c : *map)
                if (!c.second.set)
                    throw std::runtime_error("While setupping a lua shader, constant '" + c.first +
                                             "' wasn't setupped");
        for (const auto& s : m_samplers)
            if (!s.second.set)
                throw std::runtime_error("While setupping a lua shader, sampler '" + s.first +
                                         "' wasn't setupped");
        guard.restore();
    }
    // Bound only after the checks, so a failed setup never binds this shader, though constants
    // already sent stay sent. The state block has to follow the script because setSampler writes
    // textures into it.
    driver->setVertexShader(&m_vertexShader);
    driver->setStateBlock(driver->isFogEnabled() ? m_fogBlock : m_noFogBlock);
}

bool CShaderLua::setConstant(bool vertex, const std::string& name, const Util::CVector4* rows, int rowCount,
                             std::string& error)
{
    auto& map = vertex ? m_vertexConstants : m_pixelConstants;
    auto it = map.find(name);
    if (it == map.end())
    {
        error = format("Couldn't find constant names '%s' in shader '%s'", name, m_name);
        return false;
    }
    // The count must match exactly; a mismatch is refused before any row reaches the driver.
    if (rowCount != it->second.rows)
    {
        error = Util::formatString("Size mismatch for shader param '%s' in shader '%s', expected number of "
                                   "rows is %d, given number was %d\n",
                                   name.c_str(), m_name.c_str(), it->second.rows, rowCount);
        if (Util::CLuaState* state = m_table.getLuaState())
            error += state->getCallStack();
        return false;
    }
    for (int i = 0; i < rowCount; ++i)
    {
        // Rows go to consecutive registers: first register 4 with 3 rows writes 4, 5 and 6.
        // g_driver is set only during a setup, so this method may be called only then.
        const uint32_t reg = uint32_t(it->second.firstRegister + i);
        if (vertex)
            g_driver->setVertexShaderConstant(reg, &rows[i].x);
        else
            g_driver->setPixelShaderConstant4f(reg, rows[i].x, rows[i].y, rows[i].z, rows[i].w);
    }
    it->second.set = 1;
    return true;
}

bool CShaderLua::setSampler(const std::string& name, Driver3D::CTexture* texture, std::string& error)
{
    auto it = m_samplers.find(name);
    if (it == m_samplers.end())
    {
        error = format("Trying to set unknown sampler '%s' in shader '%s'\n", name, m_name);
        if (Util::CLuaState* state = m_table.getLuaState())
            error += state->getCallStack();
        error += "\n Available samplers are : \n";
        for (const auto& s : m_samplers)
            error += s.first + "\n";
        return false;
    }
    // A stage beyond the blocks' samplers cannot be bound; the sampler counts
    // as set all the same, since the script did what the program asked.
    for (int32_t stage : it->second.stages)
    {
        if (stage < 0 || stage >= Driver3D::MAX_TEXTURE_SAMPLERS)
            continue;
        // Both blocks get the texture because setup chooses between them only after the script has
        // returned.
        m_fogBlock.textures[stage] = texture;
        m_noFogBlock.textures[stage] = texture;
    }
    it->second.set = 1;
    return true;
}

CShaderLua* CShaderLua::getCurrentShader()
{
    return g_shader;
}
Driver3D::IDriver* CShaderLua::getCurrentDriver()
{
    return g_driver;
}
SL::CShadingContext* CShaderLua::getCurrentContext()
{
    return g_context;
}

bool setShaderConstant(bool vertex, const std::string& name, const Util::CVector4* rows, int rowCount,
                       std::string& error)
{
    // Scripts can call the registered functions at other times too; without a running setup they
    // get an error message.
    if (!g_shader)
    {
        error = "Trying to set constant outside of shader setup";
        return false;
    }
    return g_shader->setConstant(vertex, name, rows, rowCount, error);
}

bool setShaderSampler(const std::string& name, Driver3D::CTexture* texture, std::string& error)
{
    if (!g_shader)
    {
        error = "Trying to set a sampler outside of shader setup";
        return false;
    }
    return g_shader->setSampler(name, texture, error);
}

void registerShaderConstantApi(Util::CLuaState& state)
{
    luabind::module(
        state.getState())[constantForms<false>("set_ps_constant"), constantForms<true>("set_vs_constant"),
                          luabind::def("set_vs_constant_mvp", &setVsConstantMvp)];
    // set_sampler is registered without luabind and checks its own arguments, since the second may
    // be a texture or a shading node.
    state.registerFunction("set_sampler", &luaSetSampler);
}
} // namespace Engine
