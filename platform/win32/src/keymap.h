// Key translation of the Win32 stand-in: SDL scan codes to Win32 virtual keys
// and DirectInput scan codes (set-1 scan codes, extended keys 0x80 | code), and
// virtual keys to the characters TranslateMessage produces (US layout).
#pragma once

#include "windows.h"

#include <SDL.h>

namespace Keymap
{
struct Key
{
    UINT vk = 0;      // generic virtual key of the message (VK_SHIFT, not VK_LSHIFT)
    UINT sidedVk = 0; // left/right virtual key for the key state, or 0
    unsigned dik = 0; // DirectInput code; 0 when the key has none
};

// False for keys the stand-in does not know.
bool fromScancode(SDL_Scancode scancode, Key& key);

// The key of a virtual key (a generic key such as VK_SHIFT is its left
// key); false when the stand-in knows no key for it.
bool fromVirtualKey(UINT vk, Key& key);

// The character of a key-down for TranslateMessage; -1 when it makes none.
int characterOf(UINT vk, bool shift, bool control, bool capsLock);
} // namespace Keymap
