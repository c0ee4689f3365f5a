/*
 * Keeps indexed geometry in two forms: a system-memory set that can be streamed, and a device set
 * that draws from an index buffer. Both describe their triangle lists and strips as ranges of
 * first index and count. toDevice() copies the indices into a new buffer, toSystem() reads them
 * back, and draw() issues one driver call per range.
 */
#include "driver3d/primitive_set.h"

#include "driver3d/driver.h"
#include "util/log.h"
#include "util/stream.h"

#include <cstring>

namespace Driver3D
{
namespace
{
void serialRanges(Util::IMStream& stream, std::vector<CIndexRange>& ranges)
{
    // Serves both directions: when writing, this is the value stored; when reading, the stream
    // replaces it.
    uint32_t count = uint32_t(ranges.size());
    stream.serial(count);
    if (stream.isReading())
    {
        // The count comes from the stream, so it is checked against 8 bytes per range before the
        // vector grows.
        stream.checkReadCount(count, 2 * sizeof(int32_t));
        ranges.resize(count);
    }
    for (CIndexRange& range : ranges)
    {
        stream.serial(range.first);
        stream.serial(range.count);
    }
}
} // namespace

void CPrimitiveSet::serial(Util::IMStream& stream)
{
    // Strips precede triangle lists in the stream, followed by the index count and the indices;
    // changing this order would break existing data.
    stream.serialTag(SERIAL_TAG);
    serialRanges(stream, strips);
    serialRanges(stream, triLists);
    uint32_t count = uint32_t(indices.size());
    stream.serial(count);
    if (stream.isReading())
    {
        stream.checkReadCount(count, sizeof(uint16_t));
        indices.resize(count);
    }
    // Indices are little-endian 16-bit values: one block is the same bytes.
    if (count)
        stream.serialBuffer(indices.data(), count * uint32_t(sizeof(uint16_t)));
}

// The caller owns the returned set, which in turn owns its index buffer. If the driver gives no
// buffer, the set still carries the ranges, but its draw() does nothing.
CDevicePrimitiveSet* CPrimitiveSet::toDevice(IDriver* driver, int kind) const
{
    IIndexBuffer* buffer = driver->createIndexBuffer(uint32_t(indices.size()), kind);
    CDevicePrimitiveSet* set = new CDevicePrimitiveSet(buffer, true);
    if (buffer)
    {
        uint16_t* to = buffer->lockRange(0);
        if (to && !indices.empty())
            std::memcpy(to, indices.data(), indices.size() * sizeof(uint16_t));
        buffer->unlock();
    }
    set->triLists = triLists;
    set->strips = strips;
    return set;
}

CDevicePrimitiveSet::~CDevicePrimitiveSet()
{
    if (m_ownsIndexBuffer)
        delete m_indexBuffer;
}

void CDevicePrimitiveSet::setIndexBuffer(IIndexBuffer* indexBuffer, bool owns)
{
    // Setting the same buffer again must not delete it; that call just changes who owns it.
    if (m_ownsIndexBuffer && indexBuffer != m_indexBuffer)
        delete m_indexBuffer;
    m_indexBuffer = indexBuffer;
    m_ownsIndexBuffer = owns;
}

void CDevicePrimitiveSet::draw(IDriver* driver, uint32_t baseVertex) const
{
    if (!m_indexBuffer)
        return;
    for (const CIndexRange& range : triLists)
        driver->drawIndexedTriList(m_indexBuffer, uint32_t(range.first), uint32_t(range.count), baseVertex);
    for (const CIndexRange& range : strips)
        driver->drawIndexedTriStrip(m_indexBuffer, uint32_t(range.first), uint32_t(range.count), baseVertex);
}

// Replaces the set's previous contents. With no buffer, the ranges are still copied and the
// indices stay empty.
void CDevicePrimitiveSet::toSystem(CPrimitiveSet& set) const
{
    set.triLists = triLists;
    set.strips = strips;
    set.indices.clear();
    if (!m_indexBuffer)
        return;
    const uint16_t* from = m_indexBuffer->lockRange(0);
    if (from)
        set.indices.assign(from, from + m_indexBuffer->getNumIndices());
    m_indexBuffer->unlock();
}

void CDevicePrimitiveSet::dump() const
{
    const char* rule = "--------------------------";
    Util::debugPrint(rule);
    Util::debugPrint("Dumping primitive set");
    if (m_indexBuffer)
        m_indexBuffer->dump();
    else
        Util::debugPrint("No index buffer attached");
    Util::debugPrint(rule);
    // The count in a range is reported as triangles for lists but as vertices for strips.
    Util::debugPrintf("Num tri list = %u", unsigned(triLists.size()));
    for (size_t i = 0; i < triLists.size(); ++i)
        Util::debugPrintf("Tri list %u : start = %d, NumTris = %d", unsigned(i), triLists[i].first,
                          triLists[i].count);
    Util::debugPrint(rule);
    Util::debugPrintf("Num strip list = %u", unsigned(strips.size()));
    for (size_t i = 0; i < strips.size(); ++i)
        Util::debugPrintf("Strip %u : start = %d, NumVerts = %d", unsigned(i), strips[i].first,
                          strips[i].count);
}
} // namespace Driver3D
