// Vertex format: one 32-bit word naming the components of a vertex, from which
// every size and offset of vertex data follows. This is the one place where the
// memory layout of a vertex is defined.
//
// Word layout:
//   bit 0  position            3 floats
//   bit 1  homogeneous pos.    4 floats (already transformed)
//   bit 2  skin palette        4 unsigned bytes (bone indices)
//   bit 3  skin weights        3 floats
//   bit 4  normal              3 floats
//   bit 5  diffuse colour      4 bytes (Util::CRGBA: B, G, R, A)
//   bit 6  specular colour     4 bytes
//   bits 7 + 2i .. 8 + 2i      floats of texture-coordinate set i, minus 1
//   bits 23-26                 number of texture-coordinate sets (0-8)
// Components follow each other in bit order without gaps, then sets 0..n-1.
// A set count above 8 is not a valid format; the queries here look at no more
// than 8 sets, and readers of stored formats reject such words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Driver3D
{
typedef uint32_t TVertexFormat;

enum EVertexFormatBits : uint32_t
{
    VF_POSITION = 1u << 0,
    VF_HPOSITION = 1u << 1,
    VF_SKIN_PALETTE = 1u << 2,
    VF_SKIN_WEIGHTS = 1u << 3,
    VF_NORMAL = 1u << 4,
    VF_DIFFUSE = 1u << 5,
    VF_SPECULAR = 1u << 6,
    VF_TEXCOORD_DIM_SHIFT = 7,
    VF_NUM_TEXCOORD_SHIFT = 23,
    VF_NUM_TEXCOORD_MASK = 0xFu << 23,
};

// Component indices, the order of components inside a vertex; shared with the
// device layer's input declaration.
enum EVertexComponent
{
    VC_POSITION = 0,
    VC_HPOSITION = 1,
    VC_SKIN_PALETTE = 2,
    VC_SKIN_WEIGHTS = 3,
    VC_NORMAL = 4,
    VC_DIFFUSE = 5,
    VC_SPECULAR = 6,
    VC_TEXCOORD0 = 7,
    VC_COUNT = 15
};

const uint32_t MAX_TEXCOORD_SETS = 8;

// Vertex size in bytes.
uint32_t getVertexSize(TVertexFormat format);

// Bits 23-26 as stored (may exceed 8 in a corrupt word).
uint32_t getNumTexCoordSets(TVertexFormat format);

// Replaces bits 23-26 by count; count must be 0-8.
void setNumTexCoordSets(TVertexFormat& format, uint32_t count);

// Number of floats (1-4) of texture-coordinate set `set` (0-7).
uint32_t getTexCoordDim(uint32_t set, TVertexFormat format);

// Stores the dimension of set `set`: 2, 3 and 4 floats are stored as such;
// 1 or any other value leaves the set at one float.
void setTexCoordDim(uint32_t set, uint32_t floats, TVertexFormat& format);

// Fills offsets[15] (bytes, -1 for an absent component) and, when given,
// sizes[15] (bytes, 0 when absent); returns the vertex size.
uint32_t getVertexComponentOffsets(TVertexFormat format, int offsets[VC_COUNT], uint32_t* sizes = nullptr);

// Offset in bytes of one component (EVertexComponent), -1 when absent.
int getComponentOffset(uint32_t component, TVertexFormat format);

// Human-readable description, one line per described component.
std::string describeVertexFormat(TVertexFormat format);

// Rewrites vertex data from one format to another. Components present in both
// are copied; a texture-coordinate set whose dimension differs copies the
// smaller number of floats and leaves the rest zero; components only in the
// destination are zero. Trailing bytes that do not make a whole source vertex
// are ignored.
void convertVertices(TVertexFormat srcFormat, TVertexFormat dstFormat, const std::vector<uint8_t>& src,
                     std::vector<uint8_t>& dst);

// Keeps only the vertices that some index refers to, in ascending order of their
// old numbers, and renumbers the indices. Returns the number of vertices kept.
// Throws std::out_of_range when an index is not below the vertex count.
uint32_t removeUnreferencedVertices(const std::vector<uint8_t>& srcVertices,
                                    std::vector<uint8_t>& dstVertices,
                                    const std::vector<uint16_t>& srcIndices,
                                    std::vector<uint16_t>& dstIndices, uint32_t vertexSize);
} // namespace Driver3D
