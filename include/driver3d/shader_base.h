// Program-side shader: a description of what to compile, its define list and,
// between beginSetup and endSetup, the names of the constants and samplers a
// caller has set, so that a forgotten one is reported. The compiled data
// (registers of constants and samplers) comes from the device-side record.
//
// Virtual slot order (shared by both deliverables): destructor, getShaderInfo,
// reset, isPixelShader, isCreated.
#pragma once

#include "driver3d/shader_cache_entry.h"
#include "driver3d/shader_desc.h"
#include "util/obs_ptr.h"

#include <exception>
#include <set>
#include <string>

namespace Util
{
class CVector4;
}

namespace Driver3D
{
class CStateBlock;
class CTexture;
class IDriver;

// Thrown by endSetup with the list of what was not set.
class CShaderSetupException : public std::exception
{
public:
    explicit CShaderSetupException(const std::string& message) : m_message(message) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class CShaderBase : public Util::CObsPtrTarget
{
public:
    CShaderBase() : m_tracking(false) {}
    virtual ~CShaderBase();
    // Compiled data of the device-side record; null before it is created.
    virtual const CShaderCacheEntry* getShaderInfo() = 0;
    // Drops the device-side record link and clears the description.
    virtual void reset() = 0;
    virtual bool isPixelShader() = 0;
    virtual bool isCreated() = 0;

    // Description setters: they change what the next device-side record
    // compiles.
    void setSource(const std::string& text) { m_desc.source = text; }
    void setIsFile(bool isFile) { m_desc.isFile = isFile; }
    void setLanguage(int language) { m_desc.language = language; }
    // Stored in lower case.
    void setProfile(const std::string& profile);
    // Stores the list and its encoded form.
    void setDefines(const TDefineList& defines);
    const CShaderDesc& getDesc() const { return m_desc; }
    const TDefineList& getDefines() const { return m_defines; }

    // Starts recording which constants and samplers get set; returns the info.
    const CShaderCacheEntry* beginSetup();
    // Sets `count` registers of a constant. Nothing happens without info, for a
    // name the info lacks, or when count is not the constant's register count.
    void setConstant(IDriver* driver, const std::string& name, const Util::CVector4* values, int count);
    void setConstant(IDriver* driver, const std::string& name, float x);
    void setConstant(IDriver* driver, const std::string& name, float x, float y);
    void setConstant(IDriver* driver, const std::string& name, float x, float y, float z);
    // The driver's world-view-projection matrix (four rows) into a
    // four-register constant.
    void setWorldViewProjConstant(IDriver* driver, const std::string& name);
    // Binds the texture to the sampler's index in the block; nothing without
    // info or for an unknown name.
    void setSamplerTexture(const std::string& name, CTexture* texture, CStateBlock& block);
    // Stops recording; throws CShaderSetupException listing every constant and
    // sampler of the info that was not set (the records are emptied first).
    void endSetup();

protected:
    void clearDesc();

    CShaderDesc m_desc;
    TDefineList m_defines;
    bool m_tracking;
    std::set<std::string> m_constantsSet;
    std::set<std::string> m_samplersSet;
};
} // namespace Driver3D
