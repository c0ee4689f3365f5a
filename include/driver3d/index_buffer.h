// Device 16-bit index buffer as the host sees it. Made by
// IDriver::createIndexBuffer, deleted through the virtual destructor. Slot
// order is shared by both deliverables.
#pragma once

#include "driver3d/vertex_buffer.h"

#include <cstdint>

namespace Driver3D
{
class IIndexBuffer
{
public:
    virtual ~IIndexBuffer() {}
    virtual uint32_t getNumIndices() = 0;
    // Streamed use: reserves `count` indices.
    virtual uint16_t* lock(uint32_t count) = 0;
    // Whole owned buffer; mode 1 keeps indices written earlier in the frame.
    virtual uint16_t* lockRange(int mode) = 0;
    virtual bool unlock() = 0;
    virtual bool takeContentsLost(bool clear) = 0;
    // True while what the last lock wrote is still in the buffer: an owned
    // buffer keeps it until it loses its device storage (kind 1, with the
    // device); a streamed one until its ring range may be taken again (the
    // ring restarted or was remade). False before the first lock and while
    // locked. An owner may skip sending unchanged contents again while true.
    virtual bool holdsLastLock() = 0;

    // Logs the indices (diagnostics).
    void dump();
};
} // namespace Driver3D
