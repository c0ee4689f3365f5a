// File watches: interval handling with a replaced clock, and which changes of
// modification time notify whom. File times are set explicitly; nothing sleeps.
#include "util/file_watch.h"

#include "log_capture.h"
#include "util/timer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utime.h>
#include <vector>

using namespace Util;

namespace
{
uint64_t g_nowMs = 0;

uint64_t fakeClock(void*)
{
    return g_nowMs;
}

class Recorder : public CFileWatch::IWatcher
{
public:
    void onFileChanged(const std::string& fileName) override { changes.push_back(fileName); }
    std::vector<std::string> changes;
};

class FileWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nowMs = 50000;
        setClock(&fakeClock, 1000, nullptr);
        char pattern[] = "/tmp/file_watch_testXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_file = m_dir + "/material.lua";
        touch(m_file, 1000);
    }
    void TearDown() override
    {
        setClock(nullptr, 0, nullptr);
        std::remove(m_file.c_str());
        std::remove((m_dir + "/other.lua").c_str());
        rmdir(m_dir.c_str());
    }

    static void touch(const std::string& path, time_t modified)
    {
        if (FILE* file = std::fopen(path.c_str(), "ab"))
            std::fclose(file);
        utimbuf times{modified, modified};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }

    std::string m_dir;
    std::string m_file;
    Recorder m_watcher;
};
} // namespace

TEST_F(FileWatchTest, ChecksOnlyWhenMoreThanTheIntervalHasPassed)
{
    CFileWatch watch;
    watch.addFile(m_file, &m_watcher);
    touch(m_file, 2000);
    watch.update(1000); // the first update checks at once
    EXPECT_EQ(m_watcher.changes, std::vector<std::string>{m_file});

    struct Step
    {
        uint64_t advanceMs;
        std::vector<time_t> newTimes; // modifications before the update
        size_t expectedChanges;
    };
    const Step steps[] = {
        {500, {3000}, 1},        // 500 ms after the check: not due
        {500, {}, 1},            // exactly 1000 ms after the check: still not due
        {1, {}, 2},              // 1001 ms: checks and sees the change
        {1001, {}, 2},           // due, but nothing changed
        {1001, {4000, 5000}, 3}, // changed twice between two checks: one notification
    };
    for (const Step& step : steps)
    {
        g_nowMs += step.advanceMs;
        for (time_t time : step.newTimes)
            touch(m_file, time);
        watch.update(1000);
        EXPECT_EQ(m_watcher.changes.size(), step.expectedChanges) << "at " << g_nowMs;
    }
}

TEST_F(FileWatchTest, FirstUpdateWaitsWhileTheClockIsBelowTheInterval)
{
    g_nowMs = 500;
    CFileWatch watch;
    watch.addFile(m_file, &m_watcher);
    touch(m_file, 2000);
    watch.update(1000);
    EXPECT_TRUE(m_watcher.changes.empty());
}

TEST_F(FileWatchTest, MissingDeletedAndBackwardFilesNotifyNothing)
{
    CFileWatch watch;
    const std::string missing = m_dir + "/other.lua";
    {
        LogCapture log;
        watch.addFile(missing, &m_watcher);
        EXPECT_EQ(log.text(), "File " + missing + " not found, not added to file watch\n");
    }
    watch.addFile(m_file, &m_watcher);
    touch(missing, 9000); // created after the add: never watched
    touch(m_file, 500);   // went backwards
    watch.update(1000);
    EXPECT_TRUE(m_watcher.changes.empty());

    touch(m_file, 900); // still below the stored 1000
    g_nowMs += 1001;
    watch.update(1000);
    EXPECT_TRUE(m_watcher.changes.empty());

    std::remove(m_file.c_str());
    g_nowMs += 1001;
    watch.update(1000);
    EXPECT_TRUE(m_watcher.changes.empty());

    touch(m_file, 1500); // recreated, newer than the stored time
    g_nowMs += 1001;
    watch.update(1000);
    EXPECT_EQ(m_watcher.changes, std::vector<std::string>{m_file});
}

TEST_F(FileWatchTest, AddingAgainReplacesTheWatcher)
{
    Recorder replacement;
    CFileWatch watch;
    watch.addFile(m_file, &m_watcher);
    watch.addFile(m_file, &replacement);
    touch(m_file, 2000);
    watch.update(1000);
    EXPECT_TRUE(m_watcher.changes.empty());
    EXPECT_EQ(replacement.changes, std::vector<std::string>{m_file});
}
