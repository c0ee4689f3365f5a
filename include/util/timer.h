// Clocks and the profiling stopwatch.
//
// getTicks, getTickFrequency and getTimeMs read one clock, which tests may
// replace. The real clock counts microseconds; its millisecond reading starts
// well above 0 (callers take 0 as "unset") and stays below 2^31 for weeks.
#pragma once

#include <cstdint>
#include <string>

namespace Util
{
// Ticks of the high-resolution counter.
uint64_t getTicks();
// Ticks per second; always agrees with getTicks.
uint64_t getTickFrequency();
// The millisecond timer: the same clock in milliseconds.
uint64_t getTimeMs();

// Replaces the clock: `now(user)` gives ticks, `frequency` ticks per second
// (a frequency of 1000 makes ticks milliseconds). Null `now` restores the
// real clock.
using ClockFunction = uint64_t (*)(void* user);
void setClock(ClockFunction now, uint64_t frequency, void* user);

// A named stopwatch: started when made; its destruction logs
// "PROFILE CLOCK : <name> : <elapsed> ms".
class CTimer
{
public:
    explicit CTimer(const std::string& name);
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // (now - start) x 1000 / frequency; negative when the clock went back.
    double getElapsedMs() const;

private:
    std::string m_name;
    uint64_t m_start;
};
} // namespace Util
