// Helpers of the device tests (see device_fixture.h).
#include "device_fixture.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Gives each device test a hidden Win32 window with a Direct3D 9 device on it, then draws, builds
// shaders and reads pixels through that device. createDevice must run first, since the other
// methods use the window, device, width or height it stores, and destroyDevice undoes it. Pixels
// come back through a system-memory copy as one vector, row by row, which tests compare with
// colourDistance. Shaders are put together as GLSL text, packed into a container and handed to the
// device as bytecode.
LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
} // namespace

// Alpha counts like the colour channels: 0xFF000000 against 0x00000000 gives 255, and 0xFF00FF00
// against 0xFF02FE00 gives 2.
int colourDistance(uint32_t a, uint32_t b)
{
    int worst = 0;
    // Both bytes become int before the subtraction, so 0x10 - 0x20 is -16 and counts as 16 instead
    // of wrapping as unsigned.
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

// Reads the window member, so the window must exist before the call. Tests also use it to describe
// a second device and change single fields of the returned copy.
D3DPRESENT_PARAMETERS DeviceTest::presentParameters(UINT w, UINT h, D3DFORMAT format) const
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    // The device starts with a depth surface bound, which makeDepthMap relies on when it saves,
    // restores and releases the old one.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// An ASSERT leaves this function at once and may leave only some members set; destroyDevice copes
// with that through its null checks.
void DeviceTest::createDevice(UINT w, UINT h, D3DFORMAT format)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = "LfDeviceTest";
    // The result is not checked: under Win32 a second registration of the name fails and the first
    // one goes on serving later tests in the process.
    RegisterClassExA(&wc);
    RECT rect = {0, 0, LONG(w), LONG(h)};
    // Grows the client area by the frame, which can make left and top negative. With 8-pixel side
    // borders, a width of 32 becomes -8 to 40, so the window is 48 wide.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    window =
        CreateWindowExA(0, "LfDeviceTest", "device test", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                        rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = presentParameters(w, h, format);
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, &pp, &device),
              D3D_OK);
    // Stored only once the device exists; backBufferPixel uses width as the row length of its
    // index.
    width = w;
    height = h;
}

// Releases in the reverse order of creation. The pointers are cleared, so a second call does
// nothing harmful.
void DeviceTest::destroyDevice()
{
    if (device)
    {
        // Release returns the references left. An object that a test still holds and that keeps
        // the device alive shows up here, so derived fixtures release theirs before calling the
        // base TearDown.
        EXPECT_EQ(device->Release(), 0u);
    }
    device = nullptr;
    if (d3d)
        d3d->Release();
    d3d = nullptr;
    if (window)
        DestroyWindow(window);
    window = nullptr;
    D3D9StandIn::resetTestHooks();
}

// Returns an empty vector if the copy cannot be created or locked, so a caller should check the
// size before indexing.
std::vector<uint32_t> DeviceTest::readTarget(IDirect3DSurface9* surface)
{
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    std::vector<uint32_t> out;
    // GetRenderTargetData needs a system-memory surface of the same size and format as the source.
    if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr) != D3D_OK)
        return out;
    EXPECT_EQ(device->GetRenderTargetData(surface, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK)
    {
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
            {
                // Rows are Pitch bytes apart, which may be more than the width times the pixel
                // size.
                const uint8_t* p = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
                if (desc.Format == D3DFMT_R5G6B5)
                {
                    uint16_t v;
                    memcpy(&v, p + x * 2, 2);
                    // Scales 5 and 6 bits to 8 with truncating division: r = 31 gives 255, g = 32
                    // gives 8160 / 63 = 129. Alpha is set to 0xFF.
                    const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
                    out.push_back(0xFF000000u | ((r * 255 / 31) << 16) | ((g * 255 / 63) << 8) |
                                  (b * 255 / 31));
                }
                else
                {
                    // Formats other than R5G6B5 are taken as 4 bytes a pixel and returned
                    // unchanged, so the surface must be a 32-bit one.
                    uint32_t v;
                    memcpy(&v, p + x * 4, 4);
                    out.push_back(v);
                }
            }
        copy->UnlockRect();
    }
    copy->Release();
    return out;
}

// Copies the whole frame on each call; for several pixels, keep the vector instead of calling
// backBufferPixel repeatedly.
std::vector<uint32_t> DeviceTest::readBackBuffer()
{
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    std::vector<uint32_t> pixels = readTarget(back);
    back->Release();
    return pixels;
}

// The vertices are already in screen space, so z is the depth written. The caller opens the scene
// and unbinds its shaders if fixed-function drawing is wanted. For x0 = 2 and x1 = 4 the edges lie
// at 1.5 and 3.5, covering pixels 2 and 3.
void DeviceTest::drawRhwQuad(float x0, float y0, float x1, float y1, D3DCOLOR colour, float z)
{
    // Pixel centres sit on integers: a quad from x0 - 0.5 covers pixel x0.
    const RhwVertex quad[4] = {
        {x0 - 0.5f, y0 - 0.5f, z, 1.f, colour, 0.f, 0.f},
        {x1 - 0.5f, y0 - 0.5f, z, 1.f, colour, 1.f, 0.f},
        {x0 - 0.5f, y1 - 0.5f, z, 1.f, colour, 0.f, 1.f},
        {x1 - 0.5f, y1 - 0.5f, z, 1.f, colour, 1.f, 1.f},
    };
    device->SetFVF(kRhwFvf);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwVertex)), D3D_OK);
}

// The body is the inside of main, with declarations placed before it at file scope. The caller
// owns the returned shader and must release it.
IDirect3DVertexShader9* DeviceTest::vertexShader(const std::string& body,
                                                 const std::vector<ShaderTrans::VertexInput>& inputs,
                                                 const std::string& declarations)
{
    ShaderTrans::Program program;
    program.stage = ShaderTrans::Stage::Vertex;
    program.version = D3DVS_VERSION(2, 0);
    program.inputs = inputs;
    program.floatRegisters = 8;
    // interfaceHeader reads the program, so its fields are filled in first. The cleared varyings
    // precede the body, whose own writes then come last.
    program.glsl = ShaderTrans::interfaceHeader(program, {}) + declarations + ShaderTrans::mainOpening() +
                   ShaderTrans::clearedVaryings() + body + ShaderTrans::vertexClosing();
    const std::vector<uint32_t> words = ShaderTrans::makeContainer(program);
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(words.data()), &shader), D3D_OK);
    return shader;
}

// Works like vertexShader, but the caller also chooses the varyings, register count and samplers.
// Samplers listed here must be declared in the declarations text as well, because the header omits
// them.
IDirect3DPixelShader9* DeviceTest::pixelShader(const std::string& body, const std::vector<uint32_t>& varyings,
                                               const std::string& declarations, uint32_t floatRegisters,
                                               std::vector<ShaderTrans::Sampler> samplers)
{
    ShaderTrans::Program program;
    program.stage = ShaderTrans::Stage::Pixel;
    program.version = D3DPS_VERSION(2, 0);
    program.varyings = varyings;
    program.floatRegisters = floatRegisters;
    program.samplers = samplers;
    ShaderTrans::InterfaceExtras extras;
    extras.colourOutputs = {0};
    extras.declareSamplers = false; // the test's declarations hold them
    program.glsl = ShaderTrans::interfaceHeader(program, extras) + declarations + ShaderTrans::mainOpening() +
                   body + ShaderTrans::mainClosing();
    const std::vector<uint32_t> words = ShaderTrans::makeContainer(program);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(words.data()), &shader), D3D_OK);
    return shader;
}
