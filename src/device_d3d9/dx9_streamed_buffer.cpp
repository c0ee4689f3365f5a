/*
 * Places each reservation in one shared device buffer: behind the write offset if it fits there,
 * at 0 with a discard if only the whole ring is large enough, or in a larger replacement buffer.
 * Each reserve is closed by endLock before the next. Appending leaves the epoch alone, while a
 * restart or a replacement changes it, which is how holders of older ranges learn that their
 * contents are gone.
 */
#include "dx9_streamed_buffer.h"

#include <algorithm>

namespace Driver3D
{
namespace
{
uint64_t g_lastRingEpoch = 0; // shared by every ring, so that no epoch repeats
} // namespace

void CDX9StreamedBuffer::renewEpoch()
{
    // Incremented before use, so the first epoch is 1 and 0 stays free to mean none.
    m_epoch = ++g_lastRingEpoch;
}

void* CDX9StreamedBuffer::reserve(uint32_t count, uint32_t elementSize, uint32_t& firstElement)
{
    firstElement = 0;
    if (elementSize == 0)
        return nullptr;
    const uint64_t needed = uint64_t(count) * elementSize;
    // Rounds up to a whole element, since callers with different strides share the ring: offset
    // 100 with 32-byte elements becomes 128, and firstElement is then 4.
    const uint64_t aligned = (uint64_t(m_writeOffset) + elementSize - 1) / elementSize * elementSize;
    uint32_t offset = 0;
    DWORD flags = 0;
    if (m_capacity != 0 && uint64_t(m_capacity) >= needed + aligned)
    {
        offset = uint32_t(aligned);
        flags = D3DLOCK_NOOVERWRITE;
    }
    else if (uint64_t(m_capacity) < needed)
    {
        const uint64_t grown = uint64_t(m_capacity) * 3 / 2;
        // From a capacity of 2000000, a request for 2500000 bytes gets 3000000 and one for 4000000
        // gets exactly that.
        const uint64_t request = needed < grown ? grown : needed;
        release();
        if (!create(m_device, uint32_t(std::max<uint64_t>(request, MIN_SIZE))))
            return nullptr;
    }
    else
    {
        flags = D3DLOCK_DISCARD;
        renewEpoch();
    }
    void* data = lock(offset, uint32_t(needed), flags);
    firstElement = offset / elementSize;
    m_writeOffset = offset + uint32_t(needed);
    m_locked = true;
    return data;
}

void CDX9StreamedBuffer::flush()
{
    if (m_capacity != 0)
        return;
    release();
    create(m_device, MIN_SIZE);
}

void CDX9StreamedBuffer::endLock()
{
    if (m_locked)
        unlock();
    m_locked = false;
}

HRESULT CDX9StreamedVertexBuffer::createDeviceBuffer(IDirect3DDevice9* device, uint32_t size,
                                                     IDirect3DVertexBuffer9** out)
{
    return device->CreateVertexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, out,
                                      nullptr);
}

HRESULT CDX9StreamedIndexBuffer::createDeviceBuffer(IDirect3DDevice9* device, uint32_t size,
                                                    IDirect3DIndexBuffer9** out)
{
    return device->CreateIndexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                     out, nullptr);
}
} // namespace Driver3D
