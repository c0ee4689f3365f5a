// Image files of the content tools. Level 0 of an RGBA bitmap is written with
// bitmap row y as the file's scanline y, the image library's bottom-up order,
// so Util::CBitmap::load gives back the same rows (row 0 is the picture's
// bottom row). The bytes depend only on the pixels: writing twice gives the
// same file.
//
// The extension, compared without regard to case, chooses the format:
//   ".tga"  uncompressed 32 bits, alpha kept;
//   ".bmp"  32 bits, through Util::CBitmap::saveBMP;
//   ".jpg"  24 bits, quality 95, no chroma subsampling (about 1.5/255 mean
//           error on noisy texture); refused when any alpha is not 255;
//   ".png"  32 bits, for previews only: the engine reads no PNG.
#pragma once

#include "util/bitmap.h"

#include <string>

namespace Content
{
// Writes level 0 of `bitmap` to `path`. The file is first written as
// "<path>.tmp" in the same directory and then renamed over `path`, so a reader
// never sees half a file.
// Throws std::invalid_argument, writing nothing, for an empty or non-RGBA
// bitmap, a JPEG with alpha, or any other extension; std::runtime_error naming
// the path when the file cannot be written (no file and no ".tmp" is left).
void writeImage(const Util::CBitmap& bitmap, const std::string& path);

// The extension (with its dot, lower case) is one the engine reads:
// ".tga", ".jpg" or ".bmp".
bool isContentImageName(const std::string& name);
} // namespace Content
