// SDL events become Win32 message tuples with Win32 packing: key messages with
// virtual keys and the scan-code/extended/Alt/previous/transition bits of
// lParam, mouse messages with client coordinates (screen coordinates for the
// wheel) as signed 16-bit halves, and window events as WM_SIZE, WM_MOVE,
// WM_SHOWWINDOW, WM_ACTIVATE, WM_CLOSE. Changes already reported by the
// Win32 call that caused them (ShowWindow, SetWindowPos) are not repeated.
#include "win32_state.h"

#include "keymap.h"

namespace Win32State
{
namespace
{
// Buttons come from the caller's mask, but Shift and Ctrl are read from SDL at the moment of the
// call, not from the event.
WPARAM mouseKeyState(Uint32 buttons)
{
    WPARAM flags = 0;
    if (buttons & SDL_BUTTON_LMASK)
        flags |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        flags |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK)
        flags |= MK_MBUTTON;
    const SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_SHIFT)
        flags |= MK_SHIFT;
    if (mod & KMOD_CTRL)
        flags |= MK_CONTROL;
    return flags;
}

LPARAM packPoint(int x, int y)
{
    // The 16-bit casts stop the sign bits of a negative x from spilling into y. For example, (-5,
    // 10) gives 0xFFFB and 0x000A, packed as 0x000AFFFB.
    return LPARAM(DWORD(uint16_t(int16_t(x))) | (DWORD(uint16_t(int16_t(y))) << 16));
}

// An id that matches no window falls back to the focus window, which may be null, so callers have
// to cope with a null result.
HWND windowOf(Uint32 sdlId)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (Window* w = findBySdlId(sdlId))
        return w->handle;
    return state().focus;
}

// Keys that the keymap does not know are dropped here and change no key state.
void translateKey(const SDL_KeyboardEvent& e)
{
    Keymap::Key key;
    if (!Keymap::fromScancode(e.keysym.scancode, key))
        return;
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    keyTransition(windowOf(e.windowID), key, e.type == SDL_KEYDOWN, e.repeat != 0, alt);
}

// Works in two steps: under the lock it updates the Window record and picks an action, then it
// releases the lock and posts. An event that leaves the record as it was picks no action, and
// events for unknown windows are ignored.
void translateWindowEvent(const SDL_WindowEvent& e)
{
    HWND hwnd = nullptr;
    enum Action
    {
        None,
        Shown,
        Hidden,
        Moved,
        Resized,
        Minimised,
        Maximised,
        Restored,
        Focus,
        Unfocus,
        Close
    } action = None;
    int x = 0, y = 0, w = 0, h = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        Window* win = findBySdlId(e.windowID);
        if (!win)
            return;
        hwnd = win->handle;
        switch (e.event)
        {
        case SDL_WINDOWEVENT_SHOWN:
            if (!win->visible)
            {
                win->visible = true;
                action = Shown;
            }
            break;
        case SDL_WINDOWEVENT_HIDDEN:
            if (win->visible)
            {
                win->visible = false;
                action = Hidden;
            }
            break;
        case SDL_WINDOWEVENT_MOVED:
            if (win->clientX != e.data1 || win->clientY != e.data2)
            {
                win->clientX = e.data1;
                win->clientY = e.data2;
                action = Moved;
            }
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (win->clientWidth != e.data1 || win->clientHeight != e.data2)
            {
                win->clientWidth = e.data1;
                win->clientHeight = e.data2;
                action = Resized;
            }
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            if (!win->minimised)
            {
                win->minimised = true;
                action = Minimised;
            }
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            // Minimising leaves the maximised flag set, so a window can carry both. A maximise
            // event then still counts as a change, because it brings the window back from
            // minimised.
            if (!win->maximised || win->minimised)
            {
                win->maximised = true;
                win->minimised = false;
                action = Maximised;
            }
            break;
        case SDL_WINDOWEVENT_RESTORED:
            // Undoes one level at a time, minimised first. A window that was maximised before
            // being minimised keeps its maximised flag here, and a later restore event clears it.
            if (win->minimised)
            {
                win->minimised = false;
                action = Restored;
            }
            else if (win->maximised)
            {
                win->maximised = false;
                action = Restored;
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Focus changes are not compared with stored state here; each one is passed on to
            // setActive.
            action = Focus;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            action = Unfocus;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            action = Close;
            break;
        default:
            break;
        }
        // Copied after the switch, so they hold the updated geometry, and before the lock is
        // released, so win is not touched outside it.
        x = win->clientX;
        y = win->clientY;
        w = win->clientWidth;
        h = win->clientHeight;
    }
    switch (action)
    {
    case Shown:
    case Hidden:
        post(hwnd, WM_SHOWWINDOW, action == Shown ? TRUE : FALSE, 0);
        break;
    case Moved:
        post(hwnd, WM_MOVE, 0, packPoint(x, y));
        break;
    case Resized:
        // A size change the application did not ask for is the user dragging
        // the frame: Win32 brackets it with the size-move loop messages.
        post(hwnd, WM_ENTERSIZEMOVE, 0, 0);
        // Width goes in the low half and height in the high half: 800 by 600 packs as 0x02580320.
        post(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w, h));
        post(hwnd, WM_EXITSIZEMOVE, 0, 0);
        break;
    case Minimised:
        post(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        break;
    case Maximised:
        post(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(w, h));
        break;
    case Restored:
        post(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w, h));
        break;
    case Focus:
        setActive(hwnd, true);
        break;
    case Unfocus:
        setActive(hwnd, false);
        break;
    case Close:
        // Only the message is posted; the window record is left unchanged.
        post(hwnd, WM_CLOSE, 0, 0);
        break;
    case None:
        break;
    }
}
} // namespace

// Updates the key tables, builds lParam, notifies about the key and finally posts the message.
// With a null hwnd the first three still happen and only the post is skipped.
void keyTransition(HWND hwnd, const Keymap::Key& key, bool down, bool repeat, bool altHeld, bool deferFeed)
{
    bool wasDown = false;
    {
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // Must be read before the table is overwritten below, since it supplies the previous-state
        // bit.
        wasDown = s.keyDown[key.vk];
        if (key.sidedVk)
        {
            s.keyDown[key.sidedVk] = down;
            // The generic key is down while either side is.
            const UINT other = key.sidedVk ^ 1; // VK_L* and VK_R* differ in bit 0
            // If left Shift (0xA0) is released while right Shift (0xA1) is held, other is 0xA1 and
            // VK_SHIFT stays down.
            s.keyDown[key.vk] = down || s.keyDown[other];
        }
        else
            s.keyDown[key.vk] = down;
        // Auto-repeat is excluded, otherwise holding Caps Lock would keep flipping the toggle.
        if (down && !repeat && key.vk == VK_CAPITAL)
            s.keyToggled[VK_CAPITAL] = !s.keyToggled[VK_CAPITAL];
    }
    const bool alt = altHeld || key.vk == VK_MENU;
    // F10 produces system key messages even without Alt, but it does not set the Alt bit by
    // itself.
    const bool system = alt || key.vk == VK_F10;
    // The repeat count is fixed at 1. The low seven bits of dik are the scan code and bit 7 marks
    // an extended key: 0x9D gives 0x001D0001, then 0x011D0001 with bit 24.
    LPARAM lParam = 1 | (LPARAM(key.dik & 0x7F) << 16);
    if (key.dik & 0x80)
        lParam |= LPARAM(1) << 24;
    if (alt && down)
        lParam |= LPARAM(1) << 29;
    // A release always reports the key as previously down. With bit 31 added below, releasing the
    // 0x9D key gives 0xC11D0001.
    if (down ? (wasDown || repeat) : true)
        lParam |= LPARAM(1) << 30;
    if (!down)
        lParam |= LPARAM(1) << 31;
    // Auto-repeats still post messages but send no notification, so notifications carry real
    // transitions only. deferFeed chooses whether they are queued through deferKeyNotification or
    // sent through notifyKey.
    if (!repeat && deferFeed)
        deferKeyNotification(hwnd, key.dik, down);
    else if (!repeat)
        notifyKey(hwnd, key.dik, down);
    if (!hwnd)
        return;
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    post(hwnd, message, key.vk, DWORD(lParam));
}

// Drains the SDL queue completely before returning, and does nothing while SDL is not ready.
void pumpSdlEvents()
{
    if (!state().sdlReady)
        return;
    SDL_Event e;
    while (SDL_PollEvent(&e))
    {
        switch (e.type)
        {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            translateKey(e.key);
            break;
        case SDL_MOUSEMOTION:
            if (HWND hwnd = windowOf(e.motion.windowID))
                post(hwnd, WM_MOUSEMOVE, mouseKeyState(e.motion.state), packPoint(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        {
            const HWND hwnd = windowOf(e.button.windowID);
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // Stays 0 for buttons other than left, right and middle, and the check below then
            // drops the event.
            UINT message = 0;
            if (e.button.button == SDL_BUTTON_LEFT)
                message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            else if (e.button.button == SDL_BUTTON_RIGHT)
                message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            else if (e.button.button == SDL_BUTTON_MIDDLE)
                message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            // SDL button events carry no mask of held buttons, so it is queried here, unlike for
            // motion events.
            if (hwnd && message)
                post(hwnd, message, mouseKeyState(SDL_GetMouseState(nullptr, nullptr)),
                     packPoint(e.button.x, e.button.y));
            break;
        }
        case SDL_MOUSEWHEEL:
        {
            const HWND hwnd = windowOf(e.wheel.windowID);
            // Purely horizontal scrolling has y equal to 0 and posts nothing.
            if (!hwnd || e.wheel.y == 0)
                break;
            int delta = e.wheel.y * WHEEL_DELTA;
            // SDL reports flipped scrolling with its sign reversed; negating it gives the normal
            // direction again.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                delta = -delta;
            POINT pt = {0, 0};
            int mx = 0, my = 0;
            const Uint32 buttons = SDL_GetMouseState(&mx, &my);
            pt.x = mx;
            pt.y = my;
            ClientToScreen(hwnd, &pt);
            // The delta fills the high half as a signed value and the key flags the low half. One
            // notch down is -120, or 0xFF88, so with the left button held wParam is 0xFF880001.
            post(hwnd, WM_MOUSEWHEEL,
                 WPARAM(DWORD(mouseKeyState(buttons) & 0xFFFF) | (DWORD(uint16_t(int16_t(delta))) << 16)),
                 packPoint(pt.x, pt.y));
            break;
        }
        case SDL_WINDOWEVENT:
            translateWindowEvent(e.window);
            break;
        default:
            break;
        }
    }
}
} // namespace Win32State

// Without SDL it still succeeds and reports (0, 0); only a null pointer fails.
extern "C" BOOL WINAPI GetCursorPos(LPPOINT point)
{
    if (!point)
        return FALSE;
    point->x = 0;
    point->y = 0;
    if (!Win32State::state().sdlReady)
        return TRUE;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    point->x = x;
    point->y = y;
    return TRUE;
}

extern "C" BOOL WINAPI SetCursorPos(int x, int y)
{
    if (!Win32State::state().sdlReady)
        return FALSE;
    // SDL returns 0 on success, which becomes TRUE here.
    return SDL_WarpMouseGlobal(x, y) == 0;
}
