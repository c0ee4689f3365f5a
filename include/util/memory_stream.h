// The in-memory serialisation stream: a growable byte buffer with one
// position, either written or read. Used to deep-copy serialisable objects
// (write once, then read as many copies as needed).
#pragma once

#include "util/stream.h"

#include <cstdint>
#include <vector>

namespace Util
{
class CMemoryStream : public IMStream
{
public:
    explicit CMemoryStream(bool forWriting = true);

    // Empties the buffer and the object table, position 0, and sets the mode.
    void reset(bool forWriting);
    // Position 0 and a copy of `bytes` as the buffer; the mode is unchanged.
    void setBuffer(const std::vector<uint8_t>& bytes);
    // Sets the position (not checked against the size).
    void setPos(uint64_t position) { m_pos = position; }
    // The valid bytes.
    const std::vector<uint8_t>& getBuffer() const { return m_buffer; }

    // Reading past the end throws EStreamEndOfData "Trying to read past the
    // end of a memory stream" and changes nothing; writing grows the buffer
    // to position + size when it is shorter.
    void serialBuffer(void* data, uint32_t size) override;
    // The position while reading, the buffer size while writing.
    uint64_t getPos() override;
    uint64_t getBytesLeft() override;

private:
    std::vector<uint8_t> m_buffer;
    uint64_t m_pos = 0;
};
} // namespace Util
