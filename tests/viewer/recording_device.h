// A device that records every call it receives: the operation's index in
// the interface's declaration order and its arguments as 64-bit words (an
// argument's bytes, widened). Generated from the interface declaration; keep
// in that order. Each operation returns a value derived from its index, so a
// caller can also check that results come back unchanged.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct CRecordedCall
{
    // Runs from 0 for QueryInterface to 118 for CreateQuery, the same as the method's slot in the
    // interface.
    int index;
    // In parameter order, and empty for a method without parameters.
    std::vector<uint64_t> arguments;
    // Vectors compare by length as well as by content, so a missing trailing argument makes two
    // calls differ even when the other words agree.
    bool operator==(const CRecordedCall& o) const { return index == o.index && arguments == o.arguments; }
};

// One argument as a word: pointers by address, numbers by their bytes.
template <typename T> uint64_t recordWord(const T& value)
{
    // Stops the build for a larger argument, which would otherwise write past the end of word.
    static_assert(sizeof(T) <= sizeof(uint64_t), "argument wider than a word");
    // Must start at zero, as a narrower argument fills only part of it. A 32-bit -1 becomes
    // 0xFFFFFFFF with the upper half clear; it is not sign-extended.
    uint64_t word = 0;
    // Copies the bytes and does not convert the number, so the float 1.0 is recorded as 0x3F800000
    // and not as 1.
    std::memcpy(&word, &value, sizeof(T));
    return word;
}

// An interface id passed by reference is recorded by its address.
inline uint64_t recordWord(const IID& id)
{
    // An id is 16 bytes and would fail the size check of the template, so this overload takes it
    // instead. Two equal ids stored in different places give different words; a caller has to
    // expect the address of the very object it passed.
    return uint64_t(reinterpret_cast<uintptr_t>(&id));
}

// Ends the recursion of the template below once no arguments are left; it is also the whole work
// for a method without parameters.
inline void recordWords(std::vector<uint64_t>&) {}
// Takes off the first argument, appends its word and calls itself with the rest, which keeps the
// words in parameter order.
template <typename T, typename... Rest>
void recordWords(std::vector<uint64_t>& out, const T& first, const Rest&... rest)
{
    out.push_back(recordWord(first));
    recordWords(out, rest...);
}

// The result every recorded operation of index i returns (converted to its type).
inline uint64_t recordedResult(int index)
{
    // Results run from 64 for index 0 to 182 for index 118, so no two operations share one. Read
    // as an HRESULT they are positive: SUCCEEDED accepts them, but a comparison with S_OK does
    // not.
    return 0x40u + uint64_t(index);
}

template <typename R> R recordedResultAs(int index)
{
    // Zeroed first, so that a result type wider than a word has no undefined bytes.
    R value{};
    const uint64_t word = recordedResult(index);
    // Copies no more than the smaller of the two sizes. For a 32-bit type on little-endian Windows
    // these are the low bytes, which hold the whole value because it is at most 182.
    std::memcpy(&value, &word, sizeof(R) < sizeof word ? sizeof(R) : sizeof word);
    return value;
}
// The general template cannot serve void, since it declares a variable of the result type. Both
// specialisations have to stand before the class, whose methods use them.
template <> inline void recordedResultAs<void>(int) {}
// Converts the number where the general template copies bytes; the bytes of 144 read as a float
// would be a tiny value close to zero.
template <> inline float recordedResultAs<float>(int index)
{
    return float(recordedResult(index));
}

// clang-format off
class CRecordingDevice : public IDirect3DDevice9
{
public:
    // Grows in call order and is not emptied by any method here, so a caller that checks one step
    // at a time clears it or remembers its size.
    std::vector<CRecordedCall> calls;

    // R has to be named by the caller, while the argument types are deduced. Arguments arrive by
    // reference, which keeps the address of an interface id that of the caller's own object.
    template <typename R, typename... A> R record(int index, const A&... args)
    {
        CRecordedCall call{index, {}};
        recordWords(call.arguments, args...);
        // The entry is complete before it is stored, and it is stored before the result is
        // returned, so the newest call is at the back of the log when the method returns.
        calls.push_back(call);
        return recordedResultAs<R>(index);
    }

    // Returns 64, which counts as success, yet leaves *ppvObj as it was. Calling code must not use
    // that pointer as a result.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObj) override { return record<HRESULT>(0, riid, ppvObj); }
    // No count is kept: the answer is 65 however often it is called.
    ULONG STDMETHODCALLTYPE AddRef() override { return record<ULONG>(1); }
    // Does not delete the device and answers 66 each time. Whoever created the object ends its
    // life, and the log can still be read after a release.
    ULONG STDMETHODCALLTYPE Release() override { return record<ULONG>(2); }
    // Answers 67, which is neither D3D_OK nor a failure code, so code that compares with D3D_OK
    // and code that uses SUCCEEDED take different paths here.
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return record<HRESULT>(3); }
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return record<UINT>(4); }
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return record<HRESULT>(5); }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override { return record<HRESULT>(6, ppD3D9); }
    // The structure is not filled in; a caller that reads it afterwards sees its own earlier
    // contents.
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override { return record<HRESULT>(7, pCaps); }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override { return record<HRESULT>(8, iSwapChain, pMode); }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override { return record<HRESULT>(9, pParameters); }
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override { return record<HRESULT>(10, XHotSpot, YHotSpot, pCursorBitmap); }
    // Negative coordinates are recorded as 32-bit patterns: X = -1 gives 0xFFFFFFFF.
    void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override { return record<void>(11, X, Y, Flags); }
    // Returns 76, which is true in a condition but not equal to TRUE.
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override { return record<BOOL>(12, bShow); }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) override { return record<HRESULT>(13, pPresentationParameters, pSwapChain); }
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override { return record<HRESULT>(14, iSwapChain, pSwapChain); }
    // Reports 79 (64 + 15), so a caller that loops over this count makes 79 rounds.
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return record<UINT>(15); }
    // Resets nothing here: the earlier entries stay in the log.
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override { return record<HRESULT>(16, pPresentationParameters); }
    // The window handle has the size of a pointer and is recorded by its value; null arguments
    // become zero words, so there are four words in any case.
    HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) override { return record<HRESULT>(17, pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion); }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override { return record<HRESULT>(18, iSwapChain, iBackBuffer, Type, ppBackBuffer); }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override { return record<HRESULT>(19, iSwapChain, pRasterStatus); }
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override { return record<HRESULT>(20, bEnableDialogs); }
    // Has no result, so the void specialisation is used and the call shows up in the log alone.
    void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override { return record<void>(21, iSwapChain, Flags, pRamp); }
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override { return record<void>(22, iSwapChain, pRamp); }
    // Answers 87 without making a texture. The seventh word is the address of the caller's
    // pointer, not of a texture.
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override { return record<HRESULT>(23, Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle); }
    // Depth sits between Height and Levels, so from the third word on the positions are one later
    // than for CreateTexture.
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) override { return record<HRESULT>(24, Width, Height, Depth, Levels, Usage, Format, Pool, ppVolumeTexture, pSharedHandle); }
    // A single edge length replaces width and height, which leaves seven words.
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override { return record<HRESULT>(25, EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture, pSharedHandle); }
    // Has the same six-word layout as CreateIndexBuffer, with FVF where that one has Format; the
    // index is what tells the two apart.
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override { return record<HRESULT>(26, Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle); }
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override { return record<HRESULT>(27, Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle); }
    // The sixth word is Lockable, while CreateDepthStencilSurface has Discard in that place; the
    // other seven parameters match.
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override { return record<HRESULT>(28, Width, Height, Format, MultiSample, MultisampleQuality, Lockable, ppSurface, pSharedHandle); }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override { return record<HRESULT>(29, Width, Height, Format, MultiSample, MultisampleQuality, Discard, ppSurface, pSharedHandle); }
    // Rectangle and point are recorded as addresses, so equal coordinates in two different
    // variables give different words.
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override { return record<HRESULT>(30, pSourceSurface, pSourceRect, pDestinationSurface, pDestPoint); }
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override { return record<HRESULT>(31, pSourceTexture, pDestinationTexture); }
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override { return record<HRESULT>(32, pRenderTarget, pDestSurface); }
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override { return record<HRESULT>(33, iSwapChain, pDestSurface); }
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override { return record<HRESULT>(34, pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter); }
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override { return record<HRESULT>(35, pSurface, pRect, color); }
    // Takes neither Levels nor Usage, so Format and Pool are already the third and fourth words.
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override { return record<HRESULT>(36, Width, Height, Format, Pool, ppSurface, pSharedHandle); }
    // Records the address of the surface itself, whereas GetRenderTarget records the address of
    // the variable meant to receive it. Nothing set here can be read back through the getter.
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override { return record<HRESULT>(37, RenderTargetIndex, pRenderTarget); }
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override { return record<HRESULT>(38, RenderTargetIndex, ppRenderTarget); }
    // A null surface is recorded as a zero word.
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override { return record<HRESULT>(39, pNewZStencil); }
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override { return record<HRESULT>(40, ppZStencilSurface); }
    // Pairing with EndScene is not checked; a caller that cares about it compares the order of
    // indices 41 and 42 in the log.
    HRESULT STDMETHODCALLTYPE BeginScene() override { return record<HRESULT>(41); }
    HRESULT STDMETHODCALLTYPE EndScene() override { return record<HRESULT>(42); }
    // Z is recorded by its bits, so a depth of 1.0 is expected as 0x3F800000, while Flags, Color
    // and Stencil are plain numbers.
    HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override { return record<HRESULT>(43, Count, pRects, Flags, Color, Z, Stencil); }
    // Only the address of the matrix is logged. Two calls that reuse one matrix variable compare
    // equal even if its values changed in between.
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override { return record<HRESULT>(44, State, pMatrix); }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override { return record<HRESULT>(45, State, pMatrix); }
    // Nothing is multiplied, as the device holds no transforms.
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override { return record<HRESULT>(46, State, pMatrix); }
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override { return record<HRESULT>(47, pViewport); }
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override { return record<HRESULT>(48, pViewport); }
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override { return record<HRESULT>(49, pMaterial); }
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override { return record<HRESULT>(50, pMaterial); }
    HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override { return record<HRESULT>(51, Index, pLight); }
    HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override { return record<HRESULT>(52, Index, pLight); }
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override { return record<HRESULT>(53, Index, Enable); }
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override { return record<HRESULT>(54, Index, pEnable); }
    // The plane's four floats stay behind the pointer; a test that needs them reads them from its
    // own array.
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override { return record<HRESULT>(55, Index, pPlane); }
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override { return record<HRESULT>(56, Index, pPlane); }
    // Value is logged exactly as passed, so a state that carries a float appears as the float's
    // bits.
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override { return record<HRESULT>(57, State, Value); }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override { return record<HRESULT>(58, State, pValue); }
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override { return record<HRESULT>(59, Type, ppSB); }
    // Starts no special mode: state calls made before EndStateBlock go into the log like any
    // others.
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override { return record<HRESULT>(60); }
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override { return record<HRESULT>(61, ppSB); }
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override { return record<HRESULT>(62, pClipStatus); }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override { return record<HRESULT>(63, pClipStatus); }
    // Here the getter comes before the setter, as it does for texture stage and sampler states;
    // the other pairs have the setter first. Swapping the indices 64 and 65 would break the match
    // with the interface order.
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override { return record<HRESULT>(64, Stage, ppTexture); }
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override { return record<HRESULT>(65, Stage, pTexture); }
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override { return record<HRESULT>(66, Stage, Type, pValue); }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override { return record<HRESULT>(67, Stage, Type, Value); }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override { return record<HRESULT>(68, Sampler, Type, pValue); }
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override { return record<HRESULT>(69, Sampler, Type, Value); }
    // *pNumPasses is not written, although the result counts as success.
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override { return record<HRESULT>(70, pNumPasses); }
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override { return record<HRESULT>(71, PaletteNumber, pEntries); }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override { return record<HRESULT>(72, PaletteNumber, pEntries); }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override { return record<HRESULT>(73, PaletteNumber); }
    // Despite its name the parameter is a pointer, so the word is an address, unlike the number
    // that SetCurrentTexturePalette records.
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT* PaletteNumber) override { return record<HRESULT>(74, PaletteNumber); }
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override { return record<HRESULT>(75, pRect); }
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override { return record<HRESULT>(76, pRect); }
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override { return record<HRESULT>(77, bSoftware); }
    // Returns 142 whatever SetSoftwareVertexProcessing was given.
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return record<BOOL>(78); }
    // The argument is logged by its bits, while the float result of GetNPatchMode is a converted
    // number.
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override { return record<HRESULT>(79, nSegments); }
    // Returns 144.0 (64 + 80) through the float specialisation.
    float STDMETHODCALLTYPE GetNPatchMode() override { return record<float>(80); }
    // PrimitiveCount is the third word here but the second in DrawPrimitiveUP.
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override { return record<HRESULT>(81, PrimitiveType, StartVertex, PrimitiveCount); }
    // BaseVertexIndex is signed: -4 is recorded as 0xFFFFFFFC, with the upper half of the word
    // zero.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount) override { return record<HRESULT>(82, PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices, startIndex, primCount); }
    // The vertices are not copied. If the caller refills one buffer between draws, the entries
    // show the same address.
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override { return record<HRESULT>(83, PrimitiveType, PrimitiveCount, pVertexStreamZeroData, VertexStreamZeroStride); }
    // Index and vertex data are the fifth and seventh words, each followed by the value that
    // describes it: index format and vertex stride.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override { return record<HRESULT>(84, PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount, pIndexData, IndexDataFormat, pVertexStreamZeroData, VertexStreamZeroStride); }
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount, IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override { return record<HRESULT>(85, SrcStartIndex, DestIndex, VertexCount, pDestBuffer, pVertexDecl, Flags); }
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl) override { return record<HRESULT>(86, pVertexElements, ppDecl); }
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override { return record<HRESULT>(87, pDecl); }
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override { return record<HRESULT>(88, ppDecl); }
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override { return record<HRESULT>(89, FVF); }
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override { return record<HRESULT>(90, pFVF); }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override { return record<HRESULT>(91, pFunction, ppShader); }
    // Unbinding with a null shader is logged as a zero word under the same index.
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override { return record<HRESULT>(92, pShader); }
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override { return record<HRESULT>(93, ppShader); }
    // The last word counts vectors of four floats, so 2 stands for eight floats behind the
    // pointer.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override { return record<HRESULT>(94, StartRegister, pConstantData, Vector4fCount); }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override { return record<HRESULT>(95, StartRegister, pConstantData, Vector4fCount); }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override { return record<HRESULT>(96, StartRegister, pConstantData, Vector4iCount); }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override { return record<HRESULT>(97, StartRegister, pConstantData, Vector4iCount); }
    // BoolCount counts single BOOL values, unlike the float and integer versions, which count
    // groups of four.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override { return record<HRESULT>(98, StartRegister, pConstantData, BoolCount); }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override { return record<HRESULT>(99, StartRegister, pConstantData, BoolCount); }
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override { return record<HRESULT>(100, StreamNumber, pStreamData, OffsetInBytes, Stride); }
    // None of the three outputs is written; their addresses follow the stream number in the log.
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes, UINT* pStride) override { return record<HRESULT>(101, StreamNumber, ppStreamData, pOffsetInBytes, pStride); }
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override { return record<HRESULT>(102, StreamNumber, Setting); }
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override { return record<HRESULT>(103, StreamNumber, pSetting); }
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override { return record<HRESULT>(104, pIndexData); }
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override { return record<HRESULT>(105, ppIndexData); }
    // From here to GetPixelShaderConstantB the methods mirror the vertex shader group, with
    // indices 15 higher: 91 becomes 106 and 99 becomes 114.
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override { return record<HRESULT>(106, pFunction, ppShader); }
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override { return record<HRESULT>(107, pShader); }
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override { return record<HRESULT>(108, ppShader); }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override { return record<HRESULT>(109, StartRegister, pConstantData, Vector4fCount); }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override { return record<HRESULT>(110, StartRegister, pConstantData, Vector4fCount); }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override { return record<HRESULT>(111, StartRegister, pConstantData, Vector4iCount); }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override { return record<HRESULT>(112, StartRegister, pConstantData, Vector4iCount); }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override { return record<HRESULT>(113, StartRegister, pConstantData, BoolCount); }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override { return record<HRESULT>(114, StartRegister, pConstantData, BoolCount); }
    // Segment counts and patch description are both recorded as addresses and may be null, which
    // gives zero words.
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT Handle, const float* pNumSegs, const D3DRECTPATCH_INFO* pRectPatchInfo) override { return record<HRESULT>(115, Handle, pNumSegs, pRectPatchInfo); }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo) override { return record<HRESULT>(116, Handle, pNumSegs, pTriPatchInfo); }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override { return record<HRESULT>(117, Handle); }
    // The highest index, 118, with the result 182. No query object is made, so *ppQuery keeps its
    // earlier value.
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override { return record<HRESULT>(118, Type, ppQuery); }
};
// clang-format on
