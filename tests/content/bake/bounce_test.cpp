/*
 * Checks what indirect light does to the stored maps: how much each gather adds, which colour it
 * carries, where walls stop it, and what lands in gutters and under geometry. Each test builds a
 * scene from a named fixture or with CMeshBuilder, bakes it, and reads 8-bit texels back by
 * walking the atlas charts or by mapping a mesh-space point through texelAt. The scene must stay
 * alive after the bake, since the atlases and meshes that locate a texel belong to it and not to
 * the result. The tests share no state.
 */
#include "bake_helpers.h"
#include "content/bake/fixtures.h"

#include <gtest/gtest.h>

using namespace BakeTest;

namespace
{
// Calls f(x, y) for every texel inside a chart (its rectangle less the gutter).
template <class F> void forChartTexels(const CLightMapAtlas& atlas, F f)
{
    // Gutter texels are left out because they are filled from the chart rather than gathered. A
    // 13-texel side with a gutter of 2 gives offsets 2 to 10, nine texels.
    for (const CChartRect& r : atlas.charts)
        for (uint32_t y = r.y + r.gutter; y < r.y + r.height - r.gutter; ++y)
            for (uint32_t x = r.x + r.gutter; x < r.x + r.width - r.gutter; ++x)
                f(x, y);
}
} // namespace

// Compares a scene of known answer with the bake for one, two and three gathers. Counting a gather
// twice or losing rays through a seam would move texels off the series, so every chart texel is
// checked and not just an average.
TEST(BakeBounces, FurnaceCountsEachBounceOnceAndLeaksNowhere)
{
    // Every face emits 0.5 with albedo 0.5: after G gathers a texel holds
    // 0.5 (1 + 0.5 + ... + 0.5^(G - 1)).
    for (uint32_t g = 1; g <= 3; ++g)
    {
        SCOPED_TRACE(g);
        CBakeOptions options = quickOptions(1024, g);
        // Set before the fixture is made, because makeBakeFixture takes the quality too.
        options.quality.density = 4.f;
        const CBakeScene scene = makeBakeFixture("furnace", options.quality);
        const CBakeResult r = bake(scene, options);
        // Sums to 0.5, 0.75 and 0.875 for one, two and three gathers.
        float expected = 0.f;
        for (uint32_t k = 0; k < g; ++k)
            expected += 0.5f * std::pow(0.5f, float(k));
        const CBakedPart& part = r.parts[0];
        // A single map means flatValue applies no basis factor, so scale 2 alone undoes the stored
        // halving.
        ASSERT_EQ(1u, part.maps.size());
        int checked = 0;
        forChartTexels(scene.instances[0].mesh->parts[0].atlas,
                       [&](uint32_t x, uint32_t y)
                       {
                           EXPECT_NEAR(expected, flatValue(part, x, y, 0, 2.f), 0.02f * expected)
                               << x << ", " << y;
                           ++checked;
                       });
        // Keeps the test from passing on an atlas whose charts yield few or no texels.
        EXPECT_GT(checked, 300);
    }
}

// Bakes the same scene without and with gathers and looks at one floor texel. Equal channels in
// the first run show that the tint in the second comes from bounced light and not from the lamp or
// the floor.
TEST(BakeBounces, ARedWallTintsTheFloorNearItOnlyWhenLightBounces)
{
    for (uint32_t g : {0u, 2u})
    {
        SCOPED_TRACE(g);
        CBakeOptions options = quickOptions(64, g);
        options.quality.density = 4.f;
        const CBakeScene scene = makeBakeFixture("red-wall", options.quality);
        const CBakeResult r = bake(scene, options);
        uint32_t x = 0, y = 0;
        ASSERT_TRUE(texelAt(*scene.instances[0].mesh, 0, Util::CVector(1.8f, 0.f, 0.f), x, y));
        int c[3];
        rgb(r.parts[0].maps[0], x, y, c);
        if (g == 0)
        {
            EXPECT_EQ(c[0], c[1]);
            EXPECT_EQ(c[1], c[2]);
        }
        else
        {
            // Red must lead green by at least 3 byte steps, more than rounding could produce.
            EXPECT_GT(c[0], c[1] + 2);
        }
    }
}

// Looks for leaks twice: over every chart texel of the instance named "room B", then at chosen
// points of the floor slab, which is instance 0. One byte step is tolerated in both passes.
TEST(BakeBounces, NoLightCrossesTheWallBetweenTwoRooms)
{
    CBakeOptions options = quickOptions(64, 2);
    options.quality.density = 4.f;
    const CBakeScene scene = makeBakeFixture("two-rooms", options.quality);
    const CBakeResult r = bake(scene, options);
    int litTexels = 0;
    for (const CBakedPart& part : r.parts)
    {
        // A baked part names its instance and part by index, which leads back to the atlas that
        // laid out its map.
        const CBakeInstance& instance = scene.instances[part.instance];
        const CMeshData& mesh = *instance.mesh;
        forChartTexels(mesh.parts[part.part].atlas,
                       [&](uint32_t x, uint32_t y)
                       {
                           int c[3];
                           rgb(part.maps[0], x, y, c);
                           if (instance.name == "room B")
                           {
                               EXPECT_LE(std::max({c[0], c[1], c[2]}), 1) << x << ", " << y;
                           }
                           // Counts texels of all instances. Room B cannot contribute while the
                           // expectation above holds, so the total shows that the scene has light
                           // that could have leaked.
                           litTexels += c[0] > 10;
                       });
    }
    EXPECT_GT(litTexels, 100); // room A is lit
    // The floor of room B, at a few points.
    const CMeshData& slab = *scene.instances[0].mesh;
    // Twelve points, all on the positive x side of the slab.
    for (float px : {0.3f, 1.f, 2.f, 3.5f})
        for (float pz : {-1.5f, 0.f, 1.5f})
        {
            uint32_t x = 0, y = 0;
            ASSERT_TRUE(texelAt(slab, 0, Util::CVector(px, 0.f, pz), x, y));
            int c[3];
            rgb(r.parts[0].maps[0], x, y, c);
            EXPECT_LE(std::max({c[0], c[1], c[2]}), 1) << px << ", " << pz;
        }
}

// With 0 gathers the border texels hold direct light, and the gutter must carry it on so that
// filtering at a chart's edge brings in no dark seam.
TEST(BakeBounces, GuttersContinueTheirChartsSoBilinearReadsNoBlack)
{
    CBakeOptions options = quickOptions(16, 0);
    options.quality.density = 4.f;
    const CBakeScene scene = makeBakeFixture("red-wall", options.quality);
    const CBakeResult r = bake(scene, options);
    for (const CBakedPart& part : r.parts)
    {
        const CLightMapAtlas& atlas = scene.instances[part.instance].mesh->parts[part.part].atlas;
        const Util::CBitmap& map = part.maps[0];
        for (const CChartRect& rect : atlas.charts)
        {
            // First and last chart texels, both inclusive. For x = 0, width 13 and gutter 2 they
            // are 2 and 10, so the gutter neighbours are 1 and 11; a gutter of at least 1 is
            // needed.
            const uint32_t x0 = rect.x + rect.gutter, x1 = rect.x + rect.width - rect.gutter - 1;
            const uint32_t y0 = rect.y + rect.gutter, y1 = rect.y + rect.height - rect.gutter - 1;
            // Along each side (corners aside), a bilinear sample halfway between
            // the border texel and its gutter neighbour is within 1 of the border.
            for (uint32_t y = y0 + 1; y < y1; ++y)
                for (const auto& side : {std::make_pair(x0, x0 - 1), std::make_pair(x1, x1 + 1)})
                {
                    // A difference of 2 between the texels puts their midpoint 1 from the border:
                    // 100 and 102 meet at 101.
                    int border[3], gutter[3];
                    rgb(map, side.first, y, border);
                    rgb(map, side.second, y, gutter);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_LE(std::abs(border[c] - gutter[c]), 2) << side.first << ", " << y;
                }
            for (uint32_t x = x0 + 1; x < x1; ++x)
                for (const auto& side : {std::make_pair(y0, y0 - 1), std::make_pair(y1, y1 + 1)})
                {
                    // The same check for the top and bottom rows, with x running along the side.
                    int border[3], gutter[3];
                    rgb(map, x, side.first, border);
                    rgb(map, x, side.second, gutter);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_LE(std::abs(border[c] - gutter[c]), 2) << x << ", " << side.first;
                }
            // Every texel a bilinear read can reach from inside the chart is lit.
            for (uint32_t y = y0 - 1; y <= y1 + 1; ++y)
                for (uint32_t x = x0 - 1; x <= x1 + 1; ++x)
                {
                    // A sample inside the chart lies at most half a texel beyond a border texel's
                    // centre, so it reaches one ring of gutter, corners included.
                    int c[3];
                    rgb(map, x, y, c);
                    EXPECT_GT(c[0] + c[1] + c[2], 0) << x << ", " << y;
                }
        }
    }
}

// Compares one gather with an analytic answer. Room and panel both have black albedo, so the
// panel's emission is the only light a floor texel can receive.
TEST(BakeBounces, EmissiveQuadLightsTheFloorByItsFormFactor)
{
    // A 1 m^2 quad of value e, 1 m above a black floor, in a black room.
    CBakeScene scene;
    CMeshBuilder room("room");
    room.addPart("floor", lit(false));
    // Centred at y = 2 and 4 m high, the room has its floor at y = 0.
    room.addRoom(Util::CMatrix34(Util::yRotation3(0.f), Util::CVector(0.f, 2.f, 0.f)),
                 Util::CVector(6.f, 4.f, 6.f));
    scene.instances.push_back(place(
        "room", std::make_shared<const CMeshData>(room.finish(FORMAT_STATIC_LIGHTMAPPED)), Util::CVector()));
    CMeshBuilder panel("panel");
    panel.addPart("panel", CPartFlags());
    // Turned the opposite way to floorQuad, so the quad faces down; from z = 0.5 it runs to z =
    // -0.5, which centres it over the origin.
    panel.addQuad(Util::CMatrix34(Util::xRotation3(-0.5f * PI), Util::CVector(-0.5f, 1.f, 0.5f)), 1.f, 1.f);
    CBakeInstance light = place(
        "panel", std::make_shared<const CMeshData>(panel.finish(FORMAT_STATIC_LIGHTMAPPED)), Util::CVector());
    const float e = 1.f;
    light.parts[0].emissive = Util::CVector(e, e, e);
    scene.instances.push_back(light);
    CBakeOptions options = quickOptions(4096, 1);
    options.quality.density = 4.f;
    const CBakeResult r = bake(scene, options);

    // Point-to-rectangle form factor, by Lambert's contour formula, for a
    // receiver facing up at (x, 0, z) under the square |x|, |z| <= 0.5 at height 1.
    auto formFactor = [](double x, double z)
    {
        // The square's corners relative to the receiver, in order around the outline, so that
        // consecutive pairs are its edges.
        const double corners[4][3] = {
            {-0.5 - x, 1, -0.5 - z}, {0.5 - x, 1, -0.5 - z}, {0.5 - x, 1, 0.5 - z}, {-0.5 - x, 1, 0.5 - z}};
        double sum = 0;
        for (int i = 0; i < 4; ++i)
        {
            const double* a = corners[i];
            const double* b = corners[(i + 1) % 4];
            const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            const double angle = std::acos((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb));
            const double cy = a[2] * b[0] - a[0] * b[2]; // y of a x b
            const double length = std::sqrt(std::pow(a[1] * b[2] - a[2] * b[1], 2) + cy * cy +
                                            std::pow(a[0] * b[1] - a[1] * b[0], 2));
            // Each edge adds the angle it spans, weighted by the y component of the unit normal of
            // the plane through it and the receiver. Right under the middle each edge gives 0.841
            // * 0.447 in size, and the four over 2 pi make 0.24. The sign depends on the winding,
            // hence the fabs below.
            sum += angle * cy / length;
        }
        return std::fabs(sum) / (2.0 * 3.14159265358979);
    };
    const CMeshData& mesh = *scene.instances[0].mesh;
    // The floor texel's centre, not the point asked for: read where it lies.
    for (float px : {0.f, 0.5f})
    {
        uint32_t x = 0, y = 0;
        // At 4 texels per metre a texel is 0.25 m wide, so adding 0.125 lands on a texel centre,
        // the same point the formula is evaluated at.
        ASSERT_TRUE(texelAt(mesh, 0, Util::CVector(px + 0.125f, 0.f, 0.125f), x, y));
        const double expected = e * formFactor(px + 0.125, 0.125);
        // 2% for sampling noise, plus 1/255 for rounding: half a byte step times the scale of 2.
        EXPECT_NEAR(expected, flatValue(r.parts[0], x, y, 0, 2.f), 0.02 * expected + 1.0 / 255.0) << px;
    }
}

TEST(BakeBounces, TexelsInsideGeometryAreFilledFromTheirNeighbours)
{
    // A 1 m x 0.3 m slab lying on a 3 m floor: the texels under it see the
    // slab's inside (back faces within 2 texel sizes) and are filled like
    // gutter texels.
    CBakeScene scene;
    scene.instances.push_back(place("floor", floorQuad(3.f, false, 4.f)));
    CMeshBuilder b("block");
    b.addPart("block", CPartFlags());
    // Centred at half its height, the slab has its underside exactly on the floor at y = 0,
    // covering 1 to 2 in x and z.
    b.addBox(Util::CMatrix34(Util::yRotation3(0.f), Util::CVector(1.5f, 0.15f, 1.5f)),
             Util::CVector(1.f, 0.3f, 1.f));
    scene.instances.push_back(
        place("block", std::make_shared<const CMeshData>(b.finish(FORMAT_STATIC_LIGHTMAPPED))));
    scene.skyAbove = Util::CVector(1.f, 1.f, 1.f);
    const CBakeResult r = bake(scene, quickOptions(64, 1));
    // The covered square metre is 4 by 4 texels at this density, hence 16.
    EXPECT_GE(r.statistics.invalidTexels, 16u);
    uint32_t x = 0, y = 0, ox = 0, oy = 0;
    ASSERT_TRUE(texelAt(*scene.instances[0].mesh, 0, Util::CVector(1.6f, 0.f, 1.6f), x, y));
    ASSERT_TRUE(texelAt(*scene.instances[0].mesh, 0, Util::CVector(0.9f, 0.f, 1.6f), ox, oy)); // just outside
    int under[3], beside[3];
    rgb(r.parts[0].maps[0], x, y, under);
    rgb(r.parts[0].maps[0], ox, oy, beside);
    // Also gives the next check its force: from 11 up, a third is at least 3, so a black texel
    // fails.
    EXPECT_GT(beside[0], 10);
    // Not the black of the block's inside: about its neighbours' light.
    EXPECT_GT(under[0], beside[0] / 3);
}
