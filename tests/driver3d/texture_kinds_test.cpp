/*
 * Exercises the kinds of texture that supply bitmaps: in memory, from a file, from a functor, as
 * volume slices and as cube faces. The common path is a request for a bitmap, which loads or
 * computes it, converts it and adds mip levels if the mipmaps flag is set. The flag is therefore
 * set before the request, and a file texture has to release its bitmap before a new flag shows.
 * The remaining tests cover share names, which identify equal textures, and the serial forms,
 * including damaged input.
 */
#include "driver3d/cubic_texture_composite.h"
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/driver_loader.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_2d_proc.h"
#include "driver3d/texture_3d_bitmap.h"
#include "util/bitmap.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"

#include "log_capture.h"
#include "temp_dir.h"
#include "tga_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Driver3D;

namespace
{
class TextureKinds : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. Image files need the library set up before
    // they are decoded, and the streams need the classes registered, because a serialised pointer
    // carries a class name from which the object is created again.
    static void SetUpTestSuite()
    {
        Util::initImageLibrary();
        registerClasses();
    }
};

// Records the coordinates it is asked for; colours encode them.
class CRecordingFn : public I2DTexFn
{
public:
    // Both pointers are borrowed. The vector and the counter must outlive the functor, whose
    // destructor still writes to the counter, so the tests declare them before the texture that
    // owns the functor.
    explicit CRecordingFn(std::vector<std::pair<float, float>>* seen, int* deaths)
        : m_seen(seen), m_deaths(deaths)
    {
    }
    ~CRecordingFn() override { ++*m_deaths; }
    // The coordinates go into red and green as whole hundredths: u = 0.5, v = 0.5 gives (50, 50,
    // 7, 255). A texel can thus be traced back to the call that made it.
    void eval(Util::CRGBA& colour, float u, float v) override
    {
        m_seen->emplace_back(u, v);
        colour.set(int(u * 100), int(v * 100), 7, 255);
    }

private:
    std::vector<std::pair<float, float>>* m_seen;
    int* m_deaths;
};

// Keeps the directions in call order, which the face test relies on to find a texel by index. The
// vector has no lock, so the calls must come from one thread.
class CDirectionFn : public ICubicTextureFn
{
public:
    explicit CDirectionFn(std::vector<Util::CVector>* seen) : m_seen(seen) {}
    void eval(Util::CRGBA& colour, const Util::CVector& d) override
    {
        m_seen->push_back(d);
        colour.set(0, 0, 0, 255);
    }

private:
    std::vector<Util::CVector>* m_seen;
};

// Colours from the direction's bits; declared pure or not, and counting its
// calls (from any thread).
class CHashFn : public ICubicTextureFn
{
public:
    CHashFn(bool pure, std::atomic<int>* calls) : m_pure(pure), m_calls(calls) {}
    void eval(Util::CRGBA& colour, const Util::CVector& d) override
    {
        // Atomic because a functor declared pure may be called from several threads at once; a
        // plain counter could lose calls and spoil the exact totals.
        ++*m_calls;
        uint32_t bits[3];
        // Copies the raw bits of the floats, so the hash works on the exact direction and not on a
        // rounded one. Bands that computed a direction even slightly differently would then be
        // likely to show up as other colours.
        std::memcpy(bits, &d.x, 4);
        std::memcpy(bits + 1, &d.y, 4);
        std::memcpy(bits + 2, &d.z, 4);
        const uint32_t h = bits[0] * 2654435761u ^ bits[1] * 40503u ^ bits[2];
        colour.set(int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255), int(h >> 24));
    }
    bool isPure() const override { return m_pure; }

private:
    bool m_pure;
    std::atomic<int>* m_calls;
};

// Writes through the pointer form, which puts an object id and the class name before the object's
// own data. Calling serial on the object directly gives that data alone. The named local is needed
// because serialPtr takes its pointer by reference.
std::vector<uint8_t> written(Util::IStreamable& object)
{
    Util::CMemoryStream out(true);
    Util::IStreamable* pointer = &object;
    out.serialPtr(pointer);
    return out.getBuffer();
}

// The caller owns the result. If the stream holds another class the cast gives null; that is only
// noted here, since a fatal gtest assertion cannot be used in a function that returns a value, so
// callers assert on the pointer before using it.
template <class T> T* readBack(const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    Util::IStreamable* object = nullptr;
    in.serialPtr(object);
    T* typed = dynamic_cast<T*>(object);
    EXPECT_NE(nullptr, typed);
    return typed;
}
} // namespace

// The values every kind gives to the texture base's slots.
TEST_F(TextureKinds, BaseSlotValues)
{
    CTexture2DBitmap bitmap;
    bitmap.bitmap().create(8, 4, Util::CBitmap::PixelRGBA);
    CTexture2DFile file("a.tga", CTexture2DFile::RGBA);
    // Declared before proc, so that both are still alive when proc destroys its functor at the end
    // of the test.
    int deaths = 0;
    std::vector<std::pair<float, float>> seen;
    CTexture2DProc proc(new CRecordingFn(&seen, &deaths), 32, 16, "proc");
    CTexture3DBitmap volume;
    volume.slices().resize(2);
    volume.slices()[0].create(4, 2, Util::CBitmap::PixelRGBA);
    std::unique_ptr<CCubicTextureProc> cube(normalizerCubeMap(8));
    CCubicTextureComposite composite;

    struct Row
    {
        CTexture* texture;
        bool shared;
        int type, dimension, width, height;
    };
    // The size comes from whatever each kind already has: the memory bitmap and the first slice
    // know theirs, and the procedural texture was given one. The file texture has loaded nothing
    // yet and reports 0 by 0, as both cube kinds do, even the one built with edge 8.
    const Row rows[] = {
        {&bitmap, false, TEXTURE_2D, 2, 8, 4},     {&file, true, TEXTURE_2D, 2, 0, 0},
        {&proc, true, TEXTURE_2D, 2, 32, 16},      {&volume, false, TEXTURE_VOLUME, 3, 4, 2},
        {cube.get(), true, TEXTURE_CUBE, 3, 0, 0}, {&composite, true, TEXTURE_CUBE, 3, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type * 10 + row.dimension);
        EXPECT_TRUE(row.texture->isStatic());
        EXPECT_EQ(row.shared, row.texture->isShared());
        EXPECT_FALSE(row.texture->needsRefresh());
        EXPECT_EQ(row.type, row.texture->getType());
        EXPECT_EQ(row.dimension, row.texture->getDimension());
        EXPECT_EQ(row.width, row.texture->getWidth());
        EXPECT_EQ(row.height, row.texture->getHeight());
    }
    // With no slices there is no first slice to ask, so the width has to be 0 instead of an access
    // outside the list.
    CTexture3DBitmap empty;
    EXPECT_EQ(0, empty.getWidth());
}

// The format is part of the share name, so one file opened in two formats is not taken for one
// texture. The plain numbers pin the enum values, which are also what the serial form stores. A
// format outside 0 to 5 has an empty share name.
TEST_F(TextureKinds, FileShareNamesByFormat)
{
    const struct
    {
        int format;
        const char* name;
    } rows[] = {
        {0, "@fileTexRGBA@:dir/rock.tga"},
        {1, "@fileTexDUDV@:dir/rock.tga"},
        {2, "@fileTexDUDVPackedAsRGBA@:dir/rock.tga"},
        {3, "@fileTexNormalMap@:dir/rock.tga"},
        {4, "@fileTexDUDVNormalized@:dir/rock.tga"},
        {5, "@fileTexDUDVPackedAsRGBANormalized@:dir/rock.tga"},
        {6, ""},
        {-1, ""},
    };
    for (const auto& row : rows)
    {
        CTexture2DFile texture("dir/rock.tga", CTexture2DFile::TFormat(row.format));
        EXPECT_EQ(row.name, texture.getShareName()) << row.format;
        EXPECT_EQ("dir/rock.tga", texture.getFileName());
        EXPECT_EQ("", texture.getAuxiliaryName());
    }
    // An unknown format gives no bitmap at all, unlike a missing file in a known format, which
    // gives the default one.
    CTexture2DFile unknown("dir/rock.tga", CTexture2DFile::TFormat(9));
    EXPECT_EQ(nullptr, unknown.getBitmap());
}

TEST_F(TextureKinds, FileLoadsConvertsAndReloadsAfterRelease)
{
    TempDir dir;
    const std::vector<Util::CRGBA> texels = HostTest::sampleTexels();
    dir.write("pic.tga", HostTest::makeTga(4, 2, texels));
    const std::string path = dir.path() + "/pic.tga";

    CTexture2DFile rgba(path, CTexture2DFile::RGBA);
    // Set before the first request, because the levels are made when the file is loaded.
    rgba.mipmaps = false;
    Util::CBitmap* bitmap = rgba.getBitmap();
    ASSERT_NE(nullptr, bitmap);
    ASSERT_EQ(4u, bitmap->getWidth());
    ASSERT_EQ(2u, bitmap->getHeight());
    EXPECT_EQ(1u, bitmap->getLevelCount());
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(texels[y * 4 + x].toUint32(), bitmap->getPixel(x, y)) << x << "," << y;

    // Mip levels when asked for; released bitmaps are loaded again.
    rgba.mipmaps = true;
    // The loaded bitmap is kept with its one level, so it must be released before the changed flag
    // can take effect. The next request reads the file again and makes 4x2, 2x1 and 1x1, which is
    // 3 levels.
    rgba.releaseBitmaps();
    EXPECT_EQ(3u, rgba.getBitmap()->getLevelCount());

    // Each conversion gives what the bitmap's own conversion gives.
    Util::CBitmap source;
    source.load(path);
    const struct
    {
        CTexture2DFile::TFormat format;
        int pixelType;
    } rows[] = {
        {CTexture2DFile::DUDV, Util::CBitmap::PixelDUDV},
        {CTexture2DFile::DUDVNormalized, Util::CBitmap::PixelDUDV},
        {CTexture2DFile::DUDVPackedAsRGBA, Util::CBitmap::PixelRGBA},
        {CTexture2DFile::DUDVPackedAsRGBANormalized, Util::CBitmap::PixelRGBA},
        {CTexture2DFile::NormalMap, Util::CBitmap::PixelRGBA},
    };
    for (const auto& row : rows)
    {
        CTexture2DFile texture(path, row.format);
        texture.mipmaps = false;
        Util::CBitmap expected;
        // Builds the expected bitmap from the same source through the bitmap class, so the test
        // checks which conversion and which normalising flag a format selects, not the arithmetic
        // of the conversion. The default branch serves the two packed formats.
        switch (row.format)
        {
        case CTexture2DFile::DUDV:
        case CTexture2DFile::DUDVNormalized:
            expected.toDUDV(source, row.format == CTexture2DFile::DUDVNormalized);
            break;
        case CTexture2DFile::NormalMap:
            expected.toNormalMap(source, false);
            break;
        default:
            expected.toDUDVPackedAsRGBA(source, row.format == CTexture2DFile::DUDVPackedAsRGBANormalized);
        }
        Util::CBitmap* converted = texture.getBitmap();
        ASSERT_NE(nullptr, converted);
        EXPECT_EQ(row.pixelType, converted->getPixelType()) << row.format;
        EXPECT_EQ(expected.getLevels()[0].data, converted->getLevels()[0].data) << row.format;
    }
}

// A normal map's smaller levels come from the conversion itself, asked for by its second argument.
// Each level is compared, because levels added afterwards by ordinary scaling could agree at level
// 0 and differ below it.
TEST_F(TextureKinds, NormalMapBuildsItsOwnMipLevels)
{
    TempDir dir;
    dir.write("pic.tga", HostTest::makeTga(4, 2, HostTest::sampleTexels()));
    CTexture2DFile texture(dir.path() + "/pic.tga", CTexture2DFile::NormalMap);
    texture.mipmaps = true;
    Util::CBitmap source;
    source.load(dir.path() + "/pic.tga");
    Util::CBitmap expected;
    expected.toNormalMap(source, true);
    Util::CBitmap* bitmap = texture.getBitmap();
    // Fatal on purpose: the loop runs over the expected levels and indexes the texture's own list
    // with the same number.
    ASSERT_EQ(expected.getLevelCount(), bitmap->getLevelCount());
    for (uint32_t level = 0; level < expected.getLevelCount(); ++level)
        EXPECT_EQ(expected.getLevels()[level].data, bitmap->getLevels()[level].data) << level;
}

TEST_F(TextureKinds, MissingFileGivesTheDefaultBitmapAndALogLine)
{
    // Capturing has to start before the request, since the line is logged while the bitmap is
    // being built, not when the texture is constructed.
    LogCapture log;
    CTexture2DFile texture("no/such/file.tga", CTexture2DFile::RGBA);
    texture.mipmaps = false;
    Util::CBitmap* bitmap = texture.getBitmap();
    ASSERT_NE(nullptr, bitmap);
    EXPECT_NE(std::string::npos,
              log.text().find("Can't find texture no/such/file.tga, building default texture"));
    Util::CBitmap expected;
    expected.makeDefault();
    ASSERT_EQ(16u, bitmap->getWidth());
    EXPECT_EQ(expected.getLevels()[0].data, bitmap->getLevels()[0].data);
    // Texels (3, 3) and (3, 4) have different colours, which places a border of the default
    // pattern between rows 3 and 4.
    EXPECT_EQ(0xFFFF0000u, bitmap->getPixel(3, 3));
    EXPECT_EQ(0xFF000000u, bitmap->getPixel(3, 4));
}

// A file that is there but does not decode is named as damaged, with the
// loader's own text; only a file that is not there is "Can't find".
TEST_F(TextureKinds, DamagedFileIsNamedAsDamagedNotAsMissing)
{
    TempDir dir;
    // Forty equal bytes make a file that exists and can be opened but does not decode, which
    // separates this case from the missing file above.
    dir.write("broken.tga", std::string(40, '\x7f'));
    LogCapture log;
    CTexture2DFile texture(dir.path() + "/broken.tga", CTexture2DFile::RGBA);
    texture.mipmaps = false;
    Util::CBitmap* bitmap = texture.getBitmap();
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(16u, bitmap->getWidth());
    EXPECT_EQ(std::string::npos, log.text().find("Can't find texture")) << log.text();
    // The path appears twice: once from the texture and once inside the loader's own message,
    // which says Bmp even for this .tga name.
    EXPECT_NE(std::string::npos, log.text().find("Damaged texture " + dir.path() +
                                                 "/broken.tga (Bmp file loading failed : " + dir.path() +
                                                 "/broken.tga), building default texture"))
        << log.text();
}

TEST_F(TextureKinds, BitmapTextureBuildsMipLevelsOnce)
{
    CTexture2DBitmap texture;
    texture.bitmap().create(4, 4, Util::CBitmap::PixelRGBA);
    texture.bitmap().fill(0, 0xFF102030);
    EXPECT_EQ("", texture.getShareName());
    // Levels 4x4, 2x2 and 1x1 are added at the first request. The next request returns the bitmap
    // without adding further ones. One colour fills level 0, so level 2, the third argument below,
    // must hold that same colour.
    EXPECT_EQ(3u, texture.getBitmap()->getLevelCount());
    EXPECT_EQ(0xFF102030u, texture.getBitmap()->getPixel(0, 0, 2));
    texture.releaseBitmaps();
    // After a release the bitmap is empty, not null. This kind has no file or functor to rebuild
    // from, so its data is gone for good.
    EXPECT_TRUE(texture.getBitmap()->isEmpty());
}

TEST_F(TextureKinds, ProceduralTextureSamplesTexelCorners)
{
    int deaths = 0;
    std::vector<std::pair<float, float>> seen;
    {
        CTexture2DProc texture(new CRecordingFn(&seen, &deaths), 4, 2, "ramp");
        texture.mipmaps = false;
        EXPECT_EQ("ramp", texture.getShareName());
        Util::CBitmap* bitmap = texture.getBitmap();
        // One call per texel, row by row: 4 x 2 = 8, so the second row starts at index 4. The
        // coordinates are x / width and y / height, giving 0 to 0.75 across and 0 or 0.5 down; 1
        // is not reached.
        ASSERT_EQ(8u, seen.size());
        const float us[] = {0.f, 0.25f, 0.5f, 0.75f};
        for (int x = 0; x < 4; ++x)
        {
            EXPECT_FLOAT_EQ(us[x], seen[x].first);
            EXPECT_FLOAT_EQ(0.f, seen[x].second);
            EXPECT_FLOAT_EQ(0.5f, seen[4 + x].second);
        }
        EXPECT_EQ(Util::CRGBA(50, 50, 7, 255).toUint32(), bitmap->getPixel(2, 1));
        // Rebuilt on every request.
        texture.mipmaps = true;
        // The three levels 4x2, 2x1 and 1x1 cost 8 further calls, not more, so the functor fills
        // level 0 and the smaller levels are scaled from it.
        EXPECT_EQ(3u, texture.getBitmap()->getLevelCount());
        EXPECT_EQ(16u, seen.size());
        EXPECT_EQ(0, deaths);
    }
    // The texture owns its functor: it outlives both requests and is deleted once, together with
    // the texture.
    EXPECT_EQ(1, deaths);
}

// A direction starts at the face's corner and moves by 2 / 4 = 0.5 per texel, so the last of four
// columns is 1.5 away from the first. On face 0, x stays 1 while z falls from 1 to -0.5 along a
// row and y does the same down a column. The directions reach the functor without being
// normalised.
TEST_F(TextureKinds, CubeFacesFollowTheFaceTable)
{
    // Corner, last column of row 0, first column of the last row, per face.
    const struct
    {
        Util::CVector corner, rowEnd, columnEnd;
    } rows[] = {
        {{1, 1, 1}, {1, 1, -0.5f}, {1, -0.5f, 1}},   {{-1, 1, -1}, {-1, 1, 0.5f}, {-1, -0.5f, -1}},
        {{-1, 1, -1}, {0.5f, 1, -1}, {-1, 1, 0.5f}}, {{-1, -1, 1}, {0.5f, -1, 1}, {-1, -1, -0.5f}},
        {{-1, 1, 1}, {0.5f, 1, 1}, {-1, -0.5f, 1}},  {{1, 1, -1}, {-0.5f, 1, -1}, {1, -0.5f, -1}},
    };
    std::vector<Util::CVector> seen;
    CCubicTextureProc cube(new CDirectionFn(&seen), 4, "dirs");
    cube.mipmaps = false;
    for (int face = 0; face < 6; ++face)
    {
        // Cleared for each face, so that indexes 0, 3 and 12 always mean the first texel, the end
        // of row 0 and the start of row 3.
        seen.clear();
        Util::CBitmap* bitmap = cube.getFaceBitmap(face);
        ASSERT_NE(nullptr, bitmap);
        EXPECT_EQ(4u, bitmap->getWidth());
        EXPECT_EQ(1u, bitmap->getLevelCount());
        ASSERT_EQ(16u, seen.size());
        const auto near = [](const Util::CVector& a, const Util::CVector& b) {
            return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f &&
                   std::fabs(a.z - b.z) < 1e-6f;
        };
        EXPECT_TRUE(near(rows[face].corner, seen[0])) << face;
        EXPECT_TRUE(near(rows[face].rowEnd, seen[3])) << face;
        EXPECT_TRUE(near(rows[face].columnEnd, seen[12])) << face;
    }
    // A face number just past the end gives null instead of a bitmap.
    EXPECT_EQ(nullptr, cube.getFaceBitmap(6));
}

// A pure functor's large faces are computed in bands on several threads: the
// texels must be those of one thread, each computed once. 340 rows make three
// bands, the last one shorter.
TEST_F(TextureKinds, PureFunctorFacesMatchTheOneThreadFaces)
{
    std::atomic<int> pureCalls{0}, plainCalls{0};
    CCubicTextureProc pure(new CHashFn(true, &pureCalls), 340, "pure");
    CCubicTextureProc plain(new CHashFn(false, &plainCalls), 340, "plain");
    // With mip levels off the comparison covers the whole bitmap, and the time goes into the faces
    // themselves.
    pure.mipmaps = plain.mipmaps = false;
    for (int face = 0; face < 6; ++face)
    {
        const Util::CBitmap* a = pure.getFaceBitmap(face);
        const Util::CBitmap* b = plain.getFaceBitmap(face);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(0, std::memcmp(a->getPixels(), b->getPixels(), size_t(340) * 340 * 4)) << "face " << face;
    }
    // Exact totals of 693,600 calls each: a texel at the border of two bands that was computed
    // twice would give the same picture but a higher count.
    EXPECT_EQ(pureCalls.load(), 6 * 340 * 340);
    EXPECT_EQ(plainCalls.load(), 6 * 340 * 340);
}

// The normalizer scales the direction to length 1 and maps each component by (c + 1) x 127, cut to
// a whole number: 1 gives 254, 0 gives 127, -1 gives 0. The Fresnel rows follow (1 - z) squared x
// 255 in all four channels. They ignore x and y, as (5, 5, 1) shows, and a negative z counts as 0,
// since -0.5 still gives 255.
TEST_F(TextureKinds, NormalizerAndFresnelTexels)
{
    CNormalizerCubeMapFunctor normalizer;
    CFresnelCubeMapFunctor fresnel;
    const struct
    {
        ICubicTextureFn* fn;
        Util::CVector direction;
        Util::CRGBA expected;
    } rows[] = {
        {&normalizer, {1, 0, 0}, {254, 127, 127, 255}},
        {&normalizer, {0, 0, -3}, {127, 127, 0, 255}},
        {&normalizer, {0, 2, 0}, {127, 254, 127, 255}},
        {&normalizer, {1, 1, 1}, {200, 200, 200, 255}}, // (1 / sqrt 3 + 1) x 127 = 200.3
        {&fresnel, {0, 0, 0}, {255, 255, 255, 255}},
        {&fresnel, {0, 1, -0.5f}, {255, 255, 255, 255}},
        {&fresnel, {0, 0, 0.5f}, {63, 63, 63, 63}}, // 0.25 x 255 = 63.75
        {&fresnel, {5, 5, 1}, {0, 0, 0, 0}},
        {&fresnel, {0, 0, 0.1f}, {206, 206, 206, 206}}, // 0.81 x 255 = 206.55
    };
    for (const auto& row : rows)
    {
        Util::CRGBA colour;
        row.fn->eval(colour, row.direction);
        EXPECT_EQ(row.expected.toUint32(), colour.toUint32())
            << row.direction.x << " " << row.direction.y << " " << row.direction.z;
    }
}

TEST_F(TextureKinds, ReadyMadeCubeMaps)
{
    std::unique_ptr<CCubicTextureProc> normalizer(normalizerCubeMap(16));
    std::unique_ptr<CCubicTextureProc> fresnel(fresnelCubeMap(32));
    // The edge length is part of the share name, so maps of different sizes are not taken for one
    // another.
    EXPECT_EQ("normalizerCubeMap:16", normalizer->getShareName());
    EXPECT_EQ("fresnelCubeMap:32", fresnel->getShareName());
    for (CCubicTextureProc* cube : {normalizer.get(), fresnel.get()})
    {
        EXPECT_EQ(TADDRESS_CLAMP, cube->addressU);
        EXPECT_EQ(TADDRESS_CLAMP, cube->addressV);
        EXPECT_EQ(TADDRESS_CLAMP, cube->addressW);
        EXPECT_TRUE(cube->addressChanged);
    }
    EXPECT_FALSE(normalizer->compressible);
    EXPECT_TRUE(fresnel->compressible);
    // On an even edge, texel (n / 2, n / 2) of each face takes the face's own
    // axis: P + U + V.
    normalizer->mipmaps = false;
    // In face order these are the axes +x, -x, +y, -y, +z and -z after the normalizer's mapping.
    // With edge 16 a step is 2 / 16, so 8 steps from the corner cover 1 in each direction and end
    // at the face's middle.
    const Util::CRGBA axes[] = {{254, 127, 127, 255}, {0, 127, 127, 255},   {127, 254, 127, 255},
                                {127, 0, 127, 255},   {127, 127, 254, 255}, {127, 127, 0, 255}};
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(axes[face].toUint32(), normalizer->getFaceBitmap(face)->getPixel(8, 8)) << face;
    normalizer->releaseBitmaps();
}

TEST_F(TextureKinds, CompositeShareNameAndFaces)
{
    Util::CSmartPtr<CTexture2DFile> a(new CTexture2DFile("a.tga", CTexture2DFile::RGBA));
    Util::CSmartPtr<CTexture2DFile> b(new CTexture2DFile("b.tga", CTexture2DFile::DUDV));
    CCubicTextureComposite composite;
    EXPECT_EQ("%CT%$$$$$$", composite.getShareName());
    composite.setFace(0, a.get());
    composite.setFace(2, b.get());
    // Each of the six faces adds its share name and one "$", and an empty face adds the "$" alone.
    // The name thus keeps the face positions: a in face 0 and b in face 2 give a$$b$$$$.
    EXPECT_EQ("%CT%@fileTexRGBA@:a.tga$$@fileTexDUDV@:b.tga$$$$", composite.getShareName());
    std::string names[6];
    composite.getFaceFileNames(names);
    const std::string expected[6] = {"a.tga", "", "b.tga", "", "", ""};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], names[i]);
    EXPECT_EQ(nullptr, composite.getFaceBitmap(1));
    EXPECT_TRUE(composite.areFacesStatic());
    EXPECT_TRUE(composite.hasFaceWithoutRefresh());
    CCubicTextureComposite empty;
    // With no faces the first question is true, as nothing contradicts it, and the second is
    // false, as there is no face to find.
    EXPECT_TRUE(empty.areFacesStatic());
    EXPECT_FALSE(empty.hasFaceWithoutRefresh());
    // Faces are counted references.
    composite.setFace(0, nullptr);
    EXPECT_EQ("%CT%$$@fileTexDUDV@:b.tga$$$$", composite.getShareName());
}

// Values that differ from the defaults or from each other are chosen so that a skipped or swapped
// field shows up after reading. The file kind is also checked byte by byte, which fixes its layout
// for data already written.
TEST_F(TextureKinds, SerialFormsRoundTrip)
{
    // 2D bitmap: texture part, 'mbxt', version 0, bitmap.
    CTexture2DBitmap bitmap;
    bitmap.bitmap().create(2, 1, Util::CBitmap::PixelRGBA);
    bitmap.bitmap().fill(0, 0x80402010);
    bitmap.addressU = TADDRESS_MIRROR;
    std::vector<uint8_t> bytes = written(bitmap);
    std::unique_ptr<CTexture2DBitmap> bitmapCopy(readBack<CTexture2DBitmap>(bytes));
    ASSERT_TRUE(bitmapCopy);
    EXPECT_EQ(TADDRESS_MIRROR, bitmapCopy->addressU);
    EXPECT_EQ(0x80402010u, bitmapCopy->bitmap().getPixel(1, 0));

    // 2D file: texture part, 'f2xt', name, format; no version byte.
    CTexture2DFile file("maps/x.tga", CTexture2DFile::NormalMap);
    Util::CMemoryStream out(true);
    // Direct serial, so the buffer starts with the texture part and not with an id and a class
    // name.
    file.serial(out);
    const std::vector<uint8_t>& raw = out.getBuffer();
    // The texture part takes 32 bytes, then come the tag, the name's length, the 10 characters of
    // maps/x.tga and the format: 54 bytes in total. The length and the format are 4 bytes each,
    // lowest byte first.
    ASSERT_EQ(32u + 4 + 4 + 10 + 4, raw.size());
    EXPECT_EQ((std::vector<uint8_t>{'f', '2', 'x', 't', 10, 0, 0, 0}),
              std::vector<uint8_t>(raw.begin() + 32, raw.begin() + 40));
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0}), std::vector<uint8_t>(raw.end() - 4, raw.end()));
    std::unique_ptr<CTexture2DFile> fileCopy(readBack<CTexture2DFile>(written(file)));
    ASSERT_TRUE(fileCopy);
    EXPECT_EQ("@fileTexNormalMap@:maps/x.tga", fileCopy->getShareName());

    // Volume: texture part, 'mb3t', version 0, slice count, slices.
    CTexture3DBitmap volume;
    volume.slices().resize(3);
    for (uint32_t i = 0; i < 3; ++i)
    {
        volume.slices()[i].create(2, 2, Util::CBitmap::PixelRGBA);
        // The slice number goes into the lowest byte of the colour, so slices read back in the
        // wrong order would be noticed.
        volume.slices()[i].fill(0, 0xFF000000u | i);
    }
    bytes = written(volume);
    std::unique_ptr<CTexture3DBitmap> volumeCopy(readBack<CTexture3DBitmap>(bytes));
    ASSERT_TRUE(volumeCopy);
    ASSERT_EQ(3u, volumeCopy->getNumSlices());
    EXPECT_EQ(0xFF000002u, volumeCopy->getSlice(2)->getPixel(1, 1));
    volumeCopy->releaseSlice(0);
    volumeCopy->releaseBitmaps();
    EXPECT_FALSE(volumeCopy->getSlice(0)->isEmpty()); // slices stay in memory
}

// One texture in two faces must come back as one object, not two equal copies. The stream makes
// this possible by giving objects ids: a later mention of the same object refers to its id.
TEST_F(TextureKinds, CompositeSerialFormSharesFaceObjects)
{
    Util::CSmartPtr<CTexture2DFile> a(new CTexture2DFile("a.tga", CTexture2DFile::RGBA));
    CCubicTextureComposite composite;
    composite.setFace(0, a.get());
    composite.setFace(5, a.get());
    Util::CMemoryStream out(true);
    composite.serial(out);
    const std::vector<uint8_t>& raw = out.getBuffer();
    // Tag 'ocxt' first, no texture part.
    EXPECT_EQ((std::vector<uint8_t>{'o', 'c', 'x', 't'}), std::vector<uint8_t>(raw.begin(), raw.begin() + 4));

    std::unique_ptr<CCubicTextureComposite> copy(readBack<CCubicTextureComposite>(written(composite)));
    ASSERT_TRUE(copy);
    ASSERT_NE(nullptr, copy->getFace(0));
    EXPECT_EQ(copy->getFace(0), copy->getFace(5));
    EXPECT_EQ(nullptr, copy->getFace(1));
    EXPECT_EQ(composite.getShareName(), copy->getShareName());
}

// A face naming its own composite or another composite (found by fuzzing)
// made a cycle that was never freed, and share names recursed forever; such
// faces are refused and everything read is freed.
TEST_F(TextureKinds, CompositeRefusesCubeFaces)
{
    // Builds pointer records by hand: an 8-byte id, then for a new object the length of the class
    // name, the name and the composite's tag. A null name writes the id alone, which refers back
    // to an object already begun. Numbers are copied as they lie in memory, so this matches the
    // stream's byte order on a little-endian machine.
    auto bytesOf = [](std::initializer_list<std::pair<int64_t, const char*>> objects)
    {
        std::vector<uint8_t> bytes;
        auto put = [&](const void* data, size_t size)
        {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            bytes.insert(bytes.end(), p, p + size);
        };
        for (const auto& object : objects)
        {
            put(&object.first, 8);
            if (object.second)
            {
                const uint32_t length = uint32_t(std::strlen(object.second));
                put(&length, 4);
                put(object.second, length);
                put("ocxt", 4);
            }
        }
        return bytes;
    };
    // In the first case object 7 names itself as its face 0. In the second, face 0 of object 7 is
    // composite 8, whose own face 0 points back to 7. Neither stream goes on after that, as
    // reading must stop at the refused face.
    const std::vector<uint8_t> cases[] = {
        bytesOf({{7, "CCubicTextureComposite"}, {7, nullptr}}),
        bytesOf({{7, "CCubicTextureComposite"}, {8, "CCubicTextureComposite"}, {7, nullptr}}),
    };
    for (const std::vector<uint8_t>& bytes : cases)
    {
        Util::CMemoryStream in(false);
        in.setBuffer(bytes);
        Util::CSmartPtr<CTexture> texture;
        EXPECT_THROW(in.serialPtr(texture), Util::EStreamFormat);
        // The outer object is already in the smart pointer when the exception leaves the call, so
        // it is released normally at the end of the loop body.
        ASSERT_NE(nullptr, texture.get());
        // No cycle is left: the share name ends.
        const std::string shareName = texture->getShareName();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(shareName.rfind("%CT%", 0), 0u) << shareName;
    }
    const std::vector<uint8_t>& self = cases[0];
    Util::CMemoryStream in(false);
    in.setBuffer(self);
    Util::CSmartPtr<CTexture> texture;
    EXPECT_THROW(in.serialPtr(texture), Util::EStreamFormat);
    // The refused face is left null, not pointing at its own composite. The cast relies on the
    // class name written in the bytes.
    EXPECT_EQ(nullptr, static_cast<CCubicTextureComposite*>(texture.get())->getFace(0));
}

TEST_F(TextureKinds, TruncatedVolumeLeavesTheSlicesAlone)
{
    CTexture3DBitmap volume;
    volume.slices().resize(2);
    volume.slices()[0].create(1, 1, Util::CBitmap::PixelRGBA);
    volume.slices()[1].create(1, 1, Util::CBitmap::PixelRGBA);
    Util::CMemoryStream out(true);
    volume.serial(out);
    std::vector<uint8_t> bytes = out.getBuffer();
    // A huge slice count with the data of two slices.
    const size_t countAt = 32 + 4 + 1;
    // The count's lowest byte comes first, so index 3 is its highest: 2 turns into 0x7F000002,
    // over two thousand million slices.
    bytes[countAt + 3] = 0x7f;
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    CTexture3DBitmap target;
    // The reader has to run into the end of the data, not try to allocate the claimed number of
    // slices first. Afterwards the target, which began empty, holds no partly read slices.
    EXPECT_THROW(target.serial(in), Util::EStreamEndOfData);
    EXPECT_EQ(0u, target.getNumSlices());
}
