/*
 * Writes small bitmaps in each supported format, reads them back and compares texels, raw bytes or
 * header fields. The helpers build inputs with known properties: all texels different, a smooth
 * ramp, or one red corner. Reading back goes through the engine's loader, or through FreeImage for
 * PNG. Each test works in its own temporary directory, so a directory listing shows exactly what a
 * write left behind, including after a refusal.
 */
#include "content/image/image_writer.h"

#include "temp_dir.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

using Util::CBitmap;
using Util::CRGBA;

namespace
{
// Treats the pixels as a packed array of four-byte texels with no padding between rows, so the
// bitmap must be RGBA. The coordinates are not checked.
CRGBA& texel(CBitmap& bitmap, uint32_t x, uint32_t y)
{
    return reinterpret_cast<CRGBA*>(bitmap.getPixels())[x + y * bitmap.getWidth()];
}
CRGBA texelOf(const CBitmap& bitmap, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const CRGBA*>(bitmap.getPixels())[x + y * bitmap.getWidth()];
}

// Every texel different, alpha varying unless `opaque`.
CBitmap pattern(uint32_t width, uint32_t height, bool opaque)
{
    CBitmap bitmap;
    bitmap.create(width, height, CBitmap::PixelRGBA);
    // Texel (4, 2) becomes 30, 38, 30 with alpha 126. Texel (0, 0) gets alpha 0, so the non-opaque
    // pattern really is transparent somewhere; the mask keeps alpha within a byte for larger
    // sizes.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            texel(bitmap, x, y) =
                CRGBA(x * 7 + y, y * 13 + x * 3, (x ^ y) * 5, opaque ? 255 : (x * 31 + y) & 255);
    return bitmap;
}

// A smooth opaque picture, the kind JPEG is meant for.
CBitmap smooth(uint32_t size)
{
    CBitmap bitmap;
    bitmap.create(size, size, CBitmap::PixelRGBA);
    // Red rises with x and green with y, each reaching 255 exactly at the last texel: for size 64,
    // column 32 gives 129 and column 63 gives 255. A size of 1 would divide by zero.
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            texel(bitmap, x, y) = CRGBA(x * 255 / (size - 1), y * 255 / (size - 1), 128, 255);
    return bitmap;
}

// Black and opaque, with red at the bottom-left texel (bitmap row 0, column 0).
CBitmap redCorner()
{
    CBitmap bitmap;
    bitmap.create(8, 4, CBitmap::PixelRGBA);
    // The fill has to come before the red texel is set, or it would paint over it.
    bitmap.fill(0, CRGBA(0, 0, 0, 255).toUint32());
    texel(bitmap, 0, 0) = CRGBA(255, 0, 0, 255);
    return bitmap;
}

// Binary mode keeps the bytes untranslated. A file that cannot be opened reads as an empty string,
// not as an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The order of a directory iterator is unspecified, so a caller expecting more than one name has
// to sort the result. Subdirectories are listed but not entered.
std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// PNG is not one of the engine's formats: read it with the image library,
// scanline y as row y, as the engine's loader does.
CBitmap loadPng(const std::string& path)
{
    CBitmap bitmap;
    FIBITMAP* image = FreeImage_Load(FIF_PNG, path.c_str(), 0);
    // For an unreadable file the caller gets a bitmap on which create() was never called.
    if (!image)
        return bitmap;
    // The conversion returns a separate image, so both have to be unloaded at the end. It also
    // brings every PNG to four bytes per texel, which the row copy relies on.
    FIBITMAP* image32 = FreeImage_ConvertTo32Bits(image);
    const uint32_t width = FreeImage_GetWidth(image32), height = FreeImage_GetHeight(image32);
    bitmap.create(width, height, CBitmap::PixelRGBA);
    // FreeImage counts scanlines from the bottom, which matches bitmap row 0. The bytes are copied
    // unchanged, so this depends on CRGBA having the channel order FreeImage uses in memory.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(&texel(bitmap, 0, y), FreeImage_GetScanLine(image32, int(y)), size_t(width) * 4);
    FreeImage_Unload(image32);
    FreeImage_Unload(image);
    return bitmap;
}

CBitmap loadBack(const std::string& path)
{
    // The length check keeps the start offset from wrapping for short paths. Only a lower-case
    // ".png" is sent to FreeImage; everything else goes to the engine's loader.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
        return loadPng(path);
    CBitmap bitmap;
    bitmap.load(path);
    return bitmap;
}
} // namespace

TEST(ImageWriter, LosslessFormatsRoundTripByteForByte)
{
    TempDir dir;
    // Odd sizes: a 24-bit row of 5 texels is padded in the file.
    for (const char* name : {"a.tga", "b.bmp", "c.png", "UPPER.TGA"})
    {
        SCOPED_TRACE(name);
        // The alpha channel varies, so a format that dropped it would fail. The upper-case name
        // shows that the extension is matched without regard to case.
        const CBitmap image = pattern(5, 3, false);
        const std::string path = dir.path() + "/" + name;
        Content::writeImage(image, path);
        const CBitmap back = loadBack(path);
        ASSERT_EQ(back.getWidth(), 5u);
        ASSERT_EQ(back.getHeight(), 3u);
        EXPECT_EQ(back.getLevels()[0].data, image.getLevels()[0].data);
    }
}

TEST(ImageWriter, JpegKeepsAnOpaquePictureClose)
{
    TempDir dir;
    const CBitmap image = smooth(64);
    const std::string path = dir.path() + "/smooth.jpg";
    Content::writeImage(image, path);
    const CBitmap back = loadBack(path);
    ASSERT_EQ(back.getWidth(), 64u);
    ASSERT_EQ(back.getHeight(), 64u);
    // Quality 95 without chroma subsampling: a smooth ramp comes back within a
    // few 8-bit steps (mean below 2, none above 8); alpha is always 255.
    double sum = 0;
    int largest = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
        {
            const CRGBA a = texelOf(image, x, y), b = texelOf(back, x, y);
            // The subtractions are done as int, so 10 - 12 is -2 and not 254. Alpha is left out of
            // the mean and checked on its own below.
            for (int d : {a.R - b.R, a.G - b.G, a.B - b.B})
            {
                sum += std::abs(d);
                largest = std::max(largest, std::abs(d));
            }
            ASSERT_EQ(b.A, 255);
        }
    // There are 12288 colour samples, so the total error must stay below 24576.
    EXPECT_LT(sum / (64 * 64 * 3), 2.0);
    EXPECT_LE(largest, 8);
}

TEST(ImageWriter, BottomLeftTexelIsRowZeroColumnZeroInEveryFormat)
{
    TempDir dir;
    for (const char* name : {"o.tga", "o.bmp", "o.jpg", "o.png"})
    {
        SCOPED_TRACE(name);
        const std::string path = dir.path() + "/" + name;
        Content::writeImage(redCorner(), path);
        const CBitmap back = loadBack(path);
        ASSERT_EQ(back.getWidth(), 8u);
        // JPEG blurs the one red texel a little: 48 of 255 covers its ringing.
        const int tolerance = std::string(name) == "o.jpg" ? 48 : 0;
        // The picture is 8 x 4, so row 3 is the top and column 7 the right edge. A vertical flip
        // would move the red to top, a horizontal one to right, and swapping red and blue would
        // leave corner.R near 0.
        const CRGBA corner = texelOf(back, 0, 0), top = texelOf(back, 0, 3), right = texelOf(back, 7, 0);
        EXPECT_GE(corner.R, 255 - tolerance);
        EXPECT_LE(corner.G, tolerance);
        EXPECT_LE(top.R, tolerance);
        EXPECT_LE(right.R, tolerance);
    }
}

// Rules out anything that changes from write to write, such as a time stamp. The two files also
// have different names, so a name stored inside the file would show as well.
TEST(ImageWriter, SameBitmapGivesSameBytes)
{
    TempDir dir;
    const CBitmap image = smooth(32);
    for (const char* ext : {".tga", ".bmp", ".jpg", ".png"})
    {
        SCOPED_TRACE(ext);
        const std::string first = dir.path() + "/first" + ext, second = dir.path() + "/second" + ext;
        Content::writeImage(image, first);
        Content::writeImage(image, second);
        EXPECT_EQ(readFile(first), readFile(second));
    }
}

TEST(ImageWriter, ReplacesAnExistingFile)
{
    TempDir dir;
    const std::string path = dir.path() + "/x.tga";
    dir.write("x.tga", "old content");
    Content::writeImage(redCorner(), path);
    EXPECT_EQ(loadBack(path).getWidth(), 8u);
    // The target is the only entry afterwards, so a write that goes through a temporary file must
    // not leave it behind.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"x.tga"});
}

// Separates the two kinds of refusal: an input that cannot be written at all gives
// invalid_argument, a problem on the disk gives runtime_error. Both messages must contain the
// path, and the directory must look as it did before.
TEST(ImageWriter, RefusalsLeaveNothingBehind)
{
    CBitmap empty;
    CBitmap luminance;
    luminance.create(4, 4, CBitmap::PixelLuminance8);
    const CBitmap withAlpha = pattern(4, 4, false);
    const CBitmap opaque = pattern(4, 4, true);

    struct Case
    {
        const char* what;
        // Points at one of the bitmaps above, which outlive the table.
        const CBitmap* image;
        std::string relative;
        bool invalidArgument; // else a runtime_error naming the path
    };
    const Case cases[] = {
        {"empty bitmap", &empty, "e.tga", true},
        {"not RGBA", &luminance, "l.tga", true},
        {"JPEG with alpha", &withAlpha, "a.jpg", true},
        {"the .jpeg spelling", &opaque, "x.jpeg", true},
        {"no extension", &opaque, "x", true},
        {"unknown extension", &opaque, "x.gif", true},
        {"missing directory", &opaque, "missing/x.tga", false},
        {"directory is a file", &opaque, "file/x.bmp", false},
        {"target is a directory", &opaque, "dir.png", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("file", "not a directory");
        dir.makeDir("dir.png");
        // The directory in the target's place is not empty, so it cannot be removed as an empty
        // one to make room for the file.
        dir.makeDir("dir.png/inside");
        const std::string path = dir.path() + "/" + c.relative;
        try
        {
            Content::writeImage(*c.image, path);
            // Reached only when nothing was thrown; without it a write that succeeded would pass
            // unnoticed.
            ADD_FAILURE() << "written";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_TRUE(c.invalidArgument) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_FALSE(c.invalidArgument) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        std::vector<std::string> left = listDir(dir.path());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"dir.png", "file"}));
        EXPECT_EQ(listDir(dir.path() + "/dir.png"), std::vector<std::string>{"inside"});
    }
}

// The check looks at the extension of the last path component, in either case: "dir.tga/x" has
// none, and a bare "tga" is a name, not an extension. PNG can be written but does not count as
// content.
TEST(ImageWriter, ContentNamesAreTheEngineFormats)
{
    for (const char* name : {"brick.tga", "tiles.bmp", "marble.jpg", "dir/x.TGA"})
        EXPECT_TRUE(Content::isContentImageName(name)) << name;
    for (const char* name : {"preview.png", "x.jpeg", "tga", "dir.tga/x", ""})
        EXPECT_FALSE(Content::isContentImageName(name)) << name;
}

TEST(ImageWriter, TargaIsUncompressed32BitsFromTheBottomLeft)
{
    TempDir dir;
    const std::string path = dir.path() + "/t.tga";
    Content::writeImage(pattern(5, 3, false), path);
    const std::string bytes = readFile(path);
    // The header takes 18 bytes and 15 texels of 4 bytes take 60, so at least 78 are needed. More
    // are allowed, since a Targa file may end in a footer; the check also protects the indexing
    // below.
    ASSERT_GE(bytes.size(), 18u + 5 * 3 * 4);
    EXPECT_EQ(bytes[2], 2);         // uncompressed true colour
    EXPECT_EQ(bytes[16], 32);       // bits per pixel
    // Bits 4 and 5 hold the origin and the low four bits the alpha depth, so a descriptor byte of
    // 0x08 passes both checks.
    EXPECT_EQ(bytes[17] & 0x30, 0); // origin at the bottom left
    EXPECT_EQ(bytes[17] & 0x0f, 8); // alpha bits
}
