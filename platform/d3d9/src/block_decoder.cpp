// Block-compressed texel decoding (see block_decoder.h).
#include "block_decoder.h"

#include <cstring>

namespace D3D9Impl
{
namespace
{
// Widens each channel to 8 bits by repeating its top bits in the low ones, so the ends of the
// range stay exact: red 31 gives 248 | 7 = 255, and 0 stays 0.
void from565(uint16_t v, int c[3])
{
    const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    c[0] = (r << 3) | (r >> 2);
    c[1] = (g << 2) | (g >> 4);
    c[2] = (b << 3) | (b >> 2);
}

// The colour half of a block into 16 texels (alpha left alone unless the
// three-colour mode of DXT1 makes a texel transparent).
void decodeColour(const uint8_t* block, bool dxt1, uint8_t texels[16][4])
{
    // Copied with memcpy because a block pointer need not be aligned; the words take the host's
    // byte order.
    uint16_t c0, c1;
    uint32_t indices;
    std::memcpy(&c0, block, 2);
    std::memcpy(&c1, block + 2, 2);
    std::memcpy(&indices, block + 4, 4);
    int palette[4][4];
    from565(c0, palette[0]);
    from565(c1, palette[1]);
    palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
    // Only DXT1 has the three-colour mode; DXT3 and DXT5 always interpolate two.
    const bool fourColours = !dxt1 || c0 > c1;
    for (int k = 0; k < 3; ++k)
    {
        // The mode rests on the packed 16-bit words, not the expanded colours, and equal words
        // select the three-colour mode.
        if (fourColours)
        {
            palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
            palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
        }
        else
        {
            palette[2][k] = (palette[0][k] + palette[1][k]) / 2;
            palette[3][k] = 0;
        }
    }
    if (!fourColours)
        palette[3][3] = 0;
    // Texel i takes bits 2i and 2i+1, row by row: texel 5 (second row, second column) reads bits
    // 10 and 11.
    for (int i = 0; i < 16; ++i)
    {
        const int* c = palette[(indices >> (2 * i)) & 3];
        texels[i][0] = uint8_t(c[0]);
        texels[i][1] = uint8_t(c[1]);
        texels[i][2] = uint8_t(c[2]);
        // For the other formats the alpha decoder has already filled this byte.
        if (dxt1)
            texels[i][3] = uint8_t(c[3]);
    }
}

void decodeExplicitAlpha(const uint8_t* block, uint8_t texels[16][4])
{
    uint64_t bits;
    std::memcpy(&bits, block, 8);
    // Multiplying by 17 spreads 0..15 over 0..255: 8 gives 136, 15 gives 255.
    for (int i = 0; i < 16; ++i)
        texels[i][3] = uint8_t(((bits >> (4 * i)) & 15) * 17);
}

void decodeInterpolatedAlpha(const uint8_t* block, uint8_t texels[16][4])
{
    const int a0 = block[0], a1 = block[1];
    // The last two entries keep 0 and 255 only when a0 <= a1. With 200 and 60, entry 2 is (6 * 200
    // + 60) / 7 = 180; with 60 and 200 it is (4 * 60 + 200) / 5 = 88.
    int palette[8] = {a0, a1, 0, 0, 0, 0, 0, 255};
    if (a0 > a1)
        for (int j = 1; j < 7; ++j)
            palette[j + 1] = ((7 - j) * a0 + j * a1) / 7;
    else
        for (int j = 1; j < 5; ++j)
            palette[j + 1] = ((5 - j) * a0 + j * a1) / 5;
    // Gathered into one 48-bit value since a 3-bit index can straddle bytes: texel 5 uses bits 15
    // to 17.
    uint64_t indices = 0;
    for (int k = 0; k < 6; ++k)
        indices |= uint64_t(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i)
        texels[i][3] = uint8_t(palette[(indices >> (3 * i)) & 7]);
}
} // namespace

unsigned blockBytes(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_DXT1:
        return 8;
    case D3DFMT_DXT3:
    case D3DFMT_DXT5:
        return 16;
    default:
        return 0;
    }
}

void decodeBlocks(D3DFORMAT format, const uint8_t* blocks, unsigned pitch, unsigned width, unsigned height,
                  uint8_t* rgba)
{
    const unsigned bytes = blockBytes(format);
    for (unsigned by = 0; by * 4 < height; ++by)
        for (unsigned bx = 0; bx * 4 < width; ++bx)
        {
            const uint8_t* block = blocks + size_t(by) * pitch + size_t(bx) * bytes;
            uint8_t texels[16][4];
            if (format == D3DFMT_DXT1)
                decodeColour(block, true, texels);
            else
            {
                if (format == D3DFMT_DXT3)
                    decodeExplicitAlpha(block, texels);
                else
                    decodeInterpolatedAlpha(block, texels);
                decodeColour(block + 8, false, texels);
            }
            for (unsigned i = 0; i < 16; ++i)
            {
                const unsigned x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // A 2 x 2 level keeps texels 0, 1, 4 and 5. Output rows are tightly packed, so
                // rgba must hold width * height * 4 bytes.
                if (x < width && y < height)
                    std::memcpy(rgba + (size_t(y) * width + x) * 4, texels[i], 4);
            }
        }
}
} // namespace D3D9Impl
