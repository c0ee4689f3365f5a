/*
 * Renders a catalogue entry as PNG files for viewing. The image is made once and saved, and
 * further pictures are derived from that same bitmap: a normal map for height images, and a plot
 * of the curves for the table named "nhk.tga". The paths come back in the order written, and the
 * target directory must already exist.
 */
#include "content/image/previews.h"

#include "content/image/colour.h"
#include "content/image/image_space.h"
#include "content/image/image_writer.h"

#include <algorithm>

namespace Content
{
namespace
{
std::string stemOf(const std::string& name)
{
    // Cuts at the last dot only, so "a.b.tga" becomes "a.b".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
} // namespace

Util::CBitmap normalMapPreview(const Util::CBitmap& heights)
{
    // Converting from a copy leaves the caller's bitmap untouched.
    Util::CBitmap source = heights, normals;
    normals.toNormalMap(source, false);
    return normals;
}

Util::CBitmap specularTablePlot(const Util::CBitmap& table)
{
    const uint32_t size = 256;
    Util::CBitmap plot;
    shadeImage(plot, size, size,
               [&](float u, float v)
               {
                   // One grid line every 32 texels, at 0, 32 and so on up to 224.
                   const bool grid = int(u * size) % 32 == 0 || int(v * size) % 32 == 0;
                   return toRGBA(CColour::grey(grid ? 0.22f : 0.1f));
               });
    // Keeps a table wider than the plot from drawing past its right border.
    const uint32_t columns = std::min(table.getWidth(), size);
    for (uint32_t j = 0; j < table.getHeight(); ++j)
    {
        // Runs from 0 at the first row to 1 at the last, blending blue into orange; the test
        // avoids 0 / 0 for a single row.
        const float t = table.getHeight() > 1 ? float(j) / float(table.getHeight() - 1) : 0.f;
        const Util::CRGBA colour = toRGBA(mix(CColour(0.3f, 0.55f, 1.f), CColour(1.f, 0.6f, 0.15f), t));
        uint32_t previous = texelAt(table, 0, j).R;
        for (uint32_t x = 0; x < columns; ++x)
        {
            // A vertical run joins this value to the previous one, so steep
            // parts stay connected.
            const uint32_t value = texelAt(table, x, j).R;
            // Both ends are byte values, so y stays within the 256 rows. Going from 180 to 200
            // draws 21 texels.
            for (uint32_t y = std::min(previous, value); y <= std::max(previous, value); ++y)
                texelAt(plot, x, y) = colour;
            previous = value;
        }
    }
    return plot;
}

std::vector<std::string> writePreviews(const CImageEntry& entry, const std::string& dir)
{
    const std::string stem = dir + "/" + stemOf(entry.name);
    const Util::CBitmap image = makeImage(entry);
    std::vector<std::string> written;
    writeImage(image, stem + ".png");
    written.push_back(stem + ".png");
    if (entry.kind == EImageKind::Height)
    {
        writeImage(normalMapPreview(image), stem + "_normal.png");
        written.push_back(stem + "_normal.png");
    }
    if (entry.name == "nhk.tga")
    {
        writeImage(specularTablePlot(image), stem + "_plot.png");
        written.push_back(stem + "_plot.png");
    }
    return written;
}
} // namespace Content
