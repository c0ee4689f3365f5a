// A textured quad drawn through the fixed-function stages and the driver's
// own operations (transforms, state block, streamed buffer, quad draw), read
// back from the back buffer. The texture itself is made by the host through
// the device it gets from the window object, as its own Direct3D users do.
#include "kestrel_fixture.h"
#include "back_buffer_readback.h"
#include "pixel_check.h"

#include "driver3d/state_block.h"
#include "util/matrix34.h"

#include <cstring>

using namespace KestrelTest;

namespace
{
// 8-bit channels may differ by 2: rasterisers round texel-to-pixel conversions
// differently, and that is all the tolerance covers.
const int TOLERANCE = 2;

void expectPixel(uint32_t actual, uint32_t expected, const std::string& where)
{
    expectPixelNear(actual, expected, TOLERANCE, where);
}
} // namespace

TEST_F(CDriverTest, TexturedQuadThroughTheFixedFunctionStages)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 64;
    settings.height = 64;
    init(settings);
    IDirect3DDevice9* device = driver->getWindow()->device;

    // 2 x 2 texels: red, green / blue, white (0xAARRGGBB).
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, texels + 2 * y, 8);
    texture->UnlockRect(0);

    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->setViewMatrix(Util::CMatrix34::Identity);
    driver->setScreenOrthographic(64.f, 64.f, true);

    // The texture is bound on the device below; the block only selects it.
    Driver3D::CStateBlock block = showing(nullptr);
    block.setColorStage(0, Driver3D::TA_TEXTURE, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    block.setAlphaStage(0, Driver3D::TA_TEXTURE, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);

    // Position and one 2-float set; corners in the quad order of the shared
    // index buffer (triangles 0 3 2 and 0 2 1).
    Driver3D::IVertexBuffer* quad = driver->createVertexBuffer(0x800081, 0, Driver3D::BUFFER_STREAMED);
    float* v = static_cast<float*>(quad->lock(4));
    ASSERT_NE(v, nullptr);
    const float corners[4][5] = {{0.f, 0.f, 0.5f, 0.f, 0.f},
                                 {64.f, 0.f, 0.5f, 1.f, 0.f},
                                 {64.f, 64.f, 0.5f, 1.f, 1.f},
                                 {0.f, 64.f, 0.5f, 0.f, 1.f}};
    std::memcpy(v, corners, sizeof corners);
    quad->unlock();

    driver->beginScene();
    driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    driver->setStateBlock(block);
    device->SetTexture(0, texture); // the block binds no texture of its own, so this one stays
    driver->setVertexBuffer(quad);
    driver->drawQuads(0, 1);
    driver->endScene();

    UINT width = 0;
    const std::vector<uint32_t> pixels = readBackBufferPixels(device, &width);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    expectPixel(pixels[16 * width + 16], texels[0], "top left ");
    expectPixel(pixels[16 * width + 48], texels[1], "top right ");
    expectPixel(pixels[48 * width + 16], texels[2], "bottom left ");
    expectPixel(pixels[48 * width + 48], texels[3], "bottom right ");

    device->SetTexture(0, nullptr);
    texture->Release();
    delete quad;
}
