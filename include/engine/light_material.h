// What a light contributes: a shade tree for its colour term and whether the
// light's colour and its distance attenuation apply.
//
// CLightMaterial stores its tree in the scene file; CLightMaterialLua names a
// script and an expression, read once on first use and never reloaded.
#pragma once

#include "sl/node.h"
#include "util/obs_ptr.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"
#include "util/streamable.h"

#include <cstdint>
#include <string>

namespace Util
{
class CLuaState;
}

namespace Engine
{
class CSceneRenderContext;

class CLightMaterialBase : public Util::CRefCounter, public Util::IStreamable
{
public:
    static constexpr uint32_t Tag = 0x6C6D746C; // bytes "ltml"

    ~CLightMaterialBase() override;
    virtual Util::CSmartPtr<SL::CNode> getShader(CSceneRenderContext* ctx) = 0;
    virtual bool equals(const CLightMaterialBase& other) const = 0;
    virtual uint64_t getClassId() const = 0;

    uint8_t colorOn = 1;
    uint8_t attenuationOn = 1;
};

class CLightMaterial : public CLightMaterialBase
{
public:
    static constexpr uint32_t ClassIdFirst = 0x18465e3d;
    static constexpr uint32_t ClassIdSecond = 0x41a217c6;

    CLightMaterial(SL::CNode* tree = nullptr, bool colorOn = true, bool attenuationOn = true);

    Util::CSmartPtr<SL::CNode> getShader(CSceneRenderContext* ctx) override { return tree; }
    // Never equal to another light material.
    bool equals(const CLightMaterialBase& other) const override { return false; }
    uint64_t getClassId() const override { return uint64_t(ClassIdSecond) << 32 | ClassIdFirst; }
    std::string getClassName() const override { return "CLightMaterial"; }
    // 'lmtl', attenuation byte, colour byte, the tree as a node pointer.
    void serial(Util::IMStream& stream) override;

    Util::CSmartPtr<SL::CNode> tree;
};

class CLightMaterialLua : public CLightMaterialBase
{
public:
    static constexpr uint32_t ClassIdFirst = 0x45ca6486;
    static constexpr uint32_t ClassIdSecond = 0x5cd86c43;

    CLightMaterialLua(const std::string& scriptFile = std::string(),
                      const std::string& functionName = std::string());

    // Loads on first use; every failure throws (a failed load retries next
    // time). A context without a Lua state throws a standard exception.
    Util::CSmartPtr<SL::CNode> getShader(CSceneRenderContext* ctx) override;
    bool equals(const CLightMaterialBase& other) const override;
    uint64_t getClassId() const override { return uint64_t(ClassIdSecond) << 32 | ClassIdFirst; }
    std::string getClassName() const override { return "CLightMaterialLua"; }
    // 'lmtl', attenuation byte, colour byte, script file, function name.
    void serial(Util::IMStream& stream) override;

    const std::string& getScriptFile() const { return m_scriptFile; }
    const std::string& getFunctionName() const { return m_functionName; }
    bool isLoaded() const { return m_loaded != 0; }

private:
    Util::CObsPtr<Util::CLuaState> m_luaState;
    uint8_t m_bound = 0;
    uint8_t m_loaded = 0;
    std::string m_scriptFile;
    std::string m_functionName;
    Util::CSmartPtr<SL::CNode> m_tree;
};
} // namespace Engine
