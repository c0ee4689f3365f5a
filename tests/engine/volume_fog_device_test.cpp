// The volume-fog light through the device library, headless: a box of fog
// before a cleared "wall", seen from outside the fog range and from inside
// it (the stencil path). The expected colour follows the fog passes: the
// back faces write ramp(b) into alpha, the front faces leave
// alpha x alpha - ramp(f) x ramp(f) (reverse subtract with factors source
// alpha and destination alpha), and the composite blends the fog colour by
// that alpha. Inside, the near plane's constant coordinate takes the front
// faces' place.
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/mesh.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine/volume_fog_light.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
using Util::CVector;

// A closed box [-1, 1]^3, position only, every triangle clockwise seen from
// outside (the front-face winding of the device).
Engine::CMesh* makeFogBox()
{
    Engine::CMesh* mesh = new Engine::CMesh("fog box");
    std::vector<CVector> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(CVector((i & 4) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 1) ? 1.f : -1.f));
    mesh->vertexFormat = Driver3D::VF_POSITION;
    mesh->stride = 12;
    mesh->vertexCount = 8;
    mesh->vertices.resize(corners.size() * 12);
    std::memcpy(mesh->vertices.data(), corners.data(), mesh->vertices.size());
    mesh->bbox = Util::CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1));
    std::vector<uint16_t> indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                     2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    for (size_t t = 0; t < indices.size(); t += 3)
    {
        const CVector a = corners[indices[t]], b = corners[indices[t + 1]], c = corners[indices[t + 2]];
        const CVector e1 = b - a, e2 = c - a;
        const CVector n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        const CVector centre = (a + b + c) * (1.f / 3.f);
        if (n.x * centre.x + n.y * centre.y + n.z * centre.z < 0.f)
            std::swap(indices[t + 1], indices[t + 2]);
    }
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = new Engine::CMaterial;
    mesh->subMeshes[0].systemSet.indices = indices;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 12}};
    return mesh;
}

// The ramp's value at fog coordinate v (row floor(v x 128)), in 0-1.
float ramp(float v)
{
    const int row = std::min(127, std::max(0, int(std::floor(v * 128.f))));
    return float(int(float(row) / 128.f * 255.f)) / 255.f;
}

class VolumeFogDevice : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;
    std::unique_ptr<Engine::CVolumeFogLight> light;

    const Util::CRGBA Wall{0, 0, 200, 255};
    const Util::CRGBA Fog{255, 0, 0, 255};

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        ctx.vertexBufferPool.init(Driver3D::BUFFER_DYNAMIC, 256);
        Engine::registerStaticShaders(driver.get());
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 100.f);
        ctx.frustum = &camera.frustum;
        light.reset(new Engine::CVolumeFogLight);
        light->volume = makeFogBox();
        light->fogDepth = 2.f;
        light->fogColor = Fog;
        Util::CMatrix34 m = Util::CMatrix34::Identity;
        m.t = CVector(0, 0, 5); // faces at depths 4 and 6 from the origin
        light->setMatrix(m);
        light->updateWorldMatrix();
    }
    void TearDown() override
    {
        light.reset();
        ctx.vertexBufferPool.clear();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }

    // The centre pixel after the fog of a camera at z on the axis, looking +Z.
    uint32_t drawFrom(float z)
    {
        Util::CMatrix34 eye = Util::CMatrix34::Identity;
        eye.t = CVector(0, 0, z);
        camera.frustum.volume.setMatrix(eye);
        light->boxDirty = 1;
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH | Driver3D::CLEAR_STENCIL, Wall, 1.f, 0);
        driver->setViewMatrix(camera.frustum.volume.getInvMatrix());
        ctx.applyDepthRange();
        EXPECT_TRUE(light->renderFog(&ctx));
        driver->endScene();
        const std::vector<uint32_t> frame = readBack();
        EXPECT_EQ(frame.size(), size_t(width * height));
        return frame.empty() ? 0u : pixel(frame, width / 2, height / 2);
    }

    // Fog colour over the wall by alpha a; red and blue within 3 (ramp rows
    // sampled at a row edge, and the blend's 8-bit rounding).
    void expectFogged(uint32_t got, float a)
    {
        const int red = int((got >> 16) & 255), blue = int(got & 255);
        EXPECT_LE(std::abs(red - int(std::lround(Fog.R * a + Wall.R * (1.f - a)))), 3) << std::hex << got;
        EXPECT_LE(std::abs(blue - int(std::lround(Fog.B * a + Wall.B * (1.f - a)))), 3) << std::hex << got;
    }
};
} // namespace

TEST_F(VolumeFogDevice, OutsideTheRangeTheCentreShowsTheRampBlend)
{
    // Centre depth 5, fog from depth 3 to 7: back faces at 0.75, fronts at 0.25.
    const float back = ramp(0.75f), front = ramp(0.25f);
    expectFogged(drawFrom(0.f), back * back - front * front);
}

TEST_F(VolumeFogDevice, InsideTheRangeTheStencilPathStillFogsTheView)
{
    // Camera at 4.5: centre depth 0.5 < 2, the front faces lie behind it.
    // Back faces at depth 1.5: (1.5 - (0.5 - 2)) / 4 = 0.75; the near plane
    // (depth 1): (1 - (0.5 - 2)) / 4 = 0.625.
    const float back = ramp(0.75f), nearPlane = ramp(0.625f);
    const uint32_t got = drawFrom(4.5f);
    expectFogged(got, back * back - nearPlane * nearPlane);
    EXPECT_NE(got & 0x00ffffff, 0x0000c8u) << "the view inside the fog is fogged";
}
