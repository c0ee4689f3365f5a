#include "util/bitmap.h"

#include "util/file_stream.h"
#include "util/log.h"
#include "util/path.h"
#include "util/stream.h"
#include "util/string_util.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Util
{
namespace
{
constexpr uint32_t BitmapTag = 0x62746D70; // 'pmtb' in the file
constexpr uint32_t LevelTag = 0x6D706D70;  // 'pmpm' in the file

const uint32_t BytesPerPixel[CBitmap::PixelTypeCount] = {0, 4, 2, 1, 1, 16, 8};

// The question mark of makeFromPattern, row 0 at the top.
const char QuestionMark[] = "________________"
                            "___********_____"
                            "__***____***____"
                            "_**________**___"
                            "_**________**___"
                            "_**________**___"
                            "__________**____"
                            "_________**_____"
                            "________**______"
                            "_______**_______"
                            "______**________"
                            "______**________"
                            "______**________"
                            "________________"
                            "______**________"
                            "______**________";
static_assert(sizeof(QuestionMark) == 257, "16 x 16 picture");

struct FreeImageDeleter
{
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using ImagePtr = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

// The image library's TGA decoder skips the image-id field and the colour map
// without checking them against the file and then decodes from wherever that
// leaves it, which crashes on a file cut inside them; and it allocates the
// picture the header claims before reading any pixel, so 20 bytes can claim
// gigabytes. Such files are refused before they are handed over: the
// preamble must lie inside the file, and the picture must be one the data
// could describe (a run-length packet of 1 + bytes-per-pixel bytes gives at
// most 128 pixels). `header` holds the file's first bytes (up to 18).
bool tgaHeaderFits(const uint8_t* header, size_t headerBytes, uint64_t fileSize)
{
    if (headerBytes < 18 || fileSize < 18)
        return false;
    const uint64_t idLength = header[0];
    const bool hasColourMap = header[1] != 0;
    const uint64_t mapEntries = header[5] | (uint64_t(header[6]) << 8);
    const uint64_t mapEntryBytes = (uint64_t(header[7]) + 7) / 8;
    const uint64_t preamble = 18 + idLength + (hasColourMap ? mapEntries * mapEntryBytes : 0);
    if (fileSize < preamble)
        return false;
    const uint64_t width = header[12] | (uint64_t(header[13]) << 8);
    const uint64_t height = header[14] | (uint64_t(header[15]) << 8);
    // An uncompressed picture (types 1 to 3) must be whole: the decoder fills
    // the rows a cut file lacks with whatever it has, and says nothing.
    const uint8_t imageType = header[2];
    if (imageType >= 1 && imageType <= 3)
        return width * height * ((uint64_t(header[16]) + 7) / 8) <= fileSize - preamble;
    return width * height <= 128 * (fileSize - preamble);
}

// Whether a run-length TGA's packets (types 9 to 11) give the whole picture
// before the file ends: the decoder fills what a cut file lacks with
// whatever it has, mostly without a word. A packet that runs past the last
// pixel is refused too (found by fuzzing: the decoder then reads or writes
// past the picture and may crash). `file` is the whole file, whose header
// tgaHeaderFits has accepted. Other types pass.
bool tgaRunsComplete(const uint8_t* file, size_t size)
{
    const uint8_t imageType = file[2];
    if (imageType < 9 || imageType > 11)
        return true;
    const uint64_t mapEntries = file[5] | (uint64_t(file[6]) << 8);
    const uint64_t mapEntryBytes = (uint64_t(file[7]) + 7) / 8;
    uint64_t at = 18 + file[0] + (file[1] != 0 ? mapEntries * mapEntryBytes : 0);
    const uint64_t pixelBytes = (uint64_t(file[16]) + 7) / 8;
    const uint64_t pixels = (file[12] | (uint64_t(file[13]) << 8)) * (file[14] | (uint64_t(file[15]) << 8));
    uint64_t done = 0;
    while (done < pixels)
    {
        if (at >= size)
            return false;
        const uint8_t packet = file[at++];
        const uint64_t count = uint64_t(packet & 0x7F) + 1;
        at += (packet & 0x80) ? pixelBytes : count * pixelBytes;
        if (at > size || count > pixels - done)
            return false;
        done += count;
    }
    return true;
}

uint32_t littleEndian32(const uint8_t* p)
{
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The fields of a BMP header that say how its pixels are stored.
struct BmpLayout
{
    uint64_t width = 0, height = 0; // height without its sign
    uint32_t bitsPerPixel = 0;
    uint32_t compression = 0; // 0 plain, 1 RLE8, 2 RLE4, 3 and 6 bit fields
    uint64_t headersEnd = 0;  // where the headers end
    uint64_t pixelsAt = 0;    // where the pixel data starts
};

// The layout from a header of at least 34 bytes (26 for the OS/2 one);
// false when the header is shorter.
bool readBmpLayout(const uint8_t* header, size_t headerBytes, BmpLayout& layout)
{
    if (headerBytes < 26)
        return false;
    const uint64_t infoBytes = littleEndian32(header + 14);
    if (infoBytes == 12)
    {
        layout.width = header[18] | (uint64_t(header[19]) << 8);
        layout.height = header[20] | (uint64_t(header[21]) << 8);
        layout.bitsPerPixel = header[24] | (uint32_t(header[25]) << 8);
        layout.compression = 0;
    }
    else
    {
        if (headerBytes < 34)
            return false;
        const int32_t w = int32_t(littleEndian32(header + 18));
        const int32_t h = int32_t(littleEndian32(header + 22));
        layout.width = uint64_t(w < 0 ? -int64_t(w) : int64_t(w));
        layout.height = uint64_t(h < 0 ? -int64_t(h) : int64_t(h));
        layout.bitsPerPixel = header[28] | (uint32_t(header[29]) << 8);
        layout.compression = littleEndian32(header + 30);
    }
    layout.headersEnd = 14 + infoBytes;
    // The file header's offset, and never inside the headers.
    layout.pixelsAt = std::max<uint64_t>(littleEndian32(header + 10), layout.headersEnd);
    return true;
}

// The same bound for BMP, whose decoder also allocates the claimed picture
// first (a 1 KB file claiming 10 GB takes minutes to fill). The densest
// encoding is a run-length pair of two bytes for 255 pixels, so a picture of
// more than 128 pixels per byte after the headers is one the file cannot
// describe (run-length files that skip most of a picture with delta codes
// are refused with it). The 12-byte OS/2 header has 16-bit sizes, the others
// signed 32-bit ones (a negative height is a top-down picture).
bool bmpHeaderFits(const BmpLayout& layout, uint64_t fileSize)
{
    if (fileSize < 26 || fileSize < layout.headersEnd)
        return false;
    return layout.width * layout.height <= 128 * (fileSize - layout.headersEnd);
}

// Whether an uncompressed BMP holds all its rows: the decoder reads a cut
// file's missing rows as black and says nothing. The last row's padding may
// be missing. Run-length files are walked by bmpRunsComplete.
bool bmpRowsFit(const BmpLayout& layout, uint64_t fileSize)
{
    // Run-length files, and depths the decoder refuses anyway.
    if (layout.compression == 1 || layout.compression == 2 || layout.bitsPerPixel > 32 || layout.width == 0 ||
        layout.height == 0)
        return true;
    const uint64_t rowBits = layout.width * layout.bitsPerPixel;
    const uint64_t pitch = (rowBits + 31) / 32 * 4;
    const uint64_t needed = layout.pixelsAt + pitch * (layout.height - 1) + (rowBits + 7) / 8;
    return needed <= fileSize;
}

// Whether a run-length BMP's codes reach its end-of-picture code, or the end
// of its last row, before the file ends (the decoder leaves what a cut file
// lacks black). `file` is the whole file. Other files pass.
bool bmpRunsComplete(const uint8_t* file, size_t size)
{
    BmpLayout layout;
    if (!readBmpLayout(file, size, layout))
        return false;
    if (layout.compression != 1 && layout.compression != 2)
        return true;
    uint64_t at = layout.pixelsAt, rows = 0;
    while (rows < layout.height)
    {
        if (at + 2 > size)
            return false;
        const uint8_t count = file[at], code = file[at + 1];
        at += 2;
        if (count != 0)
            continue; // a run of `count` pixels
        if (code == 0)
            ++rows; // end of a row
        else if (code == 1)
            return true; // end of the picture
        else if (code == 2)
        {
            if (at + 2 > size)
                return false;
            rows += file[at + 1]; // a move down (and right)
            at += 2;
        }
        else
        {
            // `code` pixels as they are, padded to two bytes.
            uint64_t bytes = layout.compression == 1 ? code : (uint64_t(code) + 1) / 2;
            at += bytes + (bytes & 1);
            if (at > size)
                return false;
        }
    }
    return true;
}

// What the image library's decoders report while one image is decoded on
// this thread (a JPEG cut short, a run-length TGA whose data ends early): the
// library still hands back a picture, with made-up rows.
thread_local std::string* t_decoderMessages = nullptr;

void recordDecoderMessage(FREE_IMAGE_FORMAT, const char* message)
{
    const size_t MaxMessageBytes = 512;
    if (!t_decoderMessages || !message || t_decoderMessages->size() >= MaxMessageBytes)
        return;
    if (!t_decoderMessages->empty())
        *t_decoderMessages += "; ";
    t_decoderMessages->append(message, strnlen(message, MaxMessageBytes));
}

// Collects the decoders' reports for as long as it lives.
class CDecoderReports
{
public:
    CDecoderReports()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { FreeImage_SetOutputMessage(&recordDecoderMessage); });
        t_decoderMessages = &m_text;
    }
    ~CDecoderReports() { t_decoderMessages = nullptr; }
    CDecoderReports(const CDecoderReports&) = delete;
    CDecoderReports& operator=(const CDecoderReports&) = delete;
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Whether the header of a file in `format` describes a picture its bytes can
// back (formats without such a check always pass).
bool headerFits(FREE_IMAGE_FORMAT format, const uint8_t* header, size_t headerBytes, uint64_t fileSize)
{
    if (format == FIF_TARGA)
        return tgaHeaderFits(header, headerBytes, fileSize);
    if (format == FIF_BMP)
    {
        BmpLayout layout;
        return readBmpLayout(header, headerBytes, layout) && bmpHeaderFits(layout, fileSize) &&
               bmpRowsFit(layout, fileSize);
    }
    return true;
}

// headerFits, and for a run-length TGA or BMP the completeness of its runs, on
// a file's bytes.
bool bytesFit(FREE_IMAGE_FORMAT format, const uint8_t* bytes, size_t size)
{
    if (!headerFits(format, bytes, size, size))
        return false;
    if (format == FIF_TARGA)
        return tgaRunsComplete(bytes, size);
    if (format == FIF_BMP)
        return bmpRunsComplete(bytes, size);
    return true;
}

bool fileHeaderFits(FREE_IMAGE_FORMAT format, const std::string& diskPath)
{
    if (format != FIF_TARGA && format != FIF_BMP)
        return true;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(diskPath.c_str(), "rb"), &std::fclose);
    if (!file)
        return true; // the library reports the missing file
    uint8_t header[34];
    const size_t read = std::fread(header, 1, sizeof header, file.get());
    BmpLayout layout;
    const bool runLengthBmp = format == FIF_BMP && readBmpLayout(header, read, layout) &&
                              (layout.compression == 1 || layout.compression == 2);
    if (format == FIF_TARGA || runLengthBmp)
    {
        // Read whole to walk its runs (the decoder reads all of it next anyway).
        std::vector<uint8_t> bytes(header, header + read);
        uint8_t block[65536];
        for (size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;)
            bytes.insert(bytes.end(), block, block + got);
        return bytesFit(format, bytes.data(), bytes.size());
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file.get());
    return size >= 0 && headerFits(format, header, read, uint64_t(size));
}

// Neighbour columns and rows wrap around the image edges.
inline uint32_t before(uint32_t i, uint32_t size)
{
    return (i + size - 1) % size;
}
inline uint32_t after(uint32_t i, uint32_t size)
{
    return (i + 1) % size;
}

CRGBA* rgbaAt(CBitmap::CLevel& level, uint32_t x, uint32_t y)
{
    return reinterpret_cast<CRGBA*>(level.data.data()) + x + y * level.width;
}
const CRGBA& rgbaAt(const CBitmap::CLevel& level, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const CRGBA*>(level.data.data())[x + y * level.width];
}

CBitmap::CLevel makeLevel(uint32_t width, uint32_t height, int32_t pixelType)
{
    CBitmap::CLevel level;
    level.width = width;
    level.height = height;
    level.pixelType = pixelType;
    level.data.assign(size_t(width) * height * CBitmap::getBytesPerPixel(pixelType), 0);
    return level;
}

// The mip chain sizes after level 0 (see buildMipMaps).
std::vector<std::pair<uint32_t, uint32_t>> mipSizes(uint32_t width, uint32_t height)
{
    auto trailingZeros = [](uint32_t v) { return v == 0 ? 0 : __builtin_ctz(v); };
    int levels = 1 + std::max(trailingZeros(width), trailingZeros(height));
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (int i = 1; i < levels; ++i)
    {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        sizes.emplace_back(width, height);
    }
    return sizes;
}

void downSample(const CBitmap::CLevel& src, CBitmap::CLevel& dst)
{
    const bool pairInY = src.width == 1;  // one column: average vertical pairs
    const bool pairInX = src.height == 1; // one row: average horizontal pairs
    const uint32_t bpp = CBitmap::getBytesPerPixel(src.pixelType);
    for (uint32_t y = 0; y < dst.height; ++y)
        for (uint32_t x = 0; x < dst.width; ++x)
        {
            uint32_t sx = pairInY ? 0 : 2 * x;
            uint32_t sy = pairInX ? 0 : 2 * y;
            const uint8_t* a = &src.data[(sx + sy * src.width) * bpp];
            const uint8_t* b;
            const uint8_t* c = nullptr;
            const uint8_t* d = nullptr;
            if (pairInY)
                b = &src.data[(sx + (sy + 1) * src.width) * bpp];
            else if (pairInX)
                b = &src.data[(sx + 1 + sy * src.width) * bpp];
            else
            {
                b = &src.data[(sx + 1 + sy * src.width) * bpp];
                c = &src.data[(sx + (sy + 1) * src.width) * bpp];
                d = &src.data[(sx + 1 + (sy + 1) * src.width) * bpp];
            }
            uint8_t* out = &dst.data[(x + y * dst.width) * bpp];
            for (uint32_t k = 0; k < bpp; ++k)
            {
                if (src.pixelType == CBitmap::PixelRGBA)
                    out[k] = c ? uint8_t((a[k] + b[k] + c[k] + d[k]) >> 2) : uint8_t((a[k] + b[k]) >> 1);
                else
                {
                    int sum = int8_t(a[k]) + int8_t(b[k]);
                    if (c)
                        sum += int8_t(c[k]) + int8_t(d[k]);
                    out[k] = uint8_t(int8_t(c ? sum >> 2 : sum >> 1));
                }
            }
        }
}

// Central differences of the red channel: du, dv per pixel, as signed bytes.
void redDifferences(const CBitmap::CLevel& src, std::vector<int8_t>& du, std::vector<int8_t>& dv)
{
    assert(src.pixelType == CBitmap::PixelRGBA);
    const uint32_t w = src.width, h = src.height;
    du.resize(size_t(w) * h);
    dv.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            du[x + y * w] = int8_t(uint8_t(rgbaAt(src, after(x, w), y).R - rgbaAt(src, before(x, w), y).R));
            dv[x + y * w] = int8_t(uint8_t(rgbaAt(src, x, after(y, h)).R - rgbaAt(src, x, before(y, h)).R));
        }
}

int normaliseComponent(int value, int largest)
{
    return std::clamp(value * 127 / largest, -128, 127);
}

// Texel coordinates and weight along one axis of a bilinear fetch.
struct CAxis
{
    uint32_t i0, i1;
    float t;
};
CAxis bilinearAxis(float coord, uint32_t size, bool wrap)
{
    if (!std::isfinite(coord))
        coord = 0.0f;
    float lower = std::floor(coord);
    CAxis axis;
    axis.t = coord - lower;
    if (axis.t >= 1.0f) // a tiny negative coordinate rounds up to 1
        axis.t = 0.0f;
    int64_t i = static_cast<int64_t>(std::clamp(lower, -1e15f, 1e15f));
    if (wrap)
    {
        int64_t m = i % int64_t(size);
        axis.i0 = uint32_t(m < 0 ? m + size : m);
        axis.i1 = (axis.i0 + 1) % size;
    }
    else
    {
        axis.i0 = uint32_t(std::clamp<int64_t>(i, 0, int64_t(size) - 1));
        axis.i1 = std::min(axis.i0 + 1, size - 1);
    }
    return axis;
}

CRGBA blendWeighted(const CRGBA& a, const CRGBA& b, float t)
{
    int w = std::clamp(static_cast<int>(t * 255.0f), 0, 256);
    auto mix = [w](uint8_t x, uint8_t y) { return uint8_t((x * (256 - w) + y * w) >> 8); };
    CRGBA out;
    out.R = mix(a.R, b.R);
    out.G = mix(a.G, b.G);
    out.B = mix(a.B, b.B);
    out.A = mix(a.A, b.A);
    return out;
}

// One axis of a blit of `length` pixels from source offset s to destination
// offset d: clipped against the source extent, then against the destination
// extent, moving both offsets together. length may end up 0 or below.
void clipBlitAxis(int64_t& s, int64_t& d, int64_t& length, uint32_t sourceExtent, uint32_t destExtent)
{
    if (s < 0)
    {
        length += s;
        d -= s;
        s = 0;
    }
    length = std::min<int64_t>(length, int64_t(sourceExtent) - s);
    if (d < 0)
    {
        length += d;
        s -= d;
        d = 0;
    }
    length = std::min<int64_t>(length, int64_t(destExtent) - d);
}
} // namespace

uint32_t CBitmap::getBytesPerPixel(int32_t pixelType)
{
    return pixelType >= 0 && pixelType < PixelTypeCount ? BytesPerPixel[pixelType] : 0;
}

void CBitmap::create(uint32_t width, uint32_t height, int32_t pixelType)
{
    m_levels.clear();
    m_levels.push_back(makeLevel(width, height, pixelType));
}

uint32_t CBitmap::getPixel(uint32_t x, uint32_t y, uint32_t level) const
{
    const CLevel& l = m_levels[level];
    assert(getBytesPerPixel(l.pixelType) == 4 && x < l.width && y < l.height);
    uint32_t value;
    std::memcpy(&value, &l.data[(x + y * l.width) * 4], 4);
    return value;
}

void CBitmap::getPixel(uint32_t x, uint32_t y, uint32_t level, float rgba[4]) const
{
    const CLevel& l = m_levels[level];
    assert(getBytesPerPixel(l.pixelType) == 16 && x < l.width && y < l.height);
    std::memcpy(rgba, &l.data[(x + y * l.width) * 16], 16);
}

void CBitmap::fill(uint32_t level, uint32_t value)
{
    CLevel& l = m_levels[level];
    assert(getBytesPerPixel(l.pixelType) == 4);
    for (size_t i = 0; i + 4 <= l.data.size(); i += 4)
        std::memcpy(&l.data[i], &value, 4);
}

void CBitmap::blit(const CBitmap& source, int sourceX, int sourceY, int width, int height, int destX,
                   int destY)
{
    if (m_levels.empty() || source.m_levels.empty())
        return;
    const CLevel& src = source.m_levels[0];
    CLevel& dst = m_levels[0];
    if (src.pixelType != dst.pixelType)
    {
        debugPrintf("CBitmap::blit: pixel types differ (%d into %d), nothing copied", int(src.pixelType),
                    int(dst.pixelType));
        return;
    }
    int64_t sx = sourceX, sy = sourceY, w = width, h = height, dx = destX, dy = destY;
    clipBlitAxis(sx, dx, w, src.width, dst.width);
    clipBlitAxis(sy, dy, h, src.height, dst.height);
    if (w <= 0 || h <= 0)
        return;
    const uint32_t bpp = getBytesPerPixel(dst.pixelType);
    for (int64_t row = 0; row < h; ++row)
        std::memcpy(&dst.data[size_t((dx + (dy + row) * dst.width) * bpp)],
                    &src.data[size_t((sx + (sy + row) * src.width) * bpp)], size_t(w * bpp));
}

void CBitmap::makeDefault()
{
    create(16, 16, PixelRGBA);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            *rgbaAt(m_levels[0], x, y) =
                (x == y || x + y == 15) ? CRGBA(255, 0, 0, 255) : CRGBA(0, 0, 0, 255);
}

void CBitmap::makeFromPattern(CRGBA background, CRGBA foreground)
{
    create(16, 16, PixelRGBA);
    for (uint32_t i = 0; i < 256; ++i)
        reinterpret_cast<CRGBA*>(m_levels[0].data.data())[i] =
            QuestionMark[i] == '_' ? background : foreground;
}

void CBitmap::makeChecker(CRGBA odd, CRGBA even)
{
    if (m_levels.empty())
        return;
    CLevel& level = m_levels[0];
    assert(getBytesPerPixel(level.pixelType) == 4);
    for (uint32_t y = 0; y < level.height; ++y)
        for (uint32_t x = 0; x < level.width; ++x)
            *rgbaAt(level, x, y) = ((x + y) & 1) ? odd : even;
}

void CBitmap::CLevel::serial(IMStream& stream)
{
    stream.serialTag(LevelTag);
    stream.serialVersion(0);
    stream.serial(width);
    stream.serial(height);
    stream.serial(pixelType);
    if (stream.isReading() && (pixelType < 0 || pixelType >= PixelTypeCount))
        throw EStreamFormat("bitmap level of unknown pixel type " + std::to_string(pixelType));
    stream.serialBytes(data);
    if (stream.isReading() && uint64_t(width) * height * getBytesPerPixel(pixelType) != data.size())
        throw EStreamFormat("bitmap level of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels of type " + std::to_string(pixelType) + " holds " +
                            std::to_string(data.size()) + " bytes");
}

void CBitmap::serial(IMStream& stream)
{
    stream.serialTag(BitmapTag);
    stream.serialVersion(0);
    if (stream.isReading())
    {
        std::vector<CLevel> levels;
        stream.serialVector(levels);
        m_levels.swap(levels);
    }
    else
        stream.serialVector(m_levels);
}

void CBitmap::load(const std::string& path)
{
    const char* extension = getExtension(path.c_str());
    if (!extension)
        throw std::runtime_error("No extension");
    FREE_IMAGE_FORMAT format;
    if (compareNoCase(extension, ".tga") == 0)
        format = FIF_TARGA;
    else if (compareNoCase(extension, ".jpg") == 0)
        format = FIF_JPEG;
    else if (compareNoCase(extension, ".bmp") == 0)
        format = FIF_BMP;
    else
        throw std::runtime_error("Bad extension");

    addUsedFile(path);
    ImagePtr image;
    CDecoderReports reports;
    if (const std::vector<uint8_t>* bytes = findMemoryFile(path))
    {
        // The library only reads through the handle.
        FIMEMORY* memory =
            FreeImage_OpenMemory(const_cast<BYTE*>(bytes->data()), static_cast<DWORD>(bytes->size()));
        if (memory && bytesFit(format, bytes->data(), bytes->size()))
        {
            image.reset(FreeImage_LoadFromMemory(format, memory, 0));
        }
        if (memory)
            FreeImage_CloseMemory(memory);
        debugPrintf("Opening file from memory (bitmap) : %s", path.c_str());
    }
    else
    {
        const std::string diskPath = resolveFileName(path);
        if (fileHeaderFits(format, diskPath))
            image.reset(FreeImage_Load(format, diskPath.c_str(), 0));
    }
    // A picture the decoder had to complain about is damaged: refused, with
    // the decoder's words logged. (Without a picture the words add nothing to
    // the refusal: "failed to open file" for a missing one.)
    if (image && !reports.text().empty())
    {
        debugPrintf("Damaged image %s : %s", path.c_str(), reports.text().c_str());
        image.reset();
    }
    if (!image)
        throw std::runtime_error("Bmp file loading failed : " + path);

    const uint32_t width = FreeImage_GetWidth(image.get());
    const uint32_t height = FreeImage_GetHeight(image.get());
    const unsigned bpp = FreeImage_GetBPP(image.get());
    CLevel level = makeLevel(width, height, PixelRGBA);
    if (bpp == 24)
    {
        // Rows are padded to 4 bytes: copy them one by one.
        for (uint32_t y = 0; y < height; ++y)
        {
            const BYTE* row = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
            for (uint32_t x = 0; x < width; ++x)
                *rgbaAt(level, x, y) = CRGBA(row[3 * x + 2], row[3 * x + 1], row[3 * x], 255);
        }
    }
    else
    {
        ImagePtr converted;
        FIBITMAP* source = image.get();
        if (bpp != 32 || FreeImage_GetImageType(source) != FIT_BITMAP)
        {
            converted.reset(FreeImage_ConvertTo32Bits(source));
            if (!converted)
                throw std::runtime_error("Not enough memory while converting bitmap to 32 bit format");
            source = converted.get();
        }
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(rgbaAt(level, 0, y), FreeImage_GetScanLine(source, static_cast<int>(y)),
                        size_t(width) * 4);
    }
    m_levels.clear();
    m_levels.push_back(std::move(level));
}

bool CBitmap::loadFromFile(const std::string& path)
{
    try
    {
        load(path);
        return true;
    }
    catch (const std::exception& e)
    {
        debugPrintf("%s", e.what());
    }
    catch (...)
    {
    }
    return false;
}

void CBitmap::saveBMP(const std::string& path) const
{
    if (!isRGBA())
        throw std::runtime_error("Bmp file saving failed : " + path);
    const CLevel& level = m_levels[0];
    ImagePtr image(FreeImage_Allocate(static_cast<int>(level.width), static_cast<int>(level.height), 32,
                                      FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!image)
        throw std::runtime_error("Bmp file saving failed (not enough memory): " + path);
    for (uint32_t y = 0; y < level.height; ++y)
        std::memcpy(FreeImage_GetScanLine(image.get(), static_cast<int>(y)), &rgbaAt(level, 0, y),
                    size_t(level.width) * 4);
    if (!FreeImage_Save(FIF_BMP, image.get(), resolveFileName(path).c_str(), 0))
        throw std::runtime_error("Bmp file saving failed : " + path);
}

namespace
{
unsigned DLL_CALLCONV writeToFile(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return unsigned(std::fwrite(buffer, size, count, static_cast<FILE*>(handle)));
}

int DLL_CALLCONV seekInFile(fi_handle handle, long offset, int origin)
{
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

long DLL_CALLCONV tellInFile(fi_handle handle)
{
    return std::ftell(static_cast<FILE*>(handle));
}
} // namespace

bool CBitmap::saveNewBMP(const std::string& path) const
{
    if (!isRGBA())
        throw std::runtime_error("Bmp file saving failed : " + path);
    struct stat info;
    const std::string diskPath = resolveFileName(path);
    if (::lstat(diskPath.c_str(), &info) == 0)
        return false;
    // O_EXCL: never a file (or a link's target) that appeared meanwhile.
    const int descriptor = ::open(diskPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
    {
        if (errno == EEXIST)
            return false;
        throw std::runtime_error("Bmp file saving failed : " + path + " (" + std::strerror(errno) + ")");
    }
    FILE* file = ::fdopen(descriptor, "wb");
    if (!file)
    {
        ::close(descriptor);
        ::unlink(diskPath.c_str());
        throw std::runtime_error("Bmp file saving failed (not enough memory): " + path);
    }
    const CLevel& level = m_levels[0];
    ImagePtr image(FreeImage_Allocate(static_cast<int>(level.width), static_cast<int>(level.height), 32,
                                      FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    bool written = false;
    if (image)
    {
        for (uint32_t y = 0; y < level.height; ++y)
            std::memcpy(FreeImage_GetScanLine(image.get(), static_cast<int>(y)), &rgbaAt(level, 0, y),
                        size_t(level.width) * 4);
        FreeImageIO io = {};
        io.write_proc = &writeToFile;
        io.seek_proc = &seekInFile;
        io.tell_proc = &tellInFile;
        written = FreeImage_SaveToHandle(FIF_BMP, image.get(), &io, file, 0) && std::fflush(file) == 0 &&
                  !std::ferror(file);
    }
    written = std::fclose(file) == 0 && written;
    if (!written)
    {
        ::unlink(diskPath.c_str());
        throw std::runtime_error(image ? "Bmp file saving failed : " + path
                                       : "Bmp file saving failed (not enough memory): " + path);
    }
    return true;
}

void CBitmap::convertTo(int32_t pixelType)
{
    if (pixelType != PixelRGBA)
        return;
    for (CLevel& level : m_levels)
    {
        if (level.pixelType != PixelAlpha8 && level.pixelType != PixelLuminance8 &&
            level.pixelType != PixelRGBAFloat)
            continue;
        CLevel converted = makeLevel(level.width, level.height, PixelRGBA);
        const size_t count = size_t(level.width) * level.height;
        CRGBA* out = reinterpret_cast<CRGBA*>(converted.data.data());
        for (size_t i = 0; i < count; ++i)
        {
            if (level.pixelType == PixelRGBAFloat)
            {
                float f[4];
                std::memcpy(f, &level.data[i * 16], 16);
                auto channel = [](float v) { return static_cast<int>(std::clamp(v * 255.0f, 0.0f, 255.0f)); };
                out[i] = CRGBA(channel(f[0]), channel(f[1]), channel(f[2]), channel(f[3]));
            }
            else
            {
                uint8_t v = level.data[i];
                out[i] = CRGBA(v, v, v, v);
            }
        }
        level = std::move(converted);
    }
}

void CBitmap::removeMipMaps()
{
    if (m_levels.size() > 1)
        m_levels.resize(1);
}

void CBitmap::allocateMipChain()
{
    if (m_levels.empty())
        return;
    removeMipMaps();
    const int32_t type = m_levels[0].pixelType;
    for (const auto& size : mipSizes(m_levels[0].width, m_levels[0].height))
        m_levels.push_back(makeLevel(size.first, size.second, type));
}

void CBitmap::buildMipMaps()
{
    allocateMipChain();
    const int32_t type = m_levels.empty() ? PixelNone : m_levels[0].pixelType;
    if (type != PixelRGBA && type != PixelDUDV)
        return;
    for (size_t i = 1; i < m_levels.size(); ++i)
        downSample(m_levels[i - 1], m_levels[i]);
}

void CBitmap::toDUDV(const CBitmap& source, bool normalise)
{
    assert(!source.isEmpty());
    const CLevel& src = source.m_levels[0];
    std::vector<int8_t> du, dv;
    redDifferences(src, du, dv);
    int largest = 0;
    for (size_t i = 0; i < du.size(); ++i)
        largest = std::max({largest, std::abs(int(du[i])), std::abs(int(dv[i]))});
    if (largest == 0)
        largest = 1;
    CLevel level = makeLevel(src.width, src.height, PixelDUDV);
    for (size_t i = 0; i < du.size(); ++i)
    {
        int u = du[i], v = dv[i];
        if (normalise)
        {
            u = normaliseComponent(u, largest);
            v = normaliseComponent(v, largest);
        }
        level.data[2 * i] = uint8_t(int8_t(u));
        level.data[2 * i + 1] = uint8_t(int8_t(v));
    }
    m_levels.clear();
    m_levels.push_back(std::move(level));
}

void CBitmap::toDUDVPackedAsRGBA(const CBitmap& source, bool normalise)
{
    assert(!source.isEmpty());
    const CLevel& src = source.m_levels[0];
    std::vector<int8_t> du, dv;
    redDifferences(src, du, dv);
    CLevel level = makeLevel(src.width, src.height, PixelRGBA);
    CRGBA* out = reinterpret_cast<CRGBA*>(level.data.data());
    int largest = 0;
    for (size_t i = 0; i < du.size(); ++i)
    {
        out[i] = CRGBA(uint8_t(du[i] + 127), uint8_t(dv[i] + 127), 127, 255);
        largest = std::max({largest, std::abs(int(out[i].R) - 127), std::abs(int(out[i].G) - 127)});
    }
    if (normalise)
    {
        if (largest == 0)
            largest = 1;
        for (size_t i = 0; i < du.size(); ++i)
        {
            out[i].R = uint8_t(normaliseComponent(int(out[i].R) - 127, largest) + 127);
            out[i].G = uint8_t(normaliseComponent(int(out[i].G) - 127, largest) + 127);
        }
    }
    m_levels.clear();
    m_levels.push_back(std::move(level));
}

void CBitmap::toNormalMap(CBitmap& source, bool mipMaps)
{
    assert(!source.isEmpty());
    if (mipMaps)
        source.buildMipMaps();
    const CLevel& base = source.m_levels[0];
    create(base.width, base.height, PixelRGBA);
    if (mipMaps)
        allocateMipChain();
    for (size_t i = 0; i < m_levels.size() && i < source.m_levels.size(); ++i)
    {
        const CLevel& src = source.m_levels[i];
        CLevel& dst = m_levels[i];
        assert(src.pixelType == PixelRGBA && src.width == dst.width && src.height == dst.height);
        const uint32_t w = src.width, h = src.height;
        auto height = [&](uint32_t x, uint32_t y) { return rgbaAt(src, x, y).R / 255.0f; };
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint32_t xm = before(x, w), xp = after(x, w), ym = before(y, h), yp = after(y, h);
                float sx = (height(xm, ym) + 2 * height(xm, y) + height(xm, yp)) -
                           (height(xp, ym) + 2 * height(xp, y) + height(xp, yp));
                float sy = (height(xm, yp) + 2 * height(x, yp) + height(xp, yp)) -
                           (height(xm, ym) + 2 * height(x, ym) + height(xp, ym));
                float length = std::sqrt(sx * sx + sy * sy + 1.0f);
                float nx = sx / length, ny = sy / length, nz = 1.0f / length;
                *rgbaAt(dst, x, y) = CRGBA(int((nx + 1) * 127.5f), int((ny + 1) * 127.5f),
                                           int((nz + 1) * 127.5f), rgbaAt(src, x, y).A);
            }
    }
}

void CBitmap::sampleBilinear(uint32_t level, float u, float v, CRGBA& result, bool wrapU, bool wrapV) const
{
    const CLevel& l = m_levels[level];
    assert(l.pixelType == PixelRGBA && l.width > 0 && l.height > 0);
    CAxis ax = bilinearAxis(u * float(l.width), l.width, wrapU);
    CAxis ay = bilinearAxis(v * float(l.height), l.height, wrapV);
    CRGBA left = blendWeighted(rgbaAt(l, ax.i0, ay.i0), rgbaAt(l, ax.i0, ay.i1), ay.t);
    CRGBA right = blendWeighted(rgbaAt(l, ax.i1, ay.i0), rgbaAt(l, ax.i1, ay.i1), ay.t);
    result = blendWeighted(left, right, ax.t);
}

void CBitmap::sampleBilinearFloat(uint32_t level, float u, float v, float result[4], bool wrapU,
                                  bool wrapV) const
{
    const CLevel& l = m_levels[level];
    assert(l.pixelType == PixelRGBAFloat && l.width > 0 && l.height > 0);
    CAxis ax = bilinearAxis(u * float(l.width), l.width, wrapU);
    CAxis ay = bilinearAxis(v * float(l.height), l.height, wrapV);
    auto texel = [&](uint32_t x, uint32_t y, int k)
    {
        float f[4];
        std::memcpy(f, &l.data[(x + y * l.width) * 16], 16);
        return f[k];
    };
    for (int k = 0; k < 4; ++k)
    {
        float left = (1 - ay.t) * texel(ax.i0, ay.i0, k) + ay.t * texel(ax.i0, ay.i1, k);
        float right = (1 - ay.t) * texel(ax.i1, ay.i0, k) + ay.t * texel(ax.i1, ay.i1, k);
        result[k] = (1 - ax.t) * left + ax.t * right;
    }
}

void initImageLibrary()
{
    FreeImage_Initialise(TRUE);
}

void releaseImageLibrary()
{
    FreeImage_DeInitialise();
}
} // namespace Util
