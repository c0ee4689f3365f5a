// Device vertex buffer as the host sees it. Made by IDriver::createVertexBuffer,
// deleted by the host through the virtual destructor. Slot order is shared by
// both deliverables and must not change.
//
// Usage kinds: 0 dynamic (system memory), 1 dynamic (lost with the device),
// 2 managed, 3 streamed: no storage of its own, every lock takes a fresh range
// of the device layer's shared ring.
#pragma once

#include <cstdint>

namespace Driver3D
{
enum EBufferKind
{
    BUFFER_DYNAMIC_SYSMEM = 0,
    BUFFER_DYNAMIC = 1,
    BUFFER_MANAGED = 2,
    BUFFER_STREAMED = 3,
};

class IVertexBuffer
{
public:
    virtual ~IVertexBuffer() {}
    virtual uint32_t getVertexFormat() = 0;
    virtual uint32_t getNumTexCoordSets() = 0; // (format >> 23) & 0xF
    virtual uint32_t getNumVertices() = 0;
    virtual uint32_t getStride() = 0;                       // bytes per vertex
    virtual int getComponentOffset(uint32_t component) = 0; // bytes, -1 when absent
    // Streamed use: reserves `count` vertices and returns their memory.
    virtual void* lock(uint32_t count) = 0;
    // Whole owned buffer; mode 1 keeps vertices written earlier in the frame.
    virtual void* lockRange(int mode) = 0;
    virtual bool unlock() = 0;
    virtual bool isLocked() = 0;
    // The data pointer of the last lock.
    virtual void* getBaseVertex() = 0;
    virtual bool takeContentsLost(bool clear) = 0;
    // Owned buffer, of which only vertices [first, first + count) are written
    // (mode as lockRange): returns the buffer's start, like lockRange, and
    // sends only that range to the device on unlock.
    virtual void* lockVertices(int mode, uint32_t first, uint32_t count) = 0;
    // True while what the last lock wrote is still in the buffer: an owned
    // buffer keeps it until it loses its device storage (kind 1, with the
    // device); a streamed one until its ring range may be taken again (the
    // ring restarted or was remade). False before the first lock and while
    // locked. An owner may skip sending unchanged contents again while true.
    virtual bool holdsLastLock() = 0;

    // Logs every vertex, component by component (diagnostics).
    void dump();
};
} // namespace Driver3D
