// Decoding of the block-compressed texture formats (DXT1, DXT3, DXT5) into
// 8-bit RGBA texels, which is how the stand-in hands them to GL: locked memory
// keeps Direct3D's block layout (4 x 4 texel blocks, rows of blocks at the
// row pitch), and every unlock decodes the level for sampling.
#pragma once

#include "d3d9.h"

#include <cstdint>

namespace D3D9Impl
{
// Bytes of one 4 x 4 block: 8 for DXT1, 16 for DXT3 and DXT5, 0 for any
// format that is not block-compressed.
unsigned blockBytes(D3DFORMAT format);

// Decodes a width x height image of blocks (rows of blocks `pitch` bytes
// apart) into width x height texels of R, G, B, A bytes, row 0 first. Blocks
// that reach past the image (levels below 4 texels) give only their texels
// inside it.
void decodeBlocks(D3DFORMAT format, const uint8_t* blocks, unsigned pitch, unsigned width, unsigned height,
                  uint8_t* rgba);
} // namespace D3D9Impl
