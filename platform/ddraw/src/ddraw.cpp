/*
 * Reports the video memory known to the OpenGL driver through a small reference-counted object.
 * DirectDrawCreateEx hands the object out with one reference; GetCaps then has queryVideoMemory
 * read the figures in KiB, and toBytes converts them for the caller's record. Nothing is cached,
 * so the answer depends on the GL context that is current at the time of the call.
 */
#include "ddraw.h"

#include <SDL.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace
{

// Video memory in KiB from the current GL context, if its driver tells.
void queryVideoMemory(DWORD& total, DWORD& available)
{
    // Cleared first, so every early return leaves both figures as unknown.
    total = available = 0;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_GL_GetCurrentContext())
        return;
    typedef void (*GetIntegerv)(unsigned, int*);
    GetIntegerv getIntegerv = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
    if (!getIntegerv)
        return;
    // Four elements because the ATI query writes four integers; the NVX ones write a single value.
    int value[4] = {0, 0, 0, 0};
    if (SDL_GL_ExtensionSupported("GL_NVX_gpu_memory_info"))
    {
        getIntegerv(0x9048, value); // total available memory, KiB
        total = DWORD(value[0]);
        getIntegerv(0x9049, value); // current available memory, KiB
        available = DWORD(value[0]);
    }
    else if (SDL_GL_ExtensionSupported("GL_ATI_meminfo"))
    {
        getIntegerv(0x87FC, value); // texture free memory: total free KiB first
        available = DWORD(value[0]);
        // This extension tells only what is free, so that figure also stands in for the total.
        total = available;
    }
}

DWORD toBytes(DWORD kib)
{
    // Stops at the largest DWORD instead of wrapping: 4194303 KiB still fits, while 4194304 KiB (4
    // GiB) would become 0.
    return kib > 0xFFFFFFFFu / 1024 ? 0xFFFFFFFFu : kib * 1024;
}

class DirectDraw : public IDirectDraw7
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirectDraw7))
        {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because the object may be gone by the time the count is returned.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driverCaps, LPDDCAPS helCaps) override
    {
        // The first 17 DWORDs, 68 bytes.
        const DWORD needed = DWORD(offsetof(DDCAPS, dwVidMemFree) + sizeof(DWORD));
        // Both records are checked before either is written, so a failed call changes neither. The
        // upper limit keeps the memset below within the record.
        for (LPDDCAPS caps : {driverCaps, helCaps})
            if (caps && (caps->dwSize < needed || caps->dwSize > sizeof(DDCAPS)))
                return DDERR_INVALIDPARAMS;
        if (!driverCaps && !helCaps)
            return DDERR_INVALIDPARAMS;
        DWORD total, available;
        queryVideoMemory(total, available);
        for (LPDDCAPS caps : {driverCaps, helCaps})
        {
            if (!caps)
                continue;
            // Saved because the memset clears dwSize as well.
            DWORD size = caps->dwSize;
            std::memset(caps, 0, size);
            caps->dwSize = size;
            // The helCaps record stays all zero apart from its size.
            if (caps == driverCaps)
            {
                caps->dwVidMemTotal = toBytes(total);
                caps->dwVidMemFree = toBytes(available);
            }
        }
        return DD_OK;
    }

private:
    virtual ~DirectDraw() = default;
    // The first reference belongs to whoever called DirectDrawCreateEx.
    std::atomic<ULONG> m_refs{1};
};

} // namespace

static_assert(sizeof(DDCAPS) == 380, "DirectX 7 capability record");

extern "C" HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* directDraw, REFIID iid, IUnknown* outer)
{
    if (!directDraw)
        return DDERR_INVALIDPARAMS;
    *directDraw = nullptr;
    if (guid || outer || !IsEqualGUID(iid, IID_IDirectDraw7))
        return DDERR_INVALIDPARAMS;
    *directDraw = static_cast<IDirectDraw7*>(new DirectDraw);
    return DD_OK;
}
