// Translation of the state block's small codes (stage operations and
// arguments, blend factors and operations, compare, stencil, cull, fill,
// filter and address codes) into Direct3D 9 values. This is the only place
// where those codes meet Direct3D. Codes outside a table give the table's
// first entry.
#pragma once

#include <d3d9.h>

#include <cstdint>

namespace Driver3D
{
DWORD stageOpToD3D(int code);
DWORD stageArgToD3D(int code);
DWORD blendFactorToD3D(int code);
DWORD blendOpToD3D(int code);
DWORD compareToD3D(int code);   // code + 1
DWORD stencilOpToD3D(int code); // code + 1
DWORD cullToD3D(int code, bool inverted);
DWORD fillToD3D(int code);
DWORD filterToD3D(int code);
DWORD addressToD3D(int code);
// Translated colour operation that ends the fixed-function stages.
inline bool isStageDisabled(DWORD d3dOp)
{
    return d3dOp == D3DTOP_DISABLE;
}
} // namespace Driver3D
