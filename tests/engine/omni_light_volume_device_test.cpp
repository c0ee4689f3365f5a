// Stencil shadow volumes of a mode-1 light through the device library, and
// the depth-equal light pass of the next light drawn after them: the volumes
// must leave nothing (depth range, projection, depth function or bias,
// stencil, colour mask, scissor) that keeps the next pass off the floor the
// base pass wrote. The floor is drawn as the scene draws a lit surface: base
// pass (depth less-equal, writes depth), the first light's volumes, a second
// light adding its colour where the depth is equal (no stencil), then the
// first light's own pass where no volume counted, which shows the volumes did
// reach the stencil.
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

#include "engine_test_util.h"
#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace
{
// One rounding to 8 bits of the additive colour over black.
const int TOLERANCE = 1;

using CCaster = EngineTest::CSilhouetteCaster;

class OmniLightVolumeDevice : public RealDriverFixture
{
protected:
    CSceneRenderContext ctx;
    CFrustum frustum;
    CScene scene;

    static void SetUpTestSuite()
    {
        RealDriverFixture::SetUpTestSuite();
        registerClasses();
    }
    void SetUp() override
    {
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        // Camera at the origin looking along +z; at depth 5 the view is 10 wide.
        frustum.set(CFrustumValues{-0.1f, 0.1f, 0.1f, -0.1f, 0.1f, 100.f});
        ctx.frustum = &frustum;
        ctx.currentScene = &scene;
        registerStaticShaders(driver.get());
        ctx.applyDepthRange();
    }
    void TearDown() override
    {
        // The static vertex programs keep their text: their device records
        // go with the driver.
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }

    // The floor: a quad at depth 5 covering the view, drawn with `block`.
    void drawFloor(const Driver3D::CStateBlock& block)
    {
        std::unique_ptr<Driver3D::IVertexBuffer> floor(
            driver->createVertexBuffer(Driver3D::VF_POSITION, 4, Driver3D::BUFFER_DYNAMIC));
        ASSERT_TRUE(floor);
        auto* v = static_cast<Util::CVector*>(floor->lock(4));
        ASSERT_NE(v, nullptr);
        v[0] = Util::CVector(-10, 10, 5);
        v[1] = Util::CVector(10, 10, 5);
        v[2] = Util::CVector(10, -10, 5);
        v[3] = Util::CVector(-10, -10, 5);
        floor->unlock();
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        driver->setStateBlock(block);
        driver->setVertexShader(nullptr);
        driver->setVertexBuffer(floor.get());
        driver->drawQuads(0, 1);
    }

    static Driver3D::CStateBlock basePass()
    {
        Driver3D::CStateBlock block = flat(Util::CRGBA(0, 0, 0, 255));
        block.enableDepthTest(true);
        block.enableDepthWrite(true);
        block.zFunc = Driver3D::CMP_LESSEQUAL;
        return block;
    }

    // The later light's pass: additive, depth equal, no depth writes, no stencil.
    static Driver3D::CStateBlock lightPass(Util::CRGBA colour)
    {
        Driver3D::CStateBlock block = flat(colour);
        block.enableDepthTest(true);
        block.enableDepthWrite(false);
        block.zFunc = Driver3D::CMP_EQUAL;
        block.enableBlending(true);
        block.setSrcBlend(Driver3D::BF_ONE);
        block.setDstBlend(Driver3D::BF_ONE);
        return block;
    }

    // A mode-1 light at (0, 0, 1) and a square caster at depth 3 in front of
    // the floor, its shadow on the floor around the view's centre.
    void drawFirstLightVolumes(COmniLight& light)
    {
        light.worldMatrix.t = Util::CVector(0, 0, 1);
        light.radius = 20.f;
        light.lightingMode = 1;
        light.staticCasterMode = 1;
        light.scene = &scene;
        // Static: its points are world points.
        CCaster* c = EngineTest::addLinkedCaster(scene, light, Util::CVector(0, 0, 0), 1);
        const Util::CVector a(-0.5f, -0.5f, 3), b(0.5f, -0.5f, 3), d(0.5f, 0.5f, 3), e(-0.5f, 0.5f, 3);
        c->silhouette = {a, b, b, d, d, e, e, a};
        // The caps index the volume's own vertices (edge i starts at 4 i):
        // a, b, d and a, d, e.
        c->cap = {0, 1, 5, 0, 5, 9};
        std::vector<CLightInfo*> casters{c->lightLinks};
        light.drawStencilShadowVolumes(&ctx, CScreenRect{0.f, 0.f, 1.f, 1.f, 0}, casters, false);
    }
};

TEST_F(OmniLightVolumeDevice, LaterLightsDepthEqualPassLightsTheFloorAfterTheVolumes)
{
    const Util::CRGBA first(40, 50, 60, 255), second(90, 60, 30, 255);
    for (const bool withVolumes : {false, true})
    {
        SCOPED_TRACE(withVolumes ? "after a mode-1 light's volumes" : "no volumes");
        COmniLight light;
        beginFrame();
        driver->clear(Driver3D::CLEAR_STENCIL, Util::CRGBA(0, 0, 0, 0), 1.f, 0);
        ctx.applyDepthRange();
        drawFloor(basePass());
        if (withVolumes)
            drawFirstLightVolumes(light);
        // Back to the full view, as the light passes set their own scissor.
        driver->setScissor(0.f, 0.f, 1.f, 1.f);
        drawFloor(lightPass(second));
        // The first light's own pass, where no volume counted.
        Driver3D::CStateBlock unshadowed = lightPass(first);
        unshadowed.enableStencil(true);
        unshadowed.stencilFunc = Driver3D::CMP_EQUAL;
        unshadowed.stencilRef = 0;
        drawFloor(unshadowed);
        driver->endScene();
        const std::vector<uint32_t> frame = readBack();
        // In the caster's shadow (centre) and outside it (corners): the
        // second light's colour over the black base pass, plus the first
        // light's outside its shadow.
        auto sum = [](Util::CRGBA x, Util::CRGBA y)
        { return 0xFF000000u | uint32_t(x.R + y.R) << 16 | uint32_t(x.G + y.G) << 8 | uint32_t(x.B + y.B); };
        const Util::CRGBA none(0, 0, 0, 0);
        const struct
        {
            int x, y;
            bool shadowed;
        } points[] = {{32, 32, true}, {4, 4, false}, {59, 59, false}};
        for (const auto& p : points)
            expectPixelNear(pixel(frame, p.x, p.y), sum(second, p.shadowed && withVolumes ? none : first),
                            TOLERANCE, "floor at " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
}
} // namespace
