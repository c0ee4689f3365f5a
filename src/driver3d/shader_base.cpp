/*
 * Sets shader constants and sampler textures by name and checks that a draw setup has left none of
 * them out. Names are looked up in the cache entry from getShaderInfo, and without an entry the
 * setters quietly do nothing. Between beginSetup and endSetup the shared m_tracking flag makes the
 * setters record the names they accept, and endSetup compares these with the entry's tables and
 * throws if some are missing.
 */
#include "driver3d/shader_base.h"

#include "driver3d/driver.h"
#include "driver3d/state_block.h"
#include "util/matrix4.h"
#include "util/vector4.h"

#include <algorithm>
#include <cctype>

namespace Driver3D
{
CPixelShaderDrvInfo::~CPixelShaderDrvInfo() = default;
CVertexShaderDrvInfo::~CVertexShaderDrvInfo() = default;

CShaderBase::~CShaderBase() = default;

void CShaderBase::setProfile(const std::string& profile)
{
    // The profile can become part of the cache key, so it is lowered in case here: "PS_2_0" and
    // "ps_2_0" must not lead to two entries.
    m_desc.profile = profile;
    std::transform(m_desc.profile.begin(), m_desc.profile.end(), m_desc.profile.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
}

void CShaderBase::setDefines(const TDefineList& defines)
{
    // The list keeps the caller's order and repeats, while the encoded form in the description is
    // sorted with one value per name.
    m_defines = defines;
    m_desc.defines = encodeDefines(defines);
}

void CShaderBase::clearDesc()
{
    m_desc = CShaderDesc();
    m_defines.clear();
}

// Starts the recording of names. The result may be null, in which case the setters and endSetup
// have nothing to work on.
const CShaderCacheEntry* CShaderBase::beginSetup()
{
    m_tracking = true;
    return getShaderInfo();
}

void CShaderBase::setConstant(IDriver* driver, const std::string& name, const Util::CVector4* values,
                              int count)
{
    const CShaderCacheEntry* info = getShaderInfo();
    if (!info)
        return;
    auto found = info->constants.find(name);
    // The count must equal the constant's register count exactly. Passing 1 vector for a constant
    // of 4 registers uploads nothing and leaves the name unrecorded, so endSetup reports it.
    if (found == info->constants.end() || found->second.second != count)
        return;
    const uint32_t first = uint32_t(found->second.first);
    const bool pixel = isPixelShader();
    for (int i = 0; i < count; ++i)
    {
        const Util::CVector4& v = values[i];
        if (pixel)
            driver->setPixelShaderConstant4f(first + i, v.x, v.y, v.z, v.w);
        else
        {
            const float xyzw[4] = {v.x, v.y, v.z, v.w};
            driver->setVertexShaderConstant(first + i, xyzw);
        }
    }
    if (m_tracking)
        m_constantsSet.insert(name);
}

void CShaderBase::setConstant(IDriver* driver, const std::string& name, float x)
{
    const Util::CVector4 v(x, 0.0f, 0.0f, 0.0f);
    setConstant(driver, name, &v, 1);
}

void CShaderBase::setConstant(IDriver* driver, const std::string& name, float x, float y)
{
    const Util::CVector4 v(x, y, 0.0f, 0.0f);
    setConstant(driver, name, &v, 1);
}

void CShaderBase::setConstant(IDriver* driver, const std::string& name, float x, float y, float z)
{
    const Util::CVector4 v(x, y, z, 0.0f);
    setConstant(driver, name, &v, 1);
}

void CShaderBase::setWorldViewProjConstant(IDriver* driver, const std::string& name)
{
    Util::CMatrix4 wvp;
    driver->getWorldViewProjMatrix(wvp);
    Util::CVector4 rows[4];
    // Matrix row r lands in register first + r, so the named constant must span four registers or
    // the upload is skipped.
    for (int r = 0; r < 4; ++r)
        rows[r] = Util::CVector4(wvp(r, 0), wvp(r, 1), wvp(r, 2), wvp(r, 3));
    setConstant(driver, name, rows, 4);
}

void CShaderBase::setSamplerTexture(const std::string& name, CTexture* texture, CStateBlock& block)
{
    const CShaderCacheEntry* info = getShaderInfo();
    if (!info)
        return;
    auto found = info->samplerIndex.find(name);
    if (found == info->samplerIndex.end())
        return;
    // A register beyond the block's samplers cannot be bound; it counts as set
    // all the same, since the caller did what the program asked.
    if (found->second >= 0 && found->second < MAX_TEXTURE_SAMPLERS)
        block.textures[found->second] = texture;
    if (m_tracking)
        m_samplersSet.insert(name);
}

void CShaderBase::endSetup()
{
    // Tracking ends and both sets are emptied before any return or throw, so a failed setup leaves
    // no names behind for the next one.
    m_tracking = false;
    std::set<std::string> constantsSet, samplersSet;
    constantsSet.swap(m_constantsSet);
    samplersSet.swap(m_samplersSet);

    const CShaderCacheEntry* info = getShaderInfo();
    if (!info)
        return;
    const char* rule = "==============================================\n";
    std::string report;
    // Names are recorded only after they were found in the entry's table, so comparing sizes is
    // enough to tell that some are missing.
    if (constantsSet.size() < info->constants.size())
    {
        report += "The following shader constant were not set :\n";
        report += rule;
        for (const auto& constant : info->constants)
            if (!constantsSet.count(constant.first))
                report += constant.first + "\n";
    }
    if (samplersSet.size() < info->samplerIndex.size())
    {
        report += "The following shader samplers were not set :\n";
        report += rule;
        for (const auto& sampler : info->samplerIndex)
            if (!samplersSet.count(sampler.first))
                report += sampler.first + "\n";
    }
    if (!report.empty())
        throw CShaderSetupException(report);
}
} // namespace Driver3D
