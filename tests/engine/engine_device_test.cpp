// The camera frustum, the depth range and an instance's world matrix through
// the device library: a unit quad drawn in a constant colour covers pixels
// inside the instance's screen rectangle, and a quad behind the camera has no
// rectangle and draws nothing.
#include "engine/camera.h"
#include "engine/instance.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// A unit quad in its own x-y plane, from (0, 0) to (1, 1).
class CQuadInstance : public Engine::CInstance
{
public:
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box.min = worldMatrix * Util::CVector(0, 0, 0);
        box.max = worldMatrix * Util::CVector(1, 1, 0);
    }
};

class EngineDevice : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;
    Engine::CScene scene;
    CQuadInstance* quad = nullptr;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 100.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
        quad = new CQuadInstance;
        scene.addInstance(quad);
    }
    void TearDown() override
    {
        scene.clear();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }

    // Places the quad, draws it in green and returns the frame.
    std::vector<uint32_t> drawQuadAt(const Util::CVector& position)
    {
        Util::CMatrix34 m = Util::CMatrix34::Identity;
        m.t = position;
        quad->setMatrix(m);
        for (Engine::CInstance* instance : scene.dirtyTransforms)
            instance->updateWorldMatrix();
        scene.dirtyTransforms.clear();

        std::unique_ptr<Driver3D::IVertexBuffer> buffer(
            driver->createVertexBuffer(Driver3D::VF_POSITION, 0, Driver3D::BUFFER_STREAMED));
        EXPECT_TRUE(buffer);
        if (!buffer)
            return {};
        float* out = static_cast<float*>(buffer->lock(4));
        const float corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        std::copy(corners, corners + 12, out);
        buffer->unlock();

        beginFrame();
        driver->setViewMatrix(camera.frustum.volume.getInvMatrix());
        ctx.applyDepthRange();
        quad->setupWorldMatrix(&ctx);
        driver->setStateBlock(flat(Util::CRGBA(0, 255, 0, 255)));
        driver->setVertexShader(nullptr);
        driver->setVertexBuffer(buffer.get());
        driver->drawQuads(0, 1);
        driver->endScene();
        return readBack();
    }
};
} // namespace

TEST_F(EngineDevice, CoveredPixelsLieInTheScreenRectangle)
{
    const std::vector<uint32_t> frame = drawQuadAt(Util::CVector(-0.75f, 0.25f, 4.f));
    ASSERT_EQ(frame.size(), size_t(width * height));
    Engine::CScreenRect rect;
    ASSERT_TRUE(quad->computeScreenRect(&ctx, rect));
    // By hand: x' = x / (0.5 z), so x from -0.75 to 0.25 at z = 4 gives
    // x' in [-0.375, 0.125]; y' in [0.125, 0.625].
    EXPECT_NEAR(rect.x, 0.3125f, 1e-5f);
    EXPECT_NEAR(rect.width, 0.25f, 1e-5f);
    EXPECT_NEAR(rect.y, 1.f - 0.8125f, 1e-5f);
    EXPECT_NEAR(rect.height, 0.25f, 1e-5f);

    int covered = 0;
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((pixel(frame, x, y) & 0x00ffffff) == 0x0000ff00)
            {
                ++covered;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    ASSERT_GT(covered, 0);
    // Every covered pixel lies in the rectangle, give or take one pixel.
    EXPECT_GE(minX, int(std::floor(rect.x * width)) - 1);
    EXPECT_LE(maxX, int(std::ceil((rect.x + rect.width) * width)));
    EXPECT_GE(minY, int(std::floor(rect.y * height)) - 1);
    EXPECT_LE(maxY, int(std::ceil((rect.y + rect.height) * height)));
    // And the quad fills it (16 x 16 pixels), give or take one pixel per side.
    EXPECT_NEAR(maxX - minX + 1, 16, 1);
    EXPECT_NEAR(maxY - minY + 1, 16, 1);
}

TEST_F(EngineDevice, BehindTheCameraNothingIsDrawn)
{
    const std::vector<uint32_t> frame = drawQuadAt(Util::CVector(-0.5f, -0.5f, -4.f));
    ASSERT_EQ(frame.size(), size_t(width * height));
    Engine::CScreenRect rect;
    EXPECT_FALSE(quad->computeScreenRect(&ctx, rect));
    for (uint32_t colour : frame)
        ASSERT_EQ(colour & 0x00ffffff, 0u);
}
