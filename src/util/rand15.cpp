/*
 * Steps one process-wide linear congruential generator and returns 0 to 32767; equal seeds repeat
 * the sequence.
 */
#include "util/rand15.h"

namespace Util
{
namespace
{
uint32_t g_state = 1;
} // namespace

int rand15()
{
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7FFFu);
}

void srand15(uint32_t seed)
{
    g_state = seed;
}
} // namespace Util
