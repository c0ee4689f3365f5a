// Counted pixel shader held by state blocks. Its description holds assembly
// text, a file name or the text of an executable resource; HLSL is set through
// the description setters. The device-side record is made by
// IDriver::createPixelShaderDrvInfo when a state block with the shader is first
// applied, and deleted with the shader.
#pragma once

#include "driver3d/shader_base.h"
#include "driver3d/shader_drv_info.h"
#include "util/obs_ptr.h"
#include "util/ref_counter.h"

#include <string>

namespace Driver3D
{
class CPixelShader : public CShaderBase, public Util::CRefCounter
{
public:
    // Assembly text, or the name of a file when isFile.
    CPixelShader(const std::string& text, bool isFile);
    // Assembly text of a resource of the executable (empty when it has none).
    CPixelShader(int resourceId, const std::string& resourceType);
    ~CPixelShader() override;

    const CShaderCacheEntry* getShaderInfo() override;
    void reset() override;
    bool isPixelShader() override { return true; }
    bool isCreated() override { return m_drvInfo.get() != nullptr; }

    // Called by the device layer once it made the record.
    void setDrvInfo(CPixelShaderDrvInfo* info) { m_drvInfo = info; }
    CPixelShaderDrvInfo* getDrvInfo() const { return m_drvInfo.get(); }

private:
    Util::CObsPtr<CPixelShaderDrvInfo> m_drvInfo;
};
} // namespace Driver3D
