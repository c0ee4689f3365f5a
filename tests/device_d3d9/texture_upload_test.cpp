// Uploads after the first: refreshing textures brought up to date when bound,
// and compressible RGBA images stored as DXT5 that sample back their colours.
#include "kestrel_fixture.h"
#include "pixel_check.h"
#include "test_kinds.h"

#include "driver3d/pixel_shader.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "util/matrix34.h"
#include "util/smart_ptr.h"

#include <cstring>

using namespace KestrelTest;

namespace
{
// Uncompressed texels reach the 8-bit back buffer exactly; 1 covers rounding.
const int EXACT = 1;
// DXT5 keeps a flat block's alpha exactly but its colour in 5-6-5 bits: a
// channel may move by half a 5-bit step, 255 / 31 / 2, rounded up to 5.
const int DXT5_TOLERANCE = 5;

// A width x height RGBA image whose four quadrants hold colours[0..3]
// (0xAARRGGBB; top left, top right, bottom left, bottom right).
void paintQuadrants(Util::CBitmap& bitmap, uint32_t width, uint32_t height, const uint32_t colours[4])
{
    bitmap.create(width, height, Util::CBitmap::PixelRGBA);
    uint8_t* texels = bitmap.getLevelData(0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint32_t c = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            std::memcpy(texels + (size_t(y) * width + x) * 4, &c, 4);
        }
}

// The pixel at (x, y) of the screen, y downwards, in a read-back frame.
uint32_t onScreen(const Util::CBitmap& frame, uint32_t x, uint32_t y)
{
    return frame.getPixel(x, frame.getHeight() - 1 - y);
}

void paintFlat(Util::CBitmap& bitmap, uint32_t width, uint32_t height, uint32_t colour)
{
    const uint32_t colours[4] = {colour, colour, colour, colour};
    paintQuadrants(bitmap, width, height, colours);
}

// A 64 x 64 back buffer and a full-target quad (texture coordinates 0 to 1).
class CUploadTest : public CDriverTest
{
protected:
    void SetUp() override
    {
        CDriverTest::SetUp();
        Driver3D::CDisplaySettings settings;
        settings.width = 64;
        settings.height = 64;
        init(settings);
        driver->registerObject(&listener);
    }
    void TearDown() override
    {
        if (driver)
            driver->unregisterObject(&listener);
        CDriverTest::TearDown();
    }

    // Draws the quad with the block (which stays set) and reads the frame back
    // (bottom row first, as the read-back gives it).
    Util::CBitmap draw(const Driver3D::CStateBlock& block)
    {
        screenSpace(driver, 64.f, 64.f);
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
        driver->setStateBlock(block);
        drawScreenQuad(driver, 0.f, 0.f, 64.f, 64.f);
        driver->endScene();
        Util::CBitmap frame;
        EXPECT_TRUE(driver->readBackBuffer(frame));
        return frame;
    }

    // The texture format of the last device texture of the kind made.
    std::string lastFormat(const std::string& creation)
    {
        const std::vector<std::string> made = callsStartingWith(creation + " ");
        return made.empty() ? std::string("none") : made.back().substr(creation.size() + 1);
    }

    CCountingListener listener;
};

const uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, YELLOW = 0xFFFFFF00,
               WHITE = 0xFFFFFFFF;
} // namespace

TEST_F(CUploadTest, RefreshingTexturesAreUploadedAgainWheneverBound)
{
    Util::CSmartPtr<Driver3D::CTexture> liveRef = new CTestTexture2D(), stillRef = new CTestTexture2D();
    CTestTexture2D* live = static_cast<CTestTexture2D*>(liveRef.get());
    CTestTexture2D* still = static_cast<CTestTexture2D*>(stillRef.get());
    live->refresh = true;
    live->setPointFiltering();
    still->setPointFiltering();
    paintFlat(live->bitmap, 2, 2, RED);
    paintFlat(still->bitmap, 2, 2, BLUE);
    const Driver3D::CStateBlock liveBlock = showing(live), stillBlock = showing(still);

    const uint32_t quadrants[4] = {GREEN, BLUE, YELLOW, WHITE};
    struct Step
    {
        const char* what;
        const Driver3D::CStateBlock* block;
        CTestTexture2D* repaint; // its image changes to `size` x `size` of `colour` first
        uint32_t size, colour;
        uint32_t topLeft, bottomRight; // read back
        int uploads;                   // heard so far
    };
    const Step steps[] = {
        {"first bind", &liveBlock, nullptr, 0, 0, RED, RED, 1},
        {"still bound", &liveBlock, live, 2, GREEN, GREEN, GREEN, 2},
        {"another texture", &stillBlock, nullptr, 0, 0, BLUE, BLUE, 3},
        {"bound again after another", &liveBlock, live, 2, YELLOW, YELLOW, YELLOW, 4},
        {"no refresh: bound again", &stillBlock, still, 2, WHITE, BLUE, BLUE, 4},
        {"no refresh: still bound", &stillBlock, still, 2, WHITE, BLUE, BLUE, 4},
        {"image of another size", &liveBlock, live, 4, 0, GREEN, WHITE, 5},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        if (s.repaint && s.colour)
            paintFlat(s.repaint->bitmap, s.size, s.size, s.colour);
        else if (s.repaint)
            paintQuadrants(s.repaint->bitmap, s.size, s.size, quadrants);
        const Util::CBitmap frame = draw(*s.block);
        expectPixelNear(onScreen(frame, 8, 8), s.topLeft, EXACT, "top left");
        expectPixelNear(onScreen(frame, 56, 56), s.bottomRight, EXACT, "bottom right");
        EXPECT_EQ(listener.texturesUploaded, s.uploads);
    }
    EXPECT_EQ(listener.texturesCreated, 3) << "live, still, and live again at its new size";
    draw(showing(nullptr));
}

// Procedural textures compute their image on every request: making and
// filling a device texture asks for each image once, not once for the format
// and size and again for the upload; a refresh asks once more.
TEST_F(CUploadTest, EachImageIsAskedForOncePerCreationAndUpload)
{
    Util::CSmartPtr<Driver3D::CTexture> flatRef = new CTestTexture2D(), cubeRef = new CTestCube("asked cube");
    CTestTexture2D* flat = static_cast<CTestTexture2D*>(flatRef.get());
    CTestCube* cube = static_cast<CTestCube*>(cubeRef.get());
    paintFlat(flat->bitmap, 32, 32, RED);
    for (int face = 0; face < 6; ++face)
        if (face != 3) // one face without an image
            paintFlat(cube->faces[face], 32, 32, BLUE);
    driver->uploadTexture(flatRef);
    driver->uploadTexture(cubeRef);
    EXPECT_EQ(listener.texturesUploaded, 1);
    EXPECT_EQ(listener.cubesUploaded, 1);
    EXPECT_EQ(flat->requests, 1);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(cube->requests[face], 1) << "face " << face;

    // Refreshes, at the same size and at a new one (a new device texture).
    flat->refresh = true;
    flat->setPointFiltering();
    draw(showing(flatRef));
    EXPECT_EQ(flat->requests, 2);
    paintFlat(flat->bitmap, 64, 64, GREEN);
    const Util::CBitmap frame = draw(showing(flatRef));
    EXPECT_EQ(flat->requests, 3);
    EXPECT_EQ(listener.texturesCreated, 2);
    expectPixelNear(onScreen(frame, 32, 32), GREEN, DXT5_TOLERANCE, "after the new size");
    draw(showing(nullptr));
}

TEST_F(CUploadTest, CompressibleRgbaImagesBecomeDxt5AndSampleBack)
{
    const uint32_t quadrants[4] = {0xFF204080, 0x80FFC010, 0xFF10F0F0, 0x40808080};
    const std::string dxt5 = std::to_string(D3DFMT_DXT5), argb = std::to_string(D3DFMT_A8R8G8B8);
    struct Case
    {
        uint32_t width, height;
        bool compressible;
        const std::string& format;
    };
    const Case cases[] = {
        {32, 32, true, dxt5}, {64, 24, true, dxt5}, {20, 40, true, dxt5},  {16, 16, true, argb},
        {32, 16, true, argb}, {30, 32, true, argb}, {32, 32, false, argb},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.compressible ? "" : ", not compressible"));
        Util::CSmartPtr<Driver3D::CTexture> texture = new CTestTexture2D();
        CTestTexture2D* kind = static_cast<CTestTexture2D*>(texture.get());
        kind->setPointFiltering();
        kind->setCompressible(c.compressible);
        paintQuadrants(kind->bitmap, c.width, c.height, quadrants);
        clearCalls();
        const Util::CBitmap frame = draw(showing(texture));
        EXPECT_EQ(lastFormat("CreateTexture"), c.format);
        const int tolerance = c.format == dxt5 ? DXT5_TOLERANCE : EXACT;
        expectPixelNear(onScreen(frame, 12, 12), quadrants[0], tolerance, "top left");
        expectPixelNear(onScreen(frame, 52, 12), quadrants[1], tolerance, "top right");
        expectPixelNear(onScreen(frame, 12, 52), quadrants[2], tolerance, "bottom left");
        expectPixelNear(onScreen(frame, 52, 52), quadrants[3], tolerance, "bottom right");
    }
    draw(showing(nullptr));
}

// Cube faces and volume slices go through the same choice, sampled here by a
// pixel program: the left half shows the cube's +X face, the right half
// volume slice 1.
TEST_F(CUploadTest, CompressibleCubesAndVolumesBecomeDxt5AndSampleBack)
{
    const uint32_t faces[6] = {0xFFF08010, 0xFF0000FF, 0xFF00FF00, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    const uint32_t slices[2] = {0xFFFFFFFF, 0x80C02060};
    Util::CSmartPtr<Driver3D::CTexture> cube = new CTestCube("dxt cube");
    for (int face = 0; face < 6; ++face)
        paintFlat(static_cast<CTestCube*>(cube.get())->faces[face], 32, 32, faces[face]);
    Util::CSmartPtr<Driver3D::CTexture> volume = new CTestVolume("dxt volume");
    CTestVolume* volumeKind = static_cast<CTestVolume*>(volume.get());
    volumeKind->slices.resize(2);
    for (int slice = 0; slice < 2; ++slice)
        paintFlat(volumeKind->slices[slice], 20, 24, slices[slice]);
    cube->setPointFiltering();
    volume->setPointFiltering();

    Util::CSmartPtr<Driver3D::CPixelShader> shader =
        new Driver3D::CPixelShader("samplerCUBE env;\nsampler3D vol;\n"
                                   "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
                                   "    if (uv.x < 0.5)\n"
                                   "        return texCUBE(env, float3(1.0, 0.0, 0.0));\n"
                                   "    return tex3D(vol, float3(0.5, 0.5, 0.75));\n}\n",
                                   false);
    shader->setLanguage(Driver3D::SHADER_LANGUAGE_HLSL);
    shader->setProfile("ps_2_0");
    driver->createPixelShaderDrvInfo(shader);
    ASSERT_NE(shader->getShaderInfo(), nullptr);
    Driver3D::CStateBlock block = showing(nullptr);
    block.pixelShader = shader;
    shader->setSamplerTexture("env", cube, block);
    shader->setSamplerTexture("vol", volume, block);

    clearCalls();
    const Util::CBitmap frame = draw(block);
    EXPECT_EQ(lastFormat("CreateCubeTexture"), std::to_string(D3DFMT_DXT5));
    EXPECT_EQ(lastFormat("CreateVolumeTexture"), std::to_string(D3DFMT_DXT5));
    EXPECT_EQ(listener.cubesUploaded, 1);
    expectPixelNear(onScreen(frame, 16, 32), faces[0], DXT5_TOLERANCE, "cube face +X");
    expectPixelNear(onScreen(frame, 48, 32), slices[1], DXT5_TOLERANCE, "volume slice 1");
    draw(showing(nullptr));
}
