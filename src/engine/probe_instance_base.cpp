/*
 * Shared helpers for probe instances: clipping screen rectangles, saving a set of render targets,
 * and handling the users that display a probe's textures. A probe hides its users while it
 * renders, takes the largest margin they ask for, and finally draws them with its textures lent to
 * the shading context.
 */
#include "engine/probe_instance_base.h"

#include "driver3d/driver.h"
#include "engine/scene_render_context.h"
#include "util/aabbox.h"
#include "util/stream.h"

#include <algorithm>

namespace Engine
{
bool intersectRect(CScreenRect& rect, const CScreenRect& other)
{
    // Rectangles that only touch do not overlap: one spanning 0 to 1 and another starting at 1
    // give false. In that case rect is left unchanged.
    if (other.x >= rect.x + rect.width || other.y >= rect.y + rect.height ||
        other.x + other.width <= rect.x || other.y + other.height <= rect.y)
        return false;
    // All four edges are worked out before rect is written, as its old position is needed for
    // them. Clipping x -0.25, width 0.75 to 0..1 gives x 0, width 0.5.
    const float x0 = std::max(rect.x, other.x), y0 = std::max(rect.y, other.y);
    const float x1 = std::min(rect.x + rect.width, other.x + other.width);
    const float y1 = std::min(rect.y + rect.height, other.y + other.height);
    rect.x = x0;
    rect.y = y0;
    rect.width = x1 - x0;
    rect.height = y1 - y0;
    return true;
}

CRenderTargetSetSaver::CRenderTargetSetSaver(Driver3D::IDriver* driver) : m_driver(driver)
{
    driver->getRenderTargets(m_targets);
}

CRenderTargetSetSaver::~CRenderTargetSetSaver()
{
    m_driver->setRenderTargets(m_targets);
}

void CProbeInstanceBase::computeWorldBBox(Util::CAABBox& box)
{
    // Both corners are the instance's position, so the box is a single point.
    box = Util::CAABBox(worldMatrix.t, worldMatrix.t);
}

void CProbeInstanceBase::serial(Util::IMStream& stream)
{
    CInstance::serial(stream);
    stream.serial(useReferenceMask);
}

void CProbeInstanceBase::setUsersHidden(bool hide)
{
    for (auto& user : users)
        user.first->hidden = hide ? 1 : 0;
}

// Starts from zero, so no users, or none above zero, gives 0; factors of 0.05 and 0.1 give 0.1.
float CProbeInstanceBase::getUsersMargin(CSceneRenderContext* ctx, bool reflection, bool refraction) const
{
    float margin = 0.f;
    for (const auto& user : users)
        margin = std::max(margin, user.first->getMaterialFactor(ctx, reflection, refraction));
    return margin;
}

void CProbeInstanceBase::drawUsers(CSceneRenderContext* ctx, Driver3D::CTexture* reflection,
                                   Driver3D::CTexture* refraction, float margin)
{
    SL::CShadingContext& shading = ctx->shadingContext;
    Driver3D::CTexture* keptReflection = shading.reflectionTarget.get();
    Driver3D::CTexture* keptRefraction = shading.refractionTarget.get();
    shading.reflectionTarget = reflection;
    shading.refractionTarget = refraction;
    try
    {
        for (auto& user : users)
            user.first->renderWithWorldMatrix(ctx, user.second, margin);
    }
    catch (...)
    {
        // The shading context is shared, so the earlier textures go back before the exception
        // travels on.
        shading.reflectionTarget = keptReflection;
        shading.refractionTarget = keptRefraction;
        throw;
    }
    shading.reflectionTarget = keptReflection;
    shading.refractionTarget = keptRefraction;
}
} // namespace Engine
