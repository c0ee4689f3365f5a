// Buffer contents kept in system memory and handed to the device on first use:
// the rules shared by CVertexBufferHolder (TDevice IVertexBuffer, bytes) and
// CIndexBufferHolder (TDevice IIndexBuffer, 16-bit indices).
//
// An item (a vertex, an index) is m_itemSize elements of TElem. The device
// buffer is made the first time upload runs and the copy is sent to it; the
// copy is then freed, unless keepCopy is on, in which case it is sent again on
// the first use after every lock of the copy, and whenever the device buffer no
// longer holds what was sent last (holdsLastLock). Streamed holders (kind 3)
// own no device storage: every upload locks `count` items of the device
// layer's shared ring, and an unchanged copy is drawn again from the range
// sent last while the ring keeps it. The holder owns its
// device buffer and deletes it with itself or on reset.
#pragma once

#include "driver3d/vertex_buffer.h"
#include "util/obs_ptr.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace Driver3D
{
class IDriver;

template <class TDevice, class TElem> class CBufferHolder
{
public:
    // What the device buffer's locks return; the copy is handed out as the same.
    using TPointer = decltype(std::declval<TDevice&>().lockRange(0));

    CBufferHolder(const CBufferHolder&) = delete;
    CBufferHolder& operator=(const CBufferHolder&) = delete;

    // Deletes the device buffer and frees the copy (settings stay).
    void reset()
    {
        assert(!m_locked);
        delete m_device;
        m_device = nullptr;
        freeCopy();
    }

    // Whole-buffer lock: the device buffer when there is one and no copy is
    // kept (flag true keeps items written earlier in the frame), else the copy,
    // grown to count items.
    TPointer lock(bool keepEarlier)
    {
        assert(!m_locked);
        m_locked = true;
        if (m_device && !m_keepCopy)
        {
            m_lockedDevice = true;
            return m_device->lockRange(keepEarlier ? 1 : 0);
        }
        return lockCopy(m_count);
    }
    // The same for a buffer of which only items [first, first + n) are
    // written: the device buffer sends only those (vertex buffers alone).
    TPointer lock(bool keepEarlier, uint32_t first, uint32_t n)
    {
        assert(!m_locked);
        m_locked = true;
        if (m_device && !m_keepCopy)
        {
            m_lockedDevice = true;
            return m_device->lockVertices(keepEarlier ? 1 : 0, first, n);
        }
        // A fresh copy is all zeros but for what such locks wrote: it is
        // grown only as far as they reach, and the first upload sends only
        // that part.
        const bool part = m_copyPart, fresh = m_data.empty() || part;
        if (!fresh)
            return lockCopy(m_count);
        const uint32_t begin = std::min(first, m_count);
        const uint32_t end = begin + std::min(n, m_count - begin);
        TPointer copy = lockCopy(std::max(end, std::min(m_count, 1u)));
        m_partBegin = part ? std::min(m_partBegin, begin) : begin;
        m_partEnd = part ? std::max(m_partEnd, end) : end;
        m_copyPart = true;
        return copy;
    }
    // Lock of n items: the device buffer's streamed lock when there is one and
    // no copy is kept, else the copy, grown to hold n items; count becomes n.
    TPointer lock(uint32_t n)
    {
        assert(!m_locked);
        m_locked = true;
        if (m_device && !m_keepCopy)
        {
            m_lockedDevice = true;
            return m_device->lock(n);
        }
        TPointer copy = lockCopy(n);
        m_count = n;
        return copy;
    }
    TPointer lock(int n) { return lock(uint32_t(n)); }
    void unlock()
    {
        if (m_lockedDevice && m_device)
            m_device->unlock();
        m_lockedDevice = false;
        m_locked = false;
    }
    bool isLocked() const { return m_locked; }

    TDevice* getDeviceBuffer() const { return m_device; }
    int getKind() const { return m_kind; }
    const std::vector<TElem>& getCopy() const { return m_data; }

    bool takeContentsLost(bool clear)
    {
        if (m_device)
            return m_device->takeContentsLost(clear);
        const bool lost = m_contentsLost;
        if (clear)
            m_contentsLost = false;
        return lost;
    }

protected:
    CBufferHolder() = default;
    ~CBufferHolder()
    {
        delete m_device;
        m_driver = nullptr;
    }

    // Stores the settings; a streamed holder with keepCopy sizes its copy at
    // once. Does not touch the device buffer.
    void setup(int kind, uint32_t count, bool keepCopy, uint32_t itemSize)
    {
        m_kind = kind;
        m_count = count;
        m_keepCopy = keepCopy;
        m_itemSize = itemSize;
        if (kind == BUFFER_STREAMED && keepCopy)
            m_data.resize(size_t(count) * itemSize);
    }

    // The device buffer, made by create(IDriver&) when there is none and filled
    // from the copy as the rules above say; null when the device layer could
    // not make it. The first driver passed in is the one kept for later calls.
    template <class FCreate> TDevice* upload(IDriver* driver, FCreate create)
    {
        if (!m_driver.get())
            m_driver = driver;
        IDriver* target = m_driver.get();
        assert(target);

        bool created = false;
        if (!m_device)
        {
            m_device = create(*target);
            if (!m_device)
                return nullptr; // the device layer reports its own failures
            created = true;
        }
        if (created && m_copyPart && !m_keepCopy)
        {
            // Only items [m_partBegin, m_partEnd) of the fresh copy were
            // written: the rest is zeros nobody asked for and is not sent.
            if constexpr (std::is_same<TDevice, IVertexBuffer>::value)
            {
                if (m_partEnd > m_partBegin)
                {
                    TPointer to = m_device->lockVertices(0, m_partBegin, m_partEnd - m_partBegin);
                    const size_t at = size_t(m_partBegin) * m_itemSize;
                    const size_t elems = std::min(size_t(m_partEnd) * m_itemSize, m_data.size());
                    if (to && elems > at)
                        std::memcpy(static_cast<TElem*>(to) + at, m_data.data() + at,
                                    (elems - at) * sizeof(TElem));
                    m_device->unlock();
                }
                m_copyChanged = false;
                freeCopy();
                return m_device;
            }
        }
        if (created || (m_keepCopy && (m_copyChanged || !m_device->holdsLastLock())))
        {
            // The device buffer holds count items; a larger copy (grown by an
            // earlier lock) uploads only what fits, a shorter one what it has.
            const size_t elems = std::min(size_t(m_count) * m_itemSize, m_data.size());
            TPointer to = m_kind == BUFFER_STREAMED ? m_device->lock(m_count) : m_device->lockRange(0);
            if (to && elems)
                std::memcpy(to, m_data.data(), elems * sizeof(TElem));
            m_device->unlock();
            m_copyChanged = false;
            m_copyPart = false;
            if (!m_keepCopy)
                freeCopy();
        }
        return m_device;
    }

    IDriver* getDriver() const { return m_driver.get(); }

    std::vector<TElem> m_data;
    uint32_t m_itemSize = 0; // elements of TElem per item
    uint32_t m_count = 0;
    bool m_keepCopy = false;
    int m_kind = 0;
    TDevice* m_device = nullptr; // owned

private:
    TPointer lockCopy(uint32_t n)
    {
        m_lockedDevice = false;
        m_copyChanged = true;
        m_copyPart = false; // a whole lock may write anywhere
        // Grow whenever the copy is short of n items: a copy left from an
        // earlier, smaller content must never be handed out for the new size.
        const size_t elems = size_t(n) * m_itemSize;
        if (m_data.size() < elems)
            m_data.resize(elems);
        return m_data.data();
    }
    void freeCopy()
    {
        std::vector<TElem>().swap(m_data);
        m_copyPart = false;
    }

    bool m_locked = false;
    Util::CObsPtr<IDriver> m_driver;
    bool m_contentsLost = true;
    bool m_lockedDevice = false; // the open lock went to the device buffer
    bool m_copyChanged = true;   // the copy was handed out since it was last sent
    // The copy was made fresh (zeros) and only ranged locks wrote into it,
    // within items [m_partBegin, m_partEnd).
    bool m_copyPart = false;
    uint32_t m_partBegin = 0, m_partEnd = 0;
};
} // namespace Driver3D
