/*
 * Sub-allocates vertex ranges from buffers that are reused from frame to frame. Each vertex format
 * has a list of buffer pairs; alloc() takes space from the current buffer of a pair, and
 * nextFrame() switches to the other one and starts filling from zero. A range points back at its
 * pair's stamp and the pool's frame counter, which together tell lock() whether earlier vertices
 * must be kept. Call init() before allocating, and nextFrame() once per frame.
 */
#include "driver3d/dynamic_vertex_buffer_pool.h"

#include "driver3d/driver.h"

#include <algorithm>
#include <cassert>

namespace Driver3D
{
// Keeps pointers into the pool, so a range must not be used after the pool is cleared or
// destroyed.
CDynamicVertexRange::CDynamicVertexRange(int firstVertex, uint32_t count, uint64_t* pairStamp,
                                         const uint64_t* frameCounter, CVertexBufferHolder* holder)
    : m_firstVertex(firstVertex), m_count(count), m_pairStamp(pairStamp), m_frameCounter(frameCounter),
      m_frame(*frameCounter), m_holder(holder)
{
}

void* CDynamicVertexRange::lock()
{
    assert(m_holder);
    // Locked before in this frame: vertices written earlier must survive.
    const bool keepEarlier = *m_pairStamp == *m_frameCounter;
    void* data = m_holder->lock(keepEarlier, uint32_t(m_firstVertex), m_count);
    *m_pairStamp = *m_frameCounter;
    return data;
}

void CDynamicVertexRange::unlock()
{
    assert(m_holder);
    m_holder->unlock();
}

IVertexBuffer* CDynamicVertexRange::getVertexBuffer(IDriver* driver)
{
    assert(m_holder);
    return m_holder->getVertexBuffer(driver);
}

CDynamicVertexBufferPool::CDynamicVertexBufferPool() : m_kind(4), m_capacity(0), m_frame(~uint64_t(0))
{
    m_pairs.reserve(100);
}

void CDynamicVertexBufferPool::clear()
{
    m_kind = 4;
    m_capacity = 0;
    m_frame = 0;
    m_pairs.clear();
}

void CDynamicVertexBufferPool::init(int kind, uint32_t capacity)
{
    clear();
    m_kind = kind;
    m_capacity = capacity;
}

CDynamicVertexRange CDynamicVertexBufferPool::alloc(TVertexFormat format, uint32_t count)
{
    // List nodes stay in place when further pairs are appended, so stamp and holder pointers in
    // ranges already handed out remain valid.
    std::list<CBufferPair>& pairs = m_pairs[format];
    CBufferPair* pair = nullptr;
    // First fit, summed in 64 bits so it can't wrap. With capacity 1000 and fill 900, a request
    // for 200 moves on to another pair, while a later one for 100 still fits here.
    for (CBufferPair& candidate : pairs)
        if (uint64_t(candidate.fill) + count <= candidate.capacity)
        {
            pair = &candidate;
            break;
        }
    if (!pair)
    {
        // Nothing in this frame's buffers has room: a further pair, of the
        // request's own size when it exceeds the capacity.
        pairs.emplace_back();
        pair = &pairs.back();
        pair->capacity = std::max(m_capacity, count);
        for (CVertexBufferHolder& holder : pair->holders)
            holder.init(format, m_kind, pair->capacity, false);
    }
    const int first = int(pair->fill);
    pair->fill += count;
    return CDynamicVertexRange(first, count, &pair->stamp, &m_frame, &pair->holders[pair->current]);
}

void CDynamicVertexBufferPool::nextFrame()
{
    for (auto& format : m_pairs)
        for (CBufferPair& pair : format.second)
        {
            pair.fill = 0;
            pair.current = 1 - pair.current;
        }
    // The stamps now differ from the counter, so the first lock of a pair in the new frame doesn't
    // ask to keep old contents.
    ++m_frame;
}

size_t CDynamicVertexBufferPool::getNumPairs(TVertexFormat format) const
{
    // Uses find() because operator[] would add an empty list for an unknown format.
    auto found = m_pairs.find(format);
    return found == m_pairs.end() ? 0 : found->second.size();
}
} // namespace Driver3D
