// The executable's vertex shader: a description of a vertex program (assembly
// text, a file name, or HLSL set through the description setters) and a link
// to the device-side record the device layer makes on first selection
// (IDriver::setVertexShader -> IDriver::createVertexShaderDrvInfo). Not
// counted: its owner keeps it for its lifetime. Deleting it deletes the
// record; the device layer's compiled program it shares survives.
//
// Virtual slot order (shared by both deliverables): destructor, getShaderInfo,
// reset, isPixelShader, isCreated.
#pragma once

#include "driver3d/shader_base.h"
#include "driver3d/shader_drv_info.h"
#include "util/obs_ptr.h"

#include <string>

namespace Driver3D
{
class CVertexShader : public CShaderBase
{
public:
    // Assembly text, or the name of a file when isFile.
    CVertexShader(const std::string& text, bool isFile);
    // Assembly text of a resource of the executable (empty when it has none);
    // scripted shaders pass (0, "VS") and set their source later.
    CVertexShader(int resourceId, const std::string& resourceType);
    ~CVertexShader() override;
    CVertexShader(const CVertexShader&) = delete;
    CVertexShader& operator=(const CVertexShader&) = delete;

    const CShaderCacheEntry* getShaderInfo() override;
    // Drops the record link (the record stays the device layer's) and clears
    // the description.
    void reset() override;
    bool isPixelShader() override { return false; }
    bool isCreated() override { return m_drvInfo.get() != nullptr; }

    // Called by the device layer once it made the record.
    void setDrvInfo(CVertexShaderDrvInfo* info) { m_drvInfo = info; }
    CVertexShaderDrvInfo* getDrvInfo() const { return m_drvInfo.get(); }

private:
    Util::CObsPtr<CVertexShaderDrvInfo> m_drvInfo;
};
} // namespace Driver3D
