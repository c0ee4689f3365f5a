/*
 * Ties one driver to the scene's render state: it shares the device with the helpers, chooses
 * projection and depth slice for a pass, and fills the shading context for geometry already in
 * world space. setDriver has to run first, since the render target pool and the shading context
 * get their device there. The depth and identity set-ups return without effect while no driver is
 * set. A null render target becomes an exception, which the probe preallocation also uses to
 * report a refusal.
 */
#include "engine/scene_render_context.h"

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "engine/frustum.h"
#include "util/matrix4.h"

#include <stdexcept>

namespace Engine
{
void checkRenderTarget(const Driver3D::CTexture* target)
{
    if (!target)
        throw std::runtime_error("Render target allocation failed !!");
}

CSceneRenderContext::~CSceneRenderContext()
{
    delete flareQuadBuffer;
    delete flarePointBuffer;
}

void CSceneRenderContext::setDriver(Driver3D::IDriver* device)
{
    driver = device;
    driverObserver = device;
    renderTargetPool.setDriver(device);
    shadingContext.driver = device;
}

bool CSceneRenderContext::isSecondPassEnabled() const
{
    if (!driver)
        return false;
    const Driver3D::CDriverCaps& caps = driver->getCaps();
    return caps.renderTargetFormats[24] && caps.pixelShaderMajor >= 2 && pixelShaderLevel >= 1;
}

void CSceneRenderContext::applyDepthRange()
{
    if (!driver || !frustum)
        return;
    driver->setInfinitePerspective(frustum->right, frustum->top, frustum->near, 1.f - 0.05f);
    // Sky depths land in depthSplit to 1 and the rest in 0 to depthSplit; with a split of 0.9,
    // even the nearest sky stays behind the scene.
    if (skyPass)
        driver->setDepthRange(depthSplit, 1.f);
    else
        driver->setDepthRange(0.f, depthSplit);
}

namespace
{
void toRows(const Util::CMatrix4& m, Util::CVector4* rows)
{
    for (int r = 0; r < 4; ++r)
        rows[r] = Util::CVector4(m(r, 0), m(r, 1), m(r, 2), m(r, 3));
}
} // namespace

void CSceneRenderContext::setupIdentityWorldMatrix()
{
    if (!driver)
        return;
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->setWorldViewProjConstants(0);
    Util::CMatrix4 m;
    driver->getWorldViewProjMatrix(m);
    toRows(m, shadingContext.mvpRows);
    shadingContext.refreshWorldMatrix();
    shadingContext.modelMatrix = Util::CMatrix34::Identity;
    shadingContext.invertedModelMatrix = Util::CMatrix34::Identity;
    driver->getWorldViewMatrix4(m);
    toRows(m, shadingContext.worldViewRows);
    // Under an identity world matrix, model space equals world space, so the frustum's position
    // needs no transform here.
    if (frustum)
        shadingContext.localViewer = frustum->volume.localMatrix.t;
}

void CSceneRenderContext::preallocateProbeTargets(int size)
{
    // All three are held at once: freeing one before the next request could let a single cube
    // target serve both cubic requests.
    Driver3D::CTexture* taken[3] = {
        renderTargetPool.allocPow2RTCubic(1, size),
        renderTargetPool.allocPow2RTCubic(1, size),
        renderTargetPool.allocPow2RT2D(0, size),
    };
    bool complete = true;
    for (Driver3D::CTexture* target : taken)
        complete = complete && target;
    // Give back what was taken before reporting a refusal, so the pool keeps
    // every target it made.
    for (Driver3D::CTexture* target : taken)
        if (target)
            renderTargetPool.freeRT(target);
    if (!complete)
        checkRenderTarget(nullptr);
}
} // namespace Engine
