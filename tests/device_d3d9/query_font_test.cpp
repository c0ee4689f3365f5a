// Occlusion queries, fonts, statistics and the object registry.
#include "kestrel_fixture.h"
#include "test_kinds.h"

#include "driver3d/font.h"
#include "driver3d/occlusion_query.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "util/bitmap.h"
#include "util/matrix34.h"

#include <cstring>

using namespace KestrelTest;

namespace
{
// Draws an untextured 10 x 10 quad at the top left of the target.
void drawSmallQuad(Driver3D::IDriver* driver)
{
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->setViewMatrix(Util::CMatrix34::Identity);
    // The projection is as large as the back buffer, so one unit is one pixel and the quad covers
    // 10 x 10 = 100 of them, the count the query test expects.
    driver->setScreenOrthographic(float(driver->getBackBufferWidth()), float(driver->getBackBufferHeight()),
                                  true);
    Driver3D::CStateBlock block;
    // Without a depth test the count cannot depend on what the depth buffer holds; the query test
    // never clears it.
    block.enableDepthTest(false);
    block.cullMode = Driver3D::CULL_NONE;
    Driver3D::IVertexBuffer* quad = driver->createVertexBuffer(0x1, 0, Driver3D::BUFFER_STREAMED);
    const float corners[4][3] = {{0.f, 0.f, 0.5f}, {10.f, 0.f, 0.5f}, {10.f, 10.f, 0.5f}, {0.f, 10.f, 0.5f}};
    std::memcpy(quad->lock(4), corners, sizeof corners);
    quad->unlock();
    driver->setStateBlock(block);
    driver->setVertexBuffer(quad);
    driver->drawQuads(0, 1);
    delete quad;
}

// Polls until the result arrives, but at most 100000 times. If it never does, QUERY_NOT_READY is
// returned and the caller's comparison fails instead of the test hanging.
int pollUntilReady(Driver3D::IOcclusionQuery* query)
{
    int state = Driver3D::QUERY_NOT_READY;
    for (int i = 0; i < 100000 && state == Driver3D::QUERY_NOT_READY; ++i)
        state = query->poll();
    return state;
}
} // namespace

TEST_F(CDriverTest, AnOcclusionQueryIsNotReadyUntilEndedThenCountsThePixels)
{
    init();
    Driver3D::IOcclusionQuery* query = driver->createOcclusionQuery();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->poll(), Driver3D::QUERY_NOT_READY) << "never begun";
    driver->beginScene();
    query->begin();
    drawSmallQuad(driver);
    EXPECT_EQ(query->poll(), Driver3D::QUERY_NOT_READY) << "still measuring";
    EXPECT_EQ(query->getPixelCount(), 0u);
    query->end();
    driver->endScene();
    driver->present(); // polled in a later frame, as the host does
    EXPECT_EQ(pollUntilReady(query), Driver3D::QUERY_VISIBLE);
    EXPECT_EQ(query->getPixelCount(), 100u);

    // Nothing drawn: ready and hidden.
    query->begin();
    // The pair encloses no drawing, so the earlier count of 100 must be replaced by 0.
    query->end();
    driver->present();
    EXPECT_EQ(pollUntilReady(query), Driver3D::QUERY_HIDDEN);
    EXPECT_EQ(query->getPixelCount(), 0u);

    // Lost with the device: answered from the ended flag, no count.
    IDirect3DDevice9* real = device()->real();
    D3D9StandIn::setDeviceLost(real, true);
    driver->testCooperativeLevel();
    EXPECT_EQ(query->poll(), Driver3D::QUERY_HIDDEN);
    EXPECT_EQ(query->getPixelCount(), 0u);
    D3D9StandIn::setDeviceLost(real, false);
    driver->testCooperativeLevel();
    // Ending the loss is not enough: the device has to be reset before it can be drawn with again.
    driver->reset();
    EXPECT_EQ(query->poll(), Driver3D::QUERY_HIDDEN) << "the lost flag stays until the next begin";
    driver->beginScene();
    query->begin();
    drawSmallQuad(driver);
    query->end();
    driver->endScene();
    driver->present();
    EXPECT_EQ(pollUntilReady(query), Driver3D::QUERY_VISIBLE);
    driver->destroyOcclusionQuery(query);
}

TEST_F(CDriverTest, WithoutOcclusionQueriesNoneIsMade)
{
    // The hooks must be set before init, so that they are in place when the device is made.
    // TearDown resets them, which keeps the failure out of the next test.
    D3D9StandIn::TestHooks hooks;
    hooks.failOcclusionQuery = true;
    D3D9StandIn::setTestHooks(hooks);
    init();
    EXPECT_EQ(driver->createOcclusionQuery(), nullptr);
    // Passing null must be harmless, as a caller may hand back whatever createOcclusionQuery gave
    // it. There is nothing to compare; the test passes by getting through the call.
    driver->destroyOcclusionQuery(nullptr);
}

TEST_F(CDriverTest, TextIsDrawnWhereAsked)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 200;
    settings.height = 100;
    init(settings);
    Driver3D::IFont* font = driver->createFont("Arial", 16, 0);
    ASSERT_NE(font, nullptr);
    driver->beginScene();
    driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    // The position is a fraction of the target: 0.5 of 200 and 0.5 of 100 put the text at (100,
    // 50).
    font->drawText(0.5f, 0.5f, "FPS 60", Util::CRGBA(255, 255, 255, 255));
    driver->endScene();
    Util::CBitmap frame;
    ASSERT_TRUE(driver->readBackBuffer(frame));
    // Lit pixels only in the text's box: right of and below (100, 50).
    int inside = 0, outside = 0;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x)
        {
            // Counting y from the top, row 50 is bitmap row 49. The mask drops alpha, which the
            // clear set to 255 and which would make every pixel count as lit.
            const bool lit = (frame.getPixel(x, 99 - y) & 0x00FFFFFF) != 0; // bitmap rows are bottom-up
            if (!lit)
                continue;
            if (x >= 100 && y >= 50 && y < 75)
                ++inside;
            else
                ++outside;
        }
    // A loose lower bound, so that the test does not depend on the exact shapes of the glyphs.
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    delete font;
}

TEST_F(CDriverTest, AFontWithoutItsDeviceFontDrawsNothing)
{
    // Before init there is no device, so the device font cannot be made.
    Driver3D::IFont* font = driver->createFont("Arial", 16, 0);
    ASSERT_NE(font, nullptr);
    // Nothing can be read back without a device, so the check is that the call returns.
    font->drawText(0.1f, 0.1f, "nothing", Util::CRGBA(255, 255, 255, 255));
    delete font;
}

TEST_F(CDriverTest, ListenersAreRegisteredOnceAndHearCreations)
{
    init();
    // The listener lives on the stack and is gone before TearDown deletes the driver, so it has to
    // be unregistered within the test.
    CCountingListener listener;
    driver->registerObject(&listener);
    driver->registerObject(&listener);
    EXPECT_TRUE(driver->isObjectRegistered(&listener));
    Util::CSmartPtr<Driver3D::CTexture2DRenderable> target =
        driver->createRenderTarget2D(Driver3D::CTexture::COLOR_BUFFER, 8, 8, "", false);
    EXPECT_EQ(listener.texturesCreated, 1) << "one entry for two registrations";
    // One call is enough after two registrations, because the second added no entry.
    driver->unregisterObject(&listener);
    EXPECT_FALSE(driver->isObjectRegistered(&listener));
}
