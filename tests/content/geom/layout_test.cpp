/*
 * Pins down the byte layout of the three vertex formats the content code uses and the way
 * writeVertex() fills it. Sizes are checked against literal numbers as well as named constants,
 * and one sample vertex is written in each format and read back at the offsets the driver reports.
 * Buffers start out filled with 0xCD, so a field the writer skips is not mistaken for a written
 * zero. A last test covers a format with components the writer has no data for.
 */
#include "content/geom/conventions.h"
#include "content/geom/vertex_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Content;

namespace
{
// size is the expected byte count of a vertex; the two flags say whether the light-map UV and the
// skin data must be present or absent.
struct CLayoutCase
{
    const char* name;
    Driver3D::TVertexFormat format;
    uint32_t size;
    bool lightMap;
    bool skin;
};

// The sizes add up from the parts: position, normal and tangent take 12 bytes each and the uv 8,
// which makes 44. A light-map uv adds 8 for 52, and a palette of 4 with three float weights adds
// 16 for 60.
const CLayoutCase LAYOUTS[] = {
    {"static light-mapped", FORMAT_STATIC_LIGHTMAPPED, 52, true, false},
    {"moving rigid", FORMAT_MOVING_RIGID, 44, false, false},
    {"skinned", FORMAT_SKINNED, 60, false, true},
};

// Copies the bytes out because a float at an arbitrary place in a byte buffer may not be aligned.
// There is no range check: the offset must not be negative, and the value must end within the
// buffer.
template <class T> T readAt(const std::vector<uint8_t>& bytes, int offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
} // namespace

TEST(GeometryLayouts, WordsGiveTheirSizesAndNamedConstantsAgree)
{
    EXPECT_EQ(FORMAT_STATIC_LIGHTMAPPED_SIZE, Driver3D::getVertexSize(FORMAT_STATIC_LIGHTMAPPED));
    EXPECT_EQ(FORMAT_MOVING_RIGID_SIZE, Driver3D::getVertexSize(FORMAT_MOVING_RIGID));
    EXPECT_EQ(FORMAT_SKINNED_SIZE, Driver3D::getVertexSize(FORMAT_SKINNED));
    // The literal sizes catch a change that moves the constant and the format word together, which
    // the three checks above would let through.
    for (const CLayoutCase& c : LAYOUTS)
        EXPECT_EQ(c.size, Driver3D::getVertexSize(c.format)) << c.name;
}

TEST(GeometryLayouts, OneVertexOfEachReadsBackAtTheFormatOffsets)
{
    CVertexAttributes in;
    in.position = Util::CVector(1.f, 2.f, 3.f);
    in.normal = Util::CVector(0.f, 1.f, 0.f);
    in.tangent = Util::CVector(1.f, 0.f, 0.f);
    in.uv[0] = 0.25f;
    in.uv[1] = -1.5f;
    in.lightUV[0] = 0.125f;
    in.lightUV[1] = 0.875f;
    const uint8_t palette[4] = {3, 7, 3, 3};
    std::memcpy(in.palette, palette, 4);
    // The weights differ, so reading the second one back also shows that their order was kept.
    in.weights[0] = 0.5f;
    in.weights[1] = 0.25f;
    in.weights[2] = 0.f;

    for (const CLayoutCase& c : LAYOUTS)
    {
        SCOPED_TRACE(c.name);
        int offsets[Driver3D::VC_COUNT];
        uint32_t sizes[Driver3D::VC_COUNT];
        // A component the format lacks gets a negative offset, which is how the checks below tell
        // absent from present.
        const uint32_t size = Driver3D::getVertexComponentOffsets(c.format, offsets, sizes);
        std::vector<uint8_t> bytes(size, 0xCD);
        writeVertex(c.format, in, bytes.data());

        // Eight bytes in is z, the last float of the position; the normal is checked 4 bytes in,
        // at y, its one component that is not zero.
        EXPECT_EQ(3.f, readAt<float>(bytes, offsets[Driver3D::VC_POSITION] + 8));
        EXPECT_EQ(1.f, readAt<float>(bytes, offsets[Driver3D::VC_NORMAL] + 4));
        // Set 0: the tangent, three floats.
        const int tangent = offsets[Driver3D::VC_TEXCOORD0 + STREAM_SET_TANGENT];
        ASSERT_EQ(12u, sizes[Driver3D::VC_TEXCOORD0 + STREAM_SET_TANGENT]);
        EXPECT_EQ(1.f, readAt<float>(bytes, tangent));
        EXPECT_EQ(0.f, readAt<float>(bytes, tangent + 4));
        EXPECT_EQ(0.f, readAt<float>(bytes, tangent + 8));
        // Set 1: the uv.
        const int uv = offsets[Driver3D::VC_TEXCOORD0 + STREAM_SET_UV];
        EXPECT_EQ(0.25f, readAt<float>(bytes, uv));
        EXPECT_EQ(-1.5f, readAt<float>(bytes, uv + 4));
        // Set 2: the light-map uv, where the format has it.
        const int light = offsets[Driver3D::VC_TEXCOORD0 + STREAM_SET_LIGHTMAP];
        // Checks both ways: the field must exist where the table says so and be missing elsewhere.
        // Its bytes are read only after that, as a negative offset would point before the buffer.
        EXPECT_EQ(c.lightMap, light >= 0);
        if (c.lightMap)
        {
            EXPECT_EQ(0.125f, readAt<float>(bytes, light));
            EXPECT_EQ(0.875f, readAt<float>(bytes, light + 4));
        }
        EXPECT_EQ(c.skin, offsets[Driver3D::VC_SKIN_PALETTE] >= 0);
        if (c.skin)
        {
            EXPECT_EQ(0, std::memcmp(palette, bytes.data() + offsets[Driver3D::VC_SKIN_PALETTE], 4));
            EXPECT_EQ(0.25f, readAt<float>(bytes, offsets[Driver3D::VC_SKIN_WEIGHTS] + 4));
        }
    }
}

TEST(GeometryLayouts, ComponentsTheWriterDoesNotKnowAreZero)
{
    // Position, diffuse, specular, set 0 with 4 floats: the colours stay zero and
    // the tangent fills the first three floats of the set.
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION | Driver3D::VF_DIFFUSE | Driver3D::VF_SPECULAR;
    Driver3D::setNumTexCoordSets(format, 1);
    Driver3D::setTexCoordDim(0, 4, format);
    CVertexAttributes in;
    in.tangent = Util::CVector(4.f, 5.f, 6.f);
    std::vector<uint8_t> bytes(Driver3D::getVertexSize(format), 0xCD);
    writeVertex(format, in, bytes.data());
    const int diffuse = Driver3D::getComponentOffset(Driver3D::VC_DIFFUSE, format);
    EXPECT_EQ(0u, readAt<uint32_t>(bytes, diffuse));
    // The second colour is expected right behind the first, each taking 4 bytes.
    EXPECT_EQ(0u, readAt<uint32_t>(bytes, diffuse + 4));
    const int set0 = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0, format);
    EXPECT_EQ(6.f, readAt<float>(bytes, set0 + 8));
    // The tangent has no fourth float, so the writer must clear the rest of the set; skipped bytes
    // would still hold 0xCD.
    EXPECT_EQ(0.f, readAt<float>(bytes, set0 + 12));
}
