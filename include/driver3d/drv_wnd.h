// The driver's window object. CDrvWndWin is embedded in the driver; the host
// reads and writes its fields directly (the message hook after getWindow, the
// device to hand Direct3D to its own drawing code), so their order and layout
// are part of the contract between the deliverables. The host never releases
// the device.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstddef>

namespace Driver3D
{
class CDrvWnd
{
public:
    virtual ~CDrvWnd() {}
};

class CDrvWndWin : public CDrvWnd
{
public:
    CDrvWndWin() : hwnd(nullptr), messageHook(nullptr), device(nullptr) {}

    HWND hwnd;                // main window; null before init and after shutdown
    WNDPROC messageHook;      // offered every message first; null by default
    IDirect3DDevice9* device; // set by init, cleared by shutdown after its release
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CDrvWndWin, hwnd) == 8 && offsetof(CDrvWndWin, messageHook) == 16 &&
                  offsetof(CDrvWndWin, device) == 24 && sizeof(CDrvWndWin) == 32,
              "CDrvWndWin layout");
#pragma GCC diagnostic pop
} // namespace Driver3D
