/*
 * Turns a vertex-format word into a Direct3D layout and manages the storage behind it. The
 * constructor derives stride and offsets, then allocate makes the device buffer (owned kinds
 * only), the declaration and the fixed-function code. Owned kinds lock their own buffer; streamed
 * ones reserve from the driver's ring, and unlock ends the ring's lock. Locks leave behind either
 * m_written or a ring epoch, from which holdsLastLock tells whether the last written vertices
 * survive.
 */
#include "dx9_vertex_buffer.h"

#include "driver_dx9.h"
#include "dx9_streamed_buffer.h"
#include "leak_counters.h"
#include "util/timer.h"

#include <stdexcept>

namespace Driver3D
{
namespace
{
// Counts up for the whole process, so a destroyed buffer's id is not handed to the next one and
// the leak set stays unambiguous.
uint32_t g_nextVertexBufferId = 0;

D3DVERTEXELEMENT9 element(WORD offset, BYTE type, BYTE usage, BYTE usageIndex)
{
    D3DVERTEXELEMENT9 e;
    e.Stream = 0;
    e.Offset = offset;
    e.Type = type;
    e.Method = D3DDECLMETHOD_DEFAULT;
    e.Usage = usage;
    e.UsageIndex = usageIndex;
    return e;
}

// Lock times go to the statistics while they are on.
class CLockTimer
{
public:
    // Keeps the driver only if statistics are on at the start. The destructor tests this pointer
    // and not the setting, so switching statistics on during a lock cannot add a time measured
    // from a start of 0.
    CLockTimer(CDriverDX9* driver, bool vertices)
        : m_driver(driver && driver->areStatsEnabled() ? driver : nullptr), m_vertices(vertices),
          m_start(m_driver ? Util::getTicks() : 0)
    {
    }
    ~CLockTimer()
    {
        if (!m_driver)
            return;
        const uint64_t ticks = Util::getTicks() - m_start;
        (m_vertices ? m_driver->stats().vertexLockTicks : m_driver->stats().indexLockTicks) += ticks;
    }

private:
    CDriverDX9* m_driver;
    bool m_vertices;
    uint64_t m_start;
};
} // namespace

DWORD vertexFormatToFVF(uint32_t format)
{
    DWORD fvf = 0;
    if (format & VF_POSITION)
        fvf |= D3DFVF_XYZ;
    if (format & VF_HPOSITION)
        fvf |= D3DFVF_XYZRHW;
    if (format & (VF_SKIN_PALETTE | VF_SKIN_WEIGHTS))
        fvf = (fvf | 0xC) | D3DFVF_LASTBETA_UBYTE4;
    if (format & VF_NORMAL)
        fvf |= D3DFVF_NORMAL;
    if (format & VF_DIFFUSE)
        fvf |= D3DFVF_DIFFUSE;
    if (format & VF_SPECULAR)
        fvf |= D3DFVF_SPECULAR;
    const uint32_t sets = getNumTexCoordSets(format);
    for (uint32_t i = 0; i < sets && i < MAX_TEXCOORD_SETS; ++i)
    {
        // Direct3D encodes two floats as 0, hence the uneven order. Each set has its own two bits
        // from bit 16 up: set 1 with three floats adds 1 << 18.
        static const DWORD sizeCodes[5] = {0, 3, 0, 1, 2}; // by number of floats
        fvf |= sizeCodes[getTexCoordDim(i, format)] << (16 + 2 * i);
    }
    if (sets >= 1 && sets <= MAX_TEXCOORD_SETS)
        fvf |= sets << 8;
    return fvf;
}

// Offsets add up in the fixed order of the tests below: position, normal and one two-float set
// land at 0, 12 and 24, and 3 is returned. The stride comes separately from
// getVertexComponentOffsets, so both must agree on component order and sizes.
int vertexFormatToDeclaration(uint32_t format, D3DVERTEXELEMENT9* elements)
{
    int n = 0;
    WORD offset = 0;
    if (format & VF_POSITION)
    {
        elements[n++] = element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        offset += 12;
    }
    if (format & VF_HPOSITION)
    {
        elements[n++] = element(offset, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
        offset += 16;
    }
    if (format & VF_SKIN_PALETTE)
    {
        elements[n++] = element(offset, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
        offset += 4;
    }
    if (format & VF_SKIN_WEIGHTS)
    {
        elements[n++] = element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0);
        offset += 12;
    }
    if (format & VF_NORMAL)
    {
        elements[n++] = element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
        offset += 12;
    }
    if (format & VF_DIFFUSE)
    {
        elements[n++] = element(offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
        offset += 4;
    }
    if (format & VF_SPECULAR)
    {
        elements[n++] = element(offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
        offset += 4;
    }
    const uint32_t sets = getNumTexCoordSets(format);
    for (uint32_t i = 0; i < sets && i < MAX_TEXCOORD_SETS; ++i)
    {
        const uint32_t floats = getTexCoordDim(i, format);
        static const BYTE types[5] = {0, D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3,
                                      D3DDECLTYPE_FLOAT4};
        elements[n++] = element(offset, types[floats], D3DDECLUSAGE_TEXCOORD, BYTE(i));
        offset = WORD(offset + 4 * floats);
    }
    elements[n] = D3DVERTEXELEMENT9 D3DDECL_END();
    return n;
}

CDX9VertexBuffer::CDX9VertexBuffer(CDriverDX9* driver, uint32_t format, uint32_t count, int32_t kind)
    : m_count(kind == BUFFER_STREAMED ? 0 : count), m_format(format), m_driver(driver), m_kind(kind),
      m_id(g_nextVertexBufferId++)
{
    m_stride = getVertexComponentOffsets(format, m_offsets);
    leakCounters().vertexBuffers.insert(m_id);
    try
    {
        allocate();
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the partly made device objects
        // and the leak entry are undone here.
        release();
        leakCounters().vertexBuffers.erase(m_id);
        throw;
    }
}

CDX9VertexBuffer::~CDX9VertexBuffer()
{
    release();
    // The observing pointer is null once the driver is gone; the buffer can then still be
    // destroyed, with nobody left to tell.
    if (CDriverDX9* driver = m_driver.get())
        driver->forgetVertexBuffer(this);
    leakCounters().vertexBuffers.erase(m_id);
}

// Serves the constructor and the restore after a device reset. Streamed buffers skip the device
// buffer but still need their own declaration and fixed-function code.
void CDX9VertexBuffer::allocate()
{
    CDriverDX9* driver = m_driver.get();
    IDirect3DDevice9* device = driver ? driver->getDevice() : nullptr;
    if (!device)
        throw std::runtime_error("unable to allocate a vertex buffer");
    if (m_kind != BUFFER_STREAMED)
    {
        static const DWORD usages[3] = {D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                        D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DUSAGE_WRITEONLY};
        static const D3DPOOL pools[3] = {D3DPOOL_SYSTEMMEM, D3DPOOL_DEFAULT, D3DPOOL_MANAGED};
        // The tables have three rows, so an unknown kind is treated as managed: kind 7 uses row 2.
        const int kind = m_kind < 0 || m_kind > 2 ? 2 : m_kind;
        if (FAILED(device->CreateVertexBuffer(m_count * m_stride, usages[kind], 0, pools[kind], &m_buffer,
                                              nullptr)) ||
            !m_buffer)
        {
            m_buffer = nullptr;
            throw std::runtime_error("unable to allocate a vertex buffer");
        }
        driver->notifyListeners(&IResourceListener::onVertexBufferCreated);
    }
    D3DVERTEXELEMENT9 elements[VC_COUNT + 1];
    vertexFormatToDeclaration(m_format, elements);
    // A missing declaration is not fatal, unlike a missing buffer: the pointer stays null and
    // construction goes on.
    if (FAILED(device->CreateVertexDeclaration(elements, &m_declaration)))
        m_declaration = nullptr;
    m_fvf = vertexFormatToFVF(m_format);
}

// Ends an open lock before letting go, on the own buffer or on the shared ring, which would
// otherwise stay marked as locked by a buffer that no longer exists. Pointers are nulled, so a
// second call does nothing.
void CDX9VertexBuffer::release()
{
    if (m_buffer)
    {
        if (m_locked)
            m_buffer->Unlock();
        m_buffer->Release();
    }
    else if (m_locked && m_kind == BUFFER_STREAMED && m_driver.get())
        m_driver->getStreamedVertexRing()->endLock();
    m_locked = false;
    m_written = false;
    m_buffer = nullptr;
    if (m_declaration)
        m_declaration->Release();
    m_declaration = nullptr;
}

int CDX9VertexBuffer::getComponentOffset(uint32_t component)
{
    return component < VC_COUNT ? m_offsets[component] : -1;
}

// Only streamed buffers use the count; owned kinds lock the whole buffer whatever is asked. A
// streamed lock also moves the base vertex, so draws must read it after the lock.
void* CDX9VertexBuffer::lock(uint32_t count)
{
    if (m_kind != BUFFER_STREAMED)
        return lockRange(0);
    CDriverDX9* driver = m_driver.get();
    CDX9StreamedVertexBuffer* ring = driver ? driver->getStreamedVertexRing() : nullptr;
    if (!ring)
        return nullptr;
    CLockTimer timer(driver, true);
    uint32_t first = 0;
    m_lastLock = ring->reserve(count, m_stride, first);
    // A failed reservation stores 0, which stillHolds rejects.
    m_ringEpoch = m_lastLock ? ring->getEpoch() : 0;
    m_baseVertex = first;
    m_count = count;
    m_locked = true;
    return m_lastLock;
}

void* CDX9VertexBuffer::lockRange(int mode)
{
    if (!m_buffer)
        return nullptr;
    CLockTimer timer(m_driver.get(), true);
    void* data = nullptr;
    // Offset and size 0 lock the entire buffer. Mode 1 promises the device that vertices of
    // pending draws are left untouched, so it need not wait for them; the caller has to keep that
    // promise.
    m_buffer->Lock(0, 0, &data, mode == 1 ? D3DLOCK_NOOVERWRITE : 0);
    m_lastLock = data;
    m_written = data != nullptr;
    m_locked = true;
    return data;
}

void* CDX9VertexBuffer::lockVertices(int mode, uint32_t first, uint32_t count)
{
    if (!m_buffer)
        return nullptr;
    // Comparing with m_count - first avoids a sum that could wrap. Of 100 vertices, first 90 and
    // count 20 fail because 20 > 10, and the whole buffer is locked instead.
    if (count == 0 || first > m_count || count > m_count - first)
        return lockRange(mode);
    CLockTimer timer(m_driver.get(), true);
    void* data = nullptr;
    // With stride 32 and first 10 the offset is 320. The returned pointer is moved back by the
    // same 320 bytes, so the caller finds vertex 10 at its usual place but may touch only the
    // locked range.
    const UINT offset = UINT(first) * m_stride;
    m_buffer->Lock(offset, UINT(count) * m_stride, &data, mode == 1 ? D3DLOCK_NOOVERWRITE : 0);
    // The lock points at the range; the caller addresses vertices from the
    // buffer's start.
    m_lastLock = data ? static_cast<uint8_t*>(data) - offset : nullptr;
    m_written = data != nullptr;
    m_locked = true;
    return m_lastLock;
}

bool CDX9VertexBuffer::unlock()
{
    if (m_kind == BUFFER_STREAMED)
    {
        if (CDriverDX9* driver = m_driver.get())
            if (driver->getStreamedVertexRing())
                driver->getStreamedVertexRing()->endLock();
    }
    else if (m_buffer)
        m_buffer->Unlock();
    m_locked = false;
    return true;
}

// The flag starts out true, so a new buffer asks for its first fill the same way as one that lost
// its contents. Passing false only peeks.
bool CDX9VertexBuffer::takeContentsLost(bool clear)
{
    const bool lost = m_contentsLost;
    if (clear)
        m_contentsLost = false;
    return lost;
}

bool CDX9VertexBuffer::holdsLastLock()
{
    // While the lock is open the contents may still be changing, so they do not count as held.
    if (m_locked)
        return false;
    if (m_kind != BUFFER_STREAMED)
        return m_buffer && m_written;
    CDriverDX9* driver = m_driver.get();
    const CDX9StreamedBuffer* ring = driver ? driver->getStreamedVertexRing() : nullptr;
    return ring && ring->stillHolds(m_ringEpoch);
}

void CDX9VertexBuffer::releaseDeviceBuffer()
{
    release();
    // Set after the release so that the owner refills the buffer once restoreDeviceBuffer has made
    // an empty one.
    m_contentsLost = true;
}

void CDX9VertexBuffer::restoreDeviceBuffer()
{
    if (!m_buffer)
        allocate();
}
} // namespace Driver3D
