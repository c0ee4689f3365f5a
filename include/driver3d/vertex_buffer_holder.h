// Vertex data kept in system memory and handed to the device on first use,
// under the upload rules of CBufferHolder: the device buffer is made through
// the driver the first time getVertexBuffer runs and the copy is uploaded; the
// copy is then freed, unless keepCopy is on, in which case it is uploaded again
// on the first use after each lock of the copy (or when the device lost it).
// Streamed holders (kind 3) own no device storage: every upload locks `count`
// vertices of the device layer's shared ring.
#pragma once

#include "driver3d/buffer_holder.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"

#include <cstdint>

namespace Util
{
class IMStream;
}

namespace Driver3D
{
// Items are vertices of getVertexSize() bytes; lock, unlock, reset and the
// copy come from CBufferHolder.
class CVertexBufferHolder : public CBufferHolder<IVertexBuffer, uint8_t>
{
public:
    CVertexBufferHolder();

    // Stores the settings and derives stride and offsets; a streamed holder
    // with keepCopy sizes its copy at once. Does not touch the device buffer.
    void init(TVertexFormat format, int kind, uint32_t count, bool keepCopy);

    // The device buffer, made and uploaded as needed, selected on the driver
    // for the following draws.
    IVertexBuffer* getVertexBuffer(IDriver* driver);

    int getComponentOffset(uint32_t component) const { return m_offsets[component]; }
    TVertexFormat getVertexFormat() const { return m_format; }
    uint32_t getVertexSize() const { return m_itemSize; }
    uint32_t getNumVertices() const { return m_count; }
    bool keepsCopy() const { return m_keepCopy; }

    // format (4 bytes), keepCopy (1), count (4), kind (4), then count x stride
    // vertex bytes. Reading rejects a format with more than 8 texture-coordinate
    // sets (Util::EStreamFormat) and a size beyond the stream's remaining bytes
    // (Util::EStreamEndOfData) before anything changes, and deletes a device
    // buffer the holder owned.
    void serial(Util::IMStream& stream);

private:
    TVertexFormat m_format;
    int m_offsets[VC_COUNT];
};
} // namespace Driver3D
