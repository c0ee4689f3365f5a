// Windows of the Win32 stand-in: classes, creation and destruction, geometry,
// show state and per-window data, each window backed by one SDL window whose
// size is the client area. Geometry changes made through these calls send
// their WM_SIZE/WM_MOVE/WM_SHOWWINDOW at once, as Win32 does.
#include "win32_state.h"

#include "win32_standin.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A frame dump into a folder that is missing or cannot be written would log a
// line per frame and write nothing: like a bad setting, it ends the process
// with exit code 2 when the settings are read, before any frame is drawn.
void checkFrameDumpFolder()
{
    // An empty dump path means no frame dump was asked for, so there is no folder to check.
    const std::string path = Win32StandIn::headlessControl().dumpPath;
    if (path.empty())
        return;
    const size_t slash = path.rfind('/');
    // A bare name means the current folder, and a slash at position 0 means the root, where
    // substr(0, 0) would give an empty name. Otherwise "out/run/f" gives "out/run".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st = {};
    const char* fault = nullptr;
    // stat follows symbolic links, so a link to a folder passes. The second test asks for both
    // rights because creating a file in a folder takes write and search permission.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fault = "no such folder";
    else if (access(folder.c_str(), W_OK | X_OK) != 0)
        fault = "folder not writable";
    if (!fault)
        return;
    Win32State::log("LF_FRAME_DUMP: %s: %s (for \"%s\")", fault, folder.c_str(), path.c_str());
    // _exit runs no exit handlers and flushes no stdio buffers, so output still held there has to
    // be pushed out by hand first.
    fflush(stdout);
    fflush(stderr);
    _exit(2);
}
} // namespace

namespace Win32State
{
// Built on the first call, so code that runs during static initialisation can use it too; C++
// makes that first call thread-safe.
State& state()
{
    static State* s = new State; // never destroyed: windows may outlive static destruction order
    return *s;
}

// Text beyond 2047 characters is cut off, because vsnprintf keeps one byte of the buffer for the
// terminator. The newline is added here, so formats go without one.
void log(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", buffer);
}

// Starts SDL once, on first need, from window creation or from a screen size query. After a
// failure sdlReady stays false, so the next call tries again.
bool ensureSdl()
{
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.sdlReady)
        return true;
    // No display: SDL's offscreen driver (EGL), unless the caller chose a driver.
    const char* driver = getenv("SDL_VIDEODRIVER");
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset. The hint has to come before
    // SDL_InitSubSystem, which picks the driver.
    if ((!driver || !*driver) && (!display || !*display) && (!wayland || !*wayland))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    // Ours before SDL's events start: SDL then leaves SIGINT and SIGTERM alone.
    Win32StandIn::installStopSignals();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    {
        log("Win32 stand-in: SDL video start failed: %s", SDL_GetError());
        return false;
    }
    // Keep the GL library loaded for the life of the process: SDL would unload
    // it with the last GL window, and the next device would load it again.
    if (SDL_GL_LoadLibrary(nullptr) != 0)
        log("Win32 stand-in: no OpenGL library: %s", SDL_GetError());
    const char* current = SDL_GetCurrentVideoDriver();
    // Judged by the driver SDL really started, so "dummy" chosen through SDL_VIDEODRIVER counts as
    // headless as well as the fallback above.
    s.headless = current && (strcmp(current, "offscreen") == 0 || strcmp(current, "dummy") == 0);
    s.sdlReady = true;
    return true;
}

// Takes no lock itself: the caller holds the state mutex for as long as it uses the pointer. Don't
// keep the pointer across send(), since a window procedure may destroy the window; look the handle
// up again afterwards.
Window* find(HWND hwnd)
{
    State& s = state();
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : it->second.get();
}

// Maps an SDL window ID back to its window by a linear scan. Like find, it leaves locking to the
// caller.
Window* findBySdlId(Uint32 id)
{
    for (auto& entry : state().windows)
        if (entry.second->sdl && SDL_GetWindowID(entry.second->sdl) == id)
            return entry.second.get();
    return nullptr;
}

// The procedure pointer is copied under the lock and called after the lock is released, so a
// handler can take its time without holding up other threads. The mutex is recursive, so this
// works only if callers end their own lock scope before sending. An unknown window gives 0, which
// CreateWindowExA reads as a refused WM_NCCREATE.
LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        if (Window* w = find(hwnd))
            proc = w->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Computes the frame around a client area: side serves left, right and bottom, top adds caption
// and menu. With WS_THICKFRAME and WS_CAPTION, side is 4 and top 4 + 19 = 23, so a 640x480 client
// has a 648x507 outer size; a menu makes top 42.
void frameMetrics(DWORD style, BOOL menu, int& side, int& top)
{
    side = 0;
    // The thick frame is tested first because such a style often carries the caption bits too, and
    // the widest border has to win.
    if (style & WS_THICKFRAME)
        side = 4;
    else if ((style & WS_DLGFRAME) || (style & WS_CAPTION) == WS_CAPTION)
        side = 3;
    else if (style & WS_BORDER)
        side = 1;
    top = side;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so it needs the full comparison:
    // a plain non-zero test would give a caption to a window that has only a border.
    if ((style & WS_CAPTION) == WS_CAPTION)
        top += 19;
    if (menu)
        top += 19;
}

// Changes the flag and the focus under the lock, then sends the messages without it. A window
// already in the wanted state returns early, so callers may ask again without causing duplicate
// messages.
void setActive(HWND hwnd, bool active)
{
    bool changed = false;
    bool minimised = false;
    {
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        Window* w = find(hwnd);
        if (!w || w->active == active)
            return;
        w->active = active;
        minimised = w->minimised;
        changed = true;
        // Losing activation clears the focus only if this window still holds it; otherwise a late
        // deactivation would wipe the focus another window has just taken.
        if (active)
            s.focus = hwnd;
        else if (s.focus == hwnd)
            s.focus = nullptr;
    }
    if (!changed)
        return;
    // The low word tells active or inactive, the high word whether the window is minimised:
    // deactivating a minimised window gives 0x10000.
    const WPARAM activation = MAKEWPARAM(active ? WA_ACTIVE : WA_INACTIVE, minimised ? 1 : 0);
    if (active)
    {
        send(hwnd, WM_ACTIVATEAPP, TRUE, 0);
        send(hwnd, WM_ACTIVATE, activation, 0);
        send(hwnd, WM_SETFOCUS, 0, 0);
    }
    else
    {
        // The reverse of the activation order: keyboard focus goes first, the application's
        // activation last.
        send(hwnd, WM_KILLFOCUS, 0, 0);
        send(hwnd, WM_ACTIVATE, activation, 0);
        send(hwnd, WM_ACTIVATEAPP, FALSE, 0);
    }
    notifyFocus(hwnd, active);
}
} // namespace Win32State

using namespace Win32State;

namespace
{
// Gives the key under which window classes are stored, so names match whatever their case. Null
// becomes an empty string. The cast matters because tolower is undefined for negative values,
// which a plain char can hold.
std::string lower(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        c = char(tolower((unsigned char)c));
    return out;
}

// A fixed handle with no Window created for it here, so functions that accept the desktop test for
// it before they call find.
HWND desktopHandle()
{
    return reinterpret_cast<HWND>(uintptr_t(0x10));
}

// Sends the client geometry of a window (WM_SIZE with the given kind, WM_MOVE).
void sendGeometry(HWND hwnd, WPARAM sizeKind)
{
    // Copied under the lock and sent after it. The WM_SIZE handler may move or destroy the window,
    // and WM_MOVE still carries the values read here.
    int x = 0, y = 0, w = 0, h = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* win = find(hwnd);
        if (!win)
            return;
        x = win->clientX;
        y = win->clientY;
        w = win->clientWidth;
        h = win->clientHeight;
    }
    // A minimised window reports 0x0 although its stored client size is kept for later. Width goes
    // in the low 16 bits and height in the next 16: 640x480 packs to 0x01E00280.
    send(hwnd, WM_SIZE, sizeKind,
         MAKELPARAM(sizeKind == SIZE_MINIMIZED ? 0 : w, sizeKind == SIZE_MINIMIZED ? 0 : h));
    send(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
}

// Minimised is tested first because both flags can be set: minimising a maximised window leaves
// maximised on, for the restore to come back to.
WPARAM sizeKindOf(const Window& w)
{
    return w.minimised ? SIZE_MINIMIZED : (w.maximised ? SIZE_MAXIMIZED : SIZE_RESTORED);
}

// Adds the window's client origin (screen pixels) to point, sign +1, or takes
// it away, sign -1. The desktop's client area is the screen: no change. FALSE
// for a null point or an unknown window.
BOOL offsetByClientOrigin(HWND hwnd, LPPOINT point, int sign)
{
    if (!point)
        return FALSE;
    if (hwnd == desktopHandle())
        return TRUE;
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    Window* w = find(hwnd);
    if (!w)
        return FALSE;
    // With the client origin at (104, 123), client point (10, 20) becomes screen point (114, 143);
    // sign -1 leads back.
    point->x += sign * w->clientX;
    point->y += sign * w->clientY;
    return TRUE;
}
} // namespace

extern "C"
{

    // Checks the class and files it under its lower-case name, keeping the original spelling in
    // the entry. CreateWindowExA later copies the procedure and that name into the window, so a
    // window does not refer back to the class entry.
    ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc)
    {
        if (!wc || !wc->lpszClassName || !wc->lpfnWndProc)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        const std::string key = lower(wc->lpszClassName);
        // Names that differ only in case collide: after "Viewer", registering "VIEWER" fails.
        if (s.classes.count(key))
        {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        WindowClass c;
        c.name = wc->lpszClassName;
        c.style = wc->style;
        c.proc = wc->lpfnWndProc;
        c.instance = wc->hInstance;
        c.icon = wc->hIcon;
        c.cursor = wc->hCursor;
        s.classes[key] = c;
        // The count is taken after the insertion, so a table holding one class gives 0xC001; the
        // result is non-zero, which tells success from the 0 of the failures.
        return ATOM(0xC000 + s.classes.size());
    }

    // Widens the older structure and hands it on, so checks and table changes stay in one place.
    // Null is tested here because the fields are read before that call.
    ATOM WINAPI RegisterClassA(const WNDCLASSA* wc)
    {
        if (!wc)
            return 0;
        WNDCLASSEXA ex = {};
        ex.cbSize = sizeof ex;
        ex.style = wc->style;
        ex.lpfnWndProc = wc->lpfnWndProc;
        ex.hInstance = wc->hInstance;
        ex.hIcon = wc->hIcon;
        ex.hCursor = wc->hCursor;
        ex.hbrBackground = wc->hbrBackground;
        ex.lpszMenuName = wc->lpszMenuName;
        ex.lpszClassName = wc->lpszClassName;
        return RegisterClassExA(&ex);
    }

    BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE)
    {
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        const std::string key = lower(className);
        // Windows keep the class name as it was registered, so it is lowered again for the
        // comparison. The instance argument plays no part.
        for (auto& entry : s.windows)
            if (lower(entry.second->className.c_str()) == key)
                return FALSE; // a window of the class still exists
        if (!s.classes.erase(key))
        {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        return TRUE;
    }

    // Works in a fixed order: start SDL, find the class, make a hidden SDL window, enter it in the
    // window map, send WM_NCCREATE and WM_CREATE, then show it if asked. The map entry has to
    // exist before the first message, because send finds the procedure there.
    HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                LPVOID param)
    {
        if (!ensureSdl())
            return nullptr;
        // The settings of an automated run are read with the first window; a
        // bad one ends the process here.
        Win32StandIn::headlessControl();
        State& s = state();
        HWND hwnd = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            auto cls = s.classes.find(lower(className));
            if (cls == s.classes.end())
            {
                SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
                return nullptr;
            }
            int side = 0, top = 0;
            frameMetrics(style, menu != nullptr, side, top);
            // A default width also replaces the height, whatever was passed. The client area
            // becomes 640x480 and the frame is added around it.
            if (width == CW_USEDEFAULT)
            {
                width = 640 + 2 * side;
                height = 480 + top + side;
            }
            // The size passed in is the outer one, so the frame comes off. The floor of 1 keeps
            // the SDL window valid: width 5 with a side of 4 would give -3.
            const int clientWidth = std::max(1, width - 2 * side);
            const int clientHeight = std::max(1, height - top - side);
            // x alone decides: with CW_USEDEFAULT there, y is ignored and SDL centres the window.
            const bool defaultPosition = x == CW_USEDEFAULT;
            const int clientX = defaultPosition ? 0 : x + side;
            const int clientY = defaultPosition ? 0 : y + top;

            // A GL context needs a window made with the OpenGL flag. The window starts hidden so
            // that it appears only through ShowWindow, after the creation messages have been
            // handled.
            Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
            if (style & WS_THICKFRAME)
                flags |= SDL_WINDOW_RESIZABLE;
            if ((style & WS_CAPTION) != WS_CAPTION)
                flags |= SDL_WINDOW_BORDERLESS;
            SDL_Window* sdl = SDL_CreateWindow(
                windowName ? windowName : "", defaultPosition ? int(SDL_WINDOWPOS_CENTERED) : clientX,
                defaultPosition ? int(SDL_WINDOWPOS_CENTERED) : clientY, clientWidth, clientHeight, flags);
            if (!sdl)
            {
                log("Win32 stand-in: window creation failed: %s", SDL_GetError());
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            auto w = std::make_unique<Window>();
            // The counter moves up with each window and is not wound back on destruction, so a
            // stale handle does not come to mean a newer window.
            hwnd = reinterpret_cast<HWND>(s.nextHandle);
            s.nextHandle += 0x10;
            w->handle = hwnd;
            w->sdl = sdl;
            w->proc = cls->second.proc;
            w->className = cls->second.name;
            w->title = windowName ? windowName : "";
            // Visibility lives in the visible flag, which ShowWindow maintains; GetWindowLongPtrA
            // adds the style bit back from it.
            w->style = style & ~WS_VISIBLE;
            w->exStyle = exStyle;
            w->instance = instance;
            w->parent = parent;
            w->clientWidth = clientWidth;
            w->clientHeight = clientHeight;
            // SDL picked the centred position, so it is asked for the real coordinates; the zeros
            // computed above are placeholders.
            if (defaultPosition)
                SDL_GetWindowPosition(sdl, &w->clientX, &w->clientY);
            else
            {
                w->clientX = clientX;
                w->clientY = clientY;
            }
            s.windows[hwnd] = std::move(w);
        }
        // Filled by position: CREATESTRUCTA has height before width and y before x. Width and
        // height are the resolved outer size, while x and y may still be CW_USEDEFAULT.
        CREATESTRUCTA create = {param, instance, menu,        parent,     height,    width,
                                y,     x,        LONG(style), windowName, className, exStyle};
        // Zero from WM_NCCREATE refuses the window. DestroyWindow then undoes the map entry and
        // the SDL window, and the procedure still gets WM_DESTROY and WM_NCDESTROY.
        if (!send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)))
        {
            DestroyWindow(hwnd);
            return nullptr;
        }
        if (send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
        {
            DestroyWindow(hwnd);
            return nullptr;
        }
        // Tests the caller's style, because the stored copy has lost the bit.
        if (style & WS_VISIBLE)
            ShowWindow(hwnd, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
        static bool firstWindow = true;
        // Reached only by a window that passed both creation messages, so a refused one does not
        // use up the one-time steps.
        if (firstWindow)
        {
            firstWindow = false;
            firstWindowCreated(hwnd); // the input script's frame-1 events go to it
            checkFrameDumpFolder();
        }
        return hwnd;
    }

    // Deactivates, sends the destroy messages, and only then removes the window: its procedure is
    // found through the map, so the entry has to outlast the last message.
    BOOL WINAPI DestroyWindow(HWND hwnd)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            if (!find(hwnd))
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
        }
        bool wasActive = false;
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            wasActive = find(hwnd)->active;
        }
        // Comes before WM_DESTROY so that the procedure sees the loss of focus while the window is
        // still whole.
        if (wasActive)
            setActive(hwnd, false);
        send(hwnd, WM_DESTROY, 0, 0);
        send(hwnd, WM_NCDESTROY, 0, 0);
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // Looked up again because a handler may have called DestroyWindow for the same handle; the
        // window is then gone, which counts as success.
        auto it = s.windows.find(hwnd);
        if (it == s.windows.end())
            return TRUE;
        if (it->second->sdl)
            SDL_DestroyWindow(it->second->sdl);
        s.windows.erase(it);
        // Capture ends without WM_CAPTURECHANGED, as the window that held it can no longer receive
        // messages.
        if (s.capture == hwnd)
            s.capture = nullptr;
        // Messages still queued for the window are dropped, as Win32 does.
        for (auto q = s.queue.begin(); q != s.queue.end();)
            q = q->hwnd == hwnd ? s.queue.erase(q) : q + 1;
        return TRUE;
    }

    BOOL WINAPI IsWindow(HWND hwnd)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        return find(hwnd) != nullptr;
    }

    // A minimised window still counts as visible, since minimising sets the visible flag.
    BOOL WINAPI IsWindowVisible(HWND hwnd)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        return w && w->visible;
    }

    BOOL WINAPI IsIconic(HWND hwnd)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        return w && w->minimised;
    }

    BOOL WINAPI IsZoomed(HWND hwnd)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        return w && w->maximised;
    }

    // Updates SDL and the flags under the lock, then sends what follows from the change:
    // WM_SHOWWINDOW, deactivation, size and position, activation. The return value is the
    // visibility before the call, not success.
    BOOL WINAPI ShowWindow(HWND hwnd, int cmdShow)
    {
        bool wasVisible = false;
        bool activate = false;
        WPARAM sizeKind = SIZE_RESTORED;
        bool sizeChanged = false;
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            Window* w = find(hwnd);
            if (!w)
                return FALSE;
            wasVisible = w->visible;
            const WPARAM before = sizeKindOf(*w);
            switch (cmdShow)
            {
            case SW_HIDE:
                SDL_HideWindow(w->sdl);
                w->visible = false;
                break;
            // The maximised flag is left alone, so that a later SW_RESTORE can return to the
            // maximised state.
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                SDL_ShowWindow(w->sdl);
                SDL_MinimizeWindow(w->sdl);
                w->visible = true;
                w->minimised = true;
                break;
            case SW_SHOWMAXIMIZED:
                SDL_ShowWindow(w->sdl);
                SDL_MaximizeWindow(w->sdl);
                w->visible = true;
                w->minimised = false;
                w->maximised = true;
                activate = true;
                break;
            case SW_RESTORE:
                SDL_ShowWindow(w->sdl);
                SDL_RestoreWindow(w->sdl);
                w->visible = true;
                // Restoring goes back one step. A window maximised and then minimised becomes
                // maximised again, and a second SW_RESTORE brings it to normal size.
                if (w->minimised)
                    w->minimised = false;
                else
                    w->maximised = false;
                activate = true;
                break;
            // SW_SHOW ends up here: the window is shown and its minimised and maximised flags stay
            // as they are.
            default:
                SDL_ShowWindow(w->sdl);
                w->visible = true;
                activate = cmdShow != SW_SHOWNA && cmdShow != SW_SHOWNOACTIVATE;
                break;
            }
            sizeKind = sizeKindOf(*w);
            // Becoming visible counts as a size change even if the kind stays SIZE_RESTORED, so a
            // window gets its WM_SIZE and WM_MOVE when it is first shown.
            sizeChanged = sizeKind != before || (!wasVisible && w->visible);
        }
        const bool visible = cmdShow != SW_HIDE;
        // Compares the wanted visibility with the old one, so showing a window that is already
        // visible sends no WM_SHOWWINDOW.
        if (visible != wasVisible)
            send(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
        if (cmdShow == SW_HIDE || sizeKind == SIZE_MINIMIZED)
            setActive(hwnd, false);
        // Sent before activation, so handlers of the focus messages already know the client size.
        if (sizeChanged && visible)
            sendGeometry(hwnd, sizeKind);
        // The size test matters for SW_SHOW on a minimised window: activate is set, but the window
        // stays minimised and must not take the focus.
        if (activate && sizeKind != SIZE_MINIMIZED)
            setActive(hwnd, true);
        return wasVisible ? TRUE : FALSE;
    }

    // Sends no WM_PAINT; the result only tells whether the handle is known.
    BOOL WINAPI UpdateWindow(HWND hwnd)
    {
        return IsWindow(hwnd);
    }

    // Takes outer coordinates and stores client ones. It applies the geometry, then the show or
    // hide flag, and sends WM_SIZE and WM_MOVE last. The insert-after handle is ignored.
    BOOL WINAPI SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags)
    {
        bool moved = false, sized = false;
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            Window* w = find(hwnd);
            if (!w)
                return FALSE;
            int side = 0, top = 0;
            // GetWindowRect also leaves out the menu, so feeding its rectangle back in here moves
            // and resizes nothing.
            frameMetrics(w->style, FALSE, side, top);
            // Only a real change counts as a move; the size below is treated the same way. This
            // stops a WM_MOVE or WM_SIZE handler that sets the same geometry again from causing
            // endless messages.
            if (!(flags & SWP_NOMOVE) && (w->clientX != x + side || w->clientY != y + top))
            {
                w->clientX = x + side;
                w->clientY = y + top;
                SDL_SetWindowPosition(w->sdl, w->clientX, w->clientY);
                moved = true;
            }
            if (!(flags & SWP_NOSIZE))
            {
                const int width = std::max(1, cx - 2 * side), height = std::max(1, cy - top - side);
                if (width != w->clientWidth || height != w->clientHeight)
                {
                    w->clientWidth = width;
                    w->clientHeight = height;
                    SDL_SetWindowSize(w->sdl, width, height);
                    sized = true;
                }
            }
        }
        if (flags & SWP_SHOWWINDOW)
            ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
        if (flags & SWP_HIDEWINDOW)
            ShowWindow(hwnd, SW_HIDE);
        // Read afresh because ShowWindow runs window procedures, which may have changed the
        // geometry or destroyed the window. If it is gone, the request was still carried out,
        // hence TRUE.
        WPARAM kind = SIZE_RESTORED;
        int x2 = 0, y2 = 0, w2 = 0, h2 = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            Window* w = find(hwnd);
            if (!w)
                return TRUE;
            kind = sizeKindOf(*w);
            x2 = w->clientX;
            y2 = w->clientY;
            w2 = w->clientWidth;
            h2 = w->clientHeight;
        }
        if (sized)
            send(hwnd, WM_SIZE, kind, MAKELPARAM(w2, h2));
        if (moved)
            send(hwnd, WM_MOVE, 0, MAKELPARAM(x2, y2));
        return TRUE;
    }

    // Without SWP_NOMOVE and SWP_NOSIZE, both position and size apply. The repaint argument is
    // ignored.
    BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL)
    {
        return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect)
    {
        if (!rect)
            return FALSE;
        // Handled before the lock and the lookup, with the screen size standing for the desktop's
        // client area.
        if (hwnd == desktopHandle())
        {
            *rect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            return TRUE;
        }
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return FALSE;
        *rect = {0, 0, w->minimised ? 0 : w->clientWidth, w->minimised ? 0 : w->clientHeight};
        return TRUE;
    }

    // Grows the stored client area by the frame. Client origin (104, 123) and size 640x480 with
    // side 4 and top 23 give (100, 100, 748, 607), which is 648x507.
    BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect)
    {
        if (!rect)
            return FALSE;
        if (hwnd == desktopHandle())
            return GetClientRect(hwnd, rect);
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return FALSE;
        *rect = {w->clientX, w->clientY, w->clientX + w->clientWidth, w->clientY + w->clientHeight};
        AdjustWindowRectEx(rect, w->style, FALSE, w->exStyle);
        return TRUE;
    }

    BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point)
    {
        return offsetByClientOrigin(hwnd, point, 1);
    }

    BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point)
    {
        return offsetByClientOrigin(hwnd, point, -1);
    }

    // Turns a wanted client rectangle into the outer one. (0, 0, 640, 480) with side 4 and top 23
    // becomes (-4, -23, 644, 484); the bottom gets just the side width.
    BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD)
    {
        if (!rect)
            return FALSE;
        int side = 0, top = 0;
        frameMetrics(style, menu, side, top);
        rect->left -= side;
        rect->right += side;
        rect->top -= top;
        rect->bottom += side;
        return TRUE;
    }

    BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu)
    {
        return AdjustWindowRectEx(rect, style, menu, 0);
    }

    HWND WINAPI GetDesktopWindow()
    {
        return desktopHandle();
    }

    LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        LONG_PTR previous = 0;
        switch (index)
        {
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = value;
            break;
        // The new procedure gets the next message sent. The old pointer is returned so that the
        // caller can pass messages on to it through CallWindowProcA.
        case GWLP_WNDPROC:
            previous = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        // Only the stored style changes. The client area stays put, and later frame calculations
        // use the new value.
        case GWL_STYLE:
            previous = LONG_PTR(w->style);
            w->style = DWORD(value);
            break;
        case GWL_EXSTYLE:
            previous = LONG_PTR(w->exStyle);
            w->exStyle = DWORD(value);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The previous value may itself be 0, so the error code is cleared to let callers tell
        // that from a failure.
        SetLastError(0);
        return previous;
    }

    LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        switch (index)
        {
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        // The stored style is combined with the live flags, so the visible, minimised and
        // maximised bits follow ShowWindow.
        case GWL_STYLE:
            return LONG_PTR(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimised ? WS_MINIMIZE : 0) |
                            (w->maximised ? WS_MAXIMIZE : 0));
        case GWL_EXSTYLE:
            return LONG_PTR(w->exStyle);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }

    // The 32-bit forms keep the low 32 bits, as on 64-bit Windows: use the
    // pointer-sized forms for addresses.
    LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value)
    {
        // A negative value is sign-extended on the way in; for styles the DWORD cast drops the
        // upper half again, so WS_POPUP (0x80000000) arrives intact.
        return LONG(SetWindowLongPtrA(hwnd, index, LONG_PTR(value)));
    }

    LONG WINAPI GetWindowLongA(HWND hwnd, int index)
    {
        return LONG(GetWindowLongPtrA(hwnd, index));
    }

    BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        if (!w)
            return FALSE;
        w->title = text ? text : "";
        SDL_SetWindowTitle(w->sdl, w->title.c_str());
        return TRUE;
    }

    int WINAPI GetWindowTextA(HWND hwnd, LPSTR text, int maxCount)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* w = find(hwnd);
        if (!w || !text || maxCount <= 0)
            return 0;
        // One place is kept for the terminator: "Viewer" with maxCount 4 gives "Vie" and returns
        // 3, the length without the terminator.
        const int n = std::min(int(w->title.size()), maxCount - 1);
        memcpy(text, w->title.data(), size_t(n));
        text[n] = 0;
        return n;
    }

    // A single field stands for the foreground, active and focused window, which is why the next
    // two functions return the same. It is null while no window is active.
    HWND WINAPI GetForegroundWindow()
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        return state().focus;
    }

    HWND WINAPI GetActiveWindow()
    {
        return GetForegroundWindow();
    }

    HWND WINAPI GetFocus()
    {
        return GetForegroundWindow();
    }

    // The handle is checked before anything changes, so a bad one leaves the current window
    // active. The old window is deactivated first, so its loss messages come before the new one's
    // gain messages.
    BOOL WINAPI SetForegroundWindow(HWND hwnd)
    {
        HWND previous = GetForegroundWindow();
        if (!IsWindow(hwnd))
            return FALSE;
        if (previous && previous != hwnd)
            setActive(previous, false);
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            // Looked up again, since the old window's handlers may have destroyed this one.
            if (Window* w = find(hwnd))
                SDL_RaiseWindow(w->sdl);
        }
        setActive(hwnd, true);
        return TRUE;
    }

    HWND WINAPI SetFocus(HWND hwnd)
    {
        // Read before the switch, because activation replaces the value that has to be returned.
        HWND previous = GetForegroundWindow();
        if (hwnd)
            SetForegroundWindow(hwnd);
        return previous;
    }

    HWND WINAPI SetCapture(HWND hwnd)
    {
        HWND previous = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            previous = state().capture;
            state().capture = hwnd;
        }
        // Sent outside the lock, and not when a window captures again what it already holds.
        // lParam names the new holder.
        if (previous && previous != hwnd)
            send(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
        SDL_CaptureMouse(SDL_TRUE);
        return previous;
    }

    BOOL WINAPI ReleaseCapture()
    {
        HWND previous = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(state().mutex);
            previous = state().capture;
            // Cleared before the message goes out, so a handler that calls ReleaseCapture again
            // finds no holder and the messages do not recurse.
            state().capture = nullptr;
        }
        SDL_CaptureMouse(SDL_FALSE);
        if (previous)
            send(previous, WM_CAPTURECHANGED, 0, 0);
        return TRUE;
    }

    HWND WINAPI GetCapture()
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        return state().capture;
    }

    // Starts SDL if needed, so the screen size can be asked for before a window exists. If SDL
    // cannot tell, 1024x768 is reported; other indexes give 0.
    int WINAPI GetSystemMetrics(int index)
    {
        SDL_DisplayMode mode = {};
        const bool known = ensureSdl() && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0;
        switch (index)
        {
        case SM_CXSCREEN:
            return known ? mode.w : 1024;
        case SM_CYSCREEN:
            return known ? mode.h : 768;
        default:
            return 0;
        }
    }

    // Calls the given procedure directly instead of the window's current one, so a replacement
    // procedure can reach the one it replaced without calling itself.
    LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return proc ? proc(hwnd, msg, wParam, lParam) : 0;
    }

} // extern "C"

namespace Win32StandIn
{
// The pointer is borrowed: DestroyWindow ends its life, so it must not be kept beyond that. An
// unknown handle gives null.
void* sdlWindow(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    Window* w = find(hwnd);
    return w ? w->sdl : nullptr;
}
} // namespace Win32StandIn
