// D3DX surface and volume loading from memory.
//
// Sources are A8R8G8B8 or X8R8G8B8; destinations any 32-, 16- or 8-bit RGB(A),
// luminance or alpha format, or DXT1/DXT3/DXT5 (compressed here). With
// D3DX_FILTER_NONE a source larger or smaller than the destination is sampled
// at the nearest texel.
#pragma once

#include "d3dx9core.h"

#define D3DX_DEFAULT ((UINT)-1)
#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)

HRESULT WINAPI D3DXLoadSurfaceFromMemory(LPDIRECT3DSURFACE9 destSurface, const PALETTEENTRY* destPalette,
                                         const RECT* destRect, LPCVOID srcMemory, D3DFORMAT srcFormat,
                                         UINT srcPitch, const PALETTEENTRY* srcPalette, const RECT* srcRect,
                                         DWORD filter, D3DCOLOR colorKey);
HRESULT WINAPI D3DXLoadVolumeFromMemory(LPDIRECT3DVOLUME9 destVolume, const PALETTEENTRY* destPalette,
                                        const D3DBOX* destBox, LPCVOID srcMemory, D3DFORMAT srcFormat,
                                        UINT srcRowPitch, UINT srcSlicePitch, const PALETTEENTRY* srcPalette,
                                        const D3DBOX* srcBox, DWORD filter, D3DCOLOR colorKey);
