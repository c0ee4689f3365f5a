// The thread's message queue: posting, peeking, translating and dispatching,
// and the default window procedure.
//
// One FIFO queue per process (the system pumps on one thread). WM_QUIT is an
// ordinary queued message here: PeekMessageA hands it out in order, so
// messages posted after it stay queued for the next call.
#include "win32_state.h"

#include "win32_standin.h"

#include "keymap.h"

namespace Win32State
{
// The time and cursor position are taken now, when the message is queued, not when it is later
// read. The window handle is stored unchecked; PostMessageA makes that check before it calls here.
void post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = timeGetTime();
    POINT pt = {0, 0};
    GetCursorPos(&pt);
    msg.pt = pt;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.queue.push_back(msg);
}
} // namespace Win32State

using namespace Win32State;

namespace
{
bool matches(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (msg.message == WM_QUIT)
        return true; // WM_QUIT ignores the window and range filters, as in Win32
    // The handle -1 selects only messages queued without a window, while a null handle skips the
    // window test altogether.
    if (hwnd == reinterpret_cast<HWND>(-1))
    {
        if (msg.hwnd)
            return false;
    }
    else if (hwnd && msg.hwnd != hwnd)
        return false;
    // Two zero bounds mean no range filter. Otherwise both ends are included, so WM_CHAR given as
    // both bounds selects just WM_CHAR.
    if (filterMin == 0 && filterMax == 0)
        return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}
} // namespace

extern "C"
{

    BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg)
    {
        // All three calls come before the scan, so input that has just arrived can be returned by
        // this same call. The stop request goes last, which puts its WM_QUIT behind the input
        // pumped here.
        flushKeyNotifications(); // scripted keys reach DirectInput with the pump
        pumpSdlEvents();
        postStopRequest();
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it)
        {
            if (!matches(*it, hwnd, filterMin, filterMax))
                continue;
            if (msg)
                *msg = *it;
            // The copy above must come before the erase, which ends the life of the entry. Without
            // PM_REMOVE the message keeps its place, and the next call with the same filters finds
            // it again.
            if (removeMsg & PM_REMOVE)
                s.queue.erase(it);
            return TRUE;
        }
        return FALSE;
    }

    BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
    {
        // The loop condition and the result both read the message, so a null argument gets a local
        // one to fill.
        MSG local;
        if (!msg)
            msg = &local;
        // The mutex is not held while waiting. SDL is given no event to fill, so what it sees
        // stays in its own queue for the next pump; the 10 ms limit lets messages from other
        // sources, such as a stop request, be noticed too.
        while (!PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE))
        {
            if (state().sdlReady)
                SDL_WaitEventTimeout(nullptr, 10);
            else
                Sleep(1);
        }
        return msg->message != WM_QUIT;
    }

    BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        if (hwnd && !IsWindow(hwnd))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        post(hwnd, msg, wParam, lParam);
        return TRUE;
    }

    LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return send(hwnd, msg, wParam, lParam);
    }

    void WINAPI PostQuitMessage(int exitCode)
    {
        post(nullptr, WM_QUIT, WPARAM(exitCode), 0);
    }

    BOOL WINAPI TranslateMessage(const MSG* msg)
    {
        if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
            return FALSE;
        // The key state is copied under the lock, so all three flags belong to the same moment.
        bool shift, control, capsLock;
        {
            State& s = state();
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            shift = s.keyDown[VK_SHIFT];
            control = s.keyDown[VK_CONTROL];
            capsLock = s.keyToggled[VK_CAPITAL];
        }
        const int ch = Keymap::characterOf(UINT(msg->wParam), shift, control, capsLock);
        if (ch < 0)
            return FALSE;
        // The character message inherits the key's window, lParam, time and cursor position; only
        // the message and wParam differ.
        MSG charMsg = *msg;
        charMsg.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        charMsg.wParam = WPARAM(ch);
        // The character is the next message the thread reads, as in Win32.
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        s.queue.push_front(charMsg);
        return TRUE;
    }

    LRESULT WINAPI DispatchMessageA(const MSG* msg)
    {
        // Messages without a window, such as the WM_QUIT of PostQuitMessage, have no procedure to
        // go to and are dropped.
        if (!msg || !msg->hwnd)
            return 0;
        return send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    }

    LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        switch (msg)
        {
        // In Win32 a zero answer to WM_NCCREATE makes window creation fail, so this case cannot
        // share the default answer of 0.
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SYSKEYDOWN:
            // Alt+F4 goes by way of WM_SYSCOMMAND and WM_CLOSE to DestroyWindow. Each step is sent
            // to the window's own procedure, so a program can handle either message itself and
            // keep the window open.
            if (wParam == VK_F4 && (lParam & (LPARAM(KF_ALTDOWN) << 16)))
                send(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            // Win32 reserves the low four bits of the command, so they are masked off before
            // comparing: 0xF063 still counts as SC_CLOSE (0xF060).
            switch (wParam & 0xFFF0)
            {
            case SC_CLOSE:
                send(hwnd, WM_CLOSE, 0, 0);
                break;
            case SC_MINIMIZE:
                ShowWindow(hwnd, SW_MINIMIZE);
                break;
            case SC_MAXIMIZE:
                ShowWindow(hwnd, SW_SHOWMAXIMIZED);
                break;
            case SC_RESTORE:
                ShowWindow(hwnd, SW_RESTORE);
                break;
            default:
                break;
            }
            return 0;
        case WM_SETICON:
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            Window* w = find(hwnd);
            if (!w)
                return 0;
            // Slot 0 holds the small icon, and any other wParam uses slot 1. The lock stays held
            // until the slot has been swapped, because the reference points into the window's
            // record.
            HICON& slot = w->icons[wParam == ICON_SMALL ? 0 : 1];
            HICON previous = slot;
            slot = reinterpret_cast<HICON>(lParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        default:
            return 0;
        }
    }

    SHORT WINAPI GetKeyState(int virtKey)
    {
        if (virtKey < 0 || virtKey > 255)
            return 0;
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // The high bit makes the result negative while the key is down; a key both down and
        // toggled gives 0x8001.
        return SHORT((s.keyDown[virtKey] ? 0x8000 : 0) | (s.keyToggled[virtKey] ? 1 : 0));
    }

    SHORT WINAPI GetAsyncKeyState(int virtKey)
    {
        // Pumping first lets a program that polls keys without reading messages see fresh state.
        // The messages made on the way stay queued.
        pumpSdlEvents();
        return SHORT(GetKeyState(virtKey) & 0x8000);
    }

} // extern "C"

namespace Win32StandIn
{
void pumpEvents()
{
    pumpSdlEvents();
}
} // namespace Win32StandIn
