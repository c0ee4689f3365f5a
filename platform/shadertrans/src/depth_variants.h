// Depth-texture variants of compiled pixel programs.
//
// Direct3D 9 hardware samples a depth texture bound to a 2D sampler as a depth
// comparison: a projected lookup compares the coordinate's z / w with the depth
// stored at (x / w, y / w), and the sampler's filter blends the results. GLSL
// needs a shadow sampler for that, so a program that reads a 2D sampler
// projectively carries, besides its plain form, one form per such sampler in
// which that sampler is a shadow sampler. Both sit in the one GLSL source,
// chosen by the macro LF_DEPTH_SAMPLERS (a mask of sampler registers, 0 when not
// defined): see ShaderTrans::glslForDepthSamplers.
#pragma once

#include "shadertrans/shadertrans.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ShaderTrans
{

// The SPIR-V of `spirv` with the 2D sampler variable named `sampler` made a
// depth sampler: each projected lookup through it becomes a projected depth
// comparison against the lookup coordinate's z, replicated to four channels.
// False (and `out` unspecified) when the program reads the sampler in any other
// way, e.g. a plain lookup, which carries no reference depth.
bool makeDepthSamplerVariant(const std::vector<uint32_t>& spirv, const std::string& sampler,
                             std::vector<uint32_t>& out);

// True when `spirv` has a projected lookup of a 2D sampler.
bool hasProjectedLookups(const std::vector<uint32_t>& spirv);

// The GLSL of a translated token-stream program with a comparing form added
// for each 2D sampler that the program reads only by projected lookups written
// as "textureProj(lf_s<R>, <vec4>)" (ps_2_0's texldp).
std::string addProjectedDepthForms(const std::string& glsl, const std::vector<Sampler>& samplers);

// One GLSL source holding `plain` and each (mask, variant source) pair, chosen
// by LF_DEPTH_SAMPLERS. Every source starts with the same "#version" line.
std::string combineDepthVariants(const std::string& plain,
                                 const std::vector<std::pair<uint32_t, std::string>>& variants);

} // namespace ShaderTrans
