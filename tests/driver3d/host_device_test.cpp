// The device host against the real device library: the library is loaded by
// file name from this program's own folder, as the executable loads it, and
// drives a hidden device; what was drawn is read back from the back buffer.
#include "driver3d/driver.h"
#include "driver3d/driver_loader.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/dynamic_vertex_buffer_pool.h"
#include "driver3d/simple_mesh.h"
#include "driver3d/state_block.h"
#include "util/matrix34.h"

#include <gtest/gtest.h>

#include <d3d9.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Driver3D;

namespace
{
// 8-bit channels may differ by 2: rasterisers round colour conversions
// differently, and that is all the tolerance covers.
const int TOLERANCE = 2;
const int EDGE = 64;

void expectPixel(uint32_t actual, uint32_t expected, const char* where)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
        EXPECT_LE(std::abs(a - e), TOLERANCE)
            << where << std::hex << " got 0x" << actual << " want 0x" << expected;
    }
}

class HostDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        driver.reset(loadDriver());
        ASSERT_TRUE(driver);
        CDisplaySettings settings;
        settings.width = EDGE;
        settings.height = EDGE;
        driver->init(settings, "host test", false, 0);
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        driver->setViewMatrix(Util::CMatrix34::Identity);
        driver->setScreenOrthographic(float(EDGE), float(EDGE), true);
    }
    void TearDown() override { driver.reset(); }

    // A block that paints `colour` whatever the vertices hold.
    static CStateBlock flat(Util::CRGBA colour)
    {
        CStateBlock block;
        block.enableDepthTest(false);
        block.enableDepthWrite(false);
        block.cullMode = CULL_NONE;
        block.enableLighting(false);
        block.setConstantColor(colour);
        return block;
    }

    // The back buffer, row 0 at the top, as 0xAARRGGBB values.
    std::vector<uint32_t> readBack()
    {
        std::vector<uint32_t> out;
        IDirect3DDevice9* device = driver->getWindow()->device;
        IDirect3DSurface9* back = nullptr;
        if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
            return out;
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                          D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
            SUCCEEDED(device->GetRenderTargetData(back, copy)))
        {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            {
                for (UINT y = 0; y < desc.Height; ++y)
                {
                    const uint32_t* row = reinterpret_cast<const uint32_t*>(
                        static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch);
                    out.insert(out.end(), row, row + desc.Width);
                }
                copy->UnlockRect();
            }
        }
        if (copy)
            copy->Release();
        back->Release();
        return out;
    }

    void beginFrame()
    {
        driver->beginScene();
        driver->clear(CLEAR_COLOR | CLEAR_DEPTH, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    }

    std::unique_ptr<IDriver> driver;
};
} // namespace

TEST_F(HostDevice, SimpleMeshDrawsItsTriangles)
{
    // The left half of the screen, as two triangles.
    const float positions[] = {0, 0, 0.5f, 32, 0, 0.5f, 32, 64, 0.5f, 0, 64, 0.5f};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    CSimpleMesh mesh;
    ASSERT_TRUE(mesh.create(driver.get(), positions, 4, indices, 2));

    beginFrame();
    driver->setStateBlock(flat(Util::CRGBA(200, 100, 50, 255)));
    driver->setVertexShader(nullptr);
    mesh.draw();
    driver->endScene();

    const std::vector<uint32_t> pixels = readBack();
    ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
    expectPixel(pixels[10 * EDGE + 10], 0xFFC86432, "inside");
    expectPixel(pixels[50 * EDGE + 20], 0xFFC86432, "inside, lower");
    expectPixel(pixels[10 * EDGE + 50], 0xFF000000, "outside");
    mesh.release();
}

// Ranges of the dynamic pool drawn from the library's own buffers: the second
// range of a frame must not disturb the first, and the next frames reuse the
// buffers without leaving old vertices behind.
TEST_F(HostDevice, DynamicRangesDrawAcrossFrames)
{
    CDynamicVertexBufferPool pool;
    pool.init(BUFFER_DYNAMIC, 64);
    const TVertexFormat format = VF_POSITION;

    // A quad as two triangles covering [x0, x1) x [y0, y1).
    auto writeQuad = [](CDynamicVertexRange& range, float x0, float y0, float x1, float y1)
    {
        float* data = static_cast<float*>(range.lock());
        ASSERT_NE(nullptr, data);
        const float quad[6][3] = {{x0, y0, 0.5f}, {x1, y0, 0.5f}, {x1, y1, 0.5f},
                                  {x0, y0, 0.5f}, {x1, y1, 0.5f}, {x0, y1, 0.5f}};
        std::memcpy(data + size_t(range.getFirstVertex()) * 3, quad, sizeof quad);
        range.unlock();
    };

    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        // Left quarter in frame 0, then further right each frame.
        const float x = float(frame) * 16.f;
        CDynamicVertexRange top = pool.alloc(format, 6);
        writeQuad(top, x, 0, x + 16, 32);
        CDynamicVertexRange bottom = pool.alloc(format, 6);
        writeQuad(bottom, x, 32, x + 16, 64);
        EXPECT_EQ(6, bottom.getFirstVertex());

        beginFrame();
        driver->setStateBlock(flat(Util::CRGBA(0, 255, 0, 255)));
        driver->setVertexShader(nullptr);
        ASSERT_NE(nullptr, top.getVertexBuffer(driver.get()));
        driver->drawTriList(uint32_t(top.getFirstVertex()), 2);
        ASSERT_NE(nullptr, bottom.getVertexBuffer(driver.get()));
        driver->drawTriList(uint32_t(bottom.getFirstVertex()), 2);
        driver->endScene();

        const std::vector<uint32_t> pixels = readBack();
        ASSERT_EQ(size_t(EDGE * EDGE), pixels.size());
        const int cx = int(x) + 8;
        expectPixel(pixels[16 * EDGE + cx], 0xFF00FF00, "top quad");
        expectPixel(pixels[48 * EDGE + cx], 0xFF00FF00, "bottom quad");
        const int other = (cx + 32) % EDGE;
        expectPixel(pixels[16 * EDGE + other], 0xFF000000, "elsewhere");
        pool.nextFrame();
    }
}
