// The program's own 15-bit pseudo-random generator. Everything that the
// original drew from the runtime library's rand (values 0 to 32767) draws from
// here, so sequences and ranges are the same on every platform. One state for
// the whole process (per deliverable), seeded with 1 at start.
//     s = s * 214013 + 2531011 (modulo 2^32), result (s >> 16) & 0x7FFF
// Not thread-safe: only the main thread draws.
#pragma once

#include <cstdint>

namespace Util
{
// Next value of the sequence, 0 to 32767.
int rand15();

// Restarts the sequence from the given state.
void srand15(uint32_t seed);
} // namespace Util
