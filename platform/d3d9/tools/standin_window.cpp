// A small program of the stand-ins: opens a window, creates a device and
// presents frames of changing colour until the window is closed or the run
// ends (LF_EXIT_AFTER_FRAMES). Used to check the stand-ins on a real display
// (e.g. under Xvfb) and as the smallest example of the message loop.
#include "d3d9.h"
#include "windows.h"

#include <cstdio>

namespace
{
// Runs a single-threaded loop that drains the window's messages, then clears and presents one
// frame. The window procedure only raises this flag on WM_CLOSE; the loop tests it before starting
// another frame, so the current one is still presented. The exit code tells how the run went: 2
// for no window, 3 for no device, 4 for a failed present, 5 for no frames and 0 otherwise.
bool g_closeRequested = false;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE)
    {
        // DefWindowProcA would destroy the window here; returning 0 keeps it alive until the
        // device has been released.
        g_closeRequested = true;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
} // namespace

int main()
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "StandInWindow";
    RegisterClassExA(&wc);
    RECT rect = {0, 0, 320, 240};
    // Grows the rectangle by the borders and title bar, so that the client area comes out at 320
    // by 240.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowExA(0, "StandInWindow", "Stand-in window", WS_OVERLAPPEDWINDOW, 40, 40,
                                rect.right - rect.left, rect.bottom - rect.top, GetDesktopWindow(), nullptr,
                                wc.hInstance, nullptr);
    if (!hwnd)
        return 2;
    ShowWindow(hwnd, SW_SHOW);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (!d3d || d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK)
        return 3;
    unsigned frame = 0;
    bool running = true;
    while (running && !g_closeRequested)
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                running = false;
                // This leaves only the message loop; the test after it ends the frame loop before
                // another frame is drawn.
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!running)
            break;
        // Red climbs by 16 a frame while blue falls, and wraps after 16 frames: frame 3 gives 48
        // and 207, frame 16 gives 0 and 255.
        const DWORD level = (frame * 16) & 0xFF;
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(level, 64, 255 - level),
                      1.f, 0);
        device->BeginScene();
        device->EndScene();
        if (device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK)
            return 4;
        ++frame;
    }
    printf("presented %u frames\n", frame);
    device->Release();
    d3d->Release();
    DestroyWindow(hwnd);
    return frame > 0 ? 0 : 5;
}
