/*
 * Builds rooms and other shapes through the mesh builder and checks the light-map atlas that
 * finish() packs for them. Charts must not overlap, light-map UVs must keep clear of the gutters,
 * and texel density must match what was asked, or be halved until the atlas fits its limit. The
 * tests read vertices back from the finished bytes, so packing and vertex writing are checked
 * together. litRoom() is the shared mixed scene, and building it twice must give the same result.
 */
#include "content/geom/mesh_builder.h"
#include "mesh_reader.h"
#include "util/matrix3.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Content;
using ContentTest::CReadVertex;

namespace
{
// A room with a holed wall, a column and a ball: planar charts and the
// primitives' own unwraps in one light-mapped part.
CMeshBuilder litRoom(const Util::CVector& size = Util::CVector(6.f, 3.f, 8.f))
{
    CMeshBuilder builder("lit room");
    CPartFlags flags;
    flags.lightMapped = true;
    builder.addPart("room", flags);
    // The -Z wall is left out because the holed rectangle below takes its place. That rectangle is
    // turned half round, so its width runs from +X to -X, which is why it starts at plus half the
    // room's width.
    builder.addRoom(Util::CMatrix34::Identity, size, ROOM_ALL & ~ROOM_NEG_Z);
    // The missing -Z wall, facing in (+Z), with two windows.
    builder.addHoledRectangle(Util::CMatrix34(Util::yRotation3(3.14159265f),
                                              Util::CVector(0.5f * size.x, -0.5f * size.y, -0.5f * size.z)),
                              size.x, size.y, {{1.f, 0.5f, 2.f, 2.f}, {3.f, 1.f, 5.f, 2.5f}});
    // The column and the ball keep their size and place whatever room size is passed in.
    builder.addCylinder(Util::CMatrix34(Util::yRotation3(0.f), Util::CVector(1.f, -1.5f, 1.f)), 0.3f, 3.f, 12,
                        false);
    builder.addSphere(Util::CMatrix34(Util::yRotation3(0.f), Util::CVector(-1.f, -1.f, 0.f)), 0.5f, 12, 6);
    return builder;
}

bool isPowerOfTwo(uint32_t n)
{
    // Taking 1 away flips the lowest set bit and those below it: 64 & 63 is 0, but 48 & 47 is 32.
    // Zero would pass that test too, so it is ruled out first.
    return n != 0 && (n & (n - 1)) == 0;
}
} // namespace

TEST(GeometryAtlas, ChartsArePackedApartAndEveryLightMapUVStaysInsideItsChart)
{
    const CMeshData mesh = litRoom().finish(FORMAT_STATIC_LIGHTMAPPED);
    const CLightMapAtlas& atlas = mesh.parts[0].atlas;
    ASSERT_FALSE(atlas.charts.empty());
    EXPECT_TRUE(isPowerOfTwo(atlas.width));
    EXPECT_TRUE(isPowerOfTwo(atlas.height));
    // The atlas may be square or twice as long one way, and no narrower.
    EXPECT_TRUE(atlas.width == atlas.height || atlas.width == 2 * atlas.height ||
                atlas.height == 2 * atlas.width);
    EXPECT_LE(atlas.width, 256u);
    // No halving means the default density was kept, which is why the next line can expect exactly
    // 4.
    EXPECT_EQ(0u, atlas.halvings);
    EXPECT_EQ(4.f, atlas.density);

    for (size_t i = 0; i < atlas.charts.size(); ++i)
    {
        const CChartRect& a = atlas.charts[i];
        EXPECT_EQ(2u, a.gutter);
        EXPECT_LE(a.x + a.width, atlas.width);
        EXPECT_LE(a.y + a.height, atlas.height);
        for (size_t j = 0; j < i; ++j)
        {
            const CChartRect& b = atlas.charts[j];
            // Two rectangles are apart when one ends at or before the other's start on either
            // axis. Touching is allowed, because the gutter lies inside each rectangle and two
            // neighbours still have 4 texels between their contents.
            const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                               b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << "charts " << j << " and " << i;
        }
    }

    const std::vector<CReadVertex> v = ContentTest::readVertices(mesh);
    const CPartData& part = mesh.parts[0];
    // There must be one chart number per triangle, or the loop below would pair triangles with the
    // wrong charts or leave some out.
    ASSERT_EQ(part.primitives.indices.size() / 3, part.triangleCharts.size());
    const float epsilon = 1e-3f; // texels
    for (size_t t = 0; t < part.triangleCharts.size(); ++t)
    {
        const CChartRect& r = atlas.charts[part.triangleCharts[t]];
        for (int k = 0; k < 3; ++k)
        {
            const CReadVertex& x = v[part.primitives.indices[t * 3 + k]];
            // Light-map UVs are fractions of the atlas, so each axis is scaled by its own size to
            // get texels. A chart at x = 10 with width 20 and gutter 2 must keep s within 12 to
            // 28, give or take the rounding in epsilon.
            const float s = x.light[0] * atlas.width, u = x.light[1] * atlas.height;
            EXPECT_GE(s, r.x + r.gutter - epsilon);
            EXPECT_LE(s, r.x + r.width - r.gutter + epsilon);
            EXPECT_GE(u, r.y + r.gutter - epsilon);
            EXPECT_LE(u, r.y + r.height - r.gutter + epsilon);
        }
    }
}

TEST(GeometryAtlas, PlanarChartsKeepTheDensityAndVerticesSplitAtChartBorders)
{
    // The room's walls: 6 planar charts with 4 texels per metre.
    CMeshBuilder builder("box room");
    CPartFlags flags;
    flags.lightMapped = true;
    builder.addPart("walls", flags);
    builder.addRoom(Util::CMatrix34::Identity, Util::CVector(5.f, 3.f, 4.f));
    const CMeshData mesh = builder.finish(FORMAT_STATIC_LIGHTMAPPED);
    const CLightMapAtlas& atlas = mesh.parts[0].atlas;
    ASSERT_EQ(6u, atlas.charts.size());
    // Every corner lies on two chart borders: 8 corners x 3 charts.
    EXPECT_EQ(24u, mesh.vertexCount);
    const std::vector<CReadVertex> v = ContentTest::readVertices(mesh);
    const std::vector<uint16_t>& indices = mesh.parts[0].primitives.indices;
    for (size_t t = 0; t < indices.size(); t += 3)
        for (int k = 0; k < 3; ++k)
        {
            const CReadVertex &a = v[indices[t + k]], &b = v[indices[t + (k + 1) % 3]];
            // Each edge's length in texels is divided by its length in metres: a 5 m edge should
            // span about 20 texels, and the tolerance lets it span 18 to 22. The step (k + 1) % 3
            // closes the triangle with its third edge.
            const float metres = (b.position - a.position).norm();
            const float ds = (b.light[0] - a.light[0]) * atlas.width,
                        dt = (b.light[1] - a.light[1]) * atlas.height;
            const float density = std::sqrt(ds * ds + dt * dt) / metres;
            EXPECT_NEAR(4.f, density, 0.4f) << "triangle " << t / 3;
        }
}

TEST(GeometryAtlas, APartTooLargeIsPackedAgainAtHalfDensityAndSaysSo)
{
    CFinishOptions options;
    options.lightMapDensity = 8.f;
    options.atlasLimit = 64;
    const CMeshData mesh = litRoom(Util::CVector(12.f, 4.f, 10.f)).finish(FORMAT_STATIC_LIGHTMAPPED, options);
    const CLightMapAtlas& atlas = mesh.parts[0].atlas;
    // The limit of 64 is meant to force at least one halving; without it the checks below would
    // hold trivially.
    EXPECT_GT(atlas.halvings, 0u);
    EXPECT_EQ(8.f, atlas.requestedDensity);
    // Each halving divides the density by 2, so 8 texels per metre halved twice leaves 2. The
    // requested value is kept beside it unchanged.
    EXPECT_EQ(8.f / float(1u << atlas.halvings), atlas.density);
    EXPECT_LE(atlas.width, 64u);
    EXPECT_LE(atlas.height, 64u);

    // Too large even at 1 texel per metre: refused, naming the part.
    options.lightMapDensity = 1.f;
    options.atlasLimit = 8;
    try
    {
        litRoom().finish(FORMAT_STATIC_LIGHTMAPPED, options);
        // Reached only if finish() returns, so silently accepting the part fails the test.
        ADD_FAILURE() << "accepted";
    }
    catch (const std::invalid_argument& e)
    {
        // The name looked for is the one given to addPart(), not the mesh's own name, "lit room".
        EXPECT_NE(std::string::npos, std::string(e.what()).find("part 'room'")) << e.what();
    }
}

TEST(GeometryAtlas, TwoRunsGiveIdenticalBytes)
{
    // Two separate builders do the work from scratch, so an order that hangs on memory addresses
    // would show up as a difference.
    const CMeshData a = litRoom().finish(FORMAT_STATIC_LIGHTMAPPED);
    const CMeshData b = litRoom().finish(FORMAT_STATIC_LIGHTMAPPED);
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.parts[0].primitives.indices, b.parts[0].primitives.indices);
    ASSERT_EQ(a.parts[0].atlas.charts.size(), b.parts[0].atlas.charts.size());
    for (size_t i = 0; i < a.parts[0].atlas.charts.size(); ++i)
    {
        EXPECT_EQ(a.parts[0].atlas.charts[i].x, b.parts[0].atlas.charts[i].x);
        EXPECT_EQ(a.parts[0].atlas.charts[i].y, b.parts[0].atlas.charts[i].y);
    }
}

TEST(GeometryAtlas, PartsWithoutLightMapsGetNoAtlas)
{
    CMeshBuilder builder("mixed");
    builder.addPart("plain", CPartFlags());
    builder.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 1.f, 1.f));
    const CMeshData mesh = builder.finish(FORMAT_STATIC_LIGHTMAPPED);
    EXPECT_TRUE(mesh.parts[0].atlas.charts.empty());
    EXPECT_EQ(0u, mesh.parts[0].atlas.width);
    for (const CReadVertex& x : ContentTest::readVertices(mesh))
    {
        // The format still has the light-map field, so these zeros are read from the vertex bytes
        // and are not just the reader's defaults.
        EXPECT_EQ(0.f, x.light[0]);
        EXPECT_EQ(0.f, x.light[1]);
    }
}
