// Occlusion query of the driver. Its device query may be missing (lost with the
// device, or none could be made); the state machine then answers from the
// ended flag alone. Result state: 0 not ready, 1 ready and hidden, 2 ready and
// visible; once ready it is kept until the next begin.
#pragma once

#include "driver3d/occlusion_query.h"
#include "util/obs_ptr.h"

#include <d3d9.h>

namespace Driver3D
{
class CDriverDX9;
class IDriver;

class CDX9OcclusionQuery : public IOcclusionQuery
{
public:
    CDX9OcclusionQuery(CDriverDX9* driver, IDirect3DQuery9* query);
    ~CDX9OcclusionQuery() override;

    void begin() override;
    void end() override;
    int poll() override;
    uint32_t getPixelCount() override;

    // Device loss: the device query goes, the lost flag stays until begin.
    void onLostDevice();
    // After a reset: a new device query when it has none.
    void onResetDevice(IDirect3DDevice9* device);
    // Drops the driver link and the device query (destruction by the driver).
    void detach();

private:
    IDirect3DQuery9* m_query;
    Util::CObsPtr<IDriver> m_driver;
    int m_state = QUERY_NOT_READY;
    uint32_t m_pixelCount = 0;
    bool m_ended = false;
    bool m_lost = false;
};
} // namespace Driver3D
