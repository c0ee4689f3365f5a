#include "engine/light.h"

#include "engine/layout.h"
#include "engine/light_info.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

namespace Engine
{
CLight::~CLight()
{
    CLightInfo::unlinkAll(links);
}

void CLight::updateWorldMatrix()
{
    linksDirty = 1;
    CInstance::updateWorldMatrix();
}

void CLight::getShadowCasters(std::vector<CInstance*>& out)
{
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
        if (link->getInstance()->lightFlag1)
            out.push_back(link->getInstance());
}

void CLight::getLinkedInstances(std::vector<CInstance*>& out)
{
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
        out.push_back(link->getInstance());
}

bool CLight::affectsBBox(const Util::CAABBox& box)
{
    return CTransformable::getWorldBBox().intersects(box);
}

void CLight::getWorldBBox(Util::CAABBox& out)
{
    out = CTransformable::getWorldBBox();
}

void CLight::queryLitInstances(std::vector<CInstance*>& out)
{
    out.clear();
    if (scene && scene->instanceLayout)
        scene->instanceLayout->selectInBox(CTransformable::getWorldBBox(), out);
}

int CLight::getLightingMode(CSceneRenderContext* ctx) const
{
    int mode = lightingMode;
    if (mode == 3)
        mode = scene ? scene->defaultLightingMode : 1;
    if (mode == 2)
        return ctx && ctx->isSecondPassEnabled() ? 2 : 1;
    if (mode >= 5 && mode <= 8 && ctx && ctx->pixelShaderLevel == 0)
        return 4;
    return mode;
}

int CLight::getStaticCasterMode() const
{
    if (staticCasterMode == 3)
        return scene ? scene->defaultStaticLightingMode : 1;
    return staticCasterMode;
}
} // namespace Engine
