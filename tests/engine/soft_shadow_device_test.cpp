// The soft shadow buffer (lighting mode 2) through the device library,
// headless: a thin square occluder between a spherical light and a floor,
// seen by a camera beside the light. The view-space position target and the
// "vbuffer" are made as the viewer makes them; the coverage programs are read
// from the test program's folder, where the build copies them.
//
// Checked: the shadow buffer decodes (dot4(texel - 128/255, (1, 4, 16, 64)))
// to 0 in the umbra and 1 in the open, monotone across the penumbra, whose
// width matches the geometric one and whose values follow the visible part
// of the light's disc beside the occluder's edge; the lit floor keeps its ambient value in
// the umbra and is lit as without shadows in the open; without the coverage
// programs the draw fails with the device layer's shader message.
#include "driver3d/index_buffer.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/vertex_format.h"
#include "driver3d/vertex_shader.h"
#include "engine/camera.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/shader_pass.h"
#include "sl/sl_util.h"
#include "util/path.h"

#include "engine_device_util.h"
#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace
{
using Util::CVector;

// The scene, in world units: light centre, source radius, the occluder's
// x-y square and depth range, and the floor's depth. The camera stands
// beside the light so that the occluder hides none of the shadow's right
// half, which the checks look at.
const CVector LightCentre(0.f, 0.f, 2.f);
const float SourceRadius = 0.5f;
const float OccluderHalf = 1.f, OccluderNear = 5.9f, OccluderFar = 6.1f;
const float FloorZ = 10.f;
const CVector Eye(3.f, 0.f, -2.f);
const Util::CRGBA Ambient(40, 30, 20, 255);

// A closed box as a shadow caster: its silhouette data (faces clockwise seen
// from outside, the device's front faces) and its corners in a device
// vertex buffer for the volumes' caps. Not drawn itself.
class CBoxCaster : public Engine::CInstance
{
public:
    Engine::TSilhouetteRef silhouette;
    std::unique_ptr<Driver3D::IVertexBuffer> corners;

    CBoxCaster(Driver3D::IDriver* driver, const CVector& lo, const CVector& hi)
    {
        std::vector<uint16_t> faces;
        silhouette = EngineDeviceTest::boxSilhouette(lo, hi, faces);
        const Engine::CSilhouetteData& s = *silhouette;
        corners.reset(driver->createVertexBuffer(Driver3D::VF_POSITION, 8, Driver3D::BUFFER_DYNAMIC));
        if (corners)
        {
            auto* out = static_cast<CVector*>(corners->lockRange(0));
            std::copy(s.positions.begin(), s.positions.end(), out);
            corners->unlock();
        }
    }
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box = Util::CAABBox(silhouette->positions.front(), silhouette->positions.back());
    }
    bool canCastShadow() const override { return true; }
    void getGeometry(int mode, Engine::CSceneRenderContext*, const CVector& light,
                     std::vector<CVector>& segments, std::vector<uint16_t>& indices) override
    {
        silhouette->getGeometry(mode, light, segments, indices);
    }
    void getVertexBuffer(Engine::CSceneRenderContext* ctx, int& firstVertex) override
    {
        firstVertex = 0;
        ctx->driver->setVertexBuffer(corners.get());
    }
};

// A floor facing the camera (normal -z), covering the whole view.
Util::CSmartPtr<Engine::CMesh> makeFloor(Engine::CMaterial*& material)
{
    Util::CSmartPtr<Engine::CMesh> mesh = new Engine::CMesh("floor");
    mesh->vertexFormat = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    mesh->stride = 24;
    mesh->vertexCount = 4;
    const float z = FloorZ;
    const float v[24] = {-6, -9, z, 0, 0, -1, 12, -9, z, 0, 0, -1, 12, 9, z, 0, 0, -1, -6, 9, z, 0, 0, -1};
    mesh->vertices.resize(sizeof v);
    std::memcpy(mesh->vertices.data(), v, sizeof v);
    mesh->bbox = Util::CAABBox(CVector(-6, -9, z), CVector(12, 9, z));
    material = new Engine::CMaterial;
    material->desc.diffuse = SL::constant(0.8f, 0.7f, 0.6f, 1.f);
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = material;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 2}};
    mesh->subMeshes[0].systemSet.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

// Camera-space positions into the bound colour target (the view-space
// position target), as the render context's second pass writes them.
Driver3D::CVertexShader viewPositionVS("vs_2_0\n"
                                       "dcl_position v0\n"
                                       "m4x4 oPos, v0, c0\n"
                                       "m4x4 oT0, v0, c4\n",
                                       false);
Driver3D::CPixelShader* viewPositionPS()
{
    static Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader("ps_2_0\n"
                                                                                       "dcl t0\n"
                                                                                       "mov oC0, t0\n",
                                                                                       false);
    return shader;
}

class SoftShadowDevice : public RealDriverFixture
{
protected:
    SoftShadowDevice() : RealDriverFixture(128, 128) {}

    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;
    // Made and dropped with the device: their device buffers go back to it.
    std::unique_ptr<Engine::CScene> scenePtr{new Engine::CScene};
    std::unique_ptr<Engine::COmniLight> lightPtr{new Engine::COmniLight};
    Engine::CScene& scene = *scenePtr;
    Engine::COmniLight& light = *lightPtr;
    Engine::CMaterial* floorMaterial = nullptr;
    Util::CSmartPtr<Engine::CMesh> floorMesh;
    Engine::CMeshInstance* floor = nullptr;
    CBoxCaster* occluder = nullptr;
    std::string savedDirectory;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        // The coverage programs are read by file name from the program's folder.
        savedDirectory = Util::getCurrentDirectory();
        Util::setCurrentDirectory(Util::getDirectory(Util::getModulePath()));
        ctx.setDriver(driver.get());
        ctx.vertexBufferPool.init(Driver3D::BUFFER_DYNAMIC, 256);
        Engine::registerStaticShaders(driver.get());
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 100.f);
        Util::CMatrix34 eye = Util::CMatrix34::Identity;
        eye.t = Eye;
        camera.frustum.volume.setMatrix(eye);
        ctx.frustum = &camera.frustum;
        ctx.pixelShaderLevel = 1;
        ctx.currentScene = &scene;
        ctx.shadingContext.driver = driver.get();
        ctx.shadingContext.backBufferWidth = uint32_t(width);
        ctx.shadingContext.backBufferHeight = uint32_t(height);
        // The viewer's two screen-sized targets, point sampled.
        ctx.viewSpaceCoordTarget = driver->createRenderTarget2D(Driver3D::CTexture::COLOR_BUFFER_FP16, width,
                                                                height, "view_space_coord_tex", false);
        ctx.vBufferTarget =
            driver->createRenderTarget2D(Driver3D::CTexture::COLOR_BUFFER, width, height, "vbuffer", false);
        ASSERT_TRUE(ctx.viewSpaceCoordTarget && ctx.vBufferTarget);
        ctx.viewSpaceCoordTarget->setPointFiltering();
        ctx.vBufferTarget->setPointFiltering();
        ctx.shadingContext.vBufferTarget = ctx.vBufferTarget.get();
        ASSERT_TRUE(ctx.isSecondPassEnabled()) << "mode 2 needs the second pass on this device";

        scene.shadowsEnabled = 1;
        floorMesh = makeFloor(floorMaterial);
        floor = new Engine::CMeshInstance(floorMesh);
        scene.addInstance(floor);
        floor->markVisible();
        floor->receivesShadows() = 1;
        occluder = new CBoxCaster(driver.get(), CVector(-OccluderHalf, -OccluderHalf, OccluderNear),
                                  CVector(OccluderHalf, OccluderHalf, OccluderFar));
        scene.addInstance(occluder);
        occluder->castsShadows() = 1;

        light.scene = &scene;
        light.worldMatrix.t = LightCentre;
        light.radius = 40.f;
        light.sourceRadius = SourceRadius;
        light.colour = Util::CRGBA(200, 200, 200, 255);
        light.lightingMode = 2;
        light.staticCasterMode = 1;
        for (Engine::CInstance* lit :
             {static_cast<Engine::CInstance*>(floor), static_cast<Engine::CInstance*>(occluder)})
        {
            auto* link = new Engine::CLightInfo;
            Engine::CLightInfo::link(link, lit, &light, lit->lightLinks, light.links);
        }
    }
    void TearDown() override
    {
        lightPtr.reset();
        if (occluder) // null when the set-up failed before making it
            occluder->corners.reset();
        scenePtr.reset();
        floorMesh = nullptr;
        ctx.viewSpaceCoordTarget = nullptr;
        ctx.vBufferTarget = nullptr;
        ctx.shadingContext.vBufferTarget = nullptr;
        ctx.vertexBufferPool.clear();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
        Util::setCurrentDirectory(savedDirectory);
    }

    // Clears the frame, writes the floor's view-space positions and depth as
    // the second pass does, then lays the floor's base pass (its ambient
    // colour) into the back buffer.
    void beginView()
    {
        // A new frame of the scene: the floor is seen again and the light's
        // links are looked at afresh.
        ++scene.renderCounter;
        ++scene.frameCounter;
        floor->markVisible();
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH | Driver3D::CLEAR_STENCIL,
                      Util::CRGBA(0, 0, 0, 255), 1.f, 0);
        driver->setViewMatrix(camera.frustum.volume.getInvMatrix());
        ctx.applyDepthRange();
        Driver3D::CRenderTargetSet saved;
        driver->getRenderTargets(saved);
        driver->endScene();
        driver->setRenderTarget(ctx.viewSpaceCoordTarget.get(), saved.depthTarget.get(), 0);
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 255), 1.f, 0);
        ctx.applyDepthRange(); // a new target restarts with the full range
        Driver3D::CStateBlock positions;
        positions.pixelShader = viewPositionPS();
        driver->setStateBlock(positions);
        driver->setVertexShader(&viewPositionVS);
        floor->setupWorldMatrix(&ctx);
        driver->setWorldViewProjConstants(0);
        driver->setWorldViewConstants(4);
        floorMesh->drawGeometry(&ctx, nullptr);
        driver->endScene();
        driver->setRenderTargets(saved);
        driver->beginScene();
        ctx.applyDepthRange();
        // A dim ambient colour, so that the light's part stays below white.
        Driver3D::CStateBlock base;
        base.setConstantColor(Ambient);
        driver->setStateBlock(base);
        driver->setVertexShader(&Engine::positionVertexShader);
        floor->setupWorldMatrix(&ctx);
        driver->setWorldViewProjConstants(0);
        floorMesh->drawGeometry(&ctx, nullptr);
        // The base pass holds the floor's ambient: the light passes add to it.
        floor->setStampA();
    }
    std::vector<uint32_t> endView()
    {
        driver->endScene();
        driver->setVertexShader(nullptr);
        return readBack();
    }
    // The shadow buffer shown on the back buffer and read back.
    std::vector<uint32_t> readShadowBuffer()
    {
        driver->setViewMatrix(Util::CMatrix34::Identity);
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        driver->setScreenOrthographic(float(width), float(height), true);
        driver->setDepthRange(0.f, 1.f);
        drawFullScreen(ctx.vBufferTarget.get());
        return readBack();
    }
    // The light factor a lit shader reads from a buffer texel.
    static float decode(uint32_t argb)
    {
        const int r = int((argb >> 16) & 255), g = int((argb >> 8) & 255), b = int(argb & 255),
                  a = int(argb >> 24);
        const float v = float((r - 128) + 4 * (g - 128) + 16 * (b - 128) + 64 * (a - 128)) / 255.f;
        return std::min(1.f, std::max(0.f, v));
    }
    // The floor's x seen at pixel column px (the view spans Eye.x +- 0.5 x
    // the distance to the floor; the device keeps Direct3D's pixel centres,
    // at whole screen coordinates).
    static float floorX(int px, int w)
    {
        const float ndc = float(px) / (0.5f * float(w)) - 1.f;
        return Eye.x + ndc * 0.5f * (FloorZ - Eye.z);
    }
};
} // namespace

TEST_F(SoftShadowDevice, BufferIsDarkInTheUmbraLitInTheOpenAndRampsAcrossThePenumbra)
{
    beginView();
    light.renderLight(&ctx, false);
    endView();
    const std::vector<uint32_t> buffer = readShadowBuffer();
    ASSERT_EQ(buffer.size(), size_t(width * height));
    const int row = height / 2;

    // The right edge of the shadow along the middle row: the front edge of
    // the occluder at x = OccluderHalf, z = OccluderNear. The penumbra lies
    // between the two lines through it that touch the light sphere.
    const float ex = OccluderHalf - LightCentre.x, ez = OccluderNear - LightCentre.z;
    const float along = std::atan2(ex, ez), spread = std::asin(SourceRadius / std::sqrt(ex * ex + ez * ez));
    const float depth = FloorZ - OccluderNear;
    const float innerX = OccluderHalf + depth * std::tan(along - spread);
    const float outerX = OccluderHalf + depth * std::tan(along + spread);
    const float geometric = 2.f * SourceRadius * depth / ez;

    std::string profile;
    int firstShaded = -1, lastShaded = -1;
    float previous = 0.f;
    for (int px = 0; px < width; ++px)
    {
        const float x = floorX(px, width);
        const float f = decode(pixel(buffer, px, row));
        profile += std::to_string(px) + ":" + std::to_string(int(std::lround(f * 255.f))) + " ";
        if (x < 0.f)
            continue;
        // 0 and 1 within one 8-bit step of the buffer.
        if (x < innerX - 0.3f)
        {
            EXPECT_NEAR(f, 0.f, 1.f / 255.f) << "umbra at x = " << x;
        }
        else if (x > outerX + 0.3f)
        {
            EXPECT_NEAR(f, 1.f, 1.f / 255.f) << "open floor at x = " << x;
        }
        // Monotone outwards, exactly.
        EXPECT_GE(f, previous) << "at x = " << x;
        // Across the penumbra: the visible part of the light's disc, seen
        // from the floor point, beside the occluder's edge line. Within
        // 6/255: the 8-bit angle lookup and the packed 8-bit share.
        const CVector p(x, 0.f, FloorZ);
        const CVector n = Util::cross(CVector(OccluderHalf, -OccluderHalf, OccluderNear) - p,
                                      CVector(OccluderHalf, OccluderHalf, OccluderNear) - p)
                              .normed();
        const float h = std::min(1.f, std::fabs(Util::dot(LightCentre - p, n)) / SourceRadius);
        const float segment = (std::acos(h) - h * std::sqrt(1.f - h * h)) / 3.14159265f;
        const bool centreSeen = x > OccluderHalf + depth * ex / ez;
        EXPECT_NEAR(f, centreSeen ? 1.f - segment : segment, 6.f / 255.f) << "disc model at x = " << x;
        previous = f;
        if (f > 1.5f / 255.f && f < 253.5f / 255.f)
        {
            if (firstShaded < 0)
                firstShaded = px;
            lastShaded = px;
        }
    }
    ASSERT_GE(firstShaded, 0) << profile;
    const float measured =
        floorX(lastShaded, width) - floorX(firstShaded, width) + (floorX(1, width) - floorX(0, width));
    EXPECT_NEAR(measured, geometric, 0.2f * geometric) << profile;
    EXPECT_NEAR(measured, outerX - innerX, 0.2f * (outerX - innerX)) << profile;
}

TEST_F(SoftShadowDevice, LitFloorKeepsItsAmbientInTheUmbraAndIsFullyLitInTheOpen)
{
    // The same view three times: the base pass alone (the ambient value),
    // lit without shadows, and lit in mode 2 with shadows.
    beginView();
    const std::vector<uint32_t> ambient = endView();
    scene.shadowsEnabled = 0;
    beginView();
    light.renderLight(&ctx, false);
    const std::vector<uint32_t> unshadowed = endView();
    scene.shadowsEnabled = 1;
    beginView();
    light.renderLight(&ctx, false);
    const std::vector<uint32_t> shadowed = endView();
    ASSERT_EQ(shadowed.size(), size_t(width * height));

    const float ex = OccluderHalf - LightCentre.x, ez = OccluderNear - LightCentre.z;
    const float along = std::atan2(ex, ez), spread = std::asin(SourceRadius / std::sqrt(ex * ex + ez * ez));
    const float depth = FloorZ - OccluderNear;
    const float innerX = OccluderHalf + depth * std::tan(along - spread);
    const float outerX = OccluderHalf + depth * std::tan(along + spread);
    int umbra = 0, open = 0;
    for (int y : {height / 2 - 4, height / 2, height / 2 + 4})
        for (int px = 0; px < width; ++px)
        {
            const float x = floorX(px, width);
            // +-2: 8-bit rounding of the passes; alpha is the passes' own.
            if (x > 0.f && x < innerX - 0.3f)
            {
                ++umbra;
                expectPixelNear(pixel(shadowed, px, y) | 0xff000000u, pixel(ambient, px, y) | 0xff000000u, 2,
                                "umbra " + std::to_string(px) + ", " + std::to_string(y));
            }
            else if (x > outerX + 0.3f)
            {
                ++open;
                expectPixelNear(pixel(shadowed, px, y) | 0xff000000u, pixel(unshadowed, px, y) | 0xff000000u,
                                2, "open " + std::to_string(px) + ", " + std::to_string(y));
            }
        }
    EXPECT_GT(umbra, 20);
    EXPECT_GT(open, 20);
    EXPECT_EQ(pixel(ambient, width / 2, height / 2) & 0x00ffffffu, 0x281e14u) << "the base pass's colour";
    // The light adds something in the open: the comparison is not of two
    // unlit frames.
    const int open_px = width - 8, mid = height / 2;
    const int litRed = int((pixel(unshadowed, open_px, mid) >> 16) & 255);
    EXPECT_GT(litRed, int(Ambient.R) + 20);
    EXPECT_LT(litRed, 250) << "not saturated";
}

TEST_F(SoftShadowDevice, MissingCoverageProgramFailsWithTheShaderMessage)
{
    // A folder without the coverage programs.
    char folder[] = "/tmp/lf_soft_shadow_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Util::setCurrentDirectory(folder);
    beginView();
    try
    {
        light.renderLight(&ctx, false);
        ADD_FAILURE() << "drawn without the coverage programs";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Can't compile shader : ", 0), 0u) << e.what();
    }
    driver->endScene();
    Util::setCurrentDirectory(savedDirectory);
    rmdir(folder);
}
