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
#include "engine/fx_instance.h"
#include "engine/fx_model.h"
#include "engine/scene.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "scene_writer.h"

#include "fx_scene_device_fixture.h"

#include <gtest/gtest.h>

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

class DemoEffectsDevice : public CFXSceneDeviceFixture
{
protected:
    void SetUp() override
    {
        CFXSceneDeviceFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(enterFolder("demo_effects_device"));
        // The particle images the files name, from the catalogue.
        for (const Content::CImageEntry& entry : Content::imageCatalogue())
            if (entry.kind == Content::EImageKind::Particle)
                Content::writeImage(Content::makeImage(entry), entry.name);
    }

    // A scene of one instance of the file's model at `position` (engine axes).
    Engine::CFXInstance* load(const std::string& file, const Util::CVector& position)
    {
        SceneBuilder::CSceneWriter writer;
        writer.addModel(new Engine::CFX(file, file), file);
        auto* placed = new Engine::CFXInstance(nullptr, nullptr);
        placed->setMatrix(Util::CMatrix34(Util::CMatrix34::Identity.m, position));
        writer.addInstanceByModel(file, placed);
        CFXSceneDeviceFixture::load(writer);
        return effectInstance();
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
        savePicture(picture, "demo_effect_" + recipe.file + ".png");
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
