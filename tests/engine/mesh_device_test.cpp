// Meshes through the device library, headless: the red wireframe of the debug
// draw, and a skinned mesh with more bones than the shader palette holds drawn
// through software skinning into the context's dynamic vertex-buffer pool.
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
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

class MeshDevice : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        ctx.vertexBufferPool.init(Driver3D::BUFFER_DYNAMIC, 256);
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 100.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
    }
    void TearDown() override
    {
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }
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
