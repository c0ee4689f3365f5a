// The device proxy's forwarders (d3d_wrapper.h), in the interface's declaration order.
#include "d3d_wrapper.h"

// The real device behind the proxy. The forwarders dereference it without a check, so it must be
// set before the first call made through the proxy.
IDirect3DDevice9* g_d3dWrapperDevice = nullptr;
// This and the next pointer remember the last two vertex-cache queries made through CreateQuery,
// and stay null until one succeeds. No reference is added for them, so they are valid only while
// the query itself is kept alive by its owner.
IDirect3DQuery9* g_d3dWrapperOlderQuery = nullptr;
IDirect3DQuery9* g_d3dWrapperNewerQuery = nullptr;
// The forwarders read the global device pointer and not a member, so changing g_d3dWrapperDevice
// redirects all later calls at once, whoever holds a pointer to this object.
CD3DWrapper g_d3dWrapper;

// The interface returned comes from the real device. Calls made through it go round the proxy, so
// queries created that way are not remembered.
HRESULT CD3DWrapper::QueryInterface(REFIID riid, void** ppvObj)
{
    return g_d3dWrapperDevice->QueryInterface(riid, ppvObj);
}

// The count is the real device's. The proxy is a global object with no reference count of its own,
// so AddRef and Release on it must balance just as they would on the device.
ULONG CD3DWrapper::AddRef()
{
    return g_d3dWrapperDevice->AddRef();
}

// When this returns 0 the device is gone, but g_d3dWrapperDevice still holds its old address. No
// forwarder may be called after that until the pointer is set to another device.
ULONG CD3DWrapper::Release()
{
    return g_d3dWrapperDevice->Release();
}

// The result is passed on unchanged, so callers can still tell D3DERR_DEVICELOST, where they must
// wait, from D3DERR_DEVICENOTRESET, where Reset may be tried.
HRESULT CD3DWrapper::TestCooperativeLevel()
{
    return g_d3dWrapperDevice->TestCooperativeLevel();
}

UINT CD3DWrapper::GetAvailableTextureMem()
{
    return g_d3dWrapperDevice->GetAvailableTextureMem();
}

HRESULT CD3DWrapper::EvictManagedResources()
{
    return g_d3dWrapperDevice->EvictManagedResources();
}

// The device adds a reference to the object it hands out, and the proxy adds none, so the caller
// releases it once. The same holds for the other getters that return an interface.
HRESULT CD3DWrapper::GetDirect3D(IDirect3D9** ppD3D9)
{
    return g_d3dWrapperDevice->GetDirect3D(ppD3D9);
}

HRESULT CD3DWrapper::GetDeviceCaps(D3DCAPS9* pCaps)
{
    return g_d3dWrapperDevice->GetDeviceCaps(pCaps);
}

HRESULT CD3DWrapper::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode)
{
    return g_d3dWrapperDevice->GetDisplayMode(iSwapChain, pMode);
}

HRESULT CD3DWrapper::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters)
{
    return g_d3dWrapperDevice->GetCreationParameters(pParameters);
}

HRESULT CD3DWrapper::SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap)
{
    return g_d3dWrapperDevice->SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap);
}

// Returning a void expression is valid C++ and lets this forwarder keep the same shape as the
// others.
void CD3DWrapper::SetCursorPosition(int X, int Y, DWORD Flags)
{
    return g_d3dWrapperDevice->SetCursorPosition(X, Y, Flags);
}

// The result is the cursor's previous visibility, not a status code, so FALSE does not mean that
// the call failed.
BOOL CD3DWrapper::ShowCursor(BOOL bShow)
{
    return g_d3dWrapperDevice->ShowCursor(bShow);
}

// The new swap chain is the device's own object. Presenting through it does not come back through
// Present below.
HRESULT CD3DWrapper::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                               IDirect3DSwapChain9** pSwapChain)
{
    return g_d3dWrapperDevice->CreateAdditionalSwapChain(pPresentationParameters, pSwapChain);
}

HRESULT CD3DWrapper::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain)
{
    return g_d3dWrapperDevice->GetSwapChain(iSwapChain, pSwapChain);
}

UINT CD3DWrapper::GetNumberOfSwapChains()
{
    return g_d3dWrapperDevice->GetNumberOfSwapChains();
}

// The caller's structure is passed by its own address, because the device may fill in back buffer
// values that were left at zero. The proxy releases nothing beforehand: resources in
// D3DPOOL_DEFAULT have to be released by their owners or the reset fails.
HRESULT CD3DWrapper::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters)
{
    return g_d3dWrapperDevice->Reset(pPresentationParameters);
}

// Null arguments keep their meaning on the way through: null rectangles stand for the whole area
// and a null window for the device's own. A lost device shows up in the result, which therefore
// has to reach the caller.
HRESULT CD3DWrapper::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                             const RGNDATA* pDirtyRegion)
{
    return g_d3dWrapperDevice->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
}

// A reference is added to the returned back buffer. It has to be released before Reset, which
// fails while one is outstanding.
HRESULT CD3DWrapper::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                   IDirect3DSurface9** ppBackBuffer)
{
    return g_d3dWrapperDevice->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer);
}

HRESULT CD3DWrapper::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus)
{
    return g_d3dWrapperDevice->GetRasterStatus(iSwapChain, pRasterStatus);
}

HRESULT CD3DWrapper::SetDialogBoxMode(BOOL bEnableDialogs)
{
    return g_d3dWrapperDevice->SetDialogBoxMode(bEnableDialogs);
}

void CD3DWrapper::SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp)
{
    return g_d3dWrapperDevice->SetGammaRamp(iSwapChain, Flags, pRamp);
}

void CD3DWrapper::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp)
{
    return g_d3dWrapperDevice->GetGammaRamp(iSwapChain, pRamp);
}

// Several neighbouring parameters share an integer type here and in the other create calls, so
// swapped arguments would still compile; keep them in the declared order. Levels of 0 asks for the
// full mipmap chain: a 256 by 256 texture then gets 9 levels, from 256 down to 1.
HRESULT CD3DWrapper::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                   D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture,
                                             pSharedHandle);
}

// Depth is halved per level along with width and height, so Levels of 0 for an 8 by 4 by 2 volume
// gives 4 levels, set by the largest side.
HRESULT CD3DWrapper::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                         D3DFORMAT Format, D3DPOOL Pool,
                                         IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateVolumeTexture(Width, Height, Depth, Levels, Usage, Format, Pool,
                                                   ppVolumeTexture, pSharedHandle);
}

// One edge length serves for both width and height, as cube faces are square.
HRESULT CD3DWrapper::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                       D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                       HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture,
                                                 pSharedHandle);
}

// Length is in bytes, not vertices: 100 vertices of 32 bytes need 3200. FVF may be 0 when the
// layout is given by a vertex declaration instead.
HRESULT CD3DWrapper::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                        IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
}

// Length is in bytes here too, while Format sets the index width: 300 indices take 600 bytes as
// D3DFMT_INDEX16 and 1200 as D3DFMT_INDEX32.
HRESULT CD3DWrapper::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                       IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle);
}

// Differs from CreateDepthStencilSurface in the sixth parameter, Lockable here and Discard there.
// Both are BOOL, so the compiler would not notice if the two calls were exchanged.
HRESULT CD3DWrapper::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                        D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                        BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateRenderTarget(Width, Height, Format, MultiSample, MultisampleQuality,
                                                  Lockable, ppSurface, pSharedHandle);
}

HRESULT CD3DWrapper::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                               D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                               BOOL Discard, IDirect3DSurface9** ppSurface,
                                               HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateDepthStencilSurface(
        Width, Height, Format, MultiSample, MultisampleQuality, Discard, ppSurface, pSharedHandle);
}

// The destination is a point and not a rectangle because the copy cannot scale; its size comes
// from the source rectangle, or from the whole source surface when that is null.
HRESULT CD3DWrapper::UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                   IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint)
{
    return g_d3dWrapperDevice->UpdateSurface(pSourceSurface, pSourceRect, pDestinationSurface, pDestPoint);
}

// Copies from a system-memory texture to one in the default pool, and only the regions marked
// dirty in the source, so a change that was never marked does not arrive.
HRESULT CD3DWrapper::UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                   IDirect3DBaseTexture9* pDestinationTexture)
{
    return g_d3dWrapperDevice->UpdateTexture(pSourceTexture, pDestinationTexture);
}

// Reads back from video memory into a system-memory surface, which can make the caller wait for
// the GPU to finish its pending work.
HRESULT CD3DWrapper::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface)
{
    return g_d3dWrapperDevice->GetRenderTargetData(pRenderTarget, pDestSurface);
}

HRESULT CD3DWrapper::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface)
{
    return g_d3dWrapperDevice->GetFrontBufferData(iSwapChain, pDestSurface);
}

// Unlike UpdateSurface this takes two rectangles, and Filter decides how pixels are sampled when
// their sizes differ.
HRESULT CD3DWrapper::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                 IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                 D3DTEXTUREFILTERTYPE Filter)
{
    return g_d3dWrapperDevice->StretchRect(pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter);
}

HRESULT CD3DWrapper::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color)
{
    return g_d3dWrapperDevice->ColorFill(pSurface, pRect, color);
}

HRESULT CD3DWrapper::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                 IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle)
{
    return g_d3dWrapperDevice->CreateOffscreenPlainSurface(Width, Height, Format, Pool, ppSurface,
                                                           pSharedHandle);
}

// Setting target 0 makes the device reset the viewport to the whole of the new surface, so a
// custom viewport has to be set after this call. A null target is allowed for the other indices,
// to switch them off.
HRESULT CD3DWrapper::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget)
{
    return g_d3dWrapperDevice->SetRenderTarget(RenderTargetIndex, pRenderTarget);
}

// Fails with D3DERR_NOTFOUND when no target is set at this index, so the result must be checked
// before the pointer is used. On success the caller owns one reference.
HRESULT CD3DWrapper::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget)
{
    return g_d3dWrapperDevice->GetRenderTarget(RenderTargetIndex, ppRenderTarget);
}

// Null detaches the depth buffer, after which GetDepthStencilSurface reports D3DERR_NOTFOUND.
HRESULT CD3DWrapper::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil)
{
    return g_d3dWrapperDevice->SetDepthStencilSurface(pNewZStencil);
}

HRESULT CD3DWrapper::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface)
{
    return g_d3dWrapperDevice->GetDepthStencilSurface(ppZStencilSurface);
}

// The proxy keeps no record of whether a scene is open. Pairing with EndScene is up to the caller,
// and a second BeginScene without it fails in the device.
HRESULT CD3DWrapper::BeginScene()
{
    return g_d3dWrapperDevice->BeginScene();
}

HRESULT CD3DWrapper::EndScene()
{
    return g_d3dWrapperDevice->EndScene();
}

// A Count of 0 with null pRects clears the whole viewport. Flags choose which of Color, Z and
// Stencil are used; the rest are ignored.
HRESULT CD3DWrapper::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                           DWORD Stencil)
{
    return g_d3dWrapperDevice->Clear(Count, pRects, Flags, Color, Z, Stencil);
}

HRESULT CD3DWrapper::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix)
{
    return g_d3dWrapperDevice->SetTransform(State, pMatrix);
}

HRESULT CD3DWrapper::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix)
{
    return g_d3dWrapperDevice->GetTransform(State, pMatrix);
}

// Combines the given matrix with the one already set for State, so unlike SetTransform its effect
// depends on earlier calls and repeating it changes the result.
HRESULT CD3DWrapper::MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix)
{
    return g_d3dWrapperDevice->MultiplyTransform(State, pMatrix);
}

HRESULT CD3DWrapper::SetViewport(const D3DVIEWPORT9* pViewport)
{
    return g_d3dWrapperDevice->SetViewport(pViewport);
}

HRESULT CD3DWrapper::GetViewport(D3DVIEWPORT9* pViewport)
{
    return g_d3dWrapperDevice->GetViewport(pViewport);
}

HRESULT CD3DWrapper::SetMaterial(const D3DMATERIAL9* pMaterial)
{
    return g_d3dWrapperDevice->SetMaterial(pMaterial);
}

HRESULT CD3DWrapper::GetMaterial(D3DMATERIAL9* pMaterial)
{
    return g_d3dWrapperDevice->GetMaterial(pMaterial);
}

// Describes the light only; it does not shine until LightEnable is called for the same index.
HRESULT CD3DWrapper::SetLight(DWORD Index, const D3DLIGHT9* pLight)
{
    return g_d3dWrapperDevice->SetLight(Index, pLight);
}

HRESULT CD3DWrapper::GetLight(DWORD Index, D3DLIGHT9* pLight)
{
    return g_d3dWrapperDevice->GetLight(Index, pLight);
}

HRESULT CD3DWrapper::LightEnable(DWORD Index, BOOL Enable)
{
    return g_d3dWrapperDevice->LightEnable(Index, Enable);
}

HRESULT CD3DWrapper::GetLightEnable(DWORD Index, BOOL* pEnable)
{
    return g_d3dWrapperDevice->GetLightEnable(Index, pEnable);
}

// pPlane points to four floats, the plane's coefficients. Setting them does not turn the plane on;
// that is done by its bit in D3DRS_CLIPPLANEENABLE.
HRESULT CD3DWrapper::SetClipPlane(DWORD Index, const float* pPlane)
{
    return g_d3dWrapperDevice->SetClipPlane(Index, pPlane);
}

HRESULT CD3DWrapper::GetClipPlane(DWORD Index, float* pPlane)
{
    return g_d3dWrapperDevice->GetClipPlane(Index, pPlane);
}

// Nothing is cached, so even a repeated value reaches the device. Value carries raw bits: states
// that hold a float expect its bit pattern, for example 0x3F800000 for 1.0f, and a numeric
// conversion here would corrupt them.
HRESULT CD3DWrapper::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value)
{
    return g_d3dWrapperDevice->SetRenderState(State, Value);
}

// Asks the device itself, since the proxy keeps no copy of the state. On a device created with
// D3DCREATE_PUREDEVICE such state queries fail.
HRESULT CD3DWrapper::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue)
{
    return g_d3dWrapperDevice->GetRenderState(State, pValue);
}

HRESULT CD3DWrapper::CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB)
{
    return g_d3dWrapperDevice->CreateStateBlock(Type, ppSB);
}

// Until EndStateBlock, the state-setting calls that follow are recorded instead of applied. They
// pass through the proxy as usual, so nothing here has to know that a recording is open.
HRESULT CD3DWrapper::BeginStateBlock()
{
    return g_d3dWrapperDevice->BeginStateBlock();
}

// Closes the recording and returns it as a state block owned by the caller. Like default-pool
// resources, it must be released before Reset.
HRESULT CD3DWrapper::EndStateBlock(IDirect3DStateBlock9** ppSB)
{
    return g_d3dWrapperDevice->EndStateBlock(ppSB);
}

HRESULT CD3DWrapper::SetClipStatus(const D3DCLIPSTATUS9* pClipStatus)
{
    return g_d3dWrapperDevice->SetClipStatus(pClipStatus);
}

HRESULT CD3DWrapper::GetClipStatus(D3DCLIPSTATUS9* pClipStatus)
{
    return g_d3dWrapperDevice->GetClipStatus(pClipStatus);
}

// Adds a reference to a bound texture, which the caller must release. An empty stage gives a null
// pointer with a successful result, so check the pointer as well.
HRESULT CD3DWrapper::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture)
{
    return g_d3dWrapperDevice->GetTexture(Stage, ppTexture);
}

// The device holds its own reference while the texture is bound. Passing null unbinds the stage
// and drops it.
HRESULT CD3DWrapper::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture)
{
    return g_d3dWrapperDevice->SetTexture(Stage, pTexture);
}

HRESULT CD3DWrapper::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue)
{
    return g_d3dWrapperDevice->GetTextureStageState(Stage, Type, pValue);
}

HRESULT CD3DWrapper::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value)
{
    return g_d3dWrapperDevice->SetTextureStageState(Stage, Type, Value);
}

HRESULT CD3DWrapper::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue)
{
    return g_d3dWrapperDevice->GetSamplerState(Sampler, Type, pValue);
}

// Sampler is passed on unchecked on purpose of the interface: vertex samplers start at
// D3DVERTEXTEXTURESAMPLER0, which is 257, so a limit of 0 to 15 here would cut them off.
HRESULT CD3DWrapper::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value)
{
    return g_d3dWrapperDevice->SetSamplerState(Sampler, Type, Value);
}

HRESULT CD3DWrapper::ValidateDevice(DWORD* pNumPasses)
{
    return g_d3dWrapperDevice->ValidateDevice(pNumPasses);
}

HRESULT CD3DWrapper::SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries)
{
    return g_d3dWrapperDevice->SetPaletteEntries(PaletteNumber, pEntries);
}

HRESULT CD3DWrapper::GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries)
{
    return g_d3dWrapperDevice->GetPaletteEntries(PaletteNumber, pEntries);
}

HRESULT CD3DWrapper::SetCurrentTexturePalette(UINT PaletteNumber)
{
    return g_d3dWrapperDevice->SetCurrentTexturePalette(PaletteNumber);
}

HRESULT CD3DWrapper::GetCurrentTexturePalette(UINT* PaletteNumber)
{
    return g_d3dWrapperDevice->GetCurrentTexturePalette(PaletteNumber);
}

// The rectangle has an effect only while D3DRS_SCISSORTESTENABLE is on.
HRESULT CD3DWrapper::SetScissorRect(const RECT* pRect)
{
    return g_d3dWrapperDevice->SetScissorRect(pRect);
}

HRESULT CD3DWrapper::GetScissorRect(RECT* pRect)
{
    return g_d3dWrapperDevice->GetScissorRect(pRect);
}

// Switching applies to a device created with mixed vertex processing; with other kinds the mode is
// fixed at creation.
HRESULT CD3DWrapper::SetSoftwareVertexProcessing(BOOL bSoftware)
{
    return g_d3dWrapperDevice->SetSoftwareVertexProcessing(bSoftware);
}

// The returned BOOL is the current mode, not a status, so FALSE simply means hardware processing.
BOOL CD3DWrapper::GetSoftwareVertexProcessing()
{
    return g_d3dWrapperDevice->GetSoftwareVertexProcessing();
}

HRESULT CD3DWrapper::SetNPatchMode(float nSegments)
{
    return g_d3dWrapperDevice->SetNPatchMode(nSegments);
}

float CD3DWrapper::GetNPatchMode()
{
    return g_d3dWrapperDevice->GetNPatchMode();
}

// PrimitiveCount counts primitives, not vertices: 10 triangles read 30 vertices from a list but 12
// from a strip.
HRESULT CD3DWrapper::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount)
{
    return g_d3dWrapperDevice->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
}

// BaseVertexIndex is signed and is added to each index before the vertex is fetched: index 5 with
// a base of 100 reads vertex 105. MinVertexIndex and NumVertices give the range of indices used,
// counted before that addition.
HRESULT CD3DWrapper::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                          UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                          UINT primCount)
{
    return g_d3dWrapperDevice->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex,
                                                    NumVertices, startIndex, primCount);
}

// Vertices come straight from the caller's memory, which may be reused once the call returns. The
// device clears stream 0 afterwards, so SetStreamSource is needed again before the next draw from
// a buffer.
HRESULT CD3DWrapper::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                     const void* pVertexStreamZeroData, UINT VertexStreamZeroStride)
{
    return g_d3dWrapperDevice->DrawPrimitiveUP(PrimitiveType, PrimitiveCount, pVertexStreamZeroData,
                                               VertexStreamZeroStride);
}

// Clears the index buffer as well as stream 0, so both have to be set again before a
// DrawIndexedPrimitive. IndexDataFormat tells the device how wide the entries behind the untyped
// pIndexData are.
HRESULT CD3DWrapper::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                            UINT NumVertices, UINT PrimitiveCount, const void* pIndexData,
                                            D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                                            UINT VertexStreamZeroStride)
{
    return g_d3dWrapperDevice->DrawIndexedPrimitiveUP(PrimitiveType, MinVertexIndex, NumVertices,
                                                      PrimitiveCount, pIndexData, IndexDataFormat,
                                                      pVertexStreamZeroData, VertexStreamZeroStride);
}

HRESULT CD3DWrapper::ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                     IDirect3DVertexBuffer9* pDestBuffer,
                                     IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags)
{
    return g_d3dWrapperDevice->ProcessVertices(SrcStartIndex, DestIndex, VertexCount, pDestBuffer,
                                               pVertexDecl, Flags);
}

// No element count is passed. The device reads the array until it meets the D3DDECL_END entry, so
// an array without one would be read past its end.
HRESULT CD3DWrapper::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                             IDirect3DVertexDeclaration9** ppDecl)
{
    return g_d3dWrapperDevice->CreateVertexDeclaration(pVertexElements, ppDecl);
}

HRESULT CD3DWrapper::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl)
{
    return g_d3dWrapperDevice->SetVertexDeclaration(pDecl);
}

HRESULT CD3DWrapper::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl)
{
    return g_d3dWrapperDevice->GetVertexDeclaration(ppDecl);
}

// Shares one setting with SetVertexDeclaration: whichever of the two was called last decides the
// vertex layout.
HRESULT CD3DWrapper::SetFVF(DWORD FVF)
{
    return g_d3dWrapperDevice->SetFVF(FVF);
}

HRESULT CD3DWrapper::GetFVF(DWORD* pFVF)
{
    return g_d3dWrapperDevice->GetFVF(pFVF);
}

// The shader's length is not passed either; the end token in the bytecode marks where it stops.
HRESULT CD3DWrapper::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader)
{
    return g_d3dWrapperDevice->CreateVertexShader(pFunction, ppShader);
}

// Null returns vertex work to the fixed-function pipeline. The device references a shader while it
// is set.
HRESULT CD3DWrapper::SetVertexShader(IDirect3DVertexShader9* pShader)
{
    return g_d3dWrapperDevice->SetVertexShader(pShader);
}

HRESULT CD3DWrapper::GetVertexShader(IDirect3DVertexShader9** ppShader)
{
    return g_d3dWrapperDevice->GetVertexShader(ppShader);
}

// Registers hold four floats, so Vector4fCount of 3 reads 12 floats from pConstantData and fills
// StartRegister up to StartRegister + 2.
HRESULT CD3DWrapper::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                              UINT Vector4fCount)
{
    return g_d3dWrapperDevice->SetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
}

HRESULT CD3DWrapper::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount)
{
    return g_d3dWrapperDevice->GetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
}

HRESULT CD3DWrapper::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                              UINT Vector4iCount)
{
    return g_d3dWrapperDevice->SetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
}

HRESULT CD3DWrapper::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount)
{
    return g_d3dWrapperDevice->GetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
}

// BoolCount counts single BOOL values, unlike the float and integer versions, whose counts are in
// groups of four.
HRESULT CD3DWrapper::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount)
{
    return g_d3dWrapperDevice->SetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
}

HRESULT CD3DWrapper::GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount)
{
    return g_d3dWrapperDevice->GetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
}

// OffsetInBytes and Stride are both in bytes: with an offset of 64 and a stride of 32, vertex 1
// starts at byte 96.
HRESULT CD3DWrapper::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                     UINT OffsetInBytes, UINT Stride)
{
    return g_d3dWrapperDevice->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
}

HRESULT CD3DWrapper::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                     UINT* pOffsetInBytes, UINT* pStride)
{
    return g_d3dWrapperDevice->GetStreamSource(StreamNumber, ppStreamData, pOffsetInBytes, pStride);
}

// Used for instancing, where Setting combines a count with D3DSTREAMSOURCE_INDEXEDDATA or
// D3DSTREAMSOURCE_INSTANCEDATA. The value stays in force until it is set back to 1.
HRESULT CD3DWrapper::SetStreamSourceFreq(UINT StreamNumber, UINT Setting)
{
    return g_d3dWrapperDevice->SetStreamSourceFreq(StreamNumber, Setting);
}

HRESULT CD3DWrapper::GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting)
{
    return g_d3dWrapperDevice->GetStreamSourceFreq(StreamNumber, pSetting);
}

// The buffer set here stays in use for all later DrawIndexedPrimitive calls, until it is replaced
// or cleared by DrawIndexedPrimitiveUP.
HRESULT CD3DWrapper::SetIndices(IDirect3DIndexBuffer9* pIndexData)
{
    return g_d3dWrapperDevice->SetIndices(pIndexData);
}

HRESULT CD3DWrapper::GetIndices(IDirect3DIndexBuffer9** ppIndexData)
{
    return g_d3dWrapperDevice->GetIndices(ppIndexData);
}

HRESULT CD3DWrapper::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader)
{
    return g_d3dWrapperDevice->CreatePixelShader(pFunction, ppShader);
}

HRESULT CD3DWrapper::SetPixelShader(IDirect3DPixelShader9* pShader)
{
    return g_d3dWrapperDevice->SetPixelShader(pShader);
}

HRESULT CD3DWrapper::GetPixelShader(IDirect3DPixelShader9** ppShader)
{
    return g_d3dWrapperDevice->GetPixelShader(ppShader);
}

// Pixel shader constants are held apart from the vertex shader's, so the same register number in
// the two calls names different storage. The count is again in groups of four floats.
HRESULT CD3DWrapper::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                             UINT Vector4fCount)
{
    return g_d3dWrapperDevice->SetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
}

HRESULT CD3DWrapper::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount)
{
    return g_d3dWrapperDevice->GetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
}

HRESULT CD3DWrapper::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount)
{
    return g_d3dWrapperDevice->SetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
}

HRESULT CD3DWrapper::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount)
{
    return g_d3dWrapperDevice->GetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
}

HRESULT CD3DWrapper::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount)
{
    return g_d3dWrapperDevice->SetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
}

HRESULT CD3DWrapper::GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount)
{
    return g_d3dWrapperDevice->GetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
}

// A nonzero Handle lets the device keep the patch, so later draws can pass the same handle with a
// null pRectPatchInfo. DeletePatch frees what was kept under it.
HRESULT CD3DWrapper::DrawRectPatch(UINT Handle, const float* pNumSegs,
                                   const D3DRECTPATCH_INFO* pRectPatchInfo)
{
    return g_d3dWrapperDevice->DrawRectPatch(Handle, pNumSegs, pRectPatchInfo);
}

HRESULT CD3DWrapper::DrawTriPatch(UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo)
{
    return g_d3dWrapperDevice->DrawTriPatch(Handle, pNumSegs, pTriPatchInfo);
}

HRESULT CD3DWrapper::DeletePatch(UINT Handle)
{
    return g_d3dWrapperDevice->DeletePatch(Handle);
}

// A null out-pointer asks only whether the type is supported; the device is
// handed a pointer of the proxy's instead, so the query is still made (and,
// for the vertex-cache type, remembered).
HRESULT CD3DWrapper::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery)
{
    // Static, so one pointer serves all calls that pass null, and each successful one overwrites
    // what the previous one stored.
    static IDirect3DQuery9* substitute = nullptr;
    // From here on ppQuery is never null, which the read of *ppQuery below relies on.
    if (!ppQuery)
        ppQuery = &substitute;
    const HRESULT result = g_d3dWrapperDevice->CreateQuery(Type, ppQuery);
    // A failed call, or a query of another type, leaves both remembered pointers as they were.
    if (result == D3D_OK && Type == D3DQUERYTYPE_VCACHE)
    {
        // The newer pointer has to move down before it is overwritten. After vertex-cache queries
        // A, B and C, the older pointer holds B and the newer one C, and A is no longer
        // remembered.
        g_d3dWrapperOlderQuery = g_d3dWrapperNewerQuery;
        g_d3dWrapperNewerQuery = *ppQuery;
    }
    return result;
}
