// Omni and spot lights: serial forms, boxes, the spot matrix, the spot's
// animation, its links, and the lookup-texture functions.
#include "driver3d/driver_loader.h"
#include "driver3d/texture_2d_file.h"
#include "engine/layout.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/shader_textures.h"
#include "sl/sl_util.h"
#include "engine_test_util.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Engine;
using EngineTest::CBoxInstance;
using Util::CAABBox;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CRGBA;
using Util::CVector;

namespace
{
void expectVectorNear(const CVector& a, const CVector& b, float eps, const char* what)
{
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

// The round trips create materials and textures while reading, so the classes of both libraries
// are registered before any test body runs.
struct OmniFixture : ::testing::Test
{
    OmniFixture()
    {
        Driver3D::registerClasses();
        Engine::registerClasses();
    }
    static std::vector<uint8_t> write(COmniLight& light)
    {
        Util::CMemoryStream out(true);
        // Object ids follow the order of writing, so two equal lights give equal bytes. The
        // comparison of the rewritten copy with the first stream depends on that.
        out.setSequentialIds(true);
        light.serial(out);
        return out.getBuffer();
    }
    // Reads into an existing light, so a test can also check what happens to values and objects
    // the light held before.
    static void read(COmniLight& light, const std::vector<uint8_t>& bytes)
    {
        Util::CMemoryStream in(false);
        in.setBuffer(bytes);
        light.serial(in);
    }
};
} // namespace

TEST_F(OmniFixture, RoundTripsOfOmniStaticAndSpotLights)
{
    // Omni.
    COmniLight omni;
    omni.name = "bulb";
    omni.colour = CRGBA(10, 20, 30, 40);
    omni.radius = 7.5f;
    omni.sourceRadius = 0.25f;
    omni.shadowMapSize = 512;
    omni.attenuationOn = 0;
    omni.depthBias = 0.02f;
    omni.invertCullInShadowMap = 0;
    omni.lightMaterial = new CLightMaterial(nullptr, true, false);
    const std::vector<uint8_t> bytes = write(omni);
    // The stream opens with a fixed four-byte mark. It is compared byte by byte so that the byte
    // order is pinned down too.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0x69, 0x6E, 0x6D, 0x6F}));
    COmniLight copy;
    read(copy, bytes);
    EXPECT_EQ(copy.name, "bulb");
    EXPECT_EQ(copy.colour, CRGBA(10, 20, 30, 40));
    EXPECT_EQ(copy.radius, 7.5f);
    EXPECT_EQ(copy.sourceRadius, 0.25f);
    EXPECT_EQ(copy.kind, 0);
    EXPECT_EQ(copy.shadowMapSize, 512u);
    EXPECT_EQ(copy.attenuationOn, 0);
    EXPECT_EQ(copy.depthBias, 0.02f);
    EXPECT_EQ(copy.invertCullInShadowMap, 0);
    ASSERT_TRUE(copy.lightMaterial);
    EXPECT_EQ(copy.lightMaterial->getClassName(), "CLightMaterial");
    EXPECT_EQ(copy.frustum, nullptr);
    // Writing the copy again and comparing all bytes also covers stored fields that have no check
    // of their own above.
    EXPECT_EQ(write(copy), bytes);

    // Static: the clip box is stored.
    COmniLight fixed;
    fixed.staticKind() = 1;
    fixed.clipBox = CAABBox(CVector(-1, -2, -3), CVector(4, 5, 6));
    const std::vector<uint8_t> fixedBytes = write(fixed);
    COmniLight moving;
    // The moving light gets the same box, so the difference in size can come only from staticKind.
    // It is 24 bytes: two corners of three 4-byte floats.
    moving.clipBox = fixed.clipBox;
    EXPECT_EQ(fixedBytes.size(), write(moving).size() + 24); // only a static light stores its clip box
    COmniLight fixedCopy;
    read(fixedCopy, fixedBytes);
    EXPECT_EQ(fixedCopy.staticKind(), 1);
    EXPECT_EQ(fixedCopy.clipBox.min, CVector(-1, -2, -3));
    EXPECT_EQ(fixedCopy.clipBox.max, CVector(4, 5, 6));

    // Spot: texture and frustum, and the frustum rebuilt from the six floats.
    COmniLight spot;
    spot.kind = COmniLight::KindSpot;
    spot.spotTexture = new Driver3D::CTexture2DFile("spot.tga", Driver3D::CTexture2DFile::RGBA);
    // The frustum of this spot is never built; just its six values go into the stream. The one
    // found in the copy was therefore made while reading. All six values are exact in binary, so
    // they are compared without a tolerance.
    spot.frustumValues = CFrustumValues{-0.5f, 0.5f, 0.25f, -0.25f, 0.5f, 40.f};
    COmniLight spotCopy;
    read(spotCopy, write(spot));
    EXPECT_EQ(spotCopy.kind, 1);
    ASSERT_TRUE(spotCopy.spotTexture);
    EXPECT_EQ(spotCopy.spotTexture->getFileName(), "spot.tga");
    ASSERT_NE(spotCopy.frustum, nullptr);
    const CFrustumValues v = spotCopy.frustum->getValues();
    EXPECT_EQ(v.left, -0.5f);
    EXPECT_EQ(v.right, 0.5f);
    EXPECT_EQ(v.top, 0.25f);
    EXPECT_EQ(v.bottom, -0.25f);
    EXPECT_EQ(v.near, 0.5f);
    EXPECT_EQ(v.far, 40.f);

    // Reading an omni light into the spot deletes its frustum.
    read(spotCopy, bytes);
    EXPECT_EQ(spotCopy.kind, 0);
    EXPECT_EQ(spotCopy.frustum, nullptr);
}

TEST_F(OmniFixture, UnknownKindIsRefusedAndTheLightKeepsItsValues)
{
    COmniLight odd;
    // Writing does not check the kind, which is how the test gets a stream holding a bad one; the
    // check sits on the reading side.
    odd.kind = 2;
    odd.radius = 9.f;
    const std::vector<uint8_t> bytes = write(odd);
    COmniLight light;
    light.radius = 3.f;
    EXPECT_THROW(read(light, bytes), Util::EStreamFormat);
    EXPECT_EQ(light.kind, 0);
    // The stream holds 9 and the light held 3, so a 3 here shows that the kind was refused before
    // any radius was taken over.
    EXPECT_EQ(light.radius, 3.f);
}

TEST(OmniLight, WorldBoxesAroundThePositionClippedForStaticLights)
{
    COmniLight light;
    light.radius = 2.f;
    light.worldMatrix.t = CVector(1, 2, 3);
    CAABBox box;
    light.getWorldBBox(box);
    // The box is the position plus and minus the radius on each axis: (1, 2, 3) with radius 2
    // gives (-1, 0, 1) to (3, 4, 5).
    EXPECT_EQ(box.min, CVector(-1, 0, 1));
    EXPECT_EQ(box.max, CVector(3, 4, 5));
    light.computeWorldBBox(box);
    EXPECT_EQ(box.min, CVector(-1, 0, 1)); // not static: no clip

    light.staticKind() = 1;
    // The result is the overlap of both boxes. The clip box raises the minimum x from -1 to 0 and
    // lowers the maximum x from 3 to 2 and z from 5 to 4; its maximum y of 10 lies beyond the
    // light's 4 and changes nothing.
    light.clipBox = CAABBox(CVector(0, 0, 0), CVector(2, 10, 4));
    light.computeWorldBBox(box);
    EXPECT_EQ(box.min, CVector(0, 0, 1));
    EXPECT_EQ(box.max, CVector(2, 4, 4));
    // getWorldBBox itself stays unclipped and uncached.
    light.worldMatrix.t = CVector(0, 0, 0);
    // The light was moved without marking anything dirty, and the new position still shows at
    // once. The minimum of -2 also lies outside the clip box of what is still a static light.
    light.getWorldBBox(box);
    EXPECT_EQ(box.min, CVector(-2, -2, -2));
}

TEST(OmniLight, SpotMatrixMapsTheNearRectangleToUnitSlopes)
{
    COmniLight spot;
    spot.kind = COmniLight::KindSpot;
    spot.frustumValues = CFrustumValues{-0.3f, 0.3f, 0.2f, -0.2f, 0.5f, 100.f};
    // The frustum has to exist before updateWorldMatrix, which places its volume; the last part of
    // the test compares the two matrices.
    spot.rebuildFrustum();
    // Rotated a quarter turn about y and moved.
    spot.localMatrix =
        CMatrix34(CMatrix3(CVector(0, 0, -1), CVector(0, 1, 0), CVector(1, 0, 0)), CVector(3, -2, 5));
    spot.updateWorldMatrix();
    const float corners[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const auto& c : corners)
    {
        const CVector lightSpace(c[0] * 0.3f, c[1] * 0.2f, 0.5f);
        // The world matrix takes the corner out of light space and the spot matrix brings it back,
        // scaled. The corner at x = 0.3 and z = 0.5 has a slope of 0.6, which must come out as 1
        // after the division by z.
        const CVector q = spot.spotMatrix * (spot.worldMatrix * lightSpace);
        EXPECT_NEAR(q.x / q.z, c[0], 1e-5f);
        EXPECT_NEAR(q.y / q.z, c[1], 1e-5f);
    }
    // The frustum volume follows the light.
    EngineTest::expectMatrixNear(spot.frustum->volume.getMatrix(), spot.worldMatrix, 0.f);
    // A point on the light's axis maps to the centre.
    const CVector axis = spot.spotMatrix * (spot.worldMatrix * CVector(0, 0, 7));
    EXPECT_NEAR(axis.x, 0.f, 1e-5f);
    EXPECT_NEAR(axis.y, 0.f, 1e-5f);
}

TEST(OmniLight, AnimationObjectPerKind)
{
    COmniLight omni;
    omni.enableAnimation(true);
    Anim::IAnimable* first = omni.getAnimation();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<CTransformable::CAnimTransform*>(first), nullptr);
    omni.enableAnimation(true);
    // Switching on an animation that is already on must keep the object, otherwise the keys it
    // holds would be lost.
    EXPECT_EQ(omni.getAnimation(), first);
    omni.enableAnimation(false);
    EXPECT_EQ(omni.getAnimation(), nullptr);

    COmniLight spot;
    spot.kind = COmniLight::KindSpot;
    spot.enableAnimation(true);
    auto* anim = dynamic_cast<COmniLight::CAnimSpot*>(spot.getAnimation());
    ASSERT_NE(anim, nullptr);
    // The order of the values is part of the interface, since callers fetch both names and values
    // by index.
    EXPECT_EQ(anim->getNumAnimatedValues(), 4);
    const char* names[4] = {"Pos", "TargetPos", "Roll", "FOV"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(anim->getAnimatedValueName(i), names[i]);
        EXPECT_NE(anim->getAnimatedValue(i), nullptr);
    }

    COmniLight other;
    other.kind = 5;
    other.enableAnimation(true);
    // A kind that is neither omni nor spot gets no animation object, so callers must expect null
    // even after switching it on.
    EXPECT_EQ(other.getAnimation(), nullptr);
}

TEST(OmniLight, SpotAnimationLooksAtTheTargetWithRoll)
{
    COmniLight spot;
    spot.kind = COmniLight::KindSpot;
    spot.enableAnimation(true);
    auto* anim = static_cast<COmniLight::CAnimSpot*>(spot.getAnimation());
    // The values are set directly, as if keys had been evaluated; update() then builds the light's
    // matrix from them.
    anim->pos.value = CVector(1, 2, 3);
    anim->targetPos.value = CVector(1, 2, 8);
    anim->roll.value = 1.5707963f;
    anim->fov.value = 2.f;
    anim->update();
    // Looking along +z with up +y gives the axes x, y, z; the roll of a
    // quarter turn turns them to I = (0, 1, 0), J = (-1, 0, 0).
    const CMatrix34& m = spot.getMatrix();
    expectVectorNear(m.m.getI(), CVector(0, 1, 0), 1e-6f, "I");
    expectVectorNear(m.m.getJ(), CVector(-1, 0, 0), 1e-6f, "J");
    expectVectorNear(m.m.getK(), CVector(0, 0, 1), 1e-6f, "K");
    EXPECT_EQ(m.t, CVector(1, 2, 3));

    // Straight up: the fall-back axis gives a frame too.
    anim->targetPos.value = CVector(1, 7, 3);
    anim->roll.value = 0.f;
    anim->update();
    expectVectorNear(spot.getMatrix().m.getK(), CVector(0, 1, 0), 1e-6f, "K up");
    EXPECT_NEAR(std::fabs(spot.getMatrix().m.getJ().z), 1.f, 1e-6f);
}

TEST(OmniLight, SpotLinksOnlyWhatItsFrustumSees)
{
    CSceneRenderContext ctx;
    CScene scene;
    scene.setInstanceLayout(new CLinearLayout);
    scene.setLightLayout(new CLinearLayout);
    auto* spot = new COmniLight;
    spot->kind = COmniLight::KindSpot;
    spot->radius = 10.f;
    // An extent of 0.1 at a near distance of 0.1 means slopes of 1, so at depth z the spot sees x
    // from -z to z.
    spot->frustumValues = CFrustumValues{-0.1f, 0.1f, 0.1f, -0.1f, 0.1f, 20.f};
    spot->rebuildFrustum();
    scene.addInstance(spot);
    spot->updateWorldMatrix();
    auto add = [&](const char* name, CVector at)
    {
        auto* instance = new CBoxInstance(name);
        instance->localBox = CAABBox(CVector(-0.2f, -0.2f, -0.2f), CVector(0.2f, 0.2f, 0.2f));
        instance->localMatrix.t = at;
        scene.addInstance(instance);
        instance->updateWorldMatrix();
        return instance;
    };
    CBoxInstance* ahead = add("ahead", CVector(0, 0, 5));
    add("behind", CVector(0, 0, -3)); // inside the radius, outside the frustum
    // The box starts at x = 3.8 while the frustum is just 2.2 wide at its far side, z = 2.2. Its
    // centre is about 4.5 from the light, well within the radius of 10, so the frustum alone keeps
    // it out.
    add("aside", CVector(4, 0, 2));   // likewise

    std::vector<CInstance*> found;
    spot->queryLitInstances(found);
    EXPECT_EQ(found, std::vector<CInstance*>{ahead});
    spot->updateInstanceLinks(&ctx);
    std::vector<CInstance*> linked;
    spot->getLinkedInstances(linked);
    EXPECT_EQ(linked, std::vector<CInstance*>{ahead});
    EXPECT_TRUE(spot->affectsBBox(CAABBox(CVector(-1, -1, 4), CVector(1, 1, 6))));
    EXPECT_FALSE(spot->affectsBBox(CAABBox(CVector(-1, -1, -4), CVector(1, 1, -2))));

    // The omni kind takes the whole box, and the query always starts empty.
    spot->kind = COmniLight::KindOmni;
    // The kind is changed by plain assignment, so the light's box is marked for recomputing by
    // hand before the next query.
    spot->boxDirty = 1;
    // Three nulls are put in first: a query that appended to them would return six entries. The
    // three expected are ahead, behind and aside; the light, though in the same scene, is not
    // among them.
    found.assign(3, nullptr);
    spot->queryLitInstances(found);
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(std::count(found.begin(), found.end(), nullptr), 0);
    spot->kind = 7;
    spot->queryLitInstances(found);
    EXPECT_TRUE(found.empty());
}

TEST(OmniLight, RenderOrderKeyCountsDistinctTexturesOnce)
{
    CSceneRenderContext ctx;
    COmniLight light;
    // A light without a material has a key of 0.
    EXPECT_EQ(light.getRenderOrderKey(&ctx), 0);
    EXPECT_EQ(light.renderOrderKey, 0);

    COmniLight textured;
    Util::CSmartPtr<SL::CShaderTexture> spot(new SL::CShaderTextureSpot);
    Util::CSmartPtr<SL::CShaderTexture> shadow(new SL::CShaderTextureShadowMap);
    // The tree has three lookups but two textures, since the spot texture is read twice with
    // different coordinates, so the key is 2 and not 3.
    Util::CSmartPtr<SL::CNode> tree =
        SL::add(SL::texLookup(SL::texCoord(0), spot),
                SL::mul(SL::texLookup(SL::texCoord(0), shadow), SL::texLookup(SL::texCoord(1), spot)));
    textured.lightMaterial = new CLightMaterial(tree, true, true);
    EXPECT_EQ(textured.getRenderOrderKey(&ctx), 2);
    // Never recomputed.
    static_cast<CLightMaterial*>(textured.lightMaterial.get())->tree = nullptr;
    EXPECT_EQ(textured.getRenderOrderKey(&ctx), 2);
}

TEST(OmniLookupTextures, FunctionTable)
{
    COmniLight::CAngleLookupTexFn angle;
    struct AngleCase
    {
        CVector direction;
        int expected;
    } angles[] = {
        {CVector(1, 0, 0.5f), 0},     {CVector(0, -1, -3), 191},        {CVector(0, 0, 1), 0},
        {CVector(0, 0, -1), 0},       {CVector(0, 1, 0), 63},           {CVector(-1, 0, 0), 127},
        {CVector(1, -1e-7f, 0), 254}, {CVector(1e-30f, 1e-30f, 1), 31},
    };
    for (const AngleCase& c : angles)
    {
        CRGBA texel;
        angle.eval(texel, c.direction);
        EXPECT_EQ(texel, CRGBA(c.expected, c.expected, c.expected, c.expected))
            << c.direction.x << ", " << c.direction.y << ", " << c.direction.z;
    }

    COmniLight::CAreaLookupTexFn area;
    // The distance between two angles given as fractions of a turn, taken the shorter way round. 0
    // and 0.75 differ by 0.75 directly but by 0.25 across the wrap, and 0.25 x 255 = 63.75 is cut
    // to 63. The order of the two does not matter.
    const float pairs[][2] = {{0.5f, 0.25f}, {0.25f, 0.5f}, {0.f, 0.75f}, {0.875f, 0.125f}};
    for (const auto& p : pairs)
    {
        CRGBA texel;
        area.eval(texel, p[0], p[1]);
        EXPECT_EQ(texel, CRGBA(63, 63, 63, 63)) << p[0] << ", " << p[1];
    }
    CRGBA zero;
    area.eval(zero, 0.3f, 0.3f);
    EXPECT_EQ(zero, CRGBA(0, 0, 0, 0));

    COmniLight::CFP6_8PackedTexFn packed;
    CRGBA full, half;
    packed.eval(full, 1.f, 0.f);
    // The 8-bit value is split into four 2-bit fields, lowest in R: 0.5 x 255 is cut to 127 = 3 +
    // 3 x 4 + 3 x 16 + 1 x 64. The second coordinate has no effect, as the texture is one row
    // high.
    packed.eval(half, 0.5f, 0.9f);
    EXPECT_EQ(full, CRGBA(3, 3, 3, 3));
    EXPECT_EQ(half, CRGBA(3, 3, 3, 1)); // 127

    COmniLight::CZRampPackedTexFn ramp;
    CRGBA top;
    ramp.eval(top, 1.f, 0.f);
    // The top depth is 2047, and R + 8 x G = 255 + 8 x 224 gives it back.
    EXPECT_EQ(top.R, 255);
    EXPECT_EQ(top.G, 0xE0);
    EXPECT_EQ(top.B, 0);
    EXPECT_EQ(top.A, 0);
    // dot3 with (0.125, 1, 0) decodes the 11-bit depth as a / 2040.
    for (int a = 0; a < 2048; ++a)
    {
        CRGBA texel;
        // The half step aims at the middle of each depth step, so float rounding cannot tip the
        // cut-off value into the step below. For the last one the argument is slightly above 1 and
        // must still give 2047.
        ramp.eval(texel, (float(a) + 0.5f) / 2047.f, 0.f);
        const double decoded = 0.125 * texel.R / 255.0 + texel.G / 255.0;
        ASSERT_NEAR(decoded, a / 2040.0, 1e-9) << a;
    }
}

TEST(OmniLookupTextures, SharedTexturesNamesSizesAndSampling)
{
    Driver3D::CCubicTextureProc* angle = COmniLight::getAngleLookupTexture();
    // A second call must return the same object, so all lights share one texture and it is built
    // once.
    EXPECT_EQ(angle, COmniLight::getAngleLookupTexture());
    EXPECT_EQ(angle->getShareName(), "*ANGLE_LOOKUP_TEX");
    EXPECT_EQ(angle->getSize(), 512u);
    EXPECT_EQ(angle->addressW, Driver3D::TADDRESS_CLAMP);
    EXPECT_EQ(angle->mipFilter, Driver3D::TFILTER_POINT);

    Driver3D::CTexture2DProc* area = COmniLight::getAreaLookupTexture();
    EXPECT_EQ(area->getShareName(), "*AREA_LOOKUP_TEX");
    EXPECT_EQ(area->getWidth(), 256);
    EXPECT_EQ(area->getHeight(), 256);
    // The distance between angles changes gradually from texel to texel, so blending neighbours
    // gives a sensible value in between.
    EXPECT_EQ(area->minFilter, Driver3D::TFILTER_LINEAR);
    EXPECT_EQ(area->magFilter, Driver3D::TFILTER_LINEAR);
    EXPECT_EQ(area->mipFilter, Driver3D::TFILTER_POINT);
    EXPECT_EQ(area->addressU, Driver3D::TADDRESS_CLAMP);

    Driver3D::CTexture2DProc* packed = COmniLight::getFP6_8PackedTexture();
    EXPECT_EQ(packed->getShareName(), "*FP6_8_PACKED_TEX");
    EXPECT_EQ(packed->getWidth(), 256);
    EXPECT_EQ(packed->getHeight(), 1);
    // Packed fields cannot be blended: 63 is stored as (3, 3, 3, 0) and its neighbour 64 as (0, 0,
    // 0, 1), and a mix of the two decodes to neither.
    EXPECT_EQ(packed->minFilter, Driver3D::TFILTER_POINT);
    EXPECT_EQ(packed->addressV, Driver3D::TADDRESS_CLAMP);
    // Texel x of the bitmap is the function at x / 256.
    const Util::CBitmap* bitmap = packed->getBitmap();
    ASSERT_NE(bitmap, nullptr);
}
