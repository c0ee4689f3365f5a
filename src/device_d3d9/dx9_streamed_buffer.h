// The two shared dynamic rings behind streamed (kind 3) buffers: one device
// vertex buffer and one 16-bit index buffer, both dynamic, write-only, default
// pool. Every lock of a streamed buffer takes a fresh range of a ring: locks of
// one frame append with no-overwrite; a full ring restarts at 0 with discard; a
// request that does not fit at all grows the ring (by half, at least to the
// request, never below the minimum). The ring never shrinks.
//
// Hot path: steady-state frames create no device buffer.
#pragma once

#include <d3d9.h>

#include <cstdint>

namespace Driver3D
{
class CDX9StreamedBuffer
{
public:
    static constexpr uint32_t MIN_SIZE = 2000000; // bytes

    explicit CDX9StreamedBuffer(IDirect3DDevice9* device) : m_device(device) {}
    virtual ~CDX9StreamedBuffer() {}
    // Creates the device buffer of `size` bytes; false on failure (capacity 0).
    virtual bool create(IDirect3DDevice9* device, uint32_t size) = 0;
    // Locks `size` bytes at `offset`; null when the device gives nothing.
    virtual void* lock(uint32_t offset, uint32_t size, DWORD flags) = 0;
    virtual void unlock() = 0;
    virtual void release() = 0;

    // Reserves `count` elements of `elementSize` bytes and locks them. The
    // index of the first element inside the ring goes to `firstElement`.
    void* reserve(uint32_t count, uint32_t elementSize, uint32_t& firstElement);
    // Gives the ring a device buffer of the minimum size when it has none.
    void flush();
    void endLock();

    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getWriteOffset() const { return m_writeOffset; }
    bool isLocked() const { return m_locked; }
    // Changes whenever a new device buffer is made (its address may repeat).
    uint32_t getGeneration() const { return m_generation; }

protected:
    IDirect3DDevice9* m_device;
    uint32_t m_capacity = 0; // bytes; 0 while there is no device buffer
    uint32_t m_writeOffset = 0;
    bool m_locked = false;
    uint32_t m_generation = 0;
};

class CDX9StreamedVertexBuffer : public CDX9StreamedBuffer
{
public:
    using CDX9StreamedBuffer::CDX9StreamedBuffer;
    ~CDX9StreamedVertexBuffer() override { release(); }
    bool create(IDirect3DDevice9* device, uint32_t size) override;
    void* lock(uint32_t offset, uint32_t size, DWORD flags) override;
    void unlock() override;
    void release() override;
    IDirect3DVertexBuffer9* getDeviceBuffer() const { return m_buffer; }

private:
    IDirect3DVertexBuffer9* m_buffer = nullptr;
};

class CDX9StreamedIndexBuffer : public CDX9StreamedBuffer
{
public:
    using CDX9StreamedBuffer::CDX9StreamedBuffer;
    ~CDX9StreamedIndexBuffer() override { release(); }
    bool create(IDirect3DDevice9* device, uint32_t size) override;
    void* lock(uint32_t offset, uint32_t size, DWORD flags) override;
    void unlock() override;
    void release() override;
    IDirect3DIndexBuffer9* getDeviceBuffer() const { return m_buffer; }

private:
    IDirect3DIndexBuffer9* m_buffer = nullptr;
};
} // namespace Driver3D
