/*
 * Serves a byte vector as a stream in which one position drives both reads and writes, and the
 * direction set by reset decides which way serialBuffer copies.
 */
#include "util/memory_stream.h"

#include <cstring>

namespace Util
{
CMemoryStream::CMemoryStream(bool forWriting)
{
    reset(forWriting);
}

void CMemoryStream::reset(bool forWriting)
{
    m_buffer.clear();
    setReading(!forWriting);
    m_pos = 0;
    clearObjects();
}

void CMemoryStream::setBuffer(const std::vector<uint8_t>& bytes)
{
    // The direction stays as it was. As reset empties the buffer, switch to reading before this
    // call, not after it.
    m_pos = 0;
    m_buffer = bytes;
}

void CMemoryStream::serialBuffer(void* data, uint32_t size)
{
    if (isReading())
    {
        // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow
        // in m_pos + size.
        if (m_pos > m_buffer.size() || size > m_buffer.size() - m_pos)
            throw EStreamEndOfData("Trying to read past the end of a memory stream");
        if (size != 0)
            std::memcpy(data, m_buffer.data() + m_pos, size);
    }
    else
    {
        if (m_buffer.size() < m_pos + size)
            m_buffer.resize(m_pos + size, 0);
        if (size != 0)
            std::memcpy(m_buffer.data() + m_pos, data, size);
    }
    m_pos += size;
}

uint64_t CMemoryStream::getPos()
{
    return isReading() ? m_pos : m_buffer.size();
}

uint64_t CMemoryStream::getBytesLeft()
{
    return m_pos < m_buffer.size() ? m_buffer.size() - m_pos : 0;
}
} // namespace Util
