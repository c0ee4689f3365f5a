// 16-bit index buffer of the Direct3D 9 driver: kinds 0-2 own a device buffer,
// kind 3 takes a range of the driver's shared index ring at every lock (the
// base index is then the ring position of the first reserved index, and its
// indices stay usable until the ring's epoch changes). Kind-1
// buffers are lost with the device and re-created after the reset.
#pragma once

#include "driver3d/index_buffer.h"
#include "util/obs_ptr.h"

#include <d3d9.h>

#include <cstdint>

namespace Driver3D
{
class CDriverDX9;

class CDX9IndexBuffer : public IIndexBuffer, public Util::CObsPtrTarget
{
public:
    // Throws std::runtime_error "unable to allocate an index buffer".
    CDX9IndexBuffer(CDriverDX9* driver, uint32_t count, int32_t kind);
    ~CDX9IndexBuffer() override;

    uint32_t getNumIndices() override { return m_count; }
    uint16_t* lock(uint32_t count) override;
    uint16_t* lockRange(int mode) override;
    bool unlock() override;
    bool takeContentsLost(bool clear) override;
    bool holdsLastLock() override;

    int32_t getKind() const { return m_kind; }
    uint32_t getBaseIndex() const { return m_baseIndex; }
    // The owned buffer, or the shared ring for a streamed buffer.
    IDirect3DIndexBuffer9* getDeviceBuffer() const;

    void releaseDeviceBuffer();
    void restoreDeviceBuffer();

private:
    void allocate();

    bool m_locked = false;
    uint32_t m_count;
    int32_t m_kind;
    IDirect3DIndexBuffer9* m_buffer = nullptr;
    uint32_t m_baseIndex = 0;
    Util::CObsPtr<CDriverDX9> m_driver;
    bool m_contentsLost = true;
    // What the last lock wrote is still there: owned kinds, set by a lock and
    // cleared when the device buffer goes; streamed, the ring's epoch at the
    // last lock (0: none).
    bool m_written = false;
    uint64_t m_ringEpoch = 0;
};
} // namespace Driver3D
