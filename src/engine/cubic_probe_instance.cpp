/*
 * Renders the surroundings of a probe into a cube texture and draws the probe's users with it.
 * updateEnvMap drives the work: it obtains the cube, has renderFaces draw six views from the
 * probe's position when needed, optionally draws a mask of a reference instance, and passes both
 * textures to drawUsers. The render context is shared and altered on the way, so scope objects
 * save parts of its state and restore them on return or throw. Faces are drawn with the users
 * hidden and the caller's scene ended, since scenes are begun and ended per target.
 */
#include "engine/cubic_probe_instance.h"

#include "driver3d/driver.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/pooled_render_target.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/util3d.h"
#include "driver3d/vertex_buffer.h"
#include "engine/cubic_probe.h"
#include "engine/frustum.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/stream.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace Engine
{
namespace
{
using Driver3D::CTexture;
using Driver3D::IDriver;

const Util::CRGBA kOpaqueBlack(0, 0, 0, 255);
const Util::CRGBA kOpaqueWhite(255, 255, 255, 255);
const uint32_t kClearAll = Driver3D::CLEAR_COLOR | Driver3D::CLEAR_STENCIL | Driver3D::CLEAR_DEPTH;
const int kMaskSize = 512;

void setScissor(IDriver* driver, const CScreenRect& rect)
{
    driver->setScissor(rect.x, rect.y, rect.width, rect.height);
}

// The view and projection of the context's current frustum on the device.
void applyView(CSceneRenderContext* ctx)
{
    // The volume holds the camera's placement in the world, so its inverse is the view matrix.
    ctx->driver->setViewMatrix(ctx->frustum->volume.getInvMatrix());
    ctx->applyDepthRange();
}

// Gives the context's view rectangle and the device scissor back: at the end
// of the update's own steps (finish), or on the way out of a throw.
class CViewRectScope
{
public:
    // The rectangle is copied, so later changes to ctx->scissor do not affect what is restored.
    explicit CViewRectScope(CSceneRenderContext* ctx) : m_ctx(ctx), m_rect(ctx->scissor) {}
    ~CViewRectScope() { finish(); }
    CViewRectScope(const CViewRectScope&) = delete;
    CViewRectScope& operator=(const CViewRectScope&) = delete;

    const CScreenRect& saved() const { return m_rect; }
    void finish()
    {
        // After an early call to finish the destructor's call does nothing, so the rectangle is
        // not set again once the users are drawn.
        if (m_done)
            return;
        m_done = true;
        m_ctx->scissor = m_rect;
        setScissor(m_ctx->driver, m_rect);
    }

private:
    CSceneRenderContext* m_ctx;
    CScreenRect m_rect;
    bool m_done = false;
};

// What rendering the faces changes (targets, scene, hidden users, probe depth,
// frustum, view rectangle), put back in the normal order on every way out:
// targets, scene begun, users shown, depth, frustum with its view and
// projection.
class CFaceRenderScope
{
public:
    CFaceRenderScope(CSceneRenderContext* ctx, CCubicProbeInstance& probe, CFrustum& faceFrustum)
        : m_ctx(ctx), m_probe(probe), m_frustum(ctx->frustum)
    {
        m_targets.emplace(ctx->driver);
        ++ctx->depth;
        ctx->scissor = CScreenRect{0.f, 0.f, 1.f, 1.f, 0};
        // The context keeps this pointer until the scope ends, so faceFrustum has to outlive the
        // scope. Turning that frustum for a face also turns the one the context refers to.
        ctx->frustum = &faceFrustum;
        probe.setUsersHidden(true);
        ctx->driver->endScene();
    }
    ~CFaceRenderScope()
    {
        IDriver* driver = m_ctx->driver;
        if (!driver->isSceneEnded()) // a face stopped between its begin and end
            driver->endScene();
        m_targets.reset();
        driver->beginScene();
        m_probe.setUsersHidden(false);
        --m_ctx->depth;
        m_ctx->frustum = m_frustum;
        // Must follow the line above: applyView takes the view from the context's current frustum.
        applyView(m_ctx);
    }
    CFaceRenderScope(const CFaceRenderScope&) = delete;
    CFaceRenderScope& operator=(const CFaceRenderScope&) = delete;

private:
    CSceneRenderContext* m_ctx;
    CCubicProbeInstance& m_probe;
    CFrustum* m_frustum;
    // Optional, so that the destructor can restore the targets at a chosen point, while no scene
    // is open, rather than when members are destroyed.
    std::optional<CRenderTargetSetSaver> m_targets;
};

// The same for the reference mask: depth (when raised), scene ended, targets,
// users shown, scene begun, projection.
class CMaskRenderScope
{
public:
    CMaskRenderScope(CSceneRenderContext* ctx, CCubicProbeInstance& probe) : m_ctx(ctx), m_probe(probe)
    {
        probe.setUsersHidden(true);
        ctx->driver->endScene();
        m_targets.emplace(ctx->driver);
    }
    ~CMaskRenderScope()
    {
        IDriver* driver = m_ctx->driver;
        // The flag covers a throw between raiseDepth and lowerDepth; outside that span the depth
        // is already balanced.
        if (m_depthRaised)
            --m_ctx->depth;
        if (!driver->isSceneEnded())
            driver->endScene();
        m_targets.reset();
        m_probe.setUsersHidden(false);
        driver->beginScene();
        m_ctx->applyDepthRange();
    }
    CMaskRenderScope(const CMaskRenderScope&) = delete;
    CMaskRenderScope& operator=(const CMaskRenderScope&) = delete;

    void raiseDepth()
    {
        ++m_ctx->depth;
        m_depthRaised = true;
    }
    void lowerDepth()
    {
        --m_ctx->depth;
        m_depthRaised = false;
    }

private:
    CSceneRenderContext* m_ctx;
    CCubicProbeInstance& m_probe;
    std::optional<CRenderTargetSetSaver> m_targets;
    bool m_depthRaised = false;
};

// Five taps of the source summed and scaled by c0 (0.2 each); depth off, no
// culling. Made on first use; its program's device record follows the driver.
const Driver3D::CStateBlock& blurStateBlock()
{
    static const Driver3D::CStateBlock block = []
    {
        Driver3D::CStateBlock b;
        b.pixelShader = new Driver3D::CPixelShader(CUtil3D::BLUR_SHADER_TEXT, false);
        b.enableDepthTest(false);
        b.enableDepthWrite(false);
        b.zFunc = Driver3D::CMP_ALWAYS;
        b.cullMode = Driver3D::CULL_NONE;
        return b;
    }();
    return block;
}

// The quad over (0, 0)-(1, 1) at z 0.5 as two triangles; each vertex carries
// its corner and the four neighbours d texels away.
std::unique_ptr<Driver3D::IVertexBuffer> makeBlurQuad(IDriver* driver, int size)
{
    std::unique_ptr<Driver3D::IVertexBuffer> buffer(
        driver->createVertexBuffer(CUtil3D::FIVE_SET_FORMAT, 6, Driver3D::BUFFER_MANAGED));
    if (!buffer)
        return buffer;
    float* out = static_cast<float*>(buffer->lockRange(0));
    // The unique_ptr frees the buffer on this path.
    if (!out)
        return nullptr;
    // Slightly more than one texel: for size 256, d is about 0.0043, against 0.0039 for a texel.
    const float d = 1.1f / float(size);
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners)
    {
        const float u = c[0], v = c[1];
        // One position and five coordinate pairs make 13 floats per vertex, 78 for the quad. Count
        // and order must match FIVE_SET_FORMAT.
        const float values[13] = {u, v, 0.5f, u, v, u + d, v, u - d, v, u, v + d, u, v - d};
        out = std::copy(values, values + 13, out);
    }
    buffer->unlock();
    return buffer;
}

// With point filtering a tap reads one texel unblended, and clamping makes taps beyond the border
// repeat the edge instead of wrapping to the opposite side.
void setPointClamp(CTexture* texture)
{
    texture->minFilter = Driver3D::TFILTER_POINT;
    texture->magFilter = Driver3D::TFILTER_POINT;
    texture->mipFilter = Driver3D::TFILTER_POINT;
    texture->addressU = Driver3D::TADDRESS_CLAMP;
    texture->addressV = Driver3D::TADDRESS_CLAMP;
    texture->addressW = Driver3D::TADDRESS_CLAMP;
    texture->filterChanged = true;
    texture->addressChanged = true;
}

// The face's axes and the position form a placement in the world, not a view matrix; the inverse
// is taken when the view is applied.
void orientFace(CFrustum& frustum, int face, const Util::CVector& position)
{
    const CCubeFaceAxes& axes = CCubicProbeInstance::getFaceAxes(face);
    frustum.volume.setMatrix(Util::CMatrix34(Util::CMatrix3(axes.right, axes.up, axes.forward), position));
}
} // namespace

// Gives the camera axes for faces 0 to 5, in the order +X, -X, +Y, -Y, +Z, -Z; other values would
// index outside the table. Up is forward cross right: for face 0, X cross -Z gives Y. The table is
// built on the first call.
const CCubeFaceAxes& CCubicProbeInstance::getFaceAxes(int face)
{
    static const std::array<CCubeFaceAxes, 6> table = []
    {
        const Util::CVector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
        const std::pair<Util::CVector, Util::CVector> forwardRight[6] = {{X, -Z}, {-X, Z}, {Y, X},
                                                                         {-Y, X}, {Z, X},  {-Z, -X}};
        std::array<CCubeFaceAxes, 6> faces;
        for (int i = 0; i < 6; ++i)
            faces[i] = CCubeFaceAxes{forwardRight[i].first, forwardRight[i].second,
                                     Util::cross(forwardRight[i].first, forwardRight[i].second)};
        return faces;
    }();
    return table[face];
}

CCubicProbeInstance::CCubicProbeInstance(CCubicProbe* probe) : CProbeInstanceBase(probe)
{
    kind = 1;
}

CCubicProbeInstance::~CCubicProbeInstance()
{
    envMap = nullptr;
    referenceInstance = nullptr;
}

// Null when there is no model or it is of another type; updateEnvMap then does nothing.
CCubicProbe* CCubicProbeInstance::getProbeModel() const
{
    return dynamic_cast<CCubicProbe*>(model.get());
}

void CCubicProbeInstance::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    CProbeInstanceBase::serial(stream);
}

void CCubicProbeInstance::serialLinks(Util::IMStream& stream)
{
    CInstance::serialLinks(stream);
    const int version = stream.serialVersion(1);
    if (!stream.isReading())
    {
        // Writing passes the pointer itself, while the reading branch takes just an id and looks
        // it up, so the reference must come earlier in the stream.
        CInstance* reference = referenceInstance.get();
        stream.serialPtr(reference);
        return;
    }
    // Streams of version 0 carry no reference, so reading has to stop here to stay in step with
    // the data.
    if (version < 1)
        return;
    // Like the instance links, the reference names an instance read before:
    // it brings no object of its own.
    int64_t id = 0;
    stream.serial(id);
    if (id == 0)
    {
        referenceInstance = nullptr;
        return;
    }
    if (!stream.hasObject(id))
        throw Util::EStreamFormat("Reference of cube probe " + describe() +
                                  " to an object not read before (id " + std::to_string(id) + ")");
    referenceInstance = stream.findObject<CInstance>(id);
}

// Works on a cube owned by the instance or, for a pooled probe, on one borrowed for this call.
// Expects the driver to be inside a begun scene, since the face and mask scopes start by ending it
// and finish by beginning it again.
void CCubicProbeInstance::updateEnvMap(CSceneRenderContext* ctx)
{
    CCubicProbe* probe = getProbeModel();
    if (!probe || !scene)
        return;
    IDriver* driver = ctx->driver;
    Driver3D::CRenderTargetPool& pool = ctx->renderTargetPool;

    // 1. The cube target.
    Driver3D::CPooledRenderTarget pooledCube;
    CTexture* cube = nullptr;
    if (probe->pooled)
    {
        // pooledCube lives in function scope, so the target is not given back until drawUsers has
        // used it.
        pooledCube.reset(&pool, pool.allocPow2RTCubic(CTexture::COLOR_BUFFER, probe->size));
        cube = pooledCube.get();
        ctx->checkRenderTarget(cube);
    }
    else
    {
        // An own cube is created once and kept. If creation fails the update stops, and the next
        // one tries again.
        if (!envMap)
        {
            envMap = driver->createRenderTargetCube(CTexture::COLOR_BUFFER, probe->size,
                                                    "#CM." + name + ".EnvMap");
            if (!envMap)
                return;
            envMap->addressU = Driver3D::TADDRESS_CLAMP;
            envMap->addressV = Driver3D::TADDRESS_CLAMP;
            envMap->addressW = Driver3D::TADDRESS_CLAMP;
            envMap->addressChanged = true;
        }
        cube = envMap.get();
    }

    // 2, 3. The faces, on every update of a pooled cube, else after a loss of
    // contents (a new target reports one). The loss is taken only once the
    // faces are drawn, so that a render that throws is tried again.
    CViewRectScope viewRect(ctx);
    if (probe->pooled || cube->takeContentsLost(false))
    {
        renderFaces(ctx, *probe, cube);
        if (!probe->pooled)
            cube->takeContentsLost(true);
    }

    // 8, 9. The refraction texture: the mask, none when the mask was wanted
    // and not drawn, else the cube itself.
    Driver3D::CPooledRenderTarget maskColour, maskDepth;
    CTexture* refraction = cube;
    // The pooled mask targets are owned here rather than in renderReferenceMask, because the
    // returned texture must last until drawUsers is done.
    if (useReferenceMask)
        refraction = renderReferenceMask(ctx, viewRect.saved(), maskColour, maskDepth);

    // 10.
    viewRect.finish();
    drawUsers(ctx, cube, refraction, 0.f);
}

// Draws the six views, directly into the cube or through the blur when passes are asked for. One
// depth target serves the six faces and is cleared for each.
void CCubicProbeInstance::renderFaces(CSceneRenderContext* ctx, const CCubicProbe& probe, CTexture* cube)
{
    IDriver* driver = ctx->driver;
    Driver3D::CRenderTargetPool& pool = ctx->renderTargetPool;

    // 4.
    Driver3D::CPooledRenderTarget depth(&pool,
                                        pool.allocPow2RT2D(CTexture::DEPTH_STENCIL_BUFFER, probe.size));
    ctx->checkRenderTarget(depth.get());
    // Read before the scope replaces ctx->frustum, so the faces share the near and far planes of
    // the caller's view.
    const float n = ctx->frustum->near, f = ctx->frustum->far;
    CFrustum faceFrustum;
    // Half the width equals the near distance: with n = 0.5 the window runs from -0.5 to 0.5 at
    // distance 0.5, which is 45 degrees to each side. Six such views cover all directions.
    faceFrustum.init(-n, n, n, -n, n, f); // 90 degrees
    // Declared after depth and faceFrustum, so it is destroyed first: the context stops pointing
    // at the local frustum, and the old targets are set again before the depth target goes back to
    // the pool.
    CFaceRenderScope scope(ctx, *this, faceFrustum);

    if (probe.blurPasses > 0)
    {
        renderFacesBlurred(ctx, probe, cube, depth.get(), faceFrustum);
        return; // 7. in the scope's end
    }
    // 5.
    for (int face = 0; face < 6; ++face)
    {
        orientFace(faceFrustum, face, getWorldPosition());
        driver->setRenderTarget(cube, depth.get(), face);
        driver->clear(kClearAll, kOpaqueBlack, 1.f, 0);
        driver->beginScene();
        scene->render(ctx, false, kOpaqueWhite);
        driver->endScene();
    }
}

// Draws a face into a, blurs it back and forth between a and b, then copies the result to the
// cube. The scope made by renderFaces is still active here and restores the state afterwards.
void CCubicProbeInstance::renderFacesBlurred(CSceneRenderContext* ctx, const CCubicProbe& probe,
                                             CTexture* cube, CTexture* depth, CFrustum& faceFrustum)
{
    IDriver* driver = ctx->driver;
    Driver3D::CRenderTargetPool& pool = ctx->renderTargetPool;

    // 6. Two work targets, the quad, the blur state.
    Driver3D::CPooledRenderTarget a(&pool, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, probe.size));
    ctx->checkRenderTarget(a.get());
    Driver3D::CPooledRenderTarget b(&pool, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, probe.size));
    ctx->checkRenderTarget(b.get());
    setPointClamp(a.get());
    setPointClamp(b.get());
    std::unique_ptr<Driver3D::IVertexBuffer> quad = makeBlurQuad(driver, probe.size);
    if (!quad)
        return;
    // A copy, since textures are set on it below and the shared block must stay unchanged.
    Driver3D::CStateBlock block = blurStateBlock();
    const Driver3D::CTextureRect whole{0, 0, probe.size, probe.size};

    for (int face = 0; face < 6; ++face)
    {
        orientFace(faceFrustum, face, getWorldPosition());
        driver->setRenderTarget(a.get(), depth, 0);
        driver->clear(kClearAll, kOpaqueBlack, 1.f, 0);
        driver->beginScene();
        scene->render(ctx, false, kOpaqueWhite);
        driver->endScene();

        // The face's render sets constants and transforms of its own: the
        // blur's are set again for every face.
        driver->setVertexBuffer(quad.get());
        driver->setVertexShader(nullptr);
        // Matches the quad, which covers the unit square.
        driver->setScreenOrthographic(1.f, 1.f, true);
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        driver->setViewMatrix(Util::CMatrix34::Identity);
        // Five taps at 0.2 add up to 1, so the blur keeps the overall brightness.
        driver->setPixelShaderConstant4f(0, 0.2f, 0.2f, 0.2f, 0.2f);
        CTexture* source = a.get();
        CTexture* destination = b.get();
        // A texture should not be read while it is drawn to, so the two swap roles after each
        // pass. After the swap source holds the newest image: with 3 passes a goes to b, b to a, a
        // to b, and source is b.
        for (int pass = 0; pass < probe.blurPasses; ++pass)
        {
            driver->setRenderTarget(destination, depth, 0);
            driver->beginScene();
            // The five stages get the same image; the taps differ in their coordinate sets.
            for (int stage = 0; stage < 5; ++stage)
                block.textures[stage] = source;
            driver->setStateBlock(block);
            driver->drawTriList(0, 2);
            driver->endScene();
            std::swap(source, destination);
        }
        driver->setRenderTarget(source, depth, 0);
        driver->beginScene();
        driver->copyTexture(source, cube, 1, &whole, &whole, 0, face);
        driver->endScene();
    }
}

// Draws the scene into a texture whose alpha tells where the reference instance lies. Returns null
// when there is no reference, when no screen rectangle can be computed for it, or when that
// rectangle misses the view. The returned texture belongs to maskColour, so it is valid as long as
// the caller keeps that.
CTexture* CCubicProbeInstance::renderReferenceMask(CSceneRenderContext* ctx, const CScreenRect& savedRect,
                                                   Driver3D::CPooledRenderTarget& maskColour,
                                                   Driver3D::CPooledRenderTarget& maskDepth)
{
    CInstance* reference = referenceInstance.get();
    if (!reference)
        return nullptr;
    IDriver* driver = ctx->driver;
    Driver3D::CRenderTargetPool& pool = ctx->renderTargetPool;

    // 8.
    maskColour.reset(&pool, pool.allocPow2RT2D(CTexture::COLOR_BUFFER, kMaskSize));
    ctx->checkRenderTarget(maskColour.get());
    maskDepth.reset(&pool, pool.allocPow2RT2D(CTexture::DEPTH_STENCIL_BUFFER, kMaskSize));
    ctx->checkRenderTarget(maskDepth.get());
    CScreenRect rect;
    if (!reference->computeScreenRect(ctx, rect))
        return nullptr;
    // The fixed part is two texels of the 512 wide mask, 2 / 512 = 1 / 256, added to the users'
    // margin.
    const float m = getUsersMargin(ctx, false, true) + 1.f / 256.f;
    rect.x -= m;
    rect.y -= m;
    // Twice the margin, because the origin moved by m as well: x 0.25 and width 0.5 with m = 0.01
    // become 0.24 and 0.52, ending at 0.76.
    rect.width += 2.f * m;
    rect.height += 2.f * m;
    if (!intersectRect(rect, savedRect))
        return nullptr;
    {
        // The block ends the scope before the texture is handed out, so the mask is no longer the
        // render target when the users are drawn with it.
        CMaskRenderScope scope(ctx, *this);
        // Not undone by the mask scope; the CViewRectScope in updateEnvMap puts the saved
        // rectangle back.
        ctx->scissor = rect;
        setScissor(driver, rect);
        driver->setRenderTarget(maskColour.get(), maskDepth.get(), 0);
        driver->beginScene();
        driver->clear(kClearAll, kOpaqueBlack, 1.f, 0);
        scope.raiseDepth();
        scene->render(ctx, false, kOpaqueWhite);

        // Alpha 0 over the whole target, then 255 where the reference lies.
        Driver3D::CStateBlock alphaOnly;
        alphaOnly.setColorWriteMask(8);
        // Without the depth test the reference marks its full outline, even where scene geometry
        // drawn before lies in front of it.
        alphaOnly.enableDepthTest(false);
        alphaOnly.enableDepthWrite(false);
        alphaOnly.setConstantColor(Util::CRGBA(0, 0, 0, 0));
        driver->setStateBlock(alphaOnly);
        // The screen rectangle is given in target units: the unit square
        // under an orthographic projection and identity view.
        driver->setScreenOrthographic(1.f, 1.f, true);
        driver->setViewMatrix(Util::CMatrix34::Identity);
        ctx->setupIdentityWorldMatrix();
        if (CUtil3D* util = driver->getUtil3D())
            util->drawScreenRect(0.f, 0.f, 1.f, 1.f);
        // Back from the unit square to the scene's view, so that the reference lands where it
        // would in the scene render.
        applyView(ctx);
        alphaOnly.setConstantColor(Util::CRGBA(0, 0, 0, 255));
        driver->setStateBlock(alphaOnly);
        // Needed because the rectangle was drawn with an identity world matrix.
        reference->setupWorldMatrix(ctx);
        reference->render(ctx);
        // Pairs with raiseDepth and clears its flag, so the destructor does not lower the depth
        // again.
        scope.lowerDepth();
        driver->endScene();
    } // targets, users, scene begun, projection
    CTexture* mask = maskColour.get();
    mask->addressU = Driver3D::TADDRESS_CLAMP;
    mask->addressV = Driver3D::TADDRESS_CLAMP;
    mask->addressChanged = true;
    return mask;
}
} // namespace Engine
