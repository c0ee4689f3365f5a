// Omni and spot light passes through the device library, headless: a floor
// whose light-mapped material is lit by one light, with a box between them
// casting a stencil shadow volume (mode 1) or none (mode 0), and a spot whose
// cube texture tints its cone. Expected colours follow the lit shade tree on
// the processor: light map x diffuse, plus (N.L) x diffuse x colour/255 x
// (1 - min(1, d^2/r^2)) where the light reaches.
#include "driver3d/cubic_texture_composite.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"

#include "engine_device_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Util::CVector;

using EngineDeviceTest::floorPoint;
using EngineDeviceTest::lightMapped;
using EngineDeviceTest::lightTerm;
using EngineDeviceTest::makeFloor;
using EngineDeviceTest::oneTexel;
using EngineDeviceTest::opaque;
using EngineDeviceTest::to8;

// A closed box of half size h around c, position only, wound clockwise seen
// from outside, with the silhouette data a shadow caster carries: welded
// positions (here the vertices), faces with outward planes, and each edge
// oriented by the first face that meets it.
Engine::CMesh* makeCasterBox(const CVector& c, float h)
{
    Engine::CMesh* mesh = new Engine::CMesh("caster");
    std::vector<uint16_t> indices;
    Engine::CSilhouetteData* s =
        EngineDeviceTest::boxSilhouette(c - CVector(h, h, h), c + CVector(h, h, h), indices);
    const std::vector<CVector>& corners = s->positions;
    mesh->vertexFormat = Driver3D::VF_POSITION;
    mesh->stride = 12;
    mesh->vertexCount = 8;
    mesh->vertices.resize(corners.size() * 12);
    std::memcpy(mesh->vertices.data(), corners.data(), mesh->vertices.size());
    mesh->bbox = Util::CAABBox(c - CVector(h, h, h), c + CVector(h, h, h));
    Engine::CMaterial* material = new Engine::CMaterial;
    material->desc.diffuse = SL::constant(1.f, 1.f, 1.f, 1.f);
    material->desc.lighted = 0; // the box itself takes no light pass
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = material;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 12}};
    mesh->subMeshes[0].systemSet.indices = indices;
    mesh->silhouette = s;
    return mesh;
}

class OmniLightDevice : public EngineDeviceTest::CMeshDeviceFixture
{
protected:
    Engine::CScene scene;

    void SetUp() override
    {
        CMeshDeviceFixture::SetUp();
        ctx.pixelShaderLevel = 1;
        ctx.shadingContext.driver = driver.get();
        ctx.currentScene = &scene;
    }
    void TearDown() override
    {
        scene.clear(); // the meshes' device buffers go before the device
        CMeshDeviceFixture::TearDown();
    }

    // A new frame: colour, depth and stencil cleared, the camera's view set,
    // the listed instances visible.
    void beginView(std::initializer_list<Engine::CInstance*> visible)
    {
        ++scene.renderCounter;
        ctx.stencilUsed() = 0;
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH | Driver3D::CLEAR_STENCIL,
                      Util::CRGBA(0, 0, 0, 255), 1.f, 0);
        driver->setViewMatrix(camera.frustum.volume.getInvMatrix());
        ctx.applyDepthRange();
        for (Engine::CInstance* instance : visible)
            instance->markVisible();
    }

    // The base pass's depth of an instance (the light passes test depth equal).
    void layDepth(Engine::CMeshInstance* instance)
    {
        Engine::CMaterialBase* material = instance->getMaterial(0);
        instance->setupWorldMatrix(&ctx);
        instance->renderWithShader(
            &ctx, 0, material->getMaskedShader(&ctx, instance->getMesh()->vertexFormat, 0, nullptr, 128));
    }

    std::vector<uint32_t> endView()
    {
        driver->endScene();
        driver->setVertexShader(nullptr);
        std::vector<uint32_t> frame = readBack();
        EXPECT_EQ(frame.size(), size_t(width * height));
        return frame;
    }
};
} // namespace

// Light at (-1, 0, 2.5), a box of half size 0.25 at (-0.5, 0, 3.25): the ray
// from the light to the floor point seen at pixel (35, 32) passes through the
// box, that to pixel (35, 15) passes beside it; the camera sees both past the
// box. Mode 1 draws the box's stencil volume: the shadowed pixel keeps the
// light-map term only. Mode 0 has no shadows: both pixels are lit.
TEST_F(OmniLightDevice, ABoxShadowsTheFloorInModeOneOnly)
{
    const Util::CRGBA map(60, 60, 60, 255);
    const Util::CVector4 diffuse(0.8f, 0.6f, 1.f, 1.f);
    Util::CSmartPtr<Engine::CMesh> floorMesh = makeFloor(lightMapped(map, diffuse), true);
    Util::CSmartPtr<Engine::CMesh> boxMesh = makeCasterBox(CVector(-0.5f, 0.f, 3.25f), 0.25f);
    auto* floor = new Engine::CMeshInstance(floorMesh);
    auto* box = new Engine::CMeshInstance(boxMesh);
    scene.addInstance(floor);
    scene.addInstance(box);
    floor->castsShadows() = 0;
    floor->receivesShadows() = 1;
    box->castsShadows() = 1;
    box->receivesShadows() = 0;
    ASSERT_TRUE(floor->usesLightMap(&ctx));

    Engine::COmniLight light;
    light.scene = &scene;
    light.worldMatrix.t = CVector(-1.f, 0.f, 2.5f);
    light.radius = 4.f;
    light.colour = Util::CRGBA(200, 150, 100, 255);
    light.staticCasterMode = 1; // the box's volume is drawn every frame
    for (Engine::CInstance* instance :
         {static_cast<Engine::CInstance*>(floor), static_cast<Engine::CInstance*>(box)})
    {
        auto* link = new Engine::CLightInfo;
        Engine::CLightInfo::link(link, instance, &light, instance->lightLinks, light.links);
    }

    const float c[3] = {200.f / 255.f, 150.f / 255.f, 100.f / 255.f};
    const float d[3] = {diffuse.x, diffuse.y, diffuse.z};
    auto expected = [&](int px, int py, bool lit)
    {
        const float k = lit ? lightTerm(light.getWorldPosition(), light.radius, floorPoint(px, py)) : 0.f;
        int rgb[3];
        for (int i = 0; i < 3; ++i)
            rgb[i] = to8(map.R / 255.f * d[i] + k * d[i] * c[i]);
        return opaque(rgb[0], rgb[1], rgb[2]);
    };
    struct Case
    {
        int mode;
        bool shadowLit; // the pixel behind the box
    };
    for (const Case& test : {Case{1, false}, Case{0, true}})
    {
        SCOPED_TRACE("mode " + std::to_string(test.mode));
        light.lightingMode = test.mode;
        beginView({floor, box});
        layDepth(floor);
        layDepth(box);
        light.renderLight(&ctx, false);
        const std::vector<uint32_t> frame = endView();
        ASSERT_FALSE(frame.empty());
        // +-3: 8-bit rounding of the light-map texel, the programs and the
        // blend of the two passes of mode 1.
        expectPixelNear(pixel(frame, 35, 32) | 0xff000000u, expected(35, 32, test.shadowLit), 3,
                        "behind the box");
        expectPixelNear(pixel(frame, 35, 15) | 0xff000000u, expected(35, 15, true), 3, "beside the box");
    }
}

// A spot at (0, 0, 2.5) looking along +z with a square cone of half width
// 0.5 per unit of depth (the floor's points with |x|, |y| <= 0.75) and a cube
// spot texture whose +z face, the face the cone maps onto, is orange and
// whose other faces are black: inside the cone the floor is lit by the CPU
// formula times the orange, outside it stays black though the light's
// sphere reaches it.
TEST_F(OmniLightDevice, ASpotsCubeTextureTintsOnlyItsCone)
{
    const Util::CVector4 diffuse(0.8f, 0.6f, 1.f, 1.f);
    Engine::CMaterial* material = new Engine::CMaterial;
    material->desc.diffuse = SL::constant(diffuse.x, diffuse.y, diffuse.z, diffuse.w);
    Util::CSmartPtr<Engine::CMesh> floorMesh = makeFloor(material, true);
    auto* floor = new Engine::CMeshInstance(floorMesh);
    scene.addInstance(floor);

    const Util::CRGBA tint(255, 96, 0, 255);
    Util::CSmartPtr<Driver3D::CCubicTextureComposite> cube = new Driver3D::CCubicTextureComposite;
    for (int face = 0; face < Driver3D::CUBE_FACE_COUNT; ++face)
        cube->setFace(face,
                      oneTexel(face == Driver3D::CUBE_FACE_POSITIVE_Z ? tint : Util::CRGBA(0, 0, 0, 255)));
    cube->setPointFiltering();

    Engine::COmniLight light;
    light.scene = &scene;
    light.kind = Engine::COmniLight::KindSpot;
    light.frustumValues.left = light.frustumValues.bottom = -0.5f;
    light.frustumValues.right = light.frustumValues.top = 0.5f;
    light.frustumValues.near = 1.f;
    light.frustumValues.far = 100.f;
    light.rebuildFrustum();
    light.spotTexture = cube.get();
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = CVector(0.f, 0.f, 2.5f);
    light.setMatrix(m);
    light.updateWorldMatrix();
    light.radius = 4.f;
    light.colour = Util::CRGBA(200, 150, 100, 255);
    light.lightingMode = 0;
    auto* link = new Engine::CLightInfo;
    Engine::CLightInfo::link(link, floor, &light, floor->lightLinks, light.links);

    beginView({floor});
    layDepth(floor);
    light.renderLight(&ctx, false);
    const std::vector<uint32_t> frame = endView();
    ASSERT_FALSE(frame.empty());

    const float c[3] = {200.f / 255.f, 150.f / 255.f, 100.f / 255.f};
    const float d[3] = {diffuse.x, diffuse.y, diffuse.z};
    const float t[3] = {tint.R / 255.f, tint.G / 255.f, tint.B / 255.f};
    for (const auto& [px, py] : {std::pair<int, int>{32, 32}, {40, 25}, {24, 38}})
    {
        const float k = lightTerm(light.getWorldPosition(), light.radius, floorPoint(px, py));
        int rgb[3];
        for (int i = 0; i < 3; ++i)
            rgb[i] = to8(k * d[i] * c[i] * t[i]);
        // +-2: 8-bit rounding of the program and the sub-pixel position.
        expectPixelNear(pixel(frame, px, py) | 0xff000000u, opaque(rgb[0], rgb[1], rgb[2]), 2,
                        "in the cone " + std::to_string(px) + ", " + std::to_string(py));
    }
    for (const auto& [px, py] : {std::pair<int, int>{10, 32}, {32, 52}, {54, 10}})
    {
        ASSERT_LT(Util::dot(floorPoint(px, py) - light.getWorldPosition(),
                            floorPoint(px, py) - light.getWorldPosition()),
                  light.radius * light.radius);
        expectPixelNear(pixel(frame, px, py) | 0xff000000u, opaque(0, 0, 0), 2,
                        "outside the cone " + std::to_string(px) + ", " + std::to_string(py));
    }
}
