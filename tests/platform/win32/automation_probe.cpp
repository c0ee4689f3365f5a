// A small program of the stand-ins for the automated-run tests: a window, a
// device and a DirectInput keyboard in a message loop, writing on stdout what
// each frame saw, one line per item:
//   start qpc C                 QueryPerformanceCounter before the first window
//   frame N time T              timeGetTime when frame N starts
//   frame N qpc C               QueryPerformanceCounter then
//   frame N msg M W X Y         a keyboard or mouse message (hex M, W; client X, Y or lParam)
//   frame N dik K down|up       a change of the DirectInput keyboard state
//   frame N occlusion S R       an occlusion query of the frame: GetData result, samples
//   presented N                 at the end
// It ends when the message loop sees WM_QUIT (LF_EXIT_AFTER_FRAMES).
#include "d3d9.h"
#include "dinput.h"
#include "windows.h"

#include <cstdio>
#include <cstring>

namespace
{
unsigned g_frame = 1;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg)
    {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        printf("frame %u msg %x %x %lx\n", g_frame, msg, unsigned(wParam),
               static_cast<unsigned long>(lParam));
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        printf("frame %u msg %x %x %d %d\n", g_frame, msg, unsigned(wParam), GET_X_LPARAM(lParam),
               GET_Y_LPARAM(lParam));
        return 0;
    case WM_CLOSE:
        return 0; // the loop ends on WM_QUIT
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}
} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    printf("start qpc %lld\n", static_cast<long long>(start.QuadPart));
    WNDCLASSA wc = {};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "automation_probe";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "automation_probe", "probe", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                wc.hInstance, nullptr);
    if (!hwnd)
        return 3;
    ShowWindow(hwnd, SW_SHOW);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = hwnd;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice9* device = nullptr;
    if (!d3d ||
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device) != S_OK)
        return 4;
    IDirectInput8A* input = nullptr;
    IDirectInputDevice8A* keyboard = nullptr;
    if (DirectInput8Create(wc.hInstance, DIRECTINPUT_VERSION, IID_IDirectInput8,
                           reinterpret_cast<void**>(&input), nullptr) != DI_OK ||
        input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr) != DI_OK ||
        keyboard->SetDataFormat(&c_dfDIKeyboard) != DI_OK ||
        keyboard->SetCooperativeLevel(hwnd, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE) != DI_OK)
        return 5;
    keyboard->Acquire();
    IDirect3DQuery9* query = nullptr;
    device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query);

    unsigned char keys[256] = {};
    bool running = true;
    while (running)
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                running = false;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!running)
            break;
        unsigned char now[256] = {};
        if (keyboard->GetDeviceState(sizeof now, now) != DI_OK)
            keyboard->Acquire();
        for (int k = 0; k < 256; ++k)
            if ((now[k] & 0x80) != (keys[k] & 0x80))
                printf("frame %u dik %x %s\n", g_frame, k, (now[k] & 0x80) ? "down" : "up");
        memcpy(keys, now, sizeof keys);
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        printf("frame %u time %u\n", g_frame, unsigned(timeGetTime()));
        printf("frame %u qpc %lld\n", g_frame, static_cast<long long>(counter.QuadPart));

        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(g_frame * 40, 0, 0), 1.f,
                      0);
        device->BeginScene();
        if (query)
        {
            // A quad over the whole target, counted by the occlusion query.
            struct Vertex
            {
                float x, y, z, rhw;
            } quad[4] = {{-0.5f, -0.5f, 0.5f, 1.f},
                         {63.5f, -0.5f, 0.5f, 1.f},
                         {-0.5f, 63.5f, 0.5f, 1.f},
                         {63.5f, 63.5f, 0.5f, 1.f}};
            query->Issue(D3DISSUE_BEGIN);
            device->SetFVF(D3DFVF_XYZRHW);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
            query->Issue(D3DISSUE_END);
        }
        device->EndScene();
        if (query)
        {
            DWORD samples = 0;
            const HRESULT hr = query->GetData(&samples, sizeof samples, 0);
            printf("frame %u occlusion %d %lu\n", g_frame, hr == S_OK ? 1 : 0,
                   static_cast<unsigned long>(samples));
        }
        if (device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK)
            return 6;
        ++g_frame;
    }
    printf("presented %u\n", g_frame - 1);
    if (query)
        query->Release();
    keyboard->Release();
    input->Release();
    device->Release();
    d3d->Release();
    DestroyWindow(hwnd);
    return 0;
}
