#include "engine/light_info.h"

#include "engine/instance.h"
#include "sl/shading_context.h"

namespace Engine
{
// staticEntry is only ever set by findStaticLightEntry, which finds no entry
// until lights carry their light maps; every answer below is the instance's.

uint32_t CLightInfo::getVertexFormat(CSceneRenderContext* ctx) const
{
    return first->kind == 1 ? 0 : first->getVertexFormat();
}

int CLightInfo::getNumMaterials() const
{
    return first->kind == 1 ? 0 : first->getNumMaterials();
}

CMaterialBase* CLightInfo::getMaterial(int index) const
{
    return first->getMaterial(index);
}

void CLightInfo::renderMaterial(CSceneRenderContext* ctx, int index, SL::CShader* shader) const
{
    first->renderWithShader(ctx, index, shader);
}

bool CLightInfo::findStaticLightEntry()
{
    staticEntry = nullptr;
    return false;
}

void CLightInfo::applyToContext(SL::CShadingContext& ctx) const
{
    for (int i = 0; i < SL::INDIRECT_AXIS_COUNT; ++i)
        ctx.indirectLight[i] = Util::CVector4(axisColors[i].x, axisColors[i].y, axisColors[i].z, 1.f);
    ctx.indirectLightFactor = Util::CVector4(indirectFactor.x, indirectFactor.y, indirectFactor.z, 1.f);
}
} // namespace Engine
