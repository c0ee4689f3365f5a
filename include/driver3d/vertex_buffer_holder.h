// Vertex data kept in system memory and handed to the device on first use.
// The device buffer is made through the driver the first time getVertexBuffer
// runs and the copy is uploaded; the copy is then freed, unless keepCopy is on,
// in which case it is uploaded again on every use. Streamed holders (kind 3)
// own no device storage: every upload locks `count` vertices of the device
// layer's shared ring.
#pragma once

#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "util/obs_ptr.h"

#include <cstdint>
#include <vector>

namespace Util
{
class IMStream;
}

namespace Driver3D
{
class IDriver;

class CVertexBufferHolder
{
public:
    CVertexBufferHolder();
    ~CVertexBufferHolder();
    CVertexBufferHolder(const CVertexBufferHolder&) = delete;
    CVertexBufferHolder& operator=(const CVertexBufferHolder&) = delete;

    // Stores the settings and derives stride and offsets; a streamed holder
    // with keepCopy sizes its copy at once. Does not touch the device buffer.
    void init(TVertexFormat format, int kind, uint32_t count, bool keepCopy);
    // Deletes the device buffer and frees the copy (settings stay).
    void reset();

    // Whole-buffer lock: the device buffer when there is one and no copy is
    // kept (flag true keeps vertices written earlier in the frame), else the
    // copy, sized to count x stride.
    void* lock(bool keepEarlier);
    // Lock of n vertices: the device buffer's streamed lock when there is one
    // and no copy is kept, else the copy, grown to hold n vertices; count
    // becomes n.
    void* lock(uint32_t n);
    void* lock(int n) { return lock(uint32_t(n)); }
    void unlock();
    bool isLocked() const { return m_locked; }

    // The device buffer, made and uploaded as needed, selected on the driver
    // for the following draws.
    IVertexBuffer* getVertexBuffer(IDriver* driver);
    IVertexBuffer* getDeviceBuffer() const { return m_device; }

    int getComponentOffset(uint32_t component) const { return m_offsets[component]; }
    TVertexFormat getVertexFormat() const { return m_format; }
    uint32_t getVertexSize() const { return m_stride; }
    uint32_t getNumVertices() const { return m_count; }
    int getKind() const { return m_kind; }
    bool keepsCopy() const { return m_keepCopy; }
    const std::vector<uint8_t>& getCopy() const { return m_data; }

    bool takeContentsLost(bool clear);

    // format (4 bytes), keepCopy (1), count (4), kind (4), then count x stride
    // vertex bytes. Reading rejects a format with more than 8 texture-coordinate
    // sets (Util::EStreamFormat) and a size beyond the stream's remaining bytes
    // (Util::EStreamEndOfData) before anything changes, and deletes a device
    // buffer the holder owned.
    void serial(Util::IMStream& stream);

private:
    void freeCopy();

    std::vector<uint8_t> m_data;
    TVertexFormat m_format;
    uint32_t m_stride;
    uint32_t m_count;
    bool m_keepCopy;
    int m_kind;
    IVertexBuffer* m_device; // owned
    bool m_locked;
    Util::CObsPtr<IDriver> m_driver;
    int m_offsets[VC_COUNT];
    bool m_contentsLost;
    bool m_lockedDevice; // the open lock went to the device buffer
};
} // namespace Driver3D
