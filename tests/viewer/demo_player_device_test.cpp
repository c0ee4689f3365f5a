// The demo-script player on the real device library: a script loads a
// writer-made scene with two cameras, renders it through the named one into
// a pooled 256 x 256 target, goes back to the back buffer, blooms and
// presents; the target read back shows what that camera sees.
#include "demo_player.h"

#include "engine/camera.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "scene_writer.h"
#include "test_scenes.h"
#include "util/lua_bindings.h"
#include "util/lua_exception.h"
#include "util/lua_object.h"
#include "util/lua_state.h"

#include "driver3d/tga_fixture.h"
#include "real_driver_fixture.h"
#include "working_folder.h"

#include <win32_standin.h>

#include <cstdlib>
#include <fstream>

namespace
{
// Light-mapped texels go through texture filtering and 8-bit render targets:
// a few units either way.
const int TOLERANCE = 6;

uint32_t rgb(int r, int g, int b)
{
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

class DemoPlayerDevice : public RealDriverFixture
{
protected:
    DemoPlayerDevice() : RealDriverFixture(256, 256) {}

    Engine::CSceneRenderContext ctx;
    std::unique_ptr<Util::CLuaState> lua;
    std::unique_ptr<CDemoPlayer> player;
    CWorkingFolder workingFolder;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        Engine::registerClasses();
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        ctx.renderTargetPool.setScreenSize(width, height);
        ctx.init();
        lua.reset(new Util::CLuaState);
        lua->openLibraries();
        Util::registerLuaMath(*lua);
        player.reset(new CDemoPlayer(ctx, lua->getGlobals().newTable("demo")));

        const std::string folder = ::testing::TempDir() + "demo_player_device";
        ASSERT_EQ(std::system(("mkdir -p " + folder + "/data/sub").c_str()), 0);
        HostTest::writeTga(folder + "/data/sub/wall.tga", 1, 1, {SceneBuilder::EndToEnd::WallTexel});
        HostTest::writeTga(folder + "/data/sub/far.tga", 1, 1, {SceneBuilder::EndToEnd::FarTexel});
        ASSERT_NO_FATAL_FAILURE(workingFolder.enter(folder));
        writeScene("two_cameras.scn");
    }
    void TearDown() override
    {
        workingFolder.leave();
        player.reset();
        lua->close();
        lua.reset();
        ctx.releaseDeviceObjects();
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }
    // The script's global `target`, copied into the back buffer and read back.
    std::vector<uint32_t> showTarget()
    {
        lua_getglobal(lua->getState(), "target");
        Driver3D::CTexture* target = dynamic_cast<Driver3D::CTexture*>(lua->toRefCounted(-1));
        lua_pop(lua->getState(), 1);
        EXPECT_NE(target, nullptr);
        if (!target)
            return {};
        EXPECT_EQ(target->getWidth(), 256);
        const Driver3D::CTextureRect rect{0, 0, 256, 256};
        driver->setRenderTarget(nullptr, nullptr, 0);
        if (!driver->isSceneEnded())
            driver->endScene();
        driver->copyRects(target, nullptr, 1, &rect, &rect, 0, 0);
        return readBack();
    }
    // The end-to-end scene with "camera1" where the wall is seen from and
    // "camera2" (the default: last in name order) looking from far above.
    // Their horizontal extents are stored before loadScene's aspect scaling
    // (the back buffer is square: x 0.75).
    static void writeScene(const std::string& path)
    {
        SceneBuilder::CSceneWriter writer;
        ASSERT_TRUE(SceneBuilder::buildTestScene("end_to_end", writer));
        for (int k = 1; k <= 2; ++k)
        {
            Engine::CCamera* camera = new Engine::CCamera;
            camera->name = "camera" + std::to_string(k);
            camera->frustum.init(-0.5f / 0.75f, 0.5f / 0.75f, 0.5f, -0.5f, 1.f, 1000.f);
            if (k == 2)
                camera->localMatrix.t = Util::CVector(0.f, 5000.f, 0.f);
            writer.addInstance(camera);
        }
        const std::vector<uint8_t> bytes = writer.toBytes();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    void runScript(const std::string& chunk)
    {
        driver->beginScene();
        try
        {
            lua->executeChunk(chunk, "demo");
        }
        catch (const Util::ELuaException& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
};

TEST_F(DemoPlayerDevice, AScriptRendersTheNamedCameraIntoAPooledTarget)
{
    runScript("scene = demo.loadScene('two_cameras.scn')\n"
              "target = demo.allocPow2RT2D(1, 256)\n"
              "demo.setRT(target, nil)\n"
              "demo.clearBuffers(7, CRGBA(0, 0, 255, 255))\n"
              "demo.drawScene(scene, 0.5, 'camera1')\n"
              "demo.setRT(nil, nil)\n"
              "demo.bloomFilter()\n"
              "demo.swapBuffers()\n");

    // The default camera is the last one of the walk.
    lua_getglobal(lua->getState(), "scene");
    CAnimatedScene* scene = dynamic_cast<CAnimatedScene*>(lua->toRefCounted(-1));
    lua_pop(lua->getState(), 1);
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->defaultCamera.get(), nullptr);
    EXPECT_EQ(scene->defaultCamera->name, "camera2");
    EXPECT_NEAR(scene->defaultCamera->frustum.right, 0.5f, 1e-6f);
    EXPECT_EQ(scene->fileName, "two_cameras.scn");

    const std::vector<uint32_t> pixels = showTarget();
    ASSERT_EQ(pixels.size(), 256u * 256u);
    Win32StandIn::writePng(::testing::TempDir() + "demo_player_target.png", pixels.data(), 256, 256, 256 * 4);
    const Util::CRGBA wall = SceneBuilder::EndToEnd::WallTexel;
    // Where the wall lies seen from camera1 (the left half at mid height).
    expectPixelNear(pixels[128 * 256 + 40] | 0xFF000000u, rgb(wall.R, wall.G, wall.B), TOLERANCE, "wall");
    // The bottom right quarter holds nothing of the scene: the clear colour.
    expectPixelNear(pixels[224 * 256 + 192] | 0xFF000000u, rgb(0, 0, 255), TOLERANCE, "clear colour");
}

TEST_F(DemoPlayerDevice, TheDefaultCameraSeesNothingOfTheWall)
{
    runScript("scene = demo.loadScene('two_cameras.scn')\n"
              "target = demo.allocPow2RT2D(1, 256)\n"
              "demo.setRT(target, nil)\n"
              "demo.clearBuffers(7, CRGBA(0, 0, 255, 255))\n"
              "demo.drawScene(scene, 0.5)\n"
              "demo.setRT(nil, nil)\n");
    const std::vector<uint32_t> pixels = showTarget();
    ASSERT_EQ(pixels.size(), 256u * 256u);
    expectPixelNear(pixels[128 * 256 + 40] | 0xFF000000u, rgb(0, 0, 255), TOLERANCE, "no wall from camera2");
}
} // namespace
