// The atrium drawn by the demo executable, headless: the moving lantern lights
// the floor under it. The content is built into a fixture runtime directory
// (the shipped scripts, the catalogue images, the program and its device
// library beside it), the demo runs on its default first scene and two frames
// are compared at a floor point: once with the lantern overhead, once with it
// beyond its radius.
#include "demo_scenes.h"

#include "png_frame.h"
#include "program_run.h"
#include "temp_dir.h"

#include "anim/track.h"
#include "driver3d/driver_loader.h"
#include "engine/register_classes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(DemoLightsRun, TheAtriumsLanternLightsTheFloorUnderIt)
{
    Driver3D::registerClasses();
    Engine::registerClasses();
    Anim::registerClasses();
    TempDir dir;
    const fs::path bin(LF_DEMO_BIN_DIR);
    for (const auto& entry : fs::directory_iterator(bin))
    {
        const std::string ext = entry.path().extension().string();
        if (ext == ".tga" || ext == ".jpg" || ext == ".bmp" || ext == ".lua" || ext == ".ps" || ext == ".vs")
            fs::copy_file(entry.path(), fs::path(dir.path()) / entry.path().filename());
    }
    for (const char* file : {"lumenfold_demo", "libkestrelgfx.so"})
        fs::copy_file(bin / file, fs::path(dir.path()) / file);
    std::vector<SceneBuilder::CDemoScene> scenes;
    for (const char* name : {"radiosity_scene1", "sky"})
        scenes.push_back(SceneBuilder::describeDemoScene(name));
    SceneBuilder::buildDemoContent(dir.path(), Content::CBakeQuality::preview(), 2, scenes);

    // 30 frames a second: the lantern's path puts it over (2, -2, -3.5) at
    // 2 s (frame 60) and 11 m away, beyond its 9 m radius, at 6 s (frame 180).
    const std::string frames = dir.path() + "/frame_%d.png";
    const CProgramRun run = runProgram("cd '" + dir.path() +
                                           "' && env LF_NO_MESSAGE_BOXES=1 SDL_VIDEODRIVER=offscreen "
                                           "LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=181 LF_FRAME_DUMP='" +
                                           frames + "' LF_FRAME_DUMP_FRAMES=60,180",
                                       "'" + dir.path() + "/lumenfold_demo'");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Opening file : radiosity_scene1.scn")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Opening file : sky.scn")) << run.output;
    for (const char* text : {"Can't find texture", "parse error", "Loading failed for sky scene"})
        EXPECT_EQ(std::string::npos, run.output.find(text)) << text;

    const CPngFrame near = loadPngFrame(dir.path() + "/frame_60.png");
    const CPngFrame far = loadPngFrame(dir.path() + "/frame_180.png");
    ASSERT_EQ(near.width, 1024);
    ASSERT_EQ(near.height, 768);
    ASSERT_EQ(far.width, 1024);
    // The floor point (2, -2, -3.5) seen from (0, 0, -10) with the demo's 75
    // degree, 4:3 view: about pixel (666, 538). Averaged over 9 x 9 pixels;
    // the lantern adds at least 30 (summed 8-bit channels) where it is over
    // the point, which the static lights leave the same in both frames.
    const int lit = near.mean(666, 538, 4), unlit = far.mean(666, 538, 4);
    EXPECT_GT(lit, unlit + 30) << "lantern overhead " << lit << ", far away " << unlit;
    // The open roof shows the sky scene: a blue pixel above the walls.
    const uint8_t* sky = &near.rgba[(size_t(20) * 1024 + 512) * 4];
    EXPECT_GT(int(sky[2]), int(sky[0]) + 20) << "R " << int(sky[0]) << " B " << int(sky[2]);
}
