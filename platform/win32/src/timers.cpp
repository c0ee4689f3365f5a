// Clocks of the Win32 stand-in: the millisecond timer, the tick count and the
// high-resolution counter, all on the monotonic clock.
//
// timeGetTime does not start at 0 (Windows counts from boot): callers that
// keep a "last time" of 0 as "never" must still see time move forward.
#include "windows.h"

#include "win32_standin.h"
#include "win32_state.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace
{
uint64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The clock of the run: the monotonic clock, or the fixed-rate clock of an
// automated run (LF_FIXED_FRAME_RATE).
uint64_t clockNs()
{
    uint64_t ns = 0;
    return Win32State::fixedClockNs(ns) ? ns : monotonicNs();
}

// A fixed offset so that the millisecond timers never read 0 near start-up.
constexpr uint64_t kMillisecondOrigin = 0x10000;
} // namespace

extern "C"
{

    DWORD WINAPI timeGetTime()
    {
        return DWORD(clockNs() / 1000000ull + kMillisecondOrigin);
    }

    MMRESULT WINAPI timeBeginPeriod(UINT)
    {
        return TIMERR_NOERROR;
    }

    MMRESULT WINAPI timeEndPeriod(UINT)
    {
        return TIMERR_NOERROR;
    }

    DWORD WINAPI GetTickCount()
    {
        return timeGetTime();
    }

    // Ticks are nanoseconds of the run's clock.
    BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
    {
        if (!count)
            return FALSE;
        count->QuadPart = LONGLONG(clockNs());
        return TRUE;
    }

    BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
    {
        if (!frequency)
            return FALSE;
        frequency->QuadPart = 1000000000ll;
        return TRUE;
    }

    void WINAPI Sleep(DWORD milliseconds)
    {
        timespec ts;
        ts.tv_sec = milliseconds / 1000;
        ts.tv_nsec = long(milliseconds % 1000) * 1000000l;
        while (nanosleep(&ts, &ts) == -1 && errno == EINTR)
        {
        }
    }

} // extern "C"
