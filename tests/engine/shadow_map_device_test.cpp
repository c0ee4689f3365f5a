// Spot shadow maps through the device library, headless: a box between a
// spot light and a floor. The floor first gets an ambient colour (which also
// lays its depth for the light pass's equal test); the spot then adds
// N.L x attenuation x diffuse x colour wherever the shadow map sees the floor,
// nothing in the box's shadow. Both kinds of map are drawn: the depth packed
// as colour ("HardwareShadowMapEnabled" off) and the hardware depth texture
// that the lookup compares and filters itself (on, the default).
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/light_info.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"

#include "engine_device_util.h"

#include <d3d9_standin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
using EngineDeviceTest::opaque;
using EngineDeviceTest::to8;
using Util::CVector;

struct CWhite : Driver3D::ICubicTextureFn
{
    void eval(Util::CRGBA& colour, const Util::CVector&) override
    {
        colour = Util::CRGBA(255, 255, 255, 255);
    }
};

// A mesh of quads (four corners each, with one normal per quad), every
// triangle wound clockwise as seen from the side the normal points to.
Engine::CMesh* makeFacetMesh(const std::vector<std::pair<std::vector<CVector>, CVector>>& quads,
                             Engine::CMaterial* material)
{
    Engine::CMesh* mesh = new Engine::CMesh("quads");
    mesh->vertexFormat = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    mesh->stride = 24;
    std::vector<float> v;
    std::vector<uint16_t> indices;
    Util::CAABBox box(CVector(1e9f, 1e9f, 1e9f), CVector(-1e9f, -1e9f, -1e9f));
    for (const auto& [corners, n] : quads)
    {
        const uint16_t base = uint16_t(v.size() / 6);
        for (const CVector& c : corners)
        {
            v.insert(v.end(), {c.x, c.y, c.z, n.x, n.y, n.z});
            box.min = CVector(std::min(box.min.x, c.x), std::min(box.min.y, c.y), std::min(box.min.z, c.z));
            box.max = CVector(std::max(box.max.x, c.x), std::max(box.max.y, c.y), std::max(box.max.z, c.z));
        }
        uint16_t tri[6] = {0, 1, 2, 0, 2, 3};
        const CVector e1 = corners[1] - corners[0], e2 = corners[2] - corners[0];
        const CVector cross(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        // The device's front faces are clockwise seen from the side they
        // face (left-handed: the cross product of the edges points along
        // the normal); other pairs are reversed.
        if (cross.x * n.x + cross.y * n.y + cross.z * n.z < 0.f)
        {
            std::swap(tri[1], tri[2]);
            std::swap(tri[4], tri[5]);
        }
        for (uint16_t t : tri)
            indices.push_back(uint16_t(base + t));
    }
    mesh->vertexCount = uint32_t(v.size() / 6);
    mesh->vertices.resize(v.size() * sizeof(float));
    std::memcpy(mesh->vertices.data(), v.data(), mesh->vertices.size());
    mesh->bbox = box;
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = material;
    mesh->subMeshes[0].systemSet.indices = indices;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, int32_t(indices.size() / 3)}};
    return mesh;
}

// The six faces of the box [lo, hi] with outward normals.
std::vector<std::pair<std::vector<CVector>, CVector>> boxFaces(const CVector& lo, const CVector& hi)
{
    auto corner = [&](int i)
    { return CVector(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z); };
    return {
        {{corner(0), corner(1), corner(3), corner(2)}, CVector(-1, 0, 0)},
        {{corner(4), corner(6), corner(7), corner(5)}, CVector(1, 0, 0)},
        {{corner(0), corner(4), corner(5), corner(1)}, CVector(0, -1, 0)},
        {{corner(2), corner(3), corner(7), corner(6)}, CVector(0, 1, 0)},
        {{corner(0), corner(2), corner(6), corner(4)}, CVector(0, 0, -1)},
        {{corner(1), corner(5), corner(7), corner(3)}, CVector(0, 0, 1)},
    };
}

class ShadowMapDevice : public RealDriverFixture
{
protected:
    // The floor z = 8 spans the whole view (+-4 at depth 8, 8 pixels a unit);
    // the box lies half-way between the spot and the floor's centre.
    const CVector LightPos{-3.f, 0.f, 2.f};
    const CVector LightTarget{0.f, 0.f, 8.f};
    const float Radius = 12.f;
    const Util::CRGBA Colour{200, 150, 100, 255};
    const Util::CVector4 Diffuse{0.8f, 0.6f, 1.f, 1.f};
    const float Ambient = 0.2f;

    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;
    Engine::CScene scene;
    Util::CSmartPtr<Engine::CMaterial> litMaterial = new Engine::CMaterial;
    Util::CSmartPtr<Engine::CMaterial> ambientMaterial = new Engine::CMaterial;
    Util::CSmartPtr<Engine::CMesh> floorMesh, boxMesh;
    Engine::CMeshInstance* floor = nullptr;
    Engine::CMeshInstance* box = nullptr;
    std::unique_ptr<Engine::COmniLight> light;
    bool ps14 = false;
    bool ambientDrawnBefore = false; // an earlier light drew the instances' ambient (stamp B)

    void SetUp() override
    {
        if (ps14)
        {
            D3D9StandIn::TestHooks hooks;
            hooks.pixelShaderVersion = D3DPS_VERSION(1, 4);
            D3D9StandIn::setTestHooks(hooks);
        }
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        ctx.init();
        ctx.pixelShaderLevel = driver->getCaps().pixelShaderMajor >= 2 ? 1 : 0;
        ctx.shadingContext.driver = driver.get();
        ctx.hardwareShadowMaps() = 0; // the tests that want hardware maps say so
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 100.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
        ctx.currentScene = &scene;
        scene.shadowsEnabled = 1;

        litMaterial->desc.diffuse = SL::constant(Diffuse.x, Diffuse.y, Diffuse.z, Diffuse.w);
        ambientMaterial->desc.diffuse = SL::constant(Ambient, Ambient, Ambient, 1.f);
        floorMesh =
            makeFacetMesh({{{CVector(-4, -4, 8), CVector(4, -4, 8), CVector(4, 4, 8), CVector(-4, 4, 8)},
                            CVector(0, 0, -1)}},
                          litMaterial.get());
        boxMesh =
            makeFacetMesh(boxFaces(CVector(-2, -0.5f, 4.5f), CVector(-1, 0.5f, 5.5f)), litMaterial.get());
        floor = new Engine::CMeshInstance(floorMesh.get());
        box = new Engine::CMeshInstance(boxMesh.get());
        for (Engine::CMeshInstance* i : {floor, box})
        {
            scene.addInstance(i);
            i->markVisible();
        }
        floor->castsShadows() = 0;
        floor->receivesShadows() = 1;
        box->castsShadows() = 1;
        box->receivesShadows() = 0;
    }
    void TearDown() override
    {
        light.reset();
        ctx.releaseDeviceObjects();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
        D3D9StandIn::resetTestHooks();
    }

    // A spot at LightPos aimed at LightTarget, linked to the floor and the box.
    void makeLight(int mode, uint32_t mapSize)
    {
        light.reset(new Engine::COmniLight);
        Engine::COmniLight& l = *light;
        l.scene = &scene;
        l.kind = Engine::COmniLight::KindSpot;
        l.frustumValues = Engine::CFrustumValues{-0.6f, 0.6f, 0.6f, -0.6f, 0.5f, 20.5f};
        l.rebuildFrustum();
        l.radius = Radius;
        l.colour = Colour;
        l.lightingMode = mode;
        l.staticCasterMode = 1; // the pairs are treated as moving: the box casts into the map
        l.shadowMapSize = mapSize;
        l.depthBias = 0.01f;
        l.spotTexture = new Driver3D::CCubicTextureProc(new CWhite, 8, "*WHITE_SPOT_TEST");
        Util::CMatrix34 m;
        m.setLookAt(LightPos, LightTarget, 0.f, CVector(0, 1, 0), CVector(0, 0, 1));
        l.setMatrix(m);
        l.updateWorldMatrix();
        for (Engine::CMeshInstance* i : {floor, box})
        {
            auto* link = new Engine::CLightInfo;
            Engine::CLightInfo::link(link, i, &l, i->lightLinks, l.links);
        }
    }

    // Ambient and depth, then the light; the frame read back.
    std::vector<uint32_t> draw()
    {
        beginFrame();
        driver->setViewMatrix(camera.frustum.volume.getInvMatrix());
        ctx.applyDepthRange();
        ++scene.renderCounter; // a new frame of stamps
        for (Engine::CMeshInstance* i : {floor, box})
        {
            i->markVisible();
            i->setupWorldMatrix(&ctx);
            i->renderWithShader(
                &ctx, 0, ambientMaterial->getMaskedShader(&ctx, floorMesh->vertexFormat, 0, nullptr, 128));
            i->setStampA(); // the light pass adds to the ambient
            if (ambientDrawnBefore)
                i->setStampB();
        }
        light->renderLight(&ctx, false);
        driver->endScene();
        driver->setVertexShader(nullptr);
        std::vector<uint32_t> frame = readBack();
        EXPECT_EQ(frame.size(), size_t(width * height));
        return frame;
    }

    // The floor point under pixel (px, py)'s centre.
    static CVector floorPoint(int px, int py)
    {
        return CVector((float(px) + 0.5f - 32.f) / 8.f, (32.f - (float(py) + 0.5f)) / 8.f, 8.f);
    }
    // The unshadowed light's value at a floor point, per channel in 0-1.
    void litValue(const CVector& p, float out[3]) const
    {
        const CVector toLight = LightPos - p;
        const float d2 = toLight.x * toLight.x + toLight.y * toLight.y + toLight.z * toLight.z;
        const float nDotL = std::max(0.f, -toLight.z / std::sqrt(d2));
        const float k = nDotL * (1.f - std::min(1.f, d2 / (Radius * Radius)));
        const float c[3] = {Colour.R / 255.f, Colour.G / 255.f, Colour.B / 255.f};
        const float d[3] = {Diffuse.x, Diffuse.y, Diffuse.z};
        for (int i = 0; i < 3; ++i)
            out[i] = k * d[i] * c[i];
    }
    uint32_t expectedLit(const CVector& p) const
    {
        float l[3];
        litValue(p, l);
        return opaque(to8(Ambient + l[0]), to8(Ambient + l[1]), to8(Ambient + l[2]));
    }
    uint32_t ambientOnly() const { return opaque(to8(Ambient), to8(Ambient), to8(Ambient)); }

    // The kind of map the last draw read: a depth texture (hardware maps) or a
    // colour target holding the packed depth.
    int mapFormat() const
    {
        Driver3D::CTexture* map = ctx.shadingContext.shadowMap.get();
        return map ? map->getFormat() : -1;
    }

    // The lit fraction of floor pixel (px, py) (0 in full shadow, 1 fully
    // lit) and the light's red there, or false where the light is too weak
    // for 8-bit steps to stay small or the box and its outline cover it.
    bool litFraction(const std::vector<uint32_t>& frame, int px, int py, float& fraction, float& light) const
    {
        if (px < 24 && py > 20 && py < 44)
            return false;
        float l[3];
        litValue(floorPoint(px, py), l);
        if (l[0] < 0.15f)
            return false;
        const float red = float((pixel(frame, px, py) >> 16) & 255) / 255.f;
        fraction = (red - Ambient) / l[0];
        light = l[0];
        return true;
    }

    // The pixels below at the ambient alone and lit, each within +-2 (8-bit
    // rounding of the programs and the sub-pixel position).
    void expectBoxShadowOnLitFloor(const std::vector<uint32_t>& frame)
    {
        for (const auto& [px, py] : Shadowed)
            expectPixelNear(pixel(frame, px, py) | 0xff000000u, ambientOnly(), 2,
                            "shadow " + std::to_string(px) + ", " + std::to_string(py));
        for (const auto& [px, py] : Lit)
            expectPixelNear(pixel(frame, px, py) | 0xff000000u, expectedLit(floorPoint(px, py)), 2,
                            "lit " + std::to_string(px) + ", " + std::to_string(py));
    }

    // Pixels inside the box's shadow (the floor's centre region) and pixels
    // outside it, none of them covered by the box itself.
    const std::vector<std::pair<int, int>> Shadowed{{32, 32}, {36, 30}, {40, 36}, {30, 36}};
    const std::vector<std::pair<int, int>> Lit{{52, 32}, {12, 12}, {44, 54}, {30, 56}};
};

TEST_F(ShadowMapDevice, ModeFourLeavesTheBoxShadowAtTheAmbientAndLightsTheRest)
{
    // Colour-packed maps ("HardwareShadowMapEnabled" off), then the hardware
    // depth texture (on): the same shadow where the box puts it.
    for (int hardware : {0, 1})
    {
        SCOPED_TRACE(hardware ? "hardware map" : "colour-packed map");
        ctx.hardwareShadowMaps() = uint8_t(hardware);
        makeLight(4, 64);
        const std::vector<uint32_t> frame = draw();
        ASSERT_EQ(frame.size(), size_t(width * height));
        EXPECT_EQ(mapFormat(),
                  hardware ? Driver3D::CTexture::DEPTH_STENCIL_TEXTURE : Driver3D::CTexture::COLOR_BUFFER);
        expectBoxShadowOnLitFloor(frame);
        EXPECT_EQ(light->shadowColourTarget.get(), nullptr); // back in the pool
    }
}

TEST_F(ShadowMapDevice, HardwareMapsFilterTheShadowEdgeLinearly)
{
    // One sample of a coarse map (a texel is about four pixels on the floor):
    // the colour-packed map's sample is all or nothing, the depth texture's
    // lookup blends the comparisons of its 2 x 2 texels, so the edge passes
    // through fractions of the light.
    for (int hardware : {0, 1})
    {
        SCOPED_TRACE(hardware ? "hardware map" : "colour-packed map");
        ctx.hardwareShadowMaps() = uint8_t(hardware);
        makeLight(4, 32);
        const std::vector<uint32_t> frame = draw();
        ASSERT_EQ(frame.size(), size_t(width * height));
        int between = 0;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
            {
                float fraction = 0.f, light = 0.f;
                if (!litFraction(frame, px, py, fraction, light))
                    continue;
                const float tolerance = 2.f / 255.f / light;
                EXPECT_GE(fraction, -tolerance) << px << ", " << py;
                EXPECT_LE(fraction, 1.f + tolerance) << px << ", " << py;
                if (fraction > 0.15f && fraction < 0.85f)
                    ++between;
            }
        if (hardware)
            EXPECT_GE(between, 10);
        else
            EXPECT_EQ(between, 0);
        expectPixelNear(pixel(frame, 32, 32) | 0xff000000u, ambientOnly(), 2, "shadow centre");
        expectPixelNear(pixel(frame, 60, 32) | 0xff000000u, expectedLit(floorPoint(60, 32)), 2, "lit");
    }
}

TEST_F(ShadowMapDevice, HardwareMapsDrawModesSevenAndEight)
{
    // 13 and 21 filtered samples: too many for pixel shader 2.0 with
    // colour-packed maps, within it when the lookups compare themselves. The
    // shadow keeps the ambient, the open floor is lit, and across the edge the
    // light passes through many levels.
    ctx.hardwareShadowMaps() = 1;
    for (int mode : {7, 8})
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        makeLight(mode, 32);
        const std::vector<uint32_t> frame = draw();
        ASSERT_EQ(frame.size(), size_t(width * height));
        EXPECT_EQ(mapFormat(), Driver3D::CTexture::DEPTH_STENCIL_TEXTURE);
        std::set<int> levels; // in twentieths of the light
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
            {
                float fraction = 0.f, light = 0.f;
                if (!litFraction(frame, px, py, fraction, light))
                    continue;
                const float tolerance = 2.f / 255.f / light;
                EXPECT_GE(fraction, -tolerance) << px << ", " << py;
                EXPECT_LE(fraction, 1.f + tolerance) << px << ", " << py;
                const int level = int(std::lround(fraction * 20.f));
                if (level > 0 && level < 20)
                    levels.insert(level);
            }
        EXPECT_GE(levels.size(), 3u);
        expectPixelNear(pixel(frame, 32, 32) | 0xff000000u, ambientOnly(), 2, "shadow centre");
        expectPixelNear(pixel(frame, 60, 32) | 0xff000000u, expectedLit(floorPoint(60, 32)), 2, "lit");
    }
}

TEST_F(ShadowMapDevice, FilteredModesSpreadTheShadowEdgeInSteps)
{
    // A coarse map (a texel is about four pixels on the floor) so that the
    // samples one texel apart spread the edge over several pixels; along the
    // shadow's sides and corners a pixel sees 0 to n of its samples lit.
    // Modes 5 and 6 (5 and 9 samples) fit pixel shader 2.0 in one pass;
    // modes 7 and 8 fit neither the one-pass nor the split form with
    // colour-packed maps.
    for (int mode : {5, 6})
    {
        makeLight(mode, 32);
        const std::vector<uint32_t> frame = draw();
        ASSERT_EQ(frame.size(), size_t(width * height));
        const int n = mode == 5 ? 5 : 9;
        // The lit fraction x n of every floor pixel the box does not cover
        // and the light reaches well (so that 8-bit steps stay small).
        std::set<int> levels;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
            {
                if (px < 24 && py > 20 && py < 44) // the box and its outline
                    continue;
                float l[3];
                litValue(floorPoint(px, py), l);
                if (l[0] < 0.15f)
                    continue;
                const float red = float((pixel(frame, px, py) >> 16) & 255) / 255.f;
                const float fraction = (red - Ambient) / l[0] * float(n);
                const int level = int(std::lround(fraction));
                // A whole number of lit samples, within +-2 of 8 bits.
                EXPECT_NEAR(fraction, float(level), 2.f / 255.f / l[0] * float(n))
                    << mode << " at " << px << ", " << py;
                if (level > 0 && level < n)
                    levels.insert(level);
            }
        EXPECT_GE(levels.size(), 3u) << mode;
        // Well inside and well outside the edge: the unfiltered values.
        expectPixelNear(pixel(frame, 32, 32) | 0xff000000u, ambientOnly(), 2, "shadow centre");
        expectPixelNear(pixel(frame, 60, 32) | 0xff000000u, expectedLit(floorPoint(60, 32)), 2, "lit");
    }
}

TEST_F(ShadowMapDevice, LightOnlyDrawOfAMovingReceiverAddsNoSecondAmbient)
{
    // A moving floor with indirect light whose ambient an earlier light has
    // drawn: this light adds its own contribution only, with either kind of
    // map; the indirect light is not added a second time. (The split form,
    // whose queued parts are drawn in three sweeps, is taken only when the
    // one-pass program does not fit the profile.)
    floor->lightUseCount = 1;
    floor->enableAnimation(true);
    ambientDrawnBefore = true;
    const float Indirect = 0.3f;
    for (int a = 0; a < SL::INDIRECT_AXIS_COUNT; ++a)
        ctx.shadingContext.indirectLight[a] = Util::CVector4(Indirect, Indirect, Indirect, 1.f);
    ctx.shadingContext.indirectLightFactor = Util::CVector4(1.f, 1.f, 1.f, 1.f);
    for (int hardware : {0, 1})
    {
        SCOPED_TRACE(hardware ? "hardware map" : "colour-packed map");
        ctx.hardwareShadowMaps() = uint8_t(hardware);
        makeLight(6, 64);
        for (Engine::CLightInfo* link = floor->lightLinks; link; link = link->nextOfFirst)
        {
            for (Util::CVector& c : link->axisColors)
                c = CVector(Indirect, Indirect, Indirect);
            link->indirectFactor = CVector(1.f, 1.f, 1.f);
        }
        const std::vector<uint32_t> frame = draw();
        ASSERT_EQ(frame.size(), size_t(width * height));
        expectBoxShadowOnLitFloor(frame);
    }
}

class ShadowMapDevicePS14 : public ShadowMapDevice
{
protected:
    ShadowMapDevicePS14() { ps14 = true; }
};

TEST_F(ShadowMapDevicePS14, ModeSixDrawsAsModeFour)
{
    ASSERT_EQ(driver->getCaps().pixelShaderMajor, 1);
    ASSERT_EQ(ctx.pixelShaderLevel, 0);
    makeLight(6, 64);
    EXPECT_EQ(light->getLightingMode(&ctx), 4);
    const std::vector<uint32_t> six = draw();
    makeLight(4, 64);
    const std::vector<uint32_t> four = draw();
    ASSERT_EQ(six.size(), size_t(width * height));
    EXPECT_EQ(six, four);
    // And it is a shadow: the box's shadow keeps the ambient, the open floor
    // is brighter.
    expectPixelNear(pixel(six, 32, 32) | 0xff000000u, ambientOnly(), 2, "shadow centre");
    EXPECT_GT(int((pixel(six, 52, 32) >> 16) & 255), int(to8(Ambient)) + 20);
}
} // namespace
