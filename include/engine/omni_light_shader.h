// The omni light's shader builder: assembles the shade tree of one material
// part lit by one light (diffuse and specular terms, light colour, the shadow
// term of the lighting mode, attenuation, spot texture, material and light
// material factors, and for the ambient variants the light-map or
// indirect-light term) and compiles it. Pixel-shader model 2.0 builds and
// normalises its vectors per pixel in model space; model 1.4 takes them from
// the vertex stage through the normaliser cube map and the specular power
// through lookup textures. A shadow-map mode whose one-pass shader does not
// compile is split into an override pass that writes the shadow factor into
// destination alpha and main or alternate passes blended with it.
#pragma once

#include "engine/omni_light.h"
#include "sl/shader_build.h"

namespace Engine
{
// Texel offsets of the filtered shadow-map samples, in sample order; modes
// 4, 5, 6, 7, 8 take the first 1, 5, 9, 13, 21.
struct CShadowMapTap
{
    int32_t x, y;
};
extern const CShadowMapTap ShadowMapTaps[21];
// The number of shadow-map samples of a mode (0 outside 4 to 8).
int shadowMapSampleCount(int mode);

// Builds the lit shader into `out`: the one-pass tree, or for a shadow-map
// mode (4 to 8) whose one-pass tree fails, the split form when every
// compilation of it succeeds; otherwise `out` keeps the failed one-pass build.
void buildLitShader(TShaderRef& out, CSceneRenderContext* ctx, const CLightShaderRequest& request);
// The one-pass tree compiled into `out` (always set); true when both fog
// passes compiled.
bool buildLitShadeTree(TShaderRef& out, CSceneRenderContext* ctx, const CLightShaderRequest& request);
// The colour R of the one-pass tree, before compiling.
TNodeRef buildLitColorTree(CSceneRenderContext* ctx, const CLightShaderRequest& request);
// The shadow factor of the request's mode: mode 2 the shadow buffer, modes 4
// to 8 the shadow-map samples averaged; null for other modes.
TNodeRef buildShadowTerm(CSceneRenderContext* ctx, const CLightShaderRequest& request);
// One shadow-map sample at a texel offset: the depth decoded from its packed
// colour, or with `hardware` the device's depth comparison itself.
SL::CNode* buildShadowMapSample(int x, int y, bool hardware);
// Whether hardware shadow maps are in use: the context's switch, the
// device's depth textures and pixel shader 2.0.
bool useHardwareShadowMaps(CSceneRenderContext* ctx);
SL::CShaderBuildOptions makeLitBuildOptions(CSceneRenderContext* ctx, const CLightShaderRequest& request,
                                            uint8_t colourWriteMask, int flag);
} // namespace Engine
