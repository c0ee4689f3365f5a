// Meshes and render blocks through the device library, headless: the red
// wireframe of the debug draw; a two-bone skinned mesh drawn with shader
// skinning and with software skinning; a skinned mesh with more bones than the
// shader palette holds drawn through software skinning into the context's
// dynamic vertex-buffer pool; a static mesh whose two sub-meshes draw with
// their own materials; a light-map row block drawing its light-map colour.
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/mesh.h"
#include "engine/light_info.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"

#include "engine_device_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace
{
using EngineDeviceTest::floorPoint;
using EngineDeviceTest::lightMapped;
using EngineDeviceTest::lightTerm;
using EngineDeviceTest::makeFloor;
using EngineDeviceTest::opaque;
using EngineDeviceTest::to8;

// A unit quad in z = 0 from (0, 0) to (1, 1), position only, two triangles
// facing a camera on the -z side (the debug draw keeps the default culling).
Engine::CMesh* makeQuadMesh()
{
    Engine::CMesh* mesh = new Engine::CMesh("quad");
    mesh->vertexFormat = Driver3D::VF_POSITION;
    mesh->stride = 12;
    mesh->vertexCount = 4;
    const float xyz[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh->vertices.resize(sizeof xyz);
    std::memcpy(mesh->vertices.data(), xyz, sizeof xyz);
    mesh->bbox = Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 0));
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = new Engine::CMaterial;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 2}};
    mesh->subMeshes[0].systemSet.indices = {0, 2, 1, 0, 3, 2}; // clockwise: front faces seen from -z
    return mesh;
}

class MeshDevice : public EngineDeviceTest::CMeshDeviceFixture
{
protected:
    void beginView()
    {
        beginFrame();
        driver->setViewMatrix(camera.frustum.volume.getInvMatrix());
        ctx.applyDepthRange();
    }
    // Pixels whose colour (alpha ignored) is exactly rgb.
    int count(const std::vector<uint32_t>& frame, uint32_t rgb, int* minX = nullptr) const
    {
        int n = 0, lowest = width;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((pixel(frame, x, y) & 0x00ffffff) == rgb)
                {
                    ++n;
                    lowest = std::min(lowest, x);
                }
        if (minX)
            *minX = lowest;
        return n;
    }
};
} // namespace

TEST_F(MeshDevice, DebugDrawLeavesRedWireframePixels)
{
    Util::CSmartPtr<Engine::CMesh> mesh = makeQuadMesh();
    Engine::CMeshInstance instance(mesh);
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = Util::CVector(-0.5f, -0.5f, 4.f);
    instance.worldMatrix = m;
    beginView();
    instance.debugDraw(&ctx);
    driver->endScene();
    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));
    // The quad covers about 16 x 16 pixels; its wireframe (four sides and a
    // diagonal) lights far fewer than the filled area, and only in red.
    const int red = count(frame, 0x00ff0000);

    EXPECT_GT(red, 30);
    EXPECT_LT(red, 16 * 16 / 2);
    EXPECT_EQ(count(frame, 0x00ff0000) + count(frame, 0), width * height);
}

TEST_F(MeshDevice, FortyFiveBonesDrawThroughSoftwareSkinning)
{
    Util::CSmartPtr<Engine::CMesh> mesh = makeQuadMesh();
    mesh->skinned = 1;
    Engine::CBoneGroup group;
    group.boneCount = 1;
    group.bones[0] = 44;
    group.weights.assign(4, 1.f);
    mesh->boneGroups = {group};
    Engine::CScene scene;
    Engine::CMeshInstance* instance = new Engine::CMeshInstance(mesh);
    scene.addInstance(instance);
    std::vector<std::unique_ptr<Engine::CBone>> bones;
    for (int i = 0; i < 45; ++i)
    {
        bones.emplace_back(new Engine::CBone);
        Util::CMatrix34 m = Util::CMatrix34::Identity;
        m.t = i == 44 ? Util::CVector(0.5f, -0.5f, 4.f) : Util::CVector(-1.5f, -0.5f, 4.f);
        bones.back()->worldMatrix = m;
        instance->bones.emplace_back(bones.back().get());
    }
    ASSERT_EQ(instance->useShaderSkinning(&ctx), 0);

    beginView();
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->setStateBlock(flat(Util::CRGBA(0, 255, 0, 255)));
    driver->setVertexShader(nullptr);
    instance->render(&ctx);
    driver->endScene();
    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));
    // Bone 44 places the quad at x from 0.5 to 1.5, z = 4: x' from 0.25 to
    // 0.75 of the half width, so its left edge is at 0.625 of the width.
    int left = 0;
    const int green = count(frame, 0x0000ff00, &left);
    EXPECT_NEAR(green, 16 * 16, 40);
    EXPECT_NEAR(left, int(0.625f * width), 1);
}

namespace
{
// Read-back channels may differ by 2 between two routes to the same picture:
// colours are interpolated and rounded to 8 bits once per route.
const int TOLERANCE = 2;

// Position, bone palette, three shader weights, diffuse colour.
struct CSkinnedVertex
{
    float x, y, z;
    uint8_t palette[4];
    float weights[3];
    Util::CRGBA colour;
};

Driver3D::TVertexFormat skinnedFormat()
{
    return Driver3D::VF_POSITION | Driver3D::VF_SKIN_PALETTE | Driver3D::VF_SKIN_WEIGHTS |
           Driver3D::VF_DIFFUSE;
}

// A 1 x 1 strip of two quads in z = 0 (columns at x = 0, 0.5, 1), every vertex
// on bones 0 and 1 with the weight of bone 1 growing from left to right; the
// processor's bone group and the shader's palette and weights say the same.
Engine::CMesh* makeSkinnedStrip()
{
    const float weight1[3] = {0.f, 0.25f, 0.75f}; // exact in binary: 1 - w0 - w1 is exactly 0
    const Util::CRGBA colours[6] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                    {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
    Engine::CMesh* mesh = new Engine::CMesh("strip");
    mesh->vertexFormat = skinnedFormat();
    mesh->stride = sizeof(CSkinnedVertex);
    EXPECT_EQ(mesh->stride, Driver3D::getVertexSize(mesh->vertexFormat));
    mesh->vertexCount = 6;
    mesh->skinned = 1;
    Engine::CBoneGroup group;
    group.boneCount = 2;
    group.bones[0] = 0;
    group.bones[1] = 1;
    std::vector<CSkinnedVertex> vertices(6);
    for (int i = 0; i < 6; ++i)
    {
        const int column = i % 3;
        const float w1 = weight1[column];
        vertices[i] =
            CSkinnedVertex{0.5f * column, float(i / 3), 0.f, {0, 1, 0, 0}, {1.f - w1, w1, 0.f}, colours[i]};
        group.weights.push_back(1.f - w1);
        group.weights.push_back(w1);
    }
    mesh->boneGroups = {group};
    mesh->vertices.resize(vertices.size() * sizeof(CSkinnedVertex));
    std::memcpy(mesh->vertices.data(), vertices.data(), mesh->vertices.size());
    mesh->bbox = Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 0));
    mesh->subMeshes.resize(1);
    Engine::CMaterial* material = new Engine::CMaterial;
    material->desc.diffuse = SL::vertexColor0();
    mesh->subMeshes[0].material = material;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 4}};
    // Clockwise seen from -z: front faces.
    mesh->subMeshes[0].systemSet.indices = {0, 4, 1, 0, 3, 4, 1, 5, 2, 1, 4, 5};
    return mesh;
}

// A 1 x 1 quad in z = 0 at `x0`, position and one 2-D coordinate set, as a
// static mesh's or a render block's vertices.
void appendQuad(std::vector<float>& out, float x0)
{
    const float corners[4][5] = {
        {x0, 0, 0, 0, 1}, {x0 + 1, 0, 0, 1, 1}, {x0 + 1, 1, 0, 1, 0}, {x0, 1, 0, 0, 0}};
    for (const auto& c : corners)
        out.insert(out.end(), c, c + 5);
}

Driver3D::TVertexFormat texturedFormat()
{
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION;
    Driver3D::setNumTexCoordSets(format, 1);
    Driver3D::setTexCoordDim(0, 2, format);
    return format;
}

} // namespace

TEST_F(MeshDevice, ShaderAndSoftwareSkinningDrawTheSamePixels)
{
    Util::CSmartPtr<Engine::CMesh> mesh = makeSkinnedStrip();
    Engine::CScene scene;
    // Bone 0 puts the strip in front of the camera; bone 1 lifts and turns
    // it, so the strip bends across its middle column.
    Engine::CBone bone0, bone1;
    Util::CMatrix34 m0 = Util::CMatrix34::Identity;
    m0.t = Util::CVector(-0.6f, -0.55f, 2.f);
    bone0.worldMatrix = m0;
    Util::CMatrix34 m1 = Util::CMatrix34::Identity;
    const float a = 0.3f;
    m1.m = Util::CMatrix3(Util::CVector(std::cos(a), std::sin(a), 0.f),
                          Util::CVector(-std::sin(a), std::cos(a), 0.f), Util::CVector(0.f, 0.f, 1.f));
    m1.t = Util::CVector(-0.5f, -0.2f, 2.1f);
    bone1.worldMatrix = m1;
    // The second instance holds more bones than the shader palette: it skins
    // on the processor. Its extra bones are never referenced.
    Engine::CMeshInstance* shaderSkinned = new Engine::CMeshInstance(mesh);
    Engine::CMeshInstance* softwareSkinned = new Engine::CMeshInstance(mesh);
    scene.addInstance(shaderSkinned);
    scene.addInstance(softwareSkinned);
    std::vector<std::unique_ptr<Engine::CBone>> spare;
    for (Engine::CMeshInstance* instance : {shaderSkinned, softwareSkinned})
    {
        instance->bones.emplace_back(&bone0);
        instance->bones.emplace_back(&bone1);
    }
    while (softwareSkinned->bones.size() <= Engine::CMeshInstance::MaxShaderBones)
    {
        spare.emplace_back(new Engine::CBone);
        softwareSkinned->bones.emplace_back(spare.back().get());
    }
    ctx.pixelShaderLevel = 1;
    ASSERT_EQ(shaderSkinned->useShaderSkinning(&ctx), 1);
    ASSERT_EQ(softwareSkinned->useShaderSkinning(&ctx), 0);

    auto* material = static_cast<Engine::CMaterial*>(mesh->getMaterial(0));
    std::vector<uint32_t> frames[2];
    int i = 0;
    for (Engine::CMeshInstance* instance : {shaderSkinned, softwareSkinned})
    {
        beginView();
        instance->setupWorldMatrix(&ctx);
        instance->renderBasePass(&ctx, material);
        driver->endScene();
        driver->setVertexShader(nullptr);
        frames[i++] = readBack();
    }
    ASSERT_EQ(frames[0].size(), size_t(width * height));
    ASSERT_EQ(frames[1].size(), frames[0].size());
    EXPECT_TRUE(ctx.shadingContext.boneMatrices.size() == 2u);
    // The strip covers a good part of the frame, and the bend shows: its
    // right half reaches higher on screen than its left end.
    int covered = 0, minX = width, maxX = -1;
    std::vector<int> top(size_t(width), height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            expectPixelNear(pixel(frames[1], x, y), pixel(frames[0], x, y), TOLERANCE,
                            "pixel " + std::to_string(x) + ", " + std::to_string(y));
            if ((pixel(frames[0], x, y) & 0x00ffffff) == 0)
                continue;
            ++covered;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            top[size_t(x)] = std::min(top[size_t(x)], y);
        }
    EXPECT_GT(covered, 400);
    ASSERT_LT(minX + 4, maxX);
    const int topLeft = top[size_t(minX + 2)];
    const int topRight = *std::min_element(top.begin() + (minX + maxX) / 2, top.begin() + maxX + 1);
    EXPECT_LT(topRight + 2, topLeft);
}

TEST_F(MeshDevice, TwoSubMeshesDrawWithTheirOwnMaterials)
{
    // Two unit quads side by side, x from -1 to 0 and from 0 to 1, one
    // sub-mesh each, each with its own light-mapped material.
    std::vector<float> xyzuv;
    appendQuad(xyzuv, -1.f);
    appendQuad(xyzuv, 0.f);
    Util::CSmartPtr<Engine::CMesh> mesh = new Engine::CMesh("pair");
    mesh->vertexFormat = texturedFormat();
    mesh->stride = Driver3D::getVertexSize(mesh->vertexFormat);
    mesh->vertexCount = 8;
    mesh->vertices.resize(xyzuv.size() * sizeof(float));
    std::memcpy(mesh->vertices.data(), xyzuv.data(), mesh->vertices.size());
    mesh->bbox = Util::CAABBox(Util::CVector(-1, 0, 0), Util::CVector(1, 1, 0));
    const Util::CRGBA maps[2] = {{200, 40, 40, 255}, {40, 40, 200, 255}};
    const Util::CVector4 diffuse[2] = {{1.f, 0.5f, 1.f, 1.f}, {0.5f, 1.f, 1.f, 1.f}};
    mesh->subMeshes.resize(2);
    for (int s = 0; s < 2; ++s)
    {
        const uint16_t b = uint16_t(4 * s);
        mesh->subMeshes[s].material = lightMapped(maps[s], diffuse[s], /*doubleSided=*/true);
        mesh->subMeshes[s].systemSet.triLists = {Driver3D::CIndexRange{0, 2}};
        mesh->subMeshes[s].systemSet.indices = {b, uint16_t(b + 2), uint16_t(b + 1),
                                                b, uint16_t(b + 3), uint16_t(b + 2)};
    }
    Engine::CScene scene;
    Engine::CMeshInstance* instance = new Engine::CMeshInstance(mesh);
    scene.addInstance(instance);
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = Util::CVector(0.f, -0.5f, 2.f); // the pair spans the width, the middle half of the height
    instance->worldMatrix = m;
    ctx.pixelShaderLevel = 1;

    beginView();
    instance->setupWorldMatrix(&ctx);
    ASSERT_EQ(instance->getNumMaterials(), 2);
    for (int s = 0; s < 2; ++s)
        instance->renderWithShader(&ctx, s,
                                   instance->getMaterial(s)->getLightMapShader(&ctx, mesh->vertexFormat, 0));
    driver->endScene();
    driver->setVertexShader(nullptr);
    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));
    // Light map x diffuse on each side of the screen's middle.
    const int y = height / 2;
    for (int s = 0; s < 2; ++s)
    {
        const uint32_t want =
            opaque(to8(maps[s].R / 255.f * diffuse[s].x), to8(maps[s].G / 255.f * diffuse[s].y),
                   to8(maps[s].B / 255.f * diffuse[s].z));
        for (int x : {width / 4 + s * width / 2, width / 2 - 3 + 6 * s})
            expectPixelNear(pixel(frame, x, y), want, TOLERANCE, "sub-mesh " + std::to_string(s));
    }
    // Outside the pair nothing was drawn.
    expectPixelNear(pixel(frame, 2, 2), opaque(0, 0, 0), 0, "corner");
}

TEST_F(MeshDevice, LightMapRowBlockDrawsItsLightMapColour)
{
    // One block covering the screen in pixel coordinates (the fixture's
    // identity view and screen projection; the row draws with the identity
    // world matrix), lit by one light map.
    std::vector<float> xyzuv;
    appendQuad(xyzuv, 0.f);
    for (size_t v = 0; v < xyzuv.size(); v += 5)
    {
        xyzuv[v] *= float(width);
        xyzuv[v + 1] *= float(height);
        xyzuv[v + 2] = 0.5f;
    }
    driver->setViewMatrix(Util::CMatrix34::Identity);
    driver->setScreenOrthographic(float(width), float(height), true);
    const Util::CRGBA map(180, 90, 30, 255);
    const Util::CVector4 diffuse(0.5f, 1.f, 1.f, 1.f);
    Engine::CRenderBlockRows rows;
    auto* block = new Engine::CRenderBlock;
    block->vertexFormat = int32_t(texturedFormat());
    block->rawVertices.resize(xyzuv.size() * sizeof(float));
    std::memcpy(block->rawVertices.data(), xyzuv.data(), block->rawVertices.size());
    block->material = lightMapped(map, diffuse, /*doubleSided=*/true);
    block->useLightMap = 1;
    block->parts.resize(1);
    block->parts[0].indices = {0, 1, 2, 0, 2, 3};
    rows.rows[1].emplace_back(block);
    Engine::CRowLists lists;
    rows.prepareRowLists(lists);
    rows.addVisiblePart(lists, 1, {0, 0});
    ctx.pixelShaderLevel = 1;
    ctx.shadingContext.driver = driver.get();

    beginFrame();
    // Row 1 draws with the light-pass state (depth equal, no depth writes),
    // as after the scene's base pass: the depth buffer holds the block's
    // depth 0.5 (exact in the orthographic projection).
    driver->clear(Driver3D::CLEAR_DEPTH, Util::CRGBA(0, 0, 0, 255), 0.5f, 0);
    rows.renderRow(&ctx, 1, lists, nullptr, 0, false, nullptr);
    driver->endScene();
    driver->setVertexShader(nullptr);
    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));
    const uint32_t want = opaque(to8(map.R / 255.f * diffuse.x), to8(map.G / 255.f), to8(map.B / 255.f));
    for (int y : {3, height / 2, height - 4})
        for (int x : {3, width / 2, width - 4})
            expectPixelNear(pixel(frame, x, y), want, TOLERANCE,
                            "block " + std::to_string(x) + ", " + std::to_string(y));
    EXPECT_TRUE(lists[1][0].parts.empty()); // the entry is emptied by its draw
}

TEST_F(MeshDevice, OmniLightLightsAFloorByTheCpuFormula)
{
    // A 4 x 4 floor in the plane z = 4 facing the camera, normal (0, 0, -1),
    // lit by one omni light at (0, 0, 2.5) with radius 4 in mode 0.
    const Util::CVector4 diffuse(0.8f, 0.6f, 1.f, 1.f);
    Engine::CMaterial* material = new Engine::CMaterial;
    material->desc.diffuse = SL::constant(diffuse.x, diffuse.y, diffuse.z, diffuse.w);
    Util::CSmartPtr<Engine::CMesh> mesh = makeFloor(material, false);

    Engine::CScene scene;
    auto* floor = new Engine::CMeshInstance(mesh);
    scene.addInstance(floor);
    floor->markVisible();
    Engine::COmniLight light;
    light.scene = &scene;
    light.worldMatrix.t = Util::CVector(0, 0, 2.5f);
    light.radius = 4.f;
    light.colour = Util::CRGBA(200, 150, 100, 255);
    light.lightingMode = 0;
    auto* link = new Engine::CLightInfo;
    Engine::CLightInfo::link(link, floor, &light, floor->lightLinks, light.links);
    ctx.pixelShaderLevel = 1;
    ctx.shadingContext.driver = driver.get();
    ctx.currentScene = &scene;

    beginView();
    // The light pass tests depth equal: the floor's depth is laid first.
    floor->setupWorldMatrix(&ctx);
    floor->renderWithShader(&ctx, 0, material->getMaskedShader(&ctx, mesh->vertexFormat, 0, nullptr, 128));
    light.renderLight(&ctx, false);
    driver->endScene();
    driver->setVertexShader(nullptr);
    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(frame.size(), size_t(width * height));
    const float c[3] = {200.f / 255.f, 150.f / 255.f, 100.f / 255.f};
    for (const auto& [px, py] : {std::pair<int, int>{32, 32}, {20, 40}, {45, 25}, {12, 12}})
    {
        const float k = lightTerm(light.getWorldPosition(), light.radius, floorPoint(px, py));
        const uint32_t want =
            opaque(to8(k * diffuse.x * c[0]), to8(k * diffuse.y * c[1]), to8(k * diffuse.z * c[2]));
        // +-2: 8-bit rounding of the programs and the sub-pixel position.
        // Alpha is not compared: the pass writes the tree's own alpha.
        expectPixelNear(pixel(frame, px, py) | 0xff000000u, want, 2,
                        "floor " + std::to_string(px) + ", " + std::to_string(py));
    }
}
