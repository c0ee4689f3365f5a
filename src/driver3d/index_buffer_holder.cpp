#include "driver3d/index_buffer_holder.h"

#include "driver3d/driver.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Driver3D
{
CIndexBufferHolder::CIndexBufferHolder()
    : m_count(0), m_keepCopy(false), m_kind(0), m_device(nullptr), m_initialised(false), m_locked(false),
      m_contentsLost(true), m_lockedDevice(false)
{
}

CIndexBufferHolder::~CIndexBufferHolder()
{
    delete m_device;
    m_driver = nullptr;
}

void CIndexBufferHolder::init(int kind, uint32_t count, bool keepCopy)
{
    m_kind = kind;
    m_count = count;
    m_keepCopy = keepCopy;
    m_initialised = true;
    if (kind == BUFFER_STREAMED && keepCopy)
        m_data.resize(count);
}

void CIndexBufferHolder::reset()
{
    assert(!m_locked);
    delete m_device;
    m_device = nullptr;
    freeCopy();
}

void CIndexBufferHolder::freeCopy()
{
    std::vector<uint16_t>().swap(m_data);
}

uint16_t* CIndexBufferHolder::lock(bool keepEarlier)
{
    assert(!m_locked);
    m_locked = true;
    if (m_device && !m_keepCopy)
    {
        m_lockedDevice = true;
        return m_device->lockRange(keepEarlier ? 1 : 0);
    }
    m_lockedDevice = false;
    if (m_data.size() < m_count)
        m_data.resize(m_count);
    return m_data.data();
}

uint16_t* CIndexBufferHolder::lock(uint32_t n)
{
    assert(!m_locked);
    m_locked = true;
    if (m_device && !m_keepCopy)
    {
        m_lockedDevice = true;
        return m_device->lock(n);
    }
    m_lockedDevice = false;
    if (m_data.size() < n)
        m_data.resize(n);
    m_count = n;
    return m_data.data();
}

void CIndexBufferHolder::unlock()
{
    if (m_lockedDevice && m_device)
        m_device->unlock();
    m_lockedDevice = false;
    m_locked = false;
}

IIndexBuffer* CIndexBufferHolder::getIndexBuffer(IDriver* driver)
{
    if (!m_driver.get())
        m_driver = driver;
    IDriver* target = m_driver.get();
    assert(target);

    bool created = false;
    if (!m_device)
    {
        m_device = target->createIndexBuffer(m_count, m_kind);
        if (!m_device)
            return nullptr; // the device layer reports its own failures
        created = true;
    }
    if (created || m_keepCopy)
    {
        const size_t count = std::min<size_t>(m_count, m_data.size());
        uint16_t* to = m_kind == BUFFER_STREAMED ? m_device->lock(m_count) : m_device->lockRange(0);
        if (to && count)
            std::memcpy(to, m_data.data(), count * sizeof(uint16_t));
        m_device->unlock();
        if (!m_keepCopy)
            freeCopy();
    }
    return m_device;
}

bool CIndexBufferHolder::takeContentsLost(bool clear)
{
    if (m_device)
        return m_device->takeContentsLost(clear);
    const bool lost = m_contentsLost;
    if (clear)
        m_contentsLost = false;
    return lost;
}
} // namespace Driver3D
