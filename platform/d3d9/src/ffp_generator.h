// GLSL generation of the fixed-function pipeline: one vertex program per
// VertexKey (transforms, lighting, texture coordinates and their transforms)
// and one pixel program per PixelKey (the texture stage cascade and the
// specular sum).
//
// The programs follow the conventions of translated programs (varyings by
// semantic at fixed locations, lf_in_* attributes, lf_s<R> samplers, the
// device's epilogues), so a generated side links with a translated one: that
// is how vertex programs drive the fixed-function stages and fixed-function
// vertices feed pixel programs.
//
// Uniforms of generated programs (values of the device state, uploaded per
// draw by uploadUniforms in ffp_uniforms.h):
//   vertex: lf_ff_worldView, lf_ff_projection (Direct3D matrices, uploaded
//     untransposed so M * v is Direct3D's v * M), lf_ff_normalMatrix,
//     lf_ff_textureMatrix[8], lf_ff_viewport, lf_ff_depthRange (XYZRHW),
//     lf_ff_material[5] (diffuse, ambient, specular, emissive, (power)),
//     lf_ff_ambient, and per light i the arrays lf_ff_light*[8] (view space);
//   pixel: lf_ff_textureFactor, lf_ff_bumpEnv[8] (m00, m01, m10, m11).
#pragma once

#include "ffp_key.h"
#include "shadertrans/shadertrans.h"

namespace D3D9Impl
{
namespace Ffp
{
// Version tokens of generated programs (no Direct3D program has version 0).
constexpr uint32_t kVertexVersion = 0xFFFE0000u;
constexpr uint32_t kPixelVersion = 0xFFFF0000u;

ShaderTrans::Program generateVertexProgram(const VertexKey& key);
ShaderTrans::Program generatePixelProgram(const PixelKey& key);
} // namespace Ffp
} // namespace D3D9Impl
