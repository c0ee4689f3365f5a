// The device's halves of every program, linked after the vertex and pixel
// sides (translated or generated). They keep in one place what Direct3D does
// after the programs whatever made them:
//  - vertex: user clip planes (clip space; the device moves the fixed-function
//    world-space planes there), the fog distance, and the half-pixel shift
//    that puts pixel centres on integers;
//  - pixel: linear fog, then the alpha test.
//
// Fog distance: the eye depth, handed from one epilogue to the other at
// ShaderTrans::fogDepthLocation (glsl_interface.h). Generated fixed-function
// programs pass their view-space z (lf_vertexEpilogueEyeDepth); other programs
// call lf_vertexEpilogue(), which takes the clip-space w, the eye depth of
// every perspective projection (a vertex program's own fog output is not used).
//
// Each draw links the variant its state needs (EpilogueKey): no fog distance
// and no fog blend without fog, no clip distances without a clip plane, no
// alpha comparison (and no discard) without the alpha test. The general
// versions (no key) carry every part, driven by uniforms alone.
//
// Uniforms (set by the device when their values change):
//   lf_dev_halfPixel   vec2  (1/width, -1/height) of the viewport
//   lf_dev_clipPlanes  vec4[6] clip-space planes; lf_dev_clipMask int, bit i = plane i
//   lf_dev_fog         vec4  (1 when fog is on else 0, start, end, unused)
//   lf_dev_fogColor    vec4
//   lf_dev_alphaFunc   int   D3DCMP_* (ALWAYS when the test is off)
//   lf_dev_alphaRef    float 0..255
#pragma once

#include <cstdint>
#include <string>

namespace D3D9Impl
{
namespace Ffp
{
// What shapes the epilogues of a draw.
struct EpilogueKey
{
    unsigned alphaFunc = 8; // D3DCMP_*; ALWAYS (8) when the alpha test is off
    bool fog = false;       // linear fog on
    bool clip = false;      // a user clip plane enabled
    uint32_t packed() const { return alphaFunc | (fog ? 16u : 0u) | (clip ? 32u : 0u); }
};

std::string vertexEpilogueSource();
std::string pixelEpilogueSource();
std::string vertexEpilogueSource(const EpilogueKey& key);
std::string pixelEpilogueSource(const EpilogueKey& key);
} // namespace Ffp
} // namespace D3D9Impl
