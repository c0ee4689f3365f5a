// Image space of the content tools: where a texel of a generated image sits
// in texture space.
//
// Texel (x, y) of level 0 is sampled at u = (x + 0.5) / w, v = (y + 0.5) / h,
// because the device copies bitmap rows in order: bitmap row y is texture row
// y, with no flip anywhere. Files keep the image library's bottom-up order, so
// row 0 is the picture's bottom row on disk and v grows up the picture.
// Generators are written in (u, v) over the unit square; with the geometry
// kit's UV rule a picture stands upright on a wall.
#pragma once

#include "util/bitmap.h"
#include "util/rgba.h"

#include <cstdint>

namespace Content
{
inline float texelU(uint32_t x, uint32_t width)
{
    return (float(x) + 0.5f) / float(width);
}
inline float texelV(uint32_t y, uint32_t height)
{
    return (float(y) + 0.5f) / float(height);
}

// Texel (x, y) of level 0 (RGBA); the bitmap must hold it.
inline Util::CRGBA& texelAt(Util::CBitmap& bitmap, uint32_t x, uint32_t y)
{
    return reinterpret_cast<Util::CRGBA*>(bitmap.getPixels())[x + size_t(y) * bitmap.getWidth()];
}
inline const Util::CRGBA& texelAt(const Util::CBitmap& bitmap, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const Util::CRGBA*>(bitmap.getPixels())[x + size_t(y) * bitmap.getWidth()];
}

// Makes `bitmap` one RGBA level of width x height and sets every texel to
// shade(u, v) (a Util::CRGBA) at its centre.
template <class FShade> void shadeImage(Util::CBitmap& bitmap, uint32_t width, uint32_t height, FShade shade)
{
    bitmap.create(width, height, Util::CBitmap::PixelRGBA);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            texelAt(bitmap, x, y) = shade(texelU(x, width), texelV(y, height));
}
} // namespace Content
