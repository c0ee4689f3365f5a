// Builders of the shading language: functions that make ready-wired shade-tree
// pieces and the textures they sample.
#pragma once

#include "driver3d/cubic_texture_proc.h"

#include <cstdint>

namespace SL
{
// A new procedural cube map (count 0) of the specular lobe cos^power about +z:
// texel (v, v, v, 255) with v = truncate(n.z^power x 255) for the normalised
// direction n, opaque black where z <= 0. Shared on the device by its share
// name "SpecCubeMap<size>:<power, six decimals>"; never compressed.
Driver3D::CCubicTextureProc* specularCubeMap(uint32_t size, float power);
} // namespace SL
