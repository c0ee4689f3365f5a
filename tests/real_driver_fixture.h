// A test fixture over the real device library: the library is loaded by file
// name from the test program's own folder (Driver3D::loadDriver), as the
// executable loads it, and drives a hidden device of the fixture's size with
// an identity world and view and a screen-space projection (x right and y down
// in pixels). What was drawn is read back from the back buffer.
//
// The test program links lf_host, lf_core and lf_d3d9, and depends on
// kestrelgfx so that the library is built beside it.
#pragma once

#include "driver3d/driver.h"
#include "driver3d/driver_loader.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "util/bitmap.h"
#include "util/matrix34.h"
#include "util/rgba.h"

#include "back_buffer_readback.h"
#include "pixel_check.h"

#include <gtest/gtest.h>

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RealDriverFixture : public ::testing::Test
{
protected:
    explicit RealDriverFixture(int width = 64, int height = 64) : width(width), height(height) {}

    static void SetUpTestSuite() { Util::initImageLibrary(); }

    void SetUp() override
    {
        driver.reset(Driver3D::loadDriver());
        ASSERT_TRUE(driver);
        Driver3D::CDisplaySettings settings;
        settings.width = width;
        settings.height = height;
        driver->init(settings, "real driver test", false, 0);
        // The host sets the starting states once the device exists (a shown
        // window does it through its activation; these windows stay hidden).
        driver->applyDefaultStates();
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        driver->setViewMatrix(Util::CMatrix34::Identity);
        driver->setScreenOrthographic(float(width), float(height), true);
    }
    void TearDown() override { driver.reset(); }

    IDirect3DDevice9* device() { return driver->getWindow()->device; }

    // A block that paints `colour` whatever the vertices hold.
    static Driver3D::CStateBlock flat(Util::CRGBA colour)
    {
        Driver3D::CStateBlock block;
        block.enableDepthTest(false);
        block.enableDepthWrite(false);
        block.cullMode = Driver3D::CULL_NONE;
        block.enableLighting(false);
        block.setConstantColor(colour);
        return block;
    }

    // A block that shows `texture` unchanged.
    static Driver3D::CStateBlock textured(Driver3D::CTexture* texture)
    {
        Driver3D::CStateBlock block;
        block.enableDepthTest(false);
        block.enableDepthWrite(false);
        block.cullMode = Driver3D::CULL_NONE;
        block.setTexture(texture);
        return block;
    }

    // The device texture the library binds for `texture` (null: none). Stage 0
    // is emptied first, so that the binding is made afresh.
    IDirect3DBaseTexture9* boundDeviceTexture(Driver3D::CTexture* texture)
    {
        driver->setStateBlock(textured(nullptr));
        driver->setStateBlock(textured(texture));
        IDirect3DBaseTexture9* bound = nullptr;
        if (FAILED(device()->GetTexture(0, &bound)) || !bound)
            return nullptr;
        bound->Release(); // compared by identity only, while the texture lives
        return bound;
    }

    // A streamed vertex buffer of quads of four corners each: x, y, then
    // `texDims` texture coordinates per corner, corners in the order of the
    // quad draw; z is 0.5. Null (and a test failure) when it cannot be made.
    std::unique_ptr<Driver3D::IVertexBuffer> makeQuads(uint32_t texDims, const std::vector<float>& corners)
    {
        Driver3D::TVertexFormat format = Driver3D::VF_POSITION;
        Driver3D::setNumTexCoordSets(format, 1);
        Driver3D::setTexCoordDim(0, texDims, format);
        const uint32_t perCorner = 2 + texDims;
        const uint32_t count = uint32_t(corners.size()) / perCorner;
        std::unique_ptr<Driver3D::IVertexBuffer> buffer(
            driver->createVertexBuffer(format, 0, Driver3D::BUFFER_STREAMED));
        EXPECT_TRUE(buffer);
        float* out = buffer ? static_cast<float*>(buffer->lock(count)) : nullptr;
        EXPECT_NE(nullptr, out);
        if (!out)
            return nullptr;
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* corner = &corners[i * perCorner];
            *out++ = corner[0];
            *out++ = corner[1];
            *out++ = 0.5f;
            for (uint32_t d = 0; d < texDims; ++d)
                *out++ = corner[2 + d];
        }
        buffer->unlock();
        return buffer;
    }

    // Draws the quads with `texture` shown unchanged. The block is set before
    // the vertex pipeline is chosen, as passes do, so a draw that switches to
    // fixed function (the device's first one included) must keep the block's
    // texture-coordinate set-up.
    void drawQuads(Driver3D::CTexture* texture, uint32_t texDims, const std::vector<float>& corners)
    {
        std::unique_ptr<Driver3D::IVertexBuffer> buffer = makeQuads(texDims, corners);
        if (!buffer)
            return;
        beginFrame();
        driver->setStateBlock(textured(texture));
        driver->setVertexShader(nullptr);
        driver->setVertexBuffer(buffer.get());
        driver->drawQuads(0, uint32_t(corners.size()) / (2 + texDims) / 4);
        driver->endScene();
    }

    // The whole screen showing the whole of a 2D texture.
    void drawFullScreen(Driver3D::CTexture* texture)
    {
        const float w = float(width), h = float(height);
        drawQuads(texture, 2, {0, 0, 0, 0, w, 0, 1, 0, w, h, 1, 1, 0, h, 0, 1});
    }

    // The back buffer, row 0 at the top, as 0xAARRGGBB values.
    std::vector<uint32_t> readBack() { return readBackBufferPixels(device()); }

    // Pixel (x, y) of a read-back frame.
    uint32_t pixel(const std::vector<uint32_t>& frame, int x, int y) const
    {
        return frame[size_t(y) * size_t(width) + size_t(x)];
    }

    // Begins the scene and clears to opaque black.
    void beginFrame()
    {
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    }

    const int width, height;
    std::unique_ptr<Driver3D::IDriver> driver;
};
