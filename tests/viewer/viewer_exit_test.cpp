// The end of the process: a plain viewer that quit, and an exit while the
// driver still lives, each in a child process (under the sanitizers in the
// asan build): the exit code, no sanitizer report, and no GL call once exit
// has begun.
#include "viewer_fixture.h"

#include "program_run.h"
#include "scene_writer.h"

#include "anim/track.h"
#include "engine/camera.h"

namespace
{
class ViewerExitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(LF_TALLOWPANE_MODULE, dir.path() + "/tallowpane.dlu");
        dir.write("tallowpane_config.lua", "windowWidth = 64\nwindowHeight = 48\n");
        Anim::registerClasses();
        SceneBuilder::CSceneWriter writer;
        auto* camera = new Engine::CCamera;
        camera->name = "camera";
        writer.addInstance(camera);
        writer.writeFile(dir.path() + "/scene.scn");
    }

    CProgramRun probe(const char* mode)
    {
        return runProgram(LF_EXIT_PROBE, std::string(mode) + " " + dir.path());
    }

    static void expectNoReport(const std::string& output)
    {
        EXPECT_EQ(std::string::npos, output.find("AddressSanitizer")) << output;
        EXPECT_EQ(std::string::npos, output.find("LeakSanitizer")) << output;
        EXPECT_EQ(std::string::npos, output.find("runtime error")) << output;
    }

    TempDir dir;
};

TEST_F(ViewerExitTest, PlainViewerQuitsThenExits)
{
    const CProgramRun run = probe("quit");
    EXPECT_EQ(0, run.status) << run.output;
    expectNoReport(run.output);
    EXPECT_NE(std::string::npos, run.output.find("VidMem = ")) << run.output;
}

TEST_F(ViewerExitTest, ExitWithTheDriverAliveMakesNoGlCall)
{
    const CProgramRun run = probe("exit");
    EXPECT_EQ(0, run.status) << run.output;
    expectNoReport(run.output);
    EXPECT_NE(std::string::npos, run.output.find("held texture released: exit begun 1, GL objects deleted 0"))
        << run.output;
}
} // namespace
