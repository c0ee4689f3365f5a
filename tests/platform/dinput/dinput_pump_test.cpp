// The keyboard device fed by the Win32 stand-in's message pump: SDL key and
// focus events of the device's window reach its state.
#include "dinput.h"
#include "windows.h"
#include "win32_standin.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace
{
LRESULT CALLBACK plainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Empties the queue for all windows of this thread and returns without waiting. Events have to be
// pushed before the call, and device state read after it.
void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Queues an SDL event under the SDL id of the window behind hwnd, which ties the key to that
// window. Nothing reaches the device until pump() runs. The ASSERT leaves this helper only, so
// after a failed push the test itself carries on.
void pushKey(HWND hwnd, SDL_Scancode scancode, bool down)
{
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Win32StandIn::sdlWindow(hwnd)));
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void pushFocus(HWND hwnd, bool gained)
{
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Win32StandIn::sdlWindow(hwnd)));
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}
} // namespace

TEST(DInputPump, KeysAndFocusComeFromTheMessagePump)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = plainProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "LfDInputTest";
    RegisterClassExA(&wc);
    HWND hwnd = CreateWindowExA(0, "LfDInputTest", "keys", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Clears the messages that creating the window caused, before the device exists.
    pump();

    void* input = nullptr;
    ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &input, nullptr),
              DI_OK);
    IDirectInput8A* directInput = static_cast<IDirectInput8A*>(input);
    IDirectInputDevice8A* device = nullptr;
    ASSERT_EQ(directInput->CreateDevice(GUID_SysKeyboard, &device, nullptr), DI_OK);
    ASSERT_EQ(device->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(device->SetCooperativeLevel(hwnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(device->Acquire(), DI_OK);

    // One byte per key code, the size that c_dfDIKeyboard asks for; the high bit, 0x80, means
    // down.
    BYTE keys[256];
    pushKey(hwnd, SDL_SCANCODE_SPACE, true);
    pushKey(hwnd, SDL_SCANCODE_UP, true);
    pump();
    ASSERT_EQ(device->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0x80);
    EXPECT_EQ(keys[DIK_UP], 0x80);
    // Releasing one key while the other is held shows that a key-up clears its own entry and
    // leaves the rest.
    pushKey(hwnd, SDL_SCANCODE_SPACE, false);
    pump();
    ASSERT_EQ(device->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0);
    EXPECT_EQ(keys[DIK_UP], 0x80);

    pushFocus(hwnd, true); // make sure the window has the focus, then lose it
    pump();
    pushFocus(hwnd, false);
    pump();
    EXPECT_EQ(device->GetDeviceState(sizeof keys, keys), DIERR_INPUTLOST);
    pushFocus(hwnd, true);
    pump();
    // Regaining the focus doesn't acquire the device again: Acquire answers DI_OK here, not the
    // DI_NOEFFECT of a device already acquired.
    ASSERT_EQ(device->Acquire(), DI_OK);
    ASSERT_EQ(device->GetDeviceState(sizeof keys, keys), DI_OK);
    // No key-up was sent for this key, so a held key must not survive the loss of focus.
    EXPECT_EQ(keys[DIK_UP], 0); // cleared with the focus

    device->Release();
    directInput->Release();
    DestroyWindow(hwnd);
    // Handles what destroying the window queued, so that it doesn't reach a later test in the same
    // process.
    pump();
}
