// A frame the demo dumped as PNG, read back as 8-bit RGBA pixels, row 0 at
// the top. A test program that includes this links stb (pkg-config "stb").
#pragma once

#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CPngFrame
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // width x height x 4 bytes: R, G, B, A

    // R + G + B of pixel (x, y).
    int sum(int x, int y) const
    {
        const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return int(p[0]) + int(p[1]) + int(p[2]);
    }
    // The summed channels over a (2r + 1)-pixel square, averaged.
    int mean(int x, int y, int r) const
    {
        int total = 0, count = 0;
        for (int j = y - r; j <= y + r; ++j)
            for (int i = x - r; i <= x + r; ++i, ++count)
                total += sum(i, j);
        return total / count;
    }
};

// The frame at `path`; 0 x 0 with no pixels when it cannot be read.
inline CPngFrame loadPngFrame(const std::string& path)
{
    CPngFrame frame;
    int channels = 0;
    stbi_uc* png = stbi_load(path.c_str(), &frame.width, &frame.height, &channels, 4);
    if (png)
    {
        frame.rgba.assign(png, png + size_t(frame.width) * size_t(frame.height) * 4);
        stbi_image_free(png);
    }
    return frame;
}
