/*
 * Maps small integer codes to Direct3D 9 constants by table position. The public functions own
 * constant tables and pass them with the code to one shared lookup, so range handling is the same
 * for all of them. They keep no changing state and can be called in any order.
 */
#include "dx9_codes.h"

namespace Driver3D
{
namespace
{
// N is deduced from the table, so adding an entry widens the accepted range by itself. The sign is
// tested before the cast, as a negative code would turn into a huge size_t.
template <size_t N> DWORD lookup(const DWORD (&table)[N], int code)
{
    return code >= 0 && size_t(code) < N ? table[code] : table[0];
}
} // namespace

DWORD stageOpToD3D(int code)
{
    // The first entry doubles as the fallback, so an unknown operation disables the stage.
    static const DWORD table[] = {
        D3DTOP_DISABLE,    D3DTOP_SELECTARG1,  D3DTOP_SELECTARG2,        D3DTOP_MODULATE,
        D3DTOP_MODULATE2X, D3DTOP_MODULATE4X,  D3DTOP_DISABLE,           D3DTOP_ADD,
        D3DTOP_ADDSIGNED,  D3DTOP_ADDSIGNED2X, D3DTOP_BLENDDIFFUSEALPHA, D3DTOP_BLENDCURRENTALPHA,
        D3DTOP_SUBTRACT,   D3DTOP_ADDSMOOTH,   D3DTOP_DOTPRODUCT3,       D3DTOP_MULTIPLYADD,
        D3DTOP_LERP,       D3DTOP_BUMPENVMAP,
    };
    return lookup(table, code);
}

DWORD stageArgToD3D(int code)
{
    static const DWORD table[] = {D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTA_SPECULAR,
                                  D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_TEMP};
    return lookup(table, code);
}

DWORD blendFactorToD3D(int code)
{
    static const DWORD table[] = {D3DBLEND_ZERO,        D3DBLEND_ONE,         D3DBLEND_SRCCOLOR,
                                  D3DBLEND_SRCALPHA,    D3DBLEND_INVSRCCOLOR, D3DBLEND_INVSRCALPHA,
                                  D3DBLEND_DESTCOLOR,   D3DBLEND_DESTALPHA,   D3DBLEND_INVDESTCOLOR,
                                  D3DBLEND_INVDESTALPHA};
    return lookup(table, code);
}

DWORD blendOpToD3D(int code)
{
    static const DWORD table[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN,
                                  D3DBLENDOP_MAX};
    return lookup(table, code);
}

DWORD compareToD3D(int code)
{
    static const DWORD table[] = {D3DCMP_NEVER,   D3DCMP_LESS,     D3DCMP_EQUAL,        D3DCMP_LESSEQUAL,
                                  D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
    return lookup(table, code);
}

DWORD stencilOpToD3D(int code)
{
    static const DWORD table[] = {D3DSTENCILOP_KEEP,    D3DSTENCILOP_ZERO,    D3DSTENCILOP_REPLACE,
                                  D3DSTENCILOP_INCRSAT, D3DSTENCILOP_DECRSAT, D3DSTENCILOP_INVERT,
                                  D3DSTENCILOP_INCR,    D3DSTENCILOP_DECR};
    return lookup(table, code);
}

DWORD cullToD3D(int code, bool inverted)
{
    // Inverting swaps the two winding orders and leaves no culling as it is. The fallback swaps
    // too: code 7 gives D3DCULL_CW normally and D3DCULL_CCW when inverted.
    static const DWORD normal[] = {D3DCULL_CW, D3DCULL_CCW, D3DCULL_NONE};
    static const DWORD swapped[] = {D3DCULL_CCW, D3DCULL_CW, D3DCULL_NONE};
    return inverted ? lookup(swapped, code) : lookup(normal, code);
}

DWORD fillToD3D(int code)
{
    // Positions differ from Direct3D's own numbering, so the table is needed: code 0 is
    // D3DFILL_SOLID, which is 3.
    static const DWORD table[] = {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT};
    return lookup(table, code);
}

DWORD filterToD3D(int code)
{
    static const DWORD table[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_NONE};
    return lookup(table, code);
}

DWORD addressToD3D(int code)
{
    static const DWORD table[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR,
                                  D3DTADDRESS_MIRRORONCE};
    return lookup(table, code);
}
} // namespace Driver3D
