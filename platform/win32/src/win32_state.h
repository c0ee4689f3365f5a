// Shared state of the Win32 stand-in: the window-class and window tables, the
// thread's message queue and the key state, kept behind one mutex.
//
// Invariants: a window's record lives from CreateWindowExA until DestroyWindow
// finished sending WM_NCDESTROY; window procedures are never called with the
// mutex held (they may create windows or post messages); every SDL window of
// the stand-in has exactly one record.
#pragma once

#include "windows.h"

#include "keymap.h"

#include <SDL.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Win32State
{
struct WindowClass
{
    std::string name; // as registered; looked up without regard to case
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
};

struct Window
{
    HWND handle = nullptr;
    SDL_Window* sdl = nullptr;
    WNDPROC proc = nullptr;
    std::string className;
    std::string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;
    LONG_PTR userData = 0;
    HICON icons[2] = {nullptr, nullptr};
    // Client area: screen position of its top-left corner and its size.
    int clientX = 0;
    int clientY = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    bool visible = false;
    bool minimised = false;
    bool maximised = false;
    bool active = false;
};

struct State
{
    std::recursive_mutex mutex;
    std::map<std::string, WindowClass> classes; // key: lower-case name
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::deque<MSG> queue;
    uintptr_t nextHandle = 0x1000;
    bool keyDown[256] = {};
    bool keyToggled[256] = {};
    HWND focus = nullptr;
    HWND capture = nullptr;
    bool sdlReady = false;
    bool headless = false;
};

// The one state of the process.
State& state();

// Starts SDL's video subsystem once; chooses the offscreen driver when there is
// no display. Returns false (and logs) when SDL cannot start.
bool ensureSdl();

// The record of a window; null for unknown handles. Caller holds the mutex.
Window* find(HWND hwnd);
Window* findBySdlId(Uint32 id);

// Appends a message to the thread's queue.
void post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Calls a window's procedure at once (no queue); 0 for unknown windows.
LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Window frame added around the client area for a style (pixels).
void frameMetrics(DWORD style, BOOL menu, int& side, int& top);

// Turns pending SDL events into queued messages (events.cpp).
void pumpSdlEvents();

// Activation bookkeeping shared by ShowWindow and the SDL focus events: sends
// WM_ACTIVATEAPP / WM_ACTIVATE / focus messages and feeds the focus listeners
// when the state changes.
void setActive(HWND hwnd, bool active);

// One key going down or up on a window, as the keyboard makes it: the key
// state, the DirectInput feed (not for repeats) and a WM_KEY*/WM_SYSKEY*
// message with Win32's lParam bits. `altHeld` adds the Alt bit (and makes it
// a system key). With `deferFeed` the DirectInput feed hears of the key at the
// next pump (PeekMessageA), as it would for a key pressed then.
void keyTransition(HWND hwnd, const Keymap::Key& key, bool down, bool repeat, bool altHeld,
                   bool deferFeed = false);

// Headless control (headless.cpp): reads the settings once (a bad one ends the
// process with exit code 2) and queues the input script's frame-1 events to
// the first window.
void firstWindowCreated(HWND hwnd);
// The fixed-rate clock in nanoseconds; false when the clock runs in real time.
// The first call reads the settings, so the clock never changes mode later.
bool fixedClockNs(uint64_t& ns);

// Focus and key listeners of the DirectInput feed (input_feed.cpp).
void notifyKey(HWND hwnd, unsigned dik, bool down);
// Key transitions kept for the next pump, then handed to the key listeners in order.
void deferKeyNotification(HWND hwnd, unsigned dik, bool down);
void flushKeyNotifications();
void notifyFocus(HWND hwnd, bool active);

// Queues WM_QUIT once when a stop signal arrived (stop_signals.cpp).
void postStopRequest();

// Writes a line to the log sink of the platform (stderr).
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace Win32State
