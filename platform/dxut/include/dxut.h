// DXUT stand-in: the parts of the DirectX sample framework the viewer uses.
//
// Framework state: the device the framework hands out (not owned: set and
// cleared by the application, which keeps the device alive meanwhile), the
// global timer and the one dialog resource manager of the process. One thread.
#pragma once

#include "d3d9.h"
#include "dxut_camera.h"
#include "dxut_gui.h"

// A stopwatch on the high-resolution counter. A new timer is stopped.
class CDXUTTimer
{
public:
    void Start();
    bool IsStopped() const { return m_stopped; }

private:
    bool m_stopped = true;
};

// The framework's device; null clears it. Not reference counted.
void DXUTSetDevice(IDirect3DDevice9* device);
IDirect3DDevice9* DXUTGetD3DDevice();

CDXUTTimer* DXUTGetGlobalTimer();

// The framework's one dialog resource manager (dialogs initialised without an
// explicit manager use it).
CDXUTDialogResourceManager* DXUTGetGlobalDialogResourceManager();
