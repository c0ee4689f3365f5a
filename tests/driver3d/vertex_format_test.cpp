#include "driver3d/vertex_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace Driver3D;

namespace
{
struct CFormatCase
{
    const char* what;
    uint32_t format;
    uint32_t size;
    int offsets[VC_COUNT];
};

// Every component alone, every set dimension, and the mixed formats the
// system draws with.
const CFormatCase kFormats[] = {
    {"empty", 0x0, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"position", 0x1, 12, {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"homogeneous", 0x2, 16, {-1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"palette", 0x4, 4, {-1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"weights", 0x8, 12, {-1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"normal", 0x10, 12, {-1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"diffuse", 0x20, 4, {-1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"specular", 0x40, 4, {-1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"one 1-float set", 0x800000, 4, {-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1}},
    {"one 2-float set", 0x800080, 8, {-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1}},
    {"one 3-float set", 0x800100, 12, {-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1}},
    {"one 4-float set", 0x800180, 16, {-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1}},
    // All seven fixed components, in bit order without gaps.
    {"all fixed", 0x7F, 64, {0, 12, 28, 32, 44, 56, 60, -1, -1, -1, -1, -1, -1, -1, -1}},
    {"screen one set", 0x800081, 20, {0, -1, -1, -1, -1, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1}},
    {"filter five sets", 0x280AA81, 52, {0, -1, -1, -1, -1, -1, -1, 12, 20, 28, 36, 44, -1, -1, -1}},
    // Dimension bits of sets beyond the count do not count.
    {"dims beyond count",
     0x800081 | (3u << 9),
     20,
     {0, -1, -1, -1, -1, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1}},
    // Eight sets of 1, 2, 3, 4, 1, 2, 3, 4 floats after position + normal.
    {"eight mixed sets",
     0x11 | (8u << 23) | (0u << 7) | (1u << 9) | (2u << 11) | (3u << 13) | (0u << 15) | (1u << 17) |
         (2u << 19) | (3u << 21),
     24 + 4 * 20,
     {0, -1, -1, -1, 12, -1, -1, 24, 28, 36, 48, 64, 68, 76, 88}},
};
} // namespace

TEST(VertexFormat, SizesOffsetsAndComponentSizes)
{
    for (const CFormatCase& c : kFormats)
    {
        SCOPED_TRACE(c.what);
        int offsets[VC_COUNT];
        uint32_t sizes[VC_COUNT];
        EXPECT_EQ(c.size, getVertexComponentOffsets(c.format, offsets, sizes));
        EXPECT_EQ(c.size, getVertexSize(c.format));
        uint32_t sum = 0;
        for (int i = 0; i < VC_COUNT; ++i)
        {
            EXPECT_EQ(c.offsets[i], offsets[i]) << "component " << i;
            EXPECT_EQ(c.offsets[i], getComponentOffset(i, c.format)) << "component " << i;
            EXPECT_EQ(c.offsets[i] < 0, sizes[i] == 0) << "component " << i;
            sum += sizes[i];
        }
        EXPECT_EQ(c.size, sum);
    }
}

TEST(VertexFormat, SetCountAndDimensionSetters)
{
    uint32_t format = 0x1 | (0x3u << 27); // unused high bits must survive
    setNumTexCoordSets(format, 8);
    EXPECT_EQ(8u, getNumTexCoordSets(format));
    setNumTexCoordSets(format, 2);
    EXPECT_EQ(2u, getNumTexCoordSets(format));
    EXPECT_EQ(0x1u | (0x3u << 27) | (2u << 23), format);

    const struct
    {
        uint32_t floats;
        uint32_t expected;
    } dims[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 1}, {5, 1}, {100, 1}};
    for (const auto& d : dims)
    {
        // Start from 4 floats in set 1 so the setter must clear first; set 0
        // and set 2 must keep their own bits.
        uint32_t f = (8u << 23) | (3u << 7) | (3u << 9) | (2u << 11);
        setTexCoordDim(1, d.floats, f);
        EXPECT_EQ(d.expected, getTexCoordDim(1, f)) << d.floats << " floats";
        EXPECT_EQ(4u, getTexCoordDim(0, f));
        EXPECT_EQ(3u, getTexCoordDim(2, f));
    }
}

TEST(VertexFormat, MoreThanEightSetsNeverReachBeyondTheTables)
{
    // A corrupt count of 15 is read as the eight sets that exist.
    const uint32_t format = 0x1 | (15u << 23);
    int offsets[VC_COUNT];
    EXPECT_EQ(12u + 8 * 4, getVertexComponentOffsets(format, offsets));
    EXPECT_EQ(12 + 7 * 4, offsets[VC_TEXCOORD0 + 7]);
}

TEST(VertexFormat, Description)
{
    EXPECT_EQ("Vertex size = 0 bytes\n", describeVertexFormat(0));
    EXPECT_EQ("Vertex size = 16 bytes\nHomogenous position at offset 0 \n", describeVertexFormat(0x2));
    // Colours are not described; palette and weights come last, without offsets.
    EXPECT_EQ("Vertex size = 64 bytes\n"
              "Position at offset 0 \n"
              "Normal at offset 28 \n"
              "Texcoord 0 : 3 x float, at offset 48\n"
              "Texcoord 1 : 1 x float, at offset 60\n"
              "Skin palette \n"
              "Skin weight \n",
              describeVertexFormat(0x1D | 0x60 | (2u << 23) | (2u << 7)));
}

namespace
{
std::vector<uint8_t> floatsToBytes(const std::vector<float>& floats)
{
    std::vector<uint8_t> bytes(floats.size() * 4);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    return bytes;
}

std::vector<float> bytesToFloats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
    return floats;
}
} // namespace

TEST(VertexFormat, ConvertKeepsSharedComponentsAndZeroesTheRest)
{
    // Position + normal to position + diffuse; a trailing partial vertex is
    // ignored.
    std::vector<float> src = {1, 2, 3, 9, 9, 9, 4, 5, 6, 8, 8, 8};
    std::vector<uint8_t> bytes = floatsToBytes(src);
    bytes.push_back(0x77);
    std::vector<uint8_t> dst = {1, 2, 3};
    convertVertices(0x11, 0x21, bytes, dst);
    ASSERT_EQ(32u, dst.size());
    EXPECT_EQ((std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0}), bytesToFloats(dst));
}

TEST(VertexFormat, ConvertBetweenSetDimensionsCopiesTheSmallerPart)
{
    const uint32_t twoFloats = 0x800081;    // position, set 0 of 2 floats
    const uint32_t fourFloats = 0x800181;   // position, set 0 of 4 floats
    const uint32_t threeAndOne = 0x1000101; // position, set 0 of 3, set 1 of 1
    std::vector<uint8_t> dst;

    convertVertices(twoFloats, fourFloats, floatsToBytes({1, 2, 3, 0.5f, 0.25f}), dst);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 0.5f, 0.25f, 0, 0}), bytesToFloats(dst));

    convertVertices(fourFloats, twoFloats, floatsToBytes({1, 2, 3, 4, 5, 6, 7}), dst);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5}), bytesToFloats(dst));

    // A set that exists only in the source is dropped, and the destination's
    // own extra set stays zero.
    convertVertices(threeAndOne, twoFloats, floatsToBytes({1, 2, 3, 4, 5, 6, 7}), dst);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5}), bytesToFloats(dst));
    convertVertices(twoFloats, threeAndOne, floatsToBytes({1, 2, 3, 4, 5}), dst);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 0, 0}), bytesToFloats(dst));

    // In place.
    std::vector<uint8_t> same = floatsToBytes({1, 2, 3, 4, 5});
    convertVertices(twoFloats, fourFloats, same, same);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 0, 0}), bytesToFloats(same));
}

TEST(VertexFormat, RemoveUnreferencedVertices)
{
    // Four 4-byte vertices, indices (3, 1, 3): vertices 1 and 3 stay in that
    // order, indices become (1, 0, 1).
    const std::vector<uint8_t> vertices = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 0xEE};
    std::vector<uint8_t> keptVertices;
    std::vector<uint16_t> indices;
    EXPECT_EQ(2u, removeUnreferencedVertices(vertices, keptVertices, {3, 1, 3}, indices, 4));
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 1, 3, 3, 3, 3}), keptVertices);
    EXPECT_EQ((std::vector<uint16_t>{1, 0, 1}), indices);

    // No index: nothing is kept.
    EXPECT_EQ(0u, removeUnreferencedVertices(vertices, keptVertices, {}, indices, 4));
    EXPECT_TRUE(keptVertices.empty());
    EXPECT_TRUE(indices.empty());
}

TEST(VertexFormat, RemoveUnreferencedVerticesRejectsAnIndexPastTheVertices)
{
    const std::vector<uint8_t> vertices(4 * 12, 0);
    std::vector<uint8_t> keptVertices = {9};
    std::vector<uint16_t> indices = {7};
    for (uint16_t bad : {uint16_t(4), uint16_t(65535)})
    {
        EXPECT_THROW(removeUnreferencedVertices(vertices, keptVertices, {0, bad, 1}, indices, 12),
                     std::out_of_range);
        // Nothing was written.
        EXPECT_EQ((std::vector<uint8_t>{9}), keptVertices);
        EXPECT_EQ((std::vector<uint16_t>{7}), indices);
    }
}
