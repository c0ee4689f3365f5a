// The IDirect3D9 object: one adapter backed by the GL renderer.
#pragma once

#include "com_object.h"
#include "d3d9_standin.h"

namespace D3D9Impl
{
// Answers questions about adapters, display modes, formats and capabilities, and hands out a
// device through CreateDevice. The public methods override the IDirect3D9 interface, so the
// compiler rejects a signature that drifts from it. Detailed results travel through pointer
// parameters, while an HRESULT tells whether the question could be answered. The CComObject base
// learns through isInterface which identifier belongs to this class. The capability record is
// filled by a free function, so it can be used without an adapter object at hand.
class CDirect3D9 : public CComObject<IDirect3D9>
{
public:
    CDirect3D9();

    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* init) override;
    UINT STDMETHODCALLTYPE GetAdapterCount() override;
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags,
                                                   D3DADAPTER_IDENTIFIER9* id) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index,
                                               D3DDISPLAYMODE* mode) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                              D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                DWORD usage, D3DRESOURCETYPE resourceType,
                                                D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                                         BOOL windowed, D3DMULTISAMPLE_TYPE multiSample,
                                                         DWORD* qualityLevels) override;
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                     D3DFORMAT renderTarget, D3DFORMAT depthStencil) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                                          D3DFORMAT target) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override;
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                           D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

protected:
    // Compares the identifier by value and accepts IID_IDirect3D9 alone, so a request for
    // IDirect3D9Ex gets false from this function.
    bool isInterface(REFIID riid) const override { return riid == IID_IDirect3D9; }
};

// The capability record every device reports (test hooks applied).
void fillCaps(D3DCAPS9& caps);
// Returned by value, so the caller holds its own copy of the struct and reassigning a member of
// that copy leaves the source alone.
D3D9StandIn::TestHooks currentHooks();
} // namespace D3D9Impl
