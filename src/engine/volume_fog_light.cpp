#include "engine/volume_fog_light.h"

#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/mesh.h"
#include "engine/probe_instance_base.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/volume.h"
#include "util/stream.h"

namespace Engine
{
namespace
{
// Cull ids of the fog passes: 0 draws the back faces, 1 the front faces.
constexpr int DrawBackFaces = Driver3D::CULL_CW;
constexpr int DrawFrontFaces = Driver3D::CULL_CCW;

void setStencil(Driver3D::CStateBlock& block, int func, int op, uint8_t ref)
{
    block.enableStencil(true);
    block.stencilFunc = func;
    block.stencilFail = op;
    block.stencilZFail = op;
    block.stencilPass = op;
    block.stencilRef = ref;
}

// The world plane p as a plane of the space that `world` maps to world:
// dot(p, world x) for a local point x.
Util::CVector4 planeInLocalSpace(const Util::CPlane& p, const Util::CMatrix34& world)
{
    float n[3];
    for (int j = 0; j < 3; ++j)
        n[j] = p.a * world.m(0, j) + p.b * world.m(1, j) + p.c * world.m(2, j);
    return Util::CVector4(n[0], n[1], n[2], p.d + p.a * world.t.x + p.b * world.t.y + p.c * world.t.z);
}
} // namespace

Driver3D::CStateBlock CVolumeFogLight::fogAlphaBlock;
Driver3D::CStateBlock CVolumeFogLight::fogCompositeBlock;

CVolumeFogLight::CVolumeFogLight() = default;
CVolumeFogLight::~CVolumeFogLight() = default;

void CVolumeFogLight::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    CLight::serial(stream);
    if (stream.isWriting())
    {
        stream.serialRGBA(fogColor);
        stream.serial(fogDepth);
        stream.serialPtr(volume);
        return;
    }
    // Read everything first; the light keeps its values when a read fails.
    // The volume is drawn as a mesh, so another model class is refused here
    // (by the stream, as an unexpected class) instead of being used as one.
    Util::CRGBA readColour;
    float readDepth = 0.f;
    Util::CSmartPtr<CMesh> readVolume;
    stream.serialRGBA(readColour);
    stream.serial(readDepth);
    stream.serialPtr(readVolume);
    fogColor = readColour;
    fogDepth = readDepth;
    volume = readVolume;
    boxDirty = 1;
}

void CVolumeFogLight::computeWorldBBox(Util::CAABBox& box)
{
    if (!volume)
    {
        box = Util::CAABBox(worldMatrix.t, worldMatrix.t);
        return;
    }
    box = volume->getLocalBBox().transformed(worldMatrix);
}

void CVolumeFogLight::createStateBlocks()
{
    static bool created = false;
    if (created)
        return;
    created = true;

    fogAlphaBlock = Driver3D::CStateBlock();
    fogAlphaBlock.setColorWriteMask(8);
    Util::CSmartPtr<Driver3D::CTexture> ramp(createRampTexture());
    fogAlphaBlock.setTexture(ramp.get());
    fogAlphaBlock.setColorStage(0, Driver3D::TA_TEXTURE, fogAlphaBlock.getColorArg2(0),
                                Driver3D::TOP_SELECTARG1);
    fogAlphaBlock.setAlphaStage(0, Driver3D::TA_TEXTURE, fogAlphaBlock.getAlphaArg2(0),
                                Driver3D::TOP_SELECTARG1);
    fogAlphaBlock.enableDepthWrite(false);
    fogAlphaBlock.enableDepthTest(true);
    fogAlphaBlock.zFunc = Driver3D::CMP_LESSEQUAL;
    fogAlphaBlock.setSrcBlend(Driver3D::BF_SRCALPHA);
    fogAlphaBlock.setDstBlend(Driver3D::BF_DESTALPHA);

    fogCompositeBlock = Driver3D::CStateBlock();
    fogCompositeBlock.setConstantColor(Util::CRGBA(255, 255, 255, 255));
    fogCompositeBlock.enableDepthWrite(false);
    fogCompositeBlock.enableDepthTest(true);
    fogCompositeBlock.enableBlending(true);
    fogCompositeBlock.setSrcBlend(Driver3D::BF_DESTALPHA);
    fogCompositeBlock.setDstBlend(Driver3D::BF_INVDESTALPHA);
}

float CVolumeFogLight::computeCentreDepth(CSceneRenderContext* ctx)
{
    const Util::CAABBox& local = volume->getLocalBBox();
    const Util::CVector localCentre = (local.min + local.max) * 0.5f;
    const Util::CVector centre = worldMatrix.m * localCentre + worldMatrix.t;
    const Util::CMatrix34& camera = ctx->frustum->volume.getMatrix();
    const Util::CVector forward(camera.m(0, 2), camera.m(1, 2), camera.m(2, 2));
    const Util::CVector offset = centre - camera.t;
    return offset.x * forward.x + offset.y * forward.y + offset.z * forward.z;
}

Util::CPlane CVolumeFogLight::computeFogGradient(CSceneRenderContext* ctx, float d) const
{
    const float start = d - fogDepth, end = d + fogDepth;
    const float s = end == start ? 1.f : 1.f / (end - start);
    const Util::CPlane view(0.f, 0.f, s, -start * s);
    return transformPlane(view, ctx->frustum->volume.getMatrix());
}

float CVolumeFogLight::computeNearFogCoordinate(float nearDepth, float d) const
{
    // With no fog depth the ramp is a step at d, and the camera counts as
    // inside only while the centre lies behind it: the near plane is past
    // the step, so it sees the full fog.
    if (fogDepth == 0.f)
        return 1.f;
    return (nearDepth - (d - fogDepth)) / (2.f * fogDepth);
}

void CVolumeFogLight::setupVertexStage(CSceneRenderContext* ctx, const Util::CPlane& gradient)
{
    Driver3D::IDriver* driver = ctx->driver;
    driver->setVertexShader(&volumeFogVertexShader);
    driver->setWorldMatrix(worldMatrix);
    driver->setWorldViewProjConstants(0);
    const Util::CVector4 local = planeInLocalSpace(gradient, worldMatrix);
    driver->setVertexShaderConstant4f(4, local.x, local.y, local.z, local.w);
}

void CVolumeFogLight::drawLinkedInstances(CSceneRenderContext* ctx)
{
    CMaterial* shaderSet = ctx->volumeFogMaterial.get();
    CScenePassRecord* record = ctx->currentPassRecord ? ctx->currentPassRecord : &ctx->passRecords[0];
    CRenderBlockRows* rows = ctx->currentScene ? ctx->currentScene->renderBlockRows : nullptr;
    bool blocksAdded = false;
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
    {
        CInstance* instance = link->getInstance();
        if (!instance || instance->hidden)
            continue;
        if (instance->kind == 1)
        {
            if (rows)
            {
                instance->addSecondPassBlocks(rows, record->rowLists);
                blocksAdded = true;
            }
        }
        else
        {
            instance->setupWorldMatrix(ctx);
            instance->renderBasePass(ctx, shaderSet);
        }
    }
    if (!blocksAdded)
        return;
    bool any = false;
    for (const std::vector<CRowListEntry>& row : record->rowLists)
        for (const CRowListEntry& entry : row)
            any = any || entry.count > 0;
    if (any)
        rows->renderRow(ctx, 0, record->rowLists, nullptr, 0, false, shaderSet);
}

bool CVolumeFogLight::renderFog(CSceneRenderContext* ctx)
{
    if (!volume || !ctx->driver || !ctx->frustum)
        return false;
    Driver3D::IDriver* driver = ctx->driver;

    // 1. Device buffers of the volume.
    if (!volume->hasVertexBuffer())
        volume->setupMaterials(ctx, 0);

    // 2. Screen rectangle.
    CScreenRect rect;
    if (!computeScreenRect(ctx, rect) || !intersectRect(rect, ctx->scissor))
        return false;
    driver->setScissor(rect.x, rect.y, rect.width, rect.height);

    // 3 and 4. Centre depth and the fog gradient.
    const float d = computeCentreDepth(ctx);
    const bool inside = d < fogDepth;
    const Util::CPlane gradient = computeFogGradient(ctx, d);
    ctx->volumeFogGradient() = Util::CVector4(gradient.a, gradient.b, gradient.c, gradient.d);

    createStateBlocks();
    Driver3D::CStateBlock& alpha = fogAlphaBlock;
    Driver3D::CStateBlock& composite = fogCompositeBlock;

    // 5. Vertex stage.
    driver->setVertexShaderConstant4f(5, 0.f, 0.f, 0.f, 0.f);
    setupVertexStage(ctx, gradient);

    // 6. Back faces: alpha = ramp at the far side of the fog.
    alpha.enableBlending(false);
    alpha.enableStencil(false);
    alpha.setCullMode(DrawBackFaces);
    if (inside)
        setStencil(alpha, Driver3D::CMP_ALWAYS, Driver3D::SOP_REPLACE, 2);
    alpha.enableDepthTest(false);
    driver->setStateBlock(alpha);
    volume->drawGeometry(ctx, nullptr);
    alpha.enableDepthTest(true);

    // 7. Geometry inside the fog keeps the nearer (smaller) fog amount.
    alpha.enableStencil(false);
    alpha.enableBlending(true);
    alpha.setBlendOp(Driver3D::BO_MIN);
    alpha.setCullMode(DrawFrontFaces);
    drawLinkedInstances(ctx);

    // 8. Front faces subtract the fog in front of the volume.
    setupVertexStage(ctx, gradient);
    alpha.setBlendOp(Driver3D::BO_REVSUBTRACT);
    if (inside)
        setStencil(alpha, Driver3D::CMP_ALWAYS, Driver3D::SOP_REPLACE, 1);
    driver->setStateBlock(alpha);
    volume->drawGeometry(ctx, nullptr);

    // 9. Fog colour.
    composite.setTextureFactor(fogColor);

    // 10. Inside: where only back faces were seen, the near plane stands in
    // for the front faces.
    if (inside)
    {
        alpha.setCullMode(DrawBackFaces);
        setStencil(alpha, Driver3D::CMP_EQUAL, Driver3D::SOP_KEEP, 2);
        alpha.enableDepthTest(false);
        driver->setVertexShaderConstant4f(4, 0.f, 0.f, 0.f, computeNearFogCoordinate(ctx->frustum->near, d));
        driver->setStateBlock(alpha);
        volume->drawGeometry(ctx, nullptr);
        alpha.enableDepthTest(true);

        driver->setVertexShader(nullptr);
        setStencil(composite, Driver3D::CMP_EQUAL, Driver3D::SOP_KEEP, 2);
        composite.setCullMode(DrawBackFaces);
        composite.enableDepthTest(false);
        driver->setStateBlock(composite);
        volume->drawGeometry(ctx, nullptr);
        composite.stencilRef = 1;
        composite.setCullMode(DrawFrontFaces);
        composite.enableDepthTest(true);
    }

    // 11. Composite through the front faces.
    driver->setVertexShader(nullptr);
    driver->setStateBlock(composite);
    volume->drawGeometry(ctx, nullptr);
    composite.enableStencil(false);
    return true;
}
} // namespace Engine
