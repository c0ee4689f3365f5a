// D3DX buffers and fonts.
//
// A font draws through the IDirect3DDevice9 it was made with, using only that
// interface's methods, and restores every device state it changes. Its glyph
// atlas lives in the DEFAULT pool: OnLostDevice releases it, OnResetDevice
// makes it again.
#pragma once

#include "d3d9.h"

#ifndef DT_TOP
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#endif

#ifndef DEFAULT_CHARSET
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#endif

#define _FACDD 0x876
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#define D3DXERR_INVALIDMESH MAKE_DDHRESULT(2901)
#define D3DXERR_INVALIDDATA MAKE_DDHRESULT(2905)

struct ID3DXBuffer : public IUnknown
{
    STDMETHOD_(LPVOID, GetBufferPointer)() PURE;
    STDMETHOD_(DWORD, GetBufferSize)() PURE;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// A zero-filled buffer of `size` bytes.
HRESULT WINAPI D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer);

struct ID3DXSprite;
typedef ID3DXSprite* LPD3DXSPRITE;

typedef struct _D3DXFONT_DESCA
{
    INT Height;
    UINT Width;
    UINT Weight;
    UINT MipLevels;
    BOOL Italic;
    BYTE CharSet;
    BYTE OutputPrecision;
    BYTE Quality;
    BYTE PitchAndFamily;
    CHAR FaceName[32];
} D3DXFONT_DESCA;

struct ID3DXFont : public IUnknown
{
    STDMETHOD(GetDevice)(LPDIRECT3DDEVICE9* device) PURE;
    STDMETHOD(GetDescA)(D3DXFONT_DESCA* desc) PURE;
    STDMETHOD(PreloadTextA)(LPCSTR text, INT count) PURE;
    // Draws `count` characters of `text` (-1: up to the terminator) in `rect`
    // with `format` (DT_*); with DT_CALCRECT only fills `rect` with the text's
    // extent. Returns the text height in pixels, 0 on failure. `sprite` must be
    // null (no sprite batching here).
    STDMETHOD_(INT, DrawTextA)
    (LPD3DXSPRITE sprite, LPCSTR text, INT count, LPRECT rect, DWORD format, D3DCOLOR colour) PURE;
    STDMETHOD(OnLostDevice)() PURE;
    STDMETHOD(OnResetDevice)() PURE;
};
typedef ID3DXFont* LPD3DXFONT;

// Faces map to DejaVu Sans (weight >= 600 bold, italic oblique); `height` is the
// cell height in pixels when positive, the character height when negative.
HRESULT WINAPI D3DXCreateFontA(LPDIRECT3DDEVICE9 device, INT height, UINT width, UINT weight, UINT mipLevels,
                               BOOL italic, DWORD charSet, DWORD outputPrecision, DWORD quality,
                               DWORD pitchAndFamily, LPCSTR faceName, LPD3DXFONT* font);
#define D3DXCreateFont D3DXCreateFontA
