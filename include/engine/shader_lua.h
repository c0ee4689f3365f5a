// A shader written by hand in HLSL and driven from Lua.
//
// "create_shader" hands over the two sources, their profiles and a Lua table.
// The programs compile on first use; at every draw the table's "setup"
// method(context) must set every constant and sampler of both programs by
// name (set_vs_constant, set_ps_constant, set_vs_constant_mvp, set_sampler).
// While it runs, the shader, driver and shading context are the process-wide
// current setup; they are null at every other time.
#pragma once

#include "driver3d/state_block.h"
#include "driver3d/vertex_shader.h"
#include "sl/shader.h"
#include "util/lua_object.h"
#include "util/vector4.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Engine
{
class CShaderLua : public SL::CShader
{
public:
    struct CConstantEntry
    {
        int32_t firstRegister = 0;
        int32_t rows = 0;
        uint8_t set = 0;
    };
    struct CSamplerEntry
    {
        std::vector<int32_t> stages;
        uint8_t set = 0;
    };

    CShaderLua();
    ~CShaderLua() override;

    void setSources(const std::string& name, const std::string& vertexSource, const std::string& vertexModel,
                    const std::string& pixelSource, const std::string& pixelModel,
                    const Util::CLuaObject& table);

    // Compiles once; a compile error throws on every call until it succeeds.
    void prepare(Driver3D::IDriver* driver) override;
    // Calls "setup" and checks that everything was set; the current setup is
    // cleared on every exit.
    void setup(Driver3D::IDriver* driver, SL::CShadingContext& ctx) override;
    bool hasOverridePass() const override { return false; }
    bool hasAlternatePasses() const override { return false; }
    void enableOverridePass() override {}
    void disableOverridePass() override {}
    void enableAlternatePasses() override {}
    void disableAlternatePasses() override {}
    // 0: the fog block; anything else the no-fog block.
    Driver3D::CStateBlock& getStateBlock(int pass) override { return pass == 0 ? m_fogBlock : m_noFogBlock; }
    Driver3D::CStateBlock& getOverrideStateBlock() override;

    bool setConstant(bool vertex, const std::string& name, const Util::CVector4* rows, int rowCount,
                     std::string& error);
    bool setSampler(const std::string& name, Driver3D::CTexture* texture, std::string& error);

    const std::map<std::string, CConstantEntry>& getVertexConstants() const { return m_vertexConstants; }
    const std::map<std::string, CConstantEntry>& getPixelConstants() const { return m_pixelConstants; }
    const std::map<std::string, CSamplerEntry>& getSamplers() const { return m_samplers; }
    const std::string& getName() const { return m_name; }

    // The current setup (null outside one).
    static CShaderLua* getCurrentShader();
    static Driver3D::IDriver* getCurrentDriver();
    static SL::CShadingContext* getCurrentContext();

private:
    void compile(Driver3D::IDriver* driver);

    std::string m_pixelModel;
    std::string m_vertexModel;
    std::string m_vertexSource;
    std::string m_pixelSource;
    Driver3D::CVertexShader m_vertexShader;
    Driver3D::CStateBlock m_fogBlock;
    Driver3D::CStateBlock m_noFogBlock;
    Util::CLuaObject m_table;
    std::map<std::string, CConstantEntry> m_vertexConstants;
    std::map<std::string, CConstantEntry> m_pixelConstants;
    std::map<std::string, CSamplerEntry> m_samplers;
    std::string m_name;
};

// Forward to the current scripted shader; outside a setup they answer false
// with "Trying to set constant outside of shader setup" / "Trying to set a
// sampler outside of shader setup".
bool setShaderConstant(bool vertex, const std::string& name, const Util::CVector4* rows, int rowCount,
                       std::string& error);
bool setShaderSampler(const std::string& name, Driver3D::CTexture* texture, std::string& error);

// The luabind functions set_ps_constant, set_vs_constant (nine forms each),
// set_vs_constant_mvp, and set_sampler registered a second time.
void registerShaderConstantApi(Util::CLuaState& state);
} // namespace Engine
