// Probes and lens flares through the device library: a cube probe at the
// centre of a room of six coloured walls, with and without a blur pass; a
// planar mirror between a box above it and a box below it; a lens flare behind
// a wall and in the open. Geometry is drawn by test instances in flat colours
// from the scene render's base pass, so that every colour is known exactly.
#include "engine/cubic_probe.h"
#include "engine/cubic_probe_instance.h"
#include "engine/frustum.h"
#include "engine/layout.h"
#include "engine/lens_flare.h"
#include "engine/lens_flare_instance.h"
#include "engine/planar_probe.h"
#include "engine/planar_probe_instance.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "driver3d/texture_2d_bitmap.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace Engine;
using Util::CRGBA;
using Util::CVector;

namespace
{
// Flat colours are written exactly; the blur's 0.2 weights and the
// modulation by the flare colour round once in 8 bits: 2 covers both.
const int TOLERANCE = 2;

// Quads in flat colours, drawn with depth test and writes in the base pass.
class CColouredQuads : public CInstance
{
public:
    struct CQuad
    {
        CVector corners[4];
        CRGBA colour;
    };
    std::vector<CQuad> quads;
    std::unique_ptr<Driver3D::IVertexBuffer> buffer;

    explicit CColouredQuads(const std::string& quadsName) { name = quadsName; }
    ~CColouredQuads() override { buffer.reset(); }
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box = Util::CAABBox(CVector(-1000, -1000, -1000), CVector(1000, 1000, 1000));
    }
    bool isLit(CSceneRenderContext*) override { return false; }
    void renderBasePass(CSceneRenderContext* ctx, CMaterial*) override
    {
        Driver3D::IDriver* driver = ctx->driver;
        if (!buffer)
            buffer.reset(driver->createVertexBuffer(Driver3D::VF_POSITION, 0, Driver3D::BUFFER_STREAMED));
        for (const CQuad& q : quads)
        {
            float* out = static_cast<float*>(buffer->lock(6));
            for (int i : {0, 1, 2, 0, 2, 3})
            {
                *out++ = q.corners[i].x;
                *out++ = q.corners[i].y;
                *out++ = q.corners[i].z;
            }
            buffer->unlock();
            Driver3D::CStateBlock block;
            block.cullMode = Driver3D::CULL_NONE;
            block.setConstantColor(q.colour);
            driver->setStateBlock(block);
            driver->setVertexShader(nullptr);
            driver->setVertexBuffer(buffer.get());
            driver->drawTriList(0, 2);
        }
    }
    // A square of half size h around `centre`, spanned by the two axes.
    void addSquare(const CVector& centre, const CVector& a, const CVector& b, float h, CRGBA colour)
    {
        quads.push_back(
            CQuad{{centre + (a + b) * h, centre + (a - b) * h, centre - (a + b) * h, centre + (b - a) * h},
                  colour});
    }
    void addRect(const CVector& centre, const CVector& a, float ha, const CVector& b, float hb, CRGBA colour)
    {
        quads.push_back(CQuad{{centre + a * ha + b * hb, centre + a * ha - b * hb, centre - a * ha - b * hb,
                               centre - a * ha + b * hb},
                              colour});
    }
};

// A user of a probe: keeps the textures it was handed.
class CProbeUser : public CColouredQuads
{
public:
    Util::CSmartPtr<Driver3D::CTexture> reflection;
    Util::CSmartPtr<Driver3D::CTexture> refraction;
    bool wantsReflection = true;

    using CColouredQuads::CColouredQuads;
    bool hasReflection(int, CSceneRenderContext*) override { return wantsReflection; }
    void renderWithWorldMatrix(CSceneRenderContext* ctx, int, float) override
    {
        reflection = ctx->shadingContext.reflectionTarget.get();
        refraction = ctx->shadingContext.refractionTarget.get();
    }
};

const CRGBA kWallColours[6] = {CRGBA(255, 0, 0, 255),   CRGBA(0, 255, 0, 255),   CRGBA(0, 0, 255, 255),
                               CRGBA(255, 255, 0, 255), CRGBA(255, 0, 255, 255), CRGBA(0, 255, 255, 255)};
const CRGBA kMarker(255, 255, 255, 255);

uint32_t argb(CRGBA c)
{
    return c.toUint32();
}

class ProbeDevice : public RealDriverFixture
{
protected:
    CSceneRenderContext ctx;
    CFrustum camera;
    CScene scene;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        Engine::registerClasses();
        ctx.setDriver(driver.get());
        ctx.renderTargetPool.setScreenSize(width, height);
        camera.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 100.f);
        ctx.frustum = &camera;
        scene.setInstanceLayout(new CLinearLayout);
        scene.setLightLayout(new CLinearLayout);
    }
    void TearDown() override
    {
        scene.clear();
        ctx.renderTargetPool.releaseAll();
        ctx.releaseDeviceObjects();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }

    void placeCamera(const Util::CMatrix34& m) { camera.volume.setMatrix(m); }
    void updateTransforms()
    {
        for (CInstance* instance : scene.dirtyTransforms)
            instance->updateWorldMatrix();
        scene.dirtyTransforms.clear();
    }
    // The viewer's frame around `body`: targets on the back buffer, scene begun.
    template <class F> void frame(F body)
    {
        driver->setRenderTarget(nullptr, nullptr, 0);
        beginFrame();
        driver->setViewMatrix(camera.volume.getInvMatrix());
        ctx.applyDepthRange();
        body();
        driver->endScene();
    }

    // The colour the cube target shows along a direction: a screen quad whose
    // four corners carry the same 3D texture coordinate.
    uint32_t sampleCube(Driver3D::CTexture* cube, const CVector& d)
    {
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        driver->setViewMatrix(Util::CMatrix34::Identity);
        driver->setScreenOrthographic(float(width), float(height), true);
        const float w = float(width), h = float(height);
        drawQuads(cube, 3,
                  {0, 0, d.x, d.y, d.z, w, 0, d.x, d.y, d.z, w, h, d.x, d.y, d.z, 0, h, d.x, d.y, d.z});
        return pixel(readBack(), width / 2, height / 2);
    }
    // A render target's texels, copied into the back buffer's corner.
    std::vector<uint32_t> showTarget(Driver3D::CTexture* target, int size, int face)
    {
        const Driver3D::CTextureRect rect{0, 0, size, size};
        driver->setRenderTarget(nullptr, nullptr, 0);
        beginFrame();
        driver->endScene();
        driver->copyRects(target, nullptr, 1, &rect, &rect, face, 0);
        return readBack();
    }

    // Six walls 10 units away, each with a marker in the up-right quadrant as
    // the face camera sees it (faces as in the probe's table).
    CColouredQuads* buildRoom()
    {
        CColouredQuads* room = new CColouredQuads("room");
        for (int face = 0; face < 6; ++face)
        {
            const CCubeFaceAxes& axes = CCubicProbeInstance::getFaceAxes(face);
            room->addSquare(axes.forward * 10.f, axes.right, axes.up, 10.f, kWallColours[face]);
            room->addSquare(axes.forward * 9.5f + (axes.right + axes.up) * 5.f, axes.right, axes.up, 1.5f,
                            kMarker);
        }
        scene.addInstance(room);
        return room;
    }
};
} // namespace

TEST_F(ProbeDevice, CubeFacesShowTheWallsAndTheirMarkers)
{
    buildRoom();
    Util::CSmartPtr<CCubicProbe> model(new CCubicProbe("probe"));
    model->size = 32;
    CCubicProbeInstance* probe = static_cast<CCubicProbeInstance*>(model->createInstance(&scene));
    probe->name = "centre";
    scene.addInstance(probe);
    updateTransforms();
    frame([&] { probe->updateEnvMap(&ctx); });
    ASSERT_NE(probe->envMap.get(), nullptr);
    for (int face = 0; face < 6; ++face)
    {
        const CCubeFaceAxes& axes = CCubicProbeInstance::getFaceAxes(face);
        const std::string what = "face " + std::to_string(face);
        expectPixelNear(sampleCube(probe->envMap.get(), axes.forward), argb(kWallColours[face]), TOLERANCE,
                        what + " centre");
        expectPixelNear(sampleCube(probe->envMap.get(), axes.forward * 10.f + (axes.right + axes.up) * 5.f),
                        argb(kMarker), TOLERANCE, what + " marker up-right");
        for (const CVector& other : {axes.right - axes.up, axes.up - axes.right, -axes.right - axes.up})
            expectPixelNear(sampleCube(probe->envMap.get(), axes.forward * 10.f + other * 5.f),
                            argb(kWallColours[face]), TOLERANCE, what + " other quadrant");
    }
}

// One blur pass: each texel becomes 0.2 x (itself + its four neighbours).
// Across a vertical black-white edge on the +Z wall the two texels beside
// the edge take one and four white taps.
TEST_F(ProbeDevice, OneBlurPassAveragesFiveTapsAtAnEdge)
{
    CColouredQuads* room = new CColouredQuads("room");
    const CCubeFaceAxes& axes = CCubicProbeInstance::getFaceAxes(4); // +Z, right = +X
    room->addSquare(axes.forward * 10.f, axes.right, axes.up, 10.f, CRGBA(0, 0, 0, 255));
    room->addRect(axes.forward * 9.5f + axes.right * 5.f, axes.right, 5.f, axes.up, 10.f,
                  CRGBA(255, 255, 255, 255));
    scene.addInstance(room);
    Util::CSmartPtr<CCubicProbe> model(new CCubicProbe("probe"));
    model->size = 32;
    model->blurPasses = 1;
    CCubicProbeInstance* probe = static_cast<CCubicProbeInstance*>(model->createInstance(&scene));
    scene.addInstance(probe);
    updateTransforms();
    frame([&] { probe->updateEnvMap(&ctx); });
    ASSERT_NE(probe->envMap.get(), nullptr);
    const std::vector<uint32_t> texels = showTarget(probe->envMap.get(), 32, 4);
    // x = 0 falls between texels 15 and 16 of the 32-texel face.
    const int y = 16;
    expectPixelNear(pixel(texels, 13, y), 0xFF000000, TOLERANCE, "black side");
    expectPixelNear(pixel(texels, 15, y), 0xFF333333, TOLERANCE, "one white tap of five");
    expectPixelNear(pixel(texels, 16, y), 0xFFCCCCCC, TOLERANCE, "four white taps of five");
    expectPixelNear(pixel(texels, 18, y), 0xFFFFFFFF, TOLERANCE, "white side");
}

// A mirror in the XZ plane reflects the red square above it, not the blue
// square below its plane, and not its own user.
TEST_F(ProbeDevice, PlanarMirrorReflectsWhatLiesAboveIt)
{
    Util::CMatrix34 eye;
    eye.setLookAt(CVector(0, 5, -10), CVector(0, 0, 0), 0.f, CVector(0, 1, 0), CVector(0, 0, 1));
    placeCamera(eye);
    const CVector X(1, 0, 0), Y(0, 1, 0);
    CColouredQuads* boxes = new CColouredQuads("boxes");
    boxes->addSquare(CVector(0, 2, 5), X, Y, 1.f, CRGBA(255, 0, 0, 255));  // above
    boxes->addSquare(CVector(0, -3, 5), X, Y, 1.f, CRGBA(0, 0, 255, 255)); // below the plane
    scene.addInstance(boxes);
    CProbeUser* user = new CProbeUser("user");
    user->addSquare(CVector(5, 1, 5), X, Y, 1.f, CRGBA(0, 255, 0, 255)); // above, but the mirror's user
    scene.addInstance(user);
    Util::CSmartPtr<CPlanarProbe> model(new CPlanarProbe("mirror"));
    model->width = 40;
    model->depth = 60;
    CPlanarProbeInstance* mirror = static_cast<CPlanarProbeInstance*>(model->createInstance(&scene));
    scene.addInstance(mirror);
    updateTransforms();
    mirror->users.push_back({user, 0});
    frame([&] { mirror->updateReflection(&ctx); });
    ASSERT_NE(user->reflection.get(), nullptr);
    EXPECT_EQ(user->refraction.get(), nullptr);

    // The reflection shows the scene mirrored in the plane as the camera
    // would see it: the image of a point p lies where the camera sees its
    // mirror image.
    const std::vector<uint32_t> image = showTarget(user->reflection.get(), width, 0);
    auto where = [&](const CVector& p, int& x, int& y)
    {
        const CVector v = camera.volume.getInvMatrix() * p;
        x = int(width * (0.5f + v.x / v.z));  // left -0.5, right 0.5 at near 1
        y = int(height * (0.5f - v.y / v.z)); // top 0.5, bottom -0.5
    };
    int x = 0, y = 0;
    where(CVector(0, -2, 5), x, y);
    expectPixelNear(pixel(image, x, y), 0xFFFF0000, TOLERANCE, "the red square's reflection");
    where(CVector(0, 3, 5), x, y);
    ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height);
    expectPixelNear(pixel(image, x, y), 0xFF000000, TOLERANCE, "no blue: it lies below the mirror");
    where(CVector(5, -1, 5), x, y);
    ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height);
    expectPixelNear(pixel(image, x, y), 0xFF000000, TOLERANCE, "no green: the user is hidden");
    EXPECT_EQ(user->hidden, 0);
}

namespace
{
class FlareDevice : public ProbeDevice
{
protected:
    Util::CSmartPtr<CLensFlare> model{new CLensFlare("flare")};
    CLensFlareInstance* flare = nullptr;
    int flareX = 0, flareY = 0;

    void SetUp() override
    {
        ProbeDevice::SetUp();
        ctx.init();
        auto* texture = new Driver3D::CTexture2DBitmap;
        texture->bitmap().create(1, 1, Util::CBitmap::PixelRGBA);
        const CRGBA texel(200, 160, 120, 255);
        std::memcpy(texture->bitmap().getPixels(), &texel, sizeof texel);
        texture->setPointFiltering();
        model->textures[0] = texture;
        model->sizes[0] = 2.f;
        model->color = CRGBA(255, 128, 64, 255);
        model->fadeTime = 1.f;
        flare = static_cast<CLensFlareInstance*>(model->createInstance(&scene));
        Util::CMatrix34 m = Util::CMatrix34::Identity;
        m.t = CVector(0, 0, 20);
        flare->setMatrix(m);
        scene.addInstance(flare);
        flareX = width / 2;
        flareY = height / 2;
    }
    // One frame of the viewer: the scene rendered, then presented.
    uint32_t step(double dt)
    {
        ctx.shadingContext.frameTimeStep = dt;
        frame([&] { scene.render(&ctx, false); });
        const uint32_t p = pixel(readBack(), flareX, flareY);
        driver->present();
        return p;
    }
    float visibility() { return flare->findViewState(int(scene.passId)).visibility; }

    // Whether the device draws a point list: the flare's occlusion query
    // draws one point. A white point at a pixel centre of the screen
    // projection, read back.
    bool drawsPoints()
    {
        std::unique_ptr<Driver3D::IVertexBuffer> buffer(
            driver->createVertexBuffer(Driver3D::VF_POSITION, 0, Driver3D::BUFFER_STREAMED));
        float* out = static_cast<float*>(buffer->lock(1));
        out[0] = 10.f;
        out[1] = 10.f;
        out[2] = 0.5f;
        buffer->unlock();
        driver->setWorldMatrix(Util::CMatrix34::Identity);
        driver->setViewMatrix(Util::CMatrix34::Identity);
        driver->setScreenOrthographic(float(width), float(height), true);
        beginFrame();
        driver->setStateBlock(flat(CRGBA(255, 255, 255, 255)));
        driver->setVertexShader(nullptr);
        driver->setVertexBuffer(buffer.get());
        driver->drawPointList(0, 1);
        driver->endScene();
        const std::vector<uint32_t> frame = readBack();
        for (int y = 9; y <= 11; ++y)
            for (int x = 9; x <= 11; ++x)
                if (pixel(frame, x, y) != 0xFF000000u)
                    return true;
        return false;
    }
};
} // namespace

// In the open the flare fades in over fadeTime (1 s at 0.25 s a frame) to
// texture x colour, one step per frame once query results arrive.
TEST_F(FlareDevice, FadesInInTheOpen)
{
    if (!drawsPoints())
        GTEST_SKIP() << "the device draws no point lists: the flare's occlusion query cannot see its point";
    // texture x colour: (200 x 255, 160 x 128, 120 x 64) / 255.
    const int full[3] = {200, 80, 30};
    float last = 0.f;
    int frames = 0;
    for (; frames < 20 && visibility() < 1.f; ++frames)
    {
        const uint32_t p = step(0.25);
        const float v = visibility();
        EXPECT_GE(v, last);
        EXPECT_LE(v - last, 0.25f + 1e-6f);
        last = v;
        // The factor is trunc(v x 256) / 256 of the colour; one more unit
        // for the two roundings.
        const int factor = int(v * 256.f);
        const uint32_t expected = 0xFF000000u | uint32_t(full[0] * factor / 256) << 16 |
                                  uint32_t(full[1] * factor / 256) << 8 | uint32_t(full[2] * factor / 256);
        expectPixelNear(p, expected, TOLERANCE + 1, "frame " + std::to_string(frames));
    }
    EXPECT_EQ(visibility(), 1.f);
    // Two frames before the first result, then four steps (a late result
    // delays a step by a frame).
    EXPECT_GE(frames, 6);
    EXPECT_LE(frames, 10);
}

// Behind a grey wall the queries see nothing: the flare stays dark.
TEST_F(FlareDevice, StaysDarkBehindAWall)
{
    if (!drawsPoints()) // dark for any flare then: nothing to tell apart
        GTEST_SKIP() << "the device draws no point lists: the flare's occlusion query cannot see its point";
    CColouredQuads* wall = new CColouredQuads("wall");
    wall->addSquare(CVector(0, 0, 10), CVector(1, 0, 0), CVector(0, 1, 0), 5.f, CRGBA(40, 40, 40, 255));
    scene.addInstance(wall);
    for (int i = 0; i < 8; ++i)
    {
        const uint32_t p = step(0.25);
        expectPixelNear(p, 0xFF282828, TOLERANCE, "behind the wall, frame " + std::to_string(i));
    }
    EXPECT_EQ(visibility(), 0.f);
}
