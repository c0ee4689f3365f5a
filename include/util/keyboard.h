// The keyboard state, read once per frame through DirectInput 8 (non-exclusive,
// foreground) for the viewer's key toggles.
//
// Invariant: after update the state holds either a successful reading or all
// keys up; a lost keyboard never leaves stale keys down.
#pragma once

#include <dinput.h>

#include <cstdint>

namespace Util
{
class CKeyboard
{
public:
    CKeyboard();
    // Releases the DirectInput objects when the owner did not.
    ~CKeyboard();
    CKeyboard(const CKeyboard&) = delete;
    CKeyboard& operator=(const CKeyboard&) = delete;

    // Creates the DirectInput interface and the system keyboard for the window
    // and acquires it (a failing acquire is no failure). False, with everything
    // released, when a step fails.
    bool init(HINSTANCE instance, HWND window);

    // Acquires, then reads the 256 key bytes. A lost or unacquired device is
    // acquired again and read once more. Returns the successful read's result,
    // else 0 with every key up.
    HRESULT update();

    // Unacquires and releases the device, then the interface (each when set).
    void release();

    // 256 bytes indexed by DIK code; a key is down when its high bit is set.
    const uint8_t* getKeyState() const { return m_keys; }
    bool isKeyDown(unsigned dikCode) const { return dikCode < 256 && (m_keys[dikCode] & 0x80) != 0; }

private:
    void clearKeys();

    uint8_t m_keys[256];
    IDirectInput8A* m_input = nullptr;
    IDirectInputDevice8A* m_device = nullptr;
};
} // namespace Util
