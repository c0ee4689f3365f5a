/*
 * Serialises tags, versions, strings and byte vectors through one code path for both directions:
 * the same serial call writes a value or replaces it with the one read. A length precedes its
 * contents, and on reading it is checked against the bytes left before the container is resized. A
 * depth scope bounds how far objects nest when reading and writing.
 */
#include "util/stream.h"

#include "util/log.h"

#include <string>

namespace Util
{
void IMStream::serialTag(uint32_t tag)
{
    uint32_t value = tag;
    serial(value);
}

int IMStream::serialVersion(int current)
{
    // Stored in a single byte, so current has to lie between 0 and 255.
    uint8_t version = static_cast<uint8_t>(current);
    serial(version);
    // Older versions pass and are returned, so the caller can branch on the layout it is reading.
    if (isReading() && version > current)
        throw EVersionException();
    return version;
}

void IMStream::serialString(std::string& text)
{
    uint32_t length = static_cast<uint32_t>(text.size());
    serial(length);
    if (isReading())
    {
        // Must come before the resize, or a corrupt length could ask for almost 4 GB.
        checkReadCount(length, 1);
        text.resize(length);
    }
    if (length != 0)
        serialBuffer(&text[0], length);
}

void IMStream::serialBytes(std::vector<uint8_t>& bytes)
{
    uint32_t count = static_cast<uint32_t>(bytes.size());
    serial(count);
    if (isReading())
    {
        checkReadCount(count, 1);
        bytes.resize(count);
    }
    if (count != 0)
        serialBuffer(bytes.data(), count);
}

void IMStream::checkReadCount(uint64_t count, uint64_t minElementSize)
{
    // Elements that may take no bytes put no bound on the count.
    if (minElementSize == 0)
        return;
    // With 10 bytes left and at least 4 per element, 10 / 4 is 2, so a count of 3 is refused.
    uint64_t left = getBytesLeft();
    // count * minElementSize > left, without overflow.
    if (count > left / minElementSize)
    {
        const std::string what = minElementSize == 1 ? std::to_string(count) + " bytes"
                                                     : std::to_string(count) + " elements of at least " +
                                                           std::to_string(minElementSize) + " bytes each";
        throw EStreamEndOfData("end of data: a count of " + what + " exceeds what the stream holds (" +
                               std::to_string(left) + " bytes left)");
    }
}

IMStream::CReadDepthScope::CReadDepthScope(IMStream& stream) : m_stream(stream)
{
    // Tested before the depth is raised: a constructor that throws gets no destructor call, so an
    // increment made earlier would stay.
    if (m_stream.m_readDepth >= m_stream.m_maxReadDepth)
    {
        if (m_stream.isWriting())
            throw EStreamFormat("Can't write objects nested deeper than " +
                                std::to_string(m_stream.m_maxReadDepth) + " levels: a reader refuses them");
        throw EStreamFormat("Objects nested deeper than " + std::to_string(m_stream.m_maxReadDepth) +
                            " levels in stream");
    }
    ++m_stream.m_readDepth;
}

void IMStream::throwUnexpectedClass(const std::string& className)
{
    throw EStreamFormat("Unexpected class in stream :" + className);
}

std::string IMStream::describe(const CObjectRecord& record)
{
    // A record with no streamable is described by the name of its type instead.
    if (record.streamable)
        return record.streamable->getClassName();
    return record.type->name();
}
} // namespace Util
