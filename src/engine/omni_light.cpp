/*
 * Holds the parts of the light that do not draw: bounds, animation, load and save, the choice of
 * lit instances and the lookup textures. Loading ends in rebuildFrustum, which keeps a frustum for
 * spot lights alone; updateWorldMatrix then places that frustum in the world, and affectsBBox and
 * queryLitInstances test against it. A spot's frustum is therefore usable only after both steps
 * have run. The lookup textures belong to no light: they are built on first request and then
 * shared.
 */
#include "engine/omni_light.h"

#include "driver3d/index_buffer.h"
#include "driver3d/vertex_buffer.h"
#include "engine/layout.h"
#include "engine/light_material.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/node.h"
#include "sl/shading_context.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace Engine
{
COmniLight::~COmniLight()
{
    delete volumeVertexBuffer;
    delete volumeIndexBuffer;
    delete frustum;
    spotTexture = nullptr;
    lightMaterial = nullptr;
}

void COmniLight::enableAnimation(bool on)
{
    // Asking for the state the light already has changes nothing, so a second
    // enableAnimation(true) keeps the running animation instead of restarting it.
    if (on == (animation != nullptr))
        return;
    delete animation;
    animation = nullptr;
    if (!on)
        return;
    // The kind is looked at only here. An omni light takes the base class's animation, a spot
    // takes one that also aims it, and for another kind animation stays null after the delete
    // above.
    if (kind == KindOmni)
        CTransformable::enableAnimation(true);
    else if (kind == KindSpot)
        animation = new CAnimSpot(this);
}

// The box encloses the whole sphere of the radius, for a spot too, whose cone fills only part of
// it. A light at z = 5 with radius 10 spans z from -5 to 15.
void COmniLight::getWorldBBox(Util::CAABBox& out)
{
    const Util::CVector half(radius, radius, radius);
    out.min = worldMatrix.t - half;
    out.max = worldMatrix.t + half;
}

void COmniLight::computeWorldBBox(Util::CAABBox& box)
{
    getWorldBBox(box);
    // Only a static light is cut down to its clip box. Where the two boxes do not meet, the result
    // has min above max on that axis.
    if (staticKind() != 1)
        return;
    box.min.x = std::max(box.min.x, clipBox.min.x);
    box.min.y = std::max(box.min.y, clipBox.min.y);
    box.min.z = std::max(box.min.z, clipBox.min.z);
    box.max.x = std::min(box.max.x, clipBox.max.x);
    box.max.y = std::min(box.max.y, clipBox.max.y);
    box.max.z = std::min(box.max.z, clipBox.max.z);
}

void COmniLight::updateWorldMatrix()
{
    // The base call must come first, because the frustum placement and the inverse below are both
    // taken from the new worldMatrix.
    CLight::updateWorldMatrix();
    if (kind != KindSpot || !frustum)
        return;
    frustum->volume.setMatrix(worldMatrix);
    const CFrustumValues& f = frustumValues;
    // Scales light space so that the frustum's sides land where |x| = z and |y| = z. With near 1
    // and right 2, the edge point x = 2, z = 1 becomes x = 1, z = 1. Only right and top are used,
    // which presumes a symmetric frustum.
    const Util::CMatrix34 scale(Util::CMatrix3(Util::CVector(f.near / f.right, 0.f, 0.f),
                                               Util::CVector(0.f, f.near / f.top, 0.f),
                                               Util::CVector(0.f, 0.f, 1.f)),
                                Util::CVector());
    spotMatrix = scale * getInvWorldMatrix();
}

// Keeps the rule that a light has a frustum exactly when it is a spot. Call it after any change of
// kind or frustumValues; it sets the shape only, and updateWorldMatrix supplies the placement.
void COmniLight::rebuildFrustum()
{
    if (kind == KindSpot)
    {
        if (!frustum)
            frustum = new CFrustum;
        frustum->set(frustumValues);
    }
    else
    {
        delete frustum;
        frustum = nullptr;
    }
}

void COmniLight::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    CLight::serial(stream);
    if (stream.isWriting())
    {
        // The order of these calls is the stream format. The reading half below must follow it
        // field by field, with the same conditions around the clip box and the spot data.
        stream.serialRGBA(colour);
        stream.serial(radius);
        stream.serialPtr(lightMaterial);
        stream.serial(sourceRadius);
        if (staticKind() == 1)
        {
            stream.serial(clipBox.min.x), stream.serial(clipBox.min.y), stream.serial(clipBox.min.z);
            stream.serial(clipBox.max.x), stream.serial(clipBox.max.y), stream.serial(clipBox.max.z);
        }
        stream.serial(kind);
        if (kind == KindSpot)
        {
            stream.serialPtr(spotTexture);
            CFrustumValues& f = frustumValues;
            stream.serial(f.left), stream.serial(f.right), stream.serial(f.top);
            stream.serial(f.bottom), stream.serial(f.near), stream.serial(f.far);
        }
        stream.serial(shadowMapSize);
        stream.serial(attenuationOn);
        stream.serial(depthBias);
        stream.serial(invertCullInShadowMap);
        return;
    }

    // Read everything first; the light keeps its values when a read fails.
    Util::CRGBA readColour;
    float readRadius = 0.f, readSourceRadius = 0.f;
    Util::CSmartPtr<CLightMaterialBase> readMaterial;
    // Starts from the current value, as do the spot texture and the frustum values below: a stream
    // that does not carry these fields leaves them unchanged.
    Util::CAABBox readClip = clipBox;
    int32_t readKind = 0;
    Util::CSmartPtr<Driver3D::CTexture> readSpot = spotTexture;
    CFrustumValues readFrustum = frustumValues;
    stream.serialRGBA(readColour);
    stream.serial(readRadius);
    stream.serialPtr(readMaterial);
    stream.serial(readSourceRadius);
    if (staticKind() == 1)
    {
        stream.serial(readClip.min.x), stream.serial(readClip.min.y), stream.serial(readClip.min.z);
        stream.serial(readClip.max.x), stream.serial(readClip.max.y), stream.serial(readClip.max.z);
    }
    stream.serial(readKind);
    // Any other kind would leave the light querying nothing (and linking
    // whatever the shared candidate list held last).
    if (readKind != KindOmni && readKind != KindSpot)
        throw Util::EStreamFormat("Light " + describe() + " has unknown kind " + std::to_string(readKind));
    if (readKind == KindSpot)
    {
        stream.serialPtr(readSpot);
        CFrustumValues& f = readFrustum;
        stream.serial(f.left), stream.serial(f.right), stream.serial(f.top);
        stream.serial(f.bottom), stream.serial(f.near), stream.serial(f.far);
    }
    uint32_t readShadowMapSize = 0;
    uint8_t readAttenuation = 0, readInvertCull = 0;
    float readDepthBias = 0.f;
    stream.serial(readShadowMapSize);
    stream.serial(readAttenuation);
    stream.serial(readDepthBias);
    stream.serial(readInvertCull);

    colour = readColour;
    radius = readRadius;
    lightMaterial = readMaterial;
    sourceRadius = readSourceRadius;
    clipBox = readClip;
    kind = readKind;
    spotTexture = readSpot;
    frustumValues = readFrustum;
    shadowMapSize = readShadowMapSize;
    attenuationOn = readAttenuation;
    depthBias = readDepthBias;
    invertCullInShadowMap = readInvertCull;
    // Must follow the assignments of kind and frustumValues, since it creates, reshapes or deletes
    // the frustum from them.
    rebuildFrustum();
}

int COmniLight::getRenderOrderKey(CSceneRenderContext* ctx)
{
    // -1 means not yet computed. The key is the number of different textures in the material's
    // shader tree, so a texture used twice counts once, and a light without material or tree gets
    // 0. Later calls return the stored key without asking for the shader.
    if (renderOrderKey != -1)
        return renderOrderKey;
    renderOrderKey = 0;
    if (lightMaterial)
    {
        Util::CSmartPtr<SL::CNode> tree = lightMaterial->getShader(ctx);
        if (tree)
        {
            std::set<SL::CShaderTexture*> textures;
            tree->collectTextures(textures);
            renderOrderKey = int32_t(textures.size());
        }
    }
    return renderOrderKey;
}

bool COmniLight::affectsBBox(const Util::CAABBox& box)
{
    // A spot tests its cone, which rejects boxes that lie inside the radius but outside the beam.
    // Without a frustum it falls back to the base test.
    if (kind == KindSpot && frustum)
        return frustum->volume.intersectsBox(box);
    return CLight::affectsBBox(box);
}

void COmniLight::queryLitInstances(std::vector<CInstance*>& out)
{
    if (kind == KindOmni)
    {
        CLight::queryLitInstances(out);
        return;
    }
    // Cleared before the checks, so a spot that lacks its frustum, scene or layout returns an
    // empty list and not the caller's old entries.
    out.clear();
    if (kind == KindSpot && frustum && scene && scene->instanceLayout)
        scene->instanceLayout->selectVisible(*frustum, out, false);
}

// ---------------------------------------------------------------- animation

void COmniLight::CAnimSpot::update()
{
    if (!light)
        return;
    // The whole matrix is replaced, so one set by hand on an animated spot lasts only until the
    // next update.
    light->setMatrix(lookAtFrame());
}

// ---------------------------------------------------------------- lookup textures

void COmniLight::CAngleLookupTexFn::eval(Util::CRGBA& colour, const Util::CVector& direction)
{
    // Only the direction's angle around the z axis matters; z itself is ignored.
    const double x = direction.x, y = direction.y;
    const double length = std::sqrt(x * x + y * y);
    // On the z axis the angle is undefined: take 0. Rounding can push the
    // cosine just outside [-1, 1].
    double angle = length > 0.0 ? std::acos(std::clamp(x / length, -1.0, 1.0)) : 0.0;
    // acos covers just the upper half turn, so directions with negative y are mirrored into the
    // other half. For (0, -1) the angle is 4.712 instead of 1.571, and the stored value is 191.
    if (y < 0.0)
        angle = 6.28318530717958 - angle;
    const int value = std::clamp(int(angle * 40.58451048843335), 0, 255);
    colour = Util::CRGBA(value, value, value, value);
}

void COmniLight::CAreaLookupTexFn::eval(Util::CRGBA& colour, float u, float v)
{
    // Distance between two positions on a circle of length 1, going the shorter way round. For u =
    // 0.875 and v = 0.125 the difference 0.75 folds to 0.25, stored as 63; the largest result is
    // 127.
    float d = std::fabs(u - v);
    if (d >= 0.5f)
        d = 1.f - d;
    const int value = int(d * 255.f);
    colour = Util::CRGBA(value, value, value, value);
}

void COmniLight::CFP6_8PackedTexFn::eval(Util::CRGBA& colour, float u, float v)
{
    // Splits a table index into four two-bit fields, lowest bits in red. Index 228 (binary
    // 11100100) gives 0, 1, 2, 3. The channels hold these small numbers unscaled.
    const int a = int(u * 255.f);
    colour = Util::CRGBA(a & 3, (a >> 2) & 3, (a >> 4) & 3, (a >> 6) & 3);
}

// CZRampPackedTexFn::eval lives with createZRampPackedTexture (lookup_textures.cpp).

Driver3D::CCubicTextureProc* COmniLight::getAngleLookupTexture()
{
    // The static pointer keeps a reference for the rest of the program, so callers may hold the
    // returned raw pointer without owning it. The other two getters work the same way.
    static Util::CSmartPtr<Driver3D::CCubicTextureProc> shared;
    if (!shared)
    {
        shared = new Driver3D::CCubicTextureProc(new CAngleLookupTexFn, 512, "*ANGLE_LOOKUP_TEX");
        shared->addressU = shared->addressV = shared->addressW = Driver3D::TADDRESS_CLAMP;
        // Point sampling matters at the seam, where the angle jumps from 255 back to 0: blending
        // the two would give a value near 127, the opposite direction.
        shared->minFilter = shared->magFilter = shared->mipFilter = Driver3D::TFILTER_POINT;
        // Read at computed coordinates: a mip level would average table entries.
        shared->mipmaps = false;
        shared->addressChanged = shared->filterChanged = true;
    }
    return shared;
}

Driver3D::CTexture2DProc* COmniLight::getAreaLookupTexture()
{
    static Util::CSmartPtr<Driver3D::CTexture2DProc> shared;
    if (!shared)
    {
        shared = new Driver3D::CTexture2DProc(new CAreaLookupTexFn, 256, 256, "*AREA_LOOKUP_TEX");
        shared->addressU = shared->addressV = Driver3D::TADDRESS_CLAMP;
        // Linear filtering is fine here because the folded distance has no jumps, unlike the angle
        // table.
        shared->minFilter = shared->magFilter = Driver3D::TFILTER_LINEAR;
        shared->mipFilter = Driver3D::TFILTER_POINT;
        // Read at computed coordinates: a mip level would average table entries.
        shared->mipmaps = false;
        shared->addressChanged = shared->filterChanged = true;
    }
    return shared;
}

Driver3D::CTexture2DProc* COmniLight::getFP6_8PackedTexture()
{
    static Util::CSmartPtr<Driver3D::CTexture2DProc> shared;
    if (!shared)
    {
        shared = new Driver3D::CTexture2DProc(new CFP6_8PackedTexFn, 256, 1, "*FP6_8_PACKED_TEX");
        shared->addressU = shared->addressV = Driver3D::TADDRESS_CLAMP;
        // Bit fields cannot be blended: halfway between index 3 (3, 0, 0, 0) and index 4 (0, 1, 0,
        // 0) lies no valid entry.
        shared->minFilter = shared->magFilter = shared->mipFilter = Driver3D::TFILTER_POINT;
        // Read at computed coordinates: a mip level would average table entries.
        shared->mipmaps = false;
        shared->addressChanged = shared->filterChanged = true;
    }
    return shared;
}

// ---------------------------------------------------------------- shader texture

Driver3D::CTexture* COmniLight::CVBufferShaderTexture::getTexture(SL::CShadingContext& ctx) const
{
    // Looked up at each call, so the shader texture follows whatever target the context holds and
    // yields null when it holds none.
    return ctx.vBufferTarget.get();
}
} // namespace Engine
