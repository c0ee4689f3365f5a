// Pool of device vertex buffers for geometry rewritten every frame. Per vertex
// format it keeps a list of buffer pairs; during a frame consecutive runs of
// vertices (CDynamicVertexRange) are handed out of each pair's current buffer,
// and nextFrame switches every pair to its other buffer, so the device is never
// asked to overwrite vertices it may still be drawing. A range stays valid
// until its buffer is used again two frames later, and while the pool is
// neither cleared nor destroyed.
//
// A range never extends past its buffer: when the pairs of a format cannot
// hold a request this frame, a further pair is started (of the pool's
// capacity, or of the request's own size when that is larger).
//
// Frame work allocates nothing once every format's pairs exist.
#pragma once

#include "driver3d/vertex_buffer_holder.h"
#include "driver3d/vertex_format.h"

#include <cstdint>
#include <list>
#include <unordered_map>

namespace Driver3D
{
class IDriver;
class IVertexBuffer;

// A run of vertices in one buffer of the pool.
class CDynamicVertexRange
{
public:
    CDynamicVertexRange() = default;
    CDynamicVertexRange(int firstVertex, uint32_t count, uint64_t* pairStamp, const uint64_t* frameCounter,
                        CVertexBufferHolder* holder);

    // Locks the range and returns its buffer's start (null when the device
    // refuses); the caller writes the range's vertices, from getFirstVertex
    // on, and only those reach the device. A second lock of the buffer in one
    // frame keeps what was written earlier in it.
    void* lock();
    void unlock();
    // The device buffer, made on first use and selected on the driver; draws
    // start at getFirstVertex.
    IVertexBuffer* getVertexBuffer(IDriver* driver);

    int getFirstVertex() const { return m_firstVertex; }
    uint32_t getCount() const { return m_count; }
    uint64_t getFrame() const { return m_frame; }
    CVertexBufferHolder* getHolder() const { return m_holder; }

private:
    int m_firstVertex = 0;
    uint32_t m_count = 0;
    uint64_t* m_pairStamp = nullptr;
    const uint64_t* m_frameCounter = nullptr;
    uint64_t m_frame = 0;
    CVertexBufferHolder* m_holder = nullptr;
};

class CDynamicVertexBufferPool
{
public:
    CDynamicVertexBufferPool();
    CDynamicVertexBufferPool(const CDynamicVertexBufferPool&) = delete;
    CDynamicVertexBufferPool& operator=(const CDynamicVertexBufferPool&) = delete;

    // Forgets every pair and its buffers; kind 4, capacity 0, frame 0.
    void clear();
    // clear, then the buffer kind given to the holders and the vertices per
    // buffer.
    void init(int kind, uint32_t capacity);
    // `count` consecutive vertices of `format` in a current buffer.
    CDynamicVertexRange alloc(TVertexFormat format, uint32_t count);
    // Every pair switches buffers and starts empty; the frame counter steps.
    void nextFrame();

    int getKind() const { return m_kind; }
    uint32_t getCapacity() const { return m_capacity; }
    uint64_t getFrame() const { return m_frame; }
    // Pairs kept for a format (0 for a format never allocated).
    size_t getNumPairs(TVertexFormat format) const;

private:
    struct CBufferPair
    {
        CVertexBufferHolder holders[2];
        uint32_t capacity = 0; // vertices per buffer of this pair
        uint32_t fill = 0;     // vertices handed out of the current buffer this frame
        int current = 0;
        uint64_t stamp = 1; // frame at which a buffer of the pair was last locked
    };

    int m_kind;
    uint32_t m_capacity;
    uint64_t m_frame;
    std::unordered_map<TVertexFormat, std::list<CBufferPair>> m_pairs;
};
} // namespace Driver3D
