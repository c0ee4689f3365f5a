// Cube-face images, made in the layout the device samples: texel (j, i) of
// face f (column j, bitmap row i) holds the colour of the direction
//   P + s (j + 0.5) U + s (i + 0.5) V,   s = 2 / size,
// with P, U and V from Driver3D::CCubicTextureProc::faceBasis, the one place
// that layout is kept. Faces are numbered +X, -X, +Y, -Y, +Z, -Z (0 to 5).
#pragma once

#include "util/bitmap.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <cstdint>
#include <functional>

namespace Content
{
// The colour seen along a direction (not normalised).
using FEnvironment = std::function<Util::CRGBA(const Util::CVector& direction)>;

// Makes `out` size x size RGBA, face `face` of `environment`.
void renderCubeFace(Util::CBitmap& out, int face, uint32_t size, const FEnvironment& environment);

// The demo's sky: a gradient from the horizon to the zenith, a darker ground
// below the horizon and a sun disc; y is up. Opaque.
Util::CRGBA skyEnvironment(const Util::CVector& direction);
} // namespace Content
