// The demo's headless run (the settings of scripts/run.sh: 30 fixed frames a
// second, "Next scene" clicked at frames 100 and 200, frames 90, 190 and 290
// dumped) on the built content, and again on the same content rebuilt with
// `scene_builder --demo --no-effects`. Where each scene's effects are on
// screen (rectangles of the 1024 x 768 frame around the default effect of
// scene 1, the sparks of scene 2, the torches and the pit of scene 3) the
// frames must differ; the run with effects logs no effect-file fault (nor,
// in the asan build, any sanitizer report).
//
// A pixel "differs" when some channel differs by more than 24 in 8-bit
// units: far above the run-to-run noise of the same frame (none: the run is
// deterministic at a fixed frame rate), far below any drawn particle.
#include "png_frame.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct CRect
{
    const char* what;
    int frame;
    int x0, y0, x1, y1; // pixels, y down, inclusive-exclusive
};

// Where the effects stand in the frames of the run (the demo's camera at
// (0, 0, -10) looking down +Z), with a margin for the particles' motion.
const CRect effectRects[] = {
    {"default effect", 90, 280, 300, 720, 520},
    {"sparks", 190, 470, 320, 700, 500},
    {"left torch", 290, 270, 300, 350, 400},
    {"right torch", 290, 680, 300, 760, 400},
    {"smoke, embers and leaves over the pit", 290, 420, 280, 640, 470},
};

// Pixels of the rectangle where some channel differs by more than 24.
int differing(const CPngFrame& a, const CPngFrame& b, const CRect& rect)
{
    int count = 0;
    for (int y = rect.y0; y < rect.y1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x)
        {
            const size_t at = (size_t(y) * size_t(a.width) + size_t(x)) * 4;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.rgba[at + c]) - int(b.rgba[at + c])) > 24)
                {
                    ++count;
                    break;
                }
        }
    return count;
}

class DemoEffectsRun : public ::testing::Test
{
protected:
    // The runtime folder: the demo, its device library, scripts and content.
    static void copyRuntime(const fs::path& to)
    {
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(LF_DEMO_BIN_DIR))
        {
            if (!entry.is_regular_file())
                continue;
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            if (name == "lumenfold_demo" || ext == ".so" || ext == ".tga" || ext == ".scn" || ext == ".pfx" ||
                ext == ".lua" || ext == ".ps" || ext == ".vs" || ext == ".jpg" || ext == ".bmp")
                fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing);
        }
    }

    static CProgramRun runDemo(const fs::path& folder)
    {
        const fs::path input = folder / "input.txt";
        std::ofstream(input) << "frame 100 mouse move 75 173\nframe 100 mouse down 75 173\n"
                                "frame 100 mouse up 75 173\nframe 200 mouse move 75 173\n"
                                "frame 200 mouse down 75 173\nframe 200 mouse up 75 173\n";
        return runProgram(
            "cd '" + folder.string() +
                "' && env SDL_VIDEODRIVER=offscreen LF_FIXED_FRAME_RATE=30 LF_EXIT_AFTER_FRAMES=300 "
                "LF_NO_MESSAGE_BOXES=1 LF_INPUT_SCRIPT='" +
                input.string() + "' LF_FRAME_DUMP='" + (folder / "frame_%d.png").string() +
                "' LF_FRAME_DUMP_FRAMES=90,190,290",
            "'" + (folder / "lumenfold_demo").string() + "'");
    }

    static void SetUpTestSuite()
    {
        root = fs::path(::testing::TempDir()) / ("demo_effects_run_" + std::to_string(::getpid()));
        fs::remove_all(root);
        copyRuntime(root / "with");
        copyRuntime(root / "without");
        for (const auto& entry : fs::directory_iterator(root / "without"))
            if (entry.path().extension() == ".pfx")
                fs::remove(entry.path());
        built = runProgram(SCENE_BUILDER_PROGRAM,
                           "--demo --no-effects --out '" + (root / "without").string() + "'");
        withRun = runDemo(root / "with");
        withoutRun = runDemo(root / "without");
    }

    static void TearDownTestSuite()
    {
        if (!::testing::Test::HasFailure())
            fs::remove_all(root);
    }

    static fs::path root;
    static CProgramRun built, withRun, withoutRun;
};

fs::path DemoEffectsRun::root;
CProgramRun DemoEffectsRun::built, DemoEffectsRun::withRun, DemoEffectsRun::withoutRun;

// One test: the two runs are made once (gtest_discover_tests runs every test
// in a process of its own).
TEST_F(DemoEffectsRun, TheFramesShowTheEffectsAndTheLogNamesNoEffectFault)
{
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(withRun.status, 0) << withRun.output;
    EXPECT_EQ(withoutRun.status, 0) << withoutRun.output;
    for (const char* fault :
         {"Bad fx format", "cannot read effect file", "Bmp file loading failed", "Unknow class"})
        EXPECT_EQ(withRun.output.find(fault), std::string::npos) << fault << "\n" << withRun.output;
    // The asan build's demo reports nothing either.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(withRun.output.find(report), std::string::npos) << withRun.output;
    // Every effect file was opened by the run.
    for (const char* file : {"sparks.pfx", "fire.pfx", "smoke.pfx", "embers.pfx", "leaves.pfx"})
        EXPECT_NE(withRun.output.find(std::string("Opening file : ") + file), std::string::npos) << file;

    for (const CRect& rect : effectRects)
    {
        SCOPED_TRACE(rect.what);
        const std::string name = "frame_" + std::to_string(rect.frame) + ".png";
        const CPngFrame with = loadPngFrame((root / "with" / name).string());
        const CPngFrame without = loadPngFrame((root / "without" / name).string());
        ASSERT_EQ(with.width, 1024);
        ASSERT_EQ(with.height, 768);
        ASSERT_EQ(without.width, with.width);
        ASSERT_EQ(without.height, with.height);
        // 40 pixels: a handful of particles even at the effect's quietest.
        EXPECT_GE(differing(with, without, rect), 40) << "frame " << rect.frame;
        // The floor in front of the camera, far from every effect, is the
        // same: the difference is the effects', not the run's.
        EXPECT_EQ(differing(with, without, CRect{"floor", rect.frame, 100, 620, 300, 740}), 0)
            << "frame " << rect.frame;
    }
}
} // namespace
