// Process-level odds and ends: the last-error value, the debugger output,
// process priority, ShellExecuteA (logs only: the stand-in opens nothing),
// the cursor counter and icons/cursors (handles without images).
#include "win32_state.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace
{
thread_local DWORD lastError = 0;
DWORD priorityClass = NORMAL_PRIORITY_CLASS;
int cursorCount = 0;

HANDLE currentProcessHandle()
{
    return reinterpret_cast<HANDLE>(intptr_t(-1));
}
} // namespace

extern "C"
{

    DWORD WINAPI GetLastError()
    {
        return lastError;
    }

    void WINAPI SetLastError(DWORD error)
    {
        lastError = error;
    }

    void WINAPI OutputDebugStringA(LPCSTR text)
    {
        if (text)
            fputs(text, stderr);
    }

    HANDLE WINAPI GetCurrentProcess()
    {
        return currentProcessHandle();
    }

    DWORD WINAPI GetCurrentProcessId()
    {
        return DWORD(getpid());
    }

    DWORD WINAPI GetCurrentThreadId()
    {
        return DWORD(gettid());
    }

    // Lower classes lower the process's scheduling priority; raising it above
    // normal is only recorded (it needs privileges on Linux).
    BOOL WINAPI SetPriorityClass(HANDLE process, DWORD newClass)
    {
        if (process != currentProcessHandle())
            return FALSE;
        int nice = 0;
        switch (newClass)
        {
        case IDLE_PRIORITY_CLASS:
            nice = 19;
            break;
        case BELOW_NORMAL_PRIORITY_CLASS:
            nice = 10;
            break;
        case NORMAL_PRIORITY_CLASS:
        case ABOVE_NORMAL_PRIORITY_CLASS:
        case HIGH_PRIORITY_CLASS:
        case REALTIME_PRIORITY_CLASS:
            nice = 0;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const int current = getpriority(PRIO_PROCESS, 0);
        if (nice > current)
            setpriority(PRIO_PROCESS, 0, nice);
        priorityClass = newClass;
        return TRUE;
    }

    DWORD WINAPI GetPriorityClass(HANDLE process)
    {
        return process == currentProcessHandle() ? priorityClass : 0;
    }

    HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR, int)
    {
        Win32State::log("ShellExecute %s \"%s\" %s", operation ? operation : "open", file ? file : "",
                        parameters ? parameters : "");
        return reinterpret_cast<HINSTANCE>(intptr_t(42)); // above 32: success
    }

    int WINAPI ShowCursor(BOOL show)
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        cursorCount += show ? 1 : -1;
        if (Win32State::state().sdlReady)
            SDL_ShowCursor(cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
        return cursorCount;
    }

    // Cursors and icons are handles without images; the arrow cursor is SDL's
    // default, so setting it changes nothing visible.
    HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name)
    {
        return reinterpret_cast<HCURSOR>(uintptr_t(0x20000) + (reinterpret_cast<uintptr_t>(name) & 0xFFFF));
    }

    HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name)
    {
        return LoadCursorA(instance, reinterpret_cast<LPCSTR>(name));
    }

    HICON WINAPI LoadIconA(HINSTANCE, LPCSTR name)
    {
        return reinterpret_cast<HICON>(uintptr_t(0x30000) + (reinterpret_cast<uintptr_t>(name) & 0xFFFF));
    }

    HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name)
    {
        return LoadIconA(instance, reinterpret_cast<LPCSTR>(name));
    }

    HCURSOR WINAPI SetCursor(HCURSOR cursor)
    {
        static HCURSOR current = nullptr;
        HCURSOR previous = current;
        current = cursor;
        return previous;
    }

} // extern "C"
