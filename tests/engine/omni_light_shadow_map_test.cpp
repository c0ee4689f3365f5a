// Spot shadow maps (lighting modes 4 to 8) against the recording fake: the
// decisions of renderLight between the static and dynamic lists, the shadow-map
// pass (order, clear, projection, restored state, the targets and their
// return to the pool), the hardware path with caps that claim depth textures,
// the view-space depth plane against hand-computed planes, and a pool that
// cannot give a target or whose bucket is full.
#include "driver3d/driver_loader.h"
#include "driver3d/pooled_render_target.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/vertex_format.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"

#include "recording_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// An instance with one material part that records how it is drawn: the lit
// shaders of its part, the materials of its base pass, the calls that queue
// its blocks.
class CProbeInstance : public CInstance
{
public:
    Util::CSmartPtr<CMaterial> material = new CMaterial;
    std::vector<SL::CShader*> litDraws;
    std::vector<CMaterial*> basePasses;
    int blockQueues = 0;

    CProbeInstance() { material->desc.diffuse = SL::constant(0.5f, 0.5f, 0.5f, 1.f); }
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box.min = worldMatrix.t - Util::CVector(1, 1, 1);
        box.max = worldMatrix.t + Util::CVector(1, 1, 1);
    }
    bool canCastShadow() const override { return true; }
    int getNumMaterials() const override { return 1; }
    CMaterialBase* getMaterial(int) override { return material.get(); }
    uint32_t getVertexFormat() const override { return Driver3D::VF_POSITION | Driver3D::VF_NORMAL; }
    void renderWithShader(CSceneRenderContext*, int, SL::CShader* shader) override
    {
        litDraws.push_back(shader);
    }
    void renderBasePass(CSceneRenderContext*, CMaterial* m) override { basePasses.push_back(m); }
    void addSecondPassBlocks(CRenderBlockRows*, CRowLists&) override { ++blockQueues; }
};

struct ShadowMapTest : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFrustum camera;
    CScene scene;
    COmniLight light;

    static void SetUpTestSuite()
    {
        Engine::registerClasses();
        Driver3D::registerClasses();
    }
    ShadowMapTest()
    {
        ctx.setDriver(&driver);
        ctx.init();
        ctx.pixelShaderLevel = 1;
        camera.set(CFrustumValues{-0.1f, 0.1f, 0.1f, -0.1f, 0.1f, 100.f});
        ctx.frustum = &camera; // at the origin looking along +z
        ctx.currentScene = &scene;
        driver.setPerspectiveOffCenter(0.1f, 0.1f, 0.1f, 100.f);
        driver.fog.enabled = true;
        scene.shadowsEnabled = 1;

        // A spot at (0, 0, 1) looking along +z.
        light.scene = &scene;
        light.kind = COmniLight::KindSpot;
        light.frustumValues = CFrustumValues{-0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 40.5f};
        light.rebuildFrustum();
        light.shadowMapSize = 64;
        light.radius = 30.f;
        light.lightingMode = 4;
        light.staticCasterMode = 0; // static pairs stay static
        Util::CMatrix34 m = Util::CMatrix34::Identity;
        m.t = Util::CVector(0, 0, 1);
        light.setMatrix(m);
        light.updateWorldMatrix();
    }
    ~ShadowMapTest() override { ctx.releaseDeviceObjects(); }

    // An instance at `at` linked to the light, visible this frame.
    CProbeInstance* add(const Util::CVector& at, bool casts, bool receives, bool animated, int staticKind = 0)
    {
        CProbeInstance* i = new CProbeInstance;
        i->worldMatrix.t = at;
        i->kind = staticKind;
        i->castsShadows() = casts;
        i->receivesShadows() = receives;
        if (animated)
            i->enableAnimation(true);
        scene.addInstance(i);
        i->markVisible();
        CLightInfo* link = new CLightInfo;
        CLightInfo::link(link, i, &light, i->lightLinks, light.links);
        return i;
    }
    // The lighting mode whose slot (lit only, attenuation on) holds `shader`
    // in the material's record for the light; -1 when none.
    int modeOf(CProbeInstance* i, SL::CShader* shader) const
    {
        for (const auto& record : i->material->litMaterials[0])
            for (int mode = 0; mode < 9; ++mode)
                if (record->shaders[16 * 9 + mode].get() == shader)
                    return mode;
        return -1;
    }
    // The modes of every lit draw of the instance, in order.
    std::string drawnModes(CProbeInstance* i) const
    {
        std::string out;
        for (SL::CShader* s : i->litDraws)
            out += std::to_string(modeOf(i, s));
        return out;
    }
    int countCalls(const std::string& prefix) const
    {
        return int(std::count_if(driver.calls.begin(), driver.calls.end(),
                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

// Clear of colour, depth and stencil with the colour (255, 224, 0, 0).
const std::string ClearRGBMap =
    "clear(7, " + std::to_string(Util::CRGBA(255, 224, 0, 0).toUint32()) + ", 1, 0)";

TEST_F(ShadowMapTest, ModesFourToEightShadowTheStaticListsByMovingCastersAndTheMovingListsByAll)
{
    // F: a static floor receiving shadows; the others as the case says. Each
    // string gives the floor's lit draws, then the other receiver's (the
    // mode of the shader: 0 unshadowed, 4 shadow-mapped).
    struct Case
    {
        const char* name;
        bool casterAnimated, casterReceives;
        bool staticCaster;   // a second, static caster that receives nothing
        bool movingReceiver; // a moving receiver that casts nothing
        int maps, clears;
        const char* floor;
        const char* other;
    };
    const Case cases[] = {
        {"no moving caster: no map, all unshadowed", false, false, false, false, 0, 0, "0", "0"},
        {"moving caster, no moving receiver", true, false, false, false, 1, 1, "4", "0"},
        {"moving and static casters: one map, cleared once", true, true, true, false, 2, 1, "4", "4"},
        {"static casters and a moving receiver", false, false, true, true, 1, 1, "0", "4"},
    };
    for (const Case& c : cases)
    {
        driver.clearRecords();
        CLightInfo::unlinkAll(light.links);
        CProbeInstance* floor = add(Util::CVector(0, 0, 20), false, true, false);
        CProbeInstance* caster = add(Util::CVector(0, 0, 10), true, c.casterReceives, c.casterAnimated);
        if (c.staticCaster)
            add(Util::CVector(1, 0, 12), true, false, false);
        CProbeInstance* other = caster;
        if (c.movingReceiver)
            other = add(Util::CVector(-1, 0, 20), false, true, true);
        light.renderLight(&ctx, false);

        EXPECT_EQ(countCalls("setPerspectiveOffCenter("), c.maps) << c.name;
        EXPECT_EQ(countCalls(ClearRGBMap), c.clears) << c.name;
        EXPECT_EQ(drawnModes(floor), c.floor) << c.name;
        EXPECT_EQ(drawnModes(other), c.other) << c.name;
        // The targets are back in the pool after the light's draw.
        EXPECT_EQ(light.shadowColourTarget.get(), nullptr) << c.name;
        EXPECT_EQ(light.shadowDepthTarget.get(), nullptr) << c.name;
        if (c.maps)
        {
            Driver3D::CTexture* again =
                ctx.renderTargetPool.allocPow2RT2D(Driver3D::CTexture::COLOR_BUFFER, 64);
            EXPECT_EQ(again, ctx.shadingContext.shadowMap.get()) << c.name;
            ctx.renderTargetPool.freeRT(again);
        }
    }
}

TEST_F(ShadowMapTest, ShadowMapPassDrawsTheCastersFromTheLightAndRestoresTheView)
{
    CProbeInstance* mesh = add(Util::CVector(0, 0, 10), true, false, false);
    CProbeInstance* blocks = add(Util::CVector(0, 1, 10), true, false, false, 1);
    CProbeInstance* hidden = add(Util::CVector(0, 2, 10), true, false, false);
    hidden->hidden = 1;
    driver.setCullInversion(false);
    Driver3D::CRenderTargetSet before;
    driver.getRenderTargets(before);
    driver.clearRecords();
    std::vector<CLightInfo*> casters{mesh->lightLinks, blocks->lightLinks, hidden->lightLinks};
    light.renderShadowMap(&ctx, casters, true);

    Driver3D::CTexture* colour = light.shadowColourTarget.get();
    Driver3D::CTexture* depth = light.shadowDepthTarget.get();
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(colour->getFormat(), Driver3D::CTexture::COLOR_BUFFER);
    EXPECT_EQ(depth->getFormat(), Driver3D::CTexture::DEPTH_STENCIL_BUFFER);
    EXPECT_EQ(colour->getWidth(), 64);
    EXPECT_EQ(colour->addressU, Driver3D::TADDRESS_CLAMP);
    EXPECT_EQ(colour->addressV, Driver3D::TADDRESS_CLAMP);
    for (int filter : {colour->minFilter, colour->magFilter, colour->mipFilter})
        EXPECT_EQ(filter, Driver3D::TFILTER_POINT);

    // Order: scene ended, the map's targets, scene begun, the clear, the
    // light's projection and view, the cull inversion, then back.
    const std::string targets = "setRenderTarget(" + driver.name(colour) + ", " + driver.name(depth) + ", 0)";
    const std::vector<std::string> order = {"endScene()",
                                            targets,
                                            "beginScene()",
                                            ClearRGBMap,
                                            "setPerspectiveOffCenter(0.5, 0.5, 0.5, 40.5)",
                                            "setViewMatrix()",
                                            "setCullInversion(true)",
                                            "setCullInversion(false)",
                                            "endScene()",
                                            "setRenderTargets(",
                                            "beginScene()",
                                            "setViewMatrix()"};
    int at = 0;
    for (const std::string& step : order)
    {
        const auto found = std::find_if(driver.calls.begin() + at, driver.calls.end(),
                                        [&](const std::string& c) { return c.rfind(step, 0) == 0; });
        ASSERT_NE(found, driver.calls.end()) << step;
        at = int(found - driver.calls.begin()) + 1;
    }
    EXPECT_EQ(countCalls("clear("), 1);
    EXPECT_TRUE(driver.fog.enabled);
    EXPECT_FALSE(driver.cullInversion);
    EXPECT_EQ(driver.targets.colorTargets[0].get(), before.colorTargets[0].get());
    EXPECT_EQ(driver.view, camera.volume.getInvMatrix());
    EXPECT_FLOAT_EQ(ctx.shadingContext.invSpotFarPlaneDist, 1.f / 40.5f);
    EXPECT_EQ(ctx.shadingContext.shadowMap.get(), colour);

    // Static kind 0 draws its base pass with the RGB set; others queue blocks.
    EXPECT_EQ(mesh->basePasses, std::vector<CMaterial*>{ctx.shadowMapShaderSetRGB()});
    EXPECT_EQ(mesh->blockQueues, 0);
    EXPECT_TRUE(blocks->basePasses.empty());
    EXPECT_EQ(blocks->blockQueues, 1);
    EXPECT_TRUE(hidden->basePasses.empty());
    EXPECT_EQ(hidden->blockQueues, 0);

    // A second map of the same light draw keeps the targets and, unasked,
    // does not clear.
    driver.clearRecords();
    light.renderShadowMap(&ctx, casters, false);
    EXPECT_EQ(light.shadowColourTarget.get(), colour);
    EXPECT_EQ(countCalls("clear("), 0);
    EXPECT_EQ(countCalls("createRenderTarget2D("), 0);
    light.releaseShadowMap();
    EXPECT_EQ(light.shadowColourTarget.get(), nullptr);
    EXPECT_EQ(ctx.renderTargetPool.allocPow2RT2D(Driver3D::CTexture::COLOR_BUFFER, 64), colour);
}

TEST_F(ShadowMapTest, HardwareShadowMapsUseADepthTextureAndTheBiasedProjection)
{
    driver.caps.depthTextures = 1;
    ctx.hardwareShadowMaps() = 1;
    CProbeInstance* caster = add(Util::CVector(0, 0, 10), true, false, false);
    std::vector<CLightInfo*> casters{caster->lightLinks};
    driver.clearRecords();
    light.renderShadowMap(&ctx, casters, true);

    Driver3D::CTexture* depth = light.shadowDepthTarget.get();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->getFormat(), Driver3D::CTexture::DEPTH_STENCIL_TEXTURE);
    EXPECT_EQ(depth->minFilter, Driver3D::TFILTER_LINEAR);
    EXPECT_EQ(depth->magFilter, Driver3D::TFILTER_LINEAR);
    EXPECT_EQ(countCalls("clear(6, "), 1); // depth and stencil only
    EXPECT_EQ(ctx.shadingContext.shadowMap.get(), depth);
    ASSERT_EQ(caster->basePasses.size(), 1u);
    EXPECT_EQ(caster->basePasses[0], ctx.shadowMapShaderSetHW());
    EXPECT_EQ(ctx.shadowMapShaderSetHW()->desc.colorWriteMask, 0);
    light.releaseShadowMap();

    // The light turned and moved: B x P x W takes a point on its axis to the
    // centre of the map shifted by half a texel, and a near corner to the
    // map's corner shifted alike.
    const Util::CMatrix3 turn(Util::CVector(0, 0, -1), Util::CVector(0, 1, 0), Util::CVector(1, 0, 0));
    light.setMatrix(Util::CMatrix34(turn, Util::CVector(3, -2, 5)));
    light.updateWorldMatrix();
    light.renderLight(&ctx, false);
    const Util::CMatrix4& m = ctx.shadingContext.shadowMapMatrixHW;
    auto project = [&](const Util::CVector& local, float& u, float& v)
    {
        const Util::CVector p = light.getWorldMatrix() * local;
        const float x = m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3);
        const float y = m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3);
        const float w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
        u = x / w;
        v = y / w;
    };
    const float half = 0.5f / 64.f;
    float u = 0.f, v = 0.f;
    project(Util::CVector(0, 0, 7), u, v);
    EXPECT_NEAR(u, 0.5f + half, 1e-5f);
    EXPECT_NEAR(v, 0.5f + half, 1e-5f);
    project(Util::CVector(0.5f, 0.5f, 0.5f), u, v); // right, top at the near plane
    EXPECT_NEAR(u, 1.f + half, 1e-5f);
    EXPECT_NEAR(v, 0.f + half, 1e-5f);
}

TEST_F(ShadowMapTest, DepthPlaneMatchesHandComputedPlanes)
{
    // The light at (1, 2, 3) looking along world +x, near 0.5. The camera at
    // t looks along world +x too: view (x, y, z) is world (z + t.x, y, -x + t.z).
    light.setMatrix(Util::CMatrix34(
        Util::CMatrix3(Util::CVector(0, 0, -1), Util::CVector(0, 1, 0), Util::CVector(1, 0, 0)),
        Util::CVector(1, 2, 3)));
    light.updateWorldMatrix();
    const Util::CMatrix3 cameraTurn(Util::CVector(0, 0, -1), Util::CVector(0, 1, 0), Util::CVector(1, 0, 0));
    struct Case
    {
        float far, scale, offset, cameraX;
        Util::CVector4 plane; // (a, b, c, d) in view space
    };
    const Case cases[] = {
        // g = (0.1, 0, 0), w = o - 0.1 x 1.5: 0.1 (z + 0) - 0.16.
        {10.5f, 1.f, -0.01f, 0.f, Util::CVector4(0, 0, 0.1f, -0.16f)},
        // The camera 2 further along x: 0.1 (z + 2) - 0.16.
        {10.5f, 1.f, -0.01f, 2.f, Util::CVector4(0, 0, 0.1f, 0.04f)},
        // Scale 2: g = (0.2, 0, 0), p + n d = (2, 2, 3): 0.2 (z + 2) - 0.4.
        {10.5f, 2.f, 0.f, 2.f, Util::CVector4(0, 0, 0.2f, 0.f)},
        // far = near: the plane is the offset alone.
        {0.5f, 1.f, -0.25f, 2.f, Util::CVector4(0, 0, 0, -0.25f)},
    };
    for (const Case& c : cases)
    {
        light.frustumValues.far = c.far;
        ctx.shadingContext.cameraWorldMatrix = Util::CMatrix34(cameraTurn, Util::CVector(c.cameraX, 0, -4));
        light.computeShadowDepthPlane(&ctx, c.scale, c.offset);
        const Util::CVector4& p = ctx.shadingContext.shadowDepthPlane;
        const float eps = 1e-5f;
        EXPECT_NEAR(p.x, c.plane.x, eps) << c.far << " " << c.cameraX;
        EXPECT_NEAR(p.y, c.plane.y, eps) << c.far << " " << c.cameraX;
        EXPECT_NEAR(p.z, c.plane.z, eps) << c.far << " " << c.cameraX;
        EXPECT_NEAR(p.w, c.plane.w, eps) << c.far << " " << c.cameraX;
    }
    // renderLight publishes it with scale 1 and offset -depthBias.
    light.frustumValues.far = 10.5f;
    light.depthBias = 0.01f;
    ctx.shadingContext.cameraWorldMatrix = Util::CMatrix34(cameraTurn, Util::CVector(0, 0, -4));
    add(Util::CVector(5, 2, 3), false, true, false);
    light.renderLight(&ctx, false);
    EXPECT_NEAR(ctx.shadingContext.shadowDepthPlane.z, 0.1f, 1e-5f);
    EXPECT_NEAR(ctx.shadingContext.shadowDepthPlane.w, -0.16f, 1e-5f);
}

TEST_F(ShadowMapTest, WithoutATargetTheMapIsSkippedAndTheListsStillDraw)
{
    CProbeInstance* floor = add(Util::CVector(0, 0, 20), false, true, false);
    add(Util::CVector(0, 0, 10), true, false, true);
    ctx.shadingContext.shadowMap = ctx.renderTargetPool.allocPow2RT2D(Driver3D::CTexture::COLOR_BUFFER, 1);
    driver.failRenderTargetAfter = 0;
    driver.clearRecords();
    light.renderLight(&ctx, false);
    EXPECT_EQ(countCalls("setRenderTarget("), 0);
    EXPECT_EQ(countCalls("setPerspectiveOffCenter("), 0);
    EXPECT_EQ(light.shadowColourTarget.get(), nullptr);
    EXPECT_EQ(light.shadowDepthTarget.get(), nullptr);
    // No stale map of another light stands in for this one.
    EXPECT_EQ(ctx.shadingContext.shadowMap.get(), nullptr);
    // Without a map the floor is lit unshadowed, not through a shadowed
    // shader that reads the missing map as full shadow.
    EXPECT_EQ(drawnModes(floor), "0");
}

TEST_F(ShadowMapTest, WithAFullPoolEveryListDrawsUnshadowedAndNoTargetIsKept)
{
    // The pool holds at most 16 targets of a kind and size: all taken, by the
    // colour kind of the map or by its depth kind.
    for (const int fullKind :
         {int(Driver3D::CTexture::COLOR_BUFFER), int(Driver3D::CTexture::DEPTH_STENCIL_BUFFER)})
    {
        SCOPED_TRACE(fullKind);
        std::vector<Driver3D::CPooledRenderTarget> taken(Driver3D::CRenderTargetPool::MAX_PER_BUCKET);
        for (Driver3D::CPooledRenderTarget& t : taken)
        {
            t.reset(&ctx.renderTargetPool, ctx.renderTargetPool.allocPow2RT2D(fullKind, 64));
            ASSERT_NE(t.get(), nullptr);
        }
        ASSERT_EQ(ctx.renderTargetPool.allocPow2RT2D(fullKind, 64), nullptr);

        // A static floor, a moving caster that receives, a static caster:
        // with a map both lists would draw shadow-mapped (mode 4).
        driver.clearRecords();
        CLightInfo::unlinkAll(light.links);
        CProbeInstance* floor = add(Util::CVector(0, 0, 20), false, true, false);
        CProbeInstance* caster = add(Util::CVector(0, 0, 10), true, true, true);
        add(Util::CVector(1, 0, 12), true, false, false);
        light.renderLight(&ctx, false);
        EXPECT_EQ(countCalls("setPerspectiveOffCenter("), 0);
        EXPECT_EQ(drawnModes(floor), "0");
        EXPECT_EQ(drawnModes(caster), "0");
        EXPECT_EQ(ctx.shadingContext.shadowMap.get(), nullptr);
        // The target of the other kind went back to the pool.
        EXPECT_EQ(light.shadowColourTarget.get(), nullptr);
        EXPECT_EQ(light.shadowDepthTarget.get(), nullptr);
        const int otherKind = fullKind == int(Driver3D::CTexture::COLOR_BUFFER)
                                  ? int(Driver3D::CTexture::DEPTH_STENCIL_BUFFER)
                                  : int(Driver3D::CTexture::COLOR_BUFFER);
        std::vector<Driver3D::CPooledRenderTarget> others(Driver3D::CRenderTargetPool::MAX_PER_BUCKET);
        for (Driver3D::CPooledRenderTarget& t : others)
        {
            t.reset(&ctx.renderTargetPool, ctx.renderTargetPool.allocPow2RT2D(otherKind, 64));
            EXPECT_NE(t.get(), nullptr);
        }
    }
}
} // namespace
