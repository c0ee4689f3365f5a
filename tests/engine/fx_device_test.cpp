// Effects in a rendered scene, through the device library, headless: a
// writer-made scene holding an effect model (three immortal textured quads,
// plus ribbons fed by an emitter) and a factory instance running the default
// effect, rendered by the scene render for 2 s of fixed 1/30 s frames on a
// 64 x 64 target with the camera at the origin looking down engine +Z. The
// effect must show inside its projected world box and nowhere else; a device
// loss and reset between frames must leave nothing behind at shutdown.
//
// Tolerance: +-2 per 8-bit channel for the background (clears and blends
// round); "lit" means some channel above 40 over a black clear.
#include "engine/fx_instance.h"
#include "engine/fx_model.h"

#include "driver3d/texture_2d_file.h"
#include "engine/camera.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "fx_writer.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib/ps_ribbon.h"
#include "scene_writer.h"

#include "driver3d/tga_fixture.h"
#include "fx_scene_device_fixture.h"
#include "stderr_capture.h"

#include <d3d9_standin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using Engine::CFX;
using Engine::CFXInstance;
using Util::CVector;

namespace
{
const int tolerance = 2;
const uint32_t black = 0xFF000000u;

bool isLit(uint32_t pixel)
{
    return ((pixel >> 16) & 0xff) > 40 || ((pixel >> 8) & 0xff) > 40 || (pixel & 0xff) > 40;
}

// The effect of the scene: three immortal particles drawn as white textured
// quads added to the target, and an omni emitter on them feeding a group of
// short-lived particles drawn as green ribbons. Particle axes (Z up).
FXLIB::CParticleSystem* sceneEffect()
{
    auto* system = new FXLIB::CParticleSystem;
    auto* sparks = new FXLIB::CPSLocated;
    system->attach(sparks);
    sparks->setImmortal(true);
    sparks->resize(3);
    auto* quads =
        new FXLIB::CPSFaceLookAt(new Driver3D::CTexture2DFile("spark.tga", Driver3D::CTexture2DFile::RGBA));
    sparks->bind(quads);
    quads->setSize(0.5f);
    quads->setBlendMode(FXLIB::CPSMaterial::add);

    auto* trails = new FXLIB::CPSLocated;
    system->attach(trails);
    trails->setInitialLife(0.5f);
    trails->resize(100);
    auto* ribbon = new FXLIB::CPSRibbon;
    ribbon->setColor(Util::CRGBA(0, 255, 0, 255));
    ribbon->setSize(0.4f);
    trails->bind(ribbon);
    auto* emitter = new FXLIB::CPSEmitterOmni;
    sparks->bind(emitter);
    emitter->setEmittedType(trails);
    emitter->setEmitSpeed(2.f);
    emitter->setPeriod(0.1f);

    for (const CVector& p : {CVector(-2, 0, 0), CVector(0, 0, 1), CVector(2, 0, 0)})
        sparks->newElement(p, CVector(0, 0, 0), nullptr, 0, 0, false);
    return system;
}

Util::CMatrix34 placedAt(const CVector& position)
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = position;
    return m;
}

class FXDevice : public CFXSceneDeviceFixture
{
protected:
    void SetUp() override
    {
        CFXSceneDeviceFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(enterFolder("fx_scene"));
        writeTga("spark.tga", Util::CRGBA(255, 255, 255, 255));
        writeTga("ball.tga", Util::CRGBA(255, 128, 0, 255));
        FxWriter::writeEffectFile("effect.fx", *std::unique_ptr<FXLIB::CParticleSystem>(sceneEffect()));
    }
    static void writeTga(const std::string& path, const Util::CRGBA& texel)
    {
        HostTest::writeTga(path, 2, 2, {texel, texel, texel, texel});
    }

    // Every pixel outside the rectangle (widened by one pixel for edge
    // rounding) shows the black clear; returns how many inside are lit.
    int checkInsideOnly(const std::vector<uint32_t>& picture, const float rect[4])
    {
        int litInside = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const bool inside = x + 1 >= rect[0] - 1.f && x <= rect[2] + 1.f && y + 1 >= rect[1] - 1.f &&
                                    y <= rect[3] + 1.f;
                const uint32_t p = pixel(picture, x, y);
                if (inside)
                    litInside += isLit(p) ? 1 : 0;
                else if (isLit(p))
                    ADD_FAILURE() << "lit pixel (" << x << ", " << y << ") outside the effect's box";
            }
        return litInside;
    }
};

TEST_F(FXDevice, AnEffectModelShowsInsideItsProjectedBoxOnly)
{
    SceneBuilder::CSceneWriter writer;
    writer.addModel(new CFX("effect.fx", "effect"));
    auto* placed = new CFXInstance(nullptr, nullptr);
    placed->setMatrix(placedAt(CVector(0, 0, 10)));
    placed->name = "effect1";
    writer.addInstanceByModel("effect", placed);
    load(writer);
    CFXInstance* instance = effectInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(static_cast<CFX*>(instance->model.get())->getShape(), nullptr);
    EXPECT_EQ(static_cast<CFX*>(instance->model.get())->getTextures().size(), 1u);

    const std::vector<uint32_t> picture = run(60);
    savePicture(picture, "fx_scene_effect.png");
    EXPECT_GT(static_cast<FXLIB::CPSLocated*>(instance->getSystem()->getProcess(1))->getSize(), 0u);

    float rect[4];
    projectBox(instance->getWorldBBox(), rect);
    EXPECT_GT(checkInsideOnly(picture, rect), 0);
    // The three quads: particle (x, 0, z) lies at engine (x, z, 10).
    for (const CVector& p : {CVector(-2, 0, 10), CVector(0, 1, 10), CVector(2, 0, 10)})
    {
        const int x = int((p.x / (0.5f * p.z) + 1.f) * 32.f), y = int((1.f - p.y / (0.5f * p.z)) * 32.f);
        EXPECT_TRUE(isLit(pixel(picture, x, y))) << "quad at (" << x << ", " << y << ")";
    }
    // The ribbons: green where no quad is.
    int green = 0;
    for (uint32_t p : picture)
        green += (((p >> 8) & 0xff) > 40 && ((p >> 16) & 0xff) < 40) ? 1 : 0;
    EXPECT_GT(green, 0);
    // The background far from the effect.
    expectPixelNear(pixel(picture, 2, 2), black, tolerance, "corner");
}

TEST_F(FXDevice, AFactoryInstanceDrawsTheDefaultEffect)
{
    SceneBuilder::CSceneWriter writer;
    auto* factory = new CFXInstance(nullptr, nullptr);
    factory->setMatrix(placedAt(CVector(0, 0, 25)));
    factory->name = "balls";
    writer.addInstance(factory);
    load(writer);
    CFXInstance* instance = effectInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->model.get(), nullptr);

    const std::vector<uint32_t> picture = run(60);
    savePicture(picture, "fx_scene_default_effect.png");
    float rect[4];
    projectBox(instance->getWorldBBox(), rect);
    EXPECT_GT(checkInsideOnly(picture, rect), 0);
}

TEST_F(FXDevice, ADeviceLossAndResetBetweenFramesLeavesNoLeak)
{
    SceneBuilder::CSceneWriter writer;
    writer.addModel(new CFX("effect.fx", "effect"));
    auto* placed = new CFXInstance(nullptr, nullptr);
    placed->setMatrix(placedAt(CVector(0, 0, 10)));
    writer.addInstanceByModel("effect", placed);
    writer.addInstance(new CFXInstance(nullptr, nullptr));
    load(writer);

    const std::vector<uint32_t> picture =
        run(60, 29,
            [this]()
            {
                D3D9StandIn::setDeviceLost(device(), true);
                EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_LOST);
                D3D9StandIn::setDeviceLost(device(), false);
                EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_NEEDS_RESET);
                driver->reset();
                EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_OK);
            });
    savePicture(picture, "fx_scene_after_reset.png");
    // The quads still show after the reset.
    EXPECT_TRUE(isLit(pixel(picture, 19, 32)));

    scene.reset();
    FXLIB::releaseVertexBuffers();
    ctx.releaseDeviceObjects();
    CStderrCapture capture;
    driver->shutdown();
    const std::string report = capture.text();
    std::istringstream lines(report);
    std::string line;
    int counted = 0;
    while (std::getline(lines, line))
    {
        if (line.find("Rsc Left") == std::string::npos)
            continue;
        ++counted;
        EXPECT_EQ(line.substr(line.size() - 4), " = 0") << line;
    }
    EXPECT_GT(counted, 0) << report;
}
} // namespace
