// Writes the seed corpora of the fuzz targets with the project's own writers.
//
//   fuzz_make_seeds <tests/fuzz/corpus>
//
// Each target gets a few small valid inputs in corpus/<target>/, named after
// what they hold; run it again after a writer changes, and commit the files.
// Inputs carry the target's leading selector byte where the target has one.
#include "util/bitmap.h"
#include "util/file_util.h"
#include "util/memory_stream.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace
{
fs::path g_root;

void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes withSelector(uint8_t selector, const Bytes& bytes)
{
    Bytes out(bytes.size() + 1);
    out[0] = selector;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    return out;
}

// ---- fuzz_bitmap -------------------------------------------------------------

Bytes encodeImage(FREE_IMAGE_FORMAT format, int bpp, int flags)
{
    FIBITMAP* image = FreeImage_Allocate(5, 3, bpp);
    for (unsigned y = 0; y < 3; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(image, y);
        for (unsigned i = 0; i < 5 * unsigned(bpp / 8); ++i)
            row[i] = static_cast<BYTE>(40 * y + 7 * i);
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, image, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    Bytes bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return bytes;
}

void bitmapSeeds()
{
    Util::CBitmap bitmap;
    bitmap.create(4, 4, Util::CBitmap::PixelRGBA);
    bitmap.fill(0, 0xff336699u);
    bitmap.buildMipMaps();
    Util::CMemoryStream stream;
    bitmap.serial(stream);
    writeSeed("fuzz_bitmap", "serial-rgba-mips", withSelector(0, stream.getBuffer()));

    Util::CBitmap floats;
    floats.create(2, 1, Util::CBitmap::PixelRGFloat);
    Util::CMemoryStream floatStream;
    floats.serial(floatStream);
    writeSeed("fuzz_bitmap", "serial-rg-float", withSelector(0, floatStream.getBuffer()));

    writeSeed("fuzz_bitmap", "tga-24", withSelector(1, encodeImage(FIF_TARGA, 24, TARGA_DEFAULT)));
    writeSeed("fuzz_bitmap", "tga-32-rle", withSelector(1, encodeImage(FIF_TARGA, 32, TARGA_SAVE_RLE)));
    writeSeed("fuzz_bitmap", "jpg", withSelector(2, encodeImage(FIF_JPEG, 24, JPEG_QUALITYNORMAL)));
    writeSeed("fuzz_bitmap", "bmp-24", withSelector(3, encodeImage(FIF_BMP, 24, BMP_DEFAULT)));
    writeSeed("fuzz_bitmap", "bmp-8-rle", withSelector(3, encodeImage(FIF_BMP, 8, BMP_SAVE_RLE)));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
        return 2;
    }
    g_root = argv[1];
    bitmapSeeds();
    return 0;
}
