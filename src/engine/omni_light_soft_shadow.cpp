#include "engine/omni_light.h"

#include "driver3d/driver.h"
#include "driver3d/index_buffer.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_shader.h"
#include "engine/light_info.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"

#include <algorithm>
#include <cmath>

// The soft shadow buffer of the omni light (lighting mode 2). The view's
// "vbuffer" target holds the light that reaches each visible pixel as four
// 8-bit channels counted from 128 with the weights 1, 4, 16 and 64 (the lit
// shaders read it that way): 131 in every channel is the whole light, each
// hard shadow volume takes 3 from every channel, and the penumbra wedges give
// back or take away the part of the light sphere that one silhouette edge
// hides, packed into the four channels by "*FP6_8_PACKED_TEX".
//
// Wedge geometry lives in the light's volume buffers beside the hard volumes:
// nine vertices and 42 indices per edge, indices counted from the first
// vertex of their batch so that a 16-bit index never wraps. Steady-state
// frames allocate nothing: the per-caster ranges keep their capacity.

namespace Engine
{
namespace
{
// The shadow-volume state blocks of the buffer: front faces behind the
// surface add 3 to every channel, back faces behind it take 3 away.
struct CShadowBufferBlocks
{
    Driver3D::CStateBlock front, back;
    CShadowBufferBlocks()
    {
        for (Driver3D::CStateBlock* b : {&front, &back})
        {
            b->setConstantColor(Util::CRGBA(3, 3, 3, 3));
            b->enableBlending(true);
            b->setSrcBlend(1);
            b->setDstBlend(1);
            b->enableDepthWrite(false);
            b->zFunc = 6;
        }
        back.setBlendOp(2);
    }
};

// The camera-space position of p given in the space of `caster`.
Util::CVector toCamera(CSceneRenderContext* ctx, CInstance* caster, const Util::CVector& p)
{
    const Util::CVector world = caster->kind == 1 ? p : caster->getWorldMatrix() * p;
    return ctx->frustum->volume.getInvMatrix() * world;
}

void ensureSilhouette(CSceneRenderContext* ctx, CLightInfo* link, const Util::CVector& l)
{
    if (link->silhouetteComputed)
        return;
    static std::vector<Util::CVector> segments;
    segments.clear();
    link->capIndices.clear();
    link->getInstance()->getGeometry(1, ctx, l, segments, link->capIndices);
    link->silhouettePoints.assign(segments.begin(), segments.end());
    link->silhouetteComputed = 1;
}

bool finite(const Util::CVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
} // namespace

// ---------------------------------------------------------------- the buffer

void COmniLight::drawShadowBuffer(CSceneRenderContext* ctx, const CScreenRect& rect,
                                  std::vector<CLightInfo*>& casters, bool clear)
{
    Driver3D::IDriver* driver = ctx->driver;
    if (!ctx->vBufferTarget)
        return; // no buffer on this device: the lit lists read none
    const bool fog = driver->isFogEnabled();
    driver->enableFog(false);
    Driver3D::CRenderTargetSet saved;
    driver->getRenderTargets(saved);
    driver->endScene();
    driver->setRenderTarget(ctx->vBufferTarget.get(), saved.depthTarget.get(), 0);
    driver->beginScene();
    // A new target restarts with the full depth range; the volumes and wedges
    // are tested against the depths the view wrote with its own range.
    ctx->applyDepthRange();
    driver->setScissor(rect.x, rect.y, rect.width, rect.height);
    if (clear)
        driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(131, 131, 131, 131), 1.f, 0);

    static CShadowBufferBlocks blocks;
    driver->setVertexShader(&positionVertexShader);
    drawShadowVolumeGeometry(ctx, casters, blocks.front, blocks.back);
    drawSoftShadowCoverage(ctx, casters);

    driver->endScene();
    driver->setRenderTargets(saved);
    ctx->applyDepthRange();
    driver->beginScene();
    driver->enableFog(fog);
}

void COmniLight::drawSoftShadowCoverage(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters)
{
    Driver3D::IDriver* driver = ctx->driver;
    static Driver3D::CVertexShader vertexShader("light_spheric_coverage.vs", true);
    driver->setVertexShader(&vertexShader);

    static Driver3D::CStateBlock block;
    static bool made = false;
    if (!made)
    {
        block.pixelShader = new Driver3D::CPixelShader("light_spheric_coverage.ps", true);
        block.textures[0] = getAngleLookupTexture();
        block.textures[1] = getAreaLookupTexture();
        block.textures[2] = getFP6_8PackedTexture();
        block.enableBlending(true);
        block.setSrcBlend(1);
        block.setDstBlend(1);
        block.enableDepthWrite(false);
        block.zFunc = 3;
        made = true;
    }
    Driver3D::CTexture* coords = ctx->viewSpaceCoordTarget.get();
    if (coords)
    {
        coords->addressU = coords->addressV = Driver3D::TADDRESS_CLAMP;
        coords->minFilter = coords->magFilter = coords->mipFilter = Driver3D::TFILTER_POINT;
        coords->addressChanged = coords->filterChanged = true;
    }
    block.textures[3] = coords;

    const float w = float(std::max(1, driver->getBackBufferWidth()));
    const float h = float(std::max(1, driver->getBackBufferHeight()));
    driver->setVertexShaderConstant4f(4, 1.f + 0.9f / w, 1.f + 0.9f / h, 0.f, 0.f);
    const Util::CVector centre = ctx->frustum->volume.getInvMatrix() * getWorldPosition();
    driver->setPixelShaderConstant4f(0, centre.x, centre.y, centre.z, 1.f);
    driver->setPixelShaderConstant4f(1, 1.f / sourceRadius, 0.f, 0.f, 0.f);

    drawPenumbraWedges(ctx, casters, block, false);
    drawPenumbraWedges(ctx, casters, block, true);
    // The static block must not keep the view's target alive.
    block.textures[3] = nullptr;
}

// ---------------------------------------------------------------- wedges

bool COmniLight::buildPenumbraWedge(const Util::CVector& a, const Util::CVector& b, const Util::CVector& l,
                                    float r, bool second, Util::CVector out[9], int& f)
{
    const float dA = (a - l).norm(), dB = (b - l).norm();
    Util::CVector w0, q, c;
    if (dA < dB)
    {
        f = 1;
        w0 = dB == 0.f ? l : l + (b - l) * std::sqrt(dA / dB);
        q = a;
        c = w0;
    }
    else
    {
        f = 0;
        w0 = dA == 0.f ? l : l + (a - l) * std::sqrt(dB / dA);
        q = w0;
        c = b;
    }
    // q and c lie at the same distance from the light; the wedge needs them
    // apart and off the light's centre, or its planes are undefined.
    const Util::CVector qc = q - c;
    const Util::CVector mid = (q + c) * 0.5f - l;
    const float scale = std::max(dA, dB);
    const float tiny = 1e-6f * scale;
    if (!(qc.norm() > tiny) || !(mid.norm() > tiny))
        return false;
    const Util::CVector s = qc.normed() * r;
    const Util::CVector n = mid.normed();
    const Util::CVector t = cross(n, s);
    if (!(t.norm() > 1e-6f * r))
        return false;
    auto X = [&](const Util::CVector& p, const Util::CVector& d)
    { return p + (p - l + d) * VolumeExtrusion; };
    out[0] = w0;
    out[1] = a;
    out[2] = b;
    out[3] = l + (a - l) * VolumeExtrusion;
    out[4] = l + (b - l) * VolumeExtrusion;
    out[5] = X(q, s);
    out[6] = X(c, -s);
    out[7] = second ? X(q, s + t) : X(q, s - t);
    out[8] = second ? X(c, -s + t) : X(c, -s - t);
    for (int i = 0; i < 9; ++i)
        if (!finite(out[i]))
            return false;
    return true;
}

void COmniLight::getPenumbraWedgeIndices(int f, uint16_t out[42])
{
    const uint16_t g = f ? 1 : 0;
    const uint16_t g3 = f ? 3 : 1, g1 = f ? 1 : 5, g5 = f ? 5 : 1, g7 = f ? 7 : 3, g2 = f ? 2 : 7;
    const uint16_t h = uint16_t(2 * (1 - g));
    // clang-format off
    const uint16_t list[42] = {0, 2, 1,    1, 2, 4,    1, 4, 3,    g, g3, 5,
                               g1, g5, g7, 0, uint16_t(g + 5), g2, 2, 6, 4,
                               h, 8, 6,    g, 7, 8,    g, 8, h,    5, 3, 7,
                               3, 8, 7,    3, 4, 8,    4, 6, 8};
    // clang-format on
    std::copy(list, list + 42, out);
}

void COmniLight::drawPenumbraWedges(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters,
                                    const Driver3D::CStateBlock& block, bool second)
{
    Driver3D::IDriver* driver = ctx->driver;
    if (casters.empty())
        return;

    // Per caster: the wedges it gave (degenerate edges give none), and for
    // each wedge its edge in camera space (the coverage program's c3 and c4).
    struct CWedgeRange
    {
        uint32_t firstVertex, firstIndex, wedges;
    };
    static std::vector<CWedgeRange> ranges;
    static std::vector<Util::CVector> edgeEnds; // a, b per wedge, in the caster's space
    ranges.clear();
    edgeEnds.clear();
    uint32_t total = 0;
    for (CLightInfo* link : casters)
    {
        const Util::CVector& l = getLinkLightPosition(link);
        ensureSilhouette(ctx, link, l);
        total += uint32_t(link->silhouettePoints.size() / 2);
    }
    if (total == 0)
        return;
    Util::CVector* vertices = nullptr;
    uint16_t* indices = nullptr;
    if (!lockVolumeBuffers(driver, total * WedgeVertices, total * WedgeIndices, vertices, indices))
        return;
    uint32_t written = 0;
    for (CLightInfo* link : casters)
    {
        const Util::CVector& l = link->lightPosition;
        const std::vector<Util::CVector>& points = link->silhouettePoints;
        CWedgeRange r{written * WedgeVertices, written * WedgeIndices, 0};
        for (size_t e = 0; e + 1 < points.size(); e += 2)
        {
            const uint32_t at = written + r.wedges;
            int f = 0;
            if (!buildPenumbraWedge(points[e], points[e + 1], l, sourceRadius, second,
                                    vertices + at * WedgeVertices, f))
                continue;
            // Indices count from the wedge's batch (see MaxWedgesPerBatch).
            uint16_t local[WedgeIndices];
            getPenumbraWedgeIndices(f, local);
            const uint16_t base = uint16_t(WedgeVertices * (r.wedges % MaxWedgesPerBatch));
            uint16_t* ix = indices + at * WedgeIndices;
            for (uint32_t k = 0; k < WedgeIndices; ++k)
                ix[k] = uint16_t(base + local[k]);
            edgeEnds.push_back(points[e]);
            edgeEnds.push_back(points[e + 1]);
            ++r.wedges;
        }
        written += r.wedges;
        ranges.push_back(r);
    }
    volumeVertexBuffer->unlock();
    volumeIndexBuffer->unlock();

    // Draw 1 and 3 see the wedge's outer faces: clockwise on the first call,
    // whose half-wedge has the index list's own winding; the second call's
    // half lies across the hard shadow's plane and so turns its faces over.
    const int outerCull = second ? 0 : 1;
    const int innerCull = second ? 1 : 0;
    Driver3D::CStateBlock mark = block;
    mark.stencilRef = 1;
    mark.setBlendOp(second ? 0 : 2);
    mark.enableStencil(true);
    Driver3D::CStateBlock enter = mark, leave = mark, cover = mark;
    enter.pixelShader = nullptr;
    enter.setColorWriteMask(0);
    enter.stencilFunc = 7;
    enter.stencilZFail = 7;
    enter.stencilPass = 1;
    enter.setCullMode(outerCull);
    leave.pixelShader = nullptr;
    leave.setColorWriteMask(0);
    leave.stencilFunc = 7;
    leave.stencilZFail = 6;
    leave.stencilPass = 0;
    leave.setCullMode(innerCull);
    cover.setColorWriteMask(15);
    cover.stencilFunc = 2;
    cover.stencilFail = cover.stencilZFail = cover.stencilPass = 0;
    cover.setCullMode(outerCull);

    driver->setVertexBuffer(volumeVertexBuffer);
    uint32_t wedge = 0;
    for (size_t c = 0; c < casters.size(); ++c)
    {
        CInstance* caster = casters[c]->getInstance();
        const CWedgeRange& r = ranges[c];
        if (r.wedges == 0)
            continue;
        driver->setWorldMatrix(caster->kind == 1 ? Util::CMatrix34::Identity : caster->getWorldMatrix());
        driver->setWorldViewProjConstants(0);
        for (uint32_t i = 0; i < r.wedges; ++i, ++wedge)
        {
            const uint32_t batchStart = i - i % MaxWedgesPerBatch;
            const uint32_t baseVertex = r.firstVertex + batchStart * WedgeVertices;
            const uint32_t firstIndex = r.firstIndex + i * WedgeIndices;
            driver->setStateBlock(enter);
            driver->drawIndexedTriList(volumeIndexBuffer, firstIndex, WedgeIndices / 3, baseVertex);
            driver->setStateBlock(leave);
            driver->drawIndexedTriList(volumeIndexBuffer, firstIndex, WedgeIndices / 3, baseVertex);
            const Util::CVector a = toCamera(ctx, caster, edgeEnds[2 * wedge]);
            const Util::CVector b = toCamera(ctx, caster, edgeEnds[2 * wedge + 1]);
            driver->setPixelShaderConstant4f(3, a.x, a.y, a.z, 1.f);
            driver->setPixelShaderConstant4f(4, b.x, b.y, b.z, 1.f);
            driver->setStateBlock(cover);
            driver->drawIndexedTriList(volumeIndexBuffer, firstIndex, WedgeIndices / 3, baseVertex);
        }
    }
}
} // namespace Engine
