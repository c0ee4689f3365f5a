// System-memory image: one or more mip levels of one pixel type.
//
// Level 0 is the full image, level i + 1 the next smaller one. A level holds
// width x height pixels of its type, rows one after another without padding,
// pixel (x, y) at byte (x + y * width) * bytesPerPixel; that size invariant
// holds for every level, also for levels read from a stream. Images decoded
// from files keep the image library's bottom-up row order: level row 0 is the
// picture's bottom row (saving writes them back the same way).
#pragma once

#include "util/rgba.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Util
{
class IMStream;

class CBitmap
{
public:
    // Pixel types (the stored numbers).
    enum EPixelType : int32_t
    {
        PixelNone = 0,
        PixelRGBA = 1,       // a CRGBA: blue, green, red, alpha
        PixelDUDV = 2,       // signed 8-bit du, then dv
        PixelAlpha8 = 3,     // one byte
        PixelLuminance8 = 4, // one byte
        PixelRGBAFloat = 5,  // four floats red, green, blue, alpha
        PixelRGFloat = 6,    // two floats
        PixelTypeCount = 7
    };

    struct CLevel
    {
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t pixelType = PixelNone;
        std::vector<uint8_t> data;

        // Tag 'pmpm', version 0, width, height, type, data as a byte vector.
        // Reading refuses (EStreamFormat) a type outside the table or a data
        // size other than width x height x bytes per pixel.
        void serial(IMStream& stream);
    };

    // Bytes per pixel of a type (0 for a type outside the table).
    static uint32_t getBytesPerPixel(int32_t pixelType);

    // Replaces all content by one zero-filled level.
    void create(uint32_t width, uint32_t height, int32_t pixelType);
    void clear() { m_levels.clear(); }
    bool isEmpty() const { return m_levels.empty(); }
    // A first level exists and is RGBA.
    bool isRGBA() const { return !m_levels.empty() && m_levels[0].pixelType == PixelRGBA; }

    // Level access; the level must exist.
    uint32_t getWidth(uint32_t level = 0) const { return m_levels[level].width; }
    uint32_t getHeight(uint32_t level = 0) const { return m_levels[level].height; }
    int32_t getPixelType(uint32_t level = 0) const { return m_levels[level].pixelType; }
    uint32_t getLevelCount() const { return static_cast<uint32_t>(m_levels.size()); }
    uint8_t* getLevelData(uint32_t level) { return m_levels[level].data.data(); }
    const uint8_t* getLevelData(uint32_t level) const { return m_levels[level].data.data(); }
    // Level 0's bytes, null when empty.
    uint8_t* getPixels() { return m_levels.empty() ? nullptr : m_levels[0].data.data(); }
    const uint8_t* getPixels() const { return m_levels.empty() ? nullptr : m_levels[0].data.data(); }

    // A 4-byte pixel as its 32-bit value (a CRGBA reads 0xAARRGGBB).
    uint32_t getPixel(uint32_t x, uint32_t y, uint32_t level = 0) const;
    // A four-float pixel (red, green, blue, alpha).
    void getPixel(uint32_t x, uint32_t y, uint32_t level, float rgba[4]) const;
    // Sets every pixel of a 4-byte level.
    void fill(uint32_t level, uint32_t value);

    // Copies a rectangle of the source's level 0 into level 0, clipped to the
    // source, then to this bitmap (a negative corner moves the other corner
    // by the same amount). Bitmaps of different pixel types copy nothing and
    // log one line.
    void blit(const CBitmap& source, int sourceX, int sourceY, int width, int height, int destX, int destY);

    // 16 x 16 RGBA: opaque black with opaque red diagonals.
    void makeDefault();
    // 16 x 16 RGBA question mark: `background` where the picture has '_',
    // `foreground` elsewhere.
    void makeFromPattern(CRGBA background, CRGBA foreground);
    // Level 0 (4-byte pixels) as a one-pixel checkerboard: `odd` where x + y
    // is odd, `even` where it is even.
    void makeChecker(CRGBA odd, CRGBA even);

    // Tag 'pmtb', version 0, then the levels; reading replaces the levels
    // (and leaves them unchanged when the data is refused).
    void serial(IMStream& stream);

    // Decodes a ".tga", ".jpg" or ".bmp" image (extension compared without
    // regard to case) into one RGBA level, from the memory files first, then
    // the disk. Throws std::runtime_error "Bad extension", "No extension",
    // "Bmp file loading failed : <path>" or "Not enough memory while converting
    // bitmap to 32 bit format"; a failed load keeps the previous content.
    // A damaged file (an uncompressed TGA cut short, or any file whose
    // decoder complains, such as a JPEG cut short) is refused the same way;
    // the decoder's words are logged as "Damaged image <path> : <words>".
    void load(const std::string& path);
    // load, with a failure logged and reported as false.
    bool loadFromFile(const std::string& path);
    // Writes level 0 (RGBA only) as a 32-bit BMP file. Throws
    // "Bmp file saving failed (not enough memory): <path>" or
    // "Bmp file saving failed : <path>".
    void saveBMP(const std::string& path) const;
    // saveBMP into a file it creates: false, writing nothing, when the name is
    // taken (a file, a link or a folder, also one whose name differs only in
    // letter case, which the program's readers would take for it). Throws as
    // saveBMP; a file it could not write whole is removed.
    bool saveNewBMP(const std::string& path) const;

    // Converts every level to RGBA (the only supported target): one-byte types
    // go to all four channels, four floats are scaled by 255 and clamped;
    // DU/DV and two-float levels are left as they are.
    void convertTo(int32_t pixelType);
    void removeMipMaps();
    // Levels down to the point where the dimension with the most trailing zero
    // bits reaches its odd part (the full chain to 1 x 1 for powers of two),
    // each averaged from the one before (RGBA and DU/DV; other types zero).
    void buildMipMaps();
    // The same chain, zero-filled.
    void allocateMipChain();

    // One DU/DV level from the red channel of the source's level 0: central
    // differences with wrapping neighbours; optionally scaled so that the
    // largest magnitude becomes 127.
    void toDUDV(const CBitmap& source, bool normalise);
    // The same differences packed into RGBA around 127 (blue 127, alpha 255).
    void toDUDVPackedAsRGBA(const CBitmap& source, bool normalise);
    // An RGBA normal map from the source's red channel (Sobel slopes); with
    // `mipMaps` the source gets its mip chain and every level is converted.
    void toNormalMap(CBitmap& source, bool mipMaps);

    // Bilinear fetch of an RGBA level at (u, v) in texture units, wrapping or
    // clamping per axis.
    void sampleBilinear(uint32_t level, float u, float v, CRGBA& result, bool wrapU, bool wrapV) const;
    // The same on a four-float level, with float blends.
    void sampleBilinearFloat(uint32_t level, float u, float v, float result[4], bool wrapU, bool wrapV) const;

    const std::vector<CLevel>& getLevels() const { return m_levels; }

private:
    std::vector<CLevel> m_levels;
};

// Image-library set-up, once at start-up, and its release at the end.
void initImageLibrary();
void releaseImageLibrary();
} // namespace Util
