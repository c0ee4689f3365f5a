// The scene render: one view of a scene into the current targets.
//
// Pass order: world matrices, visible sets, light links, light preparation,
// base pass (opaque black, row 0), the optional second pass into the
// view-space-coordinate target, fog, rows 1-3, the lights' own passes, the
// material pass, probes (top level only), the lights' after-probe passes, the
// sky scene (camera at the origin, depth range [split, 1]), row 4, the
// instance pass, the lights' after-opaque passes, transparents and late draws.
//
// Hot path: every list lives in the context's pass records and is reused from
// frame to frame; a steady-state frame allocates nothing here.
#include "engine/scene.h"

#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/lens_flare_instance.h"
#include "engine/light.h"
#include "engine/light_info.h"
#include "engine/material.h"
#include "engine/probe_instance_base.h"
#include "engine/render_block_rows.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "util/matrix4.h"

namespace Engine
{
namespace
{
void clearRecordLists(CScenePassRecord& record, bool withProbeUsers)
{
    record.lights.clear();
    record.visibleInstances.clear();
    if (withProbeUsers)
        record.probeUsers.clear();
    record.secondPassInstances.clear();
    record.lightInstances.clear();
    record.transparentInstances.clear();
    record.excludedInstances.clear();
    record.lateInstances.clear();
}

bool isDrawable(const CInstance* instance)
{
    return instance->isRenderable() && !instance->hidden;
}

// View values of the shading context from the frustum's placement.
void setViewValues(CSceneRenderContext* ctx, Util::CMatrix34& view)
{
    const Util::CMatrix34& camera = ctx->frustum->volume.localMatrix;
    view = camera.inverted();
    ctx->shadingContext.viewMatrix = view;
    ctx->shadingContext.cameraWorldMatrix = camera;
}

// Restores, in this order, what every render changes on the scene, the
// context and the device; runs on return and when a pass throws.
class CRenderRestore
{
public:
    CRenderRestore(CScene& scene, CSceneRenderContext* ctx)
        : m_scene(scene), m_ctx(ctx), m_fogGradient(ctx->shadingContext.fogGradient),
          m_currentScene(ctx->currentScene), m_passRecord(ctx->currentPassRecord),
          m_renderingContext(scene.renderingContext.get())
    {
    }
    CRenderRestore(const CRenderRestore&) = delete;
    CRenderRestore& operator=(const CRenderRestore&) = delete;

    void keepDeviceFog(const Driver3D::CFogSettings& fog)
    {
        m_deviceFog = fog;
        m_hasDeviceFog = true;
    }

    ~CRenderRestore()
    {
        CScenePassRecord* record = m_ctx->currentPassRecord;
        m_scene.renderingContext = m_renderingContext;
        m_ctx->currentScene = m_currentScene.get();
        m_ctx->currentPassRecord = m_passRecord;
        if (record)
            clearRecordLists(*record, true);
        if (m_hasDeviceFog && m_ctx->driver)
            m_ctx->driver->setFog(m_deviceFog);
        m_ctx->shadingContext.fogGradient = m_fogGradient;
    }

private:
    CScene& m_scene;
    CSceneRenderContext* m_ctx;
    Util::CVector4 m_fogGradient;
    Util::CObsPtr<CScene> m_currentScene;
    CScenePassRecord* m_passRecord;
    CSceneRenderContext* m_renderingContext;
    Driver3D::CFogSettings m_deviceFog;
    bool m_hasDeviceFog = false;
};

// The sky pass changes the clip plane, the volume matrix and the pass flag;
// they come back also when the sky render throws.
class CSkyPassScope
{
public:
    explicit CSkyPassScope(CSceneRenderContext* ctx)
        : m_ctx(ctx), m_clipPlane(ctx->driver->isClipPlaneEnabled(0)),
          m_volume(ctx->frustum->volume.localMatrix)
    {
        ctx->driver->enableClipPlane(0, false);
        ctx->skyPass = 1;
        Util::CMatrix34 atOrigin = m_volume;
        atOrigin.t = Util::CVector(0.f, 0.f, 0.f);
        ctx->frustum->volume.setMatrix(atOrigin);
    }
    CSkyPassScope(const CSkyPassScope&) = delete;
    CSkyPassScope& operator=(const CSkyPassScope&) = delete;
    ~CSkyPassScope()
    {
        m_ctx->frustum->volume.setMatrix(m_volume);
        m_ctx->driver->enableClipPlane(0, m_clipPlane);
        m_ctx->skyPass = 0;
    }

private:
    CSceneRenderContext* m_ctx;
    bool m_clipPlane;
    Util::CMatrix34 m_volume;
};

template <class T>
void stampList(CScene& scene, CSceneRenderContext* ctx, std::vector<T*>& list,
               std::vector<CInstance*>& probeUsers, CRowLists& rowLists)
{
    for (size_t i = 0; i < list.size();)
    {
        CInstance* instance = list[i];
        instance->markVisible();
        if (instance->getNumProbes(ctx) != 0)
            probeUsers.push_back(instance);
        if (instance->kind == 1 && instance->gatherRenderBlocks(ctx, scene.renderBlockRows, rowLists))
        {
            list[i] = list.back();
            list.pop_back();
            continue; // the moved entry is examined next
        }
        ++i;
    }
}
} // namespace

void CScene::stampVisible(CSceneRenderContext* ctx, std::vector<CInstance*>& list,
                          std::vector<CInstance*>& probeUsers, CRowLists& rowLists)
{
    stampList(*this, ctx, list, probeUsers, rowLists);
}

void CScene::render(CSceneRenderContext* ctx, bool keepFogInBasePass, Util::CRGBA zColour)
{
    (void)zColour; // carried for the callers, not used by the render
    Driver3D::IDriver* device = ctx->driver;
    const bool topLevel = ctx->depth == 0 && !ctx->skyPass;

    // 1. Counters.
    if (topLevel)
    {
        ctx->vertexBufferPool.nextFrame();
        ++frameCounter;
    }
    ++renderCounter;

    // 2. Saving (restored by `restore` in steps 26 and 27).
    CRenderRestore restore(*this, ctx);
    const int recordIndex = ctx->depth > 0 ? 1 : 0;
    CScenePassRecord& record =
        ctx->skyPass ? ctx->skyPassRecords[recordIndex] : ctx->passRecords[recordIndex];
    ctx->currentScene = this;
    ctx->currentPassRecord = &record;
    renderingContext = ctx;

    // 3. Row lists.
    renderBlockRows->prepareRowLists(record.rowLists);
    renderBlockRows->prepareRowLists(ctx->rowLists);

    // 4. World matrices.
    for (size_t i = 0; i < dirtyTransforms.size(); ++i)
        dirtyTransforms[i]->updateWorldMatrix();

    // 5. View values.
    SL::CShadingContext& shading = ctx->shadingContext;
    shading.backBufferWidth = device->getBackBufferWidth();
    shading.backBufferHeight = device->getBackBufferHeight();
    shading.vBufferTarget = ctx->vBufferTarget ? ctx->vBufferTarget.get() : nullptr;
    Util::CMatrix34 view;
    setViewValues(ctx, view);
    ctx->lightPassFlag = 0;

    // 6. Device set-up.
    const CScreenRect& scissor = ctx->scissor;
    device->setScissor(scissor.x, scissor.y, scissor.width, scissor.height);
    restore.keepDeviceFog(device->getFog());
    device->setViewMatrix(view);
    device->setCullInversion(ctx->cullInversion != 0);
    ctx->applyDepthRange();
    Util::CMatrix4 projection;
    device->getProjectionMatrix(projection);

    // 7. Lists.
    clearRecordLists(record, false);

    // 8. Visible sets; the lights are selected into the scratch list first.
    if (instanceLayout)
        instanceLayout->selectVisible(*ctx->frustum, record.visibleInstances, ctx->skyPass != 0);
    if (lightLayout)
        lightLayout->selectVisible(*ctx->frustum, record.lightInstances, false);
    for (CInstance* light : record.lightInstances)
        record.lights.push_back(static_cast<CLight*>(light));
    record.lightInstances.clear();

    // 9. Light links.
    for (CInstance* instance : record.visibleInstances)
        if (instance->isRenderable() && instance->receivesLight() && instance->lightsDirty)
            instance->refreshLightLinks(ctx);
    for (CInstance* instance : dirtyTransforms)
        if (instance->lightsDirty && !instance->isLight())
            instance->refreshLightLinks(ctx);
    dirtyTransforms.clear();

    // 10. Lights.
    const bool secondPass = ctx->isSecondPassEnabled();
    for (CLight* light : record.lights)
    {
        if (light->linksDirty)
            light->updateInstanceLinks(ctx);
        if (light->linksChanged)
            light->updateLinkFlags(ctx);
        if (secondPass && light->getLightingMode(ctx) == 2)
        {
            record.lightInstances.clear();
            light->getLinkedInstances(record.lightInstances);
            for (CInstance* lit : record.lightInstances)
                if (!lit->inSecondPass)
                {
                    lit->inSecondPass = 1;
                    record.secondPassInstances.push_back(lit);
                }
        }
    }

    // 11. Stamps and probe users.
    record.probeUsers.clear();
    stampList(*this, ctx, record.visibleInstances, record.probeUsers, record.rowLists);
    stampList(*this, ctx, record.lights, record.probeUsers, record.rowLists);

    // 12. Fog before the base pass.
    if (!keepFogInBasePass || !fog.enabled)
        device->enableFog(false);
    if (frameCounter == ~uint64_t(0))
        frameCounter = 0;

    // 13. Base pass.
    for (CInstance* instance : record.visibleInstances)
    {
        if (!isDrawable(instance))
            continue;
        if (instance->isTransparent())
            record.transparentInstances.push_back(instance);
        else if (instance->isExcludedFromBasePass())
            record.excludedInstances.push_back(instance);
        else
        {
            instance->setupWorldMatrix(ctx);
            instance->renderBasePass(ctx, ctx->basePassMaterial.get());
        }
    }
    renderBlockRows->renderRow(ctx, 0, record.rowLists, nullptr, 0, false, ctx->basePassMaterial.get());
    device->enableFog(false);

    // 14. Second pass into the view-space-coordinate target.
    if (!record.secondPassInstances.empty())
    {
        device->endScene();
        Driver3D::CRenderTargetSet saved;
        device->getRenderTargets(saved);
        device->setRenderTarget(ctx->viewSpaceCoordTarget.get(), saved.depthTarget.get(), 0);
        device->setScissor(scissor.x, scissor.y, scissor.width, scissor.height);
        device->beginScene();
        device->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
        ctx->applyDepthRange();
        for (CInstance* instance : record.secondPassInstances)
        {
            if (instance->kind == 1)
                instance->addSecondPassBlocks(renderBlockRows, record.rowLists);
            else
            {
                instance->setupWorldMatrix(ctx);
                instance->renderBasePass(ctx, ctx->viewSpaceCoordMaterial.get());
            }
            instance->inSecondPass = 0;
        }
        renderBlockRows->renderRow(ctx, 0, record.rowLists, nullptr, 0, false,
                                   ctx->viewSpaceCoordMaterial.get());
        device->endScene();
        device->setRenderTargets(saved);
        device->beginScene();
        device->setScissor(scissor.x, scissor.y, scissor.width, scissor.height);
        ctx->applyDepthRange();
    }

    // 15. Fog: a clip-space position dotted with the gradient gives
    // (view depth - start) / (end - start).
    if (fog.enabled)
    {
        const float k = 1.f / (fog.end - fog.start);
        const Util::CMatrix4 inverse = projection.inverse();
        const float f[4] = {0.f, 0.f, k, -k * fog.start};
        float g[4];
        for (int c = 0; c < 4; ++c)
            g[c] = f[0] * inverse(0, c) + f[1] * inverse(1, c) + f[2] * inverse(2, c) + f[3] * inverse(3, c);
        shading.fogGradient = Util::CVector4(g[0], g[1], g[2], g[3]);
        Driver3D::CFogSettings deviceFog;
        deviceFog.enabled = fog.enabled != 0;
        deviceFog.color = fog.colour;
        deviceFog.start = fog.start;
        deviceFog.end = fog.end;
        device->setFog(deviceFog);
    }
    else
        shading.fogGradient = Util::CVector4(0.f, 0.f, 0.f, 0.f);

    // 16. Rows 1 to 3, each block with its own material.
    for (int row = 1; row <= 3; ++row)
        renderBlockRows->renderRow(ctx, row, record.rowLists, nullptr, 0, false, nullptr);

    // 17. The lights' own passes.
    for (CLight* light : record.lights)
        light->render(ctx);
    device->setScissor(scissor.x, scissor.y, scissor.width, scissor.height);

    // 18. Material pass.
    renderMaterialPass(record.visibleInstances, ctx);

    // 19. Probes, top level only.
    if (topLevel)
        updateProbes(record.probeUsers, ctx);

    // 20. After-probe light passes.
    if (ctx->renderAfterProbes)
    {
        for (CLight* light : record.lights)
            light->renderAfterProbes(ctx);
        device->setScissor(scissor.x, scissor.y, scissor.width, scissor.height);
    }

    // 21. Sky scene, camera at the origin.
    CScene* sky = skyScene.get();
    if (!ctx->skyPass && sky)
    {
        {
            CSkyPassScope skyPassScope(ctx);
            sky->render(ctx, keepFogInBasePass, zColour);
        }
        ctx->applyDepthRange();
        setViewValues(ctx, view);
        device->setViewMatrix(view);
    }

    // 22. Row 4.
    renderBlockRows->renderRow(ctx, 4, record.rowLists, nullptr, 0, false, nullptr);

    // 23. Instance pass.
    renderInstancePass(record.visibleInstances, ctx);

    // 24. After-opaque light passes (volume fog).
    for (CLight* light : record.lights)
        light->renderAfterOpaque(ctx);

    // 25. Transparents and late draws.
    if (ctx->drawTransparents)
    {
        for (size_t i = 0; i < record.transparentInstances.size(); ++i)
            record.transparentInstances[i]->renderTransparent(ctx);
        device->enableFog(false);
        if (!record.lateInstances.empty())
        {
            CLensFlareInstance::beginFlares(ctx);
            for (size_t i = 0; i < record.lateInstances.size(); ++i)
                record.lateInstances[i]->renderLate(ctx);
        }
    }
    // 26 and 27: `restore`.
}

void CScene::renderMaterialPass(std::vector<CInstance*>& list, CSceneRenderContext* ctx)
{
    const bool fogOn = fog.enabled != 0;
    for (CInstance* instance : list)
    {
        if (!isDrawable(instance))
            continue;
        const bool stampedB = instance->hasStampB();
        const bool stampedA = instance->hasStampA();
        bool matrixSet = false;
        const int parts = instance->getNumMaterials();
        for (int j = 0; j < parts; ++j)
        {
            CMaterialBase* material = instance->getMaterial(j);
            if (!material)
                continue;
            const CMaterialDesc& desc = material->getDescription(ctx);
            if (desc.transparent)
                continue;
            const uint32_t format = instance->getVertexFormat();
            const int skinning = instance->useShaderSkinning(ctx);
            SL::CShader* shader = nullptr;
            if (desc.lighted)
            {
                if (stampedB)
                    continue;
                if (instance->lightUseCount == 0)
                {
                    if (!desc.emissive && !material->usesLightMap(ctx))
                        continue;
                    shader = material->getLightMapShader(ctx, format, skinning);
                }
                else if (instance->isSkinned() || instance->isAnimatedInHierarchy())
                {
                    if (CLightInfo* link = instance->findActiveLightLink())
                        link->applyToContext(ctx->shadingContext);
                    shader = material->getIndirectLightShader(ctx, format, skinning,
                                                              instance->hasStaticGeometry());
                }
                else
                    shader = material->getLightMapShader(ctx, format, skinning);
                if (!shader)
                    continue;
                Driver3D::CStateBlock& block = shader->getStateBlock(fogOn ? 0 : 1);
                if (stampedA)
                {
                    block.enableBlending(true);
                    block.setSrcBlend(1);
                    block.setDstBlend(1);
                }
                else
                    block.enableBlending(false);
            }
            else
            {
                shader = material->getMaskedShader(ctx, format, skinning, nullptr, 128);
                if (!shader)
                    continue;
            }
            if (!matrixSet)
            {
                instance->setupWorldMatrix(ctx);
                matrixSet = true;
            }
            instance->renderWithShader(ctx, j, shader);
        }
        instance->setStampA();
        instance->setStampB();
    }
}

void CScene::renderInstancePass(std::vector<CInstance*>& list, CSceneRenderContext* ctx)
{
    for (CInstance* instance : list)
    {
        if (!isDrawable(instance))
            continue;
        bool matrixSet = false;
        const int parts = instance->getNumMaterials();
        for (int j = 0; j < parts; ++j)
        {
            CMaterialBase* material = instance->getMaterial(j);
            if (!material || !material->getDescription(ctx).transparent)
                continue;
            if (!matrixSet)
            {
                instance->setupWorldMatrix(ctx);
                matrixSet = true;
            }
            SL::CShader* shader = material->getBlendedShader(ctx, instance->getVertexFormat(),
                                                             instance->useShaderSkinning(ctx));
            instance->renderWithShader(ctx, j, shader);
        }
        instance->update(ctx);
    }
}

void CScene::updateProbes(std::vector<CInstance*>& probeUsers, CSceneRenderContext* ctx)
{
    // Intrusive lists through nextInFrame; a probe is listed when it is a
    // head or has a successor, so the tail points at itself.
    CProbeInstanceBase* cubes = nullptr;
    CProbeInstanceBase* planars = nullptr;
    auto isListed = [](CProbeInstanceBase* probe) { return probe->nextInFrame != nullptr; };
    for (CInstance* instance : probeUsers)
    {
        if (!isDrawable(instance))
            continue;
        const int count = instance->getNumProbes(ctx);
        for (int j = 0; j < count; ++j)
        {
            CProbeInstanceBase* probe = instance->getProbe(j, ctx);
            if (!probe)
                continue;
            if (!isListed(probe))
            {
                CProbeInstanceBase*& head = probe->kind == 1 ? cubes : planars;
                probe->nextInFrame = head ? head : probe;
                head = probe;
            }
            probe->users.emplace_back(instance, j);
        }
    }
    auto next = [](CProbeInstanceBase* probe)
    { return probe->nextInFrame == probe ? nullptr : probe->nextInFrame; };

    // Both lists are dissolved and the user lists emptied, also on a throw.
    struct CDissolve
    {
        CProbeInstanceBase*& cubes;
        CProbeInstanceBase*& planars;
        ~CDissolve()
        {
            for (CProbeInstanceBase* list : {cubes, planars})
                while (list)
                {
                    CProbeInstanceBase* following = list->nextInFrame == list ? nullptr : list->nextInFrame;
                    list->nextInFrame = nullptr;
                    list->users.clear();
                    list = following;
                }
        }
    } dissolve{cubes, planars};

    // Planar probes the camera lies strictly in front of (local Y axis).
    const Util::CVector camera = ctx->frustum->volume.localMatrix.t;
    for (CProbeInstanceBase* probe = planars; probe; probe = next(probe))
    {
        const Util::CMatrix34& world = probe->worldMatrix;
        if (Util::dot(camera - world.t, world.m.getJ()) > 0.f)
            probe->renderProbe(ctx);
    }

    // Cube probes, without the transparents.
    const uint8_t drawTransparents = ctx->drawTransparents;
    ctx->drawTransparents = 0;
    struct CRestoreTransparents
    {
        CSceneRenderContext* ctx;
        uint8_t value;
        ~CRestoreTransparents() { ctx->drawTransparents = value; }
    } restoreTransparents{ctx, drawTransparents};
    for (CProbeInstanceBase* probe = cubes; probe; probe = next(probe))
        probe->renderProbe(ctx);
}
} // namespace Engine
