#include "util/bitmap.h"
#include "util/file_stream.h"
#include "util/memory_stream.h"

#include "log_capture.h"
#include "temp_dir.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using Bytes = std::vector<uint8_t>;
using Util::CBitmap;
using Util::CRGBA;

namespace
{
// A 3 x 2 picture; 3 x 3 bytes per row is not a multiple of 4, so files pad
// their rows. Rows from the top of the picture.
const CRGBA Picture[2][3] = {
    {CRGBA(255, 0, 0, 255), CRGBA(0, 255, 0, 255), CRGBA(0, 0, 255, 255)},
    {CRGBA(10, 20, 30, 255), CRGBA(40, 50, 60, 255), CRGBA(70, 80, 90, 255)},
};

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}

// Uncompressed 24-bit Targa, bottom row first.
Bytes makeTga(uint32_t width, uint32_t height, const CRGBA* topDown)
{
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(b, uint16_t(width));
    put16(b, uint16_t(height));
    b.push_back(24);
    b.push_back(0);
    for (uint32_t y = height; y-- > 0;)
        for (uint32_t x = 0; x < width; ++x)
        {
            const CRGBA& c = topDown[x + y * width];
            b.insert(b.end(), {c.B, c.G, c.R});
        }
    return b;
}

// 24-bit BMP, bottom row first, rows padded to 4 bytes.
Bytes makeBmp(uint32_t width, uint32_t height, const CRGBA* topDown)
{
    const uint32_t pitch = (width * 3 + 3) & ~3u;
    Bytes b = {'B', 'M'};
    put32(b, 54 + pitch * height);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, width);
    put32(b, height);
    put16(b, 1);
    put16(b, 24);
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    for (uint32_t y = height; y-- > 0;)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            const CRGBA& c = topDown[x + y * width];
            b.insert(b.end(), {c.B, c.G, c.R});
        }
        b.resize(b.size() + pitch - width * 3, 0);
    }
    return b;
}

// An 8 x 8 JPEG of one colour, written by the image library.
Bytes makeJpeg(CRGBA colour)
{
    FIBITMAP* image = FreeImage_Allocate(8, 8, 24);
    for (int y = 0; y < 8; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(image, y);
        for (int x = 0; x < 8; ++x)
        {
            row[3 * x] = colour.B;
            row[3 * x + 1] = colour.G;
            row[3 * x + 2] = colour.R;
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, image, memory, JPEG_QUALITYSUPERB);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    Bytes bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

CRGBA pixelAt(const CBitmap& bitmap, uint32_t x, uint32_t y, uint32_t level = 0)
{
    return CRGBA::fromUint32(bitmap.getPixel(x, y, level));
}

// Level row 0 is the bottom row of the picture.
void expectPicture(const CBitmap& bitmap, const std::string& what)
{
    ASSERT_TRUE(bitmap.isRGBA()) << what;
    ASSERT_EQ(bitmap.getWidth(0), 3u) << what;
    ASSERT_EQ(bitmap.getHeight(0), 2u) << what;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(pixelAt(bitmap, x, y).toUint32(), Picture[1 - y][x].toUint32())
                << what << " at " << x << "," << y;
}

class BitmapTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Util::initImageLibrary(); }
    static void TearDownTestSuite() { Util::releaseImageLibrary(); }
};

// Each damaged file, written to `dir` under its name and offered as the
// memory file "fuzzed_<name>", is refused by load with the image library's
// message, leaving the bitmap's default 16 x 16 picture in place; with a
// `timeLimit`, each refusal also comes within it.
void expectRefusedOnDiskAndInMemory(const TempDir& dir,
                                    const std::vector<std::pair<std::string, Bytes>>& files,
                                    std::chrono::seconds timeLimit = std::chrono::seconds(0))
{
    for (const auto& [name, bytes] : files)
    {
        writeFile(dir.path() + "/" + name, bytes);
        const std::string memoryName = "fuzzed_" + name;
        Util::addMemoryFile(memoryName, &bytes);
        for (const std::string& path : {dir.path() + "/" + name, memoryName})
        {
            SCOPED_TRACE(path);
            CBitmap bitmap;
            bitmap.makeDefault();
            const auto start = std::chrono::steady_clock::now();
            try
            {
                bitmap.load(path);
                ADD_FAILURE() << "loaded";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(e.what(), "Bmp file loading failed : " + path);
            }
            if (timeLimit.count() > 0)
            {
                EXPECT_LT(std::chrono::steady_clock::now() - start, timeLimit);
            }
            EXPECT_EQ(bitmap.getWidth(0), 16u);
        }
        Util::addMemoryFile(memoryName, nullptr);
    }
}
} // namespace

TEST_F(BitmapTest, LoadsTgaBmpAndJpegFromDiskKeepingRowsAndPixels)
{
    TempDir dir;
    dir.makeDir("data");
    dir.makeDir("data/sub");
    writeFile(dir.path() + "/data/sub/wall.tga", makeTga(3, 2, &Picture[0][0]));
    writeFile(dir.path() + "/data/sub/wall.bmp", makeBmp(3, 2, &Picture[0][0]));
    const CRGBA orange(250, 128, 20, 255);
    writeFile(dir.path() + "/data/sub/flat.jpg", makeJpeg(orange));

    for (const char* name : {"/data/sub/wall.tga", "\\Data\\Sub\\Wall.TGA", "/data/sub/WALL.Bmp"})
    {
        CBitmap bitmap;
        bitmap.load(dir.path() + name);
        expectPicture(bitmap, name);
    }

    CBitmap jpeg;
    jpeg.load(dir.path() + "/data/sub/flat.jpg");
    ASSERT_EQ(jpeg.getWidth(0), 8u);
    for (uint32_t i = 0; i < 64; ++i)
    {
        // A flat colour survives JPEG's quantisation within a few units.
        CRGBA c = pixelAt(jpeg, i % 8, i / 8);
        EXPECT_NEAR(c.R, orange.R, 4);
        EXPECT_NEAR(c.G, orange.G, 4);
        EXPECT_NEAR(c.B, orange.B, 4);
        EXPECT_EQ(c.A, 255);
    }
}

TEST_F(BitmapTest, ThreeByOneImageKeepsItsPixels)
{
    TempDir dir;
    const CRGBA row[3] = {CRGBA(1, 2, 3, 255), CRGBA(4, 5, 6, 255), CRGBA(7, 8, 9, 255)};
    writeFile(dir.path() + "/row.bmp", makeBmp(3, 1, row));
    CBitmap bitmap;
    bitmap.load(dir.path() + "/row.bmp");
    ASSERT_EQ(bitmap.getWidth(0), 3u);
    for (uint32_t x = 0; x < 3; ++x)
        EXPECT_EQ(pixelAt(bitmap, x, 0), row[x]);
}

TEST_F(BitmapTest, MemoryFilesComeFirstAndCountAsUsed)
{
    static const Bytes tga = makeTga(3, 2, &Picture[0][0]);
    Util::addMemoryFile("packed/Only_In_Memory.tga", &tga);
    LogCapture log;
    CBitmap bitmap;
    bitmap.load("textures\\ONLY_IN_MEMORY.TGA");
    expectPicture(bitmap, "memory");
    EXPECT_EQ(log.text(), "Opening file from memory (bitmap) : textures\\ONLY_IN_MEMORY.TGA\n");
    std::vector<std::string> used;
    Util::getUsedFileNames(used);
    EXPECT_NE(std::find(used.begin(), used.end(), "only_in_memory.tga"), used.end());
}

TEST_F(BitmapTest, LoadFailures)
{
    TempDir dir;
    writeFile(dir.path() + "/garbage.tga", Bytes{1, 2, 3});
    struct Case
    {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {dir.path() + "/picture.jpeg", "Bad extension"},
        {dir.path() + "/picture.png", "Bad extension"},
        {"noextension", "No extension"},
        {dir.path() + "/absent.bmp", "Bmp file loading failed : " + dir.path() + "/absent.bmp"},
        {dir.path() + "/garbage.tga", "Bmp file loading failed : " + dir.path() + "/garbage.tga"},
    };
    for (const Case& c : cases)
    {
        CBitmap bitmap;
        bitmap.makeDefault();
        try
        {
            bitmap.load(c.path);
            ADD_FAILURE() << c.path;
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_EQ(bitmap.getWidth(0), 16u) << "previous content kept";

        LogCapture log;
        EXPECT_FALSE(bitmap.loadFromFile(c.path));
        EXPECT_EQ(log.text(), c.error + "\n");
    }
    // The name of a missing image is still recorded.
    std::vector<std::string> used;
    Util::getUsedFileNames(used);
    EXPECT_NE(std::find(used.begin(), used.end(), "absent.bmp"), used.end());
}

// TGA headers the file cannot back (found by fuzzing): a run-length file
// whose image-id field claims 251 bytes of 107 (the image library decodes
// from past the end and crashes), and 22 bytes claiming a 65530 x 65535
// picture (the library allocates 16 GB before reading a pixel). Both are
// refused before the library sees them, on disk and in memory.
TEST_F(BitmapTest, TgaHeadersTheFileCannotBackAreRefused)
{
    const std::string hex =
        "fbff0a0000000000000000000500030020080400070e151c232a31383f464d545b626970777e850428"
        "2f363d444b525960676e757c838a91989fa6ad0450575e656c737a81888f969da4ab09b9c0c7ced50000"
        "00000000000054525545564953494f4e2d5846494c452e00";
    Bytes cut;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        cut.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(cut.size(), 107u);
    Bytes huge = makeTga(1, 1, &Picture[0][0]);
    huge[2] = 10;    // run-length true colour
    huge[12] = 0xFA; // width 65530
    huge[13] = 0xFF;
    huge[14] = 0xFF; // height 65535
    huge[15] = 0xFF;
    huge.resize(22);

    TempDir dir;
    expectRefusedOnDiskAndInMemory(dir, {{"cut.tga", cut}, {"huge.tga", huge}});

    // The same picture with its id field inside the file still loads.
    Bytes whole = makeTga(3, 2, &Picture[0][0]);
    whole[0] = 4;
    whole.insert(whole.begin() + 18, {'n', 'a', 'm', 'e'});
    writeFile(dir.path() + "/named.tga", whole);
    CBitmap named;
    named.load(dir.path() + "/named.tga");
    EXPECT_EQ(named.getWidth(0), 3u);
}

// A run-length TGA packet that runs past the last pixel (found by fuzzing: a
// 1 x 73 picture ending in a packet of 128 made the image library read past
// its buffers and crash) is refused on disk and in memory; the same picture
// with a packet per row loads.
TEST_F(BitmapTest, RunLengthTgaPacketPastThePictureIsRefused)
{
    const CRGBA orange(255, 128, 0, 255);
    const std::vector<CRGBA> pixels(4, orange);
    Bytes rows = makeTga(2, 2, pixels.data());
    rows.resize(18);
    rows[2] = 10; // run-length true colour
    Bytes past = rows;
    for (int row = 0; row < 2; ++row)
        rows.insert(rows.end(), {uint8_t(0x80 | 1), orange.B, orange.G, orange.R});
    past.insert(past.end(), {uint8_t(0x80 | 1), orange.B, orange.G, orange.R});
    past.insert(past.end(), {uint8_t(0x80 | 127), orange.B, orange.G, orange.R});

    TempDir dir;
    writeFile(dir.path() + "/rows.tga", rows);
    CBitmap bitmap;
    bitmap.load(dir.path() + "/rows.tga");
    EXPECT_TRUE(pixelAt(bitmap, 1, 1) == orange);
    expectRefusedOnDiskAndInMemory(dir, {{"past.tga", past}});
}

// An 8-bit run-length BMP of one colour: each row one run, the rows parted by
// end-of-row codes, then the end-of-picture code (the image library refuses
// an end-of-row code after the last row).
Bytes makeRunLengthBmp(uint32_t width, uint32_t height, CRGBA colour)
{
    Bytes b = {'B', 'M'};
    put32(b, 0); // file size, not read
    put32(b, 0);
    put32(b, 14 + 40 + 4); // pixels after a one-colour palette
    put32(b, 40);
    put32(b, width);
    put32(b, height);
    put16(b, 1);
    put16(b, 8);
    put32(b, 1); // RLE8
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 1); // colours used
    put32(b, 0);
    b.insert(b.end(), {colour.B, colour.G, colour.R, 0});
    for (uint32_t row = 0; row < height; ++row)
    {
        if (row > 0)
            b.insert(b.end(), {0, 0});
        b.insert(b.end(), {uint8_t(width), 0});
    }
    b.insert(b.end(), {0, 1});
    return b;
}

// Images cut short (found running the demo on damaged content: they loaded
// with made-up or black rows and no word): an uncompressed or run-length TGA
// or BMP and a JPEG, cut inside their pixel data, are refused on disk and in
// memory; a JPEG decoder's complaint is logged with the file's name. The
// whole files load, also a BMP whose last row lacks its padding.
TEST_F(BitmapTest, ImagesCutShortAreRefused)
{
    const CRGBA orange(255, 128, 0, 255);
    std::vector<CRGBA> pixels(16 * 16, orange);
    const Bytes tga = makeTga(16, 16, pixels.data());
    // The same picture run-length encoded: each row one packet of 16.
    Bytes rle(tga.begin(), tga.begin() + 18);
    rle[2] = 10;
    for (int row = 0; row < 16; ++row)
        rle.insert(rle.end(), {uint8_t(0x80 | 15), orange.B, orange.G, orange.R});
    const Bytes jpeg = makeJpeg(orange);
    const Bytes bmp = makeBmp(15, 16, pixels.data()); // rows of 45 bytes and 3 of padding
    const Bytes bmpRle = makeRunLengthBmp(16, 16, orange);

    TempDir dir;
    for (const auto& [name, whole] :
         {std::make_pair(std::string("whole.tga"), tga), std::make_pair(std::string("whole_rle.tga"), rle),
          std::make_pair(std::string("whole.jpg"), jpeg), std::make_pair(std::string("whole.bmp"), bmp),
          std::make_pair(std::string("unpadded.bmp"), Bytes(bmp.begin(), bmp.end() - 3)),
          std::make_pair(std::string("whole_rle.bmp"), bmpRle)})
    {
        writeFile(dir.path() + "/" + name, whole);
        CBitmap bitmap;
        LogCapture log;
        bitmap.load(dir.path() + "/" + name);
        const bool fifteen = name == "whole.bmp" || name == "unpadded.bmp";
        const uint32_t size = name == "whole.jpg" ? 8u : 16u, width = fifteen ? 15u : size;
        EXPECT_EQ(width, bitmap.getWidth(0)) << name;
        // The last pixel the file holds is read (the red channel of B, G, R, A).
        EXPECT_NEAR(orange.R, int(bitmap.getPixel(width - 1, size - 1) >> 16) & 0xFF, 4) << name;
        EXPECT_EQ(std::string::npos, log.text().find("Damaged")) << log.text();
    }

    const std::vector<std::pair<std::string, Bytes>> cut = {
        {"cut.tga", Bytes(tga.begin(), tga.end() - 3)},
        {"cut_rle.tga", Bytes(rle.begin(), rle.end() - 8)},
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.end() - 3)},
        {"cut_early.jpg", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2))},
        {"cut.bmp", Bytes(bmp.begin(), bmp.end() - 4)},
        {"cut_rle.bmp", Bytes(bmpRle.begin(), bmpRle.end() - 6)},
    };
    LogCapture log;
    expectRefusedOnDiskAndInMemory(dir, cut);
    for (const std::string& path : {dir.path() + "/cut.jpg", std::string("fuzzed_cut.jpg")})
        EXPECT_NE(std::string::npos, log.text().find("Damaged image " + path + " : ")) << log.text();
}

// BMP headers claiming pictures the file cannot hold (found by fuzzing: an
// 800-byte run-length file claiming 654311429 x 16 pixels kept the image
// library filling 10 GB). Refused before the library sees them, on disk and
// in memory; the smallest honest picture still loads.
TEST_F(BitmapTest, BmpHeadersClaimingMoreThanTheFileHoldsAreRefused)
{
    auto set32 = [](Bytes& b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    Bytes runLength = makeBmp(1, 1, &Picture[0][0]);
    set32(runLength, 18, 654311429u); // width
    set32(runLength, 22, 16);         // height
    runLength[28] = 8;                // bits per pixel
    set32(runLength, 30, 1);          // RLE8
    runLength.resize(800, 0);
    Bytes topDown = makeBmp(1, 1, &Picture[0][0]);
    set32(topDown, 18, 70000);
    set32(topDown, 22, static_cast<uint32_t>(-70000)); // top-down rows
    Bytes core = {'B', 'M', 0, 0, 0, 0,    0,    0,    0,    0, 26, 0,  0,
                  0,   12,  0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0,  24, 0};
    core.resize(64, 0); // OS/2 header: 65535 x 65535 from 64 bytes

    TempDir dir;
    expectRefusedOnDiskAndInMemory(
        dir, {{"rle.bmp", runLength}, {"topdown.bmp", topDown}, {"core.bmp", core}}, std::chrono::seconds(2));

    writeFile(dir.path() + "/one.bmp", makeBmp(1, 1, &Picture[0][0]));
    CBitmap one;
    one.load(dir.path() + "/one.bmp");
    EXPECT_EQ(one.getWidth(0), 1u);
}

TEST_F(BitmapTest, NewBmpIsWrittenOnlyUnderAFreeName)
{
    TempDir dir;
    CBitmap bitmap;
    bitmap.create(4, 2, CBitmap::PixelRGBA);
    for (uint32_t i = 0; i < 8; ++i)
        reinterpret_cast<CRGBA*>(bitmap.getPixels())[i] = CRGBA(i * 30, 7, 255 - i, 255);
    const std::string kept = "content that must stay";
    for (const char* name : {"tiles.bmp", "outside.txt"})
        std::ofstream(dir.path() + "/" + name) << kept;
    std::filesystem::create_directory(dir.path() + "/folder.bmp");
    std::filesystem::create_symlink(dir.path() + "/outside.txt", dir.path() + "/link.bmp");
    std::filesystem::create_symlink(dir.path() + "/missing.txt", dir.path() + "/dangling.bmp");

    // Taken names: a file (also under another letter case), a folder, links.
    for (const char* name : {"tiles.bmp", "TILES.BMP", "folder.bmp", "link.bmp", "dangling.bmp"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(bitmap.saveNewBMP(dir.path() + "/" + name));
    }
    for (const char* name : {"tiles.bmp", "outside.txt"})
    {
        std::ifstream file(dir.path() + "/" + name);
        EXPECT_EQ(kept, std::string(std::istreambuf_iterator<char>(file), {})) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/TILES.BMP"));

    const std::string path = dir.path() + "/graph.bmp";
    ASSERT_TRUE(bitmap.saveNewBMP(path));
    CBitmap loaded;
    loaded.load(path);
    ASSERT_EQ(loaded.getWidth(0), 4u);
    ASSERT_EQ(loaded.getHeight(0), 2u);
    EXPECT_EQ(0, std::memcmp(loaded.getPixels(), bitmap.getPixels(), 8 * 4));
    EXPECT_FALSE(bitmap.saveNewBMP(path)); // now taken itself

    EXPECT_THROW(bitmap.saveNewBMP(dir.path() + "/no/such/dir/x.bmp"), std::runtime_error);
    CBitmap notRgba;
    notRgba.create(2, 2, CBitmap::PixelLuminance8);
    EXPECT_THROW(notRgba.saveNewBMP(dir.path() + "/grey.bmp"), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/grey.bmp"));
}

TEST_F(BitmapTest, SavedBmpLoadsBackUnchanged)
{
    TempDir dir;
    CBitmap bitmap;
    bitmap.create(5, 3, CBitmap::PixelRGBA);
    for (uint32_t i = 0; i < 15; ++i)
        reinterpret_cast<CRGBA*>(bitmap.getPixels())[i] = CRGBA(i * 17, 255 - i * 9, i * 3, 255);
    const std::string path = dir.path() + "/graph.bmp";
    bitmap.saveBMP(path);
    CBitmap loaded;
    loaded.load(path);
    ASSERT_EQ(loaded.getWidth(0), 5u);
    ASSERT_EQ(loaded.getHeight(0), 3u);
    EXPECT_EQ(0, std::memcmp(loaded.getPixels(), bitmap.getPixels(), 15 * 4));

    CBitmap notRgba;
    notRgba.create(2, 2, CBitmap::PixelLuminance8);
    EXPECT_THROW(notRgba.saveBMP(path), std::runtime_error);
    try
    {
        bitmap.saveBMP(dir.path() + "/no/such/dir/x.bmp");
        ADD_FAILURE();
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ(e.what(), "Bmp file saving failed : " + dir.path() + "/no/such/dir/x.bmp");
    }
}

TEST_F(BitmapTest, SerialFormAndRoundTrip)
{
    CBitmap bitmap;
    bitmap.create(2, 1, CBitmap::PixelRGBA);
    bitmap.fill(0, 0x11223344);
    bitmap.allocateMipChain(); // 2 x 1 then 1 x 1
    Util::CMemoryStream out(true);
    bitmap.serial(out);
    Bytes expected = {'p', 'm', 't', 'b', 0, 2, 0, 0, 0};
    const Bytes level0 = {'p', 'm', 'p', 'm', 0, 2, 0,    0,    0,    1,    0,    0,    0,    1,   0,
                          0,   0,   8,   0,   0, 0, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11};
    const Bytes level1 = {'p', 'm', 'p', 'm', 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), level0.begin(), level0.end());
    expected.insert(expected.end(), level1.begin(), level1.end());
    EXPECT_EQ(out.getBuffer(), expected);

    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    CBitmap read;
    read.serial(in);
    ASSERT_EQ(read.getLevelCount(), 2u);
    EXPECT_EQ(read.getPixel(1, 0, 0), 0x11223344u);
    EXPECT_EQ(read.getWidth(1), 1u);
}

TEST_F(BitmapTest, LevelsThatContradictTheirSizeAreRefused)
{
    auto level = [](uint32_t w, uint32_t h, int32_t type, uint32_t bytes)
    {
        Bytes b = {'p', 'm', 't', 'b', 0, 1, 0, 0, 0, 'p', 'm', 'p', 'm', 0};
        put32(b, w);
        put32(b, h);
        put32(b, uint32_t(type));
        put32(b, bytes);
        b.resize(b.size() + bytes, 0);
        return b;
    };
    struct Case
    {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {
        {"one byte short", level(2, 2, CBitmap::PixelRGBA, 15)},
        {"one byte over", level(2, 2, CBitmap::PixelRGBA, 17)},
        {"type past the table", level(1, 1, 7, 4)},
        {"negative type", level(1, 1, -1, 4)},
        {"size that wraps in 32 bits", level(0x10000, 0x10000, CBitmap::PixelRGBAFloat, 0)},
    };
    for (const Case& c : cases)
    {
        Util::CMemoryStream in(false);
        in.setBuffer(c.data);
        CBitmap bitmap;
        bitmap.makeDefault();
        EXPECT_THROW(bitmap.serial(in), Util::EStreamFormat) << c.what;
        EXPECT_EQ(bitmap.getWidth(0), 16u) << c.what;
    }
    Util::CMemoryStream in(false);
    in.setBuffer(level(2, 2, CBitmap::PixelDUDV, 8));
    CBitmap fits;
    EXPECT_NO_THROW(fits.serial(in));
}

TEST_F(BitmapTest, BlitClipsAgainstBothBitmaps)
{
    CBitmap source;
    source.create(4, 4, CBitmap::PixelRGBA);
    for (uint32_t i = 0; i < 16; ++i)
        reinterpret_cast<uint32_t*>(source.getPixels())[i] = i + 1; // pixel (x, y) = 1 + x + 4y
    struct Case
    {
        const char* what;
        int sx, sy, w, h, dx, dy;
        // destination pixels of a 3 x 3 target, row by row (0 = untouched)
        uint32_t expected[9];
    };
    const Case cases[] = {
        {"inside", 1, 1, 2, 2, 0, 0, {6, 7, 0, 10, 11, 0, 0, 0, 0}},
        {"negative source moves the destination", -1, -1, 3, 3, 0, 0, {0, 0, 0, 0, 1, 2, 0, 5, 6}},
        {"negative destination moves the source", 0, 0, 3, 3, -1, -2, {10, 11, 0, 0, 0, 0, 0, 0, 0}},
        {"cut by the destination", 0, 0, 4, 4, 1, 1, {0, 0, 0, 0, 1, 2, 0, 5, 6}},
        {"cut by the source", 3, 3, 5, 5, 0, 0, {16, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"outside the source", 4, 0, 2, 2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"outside the destination", 0, 0, 2, 2, 3, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty", 0, 0, 0, 2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        CBitmap target;
        target.create(3, 3, CBitmap::PixelRGBA);
        target.blit(source, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(target.getPixel(i % 3, i / 3), c.expected[i]) << c.what << " pixel " << i;
    }

    CBitmap bytes;
    bytes.create(3, 3, CBitmap::PixelLuminance8);
    LogCapture log;
    bytes.blit(source, 0, 0, 3, 3, 0, 0);
    EXPECT_EQ(std::count(bytes.getPixels(), bytes.getPixels() + 9, 0), 9);
    EXPECT_EQ(std::count(log.text().begin(), log.text().end(), '\n'), 1);
}

TEST_F(BitmapTest, MipChains)
{
    struct Case
    {
        uint32_t w, h;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
    };
    const Case cases[] = {
        {256, 64, {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {6, 6, {{6, 6}, {3, 3}}},
        {4, 6, {{4, 6}, {2, 3}, {1, 1}}},
        {3, 5, {{3, 5}}},
        {1, 8, {{1, 8}, {1, 4}, {1, 2}, {1, 1}}},
    };
    for (const Case& c : cases)
    {
        CBitmap bitmap;
        bitmap.create(c.w, c.h, CBitmap::PixelRGBA);
        bitmap.buildMipMaps();
        ASSERT_EQ(bitmap.getLevelCount(), c.sizes.size()) << c.w << "x" << c.h;
        for (uint32_t i = 0; i < c.sizes.size(); ++i)
        {
            EXPECT_EQ(bitmap.getWidth(i), c.sizes[i].first);
            EXPECT_EQ(bitmap.getHeight(i), c.sizes[i].second);
        }
        bitmap.removeMipMaps();
        EXPECT_EQ(bitmap.getLevelCount(), 1u);
    }
}

TEST_F(BitmapTest, DownSamplingAveragesBlocksAndPairs)
{
    // 2 x 2 RGBA: (a + b + c + d) >> 2 per channel, truncating.
    CBitmap square;
    square.create(2, 2, CBitmap::PixelRGBA);
    const CRGBA quad[4] = {CRGBA(0, 255, 1, 10), CRGBA(1, 255, 1, 20), CRGBA(1, 255, 1, 30),
                           CRGBA(1, 254, 0, 40)};
    std::memcpy(square.getPixels(), quad, 16);
    square.buildMipMaps();
    EXPECT_EQ(pixelAt(square, 0, 0, 1), CRGBA(0, 254, 0, 25));

    // 2 x 1: pairs.
    CBitmap row;
    row.create(2, 1, CBitmap::PixelRGBA);
    const CRGBA pair[2] = {CRGBA(10, 0, 255, 255), CRGBA(21, 1, 254, 0)};
    std::memcpy(row.getPixels(), pair, 8);
    row.buildMipMaps();
    EXPECT_EQ(pixelAt(row, 0, 0, 1), CRGBA(15, 0, 254, 127));

    // DU/DV averages signed components with an arithmetic shift.
    CBitmap dudv;
    dudv.create(1, 2, CBitmap::PixelDUDV);
    const int8_t values[4] = {-1, 100, -2, 101};
    std::memcpy(dudv.getPixels(), values, 4);
    dudv.buildMipMaps();
    const int8_t* averaged = reinterpret_cast<const int8_t*>(dudv.getLevelData(1));
    EXPECT_EQ(averaged[0], -2); // (-3) >> 1
    EXPECT_EQ(averaged[1], 100);

    // Other types get zero levels.
    CBitmap floats;
    floats.create(2, 2, CBitmap::PixelRGBAFloat);
    std::fill(floats.getPixels(), floats.getPixels() + 64, uint8_t(0x3F));
    floats.buildMipMaps();
    EXPECT_EQ(std::count(floats.getLevelData(1), floats.getLevelData(1) + 16, 0), 16);
}

namespace
{
CBitmap redRow(std::initializer_list<int> reds)
{
    CBitmap bitmap;
    bitmap.create(uint32_t(reds.size()), 1, CBitmap::PixelRGBA);
    uint32_t x = 0;
    for (int red : reds)
        reinterpret_cast<CRGBA*>(bitmap.getPixels())[x++] = CRGBA(red, 0, 0, 200);
    return bitmap;
}
} // namespace

TEST_F(BitmapTest, DuDvWrapsNeighboursForAnyWidth)
{
    // Width 3: the column before 0 is 2, the one after 2 is 0.
    CBitmap source = redRow({10, 20, 40});
    struct Case
    {
        bool normalise;
        int du[3];
    };
    const Case cases[] = {{false, {-20, 30, -10}}, {true, {-84, 127, -42}}};
    for (const Case& c : cases)
    {
        CBitmap dudv;
        dudv.toDUDV(source, c.normalise);
        ASSERT_EQ(dudv.getPixelType(0), CBitmap::PixelDUDV);
        const int8_t* data = reinterpret_cast<const int8_t*>(dudv.getPixels());
        for (int x = 0; x < 3; ++x)
        {
            EXPECT_EQ(data[2 * x], c.du[x]) << x;
            EXPECT_EQ(data[2 * x + 1], 0) << x; // one row: dv of a pixel with itself
        }
        CBitmap packed;
        packed.toDUDVPackedAsRGBA(source, c.normalise);
        for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(pixelAt(packed, x, 0), CRGBA(c.du[x] + 127, 127, 127, 255)) << x;
    }

    // Flat images give zeros, also normalised.
    CBitmap flat = redRow({90, 90, 90, 90});
    for (bool normalise : {false, true})
    {
        CBitmap dudv;
        dudv.toDUDV(flat, normalise);
        EXPECT_EQ(std::count(dudv.getPixels(), dudv.getPixels() + 8, 0), 8);
    }

    // Differences beyond a signed byte wrap when not normalised.
    CBitmap steep = redRow({0, 0, 200});
    CBitmap dudv;
    dudv.toDUDV(steep, false);
    EXPECT_EQ(reinterpret_cast<const int8_t*>(dudv.getPixels())[0], int8_t(uint8_t(256 - 200)));
}

TEST_F(BitmapTest, NormalMapOfAFlatImagePointsUp)
{
    CBitmap source;
    source.create(4, 4, CBitmap::PixelRGBA);
    source.fill(0, CRGBA(77, 0, 0, 33).toUint32());
    CBitmap normals;
    normals.toNormalMap(source, true);
    ASSERT_EQ(normals.getLevelCount(), 3u);
    ASSERT_EQ(source.getLevelCount(), 3u); // the source got its chain too
    for (uint32_t level = 0; level < 3; ++level)
        EXPECT_EQ(pixelAt(normals, 0, 0, level), CRGBA(127, 127, 255, 33)) << level;

    // A ramp in x: the slope tilts the normal towards -x (red below 127).
    CBitmap ramp = redRow({0, 100, 200, 100});
    CBitmap tilted;
    tilted.toNormalMap(ramp, false);
    EXPECT_LT(pixelAt(tilted, 1, 0).R, 127);
    EXPECT_GT(pixelAt(tilted, 3, 0).R, 127);
    EXPECT_EQ(pixelAt(tilted, 1, 0).G, 127);
}

TEST_F(BitmapTest, BilinearSamplingWrapsAndClamps)
{
    CBitmap bitmap;
    bitmap.create(2, 1, CBitmap::PixelRGBA);
    bitmap.fill(0, CRGBA(0, 0, 0, 0).toUint32());
    reinterpret_cast<CRGBA*>(bitmap.getPixels())[1] = CRGBA(255, 255, 255, 255);
    struct Case
    {
        float u;
        bool wrap;
        uint8_t expected; // every channel; weights are trunc(t x 255)
    };
    const Case cases[] = {
        {0.0f, true, 0},      {0.25f, true, 126},       // between texel 0 and 1, t = 0.5
        {0.75f, true, 128},                             // between texel 1 and texel 0 (wrapped)
        {-0.25f, true, 128},                            // x = -0.5: texels 1 and 0, as for 0.75
        {1.0f, true, 0},                                // wraps onto texel 0
        {0.75f, false, 255},                            // clamped: texel 1 with itself
        {-0.25f, false, 126},                           // clamped to texel 0, blended towards texel 1
        {5.0f, false, 255},   {std::nanf(""), true, 0}, // no texel for NaN: the first one
    };
    for (const Case& c : cases)
    {
        CRGBA result;
        bitmap.sampleBilinear(0, c.u, 0.0f, result, c.wrap, c.wrap);
        EXPECT_EQ(result, CRGBA(c.expected, c.expected, c.expected, c.expected)) << c.u << " " << c.wrap;
    }

    CBitmap floats;
    floats.create(2, 1, CBitmap::PixelRGBAFloat);
    const float texels[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::memcpy(floats.getPixels(), texels, sizeof(texels));
    float result[4];
    floats.sampleBilinearFloat(0, -0.25f, 0.0f, result, true, true);
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(result[k], 0.5f * texels[4 + k] + 0.5f * texels[k]);
}

TEST_F(BitmapTest, ConversionToRgba)
{
    CBitmap bitmap;
    bitmap.create(1, 1, CBitmap::PixelLuminance8);
    bitmap.getPixels()[0] = 42;
    bitmap.convertTo(CBitmap::PixelRGBA);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), CRGBA(42, 42, 42, 42));

    bitmap.create(1, 1, CBitmap::PixelRGBAFloat);
    const float rgba[4] = {1.5f, 0.5f, -1.0f, 1.0f};
    std::memcpy(bitmap.getPixels(), rgba, 16);
    bitmap.convertTo(CBitmap::PixelRGBA);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), CRGBA(255, 127, 0, 255));

    bitmap.create(1, 1, CBitmap::PixelDUDV);
    bitmap.convertTo(CBitmap::PixelRGBA); // left alone
    EXPECT_EQ(bitmap.getPixelType(0), CBitmap::PixelDUDV);
}

TEST_F(BitmapTest, BuiltInPictures)
{
    CBitmap bitmap;
    bitmap.makeDefault();
    const CRGBA red(255, 0, 0, 255), black(0, 0, 0, 255);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), red);
    EXPECT_EQ(pixelAt(bitmap, 15, 0), red);
    EXPECT_EQ(pixelAt(bitmap, 7, 8), red);
    EXPECT_EQ(pixelAt(bitmap, 1, 0), black);

    const CRGBA bg(1, 2, 3, 4), fg(200, 100, 50, 255);
    bitmap.makeFromPattern(bg, fg);
    // Row 1 is "___********_____", row 14 "______**________".
    const char* row1 = "___********_____";
    for (uint32_t x = 0; x < 16; ++x)
        EXPECT_EQ(pixelAt(bitmap, x, 1), row1[x] == '_' ? bg : fg) << x;
    EXPECT_EQ(pixelAt(bitmap, 6, 14), fg);
    EXPECT_EQ(pixelAt(bitmap, 8, 14), bg);

    bitmap.makeChecker(fg, bg);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), bg); // x + y even
    EXPECT_EQ(pixelAt(bitmap, 1, 0), fg);
    EXPECT_EQ(pixelAt(bitmap, 1, 1), bg);
}

TEST_F(BitmapTest, NamesFromDataAreNeverFormats)
{
    // A name with conversion specifiers is logged as it stands.
    TempDir dir;
    const std::string path = dir.path() + "/%s%n%x.tga";
    LogCapture log;
    CBitmap bitmap;
    EXPECT_FALSE(bitmap.loadFromFile(path));
    EXPECT_EQ(log.text(), "Bmp file loading failed : " + path + "\n");

    static const Bytes tga = makeTga(3, 2, &Picture[0][0]);
    Util::addMemoryFile("%d%s.tga", &tga);
    log.clear();
    bitmap.load("%d%s.tga");
    EXPECT_EQ(log.text(), "Opening file from memory (bitmap) : %d%s.tga\n");
}
