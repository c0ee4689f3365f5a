// Settings of automated runs, each run in a child process of the probe
// program (automation_probe.cpp): the fixed-rate clock, the input script, the
// chosen frame dumps, the frame-time log, and bad settings ending the run with
// exit code 2 and the setting's name in the log.
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{
struct ProbeRun
{
    int exitCode = -1;
    std::string out, err;
    std::vector<std::string> lines; // of stdout
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the probe with the settings added to (or replacing) the environment.
ProbeRun runProbe(const TempDir& dir, const std::map<std::string, std::string>& settings)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("LF_", 0) != 0 && name != "ASAN_OPTIONS" && !settings.count(name))
            env.push_back(entry);
    }
    // The probe's own leaks (the GL driver's) are not what these tests watch.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    env.push_back("SDL_VIDEODRIVER=offscreen");
    for (const auto& s : settings)
        env.push_back(s.first + "=" + s.second);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    const std::string outPath = dir.path() + "/probe.out", errPath = dir.path() + "/probe.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char program[] = LF_AUTOMATION_PROBE;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ProbeRun run;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

// The value after "frame N <what> " on the line of that frame.
std::string valueOf(const ProbeRun& run, unsigned frame, const std::string& what)
{
    const std::string prefix = "frame " + std::to_string(frame) + " " + what + " ";
    for (const std::string& line : run.lines)
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return std::string();
}

// The lines that start with "frame" and hold `what`.
std::vector<std::string> linesWith(const ProbeRun& run, const std::string& what)
{
    std::vector<std::string> out;
    for (const std::string& line : run.lines)
        if (line.find(" " + what + " ") != std::string::npos)
            out.push_back(line);
    return out;
}

TEST(AutomatedRun, FixedFrameRateClockAdvancesPerPresentedFrame)
{
    TempDir dir;
    const ProbeRun run = runProbe(dir, {{"LF_FIXED_FRAME_RATE", "30"}, {"LF_EXIT_AFTER_FRAMES", "5"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.lines.back(), "presented 5");
    // Frame 4 starts after three more Presents than frame 1: exactly 100 ms.
    EXPECT_EQ(std::stoul(valueOf(run, 4, "time")) - std::stoul(valueOf(run, 1, "time")), 100u);
    EXPECT_EQ(std::stoll(valueOf(run, 4, "qpc")) - std::stoll(valueOf(run, 1, "qpc")), 100000000ll);
    // The fixed clock holds from its first reading, before the first window:
    // a section timed across the window's creation sees no time pass (the
    // clock used to jump there from the real one to the fixed start).
    ASSERT_EQ(run.lines.front().rfind("start qpc ", 0), 0u) << run.out;
    EXPECT_EQ(std::stoll(run.lines.front().substr(10)), std::stoll(valueOf(run, 1, "qpc")));
    // 1/30 s is not a whole number of nanoseconds: the clock follows the count, not a sum.
    EXPECT_EQ(std::stoll(valueOf(run, 2, "qpc")) - std::stoll(valueOf(run, 1, "qpc")), 33333333ll);
    EXPECT_EQ(std::stoll(valueOf(run, 5, "qpc")) - std::stoll(valueOf(run, 1, "qpc")), 133333333ll);
    // Occlusion queries answer at their first poll: the quad's 64 x 64 samples.
    for (unsigned frame = 1; frame <= 5; ++frame)
        EXPECT_EQ(valueOf(run, frame, "occlusion"), "1 4096") << frame;
}

TEST(AutomatedRun, FixedFrameRateClockReadsTheSameInEveryRun)
{
    // Not started from the real clock: a run's times (and what depends on
    // their absolute value, such as an animation's phase) repeat exactly.
    TempDir dir;
    const ProbeRun first = runProbe(dir, {{"LF_FIXED_FRAME_RATE", "30"}, {"LF_EXIT_AFTER_FRAMES", "3"}});
    usleep(20000);
    const ProbeRun second = runProbe(dir, {{"LF_FIXED_FRAME_RATE", "30"}, {"LF_EXIT_AFTER_FRAMES", "3"}});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    for (unsigned frame = 1; frame <= 3; ++frame)
        for (const char* what : {"time", "qpc"})
        {
            EXPECT_FALSE(valueOf(first, frame, what).empty()) << frame << " " << what;
            EXPECT_EQ(valueOf(first, frame, what), valueOf(second, frame, what)) << frame << " " << what;
        }
}

TEST(AutomatedRun, ScriptedInputReachesTheWindowAndDirectInputAtItsFrames)
{
    TempDir dir;
    dir.write("input.txt", "# keys and mouse\n"
                           "frame 1 key down W\n"
                           "frame 1 mouse move 10 20\n"
                           "\n"
                           "   # indented comment\r\n"
                           "frame 3 key up 0x57\r\n"
                           "frame 3 mouse down 5 6\n"
                           "frame 4 mouse rdown -7 8\n"
                           "frame 4 mouse up 5 6\n"
                           "frame 4 key down 27\n");
    const ProbeRun run =
        runProbe(dir, {{"LF_INPUT_SCRIPT", dir.path() + "/input.txt"}, {"LF_EXIT_AFTER_FRAMES", "6"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Key messages carry lParam: repeat 1, scan code, and the previous/transition bits.
    const std::vector<std::string> expectedMessages = {
        "frame 1 msg 100 57 110001", "frame 1 msg 200 0 10 20", "frame 3 msg 101 57 c0110001",
        "frame 3 msg 201 1 5 6",     "frame 4 msg 204 3 -7 8",  "frame 4 msg 202 2 5 6",
        "frame 4 msg 100 1b 10001"};
    EXPECT_EQ(linesWith(run, "msg"), expectedMessages);
    const std::vector<std::string> expectedKeys = {"frame 1 dik 11 down", "frame 3 dik 11 up",
                                                   "frame 4 dik 1 down"};
    EXPECT_EQ(linesWith(run, "dik"), expectedKeys);
}

TEST(AutomatedRun, DumpsExactlyTheChosenFramesAndTheLast)
{
    struct Case
    {
        const char* frames;
        const char* exitAfter;
        std::vector<std::string> files;
    };
    const Case cases[] = {{"2,5", "5", {"f2.png", "f5.png"}},
                          {"5,2", "7", {"f2.png", "f5.png", "f7.png"}},
                          {"9", "3", {"f3.png"}}};
    for (const Case& c : cases)
    {
        TempDir dir;
        const ProbeRun run = runProbe(dir, {{"LF_FRAME_DUMP", dir.path() + "/f%d.png"},
                                            {"LF_FRAME_DUMP_FRAMES", c.frames},
                                            {"LF_EXIT_AFTER_FRAMES", c.exitAfter}});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() == ".png")
                files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.frames;
    }
}

TEST(AutomatedRun, FrameTimesHaveOneLinePerFrame)
{
    TempDir dir;
    const std::string path = dir.path() + "/times.txt";
    const ProbeRun run = runProbe(
        dir, {{"LF_FRAME_TIMES", path}, {"LF_EXIT_AFTER_FRAMES", "4"}, {"LF_FIXED_FRAME_RATE", "1000"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(readFile(path));
    unsigned expectedFrame = 1;
    for (std::string line; std::getline(lines, line); ++expectedFrame)
    {
        std::istringstream fields(line);
        unsigned frame = 0;
        unsigned long long microseconds = 0, faults = 0;
        std::string rest;
        ASSERT_TRUE(fields >> frame >> microseconds >> faults) << line;
        EXPECT_FALSE(fields >> rest) << line;
        EXPECT_EQ(frame, expectedFrame);
        // Wall-clock time even at a fixed rate: a GL frame takes more than 1 us
        // and less than a minute.
        EXPECT_GT(microseconds, 0u) << line;
        EXPECT_LT(microseconds, 60000000u) << line;
        // The process's minor page faults of the frame: far fewer than a
        // frame could touch (1 GiB of fresh 4 KiB pages).
        EXPECT_LT(faults, 262144u) << line;
    }
    EXPECT_EQ(expectedFrame, 5u);
}

TEST(AutomatedRun, BadSettingsEndTheRunWithExitCode2)
{
    struct Case
    {
        const char* name;
        std::string value;
        std::string script; // written to the input script when not empty
        std::string logged;
    };
    const Case cases[] = {
        {"LF_EXIT_AFTER_FRAMES", "3O", "", "\"3O\""},
        {"LF_EXIT_AFTER_FRAMES", "-1", "", "\"-1\""},
        {"LF_EXIT_AFTER_FRAMES", "99999999999", "", "\"99999999999\""},
        {"LF_FRAME_DUMP_EVERY", "0", "", "\"0\""},
        {"LF_FRAME_DUMP_EVERY", "2 ", "", "\"2 \""},
        {"LF_FRAME_DUMP_FRAMES", "2,,5", "", "\"2,,5\""},
        {"LF_FRAME_DUMP_FRAMES", "2,x", "", "\"2,x\""},
        {"LF_FRAME_DUMP_FRAMES", "3,", "", "\"3,\""},
        {"LF_FRAME_DUMP_FRAMES", "0", "", "\"0\""},
        {"LF_NO_MESSAGE_BOXES", "yes", "", "\"yes\""},
        {"LF_FIXED_FRAME_RATE", "0", "", "\"0\""},
        {"LF_FIXED_FRAME_RATE", "1001", "", "\"1001\""},
        {"LF_FIXED_FRAME_RATE", "30fps", "", "\"30fps\""},
        {"LF_FRAME_TIMES", "/nonexistent/dir/times.txt", "", "/nonexistent/dir/times.txt"},
        {"LF_INPUT_SCRIPT", "/nonexistent/input.txt", "", "/nonexistent/input.txt"},
        {"LF_INPUT_SCRIPT", "", "frame 0 key down A\n", ":1: bad line \"frame 0 key down A\""},
        {"LF_INPUT_SCRIPT", "", "frame 2 key sideways A\n", ":1: bad line"},
        {"LF_INPUT_SCRIPT", "", "# ok\nframe 2 key down AB\n", ":2: bad line \"frame 2 key down AB\""},
        {"LF_INPUT_SCRIPT", "", "frame 2 key down 0x100\n", ":1: bad line"},
        {"LF_INPUT_SCRIPT", "", "frame 2 mouse move 1\n", ":1: bad line"},
        {"LF_INPUT_SCRIPT", "", "frame 2 mouse move 1 99999\n", ":1: bad line"},
        {"LF_INPUT_SCRIPT", "", "frame 2 mouse click 1 2\n", ":1: bad line"},
        {"LF_INPUT_SCRIPT", "", "frame 2 key down A extra\n", ":1: bad line"},
        {"LF_INPUT_SCRIPT", "", "frame 3 key down A\nframe 2 key up A\n",
         ":2: bad line \"frame 2 key up A\""},
        {"LF_INPUT_SCRIPT", "", "frame two key down A\n", ":1: bad line"},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        std::string value = c.value;
        if (!c.script.empty())
        {
            dir.write("input.txt", c.script);
            value = dir.path() + "/input.txt";
        }
        const ProbeRun run = runProbe(
            dir, {{c.name, value},
                  {"LF_EXIT_AFTER_FRAMES", c.name == std::string("LF_EXIT_AFTER_FRAMES") ? value : "3"}});
        EXPECT_EQ(run.exitCode, 2) << c.name << "=" << value << "\n" << run.err;
        EXPECT_NE(run.err.find(c.name), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.logged), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("presented"), std::string::npos) << c.name << " ran on";
    }
}
} // namespace
