// Counting proxy of the Direct3D 9 device for the device-layer tests: forwards
// every method, in the interface's declaration order, to the stand-in's device
// and records each call ("Name" or "Name detail") so a test can see what the
// layer sent. Generated from the interface declaration; keep in that order.
// Methods recorded by name only, and the Direct3D object's plain forwarders,
// are written with the two macros below; the rest are spelled out.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

// A method that records "Name" in `calls` and forwards to m_real. Params is the
// parenthesised parameter list, Args the parenthesised argument names.
#define LF_COUNTED(Ret, Name, Params, Args)                                                                  \
    Ret STDMETHODCALLTYPE Name Params override                                                               \
    {                                                                                                        \
        calls.push_back(#Name);                                                                              \
        return m_real->Name Args;                                                                            \
    }
// A method that forwards to m_real and records nothing.
#define LF_FORWARDED(Ret, Name, Params, Args)                                                                \
    Ret STDMETHODCALLTYPE Name Params override                                                               \
    {                                                                                                        \
        return m_real->Name Args;                                                                            \
    }

// The macro lists below are laid out by hand: clang-format reads a one-pointer
// parameter list such as (D3DCAPS9* pCaps) as a product and spaces it so.
// clang-format off
class CCountingDevice final : public IDirect3DDevice9
{
public:
    // Takes over the caller's reference rather than adding one: no AddRef is made here, so a real
    // device with a count of 1 still has a count of 1 after wrapping. The proxy has to be created
    // with new, because Release ends its life with delete this.
    explicit CCountingDevice(IDirect3DDevice9* real) : m_real(real) {}
    // The wrapped device itself. Calls made straight on this pointer leave no entry in `calls`, so
    // a test can inspect or prepare state through it without disturbing the record.
    IDirect3DDevice9* real() const { return m_real; }
    // One entry per recorded call, oldest first. The entry is pushed before the call is forwarded,
    // so a call that fails is listed like one that succeeds and the list says nothing about
    // results. The proxy never empties it; a test that wants only the calls of one step has to
    // clear it before that step.
    std::vector<std::string> calls;
    // Hook run on every vertex or index buffer the device creates (may be null).
    void (*onVertexBufferCreated)(IDirect3DVertexBuffer9* buffer, UINT length, DWORD usage,
                                  D3DPOOL pool) = nullptr;
    // Called under the same conditions as the vertex buffer hook: only after a successful create,
    // and before the caller of CreateIndexBuffer gets control back. Being a plain function pointer
    // it can't carry captured state, so a hook that collects results needs static or global
    // storage.
    void (*onIndexBufferCreated)(IDirect3DIndexBuffer9* buffer, UINT length, DWORD usage,
                                 D3DPOOL pool) = nullptr;

    // The reference-counting trio QueryInterface, AddRef and Release stays out of `calls`, so
    // changes in how the layer holds its references do not upset a test that compares call
    // sequences. The answer to QueryInterface is whatever the real device writes to `object`; the
    // proxy does not replace it with itself.
    LF_FORWARDED(HRESULT, QueryInterface, (REFIID riid, void** object), (riid, object))
    ULONG STDMETHODCALLTYPE AddRef() override { return m_real->AddRef(); }
    // The proxy has no count of its own and lives exactly as long as the real device's count says.
    // With a count of 2, the first Release returns 1 and leaves the proxy alone; the second
    // returns 0 and deletes it, together with `calls`. A test must therefore read or copy the
    // record before the last reference goes.
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count has to be kept in a local, since after delete this no member may be touched,
        // and at zero m_real no longer points to a live device either.
        const ULONG count = m_real->Release();
        // Deleting through this class without a virtual destructor is well defined because the
        // class is final: the object can't be of a further derived type.
        if (count == 0)
            delete this;
        // Returns the real device's number unchanged, so code that checks for leaked references on
        // the final Release sees the same value as without the proxy.
        return count;
    }

    // Entries from here to the next spelled-out method are the bare name, for example "Present" or
    // "Reset". Their arguments and results can't be read from `calls`. Getters are recorded as
    // well, so a test that compares a whole sequence has to expect the layer's queries in it.
    LF_COUNTED(HRESULT, TestCooperativeLevel, (), ())
    LF_COUNTED(UINT, GetAvailableTextureMem, (), ())
    LF_COUNTED(HRESULT, EvictManagedResources, (), ())
    LF_COUNTED(HRESULT, GetDirect3D, (IDirect3D9** ppD3D9), (ppD3D9))
    LF_COUNTED(HRESULT, GetDeviceCaps, (D3DCAPS9* pCaps), (pCaps))
    LF_COUNTED(HRESULT, GetDisplayMode, (UINT iSwapChain, D3DDISPLAYMODE* pMode), (iSwapChain, pMode))
    LF_COUNTED(HRESULT, GetCreationParameters, (D3DDEVICE_CREATION_PARAMETERS* pParameters), (pParameters))
    LF_COUNTED(HRESULT, SetCursorProperties, (UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap),
               (XHotSpot, YHotSpot, pCursorBitmap))
    LF_COUNTED(void, SetCursorPosition, (int X, int Y, DWORD Flags), (X, Y, Flags))
    LF_COUNTED(BOOL, ShowCursor, (BOOL bShow), (bShow))
    LF_COUNTED(HRESULT, CreateAdditionalSwapChain,
               (D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain),
               (pPresentationParameters, pSwapChain))
    LF_COUNTED(HRESULT, GetSwapChain, (UINT iSwapChain, IDirect3DSwapChain9** pSwapChain),
               (iSwapChain, pSwapChain))
    LF_COUNTED(UINT, GetNumberOfSwapChains, (), ())
    LF_COUNTED(HRESULT, Reset, (D3DPRESENT_PARAMETERS* pPresentationParameters), (pPresentationParameters))
    LF_COUNTED(HRESULT, Present,
               (const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                const RGNDATA* pDirtyRegion),
               (pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion))
    LF_COUNTED(HRESULT, GetBackBuffer,
               (UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer),
               (iSwapChain, iBackBuffer, Type, ppBackBuffer))
    LF_COUNTED(HRESULT, GetRasterStatus, (UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus),
               (iSwapChain, pRasterStatus))
    LF_COUNTED(HRESULT, SetDialogBoxMode, (BOOL bEnableDialogs), (bEnableDialogs))
    LF_COUNTED(void, SetGammaRamp, (UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp),
               (iSwapChain, Flags, pRamp))
    LF_COUNTED(void, GetGammaRamp, (UINT iSwapChain, D3DGAMMARAMP* pRamp), (iSwapChain, pRamp))
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override
    {
        // The format is written as its decimal enum value: D3DFMT_A8R8G8B8 gives "CreateTexture
        // 21". Four-character formats become large numbers, so D3DFMT_DXT1 gives "CreateTexture
        // 827611204". Size, level count, usage and pool are not part of the entry.
        calls.push_back(std::string("CreateTexture ") + std::to_string(Format));
        return m_real->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle);
    }
    // Records the format in the same form as CreateTexture but under its own name, so a test can
    // tell which kind of texture was asked for. The depth, like the other sizes, is passed on
    // without being recorded.
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels,
                                                  DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                  IDirect3DVolumeTexture9** ppVolumeTexture,
                                                  HANDLE* pSharedHandle) override
    {
        // Format is an unscoped enum, so it promotes to an integer and std::to_string prints the
        // number, not the enumerator's name.
        calls.push_back(std::string("CreateVolumeTexture ") + std::to_string(Format));
        return m_real->CreateVolumeTexture(Width, Height, Depth, Levels, Usage, Format, Pool, ppVolumeTexture,
                                           pSharedHandle);
    }
    // As with the other two texture creators, the entry is made even if the device refuses the
    // format. A layer that tries one format and falls back to another therefore shows both
    // attempts, in order.
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                                HANDLE* pSharedHandle) override
    {
        calls.push_back(std::string("CreateCubeTexture ") + std::to_string(Format));
        return m_real->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture,
                                         pSharedHandle);
    }
    // Unlike the other create methods recorded by name, this one is spelled out, because the hook
    // has to run between the real create and the return to the caller.
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                 IDirect3DVertexBuffer9** ppVertexBuffer,
                                                 HANDLE* pSharedHandle) override
    {
        calls.push_back("CreateVertexBuffer");
        // The result is held back so that the hook can depend on it; it is returned unchanged
        // whatever the hook does.
        const HRESULT hr =
            m_real->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
        // The out pointer is read only after success, when it holds the new buffer. The hook sees
        // the buffer before the layer does, so it can for example fill the contents first. It gets
        // no reference of its own: the one reference belongs to the caller, and a hook that keeps
        // the pointer must call AddRef.
        if (SUCCEEDED(hr) && onVertexBufferCreated)
            onVertexBufferCreated(*ppVertexBuffer, Length, Usage, Pool);
        return hr;
    }
    // Mirrors CreateVertexBuffer, with the index format in place of the FVF. The format is neither
    // recorded nor passed to the hook; only length, usage and pool are.
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DIndexBuffer9** ppIndexBuffer,
                                                HANDLE* pSharedHandle) override
    {
        calls.push_back("CreateIndexBuffer");
        const HRESULT hr =
            m_real->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle);
        // The hook gets the buffer as the real device made it. Buffers are not wrapped, so locking
        // or unlocking one, in the hook or later in the layer, adds nothing to `calls`.
        if (SUCCEEDED(hr) && onIndexBufferCreated)
            onIndexBufferCreated(*ppIndexBuffer, Length, Usage, Pool);
        return hr;
    }
    // Surface creation, copies, target changes and scene calls are recorded by name alone.
    // BeginScene, Clear and EndScene can thus be checked for order and number, but not, say, which
    // surface SetRenderTarget was given or which flags Clear had.
    LF_COUNTED(HRESULT, CreateRenderTarget,
               (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                HANDLE* pSharedHandle),
               (Width, Height, Format, MultiSample, MultisampleQuality, Lockable, ppSurface, pSharedHandle))
    LF_COUNTED(HRESULT, CreateDepthStencilSurface,
               (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle),
               (Width, Height, Format, MultiSample, MultisampleQuality, Discard, ppSurface, pSharedHandle))
    LF_COUNTED(HRESULT, UpdateSurface,
               (IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint),
               (pSourceSurface, pSourceRect, pDestinationSurface, pDestPoint))
    LF_COUNTED(HRESULT, UpdateTexture,
               (IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture),
               (pSourceTexture, pDestinationTexture))
    LF_COUNTED(HRESULT, GetRenderTargetData,
               (IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface),
               (pRenderTarget, pDestSurface))
    LF_COUNTED(HRESULT, GetFrontBufferData, (UINT iSwapChain, IDirect3DSurface9* pDestSurface),
               (iSwapChain, pDestSurface))
    LF_COUNTED(HRESULT, StretchRect,
               (IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter),
               (pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter))
    LF_COUNTED(HRESULT, ColorFill, (IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color),
               (pSurface, pRect, color))
    LF_COUNTED(HRESULT, CreateOffscreenPlainSurface,
               (UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                HANDLE* pSharedHandle),
               (Width, Height, Format, Pool, ppSurface, pSharedHandle))
    LF_COUNTED(HRESULT, SetRenderTarget, (DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget),
               (RenderTargetIndex, pRenderTarget))
    LF_COUNTED(HRESULT, GetRenderTarget, (DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget),
               (RenderTargetIndex, ppRenderTarget))
    LF_COUNTED(HRESULT, SetDepthStencilSurface, (IDirect3DSurface9* pNewZStencil), (pNewZStencil))
    LF_COUNTED(HRESULT, GetDepthStencilSurface, (IDirect3DSurface9** ppZStencilSurface), (ppZStencilSurface))
    LF_COUNTED(HRESULT, BeginScene, (), ())
    LF_COUNTED(HRESULT, EndScene, (), ())
    LF_COUNTED(HRESULT, Clear,
               (DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil),
               (Count, pRects, Flags, Color, Z, Stencil))
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override
    {
        // Only the transform's slot is recorded, not the matrix: D3DTS_VIEW gives "SetTransform
        // 2", D3DTS_PROJECTION "SetTransform 3" and the first world matrix, D3DTS_WORLD,
        // "SetTransform 256". To check the matrix itself a test has to read it back from the
        // device.
        calls.push_back(std::string("SetTransform ") + std::to_string(State));
        return m_real->SetTransform(State, pMatrix);
    }
    // MultiplyTransform also changes a transform but is recorded without its slot, so looking for
    // "SetTransform 256" does not find world matrix changes made that way.
    LF_COUNTED(HRESULT, GetTransform, (D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix), (State, pMatrix))
    LF_COUNTED(HRESULT, MultiplyTransform, (D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix),
               (State, pMatrix))
    LF_COUNTED(HRESULT, SetViewport, (const D3DVIEWPORT9* pViewport), (pViewport))
    LF_COUNTED(HRESULT, GetViewport, (D3DVIEWPORT9* pViewport), (pViewport))
    LF_COUNTED(HRESULT, SetMaterial, (const D3DMATERIAL9* pMaterial), (pMaterial))
    LF_COUNTED(HRESULT, GetMaterial, (D3DMATERIAL9* pMaterial), (pMaterial))
    LF_COUNTED(HRESULT, SetLight, (DWORD Index, const D3DLIGHT9* pLight), (Index, pLight))
    LF_COUNTED(HRESULT, GetLight, (DWORD Index, D3DLIGHT9* pLight), (Index, pLight))
    LF_COUNTED(HRESULT, LightEnable, (DWORD Index, BOOL Enable), (Index, Enable))
    LF_COUNTED(HRESULT, GetLightEnable, (DWORD Index, BOOL* pEnable), (Index, pEnable))
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override
    {
        // Records the plane's index but not its four coefficients. Setting a plane does not switch
        // it on; that is done with D3DRS_CLIPPLANEENABLE and so shows up as a SetRenderState
        // entry.
        calls.push_back(std::string("SetClipPlane ") + std::to_string(Index));
        return m_real->SetClipPlane(Index, pPlane);
    }
    LF_COUNTED(HRESULT, GetClipPlane, (DWORD Index, float* pPlane), (Index, pPlane))
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override
    {
        // Written as state=value, both decimal: D3DRS_ZENABLE set to TRUE gives "SetRenderState
        // 7=1". States that carry a float show its bit pattern as an integer, so D3DRS_FOGEND (37)
        // set to 1.0f gives "SetRenderState 37=1065353216". Setting a state to the value it
        // already has is recorded again, which lets a test detect redundant changes.
        calls.push_back(std::string("SetRenderState ") + std::to_string(State) + "=" + std::to_string(Value));
        return m_real->SetRenderState(State, Value);
    }
    // State blocks come back from the real device unwrapped. Applying one is a call on the block,
    // not on this device, so the states it restores do not appear as SetRenderState or similar
    // entries; only creating or recording the block does.
    LF_COUNTED(HRESULT, GetRenderState, (D3DRENDERSTATETYPE State, DWORD* pValue), (State, pValue))
    LF_COUNTED(HRESULT, CreateStateBlock, (D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB), (Type, ppSB))
    LF_COUNTED(HRESULT, BeginStateBlock, (), ())
    LF_COUNTED(HRESULT, EndStateBlock, (IDirect3DStateBlock9** ppSB), (ppSB))
    LF_COUNTED(HRESULT, SetClipStatus, (const D3DCLIPSTATUS9* pClipStatus), (pClipStatus))
    LF_COUNTED(HRESULT, GetClipStatus, (D3DCLIPSTATUS9* pClipStatus), (pClipStatus))
    LF_COUNTED(HRESULT, GetTexture, (DWORD Stage, IDirect3DBaseTexture9** ppTexture), (Stage, ppTexture))
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override
    {
        // The pointer is reduced to whether there is one, because addresses differ from run to run
        // and could not be compared with fixed text. Binding a texture to stage 0 gives
        // "SetTexture 0:texture", unbinding it "SetTexture 0:null".
        calls.push_back(std::string("SetTexture ") + std::to_string(Stage) +
                        (pTexture ? ":texture" : ":null"));
        return m_real->SetTexture(Stage, pTexture);
    }
    LF_COUNTED(HRESULT, GetTextureStageState, (DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue),
               (Stage, Type, pValue))
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                   DWORD Value) override
    {
        // Written as stage:type=value. Setting D3DTSS_COLOROP to D3DTOP_MODULATE on stage 0 gives
        // "SetTextureStageState 0:1=4". The space after the method name and the separators keep
        // the numbers apart, so stage 1 with type 1 can't be mistaken for type 11.
        calls.push_back(std::string("SetTextureStageState ") + std::to_string(Stage) + ":" +
                        std::to_string(Type) + "=" + std::to_string(Value));
        return m_real->SetTextureStageState(Stage, Type, Value);
    }
    LF_COUNTED(HRESULT, GetSamplerState, (DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue),
               (Sampler, Type, pValue))
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override
    {
        // Uses the same sampler:type=value layout as texture stage states. Linear magnification on
        // sampler 0, D3DSAMP_MAGFILTER set to D3DTEXF_LINEAR, gives "SetSamplerState 0:5=2".
        calls.push_back(std::string("SetSamplerState ") + std::to_string(Sampler) + ":" +
                        std::to_string(Type) + "=" + std::to_string(Value));
        return m_real->SetSamplerState(Sampler, Type, Value);
    }
    LF_COUNTED(HRESULT, ValidateDevice, (DWORD* pNumPasses), (pNumPasses))
    LF_COUNTED(HRESULT, SetPaletteEntries, (UINT PaletteNumber, const PALETTEENTRY* pEntries),
               (PaletteNumber, pEntries))
    LF_COUNTED(HRESULT, GetPaletteEntries, (UINT PaletteNumber, PALETTEENTRY* pEntries),
               (PaletteNumber, pEntries))
    LF_COUNTED(HRESULT, SetCurrentTexturePalette, (UINT PaletteNumber), (PaletteNumber))
    LF_COUNTED(HRESULT, GetCurrentTexturePalette, (UINT* PaletteNumber), (PaletteNumber))
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override
    {
        // Written as left:top:right:bottom, so a 640 by 480 area at the origin gives
        // "SetScissorRect 0:0:640:480". The last two numbers are edges, not a width and height.
        // The rectangle is read here, before the real device sees it, so pRect must point to a
        // valid RECT.
        calls.push_back(std::string("SetScissorRect ") + std::to_string(pRect->left) + ":" +
                        std::to_string(pRect->top) + ":" + std::to_string(pRect->right) + ":" +
                        std::to_string(pRect->bottom));
        return m_real->SetScissorRect(pRect);
    }
    LF_COUNTED(HRESULT, GetScissorRect, (RECT* pRect), (pRect))
    LF_COUNTED(HRESULT, SetSoftwareVertexProcessing, (BOOL bSoftware), (bSoftware))
    LF_COUNTED(BOOL, GetSoftwareVertexProcessing, (), ())
    LF_COUNTED(HRESULT, SetNPatchMode, (float nSegments), (nSegments))
    LF_COUNTED(float, GetNPatchMode, (), ())
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                            UINT PrimitiveCount) override
    {
        // Written as type:start:count, where the count is of primitives, not vertices. A quad
        // drawn as a triangle list from vertex 0 gives "DrawPrimitive 4:0:2", which uses six
        // vertices. A test that searches by prefix should include the space, as "DrawPrimitive"
        // alone also matches "DrawPrimitiveUP".
        calls.push_back(std::string("DrawPrimitive ") + std::to_string(PrimitiveType) + ":" +
                        std::to_string(StartVertex) + ":" + std::to_string(PrimitiveCount));
        return m_real->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
    }
    // Draws go to the real device with their arguments untouched, and the order in `calls` is the
    // order of submission. The state entries that come before a draw therefore show what the layer
    // set up for it.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                   UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                   UINT primCount) override
    {
        // The six numbers follow the parameter order: type, base vertex, lowest index, vertex
        // count, first index, primitive count. A quad of four vertices and six indices at the
        // start of its buffers gives "DrawIndexedPrimitive 4:0:0:4:0:2". The base vertex is signed
        // and may print with a minus sign; the lowest index is relative to it.
        calls.push_back(std::string("DrawIndexedPrimitive ") + std::to_string(PrimitiveType) + ":" +
                        std::to_string(BaseVertexIndex) + ":" + std::to_string(MinVertexIndex) + ":" +
                        std::to_string(NumVertices) + ":" + std::to_string(startIndex) + ":" +
                        std::to_string(primCount));
        return m_real->DrawIndexedPrimitive(PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices,
                                            startIndex, primCount);
    }
    // Draws from user memory are recorded by name only, without type or counts. A test that counts
    // all draws has to include these two names, and the two patch draws further down, beside the
    // buffer draws.
    LF_COUNTED(HRESULT, DrawPrimitiveUP,
               (D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                UINT VertexStreamZeroStride),
               (PrimitiveType, PrimitiveCount, pVertexStreamZeroData, VertexStreamZeroStride))
    LF_COUNTED(HRESULT, DrawIndexedPrimitiveUP,
               (D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount,
                const void* pIndexData, D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                UINT VertexStreamZeroStride),
               (PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount, pIndexData, IndexDataFormat,
                pVertexStreamZeroData, VertexStreamZeroStride))
    LF_COUNTED(HRESULT, ProcessVertices,
               (UINT SrcStartIndex, UINT DestIndex, UINT VertexCount, IDirect3DVertexBuffer9* pDestBuffer,
                IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags),
               (SrcStartIndex, DestIndex, VertexCount, pDestBuffer, pVertexDecl, Flags))
    LF_COUNTED(HRESULT, CreateVertexDeclaration,
               (const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl),
               (pVertexElements, ppDecl))
    LF_COUNTED(HRESULT, SetVertexDeclaration, (IDirect3DVertexDeclaration9* pDecl), (pDecl))
    LF_COUNTED(HRESULT, GetVertexDeclaration, (IDirect3DVertexDeclaration9** ppDecl), (ppDecl))
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override
    {
        // The flags are combined into one decimal number: D3DFVF_XYZ (2) with D3DFVF_DIFFUSE (64)
        // gives "SetFVF 66". A vertex layout set through SetVertexDeclaration is recorded under
        // that name and not here.
        calls.push_back(std::string("SetFVF ") + std::to_string(FVF));
        return m_real->SetFVF(FVF);
    }
    // Shader calls carry no detail: setting a shader and setting null to return to the fixed
    // pipeline both record "SetVertexShader", and constant uploads do not tell which registers
    // they touched.
    LF_COUNTED(HRESULT, GetFVF, (DWORD* pFVF), (pFVF))
    LF_COUNTED(HRESULT, CreateVertexShader, (const DWORD* pFunction, IDirect3DVertexShader9** ppShader),
               (pFunction, ppShader))
    LF_COUNTED(HRESULT, SetVertexShader, (IDirect3DVertexShader9* pShader), (pShader))
    LF_COUNTED(HRESULT, GetVertexShader, (IDirect3DVertexShader9** ppShader), (ppShader))
    LF_COUNTED(HRESULT, SetVertexShaderConstantF,
               (UINT StartRegister, const float* pConstantData, UINT Vector4fCount),
               (StartRegister, pConstantData, Vector4fCount))
    LF_COUNTED(HRESULT, GetVertexShaderConstantF,
               (UINT StartRegister, float* pConstantData, UINT Vector4fCount),
               (StartRegister, pConstantData, Vector4fCount))
    LF_COUNTED(HRESULT, SetVertexShaderConstantI,
               (UINT StartRegister, const int* pConstantData, UINT Vector4iCount),
               (StartRegister, pConstantData, Vector4iCount))
    LF_COUNTED(HRESULT, GetVertexShaderConstantI,
               (UINT StartRegister, int* pConstantData, UINT Vector4iCount),
               (StartRegister, pConstantData, Vector4iCount))
    LF_COUNTED(HRESULT, SetVertexShaderConstantB,
               (UINT StartRegister, const BOOL* pConstantData, UINT BoolCount),
               (StartRegister, pConstantData, BoolCount))
    LF_COUNTED(HRESULT, GetVertexShaderConstantB, (UINT StartRegister, BOOL* pConstantData, UINT BoolCount),
               (StartRegister, pConstantData, BoolCount))
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                              UINT OffsetInBytes, UINT Stride) override
    {
        // Written as stream, buffer or null, then stride: a buffer of 20-byte vertices on stream 0
        // gives "SetStreamSource 0:buffer:20". OffsetInBytes is forwarded but left out of the
        // entry, so two calls that differ only in their offset look the same in `calls`.
        calls.push_back(std::string("SetStreamSource ") + std::to_string(StreamNumber) +
                        (pStreamData ? ":buffer" : ":null") + ":" + std::to_string(Stride));
        return m_real->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
    }
    // SetStreamSourceFreq begins with the same letters as SetStreamSource. A prefix search for the
    // latter needs the trailing space to leave the frequency calls out.
    LF_COUNTED(HRESULT, GetStreamSource,
               (UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                UINT* pStride),
               (StreamNumber, ppStreamData, pOffsetInBytes, pStride))
    LF_COUNTED(HRESULT, SetStreamSourceFreq, (UINT StreamNumber, UINT Setting), (StreamNumber, Setting))
    LF_COUNTED(HRESULT, GetStreamSourceFreq, (UINT StreamNumber, UINT* pSetting), (StreamNumber, pSetting))
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override
    {
        // Gives "SetIndices buffer" or "SetIndices null"; which buffer was bound is not recorded.
        // The separator is a space rather than a colon because no stream or stage number comes
        // first.
        calls.push_back(std::string("SetIndices ") + std::string(pIndexData ? "buffer" : "null"));
        return m_real->SetIndices(pIndexData);
    }
    // From here to the end of the interface the pixel shader, patch and query calls follow the
    // same name-only form. Queries are handed out unwrapped, so issuing one or reading its data is
    // not recorded.
    LF_COUNTED(HRESULT, GetIndices, (IDirect3DIndexBuffer9** ppIndexData), (ppIndexData))
    LF_COUNTED(HRESULT, CreatePixelShader, (const DWORD* pFunction, IDirect3DPixelShader9** ppShader),
               (pFunction, ppShader))
    LF_COUNTED(HRESULT, SetPixelShader, (IDirect3DPixelShader9* pShader), (pShader))
    LF_COUNTED(HRESULT, GetPixelShader, (IDirect3DPixelShader9** ppShader), (ppShader))
    LF_COUNTED(HRESULT, SetPixelShaderConstantF,
               (UINT StartRegister, const float* pConstantData, UINT Vector4fCount),
               (StartRegister, pConstantData, Vector4fCount))
    LF_COUNTED(HRESULT, GetPixelShaderConstantF,
               (UINT StartRegister, float* pConstantData, UINT Vector4fCount),
               (StartRegister, pConstantData, Vector4fCount))
    LF_COUNTED(HRESULT, SetPixelShaderConstantI,
               (UINT StartRegister, const int* pConstantData, UINT Vector4iCount),
               (StartRegister, pConstantData, Vector4iCount))
    LF_COUNTED(HRESULT, GetPixelShaderConstantI, (UINT StartRegister, int* pConstantData, UINT Vector4iCount),
               (StartRegister, pConstantData, Vector4iCount))
    LF_COUNTED(HRESULT, SetPixelShaderConstantB,
               (UINT StartRegister, const BOOL* pConstantData, UINT BoolCount),
               (StartRegister, pConstantData, BoolCount))
    LF_COUNTED(HRESULT, GetPixelShaderConstantB, (UINT StartRegister, BOOL* pConstantData, UINT BoolCount),
               (StartRegister, pConstantData, BoolCount))
    LF_COUNTED(HRESULT, DrawRectPatch,
               (UINT Handle, const float* pNumSegs, const D3DRECTPATCH_INFO* pRectPatchInfo),
               (Handle, pNumSegs, pRectPatchInfo))
    LF_COUNTED(HRESULT, DrawTriPatch,
               (UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo),
               (Handle, pNumSegs, pTriPatchInfo))
    LF_COUNTED(HRESULT, DeletePatch, (UINT Handle), (Handle))
    LF_COUNTED(HRESULT, CreateQuery, (D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery), (Type, ppQuery))

private:
    // Set once by the constructor and never replaced. It stays usable for as long as the proxy
    // exists, since Release deletes the proxy in the same call that brings the real count to zero.
    IDirect3DDevice9* m_real;
};

// Proxy of the Direct3D object whose CreateDevice hands out counting devices.
class CCountingDirect3D final : public IDirect3D9
{
public:
    // Like the device proxy, it takes over the caller's reference without AddRef and must be
    // allocated with new, because Release deletes it.
    explicit CCountingDirect3D(IDirect3D9* real) : m_real(real) {}
    // Multisample type of every CreateDevice call, in order.
    static std::vector<int>& multisampleRequests()
    {
        // A function-local static in a member defined inside the class, so the program has a
        // single list, shared by all proxies of this type and by every source file that includes
        // the header. It outlives the proxies and keeps growing, so a test should clear it before
        // the step it checks.
        static std::vector<int> types;
        return types;
    }
    // The device made by the last successful CreateDevice.
    static CCountingDevice*& lastDevice()
    {
        // Returned as a reference to the pointer so that CreateDevice can assign through it. It
        // starts as null, and a failed create leaves the former value in place. It holds no
        // reference, so use it only while the device is still referenced: the device's last
        // Release deletes the object it points to.
        static CCountingDevice* device = nullptr;
        return device;
    }

    // This proxy keeps no call list: the methods made with the forwarding macro leave no trace,
    // and only CreateDevice notes anything.
    LF_FORWARDED(HRESULT, QueryInterface, (REFIID riid, void** object), (riid, object))
    ULONG STDMETHODCALLTYPE AddRef() override { return m_real->AddRef(); }
    // Works like the device proxy's Release: the real object's count decides, and the proxy goes
    // when it reaches zero. Devices already created are separate proxies with their own real
    // device and are not deleted here.
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Read before any deletion so that the return value does not depend on a member of an
        // object that may be gone.
        const ULONG count = m_real->Release();
        if (count == 0)
            delete this;
        return count;
    }

    // Adapter, format and capability questions are answered by the real object, so the choices the
    // layer makes from them are the same as without the proxy.
    LF_FORWARDED(HRESULT, RegisterSoftwareDevice, (void* pInitializeFunction), (pInitializeFunction))
    LF_FORWARDED(UINT, GetAdapterCount, (), ())
    LF_FORWARDED(HRESULT, GetAdapterIdentifier,
                 (UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier),
                 (Adapter, Flags, pIdentifier))
    LF_FORWARDED(UINT, GetAdapterModeCount, (UINT Adapter, D3DFORMAT Format), (Adapter, Format))
    LF_FORWARDED(HRESULT, EnumAdapterModes,
                 (UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode),
                 (Adapter, Format, Mode, pMode))
    LF_FORWARDED(HRESULT, GetAdapterDisplayMode, (UINT Adapter, D3DDISPLAYMODE* pMode), (Adapter, pMode))
    LF_FORWARDED(HRESULT, CheckDeviceType,
                 (UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                  BOOL bWindowed),
                 (Adapter, DevType, AdapterFormat, BackBufferFormat, bWindowed))
    LF_FORWARDED(HRESULT, CheckDeviceFormat,
                 (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                  D3DRESOURCETYPE RType, D3DFORMAT CheckFormat),
                 (Adapter, DeviceType, AdapterFormat, Usage, RType, CheckFormat))
    LF_FORWARDED(HRESULT, CheckDeviceMultiSampleType,
                 (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                  D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels),
                 (Adapter, DeviceType, SurfaceFormat, Windowed, MultiSampleType, pQualityLevels))
    LF_FORWARDED(HRESULT, CheckDepthStencilMatch,
                 (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat,
                  D3DFORMAT DepthStencilFormat),
                 (Adapter, DeviceType, AdapterFormat, RenderTargetFormat, DepthStencilFormat))
    LF_FORWARDED(HRESULT, CheckDeviceFormatConversion,
                 (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat, D3DFORMAT TargetFormat),
                 (Adapter, DeviceType, SourceFormat, TargetFormat))
    LF_FORWARDED(HRESULT, GetDeviceCaps, (UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps),
                 (Adapter, DeviceType, pCaps))
    LF_FORWARDED(HMONITOR, GetAdapterMonitor, (UINT Adapter), (Adapter))
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                           DWORD BehaviorFlags,
                                           D3DPRESENT_PARAMETERS* pPresentationParameters,
                                           IDirect3DDevice9** ppReturnedDeviceInterface) override
    {
        // Noted before the call, so refused requests count too, and the value is the one asked for
        // even if the call writes to the parameters. A layer that asks for four samples, is
        // refused and retries without multisampling leaves 4, 0 in the list.
        // pPresentationParameters must not be null, as it is read here.
        multisampleRequests().push_back(int(pPresentationParameters->MultiSampleType));
        const HRESULT hr = m_real->CreateDevice(Adapter, DeviceType, hFocusWindow, BehaviorFlags,
                                                pPresentationParameters, ppReturnedDeviceInterface);
        // The out pointer is wrapped only if the create succeeded and really gave a device;
        // otherwise the caller gets exactly what the real object wrote.
        if (SUCCEEDED(hr) && *ppReturnedDeviceInterface)
        {
            // The proxy takes over the one reference the create returned and then replaces the
            // real pointer in the caller's variable. From then on the layer's device calls pass
            // through the proxy, while the test reaches the same object, with its `calls` and
            // hooks, through lastDevice().
            lastDevice() = new CCountingDevice(*ppReturnedDeviceInterface);
            *ppReturnedDeviceInterface = lastDevice();
        }
        // The real result is passed on even on failure, so the layer's own fallback handling runs
        // as it would without the proxy.
        return hr;
    }

private:
    // Set in the constructor and used for every forward; the proxy deletes itself in the Release
    // that brings this object's count to zero.
    IDirect3D9* m_real;
};
// clang-format on

#undef LF_COUNTED
#undef LF_FORWARDED
