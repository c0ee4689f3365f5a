#include "util/timer.h"

#include "util/log.h"

#include <time.h>

namespace Util
{
namespace
{
constexpr uint64_t RealFrequency = 1000000; // microseconds
// The real millisecond reading starts here rather than at 0.
constexpr uint64_t RealStartMs = 1000000;

uint64_t monotonicMicroseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t realClock(void*)
{
    static const uint64_t origin = monotonicMicroseconds();
    return monotonicMicroseconds() - origin + RealStartMs * 1000u;
}

ClockFunction g_clock = &realClock;
uint64_t g_frequency = RealFrequency;
void* g_clockUser = nullptr;
} // namespace

void setClock(ClockFunction now, uint64_t frequency, void* user)
{
    if (now && frequency != 0)
    {
        g_clock = now;
        g_frequency = frequency;
        g_clockUser = user;
    }
    else
    {
        g_clock = &realClock;
        g_frequency = RealFrequency;
        g_clockUser = nullptr;
    }
}

uint64_t getTicks()
{
    return g_clock(g_clockUser);
}

uint64_t getTickFrequency()
{
    return g_frequency;
}

uint64_t getTimeMs()
{
    unsigned __int128 ticks = getTicks();
    return static_cast<uint64_t>(ticks * 1000u / g_frequency);
}

CTimer::CTimer(const std::string& name) : m_name(name), m_start(getTicks()) {}

CTimer::~CTimer()
{
    debugPrint(formatString("PROFILE CLOCK : %s : %f ms", m_name.c_str(), getElapsedMs()));
}

double CTimer::getElapsedMs() const
{
    // A clock that went back (a replaced clock, a counter that jumped) gives a
    // negative time rather than a wrapped, huge one.
    const uint64_t now = getTicks();
    const double ticks =
        now >= m_start ? static_cast<double>(now - m_start) : -static_cast<double>(m_start - now);
    return ticks * 1000.0 / static_cast<double>(getTickFrequency());
}
} // namespace Util
