/*
 * Draws one light at a time. gatherRenderBlocks queues light maps that need no moving shadows and
 * stamps them; renderLight sorts the remaining links into dynamic and static lists, then
 * alternates shadow passes with lit draws as the lighting mode requires. drawLitList either draws
 * a part at once or defers it to flushDeferredDraws, and hands world-space geometry to the
 * render-block rows. The list sets, the deferred list and the volume scratch data are shared by
 * all lights, so these passes must not be nested or run on two threads.
 */
#include "engine/omni_light.h"

#include "driver3d/driver.h"
#include "driver3d/index_buffer.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/view_state_stack.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"

#include <algorithm>
#include <cstring>
#include <memory>

// The light passes of the omni and spot lights: draw lists, light scissor,
// stencil shadow volumes, lit draws and the render-block shortcut of static
// pairs. Steady-state frames allocate nothing: the list sets, the deferred
// list and the volume scratch vectors keep their capacity for the program.

namespace Engine
{
namespace
{
// A draw whose shader has an override pass, drawn by flushDeferredDraws.
// withAmbient: the part's shader is the variant that carries the ambient term
// (its one-pass form would add the indirect or light-map light); only then
// does the flush draw an ambient term for it.
struct CDeferredDraw
{
    // Link and shader are borrowed pointers; the list must be flushed while both still exist.
    CLightInfo* link;
    int part;
    SL::CShader* shader;
    // True when no earlier pass had drawn the instance. The flush clears it once it has drawn an
    // ambient term, so that the light which follows is no longer treated as the first draw.
    bool firstDraw;
    bool withAmbient;
};

// drawLitLists flushes after each group of lists, so no entry survives into another light's pass.
std::vector<CDeferredDraw>& deferredDraws()
{
    static std::vector<CDeferredDraw> draws;
    return draws;
}

// Null when no pass record is current; callers then skip their render-block work.
CRowLists* lightRowLists(CSceneRenderContext* ctx)
{
    return ctx->currentPassRecord ? &ctx->currentPassRecord->rowLists : nullptr;
}

uint64_t frameOf(const CScene* scene)
{
    return scene ? scene->frameCounter : 0;
}

// A light map drawn as render blocks in this frame carries the frame's stamp.
bool drawnThisFrame(const CLightMap* map, const CScene* scene)
{
    // Both the stamp and this test cut the frame counter to 32 bits in the same way, so they still
    // agree once the counter outgrows that range.
    return map && map->values[0] == int32_t(frameOf(scene));
}

void queueLightMap(CSceneRenderContext* ctx, CRenderBlockRows* rows, CRowLists& lists, CLightMap* map,
                   bool stencilPair)
{
    // A map has two pairs of part lists: 0 and 1 for plain drawing, 2 and 3 for drawing under the
    // stencil test. The first list of the chosen pair goes to row 2, the second to row 3, the rows
    // drawLitLists renders.
    const int first = stencilPair ? 2 : 0;
    queueBlockPrimitives(rows, lists, 2, map->partLists[first]);
    queueBlockPrimitives(rows, lists, 3, map->partLists[first + 1]);
}

void setScissor(Driver3D::IDriver* driver, const CScreenRect& r)
{
    driver->setScissor(r.x, r.y, r.width, r.height);
}

CScreenRect intersect(const CScreenRect& a, const CScreenRect& b)
{
    CScreenRect r;
    if (a.empty || b.empty)
    {
        r.empty = 1;
        return r;
    }
    r.x = std::max(a.x, b.x);
    r.y = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width);
    const float y1 = std::min(a.y + a.height, b.y + b.height);
    r.width = x1 - r.x;
    r.height = y1 - r.y;
    // Rectangles that merely touch count as empty: x ranges 0 to 0.5 and 0.5 to 1 leave width 0.
    // The size is then zeroed so that no negative width gets out.
    r.empty = r.width <= 0.f || r.height <= 0.f;
    if (r.empty)
        r.width = r.height = 0.f;
    return r;
}

CScreenRect unite(const CScreenRect& a, const CScreenRect& b)
{
    // An empty rectangle must not take part in the union, or its unused coordinates would stretch
    // the result. The path below leaves the empty flag at its default, which has to mean not
    // empty.
    if (a.empty)
        return b;
    if (b.empty)
        return a;
    CScreenRect r;
    r.x = std::min(a.x, b.x);
    r.y = std::min(a.y, b.y);
    r.width = std::max(a.x + a.width, b.x + b.width) - r.x;
    r.height = std::max(a.y + a.height, b.y + b.height) - r.y;
    return r;
}

CScreenRect emptyRect()
{
    CScreenRect r;
    r.empty = 1;
    return r;
}

// The light sphere's box in camera space.
Util::CAABBox lightViewBox(CSceneRenderContext* ctx, const Util::CVector& world, float radius)
{
    // Only the centre needs transforming, because a sphere looks the same from every direction;
    // this holds as long as the camera matrix does not scale. The box is aligned to the camera's
    // axes, not the world's.
    const Util::CVector c = ctx->frustum->volume.getInvMatrix() * world;
    Util::CAABBox box;
    box.min = c - Util::CVector(radius, radius, radius);
    box.max = c + Util::CVector(radius, radius, radius);
    return box;
}
} // namespace

// ---------------------------------------------------------------- lists

void COmniLight::CLitInstanceLists::clear()
{
    ambientOnly.clear();
    ambientAndLight.clear();
    lightOnly.clear();
    casters.clear();
    receivers.clear();
}

// One set for the whole program, refilled by each renderLight, so a reference to it describes the
// current light only. It is kept apart from the static set because the two are drawn between
// different shadow passes.
COmniLight::CLitInstanceLists& COmniLight::dynamicLists()
{
    static CLitInstanceLists lists;
    return lists;
}

COmniLight::CLitInstanceLists& COmniLight::staticLists()
{
    static CLitInstanceLists lists;
    return lists;
}

const Util::CVector& COmniLight::getLinkLightPosition(CLightInfo* link)
{
    // The cached position is reused until the flag is cleared, so it must be cleared when the
    // light or the instance moves.
    if (!link->lightPositionComputed)
    {
        CInstance* instance = link->getInstance();
        // Geometry of kind 1 is already in world space and takes the world position as it is. For
        // other instances the light is brought into object space, where their vertices are.
        link->lightPosition =
            instance->kind == 1 ? getWorldPosition() : instance->getInvWorldMatrix() * getWorldPosition();
        link->lightPositionComputed = 1;
    }
    return link->lightPosition;
}

// ---------------------------------------------------------------- screen rectangles

void projectBoxToScreenRect(const CFrustum& camera, Driver3D::IDriver* driver, const Util::CAABBox& box,
                            CScreenRect& out)
{
    // Set first, so that the early return below reports an empty rectangle.
    out = emptyRect();
    if (box.max.z <= camera.near)
        return;
    // Points at or behind the eye cannot be projected, so a box that straddles the near plane is
    // cut there.
    const float z = std::max(box.min.z, camera.near);
    Util::CVector p[4];
    // Each corner is projected at both depths because either may be the extreme one. With depths 1
    // and 4, a left edge at x = -2 reaches furthest left at the near end (-2 against -0.5), while
    // one at x = 2 does so at the far end (0.5 against 2).
    driver->projectPoint(Util::CVector(box.min.x, box.min.y, z), p[0]);
    driver->projectPoint(Util::CVector(box.min.x, box.min.y, box.max.z), p[1]);
    driver->projectPoint(Util::CVector(box.max.x, box.max.y, z), p[2]);
    driver->projectPoint(Util::CVector(box.max.x, box.max.y, box.max.z), p[3]);
    const float x0 = std::min(p[0].x, p[1].x), y0 = std::min(p[0].y, p[1].y);
    const float x1 = std::max(p[2].x, p[3].x), y1 = std::max(p[2].y, p[3].y);
    // Turns projected coordinates from -1 to 1 with y up into 0 to 1 with y down. x from -0.5 to
    // 0.5 gives x = 0.25 and width 0.5. The result may reach past the screen, so callers intersect
    // it with the pass scissor.
    out.x = (x0 + 1.f) * 0.5f;
    out.y = (1.f - y1) * 0.5f;
    out.width = (x1 - x0) * 0.5f;
    out.height = (y1 - y0) * 0.5f;
    out.empty = 0;
}

void COmniLight::setLightScissor(CSceneRenderContext* ctx)
{
    CScreenRect r;
    projectBoxToScreenRect(*ctx->frustum, ctx->driver, lightViewBox(ctx, getWorldPosition(), radius), r);
    r = intersect(r, ctx->scissor);
    // An empty rectangle leaves the previous scissor in force, which in drawLitLists is that of
    // the whole pass.
    if (!r.empty)
        setScissor(ctx->driver, r);
}

void COmniLight::computeListScreenRect(CSceneRenderContext* ctx, const std::vector<CLightInfo*>& list,
                                       CScreenRect& out)
{
    out = emptyRect();
    if (list.empty())
        return;
    const Util::CMatrix34& toView = ctx->frustum->volume.getInvMatrix();
    // The box starts inside out, so the first corner replaces all its limits.
    const float big = 3.4028235e38f;
    Util::CAABBox box;
    box.min = Util::CVector(big, big, big);
    box.max = Util::CVector(-big, -big, -big);
    for (CLightInfo* link : list)
    {
        const Util::CAABBox& world = link->getInstance()->getWorldBBox();
        // The three bits of i pick max or min for x, y and z: i = 5 (binary 101) is max x, min y,
        // max z. All eight corners are needed because a world-aligned box is generally tilted in
        // camera space.
        for (int i = 0; i < 8; ++i)
        {
            const Util::CVector v = toView * Util::CVector((i & 4) ? world.max.x : world.min.x,
                                                           (i & 2) ? world.max.y : world.min.y,
                                                           (i & 1) ? world.max.z : world.min.z);
            box.min =
                Util::CVector(std::min(box.min.x, v.x), std::min(box.min.y, v.y), std::min(box.min.z, v.z));
            box.max =
                Util::CVector(std::max(box.max.x, v.x), std::max(box.max.y, v.y), std::max(box.max.z, v.z));
        }
    }
    // The light reaches no further than its sphere, so cutting the receivers' box to it keeps the
    // shadow passes and the stencil clear small when a receiver is large.
    const Util::CAABBox sphere = lightViewBox(ctx, getWorldPosition(), radius);
    box.min = Util::CVector(std::max(box.min.x, sphere.min.x), std::max(box.min.y, sphere.min.y),
                            std::max(box.min.z, sphere.min.z));
    box.max = Util::CVector(std::min(box.max.x, sphere.max.x), std::min(box.max.y, sphere.max.y),
                            std::min(box.max.z, sphere.max.z));
    // No receiver box reaches the sphere's box, so the rectangle stays empty and the caller skips
    // the shadow work for this list.
    if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z)
        return;
    projectBoxToScreenRect(*ctx->frustum, ctx->driver, box, out);
}

// ---------------------------------------------------------------- renderLight

void COmniLight::renderLight(CSceneRenderContext* ctx, bool afterProbes)
{
    const int mode = getLightingMode(ctx);
    // After the probes only the mode-1 debug view draws: the shadow buffer of
    // mode 2 and its lit lists were drawn by the light's own pass already.
    if (afterProbes && mode != 1)
        return;
    if (!links || !ctx->driver || !ctx->frustum)
        return;
    Driver3D::IDriver* driver = ctx->driver;
    const Util::CVector lightView = ctx->frustum->volume.getInvMatrix() * getWorldPosition();
    // Nothing in front of the near plane can be lit when the whole sphere ends before it. A light
    // at depth -3 with radius 2 is skipped; with radius 5 and near 1 it is kept.
    if (lightView.z + radius <= ctx->frustum->near)
        return;

    CLitInstanceLists& dyn = dynamicLists();
    CLitInstanceLists& sta = staticLists();
    dyn.clear();
    sta.clear();
    const bool lightAnimated = isAnimatedInHierarchy();
    const bool staticCasters = getStaticCasterMode() == 1;
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
    {
        CInstance* instance = link->getInstance();
        if (instance->hidden || !instance->isActiveAtSceneTime())
            continue;
        // Decides which shadows a link takes part in. An animated light, or static casters in mode
        // 1, makes every link dynamic; otherwise only animated or skinned instances without a
        // static entry are.
        const bool dynamicLink = (!link->staticEntry && (instance->animation || instance->isSkinned())) ||
                                 lightAnimated || staticCasters;
        CLitInstanceLists& lists = dynamicLink ? dyn : sta;
        getLinkLightPosition(link);
        // Comes before the visibility test because an instance outside the view can still throw
        // its shadow into it.
        if (instance->castsShadows() && instance->canCastShadow())
            lists.casters.push_back(link);
        // What gatherRenderBlocks already drew this frame, or what cannot be seen, needs no lit
        // draw and does not enlarge the receiver rectangle.
        if (drawnThisFrame(link->staticEntry, scene) || !instance->isVisibleThisFrame())
            continue;
        if (instance->receivesShadows())
            lists.receivers.push_back(link);
        if (instance->kind == 1)
            lists.lightOnly.push_back(link);
        else if ((instance->usesLightMap(ctx) || instance->lightUseCount != 0) && !link->staticEntry &&
                 !instance->hasStampB())
        {
            // In mode 1 the stencil masks whole draws, so a receiver's ambient term is drawn apart
            // from its light; in one draw, the shadow would remove the ambient as well. Instances
            // with stamp B have had their ambient from an earlier light and get light only.
            if (instance->receivesShadows() && mode == 1)
            {
                lists.ambientOnly.push_back(link);
                lists.lightOnly.push_back(link);
            }
            else
                lists.ambientAndLight.push_back(link);
        }
        else
            lists.lightOnly.push_back(link);
    }

    SL::CShadingContext& sc = ctx->shadingContext;
    sc.lightRadius = radius;
    sc.lightMatrix = worldMatrix;
    sc.lightColor = Util::CVector4(colour.R / 255.f, colour.G / 255.f, colour.B / 255.f, 1.f);
    sc.spotTexture = spotTexture.get();
    if (kind == KindSpot)
    {
        // spotMatrix is renewed only by updateWorldMatrix, so a pending transform has to be
        // applied before the matrix is handed to the shaders.
        if (transformPending)
            updateWorldMatrix();
        setupShadowMapSlots(ctx);
        sc.spotMatrix = spotMatrix;
    }

    const bool shadows = scene && scene->shadowsEnabled;
    if (shadows && mode != 0)
    {
        CScreenRect R, S;
        computeListScreenRect(ctx, dyn.receivers, R);
        computeListScreenRect(ctx, sta.receivers, S);
        if (ctx->debugDrawLightRects())
        {
            drawDebugRect(driver, R, Util::CRGBA(255, 255, 0, 255));
            drawDebugRect(driver, S, Util::CRGBA(255, 255, 0, 127));
        }
        // Dynamic casters shadow both lists and need the union U; static casters shadow only
        // dynamic receivers and need just R. As R lies inside U, clearing U also clears the
        // stencil that the second set of volumes uses.
        CScreenRect U = intersect(unite(S, R), ctx->scissor);
        R = intersect(R, ctx->scissor);
        if (mode == 1)
        {
            if (!U.empty)
            {
                setScissor(driver, U);
                // The first mode-1 light of a frame counts on the frame's own
                // clear; each later one clears its own rectangle.
                if (ctx->stencilUsed())
                    driver->clear(2, Util::CRGBA(0, 0, 0, 0), 1.f, 0);
                ctx->stencilUsed() = 1;
                drawStencilShadowVolumes(ctx, U, dyn.casters, afterProbes);
            }
            // Static receivers are drawn while the stencil holds the dynamic casters alone.
            // Drawing them after the static volumes would put those casters' shadows on them too.
            if (!afterProbes)
                drawLitLists(ctx, sta, ctx->shadowTest() != 0);
            // No clear in between: these volumes add to the counts of the dynamic casters, so the
            // dynamic receivers drawn next are tested against both sets.
            drawStencilShadowVolumes(ctx, R, sta.casters, afterProbes);
            if (!afterProbes)
                drawLitLists(ctx, dyn, ctx->shadowTest() != 0);
        }
        else if (mode == 2)
        {
            // Tells the second drawShadowBuffer call whether the buffer still has to be cleared.
            // Once the dynamic casters are in it, the static ones must be added without erasing
            // them.
            bool clear = true;
            if (!U.empty && !dyn.casters.empty())
            {
                drawShadowBuffer(ctx, U, dyn.casters, true);
                clear = false;
                drawLitLists(ctx, sta, true);
            }
            else
                drawLitLists(ctx, sta, false);
            if (R.empty || (dyn.casters.empty() && sta.casters.empty()))
                drawLitLists(ctx, dyn, false);
            else
            {
                // Without static casters the buffer drawn for the static receivers is reused. It
                // is sure to exist: R being non-empty makes U non-empty, and the test above then
                // leaves only the case with dynamic casters.
                if (!sta.casters.empty())
                    drawShadowBuffer(ctx, R, sta.casters, clear);
                drawLitLists(ctx, dyn, true);
            }
        }
        else if (mode >= 4 && mode <= 8)
            drawShadowMappedLists(ctx, U, R);
        // 3 and other values draw nothing.
    }
    else if (!afterProbes)
    {
        // Unshadowed drawing. After the probes it is skipped, since the light's own pass has
        // already added this light and a second round would double it.
        drawLitLists(ctx, dyn, false);
        drawLitLists(ctx, sta, false);
    }
    drawLightDebug(ctx);
}

// ---------------------------------------------------------------- lit draws

void COmniLight::drawLitLists(CSceneRenderContext* ctx, CLitInstanceLists& lists, bool shadowed)
{
    Driver3D::IDriver* driver = ctx->driver;
    const int mode = getLightingMode(ctx);
    const bool s1 = shadowed && mode == 1;
    // Ambient light is not limited to the light's sphere, so the first two lists use the scissor
    // of the whole pass.
    setScissor(driver, ctx->scissor);
    drawLitList(ctx, lists.ambientOnly, true, false, false);
    // In mode 1 the receivers were split into the other two lists, so this one holds instances
    // that take no shadow and is drawn without the stencil test.
    drawLitList(ctx, lists.ambientAndLight, true, true, shadowed && !s1);
    // Must run before the scissor narrows, because the deferred draws include ambient terms for
    // whole parts.
    flushDeferredDraws(ctx);
    setLightScissor(ctx);
    drawLitList(ctx, lists.lightOnly, false, true, shadowed);
    flushDeferredDraws(ctx);

    const bool staticLight = staticKind() == 1;
    if (staticLight)
        setScissor(driver, ctx->scissor);
    // The rows contain geometry already in world space, so the shaders need the light's world
    // position instead of the object-space one left by the last link.
    ctx->shadingContext.localLight = getWorldPosition();
    if (scene && scene->renderBlockRows)
        if (CRowLists* rowLists = lightRowLists(ctx))
            for (int row = 2; row <= 3; ++row)
                scene->renderBlockRows->renderRow(ctx, row, *rowLists, this, shadowed ? mode : 0, false,
                                                  nullptr);
    // A static light has already restored the pass scissor above; either way the function leaves
    // with it in force.
    if (!staticLight)
        setScissor(driver, ctx->scissor);
}

void COmniLight::drawLitList(CSceneRenderContext* ctx, std::vector<CLightInfo*>& list, bool withAmbient,
                             bool lit, bool useMode)
{
    Driver3D::IDriver* driver = ctx->driver;
    SL::CShadingContext& sc = ctx->shadingContext;
    const bool s = useMode && getLightingMode(ctx) == 1;
    const bool fog = driver->isFogEnabled();
    const bool staticLight = staticKind() == 1;
    for (CLightInfo* link : list)
    {
        CInstance* instance = link->getInstance();
        // The world matrix is set once per instance, and only when a part is really drawn.
        bool worldSet = false;
        if (instance->kind == 1)
        {
            // Nothing is drawn here for these links: they are queued, and drawLitLists renders the
            // rows after the lists. Kind 1 links with a static entry under a non-static light
            // match neither case and go through the part loop with an identity matrix.
            if (!link->staticEntry)
            {
                if (scene && scene->renderBlockRows)
                    if (CRowLists* rowLists = lightRowLists(ctx))
                        instance->addLateBlocks(scene->renderBlockRows, *rowLists);
                instance->setStampA();
                continue;
            }
            if (staticLight)
            {
                if (scene && scene->renderBlockRows)
                    if (CRowLists* rowLists = lightRowLists(ctx))
                        queueLightMap(ctx, scene->renderBlockRows, *rowLists, link->staticEntry, s);
                instance->setStampA();
                continue;
            }
            ctx->setupIdentityWorldMatrix();
            worldSet = true;
        }
        // Read before the stamp is set at the end of the loop, so all parts of the instance get
        // the same answer.
        const bool firstDraw = !instance->hasStampA();
        CLightInfo* indirect = nullptr;
        if (withAmbient && instance->lightUseCount != 0 &&
            (instance->isSkinned() || instance->isAnimatedInHierarchy()))
            indirect = instance->findActiveLightLink();

        const int parts = link->getNumMaterials();
        for (int i = 0; i < parts; ++i)
        {
            CMaterialBase* material = link->getMaterial(i);
            if (!material)
                continue;
            const CMaterialDesc& d = material->getLitMaterial(ctx);
            if (!d.isEnabled() || !d.lighted)
                continue;
            if (!(indirect || !withAmbient || material->usesLightMap(ctx) || d.ambient))
                continue;
            SL::CShader* shader = getLitShader(material, ctx, withAmbient, lit, instance->hasStaticGeometry(),
                                               useMode, indirect != nullptr, link->getVertexFormat(ctx),
                                               instance->useShaderSkinning(ctx));
            if (!shader)
                continue;
            // Such a shader needs its shadow factor in destination alpha before its light, so the
            // part is kept for flushDeferredDraws. The matrix and light position are not stored,
            // as the flush sets them again.
            if (useMode && shader->hasOverridePass())
            {
                deferredDraws().push_back({link, i, shader, firstDraw, withAmbient});
                continue;
            }
            if (indirect)
                indirect->applyToContext(sc);
            // The stencil test is asked for per instance: one that receives no shadows may share
            // the light-only list and must ignore the counts.
            setupLightPassStateBlock(shader, fog, firstDraw, false, s && instance->receivesShadows());
            if (!worldSet)
            {
                instance->setupWorldMatrix(ctx);
                worldSet = true;
            }
            sc.localLight = getLinkLightPosition(link);
            link->renderMaterial(ctx, i, shader);
        }
        // Stamp B records that the ambient term is taken care of, so renderLight sorts the
        // instance into the light-only list for a later light. The stamps are set even when parts
        // were deferred, which is why each deferred draw carries its own firstDraw.
        if (withAmbient)
            instance->setStampB();
        instance->setStampA();
    }
}

void COmniLight::flushDeferredDraws(CSceneRenderContext* ctx)
{
    std::vector<CDeferredDraw>& draws = deferredDraws();
    if (draws.empty())
        return;
    Driver3D::IDriver* driver = ctx->driver;
    SL::CShadingContext& sc = ctx->shadingContext;
    const bool fog = driver->isFogEnabled();
    // Consecutive entries may belong to different instances, so each draw sets its own matrix and
    // object-space light position.
    auto place = [&](CDeferredDraw& d)
    {
        d.link->getInstance()->setupWorldMatrix(ctx);
        sc.localLight = getLinkLightPosition(d.link);
    };

    // 1. Ambient terms, for the parts drawn with theirs (a light-only part,
    // whose ambient an earlier light drew, adds the light alone, as its
    // one-pass shader would).
    for (CDeferredDraw& d : draws)
    {
        CInstance* instance = d.link->getInstance();
        if (!d.withAmbient)
            continue;
        // The same test as in drawLitList: moving instances take their ambient from an indirect
        // light link, others from the shader's own alternate passes.
        if (instance->lightUseCount != 0 && (instance->isSkinned() || instance->isAnimatedInHierarchy()))
        {
            CMaterialBase* material = d.link->getMaterial(d.part);
            SL::CShader* indirect = material->getIndirectLightShader(ctx, d.link->getVertexFormat(ctx),
                                                                     instance->useShaderSkinning(ctx),
                                                                     instance->hasStaticGeometry());
            instance->setupWorldMatrix(ctx);
            if (CLightInfo* active = instance->findActiveLightLink())
                active->applyToContext(sc);
            setupLightPassStateBlock(indirect, fog, d.firstDraw, false, false);
            d.link->renderMaterial(ctx, d.part, indirect);
            // The entry is held by reference, so step 3 sees this change and adds the light to the
            // ambient just drawn.
            d.firstDraw = false;
        }
        else if (d.shader->hasAlternatePasses())
        {
            place(d);
            // The shader object may be shared by several entries, so the alternate passes are
            // switched off again right after the draw; left on, they would affect the steps below.
            d.shader->enableAlternatePasses();
            setupLightPassStateBlock(d.shader, fog, d.firstDraw, false, false);
            d.link->renderMaterial(ctx, d.part, d.shader);
            d.shader->disableAlternatePasses();
            d.firstDraw = false;
        }
    }
    // 2. The shadow factor into destination alpha.
    driver->enableFog(false);
    // Fog is off for this loop because the value written is a factor, not a colour, and fogging
    // would alter it. The saved fog state returns before the light is drawn.
    for (CDeferredDraw& d : draws)
    {
        place(d);
        d.shader->enableOverridePass();
        d.shader->getOverrideStateBlock().depthBias = 0.f;
        d.link->renderMaterial(ctx, d.part, d.shader);
        d.shader->disableOverridePass();
    }
    // 3. The light, weighted by destination alpha.
    driver->enableFog(fog);
    for (CDeferredDraw& d : draws)
    {
        place(d);
        // firstDraw is now false for a part whose ambient was drawn in step 1; a part that had no
        // such draw keeps the value recorded when it was queued.
        setupLightPassStateBlock(d.shader, fog, d.firstDraw, true, false);
        d.link->renderMaterial(ctx, d.part, d.shader);
    }
    draws.clear();
}

// ---------------------------------------------------------------- render blocks

bool COmniLight::gatherRenderBlocks(CSceneRenderContext* ctx, CRenderBlockRows* rows, CRowLists& lists)
{
    const int mode = getLightingMode(ctx);
    bool dynamicShadows = false;
    // The modes listed are those in which renderLight draws shadows. A caster counts when it
    // moves, or when static casters are in the mode that makes renderLight treat every link as
    // dynamic.
    if (mode >= 1 && mode <= 8 && mode != 3)
        dynamicShadows = hasMovingCaster || (getStaticCasterMode() == 1 && hasStaticCaster);
    bool complete = true;
    for (const auto& map : lightMaps)
    {
        CInstance* instance = map ? map->instance : nullptr;
        if (!instance || !instance->isVisibleThisFrame())
            continue;
        // A queued light map could not show a shadow that changes from frame to frame, so this
        // pair is left to renderLight and the light is reported as unfinished.
        if (instance->receivesShadows() && dynamicShadows)
        {
            complete = false;
            continue;
        }
        queueLightMap(ctx, rows, lists, map, false);
        // The stamp makes drawnThisFrame true for the pair, which keeps renderLight from lighting
        // it a second time if the light still needs its own pass.
        map->values[0] = int32_t(frameOf(scene));
        instance->setStampA();
    }
    // True is returned only when the queued maps cover everything the light has to draw. Otherwise
    // renderLight has work left and makes the debug drawing itself.
    if (hasNonStaticInstance || hasMovingInstance || !complete)
        return false;
    drawLightDebug(ctx);
    return true;
}

// ---------------------------------------------------------------- stencil shadow volumes

void COmniLight::drawStencilShadowVolumes(CSceneRenderContext* ctx, const CScreenRect& rect,
                                          std::vector<CLightInfo*>& casters, bool afterProbes)
{
    // An empty rectangle means that no receiver can show these shadows, so the casters'
    // silhouettes are not even computed.
    if (rect.empty)
        return;
    Driver3D::IDriver* driver = ctx->driver;
    setScissor(driver, rect);
    struct CBlocks
    {
        Driver3D::CStateBlock increment, decrement, colourA, colourB, wire;
        CBlocks()
        {
            for (Driver3D::CStateBlock* b : {&increment, &decrement})
            {
                // Volumes may change nothing but the stencil: they are not visible surfaces, so
                // colour and depth stay untouched.
                b->enableBlending(false);
                b->setColorWriteMask(0);
                b->enableStencil(true);
                b->enableDepthWrite(false);
                b->zFunc = 1;
            }
            // Counts change where the depth test fails. A point inside a volume hides only the
            // back of it and ends at 1; a point in front hides both faces, +1 and -1, and ends at
            // 0; a point behind hides none. This also holds with the camera inside a volume, but
            // needs volumes closed by caps.
            increment.stencilZFail = 6;
            decrement.stencilZFail = 7;
            for (Driver3D::CStateBlock* b : {&colourA, &colourB})
            {
                b->enableBlending(true);
                b->setSrcBlend(1);
                b->setDstBlend(1);
                b->enableDepthWrite(false);
                b->zFunc = 3;
            }
            wire.setConstantColor(Util::CRGBA(255, 255, 255, 255));
            wire.setFillMode(1);
            wire.enableDepthWrite(false);
        }
    };
    static CBlocks blocks;
    // Unpacks alpha from the top byte, then red, green and blue: 0x80FF0000 becomes red 255 with
    // alpha 128.
    auto colourOf = [](uint32_t argb)
    { return Util::CRGBA(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)); };
    // The blocks are built once, but these two colours come from the context and are set anew on
    // each call.
    blocks.colourA.setConstantColor(colourOf(ctx->volumeColourA()));
    blocks.colourB.setConstantColor(colourOf(ctx->volumeColourB()));

    ctx->applyDepthRange();
    if (!afterProbes)
        drawShadowVolumeGeometry(ctx, casters, blocks.increment, blocks.decrement);
    else
    {
        const bool fog = driver->isFogEnabled();
        driver->enableFog(false);
        drawShadowVolumeGeometry(ctx, casters, blocks.colourA, blocks.colourB);
        const Driver3D::CDriverCaps& caps = driver->getCaps();
        // The same block is passed twice because the two passes cull opposite sides; together they
        // outline all the edges.
        if (!(caps.pixelShaderMajor == 1 && caps.pixelShaderMinor == 4))
            drawShadowVolumeGeometry(ctx, casters, blocks.wire, blocks.wire);
        driver->enableFog(fog);
    }
    ctx->applyDepthRange();
}

bool COmniLight::lockVolumeBuffers(Driver3D::IDriver* driver, uint32_t vertices, uint32_t indices,
                                   Util::CVector*& vertexData, uint16_t*& indexData)
{
    // Casters may yield neither edges nor cap triangles, and a buffer of size zero is never
    // requested.
    vertices = std::max(vertices, 1u);
    indices = std::max(indices, 1u);
    // Buffers only grow and belong to this light. If creation fails the pointer is left null, so
    // the call reports failure and a later one tries again.
    if (!volumeVertexBuffer || volumeVertexBuffer->getNumVertices() < vertices)
    {
        delete volumeVertexBuffer;
        volumeVertexBuffer = driver->createVertexBuffer(1, vertices, Driver3D::BUFFER_DYNAMIC);
    }
    if (!volumeIndexBuffer || volumeIndexBuffer->getNumIndices() < indices)
    {
        delete volumeIndexBuffer;
        volumeIndexBuffer = driver->createIndexBuffer(indices, Driver3D::BUFFER_DYNAMIC);
    }
    if (!volumeVertexBuffer || !volumeIndexBuffer)
        return false;
    vertexData = static_cast<Util::CVector*>(volumeVertexBuffer->lockRange(0));
    indexData = volumeIndexBuffer->lockRange(0);
    if (vertexData && indexData)
        return true;
    // On failure whichever lock succeeded is undone, so the caller gets either both buffers locked
    // or neither and must unlock only after true.
    if (vertexData)
        volumeVertexBuffer->unlock();
    if (indexData)
        volumeIndexBuffer->unlock();
    return false;
}

void COmniLight::drawShadowVolumeGeometry(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters,
                                          const Driver3D::CStateBlock& first,
                                          const Driver3D::CStateBlock& second)
{
    Driver3D::IDriver* driver = ctx->driver;
    if (casters.empty())
        return;

    // Per caster: its extrusion matrix, its first vertex and its index ranges.
    struct CCasterRange
    {
        Util::CMatrix34 extrusion;
        uint32_t firstVertex, edges, firstEdgeIndex, firstCapIndex, capIndices;
    };
    static std::vector<CCasterRange> ranges;
    static std::vector<Util::CVector> segments;
    ranges.clear();
    uint32_t totalEdges = 0, totalIndices = 0;
    for (CLightInfo* link : casters)
    {
        CInstance* caster = link->getInstance();
        const Util::CVector& l = getLinkLightPosition(link);
        // The silhouette is kept on the link and depends on the light position in the caster's
        // space. While the flag is set, repeated calls, such as the colour and wire passes of the
        // debug view, skip the geometry work.
        if (!link->silhouetteComputed)
        {
            segments.clear();
            link->capIndices.clear();
            caster->getGeometry(1, ctx, l, segments, link->capIndices);
            link->silhouettePoints.assign(segments.begin(), segments.end());
            link->silhouetteComputed = 1;
        }
        CCasterRange r;
        // p -> l + 150 (p - l).
        const float k = VolumeExtrusion;
        // Written as a matrix this is 150 p - 149 l. For l = (0, 0, 10) and p = (1, 0, 0) it gives
        // (150, 0, -1490), the same as extending the ray from the light through p.
        r.extrusion = Util::CMatrix34(Util::CMatrix3(Util::CVector(k, 0.f, 0.f), Util::CVector(0.f, k, 0.f),
                                                     Util::CVector(0.f, 0.f, k)),
                                      l * -(k - 1.f));
        // The extrusion works in the caster's own space, where l is given, so it has to be applied
        // before the world matrix.
        if (caster->kind != 1)
            r.extrusion = caster->getWorldMatrix() * r.extrusion;
        r.edges = uint32_t(link->silhouettePoints.size() / 2);
        // Each edge takes 4 vertices and 6 indices, and a caster's caps follow its edges. With 10
        // edges and 12 cap indices, the first caster fills vertices 0 to 39 and indices 0 to 71,
        // and the next starts at vertex 40 and index 72.
        r.firstVertex = totalEdges * 4;
        r.firstEdgeIndex = totalIndices;
        r.firstCapIndex = totalIndices + r.edges * 6;
        r.capIndices = uint32_t(link->capIndices.size());
        totalEdges += r.edges;
        totalIndices += r.edges * 6 + r.capIndices;
        ranges.push_back(r);
    }

    // Buffers sized for this call, grown when a later call needs more.
    Util::CVector* vertices = nullptr;
    uint16_t* indices = nullptr;
    if (!lockVolumeBuffers(driver, totalEdges * 4, totalIndices, vertices, indices))
        return;
    for (size_t c = 0; c < casters.size(); ++c)
    {
        CLightInfo* link = casters[c];
        const CCasterRange& r = ranges[c];
        // Read directly because the loop above has already filled it through getLinkLightPosition.
        const Util::CVector& l = link->lightPosition;
        const std::vector<Util::CVector>& points = link->silhouettePoints;
        Util::CVector* v = vertices + r.firstVertex;
        uint16_t* ix = indices + r.firstEdgeIndex;
        for (uint32_t e = 0; e < r.edges; ++e)
        {
            const Util::CVector& a = points[2 * e];
            const Util::CVector& b = points[2 * e + 1];
            v[4 * e + 0] = a;
            v[4 * e + 1] = b;
            // Must use the same factor as the extrusion matrix of the far caps. If the ends of the
            // sides and the caps did not meet, the volume would be open and the stencil counts
            // wrong there.
            v[4 * e + 2] = l + (a - l) * VolumeExtrusion;
            v[4 * e + 3] = l + (b - l) * VolumeExtrusion;
            // Indices count from the edge's batch (see MaxEdgesPerBatch).
            const uint16_t base = uint16_t(4 * (e % MaxEdgesPerBatch));
            // Two triangles per edge quad. They run along the shared edge 1-2 in opposite
            // directions, so both face the same way and one cull mode handles the whole side.
            const uint16_t local[6] = {2, 1, 0, 2, 3, 1};
            for (int k = 0; k < 6; ++k)
                ix[6 * e + k] = uint16_t(base + local[k]);
        }
        // Cap indices refer to the caster's own vertices, not to the volume's, so they are copied
        // unchanged and the base offset is applied at the draw.
        if (r.capIndices)
            std::memcpy(indices + r.firstCapIndex, link->capIndices.data(), r.capIndices * sizeof(uint16_t));
    }
    volumeVertexBuffer->unlock();
    volumeIndexBuffer->unlock();

    driver->setVertexShader(&positionVertexShader);
    auto withBlock = [&](const Driver3D::CStateBlock& block, int cull, auto&& drawEach)
    {
        // A copy, because the given block is constant and the same one is used with either cull
        // mode.
        Driver3D::CStateBlock b = block;
        b.setCullMode(cull);
        driver->setStateBlock(b);
        for (size_t c = 0; c < casters.size(); ++c)
            drawEach(casters[c]->getInstance(), ranges[c]);
    };
    auto sides = [&](CInstance* caster, const CCasterRange& r)
    {
        if (r.edges == 0)
            return;
        driver->setVertexBuffer(volumeVertexBuffer);
        // Set before the shader constants, which are derived from it. Kind 1 silhouettes are
        // already in world space.
        driver->setWorldMatrix(caster->kind == 1 ? Util::CMatrix34::Identity : caster->getWorldMatrix());
        driver->setWorldViewProjConstants(0);
        // Indices are 16 bits and restart at 0 in each batch, so every draw passes start * 4 as an
        // extra vertex offset. The step must be the same MaxEdgesPerBatch that was used when the
        // indices were written.
        for (uint32_t start = 0; start < r.edges; start += MaxEdgesPerBatch)
        {
            const uint32_t count = std::min(MaxEdgesPerBatch, r.edges - start);
            driver->drawIndexedTriList(volumeIndexBuffer, r.firstEdgeIndex + start * 6, count * 2,
                                       r.firstVertex + start * 4);
        }
    };
    auto caps = [&](CInstance* caster, const CCasterRange& r, bool far)
    {
        if (r.capIndices == 0)
            return;
        // Receives where the caster's vertices start in its own buffer. Caps draw from those
        // vertices, so only the index buffer is the volume's.
        int firstVertex = 0;
        caster->getVertexBuffer(ctx, firstVertex);
        // The extrusion matrix already includes the world matrix where one is needed, so it
        // replaces it and moves the caster's own triangles to the far end.
        if (far)
            driver->setWorldMatrix(r.extrusion);
        else
            driver->setWorldMatrix(caster->kind == 1 ? Util::CMatrix34::Identity : caster->getWorldMatrix());
        driver->setWorldViewProjConstants(0);
        driver->drawIndexedTriList(volumeIndexBuffer, r.firstCapIndex, r.capIndices / 3,
                                   uint32_t(firstVertex));
    };
    if (ctx->drawVolumeSides())
    {
        withBlock(first, 1, sides);
        withBlock(second, 0, sides);
    }
    if (ctx->drawVolumeBackCaps())
    {
        auto farCaps = [&](CInstance* caster, const CCasterRange& r) { caps(caster, r, true); };
        // The cull modes are swapped against the near caps. Both ends use the same triangles with
        // the same winding, but the outside of the volume lies on the opposite side at the far
        // end.
        withBlock(first, 0, farCaps);
        withBlock(second, 1, farCaps);
    }
    if (ctx->drawVolumeFrontCaps())
    {
        auto nearCaps = [&](CInstance* caster, const CCasterRange& r) { caps(caster, r, false); };
        withBlock(first, 1, nearCaps);
        withBlock(second, 0, nearCaps);
    }
}

// ---------------------------------------------------------------- debug drawings

void drawDebugRect(Driver3D::IDriver* driver, const CScreenRect& rect, Util::CRGBA colour)
{
    if (rect.empty)
        return;
    // The caller's view is saved and restored around the drawing, so the rectangle can be drawn in
    // the middle of a light pass. The early return stands before the push to keep both calls
    // paired.
    Driver3D::CViewStateStack views;
    views.push(driver);
    // Normalised screen units, y down.
    driver->setScreenOrthographic(1.f, 1.f, true);
    driver->setViewMatrix(Util::CMatrix34::Identity);
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->getUtil3D()->drawFilledRect(rect.x, rect.y, rect.width, rect.height, colour, 0);
    views.pop(driver);
}

void COmniLight::drawLightDebug(CSceneRenderContext* ctx)
{
    if (!ctx->debugDrawLights() || !ctx->driver || !ctx->frustum)
        return;
    Driver3D::IDriver* driver = ctx->driver;
    CUtil3D* util = driver->getUtil3D();
    const bool fog = driver->isFogEnabled();
    driver->enableFog(false);
    driver->setVertexShader(nullptr);
    const Util::CRGBA grey(127, 127, 127, 255);
    if (staticKind() == 1)
    {
        // Both boxes of a static light are in world space: grey is the full radius, red the clip
        // box that computeWorldBBox cuts it with.
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        Util::CAABBox box;
        getWorldBBox(box);
        util->drawBox(box, grey);
        util->drawBox(clipBox, Util::CRGBA(255, 0, 0, 255));
    }
    else
    {
        const Util::CAABBox box = lightViewBox(ctx, getWorldPosition(), radius);
        // The box is aligned to the camera's axes, so the camera's own matrix serves as world
        // matrix to bring it back into the scene.
        driver->setWorldMatrix(ctx->frustum->volume.getMatrix());
        util->drawBox(box, grey);
        CScreenRect r;
        // Repeats the steps of setLightScissor, so the grey rectangle shows the area to which the
        // light-only draws are limited.
        projectBoxToScreenRect(*ctx->frustum, driver, box, r);
        r = intersect(r, ctx->scissor);
        drawDebugRect(driver, r, grey);
        if (kind == KindSpot && frustum)
            frustum->volume.drawEdges(driver, grey);
    }
    driver->enableFog(fog);
}
} // namespace Engine
