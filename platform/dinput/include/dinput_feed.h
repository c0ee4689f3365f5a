// Direct feed of the DirectInput stand-in, for tests and tools that have no
// message pump: the same entry points the Win32 stand-in's listeners use.
#pragma once

#include "windows.h"

namespace DInputFeed
{
// A key transition in the window (DIK code, 0x80 | code for extended keys).
void feedKey(HWND window, unsigned dikCode, bool down);
// The window gained (true) or lost (false) the input focus.
void feedFocus(HWND window, bool active);
// The next `count` GetDeviceState calls of the window's devices fail with
// `result` (DIERR_INPUTLOST and DIERR_NOTACQUIRED also unacquire the device, as
// a real loss does), so callers' recovery paths can be exercised.
void forceReadFailures(HWND window, HRESULT result, int count);
// Number of keyboard devices alive (created and not yet released).
int getLiveDeviceCount();
} // namespace DInputFeed
