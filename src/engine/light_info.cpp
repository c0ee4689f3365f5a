/*
 * Answers drawing questions for one light and instance pair, and hands the link's indirect light
 * to the shading context. findStaticLightEntry decides which geometry the pair uses, and the
 * getters and renderMaterial follow that choice, so they have to agree on the same test.
 */
#include "engine/light_info.h"

#include "engine/instance.h"
#include "engine/light.h"
#include "engine/light_map.h"
#include "engine/mesh.h"
#include "sl/shading_context.h"

namespace Engine
{
// With a precomputed entry (staticEntry) the light draws the entry's mesh;
// otherwise the instance answers.

uint32_t CLightInfo::getVertexFormat(CSceneRenderContext* ctx) const
{
    if (staticEntry && staticEntry->mesh)
        return staticEntry->mesh->getVertexFormat();
    // An instance of kind 1 without a precomputed mesh reports format 0 and, below, no materials,
    // so a loop over its materials draws nothing.
    return first->kind == 1 ? 0 : first->getVertexFormat();
}

int CLightInfo::getNumMaterials() const
{
    if (staticEntry && staticEntry->mesh)
        return int(staticEntry->mesh->subMeshes.size());
    return first->kind == 1 ? 0 : first->getNumMaterials();
}

CMaterialBase* CLightInfo::getMaterial(int index) const
{
    if (staticEntry && staticEntry->mesh)
        return staticEntry->mesh->getMaterial(index);
    return first->getMaterial(index);
}

void CLightInfo::renderMaterial(CSceneRenderContext* ctx, int index, SL::CShader* shader) const
{
    if (staticEntry && staticEntry->mesh)
        staticEntry->mesh->renderWithShader(ctx, index, shader, nullptr);
    else
        first->renderWithShader(ctx, index, shader);
}

bool CLightInfo::findStaticLightEntry()
{
    // Reset first, so a failed search leaves no entry from an earlier one. A light with an
    // animation gets no entry; otherwise the first match wins.
    staticEntry = nullptr;
    CLight* light = second;
    if (!light || light->getAnimation())
        return false;
    for (const Util::CSmartPtr<CLightMap>& entry : light->lightMaps)
        if (entry && entry->instance == first)
        {
            staticEntry = entry;
            return true;
        }
    return false;
}

void CLightInfo::applyToContext(SL::CShadingContext& ctx) const
{
    for (int i = 0; i < SL::INDIRECT_AXIS_COUNT; ++i)
        ctx.indirectLight[i] = Util::CVector4(axisColors[i].x, axisColors[i].y, axisColors[i].z, 1.f);
    ctx.indirectLightFactor = Util::CVector4(indirectFactor.x, indirectFactor.y, indirectFactor.z, 1.f);
}
} // namespace Engine
