// Clocks: the millisecond timer never starts at 0 and agrees with the
// high-resolution counter on elapsed time.
#include "windows.h"

#include <gtest/gtest.h>

TEST(Win32Timers, ClocksAdvanceTogetherAndTheMillisecondTimerIsNotZeroBased)
{
    LARGE_INTEGER frequency, before, after;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_GT(frequency.QuadPart, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    const DWORD msBefore = timeGetTime();
    EXPECT_GT(msBefore, 1000u);
    Sleep(30);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    const DWORD msAfter = timeGetTime();
    const double counterMs = double(after.QuadPart - before.QuadPart) * 1000.0 / double(frequency.QuadPart);
    // Sleep may overshoot under load, never undershoot; 1 ms for the timer's granularity.
    EXPECT_GE(counterMs, 29.0);
    EXPECT_GE(msAfter - msBefore, 29u);
    EXPECT_NEAR(double(msAfter - msBefore), counterMs, 5.0);
    EXPECT_GE(GetTickCount(), msAfter);
}
