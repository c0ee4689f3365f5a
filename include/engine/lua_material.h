// Materials produced by Lua scripts.
//
// A CLuaMaterial stores only a script file name and a Lua expression. On first
// use it runs the file in the render context's Lua state (once per state:
// global "loaded_material_files"), evaluates the expression and reads the
// resulting table into its description. It rebuilds when the process-wide
// generation counter moves (reloadAll) or the context's Lua state changes. A
// failure is logged (a text once until the next reload) and leaves the null
// shade tree as the diffuse colour. Script files run as chunks named
// "@<file>", so Lua names the file and the line in its messages.
#pragma once

#include "engine/material.h"
#include "util/obs_ptr.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Util
{
class CLuaState;
}

namespace Engine
{
// A material script whose run failed earlier in the same Lua state (since the
// last reload); the text is that of the first failure.
class EMaterialScriptFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Registers the shading API, then runs the file once per Lua state. A run
// that fails throws its error and is remembered: later calls for the file
// throw EMaterialScriptFailed with the same text, until a reload.
void runMaterialScript(const std::string& scriptFile, Util::CLuaState& state);

class CLuaMaterial : public CMaterialBase
{
public:
    static constexpr uint32_t Tag = 0x6C756D61; // bytes "amul"
    static constexpr uint32_t ClassIdFirst = 0x78c20264;
    static constexpr uint32_t ClassIdSecond = 0x358107cf;

    CLuaMaterial(const std::string& scriptFile = std::string(),
                 const std::string& functionName = std::string());

    CMaterialBase* clone() const override;
    const CMaterialDesc& getDescription(CSceneRenderContext* ctx) override;
    bool equals(const CMaterialBase& other) const override;
    uint64_t getClassId() const override { return uint64_t(ClassIdSecond) << 32 | ClassIdFirst; }
    std::string getClassName() const override { return "CLuaMaterial"; }
    // 'luma', the 'matb' record, script file, function name.
    void serial(Util::IMStream& stream) override;

    // Evaluates the function name and reads the table; throws on failure.
    void readParameters();

    // Forgets the run scripts of the state and moves the generation counter.
    static void reloadAll(Util::CLuaState& state);
    static uint64_t getGeneration();

    const std::string& getScriptFile() const { return m_scriptFile; }
    const std::string& getFunctionName() const { return m_functionName; }
    bool isBuilt() const { return m_built != 0; }
    bool isBound() const { return m_bound != 0; }

private:
    int32_t m_instanceNumber;
    Util::CObsPtr<Util::CLuaState> m_luaState;
    CMaterialDesc m_desc;
    std::string m_scriptFile;
    std::string m_functionName;
    uint8_t m_bound = 0;
    uint8_t m_built = 0;
    uint64_t m_generation = 0;
};
} // namespace Engine
