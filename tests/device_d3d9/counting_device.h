// Counting proxy of the Direct3D 9 device for the device-layer tests: forwards
// every method, in the interface's declaration order, to the stand-in's device
// and records each call ("Name" or "Name detail") so a test can see what the
// layer sent. Generated from the interface declaration; keep in that order.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

class CCountingDevice final : public IDirect3DDevice9
{
public:
    explicit CCountingDevice(IDirect3DDevice9* real) : m_real(real) {}
    IDirect3DDevice9* real() const { return m_real; }
    std::vector<std::string> calls;
    // Hook run on every vertex or index buffer the device creates (may be null).
    void (*onVertexBufferCreated)(IDirect3DVertexBuffer9* buffer, UINT length, DWORD usage,
                                  D3DPOOL pool) = nullptr;
    void (*onIndexBufferCreated)(IDirect3DIndexBuffer9* buffer, UINT length, DWORD usage,
                                 D3DPOOL pool) = nullptr;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return m_real->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_real->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG count = m_real->Release();
        if (count == 0)
            delete this;
        return count;
    }

    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override
    {
        calls.push_back("TestCooperativeLevel");
        return m_real->TestCooperativeLevel();
    }
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override
    {
        calls.push_back("GetAvailableTextureMem");
        return m_real->GetAvailableTextureMem();
    }
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override
    {
        calls.push_back("EvictManagedResources");
        return m_real->EvictManagedResources();
    }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override
    {
        calls.push_back("GetDirect3D");
        return m_real->GetDirect3D(ppD3D9);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override
    {
        calls.push_back("GetDeviceCaps");
        return m_real->GetDeviceCaps(pCaps);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override
    {
        calls.push_back("GetDisplayMode");
        return m_real->GetDisplayMode(iSwapChain, pMode);
    }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override
    {
        calls.push_back("GetCreationParameters");
        return m_real->GetCreationParameters(pParameters);
    }
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                  IDirect3DSurface9* pCursorBitmap) override
    {
        calls.push_back("SetCursorProperties");
        return m_real->SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap);
    }
    void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override
    {
        calls.push_back("SetCursorPosition");
        m_real->SetCursorPosition(X, Y, Flags);
    }
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override
    {
        calls.push_back("ShowCursor");
        return m_real->ShowCursor(bShow);
    }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                        IDirect3DSwapChain9** pSwapChain) override
    {
        calls.push_back("CreateAdditionalSwapChain");
        return m_real->CreateAdditionalSwapChain(pPresentationParameters, pSwapChain);
    }
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override
    {
        calls.push_back("GetSwapChain");
        return m_real->GetSwapChain(iSwapChain, pSwapChain);
    }
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override
    {
        calls.push_back("GetNumberOfSwapChains");
        return m_real->GetNumberOfSwapChains();
    }
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override
    {
        calls.push_back("Reset");
        return m_real->Reset(pPresentationParameters);
    }
    HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect,
                                      HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) override
    {
        calls.push_back("Present");
        return m_real->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                            IDirect3DSurface9** ppBackBuffer) override
    {
        calls.push_back("GetBackBuffer");
        return m_real->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override
    {
        calls.push_back("GetRasterStatus");
        return m_real->GetRasterStatus(iSwapChain, pRasterStatus);
    }
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override
    {
        calls.push_back("SetDialogBoxMode");
        return m_real->SetDialogBoxMode(bEnableDialogs);
    }
    void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override
    {
        calls.push_back("SetGammaRamp");
        m_real->SetGammaRamp(iSwapChain, Flags, pRamp);
    }
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override
    {
        calls.push_back("GetGammaRamp");
        m_real->GetGammaRamp(iSwapChain, pRamp);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override
    {
        calls.push_back(std::string("CreateTexture ") + std::to_string(Format));
        return m_real->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels,
                                                  DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                  IDirect3DVolumeTexture9** ppVolumeTexture,
                                                  HANDLE* pSharedHandle) override
    {
        calls.push_back(std::string("CreateVolumeTexture ") + std::to_string(Format));
        return m_real->CreateVolumeTexture(Width, Height, Depth, Levels, Usage, Format, Pool, ppVolumeTexture,
                                           pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                                HANDLE* pSharedHandle) override
    {
        calls.push_back(std::string("CreateCubeTexture ") + std::to_string(Format));
        return m_real->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture,
                                         pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                 IDirect3DVertexBuffer9** ppVertexBuffer,
                                                 HANDLE* pSharedHandle) override
    {
        calls.push_back("CreateVertexBuffer");
        const HRESULT hr =
            m_real->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
        if (SUCCEEDED(hr) && onVertexBufferCreated)
            onVertexBufferCreated(*ppVertexBuffer, Length, Usage, Pool);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DIndexBuffer9** ppIndexBuffer,
                                                HANDLE* pSharedHandle) override
    {
        calls.push_back("CreateIndexBuffer");
        const HRESULT hr =
            m_real->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle);
        if (SUCCEEDED(hr) && onIndexBufferCreated)
            onIndexBufferCreated(*ppIndexBuffer, Length, Usage, Pool);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                 D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                 BOOL Lockable, IDirect3DSurface9** ppSurface,
                                                 HANDLE* pSharedHandle) override
    {
        calls.push_back("CreateRenderTarget");
        return m_real->CreateRenderTarget(Width, Height, Format, MultiSample, MultisampleQuality, Lockable,
                                          ppSurface, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                        D3DMULTISAMPLE_TYPE MultiSample,
                                                        DWORD MultisampleQuality, BOOL Discard,
                                                        IDirect3DSurface9** ppSurface,
                                                        HANDLE* pSharedHandle) override
    {
        calls.push_back("CreateDepthStencilSurface");
        return m_real->CreateDepthStencilSurface(Width, Height, Format, MultiSample, MultisampleQuality,
                                                 Discard, ppSurface, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                            IDirect3DSurface9* pDestinationSurface,
                                            const POINT* pDestPoint) override
    {
        calls.push_back("UpdateSurface");
        return m_real->UpdateSurface(pSourceSurface, pSourceRect, pDestinationSurface, pDestPoint);
    }
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                            IDirect3DBaseTexture9* pDestinationTexture) override
    {
        calls.push_back("UpdateTexture");
        return m_real->UpdateTexture(pSourceTexture, pDestinationTexture);
    }
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface) override
    {
        calls.push_back("GetRenderTargetData");
        return m_real->GetRenderTargetData(pRenderTarget, pDestSurface);
    }
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override
    {
        calls.push_back("GetFrontBufferData");
        return m_real->GetFrontBufferData(iSwapChain, pDestSurface);
    }
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                          IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                          D3DTEXTUREFILTERTYPE Filter) override
    {
        calls.push_back("StretchRect");
        return m_real->StretchRect(pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter);
    }
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect,
                                        D3DCOLOR color) override
    {
        calls.push_back("ColorFill");
        return m_real->ColorFill(pSurface, pRect, color);
    }
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                          D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                          HANDLE* pSharedHandle) override
    {
        calls.push_back("CreateOffscreenPlainSurface");
        return m_real->CreateOffscreenPlainSurface(Width, Height, Format, Pool, ppSurface, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex,
                                              IDirect3DSurface9* pRenderTarget) override
    {
        calls.push_back("SetRenderTarget");
        return m_real->SetRenderTarget(RenderTargetIndex, pRenderTarget);
    }
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex,
                                              IDirect3DSurface9** ppRenderTarget) override
    {
        calls.push_back("GetRenderTarget");
        return m_real->GetRenderTarget(RenderTargetIndex, ppRenderTarget);
    }
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override
    {
        calls.push_back("SetDepthStencilSurface");
        return m_real->SetDepthStencilSurface(pNewZStencil);
    }
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override
    {
        calls.push_back("GetDepthStencilSurface");
        return m_real->GetDepthStencilSurface(ppZStencilSurface);
    }
    HRESULT STDMETHODCALLTYPE BeginScene() override
    {
        calls.push_back("BeginScene");
        return m_real->BeginScene();
    }
    HRESULT STDMETHODCALLTYPE EndScene() override
    {
        calls.push_back("EndScene");
        return m_real->EndScene();
    }
    HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                    DWORD Stencil) override
    {
        calls.push_back("Clear");
        return m_real->Clear(Count, pRects, Flags, Color, Z, Stencil);
    }
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override
    {
        calls.push_back(std::string("SetTransform ") + std::to_string(State));
        return m_real->SetTransform(State, pMatrix);
    }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override
    {
        calls.push_back("GetTransform");
        return m_real->GetTransform(State, pMatrix);
    }
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State,
                                                const D3DMATRIX* pMatrix) override
    {
        calls.push_back("MultiplyTransform");
        return m_real->MultiplyTransform(State, pMatrix);
    }
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override
    {
        calls.push_back("SetViewport");
        return m_real->SetViewport(pViewport);
    }
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override
    {
        calls.push_back("GetViewport");
        return m_real->GetViewport(pViewport);
    }
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override
    {
        calls.push_back("SetMaterial");
        return m_real->SetMaterial(pMaterial);
    }
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override
    {
        calls.push_back("GetMaterial");
        return m_real->GetMaterial(pMaterial);
    }
    HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override
    {
        calls.push_back("SetLight");
        return m_real->SetLight(Index, pLight);
    }
    HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override
    {
        calls.push_back("GetLight");
        return m_real->GetLight(Index, pLight);
    }
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override
    {
        calls.push_back("LightEnable");
        return m_real->LightEnable(Index, Enable);
    }
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override
    {
        calls.push_back("GetLightEnable");
        return m_real->GetLightEnable(Index, pEnable);
    }
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override
    {
        calls.push_back(std::string("SetClipPlane ") + std::to_string(Index));
        return m_real->SetClipPlane(Index, pPlane);
    }
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override
    {
        calls.push_back("GetClipPlane");
        return m_real->GetClipPlane(Index, pPlane);
    }
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override
    {
        calls.push_back(std::string("SetRenderState ") + std::to_string(State) + "=" + std::to_string(Value));
        return m_real->SetRenderState(State, Value);
    }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override
    {
        calls.push_back("GetRenderState");
        return m_real->GetRenderState(State, pValue);
    }
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override
    {
        calls.push_back("CreateStateBlock");
        return m_real->CreateStateBlock(Type, ppSB);
    }
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override
    {
        calls.push_back("BeginStateBlock");
        return m_real->BeginStateBlock();
    }
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override
    {
        calls.push_back("EndStateBlock");
        return m_real->EndStateBlock(ppSB);
    }
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override
    {
        calls.push_back("SetClipStatus");
        return m_real->SetClipStatus(pClipStatus);
    }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override
    {
        calls.push_back("GetClipStatus");
        return m_real->GetClipStatus(pClipStatus);
    }
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override
    {
        calls.push_back("GetTexture");
        return m_real->GetTexture(Stage, ppTexture);
    }
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override
    {
        calls.push_back(std::string("SetTexture ") + std::to_string(Stage) +
                        (pTexture ? ":texture" : ":null"));
        return m_real->SetTexture(Stage, pTexture);
    }
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                   DWORD* pValue) override
    {
        calls.push_back("GetTextureStageState");
        return m_real->GetTextureStageState(Stage, Type, pValue);
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                   DWORD Value) override
    {
        calls.push_back(std::string("SetTextureStageState ") + std::to_string(Stage) + ":" +
                        std::to_string(Type) + "=" + std::to_string(Value));
        return m_real->SetTextureStageState(Stage, Type, Value);
    }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override
    {
        calls.push_back("GetSamplerState");
        return m_real->GetSamplerState(Sampler, Type, pValue);
    }
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override
    {
        calls.push_back(std::string("SetSamplerState ") + std::to_string(Sampler) + ":" +
                        std::to_string(Type) + "=" + std::to_string(Value));
        return m_real->SetSamplerState(Sampler, Type, Value);
    }
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override
    {
        calls.push_back("ValidateDevice");
        return m_real->ValidateDevice(pNumPasses);
    }
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override
    {
        calls.push_back("SetPaletteEntries");
        return m_real->SetPaletteEntries(PaletteNumber, pEntries);
    }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override
    {
        calls.push_back("GetPaletteEntries");
        return m_real->GetPaletteEntries(PaletteNumber, pEntries);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override
    {
        calls.push_back("SetCurrentTexturePalette");
        return m_real->SetCurrentTexturePalette(PaletteNumber);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT* PaletteNumber) override
    {
        calls.push_back("GetCurrentTexturePalette");
        return m_real->GetCurrentTexturePalette(PaletteNumber);
    }
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override
    {
        calls.push_back(std::string("SetScissorRect ") + std::to_string(pRect->left) + ":" +
                        std::to_string(pRect->top) + ":" + std::to_string(pRect->right) + ":" +
                        std::to_string(pRect->bottom));
        return m_real->SetScissorRect(pRect);
    }
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override
    {
        calls.push_back("GetScissorRect");
        return m_real->GetScissorRect(pRect);
    }
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override
    {
        calls.push_back("SetSoftwareVertexProcessing");
        return m_real->SetSoftwareVertexProcessing(bSoftware);
    }
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override
    {
        calls.push_back("GetSoftwareVertexProcessing");
        return m_real->GetSoftwareVertexProcessing();
    }
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override
    {
        calls.push_back("SetNPatchMode");
        return m_real->SetNPatchMode(nSegments);
    }
    float STDMETHODCALLTYPE GetNPatchMode() override
    {
        calls.push_back("GetNPatchMode");
        return m_real->GetNPatchMode();
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                            UINT PrimitiveCount) override
    {
        calls.push_back(std::string("DrawPrimitive ") + std::to_string(PrimitiveType) + ":" +
                        std::to_string(StartVertex) + ":" + std::to_string(PrimitiveCount));
        return m_real->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                   UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                   UINT primCount) override
    {
        calls.push_back(std::string("DrawIndexedPrimitive ") + std::to_string(PrimitiveType) + ":" +
                        std::to_string(BaseVertexIndex) + ":" + std::to_string(MinVertexIndex) + ":" +
                        std::to_string(NumVertices) + ":" + std::to_string(startIndex) + ":" +
                        std::to_string(primCount));
        return m_real->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices,
                                            startIndex, primCount);
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                              const void* pVertexStreamZeroData,
                                              UINT VertexStreamZeroStride) override
    {
        calls.push_back("DrawPrimitiveUP");
        return m_real->DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData,
                                       VertexStreamZeroStride);
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                     UINT NumVertices, UINT PrimitiveCount,
                                                     const void* pIndexData, D3DFORMAT IndexDataFormat,
                                                     const void* pVertexStreamZeroData,
                                                     UINT VertexStreamZeroStride) override
    {
        calls.push_back("DrawIndexedPrimitiveUP");
        return m_real->DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount,
                                              pIndexData, IndexDataFormat, pVertexStreamZeroData,
                                              VertexStreamZeroStride);
    }
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                              IDirect3DVertexBuffer9* pDestBuffer,
                                              IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override
    {
        calls.push_back("ProcessVertices");
        return m_real->ProcessVertices(SrcStartIndex, DestIndex, VertexCount, pDestBuffer, pVertexDecl,
                                       Flags);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                      IDirect3DVertexDeclaration9** ppDecl) override
    {
        calls.push_back("CreateVertexDeclaration");
        return m_real->CreateVertexDeclaration(pVertexElements, ppDecl);
    }
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override
    {
        calls.push_back("SetVertexDeclaration");
        return m_real->SetVertexDeclaration(pDecl);
    }
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override
    {
        calls.push_back("GetVertexDeclaration");
        return m_real->GetVertexDeclaration(ppDecl);
    }
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override
    {
        calls.push_back(std::string("SetFVF ") + std::to_string(FVF));
        return m_real->SetFVF(FVF);
    }
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override
    {
        calls.push_back("GetFVF");
        return m_real->GetFVF(pFVF);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction,
                                                 IDirect3DVertexShader9** ppShader) override
    {
        calls.push_back("CreateVertexShader");
        return m_real->CreateVertexShader(pFunction, ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override
    {
        calls.push_back("SetVertexShader");
        return m_real->SetVertexShader(pShader);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override
    {
        calls.push_back("GetVertexShader");
        return m_real->GetVertexShader(ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                       UINT Vector4fCount) override
    {
        calls.push_back("SetVertexShaderConstantF");
        return m_real->SetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                       UINT Vector4fCount) override
    {
        calls.push_back("GetVertexShaderConstantF");
        return m_real->GetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                       UINT Vector4iCount) override
    {
        calls.push_back("SetVertexShaderConstantI");
        return m_real->SetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                       UINT Vector4iCount) override
    {
        calls.push_back("GetVertexShaderConstantI");
        return m_real->GetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                       UINT BoolCount) override
    {
        calls.push_back("SetVertexShaderConstantB");
        return m_real->SetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                       UINT BoolCount) override
    {
        calls.push_back("GetVertexShaderConstantB");
        return m_real->GetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
    }
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                              UINT OffsetInBytes, UINT Stride) override
    {
        calls.push_back(std::string("SetStreamSource ") + std::to_string(StreamNumber) +
                        (pStreamData ? ":buffer" : ":null") + ":" + std::to_string(Stride));
        return m_real->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                              UINT* pOffsetInBytes, UINT* pStride) override
    {
        calls.push_back("GetStreamSource");
        return m_real->GetStreamSource(StreamNumber, ppStreamData, pOffsetInBytes, pStride);
    }
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override
    {
        calls.push_back("SetStreamSourceFreq");
        return m_real->SetStreamSourceFreq(StreamNumber, Setting);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override
    {
        calls.push_back("GetStreamSourceFreq");
        return m_real->GetStreamSourceFreq(StreamNumber, pSetting);
    }
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override
    {
        calls.push_back(std::string("SetIndices ") + std::string(pIndexData ? "buffer" : "null"));
        return m_real->SetIndices(pIndexData);
    }
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override
    {
        calls.push_back("GetIndices");
        return m_real->GetIndices(ppIndexData);
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction,
                                                IDirect3DPixelShader9** ppShader) override
    {
        calls.push_back("CreatePixelShader");
        return m_real->CreatePixelShader(pFunction, ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override
    {
        calls.push_back("SetPixelShader");
        return m_real->SetPixelShader(pShader);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override
    {
        calls.push_back("GetPixelShader");
        return m_real->GetPixelShader(ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                      UINT Vector4fCount) override
    {
        calls.push_back("SetPixelShaderConstantF");
        return m_real->SetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                      UINT Vector4fCount) override
    {
        calls.push_back("GetPixelShaderConstantF");
        return m_real->GetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                      UINT Vector4iCount) override
    {
        calls.push_back("SetPixelShaderConstantI");
        return m_real->SetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                      UINT Vector4iCount) override
    {
        calls.push_back("GetPixelShaderConstantI");
        return m_real->GetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                      UINT BoolCount) override
    {
        calls.push_back("SetPixelShaderConstantB");
        return m_real->SetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                      UINT BoolCount) override
    {
        calls.push_back("GetPixelShaderConstantB");
        return m_real->GetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
    }
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT Handle, const float* pNumSegs,
                                            const D3DRECTPATCH_INFO* pRectPatchInfo) override
    {
        calls.push_back("DrawRectPatch");
        return m_real->DrawRectPatch(Handle, pNumSegs, pRectPatchInfo);
    }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT Handle, const float* pNumSegs,
                                           const D3DTRIPATCH_INFO* pTriPatchInfo) override
    {
        calls.push_back("DrawTriPatch");
        return m_real->DrawTriPatch(Handle, pNumSegs, pTriPatchInfo);
    }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override
    {
        calls.push_back("DeletePatch");
        return m_real->DeletePatch(Handle);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override
    {
        calls.push_back("CreateQuery");
        return m_real->CreateQuery(Type, ppQuery);
    }

private:
    IDirect3DDevice9* m_real;
};

// Proxy of the Direct3D object whose CreateDevice hands out counting devices.
class CCountingDirect3D final : public IDirect3D9
{
public:
    explicit CCountingDirect3D(IDirect3D9* real) : m_real(real) {}
    // Multisample type of every CreateDevice call, in order.
    static std::vector<int>& multisampleRequests()
    {
        static std::vector<int> types;
        return types;
    }
    // The device made by the last successful CreateDevice.
    static CCountingDevice*& lastDevice()
    {
        static CCountingDevice* device = nullptr;
        return device;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return m_real->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_real->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG count = m_real->Release();
        if (count == 0)
            delete this;
        return count;
    }

    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* pInitializeFunction) override
    {
        return m_real->RegisterSoftwareDevice(pInitializeFunction);
    }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return m_real->GetAdapterCount(); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags,
                                                   D3DADAPTER_IDENTIFIER9* pIdentifier) override
    {
        return m_real->GetAdapterIdentifier(Adapter, Flags, pIdentifier);
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override
    {
        return m_real->GetAdapterModeCount(Adapter, Format);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                                               D3DDISPLAYMODE* pMode) override
    {
        return m_real->EnumAdapterModes(Adapter, Format, Mode, pMode);
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override
    {
        return m_real->GetAdapterDisplayMode(Adapter, pMode);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                              D3DFORMAT BackBufferFormat, BOOL bWindowed) override
    {
        return m_real->CheckDeviceType(Adapter, DevType, AdapterFormat, BackBufferFormat, bWindowed);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                DWORD Usage, D3DRESOURCETYPE RType,
                                                D3DFORMAT CheckFormat) override
    {
        return m_real->CheckDeviceFormat(Adapter, DeviceType, AdapterFormat, Usage, RType, CheckFormat);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType,
                                                         D3DFORMAT SurfaceFormat, BOOL Windowed,
                                                         D3DMULTISAMPLE_TYPE MultiSampleType,
                                                         DWORD* pQualityLevels) override
    {
        return m_real->CheckDeviceMultiSampleType(Adapter, DeviceType, SurfaceFormat, Windowed,
                                                  MultiSampleType, pQualityLevels);
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType,
                                                     D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat,
                                                     D3DFORMAT DepthStencilFormat) override
    {
        return m_real->CheckDepthStencilMatch(Adapter, DeviceType, AdapterFormat, RenderTargetFormat,
                                              DepthStencilFormat);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType,
                                                          D3DFORMAT SourceFormat,
                                                          D3DFORMAT TargetFormat) override
    {
        return m_real->CheckDeviceFormatConversion(Adapter, DeviceType, SourceFormat, TargetFormat);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override
    {
        return m_real->GetDeviceCaps(Adapter, DeviceType, pCaps);
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override
    {
        return m_real->GetAdapterMonitor(Adapter);
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                           DWORD BehaviorFlags,
                                           D3DPRESENT_PARAMETERS* pPresentationParameters,
                                           IDirect3DDevice9** ppReturnedDeviceInterface) override
    {
        multisampleRequests().push_back(int(pPresentationParameters->MultiSampleType));
        const HRESULT hr = m_real->CreateDevice(Adapter, DeviceType, hFocusWindow, BehaviorFlags,
                                                pPresentationParameters, ppReturnedDeviceInterface);
        if (SUCCEEDED(hr) && *ppReturnedDeviceInterface)
        {
            lastDevice() = new CCountingDevice(*ppReturnedDeviceInterface);
            *ppReturnedDeviceInterface = lastDevice();
        }
        return hr;
    }

private:
    IDirect3D9* m_real;
};
