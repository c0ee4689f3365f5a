// A whole start-up on the device library from a fixture directory (the
// configuration, a material script and a writer-made light-mapped scene),
// with one frame rendered in place of the main loop and read back.
#include "viewer_fixture.h"

#include "back_buffer_readback.h"
#include "scene_writer.h"
#include "wall_mesh.h"

#include "anim/track.h"
#include "driver3d/driver.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"

#include <cstring>

namespace
{
// Renders the scene once, reads the back buffer, and ends.
class COneFrameViewer : public CSceneViewer
{
public:
    std::vector<uint32_t> frame; // 0xAARRGGBB, row 0 on top
    UINT frameWidth = 0;

    void mainLoop() override
    {
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH | Driver3D::CLEAR_STENCIL,
                      backgroundColor, 1.f, 0);
        scene->render(&renderContext, false, zColor);
        driver->endScene();
        frame = readBackBufferPixels(window->device, &frameWidth);
        driver->present();
    }
};

TEST_F(ViewerDirFixture, OneFrameFromAFixtureDirectoryShowsTheScene)
{
    dir.write("tallowpane_config.lua", "windowWidth = 64\n"
                                       "windowHeight = 64\n"
                                       "PixelShaderModel = '2_0'\n"
                                       "backgroundColor = { R = 0, G = 0, B = 1 }\n");
    dir.write("materials.lua", "wood = { diffuse = color(1, 1, 1, 1) }\n");
    Anim::registerClasses();
    {
        SceneBuilder::CSceneWriter writer;
        writer.addModel(ViewerTest::makeLightMappedWall(20.f, "wood"));
        writer.addInstanceByModel("wall", new Engine::CMeshInstance);
        writer.writeFile(dir.path() + "/scene.scn");
    }

    auto* oneFrame = new COneFrameViewer;
    viewer.reset(oneFrame);
    oneFrame->run(nullptr, dir.path() + "/scene.scn");
    ASSERT_EQ(64u, oneFrame->frameWidth);
    ASSERT_EQ(64u * 64u, oneFrame->frame.size());

    // The wall covers the view: no background blue is left, and the grey
    // light maps give a grey wall. Light-map sums differ with the basis and
    // the 8-bit rounding, so the grey is only required to be neutral (channels
    // within 4 of each other) and clearly lit (above 64).
    for (int y : {4, 32, 60})
        for (int x : {4, 32, 60})
        {
            const uint32_t p = oneFrame->frame[size_t(y) * 64 + size_t(x)];
            const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y << " = " << std::hex << p);
            EXPECT_GT(r, 64);
            EXPECT_NEAR(r, g, 4);
            EXPECT_NEAR(r, b, 4);
        }
    EXPECT_TRUE(oneFrame->initialised);
}
} // namespace
