/*
 * Holds 16-bit indices either in a Direct3D buffer of its own or, for the streamed kind, in space
 * reserved from the driver's shared ring at each lock. Callers lock, write and then unlock; the
 * streamed kind learns its size and base index only at the lock. releaseDeviceBuffer() and
 * restoreDeviceBuffer() drop and recreate the device object, after which the contents must be
 * written again, as takeContentsLost() reports. A leak counter follows each object from
 * construction to destruction.
 */
#include "dx9_index_buffer.h"

#include "driver_dx9.h"
#include "dx9_streamed_buffer.h"
#include "leak_counters.h"
#include "util/timer.h"

#include <stdexcept>

namespace Driver3D
{
namespace
{
void addLockTicks(CDriverDX9* driver, uint64_t start)
{
    if (driver && driver->areStatsEnabled())
        driver->stats().indexLockTicks += Util::getTicks() - start;
}
} // namespace

CDX9IndexBuffer::CDX9IndexBuffer(CDriverDX9* driver, uint32_t count, int32_t kind)
    : m_count(kind == BUFFER_STREAMED ? 0 : count), m_kind(kind), m_driver(driver)
{
    // Counted before allocating, and taken back by hand on failure, because a destructor does not
    // run when its constructor throws.
    ++leakCounters().indexBuffers;
    try
    {
        allocate();
    }
    catch (...)
    {
        --leakCounters().indexBuffers;
        throw;
    }
}

CDX9IndexBuffer::~CDX9IndexBuffer()
{
    CDriverDX9* driver = m_driver.get();
    if (driver)
        driver->forgetIndexBuffer(this);
    // A lock still open is closed first, on the object's own buffer or on the ring; the ring is
    // reached only while the driver still exists.
    if (m_buffer)
    {
        if (m_locked)
            m_buffer->Unlock();
        m_buffer->Release();
    }
    else if (m_locked && m_kind == BUFFER_STREAMED && driver && driver->getStreamedIndexRing())
        driver->getStreamedIndexRing()->endLock();
    --leakCounters().indexBuffers;
}

void CDX9IndexBuffer::allocate()
{
    CDriverDX9* driver = m_driver.get();
    IDirect3DDevice9* device = driver ? driver->getDevice() : nullptr;
    if (!device)
        throw std::runtime_error("unable to allocate an index buffer");
    if (m_kind == BUFFER_STREAMED)
        return;
    static const DWORD usages[3] = {D3DUSAGE_DYNAMIC, D3DUSAGE_DYNAMIC, D3DUSAGE_WRITEONLY};
    static const D3DPOOL pools[3] = {D3DPOOL_SYSTEMMEM, D3DPOOL_DEFAULT, D3DPOOL_MANAGED};
    // A kind outside 0 to 2 falls back to 2, the managed write-only buffer.
    const int kind = m_kind < 0 || m_kind > 2 ? 2 : m_kind;
    if (FAILED(device->CreateIndexBuffer(m_count * 2, usages[kind], D3DFMT_INDEX16, pools[kind], &m_buffer,
                                         nullptr)) ||
        !m_buffer)
    {
        m_buffer = nullptr;
        throw std::runtime_error("unable to allocate an index buffer");
    }
    driver->notifyListeners(&IResourceListener::onIndexBufferCreated);
}

IDirect3DIndexBuffer9* CDX9IndexBuffer::getDeviceBuffer() const
{
    if (m_kind != BUFFER_STREAMED)
        return m_buffer;
    CDriverDX9* driver = m_driver.get();
    return driver && driver->getStreamedIndexRing() ? driver->getStreamedIndexRing()->getDeviceBuffer()
                                                    : nullptr;
}

uint16_t* CDX9IndexBuffer::lock(uint32_t count)
{
    // A buffer of its own is locked whole, so count matters only to the streamed kind.
    if (m_kind != BUFFER_STREAMED)
        return lockRange(0);
    CDriverDX9* driver = m_driver.get();
    CDX9StreamedIndexBuffer* ring = driver ? driver->getStreamedIndexRing() : nullptr;
    if (!ring)
        return nullptr;
    const uint64_t start = Util::getTicks();
    uint32_t first = 0;
    void* data = ring->reserve(count, 2, first);
    addLockTicks(driver, start);
    m_ringEpoch = data ? ring->getEpoch() : 0;
    m_baseIndex = first;
    m_count = count;
    m_locked = true;
    return static_cast<uint16_t*>(data);
}

uint16_t* CDX9IndexBuffer::lockRange(int mode)
{
    if (!m_buffer)
        return nullptr;
    const uint64_t start = Util::getTicks();
    void* data = nullptr;
    // Offset and size 0 lock the whole buffer. Mode 1 promises Direct3D that indices used by
    // earlier draws are not overwritten.
    m_buffer->Lock(0, 0, &data, mode == 1 ? D3DLOCK_NOOVERWRITE : 0);
    addLockTicks(m_driver.get(), start);
    m_written = data != nullptr;
    m_locked = true;
    return static_cast<uint16_t*>(data);
}

bool CDX9IndexBuffer::unlock()
{
    if (m_kind == BUFFER_STREAMED)
    {
        CDriverDX9* driver = m_driver.get();
        if (driver && driver->getStreamedIndexRing())
            driver->getStreamedIndexRing()->endLock();
    }
    else if (m_buffer)
        m_buffer->Unlock();
    m_locked = false;
    return true;
}

bool CDX9IndexBuffer::takeContentsLost(bool clear)
{
    const bool lost = m_contentsLost;
    if (clear)
        m_contentsLost = false;
    return lost;
}

bool CDX9IndexBuffer::holdsLastLock()
{
    if (m_locked)
        return false;
    if (m_kind != BUFFER_STREAMED)
        return m_buffer && m_written;
    // The ring is shared, so the answer depends on whether it still holds the epoch noted at the
    // last lock.
    CDriverDX9* driver = m_driver.get();
    const CDX9StreamedBuffer* ring = driver ? driver->getStreamedIndexRing() : nullptr;
    return ring && ring->stillHolds(m_ringEpoch);
}

void CDX9IndexBuffer::releaseDeviceBuffer()
{
    if (m_buffer)
    {
        if (m_locked)
            m_buffer->Unlock();
        m_buffer->Release();
    }
    // The null pointer is what makes restoreDeviceBuffer() allocate again. For kinds with their
    // own buffer, clearing m_written keeps holdsLastLock() false until the next lock.
    m_buffer = nullptr;
    m_locked = false;
    m_written = false;
    m_contentsLost = true;
}

void CDX9IndexBuffer::restoreDeviceBuffer()
{
    if (!m_buffer)
        allocate();
}
} // namespace Driver3D
