// The reflection and refraction layers of materials: cube layers read a cube
// image of the context (reflected or refracted view vector), planar layers a
// screen-projected image, perturbed by the normal map or the dudv node.
#include "engine/material.h"

#include "driver3d/texture.h"
#include "engine/engine_shader_params.h"
#include "engine/probe_instance_base.h"
#include "engine/scene_render_context.h"
#include "sl/shader_textures.h"
#include "sl/sl_util.h"

#include <algorithm>

namespace Engine
{
namespace
{
// 1 - 1/x limited to [-8, 8].
float refractionLerp(float x)
{
    // x = 1.5 gives about 0.333 and x = 1 gives 0. Near zero the quotient grows without bound, so
    // x = 0.1, which gives -9, is limited to -8.
    const float k = 1.f - 1.f / x;
    return std::min(8.f, std::max(-8.f, k));
}

SL::CNode* splat(float k, float w)
{
    return SL::constant(k, k, k, w);
}
} // namespace

SL::CShader* CMaterialBase::getReflectionParam(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning)
{
    return getLayer(ctx, vertexFormat, skinning, false);
}

SL::CShader* CMaterialBase::getRefractionParam(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning)
{
    return getLayer(ctx, vertexFormat, skinning, true);
}

// Returns the cached layer shader for this skinning mode or builds it. The image's type picks the
// planar or the cube tree and is looked at only while the entry is empty; releaseShaders opens
// that choice again.
SL::CShader* CMaterialBase::getLayer(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning,
                                     bool refraction)
{
    TShaderRef& entry = refraction ? refractionLayers[skinning] : reflectionLayers[skinning];
    if (entry)
        return entry;
    Driver3D::CTexture* image =
        refraction ? ctx->shadingContext.refractionTarget.get() : ctx->shadingContext.reflectionTarget.get();
    if (!image)
        return nullptr; // no image to read: nothing is built or cached
    const int type = image->getType();
    // Held for the whole build, because several lookups in one tree may share this texture object.
    Util::CSmartPtr<SL::CShaderTexture> texture;
    if (refraction)
        texture = new SL::CShaderTextureRefract(type);
    else
        texture = new SL::CShaderTextureReflect(type);
    const CMaterialDesc& d = getDescription(ctx);
    switch (type)
    {
    case Driver3D::TEXTURE_2D:
    case Driver3D::TEXTURE_2D_RENDER_TARGET:
        buildPlanarLayerShader(ctx, d, texture, refraction, vertexFormat, skinning, entry);
        break;
    case Driver3D::TEXTURE_CUBE:
    case Driver3D::TEXTURE_CUBE_RENDER_TARGET:
        buildCubeLayerShader(ctx, d, texture, refraction, vertexFormat, skinning, entry);
        break;
    default:
        return nullptr;
    }
    return entry;
}

// For refraction, lastFloat serves as the refraction index. With chromaticAberration 0 one
// refracted lookup is enough; otherwise three lookups with rising indices each feed one colour
// channel, so 1.5 with an aberration of 0.1 reads at 1.5, 1.55 and 1.6.
void CMaterialBase::buildCubeLayerShader(CSceneRenderContext* ctx, const CMaterialDesc& d,
                                         SL::CShaderTexture* texture, bool refraction, uint32_t vertexFormat,
                                         int skinning, TShaderRef& entry)
{
    const CMaterialDesc::Layer& layer = refraction ? d.refraction : d.reflection;
    const float ior = layer.lastFloat;
    const float c = d.chromaticAberration;
    SL::CNode* t;
    if (!d.normal)
    {
        if (!refraction)
            t = SL::reflectCube(texture);
        else if (c == 0.f)
            t = SL::refractCube(texture, ior);
        else
            t = SL::add(SL::add(SL::mul(SL::constant(0, 0, 1, 1), SL::refractCube(texture, ior)),
                                SL::mul(SL::constant(0, 1, 0, 1), SL::refractCube(texture, ior + c / 2))),
                        SL::mul(SL::constant(1, 0, 0, 1), SL::refractCube(texture, ior + c)));
    }
    else
    {
        SL::CNode* v = SL::normalizedViewVector(128);
        SL::CNode* n = SL::tangentToModel(d.normal, layer.lastFloat);
        if (refraction)
        {
            auto lookup = [&](float x)
            {
                // Approximates the bent ray by moving from the reversed view vector towards the
                // reversed normal: an index of 1 leaves the ray straight, 1.5 moves it a third of
                // the way.
                const float k = refractionLerp(x);
                return SL::texLookup(SL::lerp(SL::negate(v), SL::negate(n), splat(k, 0.f)), texture);
            };
            if (c == 0.f)
                t = lookup(ior);
            else
                t = SL::combineChannels(lookup(ior), lookup(ior + c / 2), lookup(ior + c));
        }
        else
            t = SL::texLookup(SL::reflect(v, n), texture);
    }
    finishLayer(ctx, layer, t, vertexFormat, skinning, entry);
}

// Samples the image at the pixel's screen position, shifted by the dudv node or, if there is none,
// by the normal map, with lastFloat as the strength. When the probe uses a reference mask,
// refraction prefers the normal map even if a dudv node exists.
void CMaterialBase::buildPlanarLayerShader(CSceneRenderContext* ctx, const CMaterialDesc& d,
                                           SL::CShaderTexture* texture, bool refraction,
                                           uint32_t vertexFormat, int skinning, TShaderRef& entry)
{
    const CMaterialDesc::Layer& layer = refraction ? d.refraction : d.reflection;
    const float f = layer.lastFloat;
    CProbeInstanceBase* found = findProbe(ctx->currentScene);
    const bool maskedTarget = refraction && found && found->useReferenceMask;
    SL::CNode* t;
    if (!d.dudv && !d.normal)
    {
        if (maskedTarget)
        {
            SL::CNode* p =
                SL::screenProjectTexPerturbed(texture, f, new SL::CShaderParamScreenProjectionScale);
            // The alpha of the shifted sample decides how much of it shows: at 0.25 the result is
            // one quarter shifted and three quarters unshifted image.
            t = SL::lerp(SL::screenProjectTex(texture, new SL::CShaderParamScreenProjectionScale), p,
                         SL::alpha(p));
        }
        else
            t = SL::screenProjectTex(texture, new SL::CShaderParamScreenProjectionScale);
    }
    else if (maskedTarget && d.normal)
        t = SL::texLookup(SL::add(SL::screenProjectTexCoord(new SL::CShaderParamScreenProjectionScale),
                                  SL::tangentToViewXY(d.normal, -f)),
                          texture);
    else
    {
        // Also the masked-target case with dudv and no normal map.
        SL::CNode* o = d.dudv ? d.dudv.get() : d.normal.get();
        // Strength 1 needs no multiply. Otherwise the first two channels are scaled and the others
        // become 0: strength 0.5 turns an offset of (0.2, -0.1) into (0.1, -0.05).
        if (f != 1.f)
            o = SL::mul(SL::constant(f, f, 0, 0), o);
        t = SL::texLookup(SL::add(SL::screenProjectTexCoord(new SL::CShaderParamScreenProjectionScale), o),
                          texture);
    }
    finishLayer(ctx, layer, t, vertexFormat, skinning, entry);
}

// The layer colour has to be multiplied in before scaleByLayerFactor, which for gloss modes 0 and
// 1 replaces alpha with the layer's factor. Multiplying afterwards would scale that alpha as well
// and change the blend.
void CMaterialBase::finishLayer(CSceneRenderContext* ctx, const CMaterialDesc::Layer& layer, SL::CNode* t,
                                uint32_t vertexFormat, int skinning, TShaderRef& entry)
{
    TNodeRef colour(t);
    if (layer.color)
        colour = SL::mul(colour, layer.color);
    TNodeRef root(scaleByLayerFactor(layer, colour));
    const CMaterialDesc& d = getDescription(ctx);
    SL::CNode::buildShader(root, entry, ctx->driver, layerOptions(ctx, d, vertexFormat, skinning, root));
    const int kind = layer.glossMode;
    SL::CShaderShadeTree& shader = *static_cast<SL::CShaderShadeTree*>(entry.get());
    // The blend state depends on glossMode alone and is written once, at build; getLayer does not
    // touch it on later calls. Both passes get it, so the layer blends the same with and without
    // fog.
    setupLayerStateBlock(shader.passes[SL::CShaderShadeTree::PASS_FOG].stateBlock, kind);
    setupLayerStateBlock(shader.passes[SL::CShaderShadeTree::PASS_NO_FOG].stateBlock, kind);
}
} // namespace Engine
