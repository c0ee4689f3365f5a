/*
 * Checks how a render-target pool hands out, takes back, resizes and drops 2D, cube and
 * screen-sized targets, with a driver that logs creations in place of a device. An allocation
 * returns a free target of the matching bucket or asks the driver for a new one; freeRT makes a
 * target free again, and a pooled handle does so for its owner. Reuse is told from creation by
 * comparing pointers and counting the logged creation calls. The pool needs a driver before it can
 * create anything, and a screen size before it gives screen-sized targets.
 */
#include "driver3d/pooled_render_target.h"
#include "driver3d/render_target_pool.h"

#include "log_capture.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Driver3D;
using Driver3DTest::CRecordingDriver;

namespace
{
class RenderTargetPool : public ::testing::Test
{
protected:
    RenderTargetPool() { pool.setDriver(&driver); }
    // The driver outlives the pool's targets: declared first.
    CRecordingDriver driver;
    CRenderTargetPool pool;
};
} // namespace

TEST_F(RenderTargetPool, BucketHoldsSixteenTargets)
{
    // Nothing is freed in between, so no request can be met by reuse and the 17th finds the bucket
    // full.
    std::vector<CTexture2DRenderable*> targets;
    for (int i = 0; i < 17; ++i)
        targets.push_back(pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 256));
    for (int i = 0; i < 16; ++i)
    {
        ASSERT_NE(nullptr, targets[i]) << i;
        EXPECT_EQ(256, targets[i]->getWidth());
        EXPECT_EQ(256, targets[i]->getHeight());
    }
    EXPECT_EQ(nullptr, targets[16]);
    // Sixteen calls for seventeen requests: the pool refuses the last one itself, without asking
    // the driver.
    EXPECT_EQ(16, driver.count("createRenderTarget2D"));
    // The gap between the commas is the empty share name; the final false is systemMemory.
    EXPECT_EQ("createRenderTarget2D(1, 256, 256, , false)", driver.calls[0]);
    // Another kind or size has its own bucket.
    EXPECT_NE(nullptr, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 128));
    EXPECT_NE(nullptr, pool.allocPow2RT2D(CTexture::COLOR_BUFFER_FP16, 256));
}

TEST_F(RenderTargetPool, FreedTargetComesBackWithResetSampler)
{
    CTexture2DRenderable* first = pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 64);
    ASSERT_NE(nullptr, first);
    first->addressU = TADDRESS_WRAP;
    first->minFilter = TFILTER_POINT;
    first->mipFilter = TFILTER_NONE;
    // Clearing both flags first means that the true values checked below can only come from
    // freeRT.
    first->addressChanged = first->filterChanged = false;
    EXPECT_TRUE(pool.freeRT(first));
    EXPECT_EQ(TADDRESS_CLAMP, first->addressU);
    EXPECT_EQ(TADDRESS_CLAMP, first->addressV);
    EXPECT_EQ(TFILTER_LINEAR, first->minFilter);
    EXPECT_EQ(TFILTER_LINEAR, first->magFilter);
    EXPECT_EQ(TFILTER_LINEAR, first->mipFilter);
    EXPECT_TRUE(first->addressChanged);
    EXPECT_TRUE(first->filterChanged);
    EXPECT_EQ(first, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 64));
    EXPECT_EQ(1, driver.count("createRenderTarget2D"));

    // Giving back twice, or a target of no bucket.
    LogCapture log;
    // The allocation above took the target again, so this first return is valid and only the next
    // one is a double free.
    EXPECT_TRUE(pool.freeRT(first));
    EXPECT_FALSE(pool.freeRT(first));
    EXPECT_NE(std::string::npos, log.text().find("Tried to free a render target twice !!"));
    // Same format and size as a pooled target, yet refused: a match in kind is not enough, the
    // pool must hold this very target. Unlike a double free, this is not logged.
    Driver3DTest::CFakeRenderTarget2D stranger(CTexture::COLOR_BUFFER, 64, 64, "");
    log.clear();
    EXPECT_FALSE(pool.freeRT(&stranger));
    EXPECT_EQ("", log.text());
    EXPECT_FALSE(pool.freeRT(nullptr));
}

// Sizes come from configuration and from the screen: only powers of two from
// 1 to 1024 have a bucket; anything else gives null without touching the
// device.
TEST_F(RenderTargetPool, SizesWithoutBucketGiveNull)
{
    // Covers zero, a negative, values between powers of two, and powers of two above the limit,
    // such as 2048 and 1 << 30.
    const int sizes[] = {0, -4, 3, 100, 1000, 1023, 2048, 4096, 1 << 30};
    for (int size : sizes)
    {
        EXPECT_EQ(nullptr, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, size)) << size;
        EXPECT_EQ(nullptr, pool.allocPow2RTCubic(CTexture::COLOR_BUFFER, size)) << size;
    }
    EXPECT_EQ(0u, driver.calls.size());
    EXPECT_EQ(nullptr, pool.allocPow2RT2D(CTexture::NUM_BUFFER_TYPES, 64));
    EXPECT_EQ(nullptr, pool.allocPow2RT2D(-1, 64));
    const int valid[] = {1, 2, 512, 1024};
    for (int size : valid)
        EXPECT_NE(nullptr, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, size)) << size;
    // The index is the base-2 logarithm of the size: 1 gives 0, 1024 gives 10, and 768, no power
    // of two, gives -1.
    EXPECT_EQ(-1, CRenderTargetPool::sizeIndex(768));
    EXPECT_EQ(10, CRenderTargetPool::sizeIndex(1024));
    EXPECT_EQ(0, CRenderTargetPool::sizeIndex(1));
}

TEST_F(RenderTargetPool, CubeTargetsAreClampedAndPooled)
{
    CTextureCubicRenderable* cube = pool.allocPow2RTCubic(CTexture::COLOR_BUFFER, 128);
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ("createRenderTargetCube(1, 128, )", driver.calls.back());
    EXPECT_EQ(TADDRESS_CLAMP, cube->addressU);
    EXPECT_EQ(TADDRESS_CLAMP, cube->addressV);
    EXPECT_EQ(TADDRESS_CLAMP, cube->addressW);
    EXPECT_TRUE(cube->addressChanged);
    EXPECT_TRUE(pool.freeRT(cube));
    EXPECT_EQ(cube, pool.allocPow2RTCubic(CTexture::COLOR_BUFFER, 128));
    // A refused creation gives null and no entry.
    EXPECT_EQ(nullptr, pool.allocPow2RTCubic(CTexture::COLOR_BUFFER_FP16, 128));
    // The list includes targets in use: the one entry is the cube handed out again just above.
    std::vector<CTexture*> all;
    pool.getAllRTs(all);
    EXPECT_EQ(1u, all.size());
}

TEST_F(RenderTargetPool, ScreenSizedTargetsFollowTheScreen)
{
    EXPECT_EQ(nullptr, pool.allocScreenSizedRT(CTexture::COLOR_BUFFER)); // no screen size yet
    pool.setScreenSize(1280, 1024);
    CTexture2DRenderable* a = pool.allocScreenSizedRT(CTexture::COLOR_BUFFER);
    CTexture2DRenderable* b = pool.allocScreenSizedRT(CTexture::DEPTH_STENCIL_BUFFER);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Being the first logged call, it also shows that the request made without a screen size never
    // reached the driver.
    EXPECT_EQ("createRenderTarget2D(1, 1280, 1024, , false)", driver.calls[0]);
    // Both targets are still in use here, so a new screen size resizes them in place and the
    // callers' pointers stay valid.
    pool.setScreenSize(800, 600);
    for (CTexture2DRenderable* target : {a, b})
    {
        EXPECT_EQ(800, target->getWidth());
        EXPECT_EQ(600, target->getHeight());
    }
    // A zero size is raised to 1, so targets never get an empty dimension.
    pool.setScreenSize(0, 0);
    EXPECT_EQ(1, a->getWidth());
    EXPECT_TRUE(pool.freeRT(a));
    EXPECT_EQ(a, pool.allocScreenSizedRT(CTexture::COLOR_BUFFER));

    // A square power-of-two screen: its targets are found in the screen bucket.
    pool.setScreenSize(512, 512);
    EXPECT_TRUE(pool.freeRT(a));
}

TEST_F(RenderTargetPool, PixelShader14DevicesGetPowerOfTwoTargets)
{
    // The caps change after the fixture has called setDriver, so the pool must not rely on values
    // read at that moment.
    driver.caps.pixelShaderMajor = 1;
    driver.caps.pixelShaderMinor = 4;
    const struct
    {
        // In these rows the edge is the largest power of two not above the width: 1280 gives 1024,
        // 800 gives 512, 100 gives 64 whatever the height.
        int width, height, edge;
    } rows[] = {
        {1280, 1024, 1024}, {800, 600, 512}, {640, 480, 512}, {3, 2, 2}, {1, 1, 1}, {100, 5, 64},
    };
    for (const auto& row : rows)
    {
        pool.setScreenSize(row.width, row.height);
        CTexture2DRenderable* target = pool.allocScreenSizedRT(CTexture::COLOR_BUFFER);
        ASSERT_NE(nullptr, target) << row.width << "x" << row.height;
        EXPECT_EQ(row.edge, target->getWidth());
        EXPECT_EQ(row.edge, target->getHeight());
        EXPECT_TRUE(pool.freeRT(target));
    }
    // Screens whose half edge passes 1024 have no bucket.
    pool.setScreenSize(2560, 1600);
    EXPECT_EQ(nullptr, pool.allocScreenSizedRT(CTexture::COLOR_BUFFER));
}

TEST_F(RenderTargetPool, HandlesGiveTargetsBack)
{
    CTexture2DRenderable* target = pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 32);
    {
        CPooledRenderTarget handle(&pool, target);
        EXPECT_EQ(target, handle.get());
    }
    EXPECT_EQ(target, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 32));
    CPooledRenderTarget handle(&pool, target);
    // The handle still holds the first target, so this has to be a different one.
    CTexture2DRenderable* other = pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 32);
    handle.reset(other);
    EXPECT_EQ(target, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 32)); // the old one was given back
    handle.release();
    EXPECT_EQ(nullptr, handle.get());
    // The first target was taken again above, which leaves the one just released as the free one.
    EXPECT_EQ(other, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 32));

    // A handle that outlives its pool only forgets its target.
    auto shortLived = std::make_unique<CRenderTargetPool>();
    shortLived->setDriver(&driver);
    CPooledRenderTarget orphan(shortLived.get(), shortLived->allocPow2RT2D(CTexture::COLOR_BUFFER, 8));
    // Destroys the pool while the handle still refers to it; the handle must notice, or its
    // release would reach a dead object.
    shortLived.reset();
    EXPECT_EQ(nullptr, orphan.getPool());
    orphan.release();
}

TEST_F(RenderTargetPool, ReserveLeavesFreeTargets)
{
    pool.reservePow2RT2D(CTexture::COLOR_BUFFER, 256, 4);
    pool.reservePow2RTCubic(CTexture::COLOR_BUFFER, 64, 2);
    pool.setScreenSize(320, 200);
    pool.reserveScreenSizedRT(CTexture::DEPTH_STENCIL_BUFFER, 3);
    // 4 flat, 2 cube and 3 screen-sized targets make 9.
    EXPECT_EQ(9, driver.count("createRenderTarget2D") + driver.count("createRenderTargetCube"));
    // Reserving again finds them free.
    pool.reservePow2RT2D(CTexture::COLOR_BUFFER, 256, 4);
    // 4 + 3 flat targets, unchanged by the second reservation.
    EXPECT_EQ(7, driver.count("createRenderTarget2D"));
    std::vector<CTexture*> all;
    pool.getAllRTs(all);
    ASSERT_EQ(9u, all.size());
    // Format by format: depth-stencil screen targets (id 0) come first.
    EXPECT_EQ(320, all[0]->getWidth());
    // Entries 0 to 2 are the depth-stencil screen targets, 3 and 4 the cubes, 5 to 8 the 256
    // targets.
    EXPECT_EQ(TEXTURE_CUBE_RENDER_TARGET, all[4]->getType()); // size 64 before 256
    EXPECT_EQ(256, all[5]->getWidth());
}

TEST_F(RenderTargetPool, ReleaseAllReportsAndForgets)
{
    pool.setScreenSize(640, 480);
    // The results are dropped on purpose: targets still in use at releaseAll are what its log
    // lines count, per format, kind and size.
    pool.allocScreenSizedRT(CTexture::COLOR_BUFFER);
    pool.allocPow2RT2D(CTexture::COLOR_BUFFER_FP16, 256);
    pool.allocPow2RT2D(CTexture::COLOR_BUFFER_FP16, 256);
    pool.allocPow2RTCubic(CTexture::COLOR_BUFFER, 64);
    LogCapture log;
    pool.releaseAll();
    EXPECT_NE(std::string::npos, log.text().find("1 screen sized rt allocated for format : ColorBuffer"));
    EXPECT_NE(std::string::npos,
              log.text().find("2 pow2 rt2D of size 256 allocated for format : ColorBufferFP16"));
    EXPECT_NE(std::string::npos,
              log.text().find("1 pow2 rt cubic of size 64 allocated for format : ColorBuffer"));
    // The screen size is forgotten too, so it must be set again before screen-sized targets can be
    // had.
    EXPECT_EQ(-1, pool.getScreenWidth());
    EXPECT_EQ(-1, pool.getScreenHeight());
    std::vector<CTexture*> all;
    pool.getAllRTs(all);
    EXPECT_TRUE(all.empty());
    // No driver any more: nothing is created.
    EXPECT_EQ(nullptr, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 64));
}

// Does without the fixture, because here the driver has to die before the pool.
TEST(RenderTargetPoolDriver, TargetsOfAGoneDriverAreNotHandedOut)
{
    CRenderTargetPool pool;
    auto first = std::make_unique<CRecordingDriver>();
    pool.setDriver(first.get());
    CTexture2DRenderable* old = pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 64);
    // Freed, so the pool would hand it out for the next request of this kind if it ignored the
    // driver's end.
    pool.freeRT(old);
    std::vector<CTexture*> before;
    pool.getAllRTs(before);
    ASSERT_EQ(1u, before.size());
    first.reset();
    CRecordingDriver second;
    pool.setDriver(&second);
    CTexture2DRenderable* fresh = pool.allocPow2RT2D(CTexture::COLOR_BUFFER, 64);
    // Counts creations rather than comparing pointers, since a new target may land at the old
    // one's address.
    EXPECT_EQ(1, second.count("createRenderTarget2D"));
    std::vector<CTexture*> after;
    pool.getAllRTs(after);
    EXPECT_EQ((std::vector<CTexture*>{fresh}), after);
    // Locals die in reverse order, so the second driver goes before the pool; this empties the
    // pool while that driver still exists.
    pool.releaseAll();
}
