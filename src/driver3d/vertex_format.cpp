/*
 * Interprets a vertex format packed into one integer: low bits flag the fixed components, and
 * further fields give the number of texture coordinate sets and their dimensions.
 * getVertexComponentOffsets turns this into a packed layout, and the size, offset, description and
 * conversion functions build on it so that they agree. removeUnreferencedVertices works on plain
 * bytes and needs just a vertex size. Both functions that rewrite vertex arrays build their result
 * aside and swap it in at the end.
 */
#include "driver3d/vertex_format.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Driver3D
{
namespace
{
// Sizes of the seven fixed components, in component order.
const uint32_t kFixedSizes[VC_TEXCOORD0] = {12, 16, 4, 12, 12, 4, 4};

// The count field has four bits and can say up to 15, while the component arrays have room for
// MAX_TEXCOORD_SETS; clamping keeps the loops within them.
uint32_t usableSets(TVertexFormat format)
{
    return std::min(getNumTexCoordSets(format), MAX_TEXCOORD_SETS);
}
} // namespace

uint32_t getNumTexCoordSets(TVertexFormat format)
{
    return (format >> VF_NUM_TEXCOORD_SHIFT) & 0xFu;
}

void setNumTexCoordSets(TVertexFormat& format, uint32_t count)
{
    assert(count <= MAX_TEXCOORD_SETS);
    format = (format & ~VF_NUM_TEXCOORD_MASK) | ((count & 0xFu) << VF_NUM_TEXCOORD_SHIFT);
}

// A set has a two-bit field holding its dimension minus one: 0 means 1 float, 3 means 4.
uint32_t getTexCoordDim(uint32_t set, TVertexFormat format)
{
    assert(set < MAX_TEXCOORD_SETS);
    return ((format >> (VF_TEXCOORD_DIM_SHIFT + 2 * set)) & 3u) + 1;
}

void setTexCoordDim(uint32_t set, uint32_t floats, TVertexFormat& format)
{
    assert(set < MAX_TEXCOORD_SETS);
    const uint32_t shift = VF_TEXCOORD_DIM_SHIFT + 2 * set;
    format &= ~(3u << shift);
    // The field was just cleared, which already means 1 float, so 1 and values out of range both
    // end up as 1.
    if (floats >= 2 && floats <= 4)
        format |= (floats - 1) << shift;
}

// Lays the components out without gaps, fixed ones first, then texture coordinates, and returns
// the stride. Absent components get offset -1 and, where sizes is given, size 0. For position,
// normal and one set of 2 floats the offsets are 0, 12 and 24 and the result is 32.
uint32_t getVertexComponentOffsets(TVertexFormat format, int offsets[VC_COUNT], uint32_t* sizes)
{
    for (int i = 0; i < VC_COUNT; ++i)
    {
        offsets[i] = -1;
        if (sizes)
            sizes[i] = 0;
    }
    uint32_t offset = 0;
    for (int i = 0; i < VC_TEXCOORD0; ++i)
    {
        // Bit i of the format stands for component i, so the flags and kFixedSizes must keep the
        // same order.
        if (format & (1u << i))
        {
            offsets[i] = int(offset);
            if (sizes)
                sizes[i] = kFixedSizes[i];
            offset += kFixedSizes[i];
        }
    }
    const uint32_t sets = usableSets(format);
    for (uint32_t s = 0; s < sets; ++s)
    {
        const uint32_t size = 4 * getTexCoordDim(s, format);
        offsets[VC_TEXCOORD0 + s] = int(offset);
        if (sizes)
            sizes[VC_TEXCOORD0 + s] = size;
        offset += size;
    }
    return offset;
}

uint32_t getVertexSize(TVertexFormat format)
{
    int offsets[VC_COUNT];
    return getVertexComponentOffsets(format, offsets);
}

int getComponentOffset(uint32_t component, TVertexFormat format)
{
    assert(component < VC_COUNT);
    int offsets[VC_COUNT];
    getVertexComponentOffsets(format, offsets);
    return offsets[component];
}

std::string describeVertexFormat(TVertexFormat format)
{
    int offsets[VC_COUNT];
    uint32_t sizes[VC_COUNT];
    const uint32_t size = getVertexComponentOffsets(format, offsets, sizes);
    char line[128];
    std::string text;
    std::snprintf(line, sizeof line, "Vertex size = %d bytes\n", int(size));
    text += line;
    // Offset 0 is valid and -1 marks absence, hence the test for >= 0.
    if (offsets[VC_POSITION] >= 0)
    {
        std::snprintf(line, sizeof line, "Position at offset %d \n", offsets[VC_POSITION]);
        text += line;
    }
    if (offsets[VC_HPOSITION] >= 0)
    {
        std::snprintf(line, sizeof line, "Homogenous position at offset %d \n", offsets[VC_HPOSITION]);
        text += line;
    }
    if (offsets[VC_NORMAL] >= 0)
    {
        std::snprintf(line, sizeof line, "Normal at offset %d \n", offsets[VC_NORMAL]);
        text += line;
    }
    const uint32_t sets = usableSets(format);
    for (uint32_t s = 0; s < sets; ++s)
    {
        std::snprintf(line, sizeof line, "Texcoord %d : %d x float, at offset %d\n", int(s),
                      int(getTexCoordDim(s, format)), offsets[VC_TEXCOORD0 + s]);
        text += line;
    }
    if (offsets[VC_SKIN_PALETTE] >= 0)
        text += "Skin palette \n";
    if (offsets[VC_SKIN_WEIGHTS] >= 0)
        text += "Skin weight \n";
    return text;
}

// Components found in both formats are copied up to the smaller size; the rest of the destination
// stays zero. A set growing from 2 to 3 floats thus gets 0 as its third.
void convertVertices(TVertexFormat srcFormat, TVertexFormat dstFormat, const std::vector<uint8_t>& src,
                     std::vector<uint8_t>& dst)
{
    int srcOffsets[VC_COUNT], dstOffsets[VC_COUNT];
    uint32_t srcSizes[VC_COUNT], dstSizes[VC_COUNT];
    const uint32_t srcStride = getVertexComponentOffsets(srcFormat, srcOffsets, srcSizes);
    const uint32_t dstStride = getVertexComponentOffsets(dstFormat, dstOffsets, dstSizes);
    // Bytes after the last whole vertex are dropped. A source format without components gives 0
    // vertices instead of a division by zero.
    const size_t count = srcStride ? src.size() / srcStride : 0;

    // Built aside so that src and dst may be the same vector.
    std::vector<uint8_t> out(count * dstStride, 0);
    for (size_t v = 0; v < count; ++v)
    {
        const uint8_t* from = src.data() + v * srcStride;
        uint8_t* to = out.data() + v * dstStride;
        for (int c = 0; c < VC_COUNT; ++c)
        {
            if (srcSizes[c] && dstSizes[c])
                std::memcpy(to, from, std::min(srcSizes[c], dstSizes[c]));
            // Both cursors move on even when nothing was copied, since a component may exist on
            // one side alone.
            from += srcSizes[c];
            to += dstSizes[c];
        }
    }
    dst.swap(out);
}

// Keeps the vertices named by an index, in their old order, and renumbers the indices. With 4
// vertices and indices 3, 1, 3, vertices 1 and 3 become 0 and 1, the indices become 1, 0, 1, and 2
// is returned.
uint32_t removeUnreferencedVertices(const std::vector<uint8_t>& srcVertices,
                                    std::vector<uint8_t>& dstVertices,
                                    const std::vector<uint16_t>& srcIndices,
                                    std::vector<uint16_t>& dstIndices, uint32_t vertexSize)
{
    assert(vertexSize > 0);
    const size_t count = srcVertices.size() / vertexSize;
    std::vector<int> remap(count, -1);
    std::vector<bool> used(count, false);
    for (uint16_t index : srcIndices)
    {
        // Checked before the output is touched, so a throw leaves both destinations as they were.
        if (index >= count)
            throw std::out_of_range("removeUnreferencedVertices : index out of range");
        used[index] = true;
    }

    std::vector<uint8_t> vertices;
    uint32_t kept = 0;
    for (size_t v = 0; v < count; ++v)
    {
        if (!used[v])
            continue;
        remap[v] = int(kept++);
        vertices.insert(vertices.end(), srcVertices.begin() + v * vertexSize,
                        srcVertices.begin() + (v + 1) * vertexSize);
    }
    std::vector<uint16_t> indices(srcIndices.size());
    // The source indices were marked used above, so their remap entries are not -1. A new number
    // does not exceed the old one, so it fits 16 bits.
    for (size_t j = 0; j < srcIndices.size(); ++j)
        indices[j] = uint16_t(remap[srcIndices[j]]);

    // Swapping last lets a destination be the same vector as its source.
    dstVertices.swap(vertices);
    dstIndices.swap(indices);
    return kept;
}
} // namespace Driver3D
