// The back buffer of a Direct3D 9 device read back through a system-memory
// copy, for tests that check what was drawn.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

// The back buffer's pixels as 0xAARRGGBB, row 0 at the top, in a 32-bit
// format; empty when it cannot be read. `width` (when given) receives the
// row length in pixels.
inline std::vector<uint32_t> readBackBufferPixels(IDirect3DDevice9* device, UINT* width = nullptr)
{
    std::vector<uint32_t> out;
    IDirect3DSurface9* back = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
        return out;
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    if (width)
        *width = desc.Width;
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, copy)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            for (UINT y = 0; y < desc.Height; ++y)
            {
                const uint32_t* row = reinterpret_cast<const uint32_t*>(
                    static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch));
                out.insert(out.end(), row, row + desc.Width);
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    back->Release();
    return out;
}
