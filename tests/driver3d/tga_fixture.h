// Writes small uncompressed 32-bit TGA images for texture tests.
#pragma once

#include "util/rgba.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace HostTest
{
// An uncompressed 32-bit TGA of width x height, bottom row first (the image
// library keeps that order, so texel (x, y) of the loaded bitmap is
// texels[y * width + x]).
inline std::string makeTga(uint32_t width, uint32_t height, const std::vector<Util::CRGBA>& texels)
{
    std::string file(18, '\0');
    file[2] = 2; // uncompressed true colour
    file[12] = char(width & 0xff);
    file[13] = char(width >> 8);
    file[14] = char(height & 0xff);
    file[15] = char(height >> 8);
    file[16] = 32;
    file[17] = 8; // 8 alpha bits, bottom-left origin
    for (const Util::CRGBA& c : texels)
    {
        file += char(c.B);
        file += char(c.G);
        file += char(c.R);
        file += char(c.A);
    }
    return file;
}

// makeTga's image written to `path`.
inline void writeTga(const std::string& path, uint32_t width, uint32_t height,
                     const std::vector<Util::CRGBA>& texels)
{
    std::ofstream out(path, std::ios::binary);
    const std::string bytes = makeTga(width, height, texels);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A 4 x 2 picture of distinct opaque colours.
inline std::vector<Util::CRGBA> sampleTexels()
{
    return {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 255, 0, 255},
            {0, 255, 255, 255}, {255, 0, 255, 255}, {40, 80, 120, 255}, {200, 150, 100, 128}};
}
} // namespace HostTest
