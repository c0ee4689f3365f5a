/*
 * Draws geometry that has one material for the whole instance. The pass methods take a shader,
 * either given or chosen by vertex format and skinning, set it up with the shared shading context
 * and then call render. Values a pass puts into that context are written before the shader's
 * setup, which receives it, and are not reset afterwards.
 */
#include "engine/single_material_instance.h"

#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/sl_util.h"

namespace Engine
{
CSingleMaterialInstance::CSingleMaterialInstance() : CInstance(nullptr)
{
    // Starts with a real material over a null shade tree, because methods such as getProbe use
    // material without testing it.
    CMaterialDesc desc;
    desc.diffuse = SL::buildNullShadeTree();
    material = new CMaterial(desc);
}

void CSingleMaterialInstance::preloadResources(CSceneRenderContext* ctx)
{
    CInstance::preloadResources(ctx);
    // Scenes are also read without a render context (tools, checks): there
    // is nothing to prepare shaders for then.
    if (!material || !ctx)
        return;
    material->setupShaders(ctx, getVertexFormat(), 0);
    if (isSkinned())
        material->setupShaders(ctx, getVertexFormat(), 1);
}

bool CSingleMaterialInstance::isLit(CSceneRenderContext* ctx)
{
    return !description(ctx).transparent;
}

bool CSingleMaterialInstance::usesLightMap(CSceneRenderContext* ctx)
{
    const CMaterialDesc& d = description(ctx);
    // Emission alone is enough, even for an unlighted material; the material itself is asked only
    // when lighted is set.
    return (d.lighted && material->usesLightMap(ctx)) || d.emissive;
}

void CSingleMaterialInstance::renderWithShader(CSceneRenderContext* ctx, int part, SL::CShader* shader)
{
    ctx->shadingContext.specularity = description(ctx).specularity;
    shader->setup(ctx->driver, ctx->shadingContext);
    render(ctx);
}

void CSingleMaterialInstance::renderBasePass(CSceneRenderContext* ctx, CMaterial* maskingMaterial)
{
    if (!isLit(ctx))
        return;
    const CMaterialDesc& d = description(ctx);
    // With alpha test on, the diffuse node serves as the mask; otherwise null is passed.
    SL::CNode* mask = d.alphaTest ? d.diffuse.get() : nullptr;
    SL::CShader* shader = maskingMaterial->getMaskedShader(ctx, getVertexFormat(), useShaderSkinning(ctx),
                                                           mask, d.alphaTestThreshold);
    shader->setup(ctx->driver, ctx->shadingContext);
    render(ctx);
}

void CSingleMaterialInstance::renderWithWorldMatrix(CSceneRenderContext* ctx, int part, float margin)
{
    // A margin of 0.25 gives 1 / 1.25 = 0.8 as the second component; a margin of -1 would divide
    // by zero.
    ctx->shadingContext.screenProjectionScale = Util::CVector4(2.f, 1.f / (1.f + margin), 1.f, 1.f);
    setupWorldMatrix(ctx);
    const CMaterialDesc& d = description(ctx);
    const uint32_t format = getVertexFormat();
    const int skinning = useShaderSkinning(ctx);
    auto draw = [&](SL::CShader* shader)
    {
        if (!shader)
            return;
        shader->setup(ctx->driver, ctx->shadingContext);
        render(ctx);
    };
    // A custom environment map replaces the other two draws. With refraction and reflection both
    // on, the geometry is drawn twice, refraction first.
    if (d.customEnvMap)
    {
        draw(material->getCustomEnvMapShader(ctx, format, skinning));
        return;
    }
    if (d.refraction.on)
        draw(material->getRefractionParam(ctx, format, skinning));
    if (d.reflection.on)
        draw(material->getReflectionParam(ctx, format, skinning));
}

int CSingleMaterialInstance::getNumProbes(CSceneRenderContext* ctx)
{
    const CMaterialDesc& d = description(ctx);
    // Reflection and refraction share one probe, so having both still gives 1, and getProbe can
    // ignore its index.
    return d.reflection.on || d.refraction.on ? 1 : 0;
}

CProbeInstanceBase* CSingleMaterialInstance::getProbe(int index, CSceneRenderContext* ctx)
{
    return material->findProbe(scene);
}

float CSingleMaterialInstance::getMaterialFactor(CSceneRenderContext* ctx, bool reflection, bool refraction)
{
    return description(ctx).getLayerExtent(reflection, refraction);
}

bool CSingleMaterialInstance::hasReflection(int part, CSceneRenderContext* ctx)
{
    return description(ctx).reflection.on != 0;
}

bool CSingleMaterialInstance::hasRefraction(int part, CSceneRenderContext* ctx)
{
    return description(ctx).refraction.on != 0;
}

void CSingleMaterialInstance::serial(Util::IMStream& stream)
{
    CInstance::serial(stream);
    Util::CSmartPtr<CMaterialBase> stored = material;
    stream.serialPtr(stored);
    // Reading a null keeps the present material, so the one from the constructor survives.
    if (stream.isReading() && stored)
        material = stored;
}
} // namespace Engine
