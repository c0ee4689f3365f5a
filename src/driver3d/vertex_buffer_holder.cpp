#include "driver3d/vertex_buffer_holder.h"

#include "driver3d/driver.h"
#include "util/stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Driver3D
{
CVertexBufferHolder::CVertexBufferHolder()
    : m_format(0), m_stride(0), m_count(0), m_keepCopy(false), m_kind(0), m_device(nullptr), m_locked(false),
      m_contentsLost(true), m_lockedDevice(false)
{
    getVertexComponentOffsets(0, m_offsets);
}

CVertexBufferHolder::~CVertexBufferHolder()
{
    delete m_device;
    m_driver = nullptr;
}

void CVertexBufferHolder::init(TVertexFormat format, int kind, uint32_t count, bool keepCopy)
{
    m_format = format;
    m_kind = kind;
    m_count = count;
    m_keepCopy = keepCopy;
    m_stride = getVertexComponentOffsets(format, m_offsets);
    if (kind == BUFFER_STREAMED && keepCopy)
        m_data.resize(size_t(count) * m_stride);
}

void CVertexBufferHolder::reset()
{
    assert(!m_locked);
    delete m_device;
    m_device = nullptr;
    freeCopy();
}

void CVertexBufferHolder::freeCopy()
{
    std::vector<uint8_t>().swap(m_data);
}

void* CVertexBufferHolder::lock(bool keepEarlier)
{
    assert(!m_locked);
    m_locked = true;
    if (m_device && !m_keepCopy)
    {
        m_lockedDevice = true;
        return m_device->lockRange(keepEarlier ? 1 : 0);
    }
    m_lockedDevice = false;
    // Grow whenever the copy is short of count x stride: a copy left from an
    // earlier, smaller content must never be handed out for the new size.
    const size_t bytes = size_t(m_count) * m_stride;
    if (m_data.size() < bytes)
        m_data.resize(bytes);
    return m_data.data();
}

void* CVertexBufferHolder::lock(uint32_t n)
{
    assert(!m_locked);
    m_locked = true;
    if (m_device && !m_keepCopy)
    {
        m_lockedDevice = true;
        return m_device->lock(n);
    }
    m_lockedDevice = false;
    const size_t bytes = size_t(n) * m_stride;
    if (m_data.size() < bytes)
        m_data.resize(bytes);
    m_count = n;
    return m_data.data();
}

void CVertexBufferHolder::unlock()
{
    if (m_lockedDevice && m_device)
        m_device->unlock();
    m_lockedDevice = false;
    m_locked = false;
}

IVertexBuffer* CVertexBufferHolder::getVertexBuffer(IDriver* driver)
{
    if (!m_driver.get())
        m_driver = driver;
    IDriver* target = m_driver.get();
    assert(target);

    bool created = false;
    if (!m_device)
    {
        m_device = target->createVertexBuffer(m_format, m_kind == BUFFER_STREAMED ? 0 : m_count, m_kind);
        if (!m_device)
            return nullptr; // the device layer reports its own failures
        created = true;
    }
    if (created || m_keepCopy)
    {
        // The device buffer holds count x stride bytes; a larger copy (grown by
        // an earlier lock) uploads only what fits, a shorter one what it has.
        const size_t bytes = std::min(size_t(m_count) * m_stride, m_data.size());
        void* to = m_kind == BUFFER_STREAMED ? m_device->lock(m_count) : m_device->lockRange(0);
        if (to && bytes)
            std::memcpy(to, m_data.data(), bytes);
        m_device->unlock();
        if (!m_keepCopy)
            freeCopy();
    }
    target->setVertexBuffer(m_device);
    return m_device;
}

bool CVertexBufferHolder::takeContentsLost(bool clear)
{
    if (m_device)
        return m_device->takeContentsLost(clear);
    const bool lost = m_contentsLost;
    if (clear)
        m_contentsLost = false;
    return lost;
}

void CVertexBufferHolder::serial(Util::IMStream& stream)
{
    TVertexFormat format = m_format;
    bool keepCopy = m_keepCopy;
    uint32_t count = m_count;
    int32_t kind = m_kind;
    stream.serial(format);
    stream.serial(keepCopy);
    stream.serial(count);
    stream.serial(kind);
    if (stream.isReading())
    {
        if (getNumTexCoordSets(format) > MAX_TEXCOORD_SETS)
            throw Util::EStreamFormat("vertex format with more than 8 texture coordinate sets");
        stream.checkReadCount(count, Driver3D::getVertexSize(format));
        // The old device buffer holds the old contents: it goes, and the new
        // data is uploaded on next use.
        delete m_device;
        m_device = nullptr;
        init(format, kind, count, keepCopy);
    }
    void* bytes = lock(false);
    const uint64_t size = uint64_t(m_count) * m_stride;
    try
    {
        if (size)
            stream.serialBuffer(bytes, uint32_t(size));
    }
    catch (...)
    {
        unlock();
        throw;
    }
    unlock();
}
} // namespace Driver3D
