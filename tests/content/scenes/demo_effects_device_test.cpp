// Each of the demo's effect files draws through the device library: the file
// (as the builder makes it) and the catalogue's images are written to a
// folder, read through a scene holding one effect model and instance 6 m in
// front of the camera, and rendered for 2 s of fixed 1/30 s frames on a
// 64 x 64 target cleared to black. Some pixels must be lit, all of them
// inside the projected world box of the instance.
//
// "Lit" means some channel above 24 over the black clear: well above the
// blend rounding of a cleared target (2 per channel), below the faintest
// part of any effect at this distance.
#include "demo_effects.h"

#include "content/image/catalogue.h"
#include "content/image/image_writer.h"
#include "engine/camera.h"
#include "engine/fx_instance.h"
#include "engine/fx_model.h"
#include "engine/layout.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "scene_writer.h"
#include "util/memory_stream.h"

#include "real_driver_fixture.h"

#include <win32_standin.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
bool isLit(uint32_t pixel)
{
    return ((pixel >> 16) & 0xff) > 24 || ((pixel >> 8) & 0xff) > 24 || (pixel & 0xff) > 24;
}

class DemoEffectsDevice : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;
    std::string previousDirectory;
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

        const std::string folder = ::testing::TempDir() + "demo_effects_device";
        ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previousDirectory = cwd;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // The particle images the files name, from the catalogue.
        for (const Content::CImageEntry& entry : Content::imageCatalogue())
            if (entry.kind == Content::EImageKind::Particle)
                Content::writeImage(Content::makeImage(entry), entry.name);
    }

    void TearDown() override
    {
        scene.reset();
        FXLIB::releaseVertexBuffers();
        ctx.releaseDeviceObjects();
        ctx.setDriver(nullptr);
        if (!previousDirectory.empty())
        {
            EXPECT_EQ(chdir(previousDirectory.c_str()), 0);
        }
        RealDriverFixture::TearDown();
    }

    // A scene of one instance of the file's model at `position` (engine axes).
    Engine::CFXInstance* load(const std::string& file, const Util::CVector& position)
    {
        SceneBuilder::CSceneWriter writer;
        writer.addModel(new Engine::CFX(file, file), file);
        auto* placed = new Engine::CFXInstance(nullptr, nullptr);
        placed->setMatrix(Util::CMatrix34(Util::CMatrix34::Identity.m, position));
        writer.addInstanceByModel(file, placed);
        const std::vector<uint8_t> bytes = writer.toBytes();
        scene.reset(new Engine::CScene);
        scene->setInstanceLayout(new Engine::CLinearLayout);
        scene->setLightLayout(new Engine::CLinearLayout);
        scene->modelBank = new Engine::CModelBank;
        Util::CMemoryStream in(false);
        in.setBuffer(bytes);
        scene->serial(in, &ctx);
        for (Engine::CInstance* instance : scene->instances)
            if (auto* fx = dynamic_cast<Engine::CFXInstance*>(instance))
                return fx;
        return nullptr;
    }

    std::vector<uint32_t> run(int frames)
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
        }
        return picture;
    }

    // The screen rectangle of a world box in front of the camera: frustum
    // (0.5, 0.5) at depth 1 on 64 pixels, y down.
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
};

TEST_F(DemoEffectsDevice, EachFileDrawsInsideItsBoxOnA64x64Target)
{
    for (const SceneBuilder::CEffectRecipe& recipe : SceneBuilder::demoEffectRecipes())
    {
        SCOPED_TRACE(recipe.file);
        const std::vector<uint8_t> bytes = SceneBuilder::makeEffectFile(recipe);
        {
            std::ofstream out(recipe.file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        Engine::CFXInstance* instance = load(recipe.file, Util::CVector(0.f, 0.f, 6.f));
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(static_cast<Engine::CFX*>(instance->model.get())->getShape(), nullptr);

        const std::vector<uint32_t> picture = run(60);
        Win32StandIn::writePng(::testing::TempDir() + "demo_effect_" + recipe.file + ".png", picture.data(),
                               unsigned(width), unsigned(height), unsigned(width) * 4);
        float rect[4];
        projectBox(instance->getWorldBBox(), rect);
        int litInside = 0, litOutside = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Widened by one pixel for edge rounding.
                const bool inside = x + 1 >= rect[0] - 1.f && x <= rect[2] + 1.f && y + 1 >= rect[1] - 1.f &&
                                    y <= rect[3] + 1.f;
                const bool lit = isLit(pixel(picture, x, y));
                (inside ? litInside : litOutside) += lit ? 1 : 0;
            }
        EXPECT_GE(litInside, 4) << "the effect draws nothing";
        EXPECT_EQ(litOutside, 0) << "the effect draws outside its box";
        scene.reset();
    }
}
} // namespace
