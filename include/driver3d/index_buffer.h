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

    // Logs the indices (diagnostics).
    void dump();
};
} // namespace Driver3D
