// Device textures: sharing by share name with the idle cache, upload of every
// image pixel type, cube and volume layout checks.
#include "kestrel_fixture.h"
#include "pixel_check.h"
#include "test_kinds.h"

#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "util/matrix34.h"
#include "util/smart_ptr.h"

#include <cstring>

using namespace KestrelTest;

namespace
{
// 8-bit channels may differ by 2: conversions of signed and float texels to
// the 8-bit back buffer round differently; that is all the tolerance covers.
const int TOLERANCE = 2;

// Uploads small textures through the driver and judges the result by the device calls recorded, by
// the pixel read back from a drawn quad, or by the text logged to stderr when a layout is refused.
// Each test calls initWithCache first, which sets the limit of the idle cache and clears the
// recorded calls, so that creation counts start at zero. Tests then either upload explicitly or
// let sampleCentre bind the texture, which uploads it as part of the draw.
void expectPixel(uint32_t actual, uint32_t expected, const std::string& what)
{
    expectPixelNear(actual, expected, TOLERANCE, what);
}

// A 2 x 2 bitmap of one pixel type whose texels are all `texel`.
void fillBitmap(Util::CBitmap& bitmap, int32_t pixelType, const void* texel)
{
    bitmap.create(2, 2, pixelType);
    // The four texels are copied back to back, without row padding: at 4 bytes per texel they land
    // at offsets 0, 4, 8 and 12. `texel` must point to at least this many bytes.
    const uint32_t bytes = Util::CBitmap::getBytesPerPixel(pixelType);
    for (int i = 0; i < 4; ++i)
        std::memcpy(bitmap.getLevelData(0) + i * bytes, texel, bytes);
}

class CTextureTest : public CDriverTest
{
protected:
    void initWithCache(uint32_t cacheSize)
    {
        Driver3D::CDisplaySettings settings;
        settings.width = 64;
        settings.height = 64;
        driver->init(settings, "texture test", false, cacheSize);
        driver->applyDefaultStates();
        // Last, so that calls made by init and the default states are not counted by the tests.
        clearCalls();
    }
    // Matches by prefix, so cube and volume creations are left out; counts from the last
    // clearCalls.
    size_t textureCreations() { return callsStartingWith("CreateTexture").size(); }

    // Draws a full-target quad sampling the texture through stage 0 and
    // returns the back buffer's centre pixel (0xAARRGGBB).
    uint32_t sampleCentre(Driver3D::CTexture* texture)
    {
        screenSpace(driver, 64.f, 64.f);
        Driver3D::CStateBlock block = showing(texture);
        driver->beginScene();
        // Opaque black, 0xFF000000, is not an expected colour of any pixel type case, so a quad
        // that draws nothing is noticed. The alpha case is black too but has alpha 0x80.
        driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
        driver->setStateBlock(block);
        drawScreenQuad(driver, 0.f, 0.f, 64.f, 64.f);
        driver->endScene();
        // Set the block once more with stage 0 empty, so the texture does not stay bound after the
        // return, when the caller may drop its last reference.
        block.textures[0] = nullptr;
        driver->setStateBlock(block);
        Util::CBitmap frame;
        // A failed read-back gives a value far from each expected colour, so the comparison fails
        // as well.
        if (!driver->readBackBuffer(frame))
            return 0xDEADBEEF;
        return frame.getPixel(32, 32);
    }
};
} // namespace

TEST_F(CTextureTest, SharedNamesShareOneDeviceTextureAndIdleOnesAreCachedUpToTheLimit)
{
    initWithCache(2);
    const uint32_t white = 0xFFFFFFFF;
    // Each call makes a separate program-side texture with its own bitmap; only the name can tie
    // two of them to one device texture.
    auto make = [&](const std::string& name)
    {
        CTestTexture2D* texture = new CTestTexture2D(name);
        fillBitmap(texture->bitmap, Util::CBitmap::PixelRGBA, &white);
        return Util::CSmartPtr<Driver3D::CTexture>(texture);
    };

    Util::CSmartPtr<Driver3D::CTexture> a1 = make("a"), a2 = make("a");
    driver->uploadTexture(a1);
    driver->uploadTexture(a2);
    EXPECT_EQ(textureCreations(), 1u) << "one device texture for one share name";

    // The order shows both states: with a1 gone the device texture is still in use, and only when
    // a2 goes does it become idle.
    a1 = nullptr; // still used by a2
    a2 = nullptr; // idle now
    Util::CSmartPtr<Driver3D::CTexture> again = make("a");
    driver->uploadTexture(again);
    EXPECT_EQ(textureCreations(), 1u) << "an idle device texture is taken again";
    again = nullptr;

    // With a, b and c idle in that order and a limit of 2, a is dropped.
    for (const char* name : {"b", "c"})
    {
        Util::CSmartPtr<Driver3D::CTexture> t = make(name);
        driver->uploadTexture(t);
    }
    // One creation for a plus one each for b and c. Each t dies at the end of its pass, so b and
    // then c go idle behind a, and the third idle texture exceeds the limit of 2.
    EXPECT_EQ(textureCreations(), 3u);
    // Each pass takes one texture out of the cache and gives it back, so no more than two are idle
    // and nothing is dropped.
    for (const char* name : {"c", "b"})
    {
        Util::CSmartPtr<Driver3D::CTexture> t = make(name);
        driver->uploadTexture(t);
    }
    EXPECT_EQ(textureCreations(), 3u) << "b and c are still cached";
    Util::CSmartPtr<Driver3D::CTexture> dropped = make("a");
    driver->uploadTexture(dropped);
    EXPECT_EQ(textureCreations(), 4u) << "a was the oldest idle texture and was dropped";

    // Textures without a share name never share.
    Util::CSmartPtr<Driver3D::CTexture> own1 = make(""), own2 = make("");
    // Both are alive at the same time and have equal, empty names, yet each needs its own
    // creation: 4 + 2 = 6.
    driver->uploadTexture(own1);
    driver->uploadTexture(own2);
    EXPECT_EQ(textureCreations(), 6u);
}

TEST_F(CTextureTest, WithoutACacheAnUnusedDeviceTextureDies)
{
    initWithCache(0);
    const uint32_t white = 0xFFFFFFFF;
    for (int i = 0; i < 2; ++i)
    {
        // Declared inside the loop, so the first texture is gone before the second is uploaded.
        // With limit 0 the same name must then create again; a kept device texture would leave the
        // count at 1.
        Util::CSmartPtr<Driver3D::CTexture> t = new CTestTexture2D("shared");
        fillBitmap(static_cast<CTestTexture2D*>(t.get())->bitmap, Util::CBitmap::PixelRGBA, &white);
        driver->uploadTexture(t);
    }
    EXPECT_EQ(textureCreations(), 2u);
}

TEST_F(CTextureTest, EveryImagePixelTypeUploadsAndSamples)
{
    initWithCache(0);
    const uint8_t rgba[4] = {0x20, 0x40, 0x80, 0xFF}; // blue, green, red, alpha
    // Signed bytes scale by 127: 64 / 127 is about 0.504, read back as 0x80, and 32 / 127 is about
    // 0.252, read back as 0x40.
    const int8_t dudv[2] = {64, 32};
    const uint8_t alpha = 0x80, luminance = 0x60;
    // Floats are in the order red, green, blue, alpha: 0.25, 0.5 and 0.75 times 255 round to 0x40,
    // 0x80 and 0xBF. With two floats, blue and alpha read as one.
    const float four[4] = {0.25f, 0.5f, 0.75f, 1.f}, two[2] = {0.25f, 0.5f};
    struct Case
    {
        const char* name;
        int32_t pixelType;
        const void* texel;
        uint32_t expected; // 0xAARRGGBB read back
    };
    const Case cases[] = {
        {"RGBA", Util::CBitmap::PixelRGBA, rgba, 0xFF804020},
        {"DU/DV", Util::CBitmap::PixelDUDV, dudv, 0xFF8040FF},     // u, v signed; blue and alpha one
        {"alpha", Util::CBitmap::PixelAlpha8, &alpha, 0x80000000}, // colour zero
        {"luminance", Util::CBitmap::PixelLuminance8, &luminance, 0xFF606060},
        {"four floats", Util::CBitmap::PixelRGBAFloat, four, 0xFF4080BF},
        {"two floats", Util::CBitmap::PixelRGFloat, two, 0xFF4080FF},
    };
    for (const Case& c : cases)
    {
        Util::CSmartPtr<Driver3D::CTexture> texture = new CTestTexture2D();
        CTestTexture2D* kind = static_cast<CTestTexture2D*>(texture.get());
        fillBitmap(kind->bitmap, c.pixelType, c.texel);
        texture->setPointFiltering();
        expectPixel(sampleCentre(texture), c.expected, c.name);
        // The texture is new in each case, so 1 means a single release although sampleCentre sets
        // two state blocks.
        EXPECT_EQ(kind->released, 1) << c.name << ": the images are released after the upload";
    }
}

TEST_F(CTextureTest, CubeFacesMustAllBeSquaresOfTheFirstFacesEdge)
{
    initWithCache(0);
    struct Case
    {
        const char* name;
        int badFace;
        uint32_t width, height;
        const char* logged; // "face %d is %d x %d"
    };
    const Case cases[] = {
        {"tall first face", 0, 64, 128, "for face 0 is 64 x 128, tex id is tall first face"},
        {"small later face", 3, 32, 32, "for face 3 is 32 x 32, tex id is small later face"},
        {"wide later face", 5, 64, 32, "for face 5 is 64 x 32, tex id is wide later face"},
    };
    for (const Case& c : cases)
    {
        Util::CSmartPtr<Driver3D::CTexture> cube = new CTestCube(c.name);
        CTestCube* kind = static_cast<CTestCube*>(cube.get());
        for (int face = 0; face < 6; ++face)
            kind->faces[face].create(64, 64, Util::CBitmap::PixelRGBA);
        // Replaces one face of an otherwise valid cube, so the case has a single cause of refusal.
        kind->faces[c.badFace].create(c.width, c.height, Util::CBitmap::PixelRGBA);
        clearCalls();
        CStderrCapture log;
        driver->uploadTexture(cube);
        const std::string text = log.text();
        // The required edge is the width of face 0. With a first face of 64 x 128 it is still 64 x
        // 64, and face 0 itself is the one reported.
        EXPECT_NE(text.find("Required size is 64 x 64, found size"), std::string::npos) << c.name << text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.name << text;
        EXPECT_TRUE(callsStartingWith("CreateCubeTexture").empty()) << c.name;
    }

    // Six equal faces make one cube texture and are heard as a cube upload.
    CCountingListener listener;
    // Registered only after the refused cubes, so the count of 1 comes from the good cube alone.
    driver->registerObject(&listener);
    Util::CSmartPtr<Driver3D::CTexture> good = new CTestCube("good");
    for (Util::CBitmap& face : static_cast<CTestCube*>(good.get())->faces)
        face.create(16, 16, Util::CBitmap::PixelRGBA);
    clearCalls();
    driver->uploadTexture(good);
    EXPECT_EQ(callsStartingWith("CreateCubeTexture").size(), 1u);
    EXPECT_EQ(listener.cubesUploaded, 1);
    // The listener is a local object and the driver was given its address, so it must be taken out
    // before it goes out of scope.
    driver->unregisterObject(&listener);
}

TEST_F(CTextureTest, VolumeSlicesMustMatchTheFirstSlice)
{
    initWithCache(0);
    struct Case
    {
        const char* name;
        uint32_t width, height;
        int32_t pixelType;
        bool accepted;
    };
    // Each refused case differs from slice 0 in one property only: the width, or the pixel type at
    // an equal size.
    const Case cases[] = {
        {"same layout", 8, 8, Util::CBitmap::PixelRGBA, true},
        {"smaller slice", 4, 8, Util::CBitmap::PixelRGBA, false},
        {"other pixel type", 8, 8, Util::CBitmap::PixelRGBAFloat, false},
    };
    for (const Case& c : cases)
    {
        Util::CSmartPtr<Driver3D::CTexture> volume = new CTestVolume();
        CTestVolume* kind = static_cast<CTestVolume*>(volume.get());
        kind->slices.resize(3);
        kind->slices[0].create(8, 8, Util::CBitmap::PixelRGBA);
        kind->slices[1].create(8, 8, Util::CBitmap::PixelRGBA);
        // Slices 0 and 1 agree and only the last one varies, so the message must name slice 2; a
        // check that stopped after the second slice would miss it.
        kind->slices[2].create(c.width, c.height, c.pixelType);
        clearCalls();
        CStderrCapture log;
        driver->uploadTexture(volume);
        const std::string text = log.text();
        // The two checks mirror each other: an accepted volume gives one creation and no message,
        // a refused one gives the message and no creation.
        EXPECT_EQ(callsStartingWith("CreateVolumeTexture").size(), c.accepted ? 1u : 0u) << c.name;
        EXPECT_EQ(text.find("Volume texture slice 2 differs") != std::string::npos, !c.accepted)
            << c.name << text;
    }
}
