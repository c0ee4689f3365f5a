// Occlusion query made by IDriver::createOcclusionQuery and destroyed by
// IDriver::destroyOcclusionQuery. Slot order is shared by both deliverables.
#pragma once

#include <cstdint>

namespace Driver3D
{
enum EQueryResult
{
    QUERY_NOT_READY = 0,
    QUERY_HIDDEN = 1,
    QUERY_VISIBLE = 2,
};

class IOcclusionQuery
{
public:
    virtual ~IOcclusionQuery() {}
    virtual void begin() = 0;
    virtual void end() = 0;
    virtual int poll() = 0;               // EQueryResult
    virtual uint32_t getPixelCount() = 0; // 0 while not ready
};
} // namespace Driver3D
