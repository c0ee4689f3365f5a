/*
 * Renders what a flat rectangle mirrors and what lies behind it into pooled textures, then draws
 * the probe's users with those textures. updateReflection runs the whole sequence: it takes the
 * rectangle to camera space, asks the users what they want, narrows the view frustum to the
 * rectangle and renders the scene up to twice, refraction first because the reflection pass
 * changes the shared frustum in place. The two scope classes borrow the render context, driver
 * state and pass id and put them back on return or exception. The users are drawn only once that
 * state is back.
 */
#include "engine/planar_probe_instance.h"

#include "driver3d/driver.h"
#include "driver3d/pooled_render_target.h"
#include "driver3d/texture.h"
#include "engine/frustum.h"
#include "engine/planar_probe.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/plane.h"
#include "util/polygon.h"
#include "util/stream.h"

#include <algorithm>
#include <optional>

namespace Engine
{
namespace
{
using Driver3D::CTexture;
using Driver3D::IDriver;

const Util::CRGBA kOpaqueBlack(0, 0, 0, 255);
const Util::CRGBA kOpaqueWhite(255, 255, 255, 255);
const uint32_t kClearAll = Driver3D::CLEAR_COLOR | Driver3D::CLEAR_STENCIL | Driver3D::CLEAR_DEPTH;
// Used when a user asks for a margin; with a margin of zero the targets are screen sized instead.
const int kMarginTargetSize = 512;

void setScissor(IDriver* driver, const CScreenRect& rect)
{
    driver->setScissor(rect.x, rect.y, rect.width, rect.height);
}

// Clip plane 0 keeps what lies inside the volume behind its first (portal)
// plane: the plane's outward form negated.
void setPortalClipPlane(IDriver* driver, CFrustum& frustum)
{
    const Util::CPlane& portal = frustum.volume.getPlanes()[0];
    const float plane[4] = {-portal.a, -portal.b, -portal.c, -portal.d};
    driver->setClipPlane(0, plane);
}

// What a planar update changes, put back on every way out. Until the targets
// are touched only the probe depth and the frustum are to undo (an empty
// screen rectangle); afterwards, in the normal order: clip plane 0 off, users
// shown, mirror flag, depth, frustum, targets, scene begun, view and
// projection, view rectangle and scissor, cull inversion.
class CPlanarRenderScope
{
public:
    // The initialisers keep the old frustum and scissor before the body replaces the frustum. The
    // context then points at probeFrustum itself, so that object must outlive the scope and later
    // changes to it, such as the reflection, reach the context at once.
    CPlanarRenderScope(CSceneRenderContext* ctx, CProbeInstanceBase& probe, CFrustum& probeFrustum)
        : m_ctx(ctx), m_probe(probe), m_frustum(ctx->frustum), m_rect(ctx->scissor)
    {
        ++ctx->depth;
        ctx->frustum = &probeFrustum;
    }
    ~CPlanarRenderScope()
    {
        CSceneRenderContext* ctx = m_ctx;
        IDriver* driver = ctx->driver;
        if (!m_targetsTaken)
        {
            --ctx->depth;
            ctx->frustum = m_frustum;
            return;
        }
        if (!driver->isSceneEnded()) // a render stopped between its begin and end
            driver->endScene();
        driver->enableClipPlane(0, false);
        m_probe.setUsersHidden(false);
        if (m_mirrored)
            ctx->cullInversion = !ctx->cullInversion;
        --ctx->depth;
        ctx->frustum = m_frustum;
        driver->setRenderTarget(m_colour, m_depth, m_face);
        driver->beginScene();
        // The view comes from the context's frustum, so the caller's frustum has to be back in
        // place before this line.
        driver->setViewMatrix(ctx->frustum->volume.getInvMatrix());
        ctx->applyDepthRange();
        ctx->scissor = m_rect;
        setScissor(driver, m_rect);
        driver->setCullInversion(ctx->cullInversion != 0);
    }
    CPlanarRenderScope(const CPlanarRenderScope&) = delete;
    CPlanarRenderScope& operator=(const CPlanarRenderScope&) = delete;

    // Step 7: the view rectangle, the scene ended, the targets kept, users
    // hidden, clip plane 0 on.
    void takeTargets(const CScreenRect& rect)
    {
        IDriver* driver = m_ctx->driver;
        m_ctx->scissor = rect;
        driver->endScene();
        driver->getRenderTarget(m_colour, m_depth, &m_face, nullptr, 0);
        // Set once the old targets are known and before the users are hidden, so an exception from
        // here on gets the full undo instead of the short one.
        m_targetsTaken = true;
        m_probe.setUsersHidden(true);
        driver->enableClipPlane(0, true);
    }
    void invertMirror()
    {
        // Toggled, not set: a mirror seen in a mirror has its winding turned twice, so 0 becomes 1
        // at the first level and 0 again at the second. m_mirrored makes the destructor toggle
        // back only if this ran.
        m_ctx->cullInversion = !m_ctx->cullInversion;
        m_mirrored = true;
    }

private:
    CSceneRenderContext* m_ctx;
    CProbeInstanceBase& m_probe;
    CFrustum* m_frustum;
    CScreenRect m_rect;
    bool m_targetsTaken = false;
    bool m_mirrored = false;
    CTexture* m_colour = nullptr;
    CTexture* m_depth = nullptr;
    int32_t m_face = 0;
};

// The scene's pass id during one render.
class CPassIdScope
{
public:
    // m_previous is read before the new id is set; restoring it lets a render nested inside
    // another hand the outer id back.
    CPassIdScope(CScene* scene, uint32_t id) : m_scene(scene), m_previous(scene->passId)
    {
        scene->setPassId(id);
    }
    ~CPassIdScope() { m_scene->setPassId(m_previous); }
    CPassIdScope(const CPassIdScope&) = delete;
    CPassIdScope& operator=(const CPassIdScope&) = delete;

private:
    CScene* m_scene;
    uint32_t m_previous;
};
} // namespace

CPlanarProbeInstance::CPlanarProbeInstance(CPlanarProbe* probe) : CProbeInstanceBase(probe)
{
    kind = 0;
}

void CPlanarProbeInstance::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    stream.serialVersion(0);
    CProbeInstanceBase::serial(stream);
}

// Lays the rectangle in the local plane y = 0, centred on the origin, with a and b as half
// extents. The corners run round the edge: a = 2, b = 1 gives (-2, 0, 1), (2, 0, 1), (2, 0, -1),
// (-2, 0, -1).
void CPlanarProbeInstance::setRectangle(float a, float b)
{
    polygon.resize(4);
    polygon[0] = Util::CVector(-a, 0.f, b);
    polygon[1] = Util::CVector(a, 0.f, b);
    polygon[2] = Util::CVector(a, 0.f, -b);
    polygon[3] = Util::CVector(-a, 0.f, -b);
}

void CPlanarProbeInstance::renderWithPassId(CSceneRenderContext* ctx)
{
    // A negative id means none has been allocated yet. The first render takes one from the scene,
    // and the refraction, the reflection and later updates all reuse it.
    if (passId < 0)
        passId = int32_t(scene->allocPassId());
    CPassIdScope pass(scene, uint32_t(passId));
    scene->render(ctx, false, kOpaqueWhite);
}

// Must be called while the driver's scene is begun, since takeTargets ends it and the scope begins
// it again. The early returns leave the users undrawn; if no user wants a texture, both renders
// are skipped but the users are still drawn.
void CPlanarProbeInstance::updateReflection(CSceneRenderContext* ctx)
{
    if (!scene)
        return;
    IDriver* driver = ctx->driver;
    Driver3D::CRenderTargetPool& pool = ctx->renderTargetPool;

    // 1. The rectangle in camera space.
    std::vector<Util::CVector> corners = polygon;
    // The product applies the world matrix first, then the step from world to camera space.
    Util::transformPoints(ctx->frustum->volume.getInvMatrix() * worldMatrix, corners);

    // 2. What the users want.
    const float margin = getUsersMargin(ctx, true, true);
    // Each flag stays set after the first user that says yes, and the remaining users are no
    // longer asked for it.
    bool wantReflection = false, wantRefraction = false;
    for (const auto& user : users)
    {
        if (!wantReflection)
            wantReflection = user.first->hasReflection(user.second, ctx);
        if (!wantRefraction)
            wantRefraction = user.first->hasRefraction(user.second, ctx);
    }

    // 3. The view through the rectangle.
    CFrustum probeFrustum;
    Util::CPlane plane;
    CRelativeRect relative;
    // Without a margin the frustum fits the rectangle and the screen area is worked out further
    // down from the projected corners; with one, the scaled call fills in relative itself.
    if (margin == 0.f)
        probeFrustum.restrictToPolygon(*ctx->frustum, corners, plane);
    else
        probeFrustum.restrictToPolygonScaled(*ctx->frustum, corners, margin, relative, plane);
    if (probeFrustum.volume.isEmpty())
        return;

    // 4. Handles first: the targets go back to the pool after everything else.
    Driver3D::CPooledRenderTarget refractionColour, refractionDepth, reflectionColour, reflectionDepth;
    // Optional so that the state can be put back before the users are drawn, while an early return
    // or an exception still undoes it.
    std::optional<CPlanarRenderScope> scope;
    scope.emplace(ctx, *this, probeFrustum);

    // 5, 6. The screen rectangle, within the target.
    if (margin == 0.f)
    {
        driver->projectPoints(corners.data(), corners.data(), uint32_t(corners.size()));
        float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
        for (const Util::CVector& p : corners)
        {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        // Maps projected coordinates from -1..1 to 0..1 and turns y over, as the rectangle counts
        // from the top. For x from -0.5 to 0.5 and y from 0 to 1 this gives x 0.25, y 0, width 0.5
        // and height 0.5.
        relative =
            CRelativeRect{(minX + 1.f) / 2.f, (1.f - maxY) / 2.f, (maxX - minX) / 2.f, (maxY - minY) / 2.f};
    }
    CScreenRect rect{relative.x, relative.y, relative.width, relative.height, 0};
    if (!intersectRect(rect, CScreenRect{0.f, 0.f, 1.f, 1.f, 0}))
        return; // the scope undoes step 4

    // 7.
    scope->takeTargets(rect);
    auto takeColour = [&](Driver3D::CPooledRenderTarget& handle)
    {
        handle.reset(&pool, margin == 0.f ? pool.allocScreenSizedRT(CTexture::COLOR_BUFFER)
                                          : pool.allocPow2RT2D(CTexture::COLOR_BUFFER, kMarginTargetSize));
        ctx->checkRenderTarget(handle.get());
    };
    auto takeDepth = [&](Driver3D::CPooledRenderTarget& handle)
    {
        handle.reset(&pool, margin == 0.f
                                ? pool.allocScreenSizedRT(CTexture::DEPTH_STENCIL_BUFFER)
                                : pool.allocPow2RT2D(CTexture::DEPTH_STENCIL_BUFFER, kMarginTargetSize));
        ctx->checkRenderTarget(handle.get());
    };

    // 8. The scene behind the rectangle.
    if (wantRefraction)
    {
        takeColour(refractionColour);
        takeDepth(refractionDepth);
        // takeTargets only switched the clip plane on; its equation is loaded here, and again for
        // the reflection, whose frustum differs.
        setPortalClipPlane(driver, probeFrustum);
        driver->setRenderTarget(refractionColour.get(), refractionDepth.get(), 0);
        setScissor(driver, ctx->scissor);
        driver->clear(kClearAll, kOpaqueBlack, 1.f, 0);
        driver->beginScene();
        renderWithPassId(ctx);
        driver->endScene();
        // The depth is needed only while rendering, so it goes back early and the reflection pass
        // can draw on the pool for its own. The colour stays held for drawUsers.
        refractionDepth.release();
    }

    // 9. The scene in front of it, mirrored.
    if (wantReflection)
    {
        takeColour(reflectionColour);
        takeDepth(reflectionDepth);
        // Changes the frustum that the context already points to, so it has to follow the
        // refraction render and precede the clip plane, which is read from the mirrored planes.
        probeFrustum.reflect(plane);
        setPortalClipPlane(driver, probeFrustum);
        driver->setRenderTarget(reflectionColour.get(), reflectionDepth.get(), 0);
        setScissor(driver, ctx->scissor);
        scope->invertMirror();
        driver->clear(kClearAll, kOpaqueBlack, 1.f, 0);
        driver->beginScene();
        renderWithPassId(ctx);
        driver->endScene();
    }
    // 10.
    scope.reset();

    // 11.
    drawUsers(ctx, reflectionColour.get(), refractionColour.get(), margin);
}
} // namespace Engine
