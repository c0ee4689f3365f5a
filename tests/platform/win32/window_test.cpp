// Windows and the message pump of the Win32 stand-in, headless: geometry,
// show states, the queue's order around WM_QUIT, SDL input turned into Win32
// message tuples, and the keyboard/focus feed.
#include "stderr_capture.h"
#include "temp_dir.h"
#include "win32_input_feed.h"
#include "win32_standin.h"
#include "windows.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// A message as the window procedure received it. The window handle is not kept, so entries from
// two windows of the class cannot be told apart.
struct Seen
{
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The window procedure is a plain callback without access to the fixture, so it reaches the
// running test's list through this pointer. It is null outside the test body, and messages are
// then not recorded.
std::vector<Seen>* g_seen = nullptr;
// While true, WM_CLOSE is swallowed and the window survives; when false, the default procedure
// gets it and destroys the window. SetUp sets it back to true for each test.
bool g_keepOnClose = true;

// Recording comes before handling because DefWindowProcA can send further messages from inside the
// call. The outer message thus stands ahead of those it causes.
LRESULT CALLBACK recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (g_seen)
        g_seen->push_back({msg, wParam, lParam});
    if (msg == WM_CLOSE && g_keepOnClose)
        return 0;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Gives each test a fresh 320 x 200 window and a list of what its procedure received. Messages can
// be sent straight to the procedure or wait in the queue; the list sees both kinds once
// dispatched, while pumpAll returns only the queued ones.
class Win32Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_CLASSDC;
        wc.lpfnWndProc = recordingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = "LfTestClass";
        RegisterClassExA(&wc); // repeatable: a second registration fails and the class is reused
        // The rectangle is the wanted client area, at (100, 50) and 320 x 200. AdjustWindowRect
        // widens it by the frame, and the outer size goes to CreateWindowExA.
        RECT rect = {100, 50, 100 + 320, 50 + 200};
        ASSERT_TRUE(AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE));
        hwnd = CreateWindowExA(0, "LfTestClass", "test", WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, GetDesktopWindow(), nullptr,
                               GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(hwnd, nullptr);
        // Recording starts only after the queue is emptied, so messages from the window's creation
        // never appear in seen.
        drain();
        g_seen = &seen;
        g_keepOnClose = true;
    }

    void TearDown() override
    {
        // Cleared before the window is destroyed, so the messages of destruction are not recorded
        // into a fixture that is about to go.
        g_seen = nullptr;
        // A test may already have destroyed the window, as the close test does.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        // The queue outlives the fixture, so leftovers, a WM_QUIT among them, would otherwise
        // reach the next test.
        drain();
    }

    // Takes every queued message out without dispatching it.
    static void drain()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
        }
    }

    // Pumps and dispatches until the queue is empty; returns what was removed.
    static std::vector<MSG> pumpAll()
    {
        std::vector<MSG> out;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            // Stored before dispatch, in queue order. WM_QUIT does not stop the loop; it is
            // collected like the rest.
            out.push_back(msg);
            // A key press that yields a character gets its character message queued here, so a
            // later turn of this loop picks it up and it follows its key message in the result.
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return out;
    }

    // Searches from the newest entry back and returns null if the message was never recorded. The
    // pointer leads into seen, so it is valid only until another message is recorded or the list
    // is cleared.
    const Seen* lastSeen(UINT message) const
    {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->message == message)
                return &*it;
        return nullptr;
    }

    // SDL events name their window by this ID, so a test event must carry it to be matched to
    // hwnd.
    Uint32 sdlId() const { return SDL_GetWindowID(static_cast<SDL_Window*>(Win32StandIn::sdlWindow(hwnd))); }

    HWND hwnd = nullptr;
    std::vector<Seen> seen;
};
} // namespace

TEST_F(Win32Window, ClientAreaHasTheRequestedSizeAndScreenPosition)
{
    RECT client;
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
    POINT corner = {0, 0};
    ASSERT_TRUE(ClientToScreen(hwnd, &corner));
    EXPECT_EQ(corner.x, 100);
    EXPECT_EQ(corner.y, 50);
    // Screen points are taken relative to the client corner at (100, 50): 130 - 100 = 30 and 40 -
    // 50 = -10. Points outside the client area give negative values rather than being clamped.
    POINT screen = {130, 40};
    ASSERT_TRUE(ScreenToClient(hwnd, &screen));
    EXPECT_EQ(screen.x, 30);
    EXPECT_EQ(screen.y, -10);
    EXPECT_TRUE(Win32Feed::isHeadless());

    // A second window of the same class, and per-window user data of pointer size.
    HWND other = CreateWindowExA(0, "LfTestClass", "other", WS_POPUP, 0, 0, 64, 32, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(other, nullptr);
    int marker = 0;
    SetWindowLongPtrA(other, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&marker));
    EXPECT_EQ(GetWindowLongPtrA(other, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&marker));
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0);
    ASSERT_TRUE(GetClientRect(other, &client));
    EXPECT_EQ(client.right, 64); // a pop-up window has no frame
    EXPECT_TRUE(DestroyWindow(other));
    EXPECT_FALSE(IsWindow(other));
}

TEST_F(Win32Window, SetWindowPosResizesTheClientAreaAndSendsSizeThenMove)
{
    // Again a client rectangle, at (10, 20) and 640 x 480, widened by the frame. The messages
    // checked below carry these client values, not the outer ones passed to SetWindowPos.
    RECT rect = {10, 20, 10 + 640, 20 + 480};
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    ASSERT_TRUE(SetWindowPos(hwnd, HWND_TOP, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, SWP_NOZORDER));
    const Seen* size = lastSeen(WM_SIZE);
    const Seen* move = lastSeen(WM_MOVE);
    ASSERT_TRUE(size && move);
    EXPECT_EQ(size->wParam, WPARAM(SIZE_RESTORED));
    EXPECT_EQ(LOWORD(size->lParam), 640);
    EXPECT_EQ(HIWORD(size->lParam), 480);
    EXPECT_EQ(LOWORD(move->lParam), 10);
    EXPECT_EQ(HIWORD(move->lParam), 20);
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
}

TEST_F(Win32Window, ShowStatesSendShowSizeAndActivation)
{
    std::vector<std::pair<HWND, bool>> focus;
    // The lambda captures nothing so that it can convert to a plain function pointer; the vector
    // travels through the user argument instead.
    auto onFocus = [](void* user, HWND w, bool active) {
        static_cast<std::vector<std::pair<HWND, bool>>*>(user)->push_back({w, active});
    };
    Win32Feed::addFocusListener(onFocus, &focus);

    ShowWindow(hwnd, SW_SHOW);
    ASSERT_NE(lastSeen(WM_SHOWWINDOW), nullptr);
    EXPECT_EQ(lastSeen(WM_SHOWWINDOW)->wParam, WPARAM(TRUE));
    ASSERT_NE(lastSeen(WM_ACTIVATE), nullptr);
    EXPECT_EQ(LOWORD(lastSeen(WM_ACTIVATE)->wParam), WA_ACTIVE);
    EXPECT_TRUE(IsWindowVisible(hwnd));

    struct Step
    {
        int command;
        WPARAM sizeKind;
        bool iconic;
        bool zoomed;
    };
    // The order matters, as each step starts from the state the previous one left. SW_RESTORE is
    // thus tried once from minimised and once from maximised.
    const Step steps[] = {
        {SW_MINIMIZE, SIZE_MINIMIZED, true, false},
        {SW_RESTORE, SIZE_RESTORED, false, false},
        {SW_SHOWMAXIMIZED, SIZE_MAXIMIZED, false, true},
        {SW_RESTORE, SIZE_RESTORED, false, false},
    };
    for (const Step& step : steps)
    {
        // Without clearing, lastSeen could find the WM_SIZE of an earlier step and hide that this
        // one sent none.
        seen.clear();
        ShowWindow(hwnd, step.command);
        const Seen* size = lastSeen(WM_SIZE);
        ASSERT_NE(size, nullptr) << step.command;
        EXPECT_EQ(size->wParam, step.sizeKind) << step.command;
        EXPECT_EQ(bool(IsIconic(hwnd)), step.iconic) << step.command;
        EXPECT_EQ(bool(IsZoomed(hwnd)), step.zoomed) << step.command;
    }
    // Minimising took the focus away, restoring gave it back.
    ASSERT_GE(focus.size(), 3u);
    // Entry 0 comes from SW_SHOW, entry 1 from SW_MINIMIZE and entry 2 from the first SW_RESTORE.
    // The size check above allows more entries, so the maximise steps may add their own.
    EXPECT_EQ(focus[0], std::make_pair(hwnd, true));
    EXPECT_EQ(focus[1], std::make_pair(hwnd, false));
    EXPECT_EQ(focus[2], std::make_pair(hwnd, true));
    // Removal passes the same function and user pointer as the registration. It has to happen
    // before focus goes out of scope, since TearDown still destroys the window afterwards.
    Win32Feed::removeFocusListener(onFocus, &focus);

    ShowWindow(hwnd, SW_HIDE);
    EXPECT_EQ(lastSeen(WM_SHOWWINDOW)->wParam, WPARAM(FALSE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(Win32Window, QuitIsHandedOutInOrderAndLaterMessagesStayQueued)
{
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    PostMessageA(hwnd, WM_USER + 2, 0, 0);
    // The quit is expected at its place in the queue, after the two messages posted before it and
    // ahead of the one posted next. The 7 comes back as its wParam.
    PostQuitMessage(7);
    PostMessageA(hwnd, WM_USER + 3, 0, 0);

    std::vector<UINT> order;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        order.push_back(msg.message);
        if (msg.message == WM_QUIT)
        {
            EXPECT_EQ(msg.wParam, WPARAM(7));
            // Leaving the loop here, as a real message loop does, keeps the third message queued
            // for the check below.
            break;
        }
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_QUIT}));
    ASSERT_EQ(seen.size(), 2u); // both ordinary messages reached the window procedure
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_USER + 3));
    // The queue is now empty, so the quit was handed out just once.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Window, KeyEventsBecomeKeyMessagesWithWin32Packing)
{
    struct Fed
    {
        unsigned dik;
        bool down;
    };
    std::vector<Fed> fed;
    auto onKey = [](void* user, HWND, unsigned dik, bool down) {
        static_cast<std::vector<Fed>*>(user)->push_back({dik, down});
    };
    // The listener gets the DirectInput key code of the same events that become window messages,
    // so both paths are checked from one SDL event.
    Win32Feed::addKeyListener(onKey, &fed);

    struct Case
    {
        SDL_Scancode scancode;
        Uint16 mod;
        Uint32 type;
        UINT message;
        WPARAM vk;
        unsigned dik;
        bool extended;
        bool alt;
        int character; // what TranslateMessage adds, -1 for none
    };
    // Extended keys have bit 7 set in their dik value. For the up arrow, 0xC8 & 0x7F gives scan
    // code 0x48 in bits 16 to 23 of lParam, and the extended flag goes to bit 24. Right Ctrl
    // likewise splits 0x9D into 0x1D and the flag, while its virtual key is the side-neutral
    // VK_CONTROL.
    const Case cases[] = {
        {SDL_SCANCODE_A, KMOD_NONE, SDL_KEYDOWN, WM_KEYDOWN, 'A', 0x1E, false, false, 'a'},
        {SDL_SCANCODE_A, KMOD_NONE, SDL_KEYUP, WM_KEYUP, 'A', 0x1E, false, false, -1},
        {SDL_SCANCODE_RETURN, KMOD_LALT, SDL_KEYDOWN, WM_SYSKEYDOWN, VK_RETURN, 0x1C, false, true, '\r'},
        {SDL_SCANCODE_UP, KMOD_NONE, SDL_KEYDOWN, WM_KEYDOWN, VK_UP, 0xC8, true, false, -1},
        {SDL_SCANCODE_RCTRL, KMOD_RCTRL, SDL_KEYDOWN, WM_KEYDOWN, VK_CONTROL, 0x9D, true, false, -1},
        {SDL_SCANCODE_F1, KMOD_NONE, SDL_KEYDOWN, WM_KEYDOWN, VK_F1, 0x3B, false, false, -1},
    };
    for (const Case& c : cases)
    {
        // Emptied for each row, so the size check below proves exactly one listener call per
        // event.
        fed.clear();
        SDL_Event e = {};
        e.type = c.type;
        e.key.windowID = sdlId();
        e.key.state = c.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = c.scancode;
        e.key.keysym.mod = c.mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        const std::vector<MSG> msgs = pumpAll();
        ASSERT_GE(msgs.size(), 1u) << c.scancode;
        const MSG& m = msgs[0];
        EXPECT_EQ(m.hwnd, hwnd);
        EXPECT_EQ(m.message, c.message) << c.scancode;
        EXPECT_EQ(m.wParam, c.vk) << c.scancode;
        EXPECT_EQ((m.lParam >> 16) & 0xFF, LPARAM(c.dik & 0x7F)) << c.scancode;
        EXPECT_EQ(((m.lParam >> 24) & 1) != 0, c.extended) << c.scancode;
        // Bit 29 tells that Alt was held, which also turns the message into its WM_SYS form. Bit
        // 31 is set on release.
        EXPECT_EQ(((m.lParam >> 29) & 1) != 0, c.alt) << c.scancode;
        EXPECT_EQ(((m.lParam >> 31) & 1) != 0, c.type == SDL_KEYUP) << c.scancode;
        if (c.character >= 0)
        {
            // The key message comes first and its character second; with Alt held the character is
            // a WM_SYSCHAR.
            ASSERT_EQ(msgs.size(), 2u) << c.scancode;
            EXPECT_EQ(msgs[1].message, UINT(c.alt ? WM_SYSCHAR : WM_CHAR));
            EXPECT_EQ(msgs[1].wParam, WPARAM(c.character));
        }
        else
            EXPECT_EQ(msgs.size(), 1u) << c.scancode;
        ASSERT_EQ(fed.size(), 1u);
        EXPECT_EQ(fed[0].dik, c.dik);
        EXPECT_EQ(fed[0].down, c.type == SDL_KEYDOWN);
    }
    Win32Feed::removeKeyListener(onKey, &fed);
    // Release what the table left down.
    for (SDL_Scancode sc : {SDL_SCANCODE_UP, SDL_SCANCODE_RCTRL, SDL_SCANCODE_F1, SDL_SCANCODE_RETURN})
    {
        // A is not in this list because the table's second row already released it.
        SDL_Event e = {};
        e.type = SDL_KEYUP;
        e.key.windowID = sdlId();
        e.key.keysym.scancode = sc;
        SDL_PushEvent(&e);
    }
    // The releases are only queued SDL events until the pump takes them, so the key state must be
    // read after this call.
    pumpAll();
    // 0x8000 is the bit for a key held down. Releasing right Ctrl has to clear the side-neutral
    // VK_CONTROL as well.
    EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
}

TEST_F(Win32Window, MouseEventsCarrySignedClientCoordinatesAndWheelDeltas)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = sdlId();
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.state = SDL_PRESSED;
    e.button.x = 12;
    e.button.y = 34;
    SDL_PushEvent(&e);
    // SDL_Event is a union, so fields of the button event would show through in the motion event
    // if it were not zeroed.
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = sdlId();
    e.motion.x = -5; // dragged outside the client area to the left
    e.motion.y = 7;
    // In a motion event, state is the mask of buttons held during the move; it becomes MK_LBUTTON
    // in wParam.
    e.motion.state = SDL_BUTTON_LMASK;
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = sdlId();
    e.wheel.y = -2;
    SDL_PushEvent(&e);
    pumpAll();

    const Seen* down = lastSeen(WM_RBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(GET_X_LPARAM(down->lParam), 12);
    EXPECT_EQ(GET_Y_LPARAM(down->lParam), 34);
    const Seen* move = lastSeen(WM_MOUSEMOVE);
    ASSERT_NE(move, nullptr);
    // The coordinate travels as 16 bits, -5 as 0xFFFB. GET_X_LPARAM extends the sign, where LOWORD
    // would give 65531.
    EXPECT_EQ(GET_X_LPARAM(move->lParam), -5);
    EXPECT_EQ(GET_Y_LPARAM(move->lParam), 7);
    EXPECT_TRUE(move->wParam & MK_LBUTTON);
    const Seen* wheel = lastSeen(WM_MOUSEWHEEL);
    ASSERT_NE(wheel, nullptr);
    // SDL counts wheel notches and Win32 counts WHEEL_DELTA, 120, per notch, so -2 becomes -240 in
    // the signed high word of wParam.
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel->wParam), -2 * WHEEL_DELTA);
}

TEST_F(Win32Window, CloseRequestsReachTheProcedureWhichDecides)
{
    // SDL's close button: WM_CLOSE, and the procedure keeps the window.
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = sdlId();
    SDL_PushEvent(&e);
    pumpAll();
    EXPECT_NE(lastSeen(WM_CLOSE), nullptr);
    EXPECT_TRUE(IsWindow(hwnd));

    // Alt+F4 goes through the default procedure to WM_CLOSE; the default
    // handling of WM_CLOSE destroys the window.
    g_keepOnClose = false;
    // Drops the WM_CLOSE of the first half, which would otherwise satisfy the check below.
    seen.clear();
    e = {};
    e.type = SDL_KEYDOWN;
    e.key.windowID = sdlId();
    e.key.keysym.scancode = SDL_SCANCODE_F4;
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    pumpAll();
    // The whole chain passes through the recording procedure: the Alt+F4 key message leads to
    // WM_SYSCOMMAND, that to WM_CLOSE, and that to WM_DESTROY.
    EXPECT_NE(lastSeen(WM_SYSCOMMAND), nullptr);
    EXPECT_NE(lastSeen(WM_CLOSE), nullptr);
    EXPECT_NE(lastSeen(WM_DESTROY), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Win32Window, HeadlessControlEndsTheRunAfterNFramesAndNamesDumps)
{
    Win32StandIn::HeadlessControl control;
    control.exitAfterFrames = 3;
    control.dumpPath = "/tmp/frame_%d.png";
    control.dumpEvery = 2;
    // The setting is held outside the fixture, so it affects later tests until it is reset at the
    // end of this one.
    Win32StandIn::setHeadlessControl(control);

    std::vector<std::string> dumps;
    for (unsigned frame = 1; frame <= 3; ++frame)
    {
        std::string path;
        // A true result means this frame is to be dumped, and path then holds the file name with
        // %d replaced. With an interval of 2 and an end at 3, frame 1 gives nothing, frame 2
        // matches the interval, and frame 3 is dumped as the last.
        if (Win32StandIn::framePresented(hwnd, frame, path))
            dumps.push_back(path);
        if (frame < 3)
        {
            MSG msg;
            // PM_NOREMOVE looks without taking, so nothing is lost from the queue if a message is
            // there. Before the last frame no end of the run may be posted.
            EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) << frame;
        }
    }
    // Every second frame, and always the last one.
    EXPECT_EQ(dumps, (std::vector<std::string>{"/tmp/frame_2.png", "/tmp/frame_3.png"}));
    const std::vector<MSG> msgs = pumpAll();
    ASSERT_EQ(msgs.size(), 2u);
    // WM_CLOSE goes to the window first, giving its procedure a chance to react. The fixture's
    // procedure ignores it, and WM_QUIT still follows.
    EXPECT_EQ(msgs[0].message, UINT(WM_CLOSE));
    EXPECT_EQ(msgs[0].hwnd, hwnd);
    EXPECT_EQ(msgs[1].message, UINT(WM_QUIT));
    Win32StandIn::setHeadlessControl(Win32StandIn::HeadlessControl());
}

TEST(Win32FrameDumps, FramesThatCannotBeWrittenAreCountedAndLeaveNoCutFile)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/taken.png");
    const unsigned char pixels[2 * 2 * 4] = {};
    // The counters run for the whole process, so the checks compare differences from this point.
    const Win32StandIn::FrameDumpCount before = Win32StandIn::frameDumpCount();
    ASSERT_EQ(0u, before.lost); // the first lost frame of the process is logged
    const struct
    {
        std::string path;
        bool written;
    } dumps[] = {
        {dir.path() + "/frame_1.png", true},
        {dir.path() + "/no_folder/frame_2.png", false},
        {dir.path() + "/taken.png", false}, // a folder where the file would go
        {"/dev/full", false},               // every write fails: the device stays
        {dir.path() + "/frame_3.png", true},
    };
    CStderrCapture log;
    for (const auto& dump : dumps)
    {
        SCOPED_TRACE(dump.path);
        // The last argument is the row pitch in bytes: 2 pixels of 4 bytes give 8.
        EXPECT_EQ(dump.written, Win32StandIn::writeFrameDump(dump.path, pixels, 2, 2, 8));
    }
    const Win32StandIn::FrameDumpCount after = Win32StandIn::frameDumpCount();
    EXPECT_EQ(5u, after.wanted - before.wanted);
    // The three rows marked false are lost. The good row after them shows that a failure does not
    // stop later dumps.
    EXPECT_EQ(3u, after.lost - before.lost);
    // Cleanup after a failed write may remove only a regular file, so the device and the folder
    // must still exist.
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/taken.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() + "/frame_3.png"));
    // The first failure is logged with its path and reason, the others counted.
    EXPECT_NE(std::string::npos, log.text().find("LF_FRAME_DUMP: unable to open file for writing: " +
                                                 dir.path() + "/no_folder/frame_2.png (No such file"))
        << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("taken.png")) << log.text();

    // A regular file cut short (the file size limit stands for a full disk)
    // is removed, not left as a broken frame.
    std::vector<unsigned char> noise(64 * 64 * 4);
    uint32_t seed = 12345;
    for (unsigned char& byte : noise)
    {
        // Unsigned arithmetic wraps at 32 bits by definition, and the fixed seed gives the same
        // bytes in every run. The top byte is used because the low bits of such a generator repeat
        // quickly.
        seed = seed * 1664525u + 1013904223u; // incompressible: the file outgrows the limit
        byte = static_cast<unsigned char>(seed >> 24);
    }
    struct rlimit saved = {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with an error that the dump code can handle.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
    // limit again. The 16384 bytes of noise cannot fit in 1000.
    small.rlim_cur = 1000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool written = Win32StandIn::writeFrameDump(dir.path() + "/cut.png", noise.data(), 64, 64, 64 * 4);
    // Limit and signal handler are restored before the expectations, so that a failing check can
    // still write its report to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/cut.png"));
    // Three losses from the table and the cut file make four.
    EXPECT_EQ(4u, Win32StandIn::frameDumpCount().lost - before.lost);
}
