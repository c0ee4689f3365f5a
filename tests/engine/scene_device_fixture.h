// The fixture of the writer-made scenes drawn through the device library: a
// render context on a real device with the camera at the origin looking
// along engine +z (frustum 0.5 x 0.5 at depth 1, far plane 1000), and, for
// scenes that name files, a working folder holding their light maps. Scenes
// are the scene writer's named test scenes read from their bytes as the
// viewer reads them. The test program links lf_scene_writer.
#pragma once

#include "anim/anim_set.h"
#include "engine/camera.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/rgba.h"

#include "driver3d/tga_fixture.h"
#include "real_driver_fixture.h"
#include "scene_read_back.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CSceneDeviceFixture : public RealDriverFixture
{
protected:
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        Engine::registerClasses();
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 1000.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
    }
    void TearDown() override
    {
        workingFolder.leave();
        ctx.releaseDeviceObjects();
        // The static vertex programs keep their text: their device records
        // go with the driver.
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }

    // Makes the folder `name` under the test's temporary folder with one
    // 1 x 1 TGA light map per entry under "data/sub" (file names in lower
    // case), and works in it until the test ends. Call through
    // ASSERT_NO_FATAL_FAILURE.
    void enterFolder(const std::string& name,
                     const std::vector<std::pair<std::string, Util::CRGBA>>& lightMaps)
    {
        const std::string folder = ::testing::TempDir() + name;
        ASSERT_EQ(std::system(("mkdir -p " + folder + "/data/sub").c_str()), 0);
        for (const auto& [file, texel] : lightMaps)
            HostTest::writeTga(folder + "/data/sub/" + file, 1, 1, {texel});
        ASSERT_NO_FATAL_FAILURE(workingFolder.enter(folder));
    }

    // The writer's test scene `name`, read with the fixture's context; its
    // animation block is read too (and dropped).
    std::unique_ptr<Engine::CScene> load(const std::string& name)
    {
        Anim::CAnimSet animation;
        return SceneTest::readScene(SceneTest::testSceneBytes(name), &ctx, &animation);
    }

private:
    CWorkingFolder workingFolder;
};
