// Device-side records of program-side shaders. The device layer makes one per
// shader on first use (IDriver::createPixelShaderDrvInfo /
// createVertexShaderDrvInfo); the shader reaches it through an observer
// pointer, so a record deleted by the device layer (device loss) reads null and
// is made again on next use. Deleting a shader deletes its record.
#pragma once

#include "driver3d/shader_cache_entry.h"
#include "util/obs_ptr.h"

namespace Driver3D
{
class CPixelShaderDrvInfo : public Util::CObsPtrTarget
{
public:
    virtual ~CPixelShaderDrvInfo();
    // The compiled program's data; owned by the record.
    virtual const CShaderCacheEntry* getShaderInfo() = 0;
};

class CVertexShaderDrvInfo : public Util::CObsPtrTarget
{
public:
    virtual ~CVertexShaderDrvInfo();
    virtual const CShaderCacheEntry* getShaderInfo() = 0;
};
} // namespace Driver3D
