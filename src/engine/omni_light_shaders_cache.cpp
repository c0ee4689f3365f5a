/*
 * Finds or builds the shader for a light and material pair, and sets the render state for drawing
 * with it. COmniLight::getLitShader turns its arguments into a slot number, looks that up in the
 * material's record for this light and calls buildLitShader only when the slot is empty. The state
 * block functions then adjust a shader for each draw.
 */
#include "engine/omni_light.h"

#include "engine/light_material.h"
#include "engine/material.h"
#include "engine/omni_light_shader.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"

namespace Engine
{
// The block belongs to the shader and keeps its values between draws, so each setting is written
// on every call, including those being turned off.
void setupLightPassStateBlock(SL::CShader* shader, bool fogEnabled, bool firstDraw,
                              bool blendWithDestinationAlpha, bool stencilTest)
{
    Driver3D::CStateBlock& block = shader->getStateBlock(fogEnabled ? 0 : 1);
    block.enableBlending(false);
    block.setSrcBlend(1);
    block.setDstBlend(0);
    // Later draws change the destination factor from 0 to 1, so they add to the light already
    // there instead of replacing it.
    if (!firstDraw)
    {
        block.setDstBlend(1);
        block.enableBlending(true);
    }
    // Changes only the source factor, so it works for a first draw as well as for later ones.
    if (blendWithDestinationAlpha)
    {
        block.enableBlending(true);
        block.setSrcBlend(7);
    }
    block.enableStencil(stencilTest);
    if (stencilTest)
    {
        // Drawn only where no shadow volume counted.
        block.stencilFunc = 2;
        block.stencilRef = 0;
    }
    block.enableDepthWrite(false);
    block.zFunc = 2;
    block.depthBias = 0.f;
}

void setupLightPassStateBlock(SL::CShader* shader, bool fogEnabled, bool first, int passKind, bool modeOne,
                              bool hasLight)
{
    setupLightPassStateBlock(shader, fogEnabled, first, passKind == 1, modeOne && hasLight);
}

// The request counts only while the slot is empty. A caller must therefore keep one slot for each
// distinct request.
SL::CShader* getOmniLightR200Shader(TShaderRef& slot, CSceneRenderContext* ctx,
                                    const CLightShaderRequest& request)
{
    if (!slot)
        buildLitShader(slot, ctx, request);
    return slot;
}

// A light material, when present, overrides the light's own setting.
bool COmniLight::isAttenuationOn() const
{
    return lightMaterial ? lightMaterial->attenuationOn != 0 : attenuationOn != 0;
}

SL::CShader* COmniLight::getLitShader(CMaterialBase* material, CSceneRenderContext* ctx, bool withAmbient,
                                      bool lit, bool staticGeometry, bool useMode, bool indirectLinked,
                                      uint32_t vertexFormat, int skinning)
{
    if (!lit)
        return indirectLinked ? material->getIndirectLightShader(ctx, vertexFormat, skinning, staticGeometry)
                              : material->getLightMapShader(ctx, vertexFormat, skinning);
    const int mode = useMode ? getLightingMode(ctx) : 0;
    const bool attenuation = isAttenuationOn();
    uint32_t flags = 0;
    if (withAmbient)
        flags |= 1;
    if (kind == KindSpot && spotTexture)
        flags |= 8;
    if (attenuation)
        flags |= 16;
    if (indirectLinked)
        flags |= 32;
    // Each flag combination owns nine consecutive slots, one for each mode from 0 to 8. Ambient
    // with attenuation is 1 + 16 = 17, so mode 4 lands in slot 17 * 9 + 4 = 157.
    const int slot = int(flags) * 9 + mode;
    if (slot < 0 || slot >= CMaterialBase::LitShaderCount)
        return nullptr;

    const int list = skinning == 1 ? 1 : 0;
    std::vector<Util::CSmartPtr<CMaterialBase::CLitMaterial>>& records = material->litMaterials[list];
    CMaterialBase::CLitMaterial* record = nullptr;
    for (auto& r : records)
        if (r->light.get() == static_cast<Util::CObsPtrTarget*>(this))
        {
            record = r;
            break;
        }
    // The list holds the record through a smart pointer, so the raw pointer stays valid even when
    // the vector grows.
    if (!record)
    {
        record = new CMaterialBase::CLitMaterial;
        record->light = static_cast<Util::CObsPtrTarget*>(this);
        records.emplace_back(record);
    }
    // A reference into the record, so the build at the end fills the cache directly.
    TShaderRef& entry = record->shaders[slot];
    if (entry)
        return entry;

    CLightShaderRequest request;
    request.material = material;
    request.lightMaterial = lightMaterial;
    if (withAmbient)
    {
        request.lightMapTree = material->buildLightMapTree(ctx);
        request.ambientNode = material->getLitMaterial(ctx).ambient;
    }
    request.staticGeometry = staticGeometry ? 1 : 0;
    request.attenuation = attenuation ? 1 : 0;
    // When set, buildLitColorTree takes the ambient tree from the material and ignores
    // lightMapTree.
    request.ambientFromMaterial = indirectLinked ? 1 : 0;
    request.mode = mode;
    request.vertexFormat = vertexFormat;
    request.lightKind = kind;
    request.skinning = skinning;
    buildLitShader(entry, ctx, request);
    return entry;
}

SL::CShader* COmniLight::getLitShader(CMaterialBase* material, CSceneRenderContext* ctx,
                                      uint32_t vertexFormat)
{
    // Batched static geometry: lit only, in the light's own mode.
    return getLitShader(material, ctx, false, true, true, true, false, vertexFormat, 0);
}
} // namespace Engine
