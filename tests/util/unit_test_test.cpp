// The start-up self-test runner: registration order, log lines, and exceptions
// passing through.
#include "util/unit_test.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Util;

namespace
{
// The lambdas registered below capture nothing, so they report through this global; SetUp empties
// it.
std::vector<std::string> g_calls;

// Swaps the program's list out for the test and back.
class UnitTestRunner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // m_saved starts empty, so the swap leaves an empty list to the runner. The same swap in
        // TearDown puts the program's tests back and takes away what the test registered.
        m_saved.swap(getUnitTests());
        g_calls.clear();
    }
    void TearDown() override { m_saved.swap(getUnitTests()); }

    std::vector<CUnitTest> m_saved;
};
} // namespace

// Runs without the fixture, which would hide the list being checked. Just the first three entries
// are pinned and more may follow, so the log is matched as a prefix.
TEST(UnitTestRegistry, HoldsTheProgramsOwnTestsInOrder)
{
    const std::vector<CUnitTest>& tests = getUnitTests();
    ASSERT_GE(tests.size(), 3u);
    const char* const expected[][2] = {
        {"WorldWontCollapseToday", "unit_test"}, {"Tri1", "triangle_2d"}, {"CSegment2D_0", "segment"}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(tests[i].name, expected[i][0]);
        EXPECT_EQ(tests[i].sourceFile, expected[i][1]);
    }
    LogCapture log;
    runUnitTests();
    EXPECT_EQ(
        log.text().find("Beginning unit testing\n======================\nTesting WorldWontCollapseToday in "
                        "unit_test\nTesting Tri1 in triangle_2d\nTesting CSegment2D_0 in segment\n"),
        0u);
}

TEST_F(UnitTestRunner, WithoutTestsWritesOnlyTheFrame)
{
    LogCapture log;
    runUnitTests();
    EXPECT_EQ(log.text(), "Beginning unit testing\n======================\nUnit testing end\n");
}

TEST_F(UnitTestRunner, AnnouncesEachTestBeforeCallingIt)
{
    // Static so that a lambda without captures can read it. It is cleared at the end because
    // capture dies with this function.
    static LogCapture* log = nullptr;
    LogCapture capture;
    log = &capture;
    // Copies the log at the moment it runs: finding its own Testing line there proves that the
    // line is written before the call.
    registerUnitTest([] { g_calls.push_back("first after: " + log->text()); }, "First", "a.cpp");
    registerUnitTest([] { g_calls.push_back("second"); }, "Second", "b.cpp");
    runUnitTests();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0],
              "first after: Beginning unit testing\n======================\nTesting First in a.cpp\n");
    EXPECT_EQ(g_calls[1], "second");
    EXPECT_EQ(capture.text(),
              "Beginning unit testing\n======================\nTesting First in a.cpp\nTesting "
              "Second in b.cpp\nUnit testing end\n");
    log = nullptr;
}

TEST_F(UnitTestRunner, ExceptionsOfATestReachTheCaller)
{
    // The runner lets the exception through at once, so the second test is not called and the
    // closing line is not written.
    registerUnitTest([] { throw std::runtime_error("test failed"); }, "Throwing", "c.cpp");
    registerUnitTest([] { g_calls.push_back("never"); }, "After", "d.cpp");
    LogCapture log;
    EXPECT_THROW(runUnitTests(), std::runtime_error);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(log.text().find("Unit testing end"), std::string::npos);
}
