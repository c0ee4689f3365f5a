// The fixed-function seam: GLSL programs generated from the states that shape
// them, following the same conventions as translated programs (varyings by
// semantic, lf_in_* attributes, lf_s<R> samplers, the device's epilogues), so
// a fixed-function side links with a programmable one.
//
// Covered today: pre-transformed (XYZRHW) and untransformed positions through
// WORLD*VIEW*PROJECTION, vertex diffuse and specular colours, texture
// coordinates passed through, and texture stage 0 with the colour and alpha
// operations DISABLE, SELECTARG1/2, MODULATE(2X/4X), ADD, ADDSIGNED and
// SUBTRACT on DIFFUSE, CURRENT, TEXTURE, TFACTOR and SPECULAR (with
// COMPLEMENT and ALPHAREPLICATE). Lighting, fog, texture coordinate
// generation and transforms, and stages 1-7 are not generated yet: a new state
// joins the key and the generator here, nothing else changes.
#pragma once

#include "device.h"

#include <string>
#include <vector>

namespace D3D9Impl
{
namespace FixedFunction
{
// Key of the vertex program for a set of vertex elements (stream layout
// does not matter, only which inputs exist and their widths).
std::string vertexKey(const std::vector<VertexElement>& elements);
ShaderTrans::Program makeVertexProgram(const std::vector<VertexElement>& elements);

// PixelState (the texture-stage states that shape a pixel program) is
// declared in device.h, which keeps the last one.
std::string pixelKey(const PixelState& state);
ShaderTrans::Program makePixelProgram(const PixelState& state);
} // namespace FixedFunction
} // namespace D3D9Impl
