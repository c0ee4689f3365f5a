// Render targets: creation of each kind, drawing into them, read-back, lost
// contents, target-set checks, copies, and the back-buffer read-back.
#include "kestrel_fixture.h"
#include "pixel_check.h"

#include "driver3d/texture.h"
#include "util/bitmap.h"
#include "util/smart_ptr.h"

#include <stdexcept>

using namespace KestrelTest;
using Driver3D::CTexture;

namespace
{
// Cleared colours read back exactly, but 16-bit channels widen to 8 bits with
// rounding: 2 covers that.
const int TOLERANCE = 2;

void expectPixel(uint32_t actual, uint32_t expected, const std::string& what)
{
    expectPixelNear(actual, expected, TOLERANCE, what);
}

// Clears whatever target is bound at the time, so callers bind first. Only the colour flag is
// passed; the depth of 1 and stencil of 0 are just placeholders for the call.
void clearTo(Driver3D::IDriver* driver, Util::CRGBA colour)
{
    driver->beginScene();
    driver->clear(Driver3D::CLEAR_COLOR, colour, 1.f, 0);
    driver->endScene();
}
} // namespace

TEST_F(CDriverTest, EveryTargetKindIsCreated)
{
    init();
    struct Case
    {
        int type;
        bool systemMemory;
    };
    // The 16 x 8 size used for each kind is deliberately unequal in its sides, so swapped
    // dimensions would show up in the checks below.
    const Case cases[] = {{CTexture::DEPTH_STENCIL_BUFFER, false},  {CTexture::COLOR_BUFFER, false},
                          {CTexture::COLOR_BUFFER_FP16, false},     {CTexture::PBUFFER, false},
                          {CTexture::DEPTH_STENCIL_TEXTURE, false}, {CTexture::FMT_R32F, false},
                          {CTexture::FMT_A32B32G32R32F, true},      {CTexture::COLOR_BUFFER, true}};
    for (const Case& c : cases)
    {
        // Depth textures are optional. Where the capability is missing, the driver has to answer
        // with null and not with some other kind of target.
        if (c.type == CTexture::DEPTH_STENCIL_TEXTURE && !driver->getCaps().depthTextures)
        {
            EXPECT_EQ(driver->createRenderTarget2D(c.type, 16, 8, "target", false), nullptr);
            continue;
        }
        Util::CSmartPtr<Driver3D::CTexture2DRenderable> target =
            driver->createRenderTarget2D(c.type, 16, 8, "target", c.systemMemory);
        ASSERT_NE(target.get(), nullptr) << "type " << c.type;
        EXPECT_EQ(target->getFormat(), c.type);
        EXPECT_EQ(target->getWidth(), 16);
        EXPECT_EQ(target->getHeight(), 8);
        EXPECT_EQ(target->getShareName(), "target");
    }
    // A cube target in this float format is refused with null, although the same format works for
    // a 2D target above.
    EXPECT_EQ(driver->createRenderTargetCube(CTexture::COLOR_BUFFER_FP16, 16, "cube"), nullptr);
    Util::CSmartPtr<Driver3D::CTextureCubicRenderable> cube =
        driver->createRenderTargetCube(CTexture::COLOR_BUFFER, 16, "cube");
    ASSERT_NE(cube.get(), nullptr);
    EXPECT_EQ(cube->getSize(), 16);
}

TEST_F(CDriverTest, ATargetIsDrawnIntoAndReadBack)
{
    init();
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> target =
        driver->createRenderTarget2D(CTexture::FMT_A32B32G32R32F, 4, 2, "float", false);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> copy =
        driver->createRenderTarget2D(CTexture::FMT_A32B32G32R32F, 4, 2, "", true);
    ASSERT_TRUE(target && copy);
    driver->setRenderTarget(target, nullptr, 0);
    clearTo(driver, Util::CRGBA(255, 0, 0, 255));
    // Returns drawing to the back buffer, so the target is no longer bound when its contents are
    // fetched.
    driver->setRenderTarget(nullptr, nullptr, 0);

    // The destination comes first: the system-memory copy receives what the target holds.
    ASSERT_TRUE(driver->getRenderTargetData(copy, target));
    Util::CBitmap bitmap;
    // readBack answers with a code, and this test meets four of them: 1 for success, 2 for the
    // 8-bit colour format, 3 when the flag is true, and 4 for a target outside system memory. The
    // bitmap is examined only after the call that returned 1.
    EXPECT_EQ(copy->readBack(bitmap, true), 3);
    ASSERT_EQ(copy->readBack(bitmap, false), 1);
    ASSERT_EQ(bitmap.getWidth(), 4u);
    ASSERT_EQ(bitmap.getHeight(), 2u);
    float texel[4];
    // The last texel of the 4 x 2 image, so a wrong row length or a missing second row would be
    // noticed. A clear to 255, 0, 0, 255 reads as 1, 0, 0, 1 in float.
    bitmap.getPixel(3, 1, 0, texel);
    EXPECT_FLOAT_EQ(texel[0], 1.f);
    EXPECT_FLOAT_EQ(texel[1], 0.f);
    EXPECT_FLOAT_EQ(texel[3], 1.f);

    Util::CSmartPtr<Driver3D::CTexture2DRenderable> bytes =
        driver->createRenderTarget2D(CTexture::COLOR_BUFFER, 4, 2, "", true);
    EXPECT_EQ(bytes->readBack(bitmap, false), 2);
    EXPECT_EQ(target->readBack(bitmap, false), 4) << "not a system-memory target";
}

TEST_F(CDriverTest, ContentsAreReportedLostWhenNewAndAfterAReset)
{
    init();
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> target =
        driver->createRenderTarget2D(CTexture::COLOR_BUFFER, 8, 8, "t", false);
    Util::CSmartPtr<Driver3D::CTextureCubicRenderable> cube =
        driver->createRenderTargetCube(CTexture::COLOR_BUFFER, 8, "c");
    for (CTexture* t : {static_cast<CTexture*>(target.get()), static_cast<CTexture*>(cube.get())})
    {
        // Asking with true also takes the report, so the second call finds nothing. A new target
        // starts out as lost because nothing has been drawn into it.
        EXPECT_TRUE(t->takeContentsLost(true));
        EXPECT_FALSE(t->takeContentsLost(true));
    }

    IDirect3DDevice9* real = device()->real();
    D3D9StandIn::setDeviceLost(real, true);
    // The driver reports the loss in steps: lost while the device is away, needing a reset once it
    // is back, and in order only after reset().
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_LOST);
    D3D9StandIn::setDeviceLost(real, false);
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_NEEDS_RESET);
    driver->reset();
    ASSERT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_OK);
    for (CTexture* t : {static_cast<CTexture*>(target.get()), static_cast<CTexture*>(cube.get())})
    {
        EXPECT_TRUE(t->takeContentsLost(true));
        EXPECT_FALSE(t->takeContentsLost(false));
    }

    // A resized target is made again at its new size when next bound.
    target->resize(16, 4);
    // The resize alone marks the contents as lost, before the target is bound again.
    EXPECT_TRUE(target->takeContentsLost(true));
    driver->setRenderTarget(target, nullptr, 0);
    EXPECT_EQ(target->getWidth(), 16);
    driver->setRenderTarget(nullptr, nullptr, 0);
}

TEST_F(CDriverTest, InvalidTargetSetsAreRefused)
{
    Driver3D::CDisplaySettings settings;
    // Multisampling gives the back buffer four samples while the two targets made below have none.
    // The second and third cases depend on that mismatch. Both targets have the back buffer's 800
    // x 600 size, so size cannot be the reason for a refusal.
    settings.multiSampleType = 4;
    init(settings);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> colour =
        driver->createRenderTarget2D(CTexture::COLOR_BUFFER, 800, 600, "", false);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> depth =
        driver->createRenderTarget2D(CTexture::DEPTH_STENCIL_BUFFER, 800, 600, "", false);
    ASSERT_TRUE(colour && depth);

    Driver3D::CRenderTargetSet noFirst;
    noFirst.enabled[0] = false;
    // Slot 0 stays enabled with no texture, which stands for the back buffer. Next to it the plain
    // target in slot 1 has a different sample count.
    Driver3D::CRenderTargetSet mixed;
    mixed.enabled[1] = true;
    mixed.colorTargets[1] = colour.get();
    Driver3D::CRenderTargetSet backWithDepth;
    backWithDepth.depthTarget = depth.get();
    struct Case
    {
        const Driver3D::CRenderTargetSet* set;
        const char* message;
    };
    const Case cases[] = {
        {&noFirst, "Render target 0 can't be NULL!"},
        {&mixed, "All render target must have the same multi sampling type!"},
        {&backWithDepth, "Can't use multisampled render-target with non multisampled depthstencil surface!"},
    };
    for (const Case& c : cases)
    {
        try
        {
            driver->setRenderTargets(*c.set);
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining sets
            // are still tried.
            ADD_FAILURE() << "accepted: " << c.message;
        }
        catch (const std::exception& e)
        {
            // The exact text is compared, because it tells which check refused the set; being
            // refused for another reason must not pass.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(CDriverTest, BackBufferReadBackConvertsItsFormat)
{
    for (int bits : {32, 16})
    {
        SCOPED_TRACE(bits);
        Driver3D::CDisplaySettings settings;
        settings.width = 32;
        settings.height = 16;
        settings.bitsPerPixel = bits;
        if (bits == 16)
        {
            // init has already run on the driver of the 32-bit pass, so the 16-bit pass starts
            // with a new driver and device.
            TearDown();
            SetUp();
        }
        init(settings);
        clearTo(driver, Util::CRGBA(255, 128, 0, 255)); // red, green, blue, alpha
        Util::CBitmap frame;
        ASSERT_TRUE(driver->readBackBuffer(frame));
        ASSERT_EQ(frame.getWidth(), 32u);
        ASSERT_EQ(frame.getHeight(), 16u);
        EXPECT_EQ(frame.getPixelType(), Util::CBitmap::PixelRGBA);
        // getPixel packs alpha, red, green and blue from the top byte down, so 255, 128, 0 with
        // alpha 255 becomes FF FF 80 00. The tolerance of 2 accepts green from 126 to 130, which
        // the 16-bit pass may need.
        expectPixel(frame.getPixel(31, 15), 0xFFFF8000, "corner");
    }
}

TEST_F(CDriverTest, CopyTextureCopiesIntoACubeFace)
{
    Driver3D::CDisplaySettings settings;
    // The back buffer is as large as a cube face, so copying a whole face to it fills it exactly.
    settings.width = 16;
    settings.height = 16;
    init(settings);
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> source =
        driver->createRenderTarget2D(CTexture::COLOR_BUFFER, 16, 16, "", false);
    Util::CSmartPtr<Driver3D::CTextureCubicRenderable> cube =
        driver->createRenderTargetCube(CTexture::COLOR_BUFFER, 16, "probe");
    ASSERT_TRUE(source && cube);
    driver->setRenderTarget(source, nullptr, 0);
    clearTo(driver, Util::CRGBA(0, 0, 255, 255));
    driver->setRenderTarget(nullptr, nullptr, 0);
    // Black on the back buffer makes sure that blue found there later came from the cube and was
    // not left over.
    clearTo(driver, Util::CRGBA(0, 0, 0, 255));

    const Driver3D::CTextureRect whole = {0, 0, 16, 16};
    // The last two arguments are the source face and the destination face: 0 for the 2D source, 4
    // for the cube.
    driver->copyTexture(source, cube, 1, &whole, &whole, 0, 4);
    // Back to the back buffer so that the face's contents can be read.
    driver->copyRects(cube, nullptr, 1, &whole, &whole, 4, 0);
    Util::CBitmap frame;
    ASSERT_TRUE(driver->readBackBuffer(frame));
    expectPixel(frame.getPixel(8, 8), 0xFF0000FF, "face 4 after the copy");

    driver->copyRects(cube, nullptr, 1, &whole, &whole, 2, 0); // an untouched face
    ASSERT_TRUE(driver->readBackBuffer(frame));
    // Face 2 was never written, so its colour is not fixed and the test asks only that it is not
    // blue. The back buffer was blue from the copy before, so this also shows that the second copy
    // replaced it.
    EXPECT_NE(frame.getPixel(8, 8), 0xFF0000FFu);
}
