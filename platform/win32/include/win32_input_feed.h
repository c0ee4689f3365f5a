// Keyboard and focus feed from the Win32 stand-in's message pump to the
// DirectInput stand-in.
//
// The pump calls every key listener once per key transition it turns into a
// WM_KEYDOWN/WM_KEYUP (or WM_SYSKEY*) message, before the message is queued, and
// every focus listener when one of its windows gains or loses the input focus.
// Listeners run on the thread that pumps messages; a listener may add or
// remove listeners from inside its call (the change applies to the next event).
#pragma once

#include "windows.h"

namespace Win32Feed
{
// Called by the message pump for every key transition, with the DirectInput
// scan code (DIK numbering: set-1 scan code, extended keys 0x80 | code).
using KeyListener = void (*)(void* user, HWND window, unsigned dikCode, bool down);
// Called when a window gains (true) or loses (false) the input focus.
using FocusListener = void (*)(void* user, HWND window, bool active);

// Adding the same (fn, user) pair twice registers it once.
LF_WIN32_API void addKeyListener(KeyListener fn, void* user);
LF_WIN32_API void removeKeyListener(KeyListener fn, void* user);
LF_WIN32_API void addFocusListener(FocusListener fn, void* user);
LF_WIN32_API void removeFocusListener(FocusListener fn, void* user);

// True when the stand-in runs without a display (SDL offscreen driver).
LF_WIN32_API bool isHeadless();
} // namespace Win32Feed
