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
// Emptied vectors keep their capacity for the next frame. At the start of a render the probe users
// are left out, because the stamping stage clears them itself.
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
    // The frustum's matrix places the camera in the world, so its inverse is the view matrix. An
    // unrotated camera at x = 5 gives a view translation of x = -5.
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
    // Must be built before the pass record is entered, since it saves the scene, record and
    // rendering context that this step replaces.
    CRenderRestore(CScene& scene, CSceneRenderContext* ctx)
        : m_scene(scene), m_ctx(ctx), m_fogGradient(ctx->shadingContext.fogGradient),
          m_currentScene(ctx->currentScene), m_passRecord(ctx->currentPassRecord),
          m_renderingContext(scene.renderingContext.get())
    {
    }
    CRenderRestore(const CRenderRestore&) = delete;
    CRenderRestore& operator=(const CRenderRestore&) = delete;

    // Until this is called the destructor leaves the device fog alone, so a throw before the fog
    // has been read cannot write back an unset value.
    void keepDeviceFog(const Driver3D::CFogSettings& fog)
    {
        m_deviceFog = fog;
        m_hasDeviceFog = true;
    }

    ~CRenderRestore()
    {
        // Read before the pointer is put back: the lists to empty belong to the render that is
        // ending, not to the one around it.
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
    // Saves the clip plane and the camera placement, then moves the camera to the origin with its
    // rotation kept. A camera at (10, 2, 5) sees the sky as from (0, 0, 0), so the sky turns with
    // the view but does not shift as the camera moves.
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
        // Zero is the earlier value, because drawSkyScene does not open this scope while a sky
        // pass is running.
        m_ctx->skyPass = 0;
    }

private:
    CSceneRenderContext* m_ctx;
    bool m_clipPlane;
    Util::CMatrix34 m_volume;
};

// One view being rendered: what its stages share.
struct CView
{
    // Keeps references to the scene, the record and the context's scissor, so it must not outlive
    // the render call that made it.
    CView(CScene& s, CSceneRenderContext* c, CScenePassRecord& r, bool top, bool keepFog)
        : scene(s), ctx(c), device(c->driver), record(r), scissor(c->scissor), topLevel(top),
          keepFogInBasePass(keepFog)
    {
    }

    CScene& scene;
    CSceneRenderContext* ctx;
    Driver3D::IDriver* device;
    CScenePassRecord& record;
    const CScreenRect& scissor;
    bool topLevel;
    bool keepFogInBasePass;
    // The view is filled by setShadingViewValues and the projection by setUpDevice; stages that
    // read them have to come later.
    Util::CMatrix34 view;
    Util::CMatrix4 projection;

    void restoreScissor() const { device->setScissor(scissor.x, scissor.y, scissor.width, scissor.height); }
};

void countRender(CScene& scene, CSceneRenderContext* ctx, bool topLevel)
{
    // Nested and sky renders are part of a frame already counted. A scene drawn as a sky therefore
    // raises its renderCounter but not its frameCounter.
    if (topLevel)
    {
        ctx->vertexBufferPool.nextFrame();
        ++scene.frameCounter;
    }
    ++scene.renderCounter;
}

// The pass record of this depth and kind of pass, made current.
CScenePassRecord& enterPassRecord(CScene& scene, CSceneRenderContext* ctx)
{
    // Depth 0 uses one record and greater depths another, with a separate pair for sky passes. A
    // probe or sky render in the middle of a frame thus fills its own lists, while the outer
    // render still needs its lists for the stages that follow.
    const int recordIndex = ctx->depth > 0 ? 1 : 0;
    CScenePassRecord& record =
        ctx->skyPass ? ctx->skyPassRecords[recordIndex] : ctx->passRecords[recordIndex];
    ctx->currentScene = &scene;
    ctx->currentPassRecord = &record;
    scene.renderingContext = ctx;
    return record;
}

void prepareRowLists(CView& v)
{
    v.scene.renderBlockRows->prepareRowLists(v.record.rowLists);
    v.scene.renderBlockRows->prepareRowLists(v.ctx->rowLists);
}

void updateWorldMatrices(CScene& scene)
{
    // Goes by index and reads the size each time, so entries appended during the loop are handled
    // too. The queue is not emptied here because refreshLightLinks reads it once more.
    for (size_t i = 0; i < scene.dirtyTransforms.size(); ++i)
        scene.dirtyTransforms[i]->updateWorldMatrix();
}

void setShadingViewValues(CView& v)
{
    SL::CShadingContext& shading = v.ctx->shadingContext;
    shading.backBufferWidth = v.device->getBackBufferWidth();
    shading.backBufferHeight = v.device->getBackBufferHeight();
    shading.vBufferTarget = v.ctx->vBufferTarget ? v.ctx->vBufferTarget.get() : nullptr;
    setViewValues(v.ctx, v.view);
    v.ctx->lightPassFlag = 0;
}

void setUpDevice(CView& v, CRenderRestore& restore)
{
    v.restoreScissor();
    // The fog is read before any stage changes it, so the caller's setting is the one that comes
    // back at the end.
    restore.keepDeviceFog(v.device->getFog());
    v.device->setViewMatrix(v.view);
    v.device->setCullInversion(v.ctx->cullInversion != 0);
    v.ctx->applyDepthRange();
    v.device->getProjectionMatrix(v.projection);
}

// The lights are selected into the scratch list first.
void selectVisibleSets(CView& v)
{
    CScenePassRecord& record = v.record;
    if (v.scene.instanceLayout)
        v.scene.instanceLayout->selectVisible(*v.ctx->frustum, record.visibleInstances, v.ctx->skyPass != 0);
    if (v.scene.lightLayout)
        v.scene.lightLayout->selectVisible(*v.ctx->frustum, record.lightInstances, false);
    // The cast relies on the light layout holding only lights, which CScene::addInstance ensures
    // by choosing the layout with isLight(). The scratch list is emptied afterwards, and
    // prepareLights uses it again.
    for (CInstance* light : record.lightInstances)
        record.lights.push_back(static_cast<CLight*>(light));
    record.lightInstances.clear();
}

void refreshLightLinks(CView& v)
{
    // Visible receivers are refreshed first, then changed instances whether visible or not. This
    // stage has to follow updateWorldMatrices, because it empties the queue which that stage
    // walks.
    for (CInstance* instance : v.record.visibleInstances)
        if (instance->isRenderable() && instance->receivesLight() && instance->lightsDirty)
            instance->refreshLightLinks(v.ctx);
    for (CInstance* instance : v.scene.dirtyTransforms)
        if (instance->lightsDirty && !instance->isLight())
            instance->refreshLightLinks(v.ctx);
    v.scene.dirtyTransforms.clear();
}

// Light links brought up to date; the instances lit by second-pass lights
// are collected for the view-space-coordinate pass.
void prepareLights(CView& v)
{
    CScenePassRecord& record = v.record;
    const bool secondPass = v.ctx->isSecondPassEnabled();
    for (CLight* light : record.lights)
    {
        // Links are updated before their flags, and both before the linked instances are read
        // below.
        if (light->linksDirty)
            light->updateInstanceLinks(v.ctx);
        if (light->linksChanged)
            light->updateLinkFlags(v.ctx);
        if (secondPass && light->getLightingMode(v.ctx) == 2)
        {
            record.lightInstances.clear();
            light->getLinkedInstances(record.lightInstances);
            // The flag keeps the list free of duplicates: an instance lit by two mode 2 lights is
            // added once. drawSecondPass clears it again.
            for (CInstance* lit : record.lightInstances)
                if (!lit->inSecondPass)
                {
                    lit->inSecondPass = 1;
                    record.secondPassInstances.push_back(lit);
                }
        }
    }
}

template <class T>
void stampList(CScene& scene, CSceneRenderContext* ctx, std::vector<T*>& list,
               std::vector<CInstance*>& probeUsers, CRowLists& rowLists)
{
    // An instance whose geometry went into the row lists leaves this list, so it is not drawn a
    // second time on its own. The last entry fills its place: if A leaves [A, B, C], the list
    // becomes [C, B] and C is examined next. The order of the list is therefore not kept.
    for (size_t i = 0; i < list.size();)
    {
        CInstance* instance = list[i];
        instance->markVisible();
        // Noted before the instance can leave the list, so batched instances still get their
        // probes.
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

void stampVisibleAndProbeUsers(CView& v)
{
    CScenePassRecord& record = v.record;
    // Cleared once here, since both calls below append to the same list.
    record.probeUsers.clear();
    stampList(v.scene, v.ctx, record.visibleInstances, record.probeUsers, record.rowLists);
    stampList(v.scene, v.ctx, record.lights, record.probeUsers, record.rowLists);
}

void setBasePassFog(CView& v)
{
    // Fog stays on through the base pass only if the caller asks for it and the scene has it
    // enabled.
    if (!v.keepFogInBasePass || !v.scene.fog.enabled)
        v.device->enableFog(false);
    if (v.scene.frameCounter == ~uint64_t(0))
        v.scene.frameCounter = 0;
}

// Opaque black (row 0); transparent and excluded instances are set aside.
void drawBasePass(CView& v)
{
    // Transparent instances are kept for the end of the frame. The opaque rest is drawn with the
    // context's base pass material instead of its own.
    CScenePassRecord& record = v.record;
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
            instance->setupWorldMatrix(v.ctx);
            instance->renderBasePass(v.ctx, v.ctx->basePassMaterial.get());
        }
    }
    // Drawing also empties the row 0 entries, so the second pass can fill them with its own blocks
    // alone.
    v.scene.renderBlockRows->renderRow(v.ctx, 0, record.rowLists, nullptr, 0, false,
                                       v.ctx->basePassMaterial.get());
    v.device->enableFog(false);
}

void drawSecondPass(CView& v)
{
    CScenePassRecord& record = v.record;
    if (record.secondPassInstances.empty())
        return;
    Driver3D::IDriver* device = v.device;
    CSceneRenderContext* ctx = v.ctx;
    device->endScene();
    Driver3D::CRenderTargetSet saved;
    device->getRenderTargets(saved);
    // The depth target stays bound and the clear below touches only colour, so the depths from the
    // base pass are still there for this pass.
    device->setRenderTarget(ctx->viewSpaceCoordTarget.get(), saved.depthTarget.get(), 0);
    v.restoreScissor();
    device->beginScene();
    device->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
    ctx->applyDepthRange();
    for (CInstance* instance : record.secondPassInstances)
    {
        // Batched instances only queue their blocks here; the renderRow call after the loop draws
        // them together.
        if (instance->kind == 1)
            instance->addSecondPassBlocks(v.scene.renderBlockRows, record.rowLists);
        else
        {
            instance->setupWorldMatrix(ctx);
            instance->renderBasePass(ctx, ctx->viewSpaceCoordMaterial.get());
        }
        // Without this reset, prepareLights would take the instance as already collected in the
        // next render and leave it out.
        instance->inSecondPass = 0;
    }
    v.scene.renderBlockRows->renderRow(ctx, 0, record.rowLists, nullptr, 0, false,
                                       ctx->viewSpaceCoordMaterial.get());
    device->endScene();
    // Puts back the earlier targets, then the scissor and depth range, for the stages that follow.
    device->setRenderTargets(saved);
    device->beginScene();
    v.restoreScissor();
    ctx->applyDepthRange();
}

// A clip-space position dotted with the gradient gives
// (view depth - start) / (end - start).
void applySceneFog(CView& v)
{
    const CSceneFog& fog = v.scene.fog;
    SL::CShadingContext& shading = v.ctx->shadingContext;
    if (!fog.enabled)
    {
        // A zero gradient gives 0 for every position, which is the value at the start of the fog.
        shading.fogGradient = Util::CVector4(0.f, 0.f, 0.f, 0.f);
        return;
    }
    // Start and end must differ, as k divides by their distance. With start 10 and end 60, k is
    // 0.02 and f is (0, 0, 0.02, -0.2); a view depth of 35 then gives 0.7 - 0.2 = 0.5, halfway
    // into the fog.
    const float k = 1.f / (fog.end - fog.start);
    const Util::CMatrix4 inverse = v.projection.inverse();
    const float f[4] = {0.f, 0.f, k, -k * fog.start};
    float g[4];
    // Carries f from view space to clip space: g is f times the inverse projection, so g dotted
    // with a clip position equals f dotted with the view position it came from.
    for (int c = 0; c < 4; ++c)
        g[c] = f[0] * inverse(0, c) + f[1] * inverse(1, c) + f[2] * inverse(2, c) + f[3] * inverse(3, c);
    shading.fogGradient = Util::CVector4(g[0], g[1], g[2], g[3]);
    // The base pass ended with fog off, so these settings bring it back for the coloured passes.
    Driver3D::CFogSettings deviceFog;
    deviceFog.enabled = fog.enabled != 0;
    deviceFog.color = fog.colour;
    deviceFog.start = fog.start;
    deviceFog.end = fog.end;
    v.device->setFog(deviceFog);
}

void drawRows(CView& v, int first, int last)
{
    // Without a light, blocks use shader slot 0 in these rows, and blocks that take their shader
    // from a light draw nothing in rows 2 and 3.
    for (int row = first; row <= last; ++row)
        v.scene.renderBlockRows->renderRow(v.ctx, row, v.record.rowLists, nullptr, 0, false, nullptr);
}

void drawLightPasses(CView& v)
{
    for (CLight* light : v.record.lights)
        light->render(v.ctx);
    // Set again so that later stages do not depend on the scissor the lights leave behind.
    v.restoreScissor();
}

void drawAfterProbeLightPasses(CView& v)
{
    if (!v.ctx->renderAfterProbes)
        return;
    for (CLight* light : v.record.lights)
        light->renderAfterProbes(v.ctx);
    v.restoreScissor();
}

void drawSkyScene(CView& v, Util::CRGBA zColour)
{
    CScene* sky = v.scene.skyScene.get();
    // A sky scene does not draw a sky of its own, so a sky that refers to itself cannot recurse.
    if (v.ctx->skyPass || !sky)
        return;
    {
        CSkyPassScope skyPassScope(v.ctx);
        sky->render(v.ctx, v.keepFogInBasePass, zColour);
    }
    v.ctx->applyDepthRange();
    // Has to come after the scope above has closed: the values are computed from the frustum,
    // which holds the real camera placement again only then. The sky render has also overwritten
    // the shading context's view values and the device's view matrix.
    setViewValues(v.ctx, v.view);
    v.device->setViewMatrix(v.view);
}

// Volume fog.
void drawAfterOpaqueLightPasses(CView& v)
{
    for (CLight* light : v.record.lights)
        light->renderAfterOpaque(v.ctx);
}

void drawTransparentsAndLateDraws(CView& v)
{
    // updateProbes clears this flag for cube probes, which skips both the transparents and the
    // late draws in their views.
    if (!v.ctx->drawTransparents)
        return;
    CScenePassRecord& record = v.record;
    // Goes by index, so the loop stays valid if a draw appends to the list.
    for (size_t i = 0; i < record.transparentInstances.size(); ++i)
        record.transparentInstances[i]->renderTransparent(v.ctx);
    v.device->enableFog(false);
    if (!record.lateInstances.empty())
    {
        CLensFlareInstance::beginFlares(v.ctx);
        for (size_t i = 0; i < record.lateInstances.size(); ++i)
            record.lateInstances[i]->renderLate(v.ctx);
    }
}
} // namespace

// Gives code outside this unit access to stampList. It appends to probeUsers without clearing it,
// and may shorten and reorder the list passed in.
void CScene::stampVisible(CSceneRenderContext* ctx, std::vector<CInstance*>& list,
                          std::vector<CInstance*>& probeUsers, CRowLists& rowLists)
{
    stampList(*this, ctx, list, probeUsers, rowLists);
}

void CScene::render(CSceneRenderContext* ctx, bool keepFogInBasePass, Util::CRGBA zColour)
{
    // False inside probe views and sky passes, which call this function again while an outer
    // render is still running.
    const bool topLevel = ctx->depth == 0 && !ctx->skyPass;
    countRender(*this, ctx, topLevel);  // 1
    // Built before the next line, which replaces the context's scene and record, and destroyed
    // after `v` on the way out.
    CRenderRestore restore(*this, ctx); // 2, undone in 26 and 27
    CView v(*this, ctx, enterPassRecord(*this, ctx), topLevel, keepFogInBasePass);
    prepareRowLists(v);                                 // 3
    updateWorldMatrices(*this);                         // 4
    setShadingViewValues(v);                            // 5
    setUpDevice(v, restore);                            // 6
    clearRecordLists(v.record, false);                  // 7
    selectVisibleSets(v);                               // 8
    refreshLightLinks(v);                               // 9
    prepareLights(v);                                   // 10
    stampVisibleAndProbeUsers(v);                       // 11
    setBasePassFog(v);                                  // 12
    drawBasePass(v);                                    // 13
    drawSecondPass(v);                                  // 14
    applySceneFog(v);                                   // 15
    drawRows(v, 1, 3);                                  // 16, each block with its own material
    drawLightPasses(v);                                 // 17
    renderMaterialPass(v.record.visibleInstances, ctx); // 18
    // Nested views update no probes, so two mirrors facing each other do not render one another
    // without end.
    if (topLevel)
        updateProbes(v.record.probeUsers, ctx);         // 19
    drawAfterProbeLightPasses(v);                       // 20
    drawSkyScene(v, zColour);                           // 21
    drawRows(v, 4, 4);                                  // 22
    renderInstancePass(v.record.visibleInstances, ctx); // 23
    drawAfterOpaqueLightPasses(v);                      // 24
    drawTransparentsAndLateDraws(v);                    // 25
    // 26 and 27: `restore`.
}

// Draws the non-transparent materials of each visible instance; renderInstancePass draws the
// transparent ones. The stamps decide what happens to lighted materials: with B set they are
// skipped, with only A set they are blended with what the target holds, and with neither they
// replace it. Materials that are not lighted ignore both stamps.
void CScene::renderMaterialPass(std::vector<CInstance*>& list, CSceneRenderContext* ctx)
{
    const bool fogOn = fog.enabled != 0;
    for (CInstance* instance : list)
    {
        if (!isDrawable(instance))
            continue;
        // Read before the loop over the parts and set only after it, so all parts of an instance
        // are treated alike.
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
                // An instance no light uses needs this draw only for emission or a light map.
                // Without either, it keeps what the base pass drew.
                if (instance->lightUseCount == 0)
                {
                    if (!desc.emissive && !material->usesLightMap(ctx))
                        continue;
                    shader = material->getLightMapShader(ctx, format, skinning);
                }
                else if (instance->isSkinned() || instance->isAnimatedInHierarchy())
                {
                    // The shader reads its light from the shading context, so the values of the
                    // active link must be there before setup. Without an active link, the context
                    // stays as it is.
                    if (CLightInfo* link = instance->findActiveLightLink())
                        link->applyToContext(ctx->shadingContext);
                    shader = material->getIndirectLightShader(ctx, format, skinning,
                                                              instance->hasStaticGeometry());
                }
                else
                    shader = material->getLightMapShader(ctx, format, skinning);
                if (!shader)
                    continue;
                // Block 0 is used with fog and block 1 without. The block belongs to the shader,
                // which several instances can share, so both branches below set blending;
                // otherwise the setting made for one instance would carry over to the next.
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
            // Set at the first part that is really drawn, so an instance whose parts are all
            // skipped changes no matrix.
            if (!matrixSet)
            {
                instance->setupWorldMatrix(ctx);
                matrixSet = true;
            }
            instance->renderWithShader(ctx, j, shader);
        }
        // Set for each drawable instance, even if none of its parts was drawn.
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
            // The counterpart of the test in renderMaterialPass: between them, each material is
            // taken by one of the two passes.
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
        // Called for each drawable instance, whether or not it has a transparent part.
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
                // Kind 1 goes to the cube list, and the other kinds to the planar list.
                CProbeInstanceBase*& head = probe->kind == 1 ? cubes : planars;
                // Adding A and then B gives A pointing to A and B pointing to A, with B as head.
                // The walk goes B, A and stops, because A is its own successor.
                probe->nextInFrame = head ? head : probe;
                head = probe;
            }
            // A probe shared by three instances is listed and rendered once but has three users,
            // each with the index under which that instance knows it.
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
            // The links must be null again before the next frame, or isListed would take each
            // probe for listed and it would not get onto a list. The successor is read before the
            // link is cleared.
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
        // Measures the camera's side of the probe plane. For a probe at the origin with Y pointing
        // up, a camera at (0, 2, 5) gives 2 and the probe is rendered; at a height of 0 or below
        // it is not, since the camera cannot see that face.
        if (Util::dot(camera - world.t, world.m.getJ()) > 0.f)
            probe->renderProbe(ctx);
    }

    // Cube probes, without the transparents.
    const uint8_t drawTransparents = ctx->drawTransparents;
    // Done after the planar probes, which still show transparents. The old value comes back
    // through a destructor, so a throw in a probe render does not leave them switched off.
    ctx->drawTransparents = 0;
    struct CRestoreTransparents
    {
        CSceneRenderContext* ctx;
        uint8_t value;
        ~CRestoreTransparents() { ctx->drawTransparents = value; }
    } restoreTransparents{ctx, drawTransparents};
    // The successor is read after the render, so nextInFrame must stay unchanged while a probe
    // renders.
    for (CProbeInstanceBase* probe = cubes; probe; probe = next(probe))
        probe->renderProbe(ctx);
}
} // namespace Engine
