// The two shared dynamic rings behind streamed (kind 3) buffers: one device
// vertex buffer and one 16-bit index buffer, both dynamic, write-only, default
// pool. Every lock of a streamed buffer takes a fresh range of a ring: locks of
// one frame append with no-overwrite; a full ring restarts at 0 with discard; a
// request that does not fit at all grows the ring (by half, at least to the
// request, never below the minimum). The ring never shrinks.
//
// A range keeps what was written to it until the ring restarts (discard) or
// gets a new device buffer; the ring's epoch changes at both, and epochs are
// never repeated by any ring of the process.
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
    // Changes whenever ranges reserved earlier stop holding their contents
    // (restart at 0 with discard, new device buffer); 0 without a device buffer.
    uint64_t getEpoch() const { return m_epoch; }
    // Whether a range reserved when the epoch was `epoch` (0: none) still
    // holds what was written to it.
    bool stillHolds(uint64_t epoch) const { return epoch != 0 && epoch == m_epoch; }

protected:
    // A fresh epoch (after a new device buffer or a discard), or 0 (none).
    void renewEpoch();
    void clearEpoch() { m_epoch = 0; }

    IDirect3DDevice9* m_device;
    uint32_t m_capacity = 0; // bytes; 0 while there is no device buffer
    uint32_t m_writeOffset = 0;
    bool m_locked = false;
    uint32_t m_generation = 0;
    uint64_t m_epoch = 0;
};

// The ring over one kind of device buffer; the kinds differ only in how the
// device buffer is made.
template <class TBuffer> class CDX9StreamedRing : public CDX9StreamedBuffer
{
public:
    using CDX9StreamedBuffer::CDX9StreamedBuffer;
    ~CDX9StreamedRing() override { release(); }

    bool create(IDirect3DDevice9* device, uint32_t size) override
    {
        m_device = device;
        m_writeOffset = 0;
        m_capacity = 0;
        if (FAILED(createDeviceBuffer(device, size, &m_buffer)))
        {
            m_buffer = nullptr;
            return false;
        }
        m_capacity = size;
        ++m_generation;
        renewEpoch();
        return true;
    }

    void* lock(uint32_t offset, uint32_t size, DWORD flags) override
    {
        void* data = nullptr;
        if (m_buffer)
            m_buffer->Lock(offset, size, &data, flags);
        return data;
    }

    void unlock() override
    {
        if (m_buffer)
            m_buffer->Unlock();
    }

    void release() override
    {
        if (m_buffer)
        {
            if (m_locked)
                m_buffer->Unlock();
            m_buffer->Release();
        }
        m_buffer = nullptr;
        m_capacity = 0;
        m_writeOffset = 0;
        m_locked = false;
        clearEpoch();
    }

    TBuffer* getDeviceBuffer() const { return m_buffer; }

protected:
    // Makes a dynamic, write-only, default-pool device buffer of `size` bytes.
    virtual HRESULT createDeviceBuffer(IDirect3DDevice9* device, uint32_t size, TBuffer** out) = 0;

private:
    TBuffer* m_buffer = nullptr;
};

class CDX9StreamedVertexBuffer final : public CDX9StreamedRing<IDirect3DVertexBuffer9>
{
public:
    using CDX9StreamedRing::CDX9StreamedRing;

protected:
    HRESULT createDeviceBuffer(IDirect3DDevice9* device, uint32_t size,
                               IDirect3DVertexBuffer9** out) override;
};

class CDX9StreamedIndexBuffer final : public CDX9StreamedRing<IDirect3DIndexBuffer9>
{
public:
    using CDX9StreamedRing::CDX9StreamedRing;

protected:
    HRESULT createDeviceBuffer(IDirect3DDevice9* device, uint32_t size, IDirect3DIndexBuffer9** out) override;
};
} // namespace Driver3D
