/*
 * Paints the light-map layout of one mesh part into a bitmap for a person to look at.
 * drawAtlasPreview() first lays down each chart's rectangle, grey gutter and dimmed interior, then
 * fills the part's triangles over them at the light-map coordinates read from the vertex bytes.
 * Both passes ask chartColour() for the colour of a chart number, so interior that stays dim is
 * chart space no triangle covers. setPixel() relies on its callers for coordinates inside the
 * bitmap.
 */
#include "content/geom/atlas_preview.h"

#include "content/geom/conventions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Content
{
// The chart number alone decides the colour. Chart 0 has hue 0 and gives (230, 40, 40); chart 1
// has hue 3.708, so sector 3, f = 0.708 and down = 95, giving (40, 95, 230).
void chartColour(uint32_t chart, uint8_t rgb[3])
{
    // Hues a golden angle apart, full saturation, bright.
    const double hue = std::fmod(chart * 0.618033988749895, 1.0) * 6.0;
    const int sector = int(hue);
    const double f = hue - sector;
    const double value = 230.0, low = 40.0;
    const double up = low + (value - low) * f, down = value - (value - low) * f;
    const double table[6][3] = {{value, up, low},   {down, value, low}, {low, value, up},
                                {low, down, value}, {up, low, value},   {value, low, down}};
    for (int k = 0; k < 3; ++k)
        rgb[k] = uint8_t(std::lround(table[sector % 6][k]));
}

namespace
{
void setPixel(Util::CBitmap& bitmap, uint32_t x, uint32_t y, const uint8_t rgb[3])
{
    uint8_t* p = bitmap.getPixels() + (size_t(y) * bitmap.getWidth() + x) * 4; // B, G, R, A
    p[0] = rgb[2];
    p[1] = rgb[1];
    p[2] = rgb[0];
    p[3] = 255;
}

void fillRect(Util::CBitmap& bitmap, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const uint8_t rgb[3])
{
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            setPixel(bitmap, x, y, rgb);
}

// Twice the signed area of a, b and (x, y): zero on the line through a and b, with opposite signs
// on its two sides.
double edge(const double a[2], const double b[2], double x, double y)
{
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
}
} // namespace

Util::CBitmap drawAtlasPreview(const CMeshData& mesh, const CPartData& part, uint32_t scale)
{
    const CLightMapAtlas& atlas = part.atlas;
    const int light = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + STREAM_SET_LIGHTMAP, mesh.format);
    if (!part.flags.lightMapped || atlas.width == 0 || light < 0 || scale == 0)
        throw std::invalid_argument("mesh '" + mesh.name + "' part '" + part.name +
                                    "' has no light-map layout");
    Util::CBitmap bitmap;
    const uint32_t width = atlas.width * scale, height = atlas.height * scale;
    bitmap.create(width, height, Util::CBitmap::PixelRGBA);
    bitmap.fill(0, 0xFF000000u);
    const uint8_t grey[3] = {PREVIEW_GUTTER_GREY, PREVIEW_GUTTER_GREY, PREVIEW_GUTTER_GREY};
    for (uint32_t c = 0; c < atlas.charts.size(); ++c)
    {
        const CChartRect& r = atlas.charts[c];
        uint8_t colour[3], dim[3];
        chartColour(c, colour);
        for (int k = 0; k < 3; ++k)
            dim[k] = uint8_t(colour[k] / 3);
        // Ends are exclusive: with x = 8, width = 10, gutter = 2 and scale = 4, grey covers
        // columns 32 to 71 and the interior 40 to 63.
        fillRect(bitmap, r.x * scale, r.y * scale, (r.x + r.width) * scale, (r.y + r.height) * scale, grey);
        fillRect(bitmap, (r.x + r.gutter) * scale, (r.y + r.gutter) * scale,
                 (r.x + r.width - r.gutter) * scale, (r.y + r.height - r.gutter) * scale, dim);
    }
    // Triangles, filled where a pixel centre lies inside (edges included).
    const std::vector<uint16_t>& indices = part.primitives.indices;
    for (size_t t = 0; t + 2 < indices.size() && t / 3 < part.triangleCharts.size(); t += 3)
    {
        double corner[3][2];
        for (int k = 0; k < 3; ++k)
        {
            float uv[2];
            std::memcpy(uv, mesh.vertices.data() + size_t(indices[t + k]) * mesh.stride + light, sizeof uv);
            corner[k][0] = double(uv[0]) * width;
            corner[k][1] = double(uv[1]) * height;
        }
        const CChartRect& r = atlas.charts[part.triangleCharts[t / 3]];
        uint8_t colour[3];
        chartColour(part.triangleCharts[t / 3], colour);
        // The sign depends on the winding. Dividing by it below makes the weights positive inside
        // for either winding, and a zero area has no inside to fill.
        const double area = edge(corner[0], corner[1], corner[2][0], corner[2][1]);
        if (area == 0.0)
            continue;
        // Over the triangle's bounds, clipped to the chart's own rectangle.
        double lowX = corner[0][0], lowY = corner[0][1], highX = lowX, highY = lowY;
        for (const double* c : {corner[1], corner[2]})
        {
            lowX = std::min(lowX, c[0]);
            lowY = std::min(lowY, c[1]);
            highX = std::max(highX, c[0]);
            highY = std::max(highY, c[1]);
        }
        // Negative bounds become 0 before the conversion, since a negative double has no defined
        // unsigned value. Clipping to the chart keeps a triangle from painting over its
        // neighbours.
        const uint32_t x0 = std::max(r.x * scale, uint32_t(std::max(0.0, std::floor(lowX)))),
                       y0 = std::max(r.y * scale, uint32_t(std::max(0.0, std::floor(lowY)))),
                       x1 = std::min((r.x + r.width) * scale, uint32_t(std::max(0.0, std::ceil(highX)))),
                       y1 = std::min((r.y + r.height) * scale, uint32_t(std::max(0.0, std::ceil(highY))));
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
            {
                const double px = x + 0.5, py = y + 0.5;
                // Each weight comes from the edge opposite its corner, and the three sum to 1.
                const double w0 = edge(corner[1], corner[2], px, py) / area,
                             w1 = edge(corner[2], corner[0], px, py) / area,
                             w2 = edge(corner[0], corner[1], px, py) / area;
                if (w0 >= 0.0 && w1 >= 0.0 && w2 >= 0.0)
                    setPixel(bitmap, x, y, colour);
            }
    }
    return bitmap;
}
} // namespace Content
