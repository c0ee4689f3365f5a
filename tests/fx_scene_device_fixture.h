// The fixture of scenes holding effects drawn by the scene render through
// the device library: the engine's and the effects' classes registered, the
// particle vertex programs made, a render context on a real 64 x 64 device
// with the camera at the origin looking along engine +z (frustum 0.5 x 0.5
// at depth 1, far plane 1000), and a working folder for the files the scene
// names. Frames advance by a fixed 1/30 s. The test program links
// lf_scene_writer and lf_engine_fx.
#pragma once

#include "engine/camera.h"
#include "engine/fx_instance.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_register.h"
#include "scene_writer.h"
#include "util/aabbox.h"

#include "real_driver_fixture.h"
#include "scene_read_back.h"
#include "working_folder.h"

#include <win32_standin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFXSceneDeviceFixture : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;
    std::unique_ptr<Engine::CScene> scene;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        Engine::registerClasses();
        Engine::registerFXClasses();
        driver->applyDefaultStates();
        FXLIB::prepareVertexShaders(driver.get());
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 1000.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
        ctx.camera = &camera;
        ctx.init();
    }
    void TearDown() override
    {
        scene.reset();
        FXLIB::releaseVertexBuffers();
        ctx.releaseDeviceObjects();
        ctx.setDriver(nullptr);
        workingFolder.leave();
        RealDriverFixture::TearDown();
    }

    // Works in the folder `name` under the test's temporary folder (made
    // when missing) until the test ends. Call through ASSERT_NO_FATAL_FAILURE.
    void enterFolder(const std::string& name) { workingFolder.enter(::testing::TempDir() + name); }

    // The fixture's scene becomes the writer's scene, read from its bytes as
    // the viewer reads it.
    void load(SceneBuilder::CSceneWriter& writer) { scene = SceneTest::readScene(writer.toBytes(), &ctx); }

    // The scene's first effect instance; null when it holds none.
    Engine::CFXInstance* effectInstance() const
    {
        for (Engine::CInstance* instance : scene->instances)
            if (auto* fx = dynamic_cast<Engine::CFXInstance*>(instance))
                return fx;
        return nullptr;
    }

    // `frames` frames of 1/30 s; the device is presented after each but the
    // last, whose picture is read back. `between` runs after frame `at`.
    std::vector<uint32_t> run(int frames, int at = -1, const std::function<void()>& between = nullptr)
    {
        std::vector<uint32_t> picture;
        for (int k = 0; k < frames; ++k)
        {
            ctx.sceneDate += 1.0 / 30.0;
            ctx.frameDelta = 1.0 / 30.0;
            beginFrame();
            scene->render(&ctx, false);
            driver->endScene();
            if (k + 1 == frames)
                picture = readBack();
            else
                driver->present();
            if (k == at && between)
                between();
        }
        return picture;
    }

    // The screen rectangle (x0, y0, x1, y1 in pixels, y down) of a world box
    // in front of the camera: frustum (0.5, 0.5) at depth 1 on 64 pixels.
    static void projectBox(const Util::CAABBox& box, float rect[4])
    {
        rect[0] = rect[1] = 1e9f;
        rect[2] = rect[3] = -1e9f;
        for (int corner = 0; corner < 8; ++corner)
        {
            const Util::CVector p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                                  (corner & 4) ? box.max.z : box.min.z);
            const float x = (p.x / (0.5f * p.z) + 1.f) * 32.f, y = (1.f - p.y / (0.5f * p.z)) * 32.f;
            rect[0] = std::min(rect[0], x);
            rect[1] = std::min(rect[1], y);
            rect[2] = std::max(rect[2], x);
            rect[3] = std::max(rect[3], y);
        }
    }

    // Saves the picture as a PNG under the test's temporary folder, to look at.
    void savePicture(const std::vector<uint32_t>& picture, const std::string& name)
    {
        Win32StandIn::writePng(::testing::TempDir() + name, picture.data(), unsigned(width), unsigned(height),
                               unsigned(width) * 4);
    }

private:
    CWorkingFolder workingFolder;
};
