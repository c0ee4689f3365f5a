// The move gizmo on a real (offscreen) device: meshes built through the
// device proxy, the arrows lit as the fixed-function light computes, and the
// hidden parts drawn at alpha 63 behind a wall.
#include "move_widget.h"

#include "d3d_wrapper.h"
#include "pixel_check.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
const UINT size = 256;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return DefWindowProcA(hwnd, msg, w, l);
}

class MoveWidgetDeviceTest : public testing::Test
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
        wc.lpszClassName = "gizmo_device_test";
        RegisterClassA(&wc);
        m_window = CreateWindowExA(0, "gizmo_device_test", "gizmo", WS_POPUP, 0, 0, int(size), int(size),
                                   nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = pp.BackBufferHeight = size;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = m_window;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                      &m_device),
                  S_OK);
    }
    void TearDown() override
    {
        m_gizmo.releaseDeviceObjects();
        if (m_device)
        {
            EXPECT_EQ(m_device->Release(), 0u) << "the gizmo kept a device reference";
        }
        if (m_d3d)
            m_d3d->Release();
        if (m_window)
            DestroyWindow(m_window);
    }

    // Pixels as 0xFFRRGGBB (the back buffer's alpha byte carries no meaning).
    std::vector<uint32_t> readBack()
    {
        std::vector<uint32_t> pixels;
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        m_device->CreateOffscreenPlainSurface(size, size, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
        D3DLOCKED_RECT r;
        if (back && copy && SUCCEEDED(m_device->GetRenderTargetData(back, copy)) &&
            SUCCEEDED(copy->LockRect(&r, nullptr, D3DLOCK_READONLY)))
        {
            for (UINT y = 0; y < size; ++y)
            {
                const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.pBits) +
                                                                        size_t(y) * r.Pitch);
                for (UINT x = 0; x < size; ++x)
                    pixels.push_back(row[x] | 0xFF000000u);
            }
            copy->UnlockRect();
        }
        if (back)
            back->Release();
        if (copy)
            copy->Release();
        return pixels;
    }

    // The gizmo at the origin seen along (1, 1, 1) from depth 10, one arrow 10 units long.
    void placeCamera()
    {
        const float d = 10.f / std::sqrt(3.f);
        const D3DXVECTOR3 eye(-d, -d, -d), at(0.f, 0.f, 0.f), up(0.f, 1.f, 0.f);
        D3DXMatrixLookAtLH(&m_gizmo.view, &eye, &at, &up);
        m_gizmo.fov = D3DX_PI / 2.f;
        m_gizmo.aspect = 1.f;
        D3DXMatrixPerspectiveFovLH(&m_gizmo.projection, m_gizmo.fov, 1.f, 0.1f, 100.f);
        m_gizmo.viewportWidth = m_gizmo.viewportHeight = int32_t(size);
        m_gizmo.scale = 1.f;
        m_eye = eye;
    }

    // Frame: clear, optionally a black wall in front of everything (depth 0.01), the gizmo.
    std::vector<uint32_t> drawFrame(bool wall)
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
        m_device->BeginScene();
        if (wall)
        {
            struct Vertex
            {
                float x, y, z, rhw;
                D3DCOLOR colour;
            };
            const float s = float(size) - 0.5f;
            const Vertex quad[4] = {{-0.5f, -0.5f, 0.01f, 1.f, 0xFF000000},
                                    {s, -0.5f, 0.01f, 1.f, 0xFF000000},
                                    {-0.5f, s, 0.01f, 1.f, 0xFF000000},
                                    {s, s, 0.01f, 1.f, 0xFF000000}};
            m_device->SetRenderState(D3DRS_ZENABLE, TRUE);
            m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        }
        EXPECT_EQ(m_gizmo.draw(m_device), 0);
        m_device->EndScene();
        return readBack();
    }

    // The pixel of a point in gizmo space.
    POINT pixelOf(const D3DXVECTOR3& p)
    {
        m_gizmo.updateScale();
        const D3DXMATRIX m = m_gizmo.scaledWorld * m_gizmo.view * m_gizmo.projection;
        D3DXVECTOR3 ndc;
        D3DXVec3TransformCoord(&ndc, &p, &m);
        return {LONG((ndc.x + 1.f) * 0.5f * float(size)), LONG((1.f - ndc.y) * 0.5f * float(size))};
    }

    // The brightest lit colour of an arrow's shaft as the fixed-function light
    // computes it per vertex: material ambient 0.2 x light ambient 1, plus the
    // diffuse colour x N.L, plus (1, 1, 1) x (N.H)^64 with a local viewer. The
    // shaft's normals lie every 30 degrees around its axis.
    uint32_t expectedShaftColour(int axis, const D3DCOLORVALUE& diffuse)
    {
        const D3DXVECTOR3 toLight(-m_gizmo.view._13, -m_gizmo.view._23, -m_gizmo.view._33);
        D3DXVECTOR3 along(0.f, 0.f, 0.f), e1, e2;
        (&along.x)[axis] = 4.f; // the shaft's middle, in world units
        const D3DXVECTOR3 axisVector(axis == 0, axis == 1, axis == 2);
        e1 = D3DXVECTOR3(axis == 1, axis == 2, axis == 0);
        D3DXVec3Cross(&e2, &axisVector, &e1);
        D3DXVECTOR3 toEye = m_eye - along, half;
        D3DXVec3Normalize(&toEye, &toEye);
        half = toLight + toEye;
        D3DXVec3Normalize(&half, &half);
        float best[3] = {0.f, 0.f, 0.f};
        for (int k = 0; k < 12; ++k)
        {
            const float a = 2.f * D3DX_PI * float(k) / 12.f;
            const D3DXVECTOR3 n = e1 * std::cos(a) + e2 * std::sin(a);
            const float nl = std::max(0.f, D3DXVec3Dot(&n, &toLight));
            const float specular = nl > 0.f ? std::pow(std::max(0.f, D3DXVec3Dot(&n, &half)), 64.f) : 0.f;
            const float c[3] = {0.2f + diffuse.r * nl + specular, 0.2f + diffuse.g * nl + specular,
                                0.2f + diffuse.b * nl + specular};
            if (c[0] + c[1] + c[2] > best[0] + best[1] + best[2])
                std::copy(c, c + 3, best);
        }
        auto byte = [](float v) { return uint32_t(std::lround(std::min(1.f, v) * 255.f)); };
        return 0xFF000000u | byte(best[0]) << 16 | byte(best[1]) << 8 | byte(best[2]);
    }

    // The brightest pixel (sum of channels) within 6 pixels of a point.
    POINT brightestNear(const std::vector<uint32_t>& pixels, POINT centre)
    {
        POINT best = centre;
        int bestSum = -1;
        for (LONG y = centre.y - 6; y <= centre.y + 6; ++y)
            for (LONG x = centre.x - 6; x <= centre.x + 6; ++x)
            {
                const uint32_t p = pixels[size_t(y) * size + size_t(x)];
                const int sum = int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
                if (sum > bestSum)
                {
                    bestSum = sum;
                    best = {x, y};
                }
            }
        return best;
    }

    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    CMoveWidget m_gizmo;
    D3DXVECTOR3 m_eye;
};

TEST_F(MoveWidgetDeviceTest, MeshesAreBuiltThroughTheProxy)
{
    ASSERT_EQ(m_gizmo.createDeviceObjects(m_device), S_OK);
    EXPECT_EQ(g_d3dWrapperDevice, m_device);
    ASSERT_NE(m_gizmo.shaftMesh, nullptr);
    ASSERT_NE(m_gizmo.headMesh, nullptr);
    ASSERT_NE(m_gizmo.boxMesh, nullptr);
    IDirect3DDevice9* meshDevice = nullptr;
    ASSERT_EQ(m_gizmo.boxMesh->GetDevice(&meshDevice), S_OK);
    EXPECT_EQ(meshDevice, static_cast<IDirect3DDevice9*>(&g_d3dWrapper));
    meshDevice->Release();
    // The proxy counts the real device's references.
    const ULONG count = m_device->AddRef();
    EXPECT_EQ(g_d3dWrapper.AddRef(), count + 1);
    g_d3dWrapper.Release();
    m_device->Release();
    // Rebuilding replaces the meshes; losing the device releases them.
    ASSERT_EQ(m_gizmo.createDeviceObjects(m_device), S_OK);
    EXPECT_EQ(m_gizmo.onLostDevice(), 0);
    EXPECT_EQ(m_gizmo.shaftMesh, nullptr);
    EXPECT_EQ(m_gizmo.boxMesh, nullptr);
}

TEST_F(MoveWidgetDeviceTest, ArrowsAreLitAndHiddenPartsShowAtAlpha63)
{
    ASSERT_EQ(m_gizmo.createDeviceObjects(m_device), S_OK);
    placeCamera();
    const std::vector<uint32_t> visible = drawFrame(false);
    const std::vector<uint32_t> hidden = drawFrame(true);
    const D3DCOLORVALUE* colours[3] = {&moveWidgetXHandleColor, &moveWidgetYHandleColor,
                                       &moveWidgetZHandleColor};
    for (int axis = 0; axis < 3; ++axis)
    {
        D3DXVECTOR3 middle(0.f, 0.f, 0.f);
        (&middle.x)[axis] = 0.4f;
        const POINT p = brightestNear(visible, pixelOf(middle));
        const uint32_t expected = expectedShaftColour(axis, *colours[axis]);
        // The facet facing the light has one colour across (its two normals
        // light equally); 2 units for rounding in the light and the blend.
        expectPixelNear(visible[size_t(p.y) * size + size_t(p.x)], expected, 2,
                        "arrow " + std::to_string(axis) + " lit");
        // Behind the wall: the same colour at 63/255 over black.
        uint32_t behind = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8)
            behind |= uint32_t(std::lround(double((expected >> shift) & 0xFF) * 63.0 / 255.0)) << shift;
        expectPixelNear(hidden[size_t(p.y) * size + size_t(p.x)], behind, 2,
                        "arrow " + std::to_string(axis) + " hidden");
    }
    // Drawing changes no state it does not restore to the viewer's defaults.
    DWORD lighting = TRUE, zfunc = 0;
    m_device->GetRenderState(D3DRS_LIGHTING, &lighting);
    m_device->GetRenderState(D3DRS_ZFUNC, &zfunc);
    EXPECT_EQ(lighting, DWORD(FALSE));
    EXPECT_EQ(zfunc, DWORD(D3DCMP_LESSEQUAL));
}

TEST_F(MoveWidgetDeviceTest, MissingMeshesAreNotDrawn)
{
    placeCamera();
    const std::vector<uint32_t> pixels = drawFrame(false);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFF000000u), std::ptrdiff_t(size * size));
}
} // namespace
