// The device's halves of every program, linked after the vertex and pixel
// sides (translated or generated). They keep in one place what Direct3D does
// after the programs whatever made them:
//  - vertex: user clip planes (clip space; the device moves the fixed-function
//    world-space planes there), the fog distance, and the half-pixel shift
//    that puts pixel centres on integers;
//  - pixel: linear fog, then the alpha test.
//
// Fog distance: the eye depth. Generated fixed-function programs pass their
// view-space z (lf_vertexEpilogueEyeDepth); other programs call
// lf_vertexEpilogue(), which takes the clip-space w, the eye depth of every
// perspective projection (a vertex program's own fog output is not used).
//
// Uniforms (set by the device per draw):
//   lf_dev_halfPixel   vec2  (1/width, -1/height) of the viewport
//   lf_dev_clipPlanes  vec4[6] clip-space planes; lf_dev_clipMask int, bit i = plane i
//   lf_dev_fog         vec4  (1 when fog is on else 0, start, end, unused)
//   lf_dev_fogColor    vec4
//   lf_dev_alphaFunc   int   D3DCMP_* (ALWAYS when the test is off)
//   lf_dev_alphaRef    float 0..255
#pragma once

namespace D3D9Impl
{
namespace Ffp
{
// Location of the fog distance between the epilogues, after the semantic varyings.
constexpr unsigned kFogDepthLocation = 11;

const char* vertexEpilogueSource();
const char* pixelEpilogueSource();
} // namespace Ffp
} // namespace D3D9Impl
