/*
 * Draws the preview of a light-mapped room's atlas and samples pixels from it. Charts are matched
 * to colours by their index in the atlas, so chartColour() gives the expected value for the middle
 * of each chart rectangle, while points near the rectangle's border must show the gutter's grey. A
 * part without a light map must be refused.
 */
#include "content/geom/atlas_preview.h"
#include "content/geom/mesh_builder.h"
#include "mesh_reader.h"

#include <gtest/gtest.h>

using namespace Content;

namespace
{
// Red, green, blue of a preview pixel.
void rgbAt(const Util::CBitmap& b, uint32_t x, uint32_t y, uint8_t rgb[3])
{
    // The pixel holds red in bits 16 to 23, green in 8 to 15 and blue in the lowest eight; the
    // casts cut off whatever lies above.
    const uint32_t p = b.getPixel(x, y);
    rgb[0] = uint8_t(p >> 16);
    rgb[1] = uint8_t(p >> 8);
    rgb[2] = uint8_t(p);
}
} // namespace

TEST(GeometryAtlasPreview, ChartsShowInTheirOwnColoursInsideGreyGutters)
{
    CMeshBuilder builder("room");
    CPartFlags flags;
    flags.lightMapped = true;
    builder.addPart("room", flags);
    builder.addRoom(Util::CMatrix34::Identity, Util::CVector(6.f, 3.f, 5.f));
    const CMeshData mesh = builder.finish(FORMAT_STATIC_LIGHTMAPPED);
    const CPartData& part = mesh.parts[0];
    const uint32_t scale = 4;
    const Util::CBitmap preview = drawAtlasPreview(mesh, part, scale);
    ASSERT_EQ(part.atlas.width * scale, preview.getWidth());
    ASSERT_EQ(part.atlas.height * scale, preview.getHeight());

    // Distinct colours for the six charts.
    for (uint32_t a = 0; a < 6; ++a)
        for (uint32_t b = 0; b < a; ++b)
        {
            // Each pair is compared once, 15 in all, and a pair fails only when all three channels
            // match.
            uint8_t ca[3], cb[3];
            chartColour(a, ca);
            chartColour(b, cb);
            EXPECT_FALSE(ca[0] == cb[0] && ca[1] == cb[1] && ca[2] == cb[2]) << a << " " << b;
        }
    for (uint32_t c = 0; c < part.atlas.charts.size(); ++c)
    {
        // Rectangles are in texels and include the gutter, so preview pixels are texels times
        // scale. Doubling before the division keeps half texels: x = 3 and width = 5 give (6 + 5)
        // * 4 / 2 = 22, the pixel at texel 5.5.
        const CChartRect& r = part.atlas.charts[c];
        uint8_t want[3], got[3];
        chartColour(c, want);
        // The chart's middle is its colour (a room wall's chart is all triangles).
        rgbAt(preview, (r.x * 2 + r.width) * scale / 2, (r.y * 2 + r.height) * scale / 2, got);
        EXPECT_EQ(want[0], got[0]);
        EXPECT_EQ(want[1], got[1]);
        EXPECT_EQ(want[2], got[2]);
        // Its gutter ring is grey on all four sides.
        for (const auto& at : {std::make_pair(r.x * scale, r.y * scale),
                               std::make_pair((r.x + r.width) * scale - 1, (r.y + r.height) * scale - 1),
                               std::make_pair(r.x * scale + 1, (r.y * 2 + r.height) * scale / 2),
                               std::make_pair((r.x * 2 + r.width) * scale / 2, (r.y + r.height) * scale - 2)})
        {
            // The points are two opposite corner pixels, one just inside the left edge and one
            // just inside the bottom row. The last pixel of a side is its end times scale, less 1.
            rgbAt(preview, at.first, at.second, got);
            EXPECT_EQ(PREVIEW_GUTTER_GREY, got[0]);
            EXPECT_EQ(PREVIEW_GUTTER_GREY, got[1]);
            EXPECT_EQ(PREVIEW_GUTTER_GREY, got[2]);
        }
    }
}

TEST(GeometryAtlasPreview, APartWithoutLightMapHasNoPreview)
{
    // Default flags leave the part without a light map although the vertex format has room for
    // one, so the refusal depends on the part and not on the format.
    CMeshBuilder builder("plain");
    builder.addPart("plain", CPartFlags());
    builder.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 1.f, 1.f));
    const CMeshData mesh = builder.finish(FORMAT_STATIC_LIGHTMAPPED);
    EXPECT_THROW(drawAtlasPreview(mesh, mesh.parts[0], 4), std::invalid_argument);
}
