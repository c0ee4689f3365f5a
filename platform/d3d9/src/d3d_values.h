// Direct3D's packed render-state values, unpacked for GL in one place.
#pragma once

#include "d3d9types.h"

#include <array>
#include <cstring>

namespace D3D9Impl
{
// Float render states (fog start and end, depth bias, point size) travel as
// the float's bit pattern in the DWORD.
inline float asFloat(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// D3DCOLOR is 0xAARRGGBB; GL wants R, G, B, A in [0, 1].
inline std::array<float, 4> colourOf(D3DCOLOR c)
{
    return {((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f, ((c >> 24) & 0xFF) / 255.f};
}
} // namespace D3D9Impl
