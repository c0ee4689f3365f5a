// The DXUT stand-in on a real (offscreen) device: the resource manager through
// the viewer's device-life sequences, and a dialog drawn and read back.
#include "back_buffer_readback.h"
#include "dxut.h"

#include "pixel_check.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

namespace
{
const UINT width = 256, height = 128;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return DefWindowProcA(hwnd, msg, w, l);
}

class DXUTDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Keep Mesa's libraries loaded to the end, so the leak checker scans the
        // state they keep for the life of the process instead of reporting it.
        for (const char* lib : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libEGL_mesa.so.0",
                                "libGLX_mesa.so.0", "libglapi.so.0", "libgbm.so.1"})
            dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "dxut_device_test";
        RegisterClassA(&wc);
        m_window = CreateWindowExA(0, "dxut_device_test", "dxut", WS_POPUP, 0, 0, int(width), int(height),
                                   nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = presentParameters();
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                      &m_device),
                  S_OK);
    }
    void TearDown() override
    {
        m_manager.OnDestroyDevice();
        if (m_device)
            m_device->Release();
        if (m_d3d)
            m_d3d->Release();
        if (m_window)
            DestroyWindow(m_window);
    }

    D3DPRESENT_PARAMETERS presentParameters() const
    {
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = m_window;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        return pp;
    }
    HRESULT reset()
    {
        D3DPRESENT_PARAMETERS pp = presentParameters();
        return m_device->Reset(&pp);
    }

    // The back buffer as 0xAARRGGBB words, row by row.
    std::vector<uint32_t> readBack() { return readBackBufferPixels(m_device); }

    std::vector<uint32_t> render(CDXUTDialog& dialog)
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
        m_device->BeginScene();
        EXPECT_EQ(dialog.OnRender(0.016f), S_OK);
        m_device->EndScene();
        return readBack();
    }

    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    CDXUTDialogResourceManager m_manager;
};

TEST_F(DXUTDeviceTest, ResourceManagerFollowsTheViewersDeviceSequences)
{
    CDXUTDialog dialog;
    dialog.Init(&m_manager);
    dialog.AddButton(1, u"Button", 0, 0, 80, 20);

    // Start-up: created, reset; a frame draws text (the font makes its atlas).
    ASSERT_EQ(m_manager.OnCreateDevice(m_device), S_OK);
    ASSERT_EQ(m_manager.OnResetDevice(), S_OK);
    EXPECT_EQ(m_manager.OnResetDevice(), S_OK); // repeated: harmless
    ASSERT_NE(m_manager.GetFont(), nullptr);
    ASSERT_NE(m_manager.GetVertexBuffer(), nullptr);
    render(dialog);
    EXPECT_NE(reset(), S_OK) << "the DEFAULT-pool objects must block a reset while they live";

    // Reset needed: lost, destroyed, the device's reset, created, reset.
    m_manager.OnLostDevice();
    m_manager.OnLostDevice();
    m_manager.OnDestroyDevice();
    EXPECT_EQ(m_manager.GetFont(), nullptr);
    EXPECT_EQ(reset(), S_OK);
    ASSERT_EQ(m_manager.OnCreateDevice(m_device), S_OK);
    ASSERT_EQ(m_manager.OnResetDevice(), S_OK);
    render(dialog);

    // Shutdown: lost, destroyed, destroyed.
    m_manager.OnLostDevice();
    m_manager.OnDestroyDevice();
    m_manager.OnDestroyDevice();
    EXPECT_EQ(m_manager.GetD3DDevice(), nullptr);
    EXPECT_EQ(reset(), S_OK) << "a DEFAULT-pool object is still alive";
    // Out of order: reset without a device does nothing.
    EXPECT_NE(m_manager.OnResetDevice(), S_OK);
    EXPECT_EQ(m_manager.GetVertexBuffer(), nullptr);
}

TEST_F(DXUTDeviceTest, DialogDrawsItsControls)
{
    ASSERT_EQ(m_manager.OnCreateDevice(m_device), S_OK);
    ASSERT_EQ(m_manager.OnResetDevice(), S_OK);
    CDXUTDialog dialog;
    dialog.Init(&m_manager);
    dialog.SetLocation(8, 8);
    CDXUTComboBox* combo = nullptr;
    ASSERT_EQ(dialog.AddSlider(1, 0, 0, 100, 16, 0, 1000, 250), S_OK);
    ASSERT_EQ(dialog.AddCheckBox(2, u"Checked", 0, 24, 100, 20, true), S_OK);
    ASSERT_EQ(dialog.AddButton(3, u"Go", 0, 50, 60, 20), S_OK);
    ASSERT_EQ(dialog.AddComboBox(4, 0, 80, 100, 20, 0, false, &combo), S_OK);
    combo->AddItem(u"Item", nullptr);
    ASSERT_EQ(dialog.AddStatic(5, u"A static text far wider than its box", 120, 0, 60, 16), S_OK);

    // Blended faces over black: channel = colour x 0xC0 / 255 (within 2 for rounding).
    const uint32_t black = 0xFF000000, face = 0xFF242424, hover = 0xFF3C3C3C;
    std::vector<uint32_t> p = render(dialog);
    // X8R8G8B8: the alpha byte carries no meaning.
    auto at = [&](int x, int y) { return p[size_t(y) * width + size_t(x)] | 0xFF000000u; };

    // Slider (client 8..108 x 8..24): thumb 8 pixels wide centred at x + w / 4 = 33.
    expectPixelNear(at(29, 9), 0xFFE0E0E0, 1, "thumb left edge");
    expectPixelNear(at(36, 9), 0xFFE0E0E0, 1, "thumb right edge");
    expectPixelNear(at(28, 9), black, 1, "left of the thumb");
    expectPixelNear(at(37, 9), black, 1, "right of the thumb");
    expectPixelNear(at(60, 16), 0xFF808080, 1, "track");

    // Check box (client 8..108 x 32..52): the 16-pixel square at y 34, the mark 8 pixels inside.
    expectPixelNear(at(12, 38), 0xFFFFFFFF, 1, "check mark corner");
    expectPixelNear(at(19, 45), 0xFFFFFFFF, 1, "check mark corner");
    expectPixelNear(at(10, 36), face, 2, "check square face");
    expectPixelNear(at(8, 40), 0xFFA0A0A0, 1, "check square border");

    // Button face, then the same pixel under the mouse.
    expectPixelNear(at(10, 60), face, 2, "button face");
    dialog.MsgProc(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(30, 65));
    p = render(dialog);
    expectPixelNear(at(10, 60), hover, 2, "button face under the mouse");
    expectPixelNear(at(10, 90), face, 2, "combo face not under the mouse");

    // The static's text (client 128..188 x 8..24) is clipped to its rectangle.
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 110; x < int(width); ++x)
        {
            const bool lit = (at(x, y) & 0xFFFFFF) != 0;
            const bool inRect = x >= 128 && x < 188 && y >= 8 && y < 24;
            (inRect ? inside : outside) += lit ? 1 : 0;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST_F(DXUTDeviceTest, DrawingPutsBackEveryStateItChanges)
{
    ASSERT_EQ(m_manager.OnCreateDevice(m_device), S_OK);
    ASSERT_EQ(m_manager.OnResetDevice(), S_OK);
    CDXUTDialog dialog;
    dialog.Init(&m_manager);
    dialog.AddButton(1, u"Go", 0, 0, 60, 20);
    dialog.AddSlider(2, 0, 30, 60, 20, 0, 10, 5);

    // Unusual values first, then read back after the dialog drew.
    const D3DRENDERSTATETYPE states[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,       D3DRS_DESTBLEND,
                                         D3DRS_ZENABLE,          D3DRS_ZWRITEENABLE,   D3DRS_CULLMODE,
                                         D3DRS_LIGHTING,         D3DRS_ALPHATESTENABLE};
    const DWORD values[] = {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DZB_TRUE, TRUE, D3DCULL_CW, TRUE, TRUE};
    for (size_t i = 0; i < sizeof states / sizeof states[0]; ++i)
        m_device->SetRenderState(states[i], values[i]);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    render(dialog);
    for (size_t i = 0; i < sizeof states / sizeof states[0]; ++i)
    {
        DWORD value = 0;
        m_device->GetRenderState(states[i], &value);
        EXPECT_EQ(value, values[i]) << "render state " << states[i];
    }
    DWORD op = 0, fvf = 0;
    m_device->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_ADD));
    m_device->GetTextureStageState(1, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_MODULATE));
    m_device->GetFVF(&fvf);
    EXPECT_EQ(fvf, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL));
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 0, stride = 0;
    m_device->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream, nullptr);
}
} // namespace
