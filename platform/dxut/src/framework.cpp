// Framework state of the DXUT stand-in: the device setter, the global timer and
// the global dialog resource manager.
#include "dxut.h"

namespace
{
IDirect3DDevice9* g_device = nullptr;
} // namespace

void CDXUTTimer::Start()
{
    m_stopped = false;
}

void DXUTSetDevice(IDirect3DDevice9* device)
{
    g_device = device;
}

IDirect3DDevice9* DXUTGetD3DDevice()
{
    return g_device;
}

CDXUTTimer* DXUTGetGlobalTimer()
{
    static CDXUTTimer timer;
    return &timer;
}

CDXUTDialogResourceManager* DXUTGetGlobalDialogResourceManager()
{
    // Never destroyed: an application that ends the process without handing
    // its device back must not have device objects released during exit.
    static CDXUTDialogResourceManager* manager = new CDXUTDialogResourceManager;
    return manager;
}
