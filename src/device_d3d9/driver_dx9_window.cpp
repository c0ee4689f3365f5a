// The application window's procedure and the message pump. The procedure keeps
// the window-state record current, offers every message to the host's hook
// first, and turns the close button into a request flag: the window stays
// until shutdown.
#include "driver_dx9.h"

namespace Driver3D
{
void CDriverDX9::updateClientRect()
{
    if (!m_device)
        return;
    if (m_settings.fullscreen)
    {
        m_windowState.clientLeft = 0;
        m_windowState.clientTop = 0;
        m_windowState.clientWidth = m_settings.width;
        m_windowState.clientHeight = m_settings.height;
        return;
    }
    // GetClientRect gives a rectangle whose corner is 0, 0, so the position on screen has to come
    // from ClientToScreen; the size needs no conversion.
    RECT client{};
    GetClientRect(m_window.hwnd, &client);
    POINT corner{client.left, client.top};
    ClientToScreen(m_window.hwnd, &corner);
    m_windowState.clientLeft = corner.x;
    m_windowState.clientTop = corner.y;
    m_windowState.clientWidth = client.right - client.left;
    m_windowState.clientHeight = client.bottom - client.top;
}

LRESULT CALLBACK CDriverDX9::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDriverDX9* driver = reinterpret_cast<CDriverDX9*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (driver && driver->m_window.messageHook)
    {
        // A nonzero result from the hook ends the message here, before the close flag or the
        // window state can change.
        const LRESULT result = driver->m_window.messageHook(hwnd, message, wParam, lParam);
        if (result != 0)
            return result;
    }
    // DefWindowProcA would destroy the window on WM_CLOSE, so the message must not reach it.
    if (message == WM_CLOSE)
    {
        if (driver)
            driver->m_windowState.closeRequested = true;
        return 1;
    }
    if (!driver)
        return DefWindowProcA(hwnd, message, wParam, lParam);

    CWindowState& state = driver->m_windowState;
    switch (message)
    {
    case WM_MOVE:
        driver->updateClientRect();
        break;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED)
        {
            state.minimised = true;
            state.maximised = false;
        }
        else if (wParam == SIZE_MAXIMIZED)
        {
            state.minimised = false;
            state.maximised = true;
        }
        else if (wParam == SIZE_RESTORED)
        {
            // One restore undoes one state: a maximised window loses that mark, and otherwise the
            // minimised mark goes. Minimising clears the maximised mark, so a restore after it
            // takes the second branch.
            if (state.maximised)
                state.maximised = false;
            else
                state.minimised = false;
        }
        else
            break;
        driver->updateClientRect();
        break;
    case WM_ACTIVATE:
        // The low word carries the activation state and the high word is nonzero while the window
        // is minimised, so both must be split out of wParam.
        state.active = LOWORD(wParam) != WA_INACTIVE;
        state.minimised = HIWORD(wParam) != 0;
        driver->applyDefaultStates();
        break;
    case WM_SHOWWINDOW:
        state.shown = wParam != 0;
        break;
    case WM_ENTERSIZEMOVE:
        state.inSizeMove = true;
        driver->updateClientRect();
        break;
    case WM_EXITSIZEMOVE:
        state.inSizeMove = false;
        driver->updateClientRect();
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool CDriverDX9::pumpMessages()
{
    MSG msg;
    // Takes the thread's waiting messages without blocking and hands them to their window
    // procedures, then returns true. WM_QUIT returns false at once and leaves later messages in
    // the queue.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        if (msg.message == WM_QUIT)
            return false;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}
} // namespace Driver3D
