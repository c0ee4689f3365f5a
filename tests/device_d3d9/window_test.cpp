// The window procedure and the message pump, through the loaded library.
#include "kestrel_fixture.h"

#include <algorithm>

using namespace KestrelTest;

namespace
{
// The hook is a plain function pointer and gets no object, so what it records and what it answers
// live in globals. They outlast a test, and SetUp resets them.
std::vector<UINT> g_seen;
LRESULT g_hookResult = 0;
UINT g_hookMessage = 0;

LRESULT CALLBACK recordingHook(HWND, UINT message, WPARAM, LPARAM)
{
    // Recorded before the answer is chosen, so a message the hook swallows is listed too.
    g_seen.push_back(message);
    return message == g_hookMessage ? g_hookResult : 0;
}

class WindowTest : public CDriverTest
{
protected:
    // The hook goes in only after init has made the window, and the pump then empties the queue.
    // The second clear drops what that pump recorded, so a test's list starts with its own first
    // message.
    void SetUp() override
    {
        CDriverTest::SetUp();
        init();
        g_seen.clear();
        g_hookMessage = 0;
        g_hookResult = 0;
        driver->getWindow()->messageHook = &recordingHook;
        hwnd = driver->getWindow()->hwnd;
        driver->pumpMessages(); // drain what window creation queued
        g_seen.clear();
    }
    Driver3D::CWindowState state()
    {
        Driver3D::CWindowState s;
        driver->getWindowState(s);
        return s;
    }
    HWND hwnd = nullptr;
};
} // namespace

TEST_F(WindowTest, QuitBehindTwoMessagesDispatchesBothThenStops)
{
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    PostMessageA(hwnd, WM_USER + 2, 0, 0);
    PostQuitMessage(0);
    PostMessageA(hwnd, WM_USER + 3, 0, 0);
    EXPECT_FALSE(driver->pumpMessages());
    EXPECT_NE(std::find(g_seen.begin(), g_seen.end(), UINT(WM_USER + 1)), g_seen.end());
    EXPECT_NE(std::find(g_seen.begin(), g_seen.end(), UINT(WM_USER + 2)), g_seen.end());
    EXPECT_EQ(std::find(g_seen.begin(), g_seen.end(), UINT(WM_USER + 3)), g_seen.end());
    // The message behind the quit stays queued for the next call.
    EXPECT_TRUE(driver->pumpMessages());
    EXPECT_NE(std::find(g_seen.begin(), g_seen.end(), UINT(WM_USER + 3)), g_seen.end());
    // The quit is reported once: with the queue drained the pump returns true again.
    EXPECT_TRUE(driver->pumpMessages());
}

TEST_F(WindowTest, CloseRequestKeepsTheWindow)
{
    // SendMessage calls the window procedure directly, so the flag can be checked without pumping.
    EXPECT_EQ(SendMessageA(hwnd, WM_CLOSE, 0, 0), 1);
    EXPECT_TRUE(state().closeRequested);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(g_seen.front(), UINT(WM_CLOSE)); // the hook saw it first
}

TEST_F(WindowTest, SizeMessagesTrackMinimisedAndMaximised)
{
    struct Step
    {
        WPARAM kind;
        bool minimised;
        bool maximised;
    };
    // Starts maximised (init's state).
    const Step steps[] = {
        {SIZE_MINIMIZED, true, false}, {SIZE_RESTORED, false, false}, {SIZE_MAXIMIZED, false, true},
        {SIZE_RESTORED, false, false}, {SIZE_MINIMIZED, true, false}, {SIZE_MAXSHOW, true, false},
    };
    // The rows build on each other. SIZE_MAXSHOW, for one, changes neither flag, and its row
    // expects the minimised state left by the row before.
    for (const Step& step : steps)
    {
        SendMessageA(hwnd, WM_SIZE, step.kind, MAKELPARAM(800, 600));
        EXPECT_EQ(state().minimised, step.minimised) << step.kind;
        EXPECT_EQ(state().maximised, step.maximised) << step.kind;
    }
}

TEST_F(WindowTest, HookThatHandlesAMessageHidesItFromTheDriver)
{
    g_hookMessage = WM_SIZE;
    g_hookResult = 1;
    EXPECT_EQ(SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0), 1);
    // Both flags still hold init's maximised state, which shows the driver's own WM_SIZE handling
    // did not run.
    EXPECT_FALSE(state().minimised);
    EXPECT_TRUE(state().maximised);
}

TEST_F(WindowTest, ActivationAndSizeMoveFlags)
{
    SendMessageA(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    EXPECT_TRUE(state().active);
    EXPECT_FALSE(state().minimised);
    // The high word of WPARAM is the minimised flag, so this one message clears active and sets
    // minimised.
    SendMessageA(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0);
    EXPECT_FALSE(state().active);
    EXPECT_TRUE(state().minimised);
    SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_TRUE(state().inSizeMove);
    SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_FALSE(state().inSizeMove);
    SendMessageA(hwnd, WM_SHOWWINDOW, 1, 0);
    EXPECT_TRUE(state().shown);
}
