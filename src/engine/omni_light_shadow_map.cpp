#include "engine/omni_light.h"

#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "engine/light_info.h"
#include "engine/omni_light_shader.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/volume.h"
#include "util/plane.h"

#include <cmath>

// Spot shadow maps (lighting modes 4 to 8). The casters' depths are drawn from
// the light into a square target of shadowMapSize texels: packed as colour
// (the "*Z_RAMP_PACKED_AS_RGB" ramp of the spot's depth over its far plane)
// by default, or into a depth texture that the device compares itself when
// hardware shadow maps are in use. The lit shaders read it through the
// shading context: the map, the hardware matrix or the camera-space depth
// plane that gives each pixel's depth in the map's terms. The targets are
// held from the first map of a light draw to its end.

namespace Engine
{
namespace
{
// The colour of an empty RGB shadow map: the packed depth at the far plane.
const Util::CRGBA EmptyShadowMapColour(255, 224, 0, 0);

void setClampPoint(Driver3D::CTexture* t)
{
    t->addressU = Driver3D::TADDRESS_CLAMP;
    t->addressV = Driver3D::TADDRESS_CLAMP;
    t->minFilter = Driver3D::TFILTER_POINT;
    t->magFilter = Driver3D::TFILTER_POINT;
    t->mipFilter = Driver3D::TFILTER_POINT;
    t->addressChanged = true;
    t->filterChanged = true;
}

// True when the row-0 entries of the shadow block list hold any part.
bool hasQueuedBlocks(const CRowLists& lists)
{
    for (const CRowListEntry& entry : lists[0])
        if (!entry.parts.empty())
            return true;
    return false;
}
} // namespace

Util::CMatrix4 COmniLight::computeHardwareShadowMapMatrix()
{
    // Column-vector form: texture u = 0.5 x + (0.5 + half a texel) w, v the
    // same with y flipped; depth biased by a small fraction of depthBias.
    const float half = 0.5f + 0.5f / float(shadowMapSize ? shadowMapSize : 1);
    Util::CMatrix4 bias;
    bias(0, 0) = 0.5f;
    bias(0, 3) = half;
    bias(1, 1) = -0.5f;
    bias(1, 3) = half;
    bias(2, 2) = 1.f;
    bias(2, 3) = -0.0003f * depthBias;
    bias(3, 3) = 1.f;
    Util::CMatrix4 projection;
    if (frustum)
        frustum->getProjectionMatrix(projection);
    else
    {
        CFrustum values; // a light of the omni kind has no frustum of its own
        values.init(frustumValues.left, frustumValues.right, frustumValues.top, frustumValues.bottom,
                    frustumValues.near, frustumValues.far);
        values.getProjectionMatrix(projection);
    }
    Util::CMatrix4 toLight;
    toLight.setTransposed(getInvWorldMatrix());
    return bias * projection * toLight;
}

void COmniLight::setupShadowMapSlots(CSceneRenderContext* ctx)
{
    if (useHardwareShadowMaps(ctx))
        ctx->shadingContext.shadowMapMatrixHW = computeHardwareShadowMapMatrix();
    else
        computeShadowDepthPlane(ctx, 1.f, -depthBias);
}

void COmniLight::computeShadowDepthPlane(CSceneRenderContext* ctx, float scale, float offset)
{
    const Util::CVector axis(worldMatrix.m(0, 2), worldMatrix.m(1, 2), worldMatrix.m(2, 2));
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const Util::CVector d = length > 0.f ? axis * (scale / length) : Util::CVector();
    const float n = frustumValues.near, f = frustumValues.far;
    const Util::CVector g = f != n ? d * (1.f / (f - n)) : Util::CVector();
    const Util::CVector p = getWorldPosition() + d * n;
    const float w = offset - (g.x * p.x + g.y * p.y + g.z * p.z);
    // A world plane read at camera-space points: moved by the world-to-camera
    // transform (the inverse of the camera's world matrix).
    const Util::CPlane view =
        transformPlane(Util::CPlane(g.x, g.y, g.z, w), ctx->shadingContext.cameraWorldMatrix.inverted());
    ctx->shadingContext.shadowDepthPlane = Util::CVector4(view.a, view.b, view.c, view.d);
}

void COmniLight::renderShadowMap(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters, bool clear)
{
    Driver3D::IDriver* driver = ctx->driver;
    SL::CShadingContext& sc = ctx->shadingContext;
    const bool hw = useHardwareShadowMaps(ctx);

    // 2. Targets, once per light draw.
    if (!shadowColourTarget.get())
    {
        Driver3D::CRenderTargetPool& pool = ctx->renderTargetPool;
        const int size = int(shadowMapSize);
        shadowColourTarget.reset(&pool, pool.allocPow2RT2D(Driver3D::CTexture::COLOR_BUFFER, size));
        shadowDepthTarget.reset(&pool, pool.allocPow2RT2D(hw ? Driver3D::CTexture::DEPTH_STENCIL_TEXTURE
                                                             : Driver3D::CTexture::DEPTH_STENCIL_BUFFER,
                                                          size));
    }
    if (!shadowColourTarget.get() || !shadowDepthTarget.get())
    {
        // No map for this light this frame (its lists still draw); no other
        // light's map may stand in for it.
        releaseShadowMap();
        sc.shadowMap = nullptr;
        return;
    }
    Driver3D::CTexture* colour = shadowColourTarget.get();
    Driver3D::CTexture* depth = shadowDepthTarget.get();

    // 3.
    setClampPoint(colour);
    if (hw)
    {
        depth->minFilter = Driver3D::TFILTER_LINEAR;
        depth->magFilter = Driver3D::TFILTER_LINEAR;
        depth->filterChanged = true;
    }

    // 4.
    const bool fog = driver->isFogEnabled();
    driver->enableFog(false);
    driver->endScene();
    Driver3D::CRenderTargetSet saved;
    driver->getRenderTargets(saved);
    driver->setRenderTarget(colour, depth, 0);
    driver->beginScene();
    if (clear)
        driver->clear(hw ? Driver3D::CLEAR_DEPTH | Driver3D::CLEAR_STENCIL
                         : Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH | Driver3D::CLEAR_STENCIL,
                      EmptyShadowMapColour, 1.f, 0);

    // 5.
    const CFrustumValues& f = frustumValues;
    driver->setPerspectiveOffCenter(f.right, f.top, f.near, f.far);
    driver->setViewMatrix(getInvWorldMatrix());
    sc.invSpotFarPlaneDist = 1.f / f.far;
    const bool cullInversion = driver->getCullInversion();
    driver->setCullInversion(invertCullInShadowMap != 0);

    // 6.
    CMaterial* material = hw ? ctx->shadowMapShaderSetHW() : ctx->shadowMapShaderSetRGB();
    CRenderBlockRows* rows = scene ? scene->renderBlockRows : nullptr;
    for (CLightInfo* link : casters)
    {
        CInstance* caster = link->getInstance();
        if (caster->hidden)
            continue;
        if (caster->kind != 0)
            caster->addSecondPassBlocks(rows, ctx->rowLists);
        else if (material)
        {
            caster->setupWorldMatrix(ctx);
            caster->renderBasePass(ctx, material);
        }
    }
    if (rows && hasQueuedBlocks(ctx->rowLists))
        rows->renderRow(ctx, 0, ctx->rowLists, nullptr, 0, false, ctx->shadowMapShaderSetRGB());

    // 7.
    driver->setCullInversion(cullInversion);
    driver->endScene();
    driver->setRenderTargets(saved);
    driver->beginScene();
    if (ctx->frustum)
        driver->setViewMatrix(ctx->frustum->volume.getInvMatrix());
    ctx->applyDepthRange();
    driver->enableFog(fog);
    sc.shadowMap = hw ? depth : colour;
}

void COmniLight::releaseShadowMap()
{
    shadowColourTarget.release();
    shadowDepthTarget.release();
}

void COmniLight::drawShadowMappedLists(CSceneRenderContext* ctx, const CScreenRect& all,
                                       const CScreenRect& dynamicRect)
{
    CLitInstanceLists& dyn = dynamicLists();
    CLitInstanceLists& sta = staticLists();
    // The static pairs see the moving casters only; the moving pairs see
    // every caster, in one map when both lists cast. Without a map (the pool
    // could not give its targets) the light goes unshadowed this frame: the
    // shadowed shaders would read a missing map as full shadow.
    bool clear = true;
    bool mapMissing = false;
    if (!all.empty && !dyn.casters.empty())
    {
        renderShadowMap(ctx, dyn.casters, true);
        clear = false;
        mapMissing = !shadowColourTarget.get();
        drawLitLists(ctx, sta, !mapMissing);
    }
    else
        drawLitLists(ctx, sta, false);
    if (dynamicRect.empty || (dyn.casters.empty() && sta.casters.empty()))
        drawLitLists(ctx, dyn, false);
    else
    {
        if (!sta.casters.empty() && !mapMissing)
        {
            renderShadowMap(ctx, sta.casters, clear);
            mapMissing = !shadowColourTarget.get();
        }
        drawLitLists(ctx, dyn, !mapMissing);
    }
    releaseShadowMap();
}
} // namespace Engine
