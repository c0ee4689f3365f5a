// Shared pieces of the fuzz targets.
//
// A target hands its bytes to one reader through the reader's public entry
// point and catches only the exceptions that reader documents; anything else
// escapes, and libFuzzer (or the replay program) reports it as a finding.
#pragma once

#include "util/log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Fuzz
{
// Drops the log: readers log every refusal, and printing them would cost more
// than reading. Set LF_FUZZ_LOG=1 to keep the lines (when studying a finding).
inline void quietLog()
{
    if (!std::getenv("LF_FUZZ_LOG"))
        Util::setLogSink([](const char*, void*) {}, nullptr);
}

// The input as an owned vector (readers keep pointers to memory files).
inline std::vector<uint8_t> bytesOf(const uint8_t* data, size_t size)
{
    return std::vector<uint8_t>(data, data + size);
}

// A broken invariant in what a reader accepted: a finding.
#define LF_FUZZ_CHECK(condition)                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
} // namespace Fuzz
