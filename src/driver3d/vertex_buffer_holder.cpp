/*
 * Keeps vertex data together with its format and hands out a device buffer for it. init derives
 * the item size and component offsets from the format, getVertexBuffer obtains the device buffer
 * through upload and binds it, and serial moves the description and then the raw bytes through a
 * stream.
 */
#include "driver3d/vertex_buffer_holder.h"

#include "driver3d/driver.h"
#include "util/stream.h"

namespace Driver3D
{
CVertexBufferHolder::CVertexBufferHolder() : m_format(0)
{
    getVertexComponentOffsets(0, m_offsets);
}

void CVertexBufferHolder::init(TVertexFormat format, int kind, uint32_t count, bool keepCopy)
{
    m_format = format;
    setup(kind, count, keepCopy, getVertexComponentOffsets(format, m_offsets));
}

IVertexBuffer* CVertexBufferHolder::getVertexBuffer(IDriver* driver)
{
    IVertexBuffer* device = upload(
        driver, [this](IDriver& target)
        { return target.createVertexBuffer(m_format, m_kind == BUFFER_STREAMED ? 0 : m_count, m_kind); });
    if (device)
        getDriver()->setVertexBuffer(device);
    return device;
}

void CVertexBufferHolder::serial(Util::IMStream& stream)
{
    // Read into locals, so that a stream rejected by the checks below leaves the format, count and
    // device buffer as they were.
    TVertexFormat format = m_format;
    bool keepCopy = m_keepCopy;
    uint32_t count = m_count;
    int32_t kind = m_kind;
    stream.serial(format);
    stream.serial(keepCopy);
    stream.serial(count);
    stream.serial(kind);
    if (stream.isReading())
    {
        if (getNumTexCoordSets(format) > MAX_TEXCOORD_SETS)
            throw Util::EStreamFormat("vertex format with more than 8 texture coordinate sets");
        stream.checkReadCount(count, Driver3D::getVertexSize(format));
        // The old device buffer holds the old contents: it goes, and the new
        // data is uploaded on next use.
        delete m_device;
        m_device = nullptr;
        init(format, kind, count, keepCopy);
    }
    void* bytes = lock(false);
    // Widened before multiplying, so that the product does not wrap at 32 bits.
    const uint64_t size = uint64_t(m_count) * m_itemSize;
    try
    {
        if (size)
            stream.serialBuffer(bytes, uint32_t(size));
    }
    catch (...)
    {
        // The lock must be released on a throw too, before the error travels on.
        unlock();
        throw;
    }
    unlock();
}
} // namespace Driver3D
