/*
 * Draws a lens flare whose brightness follows whether its centre can be seen. For a pass,
 * renderTransparent polls an occlusion query issued earlier, fades the visibility towards the
 * answer and calls drawFlare if any is left. It also puts the instance on the pass's late list,
 * and renderLate issues the next query by drawing one point. The two queries of a pass swap
 * places, so that one can wait for its answer while the other is issued. Both methods must see the
 * same pass id to work on the same state.
 */
#include "engine/lens_flare_instance.h"

#include "driver3d/driver.h"
#include "driver3d/occlusion_query.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_buffer.h"
#include "engine/frustum.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/stream.h"
#include "util/vector.h"

#include <algorithm>
#include <cmath>

namespace Engine
{
namespace
{
const float kDegreesToRadians = 3.14159265358979f / 180.f;

// Puts the device fog back as it was, on every way out of a flare's draw.
class CFogRestorer
{
public:
    // m_wasOn is read in the initialiser list, before the body turns the fog off.
    explicit CFogRestorer(Driver3D::IDriver* driver) : m_driver(driver), m_wasOn(driver->isFogEnabled())
    {
        driver->enableFog(false);
    }
    ~CFogRestorer()
    {
        if (m_wasOn)
            m_driver->enableFog(true);
    }
    CFogRestorer(const CFogRestorer&) = delete;
    CFogRestorer& operator=(const CFogRestorer&) = delete;

private:
    Driver3D::IDriver* m_driver;
    bool m_wasOn;
};
} // namespace

CLensFlareInstance::CLensFlareInstance(CLensFlare* flare) : CInstance(flare)
{
    viewStates.reserve(100);
}

CLensFlareInstance::~CLensFlareInstance()
{
    // Queries are destroyed only through the driver held in queryDriver; when there is none, the
    // handles are just dropped.
    if (Driver3D::IDriver* driver = queryDriver.get())
        for (auto& entry : viewStates)
        {
            if (entry.second.newQuery)
                driver->destroyOcclusionQuery(entry.second.newQuery);
            if (entry.second.oldQuery)
                driver->destroyOcclusionQuery(entry.second.oldQuery);
        }
    viewStates.clear();
    queryDriver = nullptr;
}

void CLensFlareInstance::computeWorldBBox(Util::CAABBox& box)
{
    // The box is a single point, so culling goes by the flare's centre, however large it is drawn.
    box = Util::CAABBox(worldMatrix.t, worldMatrix.t);
}

CLensFlareInstance::CViewState& CLensFlareInstance::findViewState(int passId)
{
    return viewStates[passId];
}

void CLensFlareInstance::beginFlares(CSceneRenderContext* ctx)
{
    ctx->driver->setVertexShader(nullptr);
    ctx->setupIdentityWorldMatrix();
}

void CLensFlareInstance::emitQuad(float*& cursor, const Util::CVector& p1, const Util::CVector& p2,
                                  const Util::CVector& p3, const Util::CVector& p4)
{
    struct CCorner
    {
        const Util::CVector* p;
        float u, v;
    };
    const CCorner c1{&p1, 1.f, 0.f}, c2{&p2, 1.f, 1.f}, c3{&p3, 0.f, 1.f}, c4{&p4, 0.f, 0.f};
    // Two triangles, 1-2-3 and 1-3-4, with five floats a corner; the caller's cursor moves on by
    // 30 floats.
    for (const CCorner* c : {&c1, &c2, &c3, &c1, &c3, &c4})
    {
        *cursor++ = c->p->x;
        *cursor++ = c->p->y;
        *cursor++ = c->p->z;
        *cursor++ = c->u;
        *cursor++ = c->v;
    }
}

static int currentPassId(const CSceneRenderContext* ctx)
{
    return ctx->currentScene ? int(ctx->currentScene->passId) : 0;
}

void CLensFlareInstance::renderTransparent(CSceneRenderContext* ctx)
{
    Driver3D::IDriver* driver = ctx->driver;
    // 1. Handles of another driver are that driver's to destroy.
    if (driver != queryDriver.get())
    {
        for (auto& entry : viewStates)
        {
            entry.second.newQuery = nullptr;
            entry.second.oldQuery = nullptr;
        }
        queryDriver = driver;
    }
    CViewState& state = findViewState(currentPassId(ctx));

    // 3. Camera space; nothing at or behind the near plane.
    CFrustum& frustum = *ctx->frustum;
    const Util::CVector p = frustum.volume.getInvMatrix() * getWorldPosition();
    // Leaving here does not touch lastFrame, so a flare that spends a frame behind the near plane
    // starts a new run when it comes back.
    if (p.z <= frustum.near)
        return;

    // 4. Pixel position, in signed integers so that both sides of the centre
    // are treated alike.
    const uint32_t width = uint32_t(driver->getBackBufferWidth());
    const uint32_t height = uint32_t(driver->getBackBufferHeight());
    const int halfW = int(width / 2), halfH = int(height / 2);
    const float n = frustum.near;
    // The point is projected onto the near plane and its offset from the middle taken as a share
    // of the plane's width. With left -1, right 1, near 1, p.x 1, p.z 2 and 800 pixels, 0.5 / 2 *
    // 800 = 200, so sx is 600. For y the offset is subtracted, as pixels count downward.
    const int sx = halfW + int(std::trunc(((p.x * n / p.z) - (frustum.left + frustum.right) / 2.f) /
                                          (frustum.right - frustum.left) * float(width)));
    const int sy = halfH - int(std::trunc(((p.y * n / p.z) - (frustum.top + frustum.bottom) / 2.f) /
                                          (frustum.top - frustum.bottom) * float(height)));

    // 5. The query issued two frames ago, when this pass ran in both frames since.
    const int64_t frame = int64_t(driver->getFrameCount());
    const bool consecutive = state.lastFrame + 1 == frame;
    bool hasTarget = false;
    float target = 0.f;
    bool swap = true;
    // In a run that starts at frame 10, frames 10 and 11 have nothing to poll yet, and frame 12
    // polls the query issued in frame 10.
    if (consecutive && state.lastFrame - state.firstFrame >= 1 && state.oldQuery)
    {
        const int result = state.oldQuery->poll();
        // An unfinished query keeps its place and is polled again next frame. Without the swap the
        // instance does not join the late list either, so no new query is asked for meanwhile.
        if (result == Driver3D::QUERY_NOT_READY)
            swap = false;
        else
        {
            hasTarget = true;
            target = result == Driver3D::QUERY_VISIBLE ? 1.f : 0.f;
        }
    }
    if (swap)
    {
        std::swap(state.oldQuery, state.newQuery);
        if (ctx->currentPassRecord)
            ctx->currentPassRecord->lateInstances.push_back(this);
    }

    // 6. A gap restarts the run at zero visibility.
    if (!consecutive)
    {
        state.visibility = 0.f;
        state.firstFrame = frame;
    }
    state.lastFrame = frame;

    // 7. Fade towards the result.
    if (hasTarget)
    {
        const CLensFlare* flare = getFlare();
        if (flare->fadeTime == 0.f)
            state.visibility = target;
        else
        {
            // A time step of 0.1 with fadeTime 0.5 gives a step of 0.2. min and max stop exactly
            // at the target, which is what lets the test against 0 below succeed.
            const float step = float(ctx->shadingContext.frameTimeStep / flare->fadeTime);
            state.visibility = state.visibility < target ? std::min(target, state.visibility + step)
                                                         : std::max(target, state.visibility - step);
        }
    }
    if (state.visibility == 0.f)
        return;
    drawFlare(ctx, state, sx, sy);
}

void CLensFlareInstance::drawFlare(CSceneRenderContext* ctx, const CViewState& state, int sx, int sy)
{
    Driver3D::IDriver* driver = ctx->driver;
    const CLensFlare& flare = *getFlare();
    const float visibility = state.visibility;

    // 8. Fog off until the flare is done, whichever way it ends.
    CFogRestorer fog(driver);
    driver->setVertexShader(nullptr);
    driver->setWorldMatrix(flare.billboard ? Util::CMatrix34::Identity : worldMatrix);

    // 9. Colour.
    const uint32_t width = uint32_t(driver->getBackBufferWidth());
    const uint32_t height = uint32_t(driver->getBackBufferHeight());
    const int halfW = int(width / 2), halfH = int(height / 2);
    int factor = 0;
    if (flare.useDistanceFade)
    {
        const int64_t dx = int64_t(sx) - halfW, dy = int64_t(sy) - halfH;
        // Distance from the centre, measured in half widths: 200 pixels with halfW 400 give 0.5,
        // and with limit 1 and visibility 1 the factor is 128. A limit of 0 returns before the
        // division.
        const float d = float(std::sqrt(double(dx * dx + dy * dy))) / float(std::max(halfW, 1));
        const float limit = flare.distanceFadeLimit;
        if (d > limit || limit == 0.f)
            return;
        factor = int(std::trunc((1.f - d / limit) * visibility * 256.f));
    }
    else
        factor = int(std::trunc(visibility * 256.f));
    const Util::CRGBA colour = scaleColor(flare.color, factor);
    if (colour.R == 0 && colour.G == 0 && colour.B == 0)
        return;
    ctx->flareStateBlock.setTextureFactor(colour);

    // 10. Flare axis and the plane of the secondary elements.
    const CFrustum& frustum = *ctx->frustum;
    // With axisScale 1, position 0 is the flare itself, 1 the screen centre and 2 the mirrored
    // point: sx 600 and halfW 400 give a step of -200, so position 2 lies at 200.
    const float stepX = float(halfW - sx) * flare.axisScale;
    const float stepY = float(halfH - sy) * flare.axisScale;
    const float zMid = (frustum.near + frustum.far) / 2.f;
    const float k = zMid / frustum.near;
    const Util::CMatrix34& camera = frustum.volume.localMatrix;
    const Util::CVector right = camera.m.getI(), up = camera.m.getJ(), forward = camera.m.getK();
    const Util::CVector& eye = camera.t;

    // 11. Main element.
    if (Driver3D::CTexture* texture = flare.textures[0].get())
    {
        float s = flare.sizes[0];
        if (flare.lerpMainSize)
            s = (1.f - visibility) * flare.hiddenMainSize + flare.sizes[0] * visibility;
        // Growing with the depth along the view direction cancels the shrinking by perspective.
        if (flare.constantScreenSize)
            s *= Util::dot(getWorldPosition() - eye, forward) * frustum.near;
        Util::CVector a1 = flare.billboard ? right : Util::CVector(1.f, 0.f, 0.f);
        Util::CVector a2 = flare.billboard ? up : Util::CVector(0.f, 0.f, 1.f);
        if (flare.hiddenRotation != 0.f)
        {
            // The rotation unwinds as the flare appears: a hiddenRotation of 90 leaves 45 degrees
            // at visibility 0.5 and none at 1.
            const float angle = (1.f - visibility) * flare.hiddenRotation * kDegreesToRadians;
            const float c = std::cos(angle), sn = std::sin(angle);
            const Util::CVector r1 = a1 * c + a2 * sn;
            const Util::CVector r2 = a2 * c - a1 * sn;
            a1 = r1;
            a2 = r2;
        }
        const Util::CVector q = flare.billboard ? getWorldPosition() : Util::CVector(0.f, 0.f, 0.f);
        drawElement(ctx, texture, q, a1, a2, s);
    }

    // 12. Secondary elements on the plane at zMid.
    bool identitySet = flare.billboard != 0;
    for (int i = 1; i < CLensFlare::ELEMENT_COUNT; ++i)
    {
        Driver3D::CTexture* texture = flare.textures[i].get();
        if (!texture)
            continue;
        // Secondary elements are placed in world space, so the instance's own matrix, which the
        // main element needs when it is not a billboard, has to be replaced first.
        if (!identitySet)
        {
            driver->setWorldMatrix(Util::CMatrix34::Identity);
            identitySet = true;
        }
        const float px = float(sx) + stepX * flare.positions[i];
        const float py = float(sy) + stepY * flare.positions[i];
        // Goes from the pixel back to the near plane, then k carries the point out to zMid: px 600
        // of 800 between -1 and 1 is 0.5, and with k 5 that makes x 2.5.
        const float x = k * (frustum.left + px * (frustum.right - frustum.left) / float(width));
        const float y = k * (frustum.top - py * (frustum.top - frustum.bottom) / float(height));
        const Util::CVector centre = eye + right * x + up * y + forward * zMid;
        drawElement(ctx, texture, centre, right, up, flare.sizes[i] * frustum.near * zMid);
    }
    // 13. The fog comes back with `fog`.
}

void CLensFlareInstance::drawElement(CSceneRenderContext* ctx, Driver3D::CTexture* texture,
                                     const Util::CVector& centre, const Util::CVector& a1,
                                     const Util::CVector& a2, float halfSize)
{
    Driver3D::IVertexBuffer* buffer = ctx->flareQuadBuffer;
    if (!buffer)
        return;
    float* cursor = static_cast<float*>(buffer->lock(6));
    if (!cursor)
        return;
    emitQuad(cursor, centre + (a1 + a2) * halfSize, centre + (a1 - a2) * halfSize,
             centre + (-a1 - a2) * halfSize, centre + (-a1 + a2) * halfSize);
    buffer->unlock();
    // The block still carries the texture factor set by drawFlare, so the elements share one
    // colour and only the texture changes between them.
    ctx->flareStateBlock.textures[0] = texture;
    ctx->driver->setStateBlock(ctx->flareStateBlock);
    ctx->driver->setVertexBuffer(buffer);
    ctx->driver->drawTriList(0, 2);
}

void CLensFlareInstance::renderLate(CSceneRenderContext* ctx)
{
    Driver3D::IDriver* driver = ctx->driver;
    CViewState& state = findViewState(currentPassId(ctx));
    // Made on first need; a failure leaves the slot null, and the next call tries again.
    if (!state.newQuery)
    {
        state.newQuery = driver->createOcclusionQuery();
        if (!state.newQuery)
            return;
    }
    Driver3D::IVertexBuffer* buffer = ctx->flarePointBuffer;
    if (!buffer)
        return;
    float* cursor = static_cast<float*>(buffer->lock(1));
    if (!cursor)
        return;
    const Util::CVector& p = getWorldPosition();
    cursor[0] = p.x;
    cursor[1] = p.y;
    cursor[2] = p.z;
    buffer->unlock();
    driver->setVertexBuffer(buffer);
    driver->setStateBlock(ctx->occlusionStateBlock);
    // The query encloses only this one point, whose visibility stands for that of the whole flare.
    state.newQuery->begin();
    driver->drawPointList(0, 1);
    state.newQuery->end();
}
} // namespace Engine
