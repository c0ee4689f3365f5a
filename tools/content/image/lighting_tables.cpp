// Lighting lookup tables.
#include "generators.h"

#include "content/image/colour.h"
#include "content/image/image_space.h"

#include <cmath>

namespace Content
{
void makeSpecularTable(Util::CBitmap& out, const CImageEntry& entry)
{
    // Texel (x, j) = round(255 (x / 255)^(16 + 240 j / 15)) in every channel:
    // row j stands for specularity j / 15 with the power the cube-map path
    // uses. The table is edge-aligned (column 0 is cosine 0, column 255 is
    // cosine 1), so under clamp addressing u = 1 reads 255 and u = 0 reads 0.
    // 16 rows: an image 16 texels high is never block-compressed.
    out.create(entry.width, entry.height, Util::CBitmap::PixelRGBA);
    const uint32_t last = entry.width - 1;
    for (uint32_t j = 0; j < entry.height; ++j)
    {
        const double power = 16.0 + 240.0 * double(j) / double(entry.height - 1);
        for (uint32_t x = 0; x < entry.width; ++x)
        {
            const int value = int(std::lround(255.0 * std::pow(double(x) / double(last), power)));
            texelAt(out, x, j) = Util::CRGBA(value, value, value, value);
        }
    }
}

void makeToonTable(Util::CBitmap& out, const CImageEntry& entry)
{
    // Sampled at (N.L, N.H): three diffuse bands rising along u, and a
    // highlight band near the top of v. Grey, opaque.
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const float diffuse =
                       0.2f + 0.35f * smoothStep(0.25f, 0.29f, u) + 0.45f * smoothStep(0.6f, 0.64f, u);
                   const float highlight = smoothStep(0.86f, 0.88f, v) * smoothStep(0.05f, 0.15f, u);
                   return toRGBA(CColour::grey(std::min(1.f, 0.85f * diffuse + 0.35f * highlight)));
               });
}
} // namespace Content
