// 16-bit index data kept in system memory and handed to the device on first
// use; the index counterpart of CVertexBufferHolder (same upload rules, see
// CBufferHolder).
#pragma once

#include "driver3d/buffer_holder.h"
#include "driver3d/index_buffer.h"

#include <cstdint>

namespace Driver3D
{
class CIndexBufferHolder : public CBufferHolder<IIndexBuffer, uint16_t>
{
public:
    void init(int kind, uint32_t count, bool keepCopy);

    // The device buffer, made and uploaded as needed.
    IIndexBuffer* getIndexBuffer(IDriver* driver);

    uint32_t getNumIndices() const { return m_count; }
    bool isInitialised() const { return m_initialised; }

private:
    bool m_initialised = false;
};
} // namespace Driver3D
