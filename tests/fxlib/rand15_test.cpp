#include "util/rand15.h"

#include <gtest/gtest.h>

TEST(Rand15, SequenceFromSeedOne)
{
    Util::srand15(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected)
        EXPECT_EQ(Util::rand15(), value);
}

TEST(Rand15, StaysWithinFifteenBitsAndReseedRepeats)
{
    Util::srand15(0xDEADBEEF);
    int first[64];
    for (int& v : first)
    {
        v = Util::rand15();
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 32767);
    }
    Util::srand15(0xDEADBEEF);
    for (int v : first)
        EXPECT_EQ(Util::rand15(), v);
}

TEST(Rand15, AnyValueCanBeScriptedThroughTheSeed)
{
    // The state step is a bijection modulo 2^32 (the multiplier is odd), so a
    // test can choose the next draw: solve s' = s * 214013 + 2531011 for s.
    uint32_t inverse = 214013u; // Newton iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 214013u * inverse;
    const uint32_t wanted = 0x7FFFu << 16;
    Util::srand15((wanted - 2531011u) * inverse);
    EXPECT_EQ(Util::rand15(), 32767);
}
