// Indexed geometry as lists of index ranges drawn as triangle lists and
// triangle strips from one index buffer. CPrimitiveSet keeps its indices in
// system memory and is serialised with meshes; CDevicePrimitiveSet, built from
// it, holds a device index buffer and is what gets drawn.
#pragma once

#include "driver3d/index_buffer.h"

#include <cstdint>
#include <vector>

namespace Util
{
class IMStream;
}

namespace Driver3D
{
class IDriver;
class CDevicePrimitiveSet;

// First index and count (triangles of a list; the strip's count as passed to
// the device).
struct CIndexRange
{
    int32_t first;
    int32_t count;
};

class CPrimitiveSet
{
public:
    static const uint32_t SERIAL_TAG = 0x70726d73; // 'prms'

    // Tag, strip ranges, list ranges, indices (each list preceded by its
    // count); no version byte. Reading checks every count against the bytes
    // left in the stream before resizing (Util::EStreamEndOfData).
    void serial(Util::IMStream& stream);

    // A new device set (owned by the caller) that owns a new index buffer of
    // this kind holding the indices.
    CDevicePrimitiveSet* toDevice(IDriver* driver, int kind) const;

    std::vector<CIndexRange> strips;
    std::vector<CIndexRange> triLists;
    std::vector<uint16_t> indices;
};

class CDevicePrimitiveSet
{
public:
    explicit CDevicePrimitiveSet(IIndexBuffer* indexBuffer = nullptr, bool ownsIndexBuffer = false)
        : m_indexBuffer(indexBuffer), m_ownsIndexBuffer(ownsIndexBuffer)
    {
    }
    ~CDevicePrimitiveSet();
    CDevicePrimitiveSet(const CDevicePrimitiveSet&) = delete;
    CDevicePrimitiveSet& operator=(const CDevicePrimitiveSet&) = delete;

    // Every list range in order, then every strip range, with the base vertex.
    void draw(IDriver* driver, uint32_t baseVertex) const;
    // Copies the ranges and the buffer's indices back into a system set.
    void toSystem(CPrimitiveSet& set) const;
    // Logs the ranges and the index buffer (diagnostics).
    void dump() const;

    // Replaces the index buffer (the old one is deleted when owned).
    void setIndexBuffer(IIndexBuffer* indexBuffer, bool owns);
    IIndexBuffer* getIndexBuffer() const { return m_indexBuffer; }

    std::vector<CIndexRange> strips;
    std::vector<CIndexRange> triLists;

private:
    IIndexBuffer* m_indexBuffer;
    bool m_ownsIndexBuffer;
};
} // namespace Driver3D
