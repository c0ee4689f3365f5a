// Read-back pixels (0xAARRGGBB) compared channel by channel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// Every 8-bit channel of `actual` lies within `tolerance` of `expected`.
inline void expectPixelNear(uint32_t actual, uint32_t expected, int tolerance, const std::string& what)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
        EXPECT_LE(std::abs(a - e), tolerance)
            << what << std::hex << " got 0x" << actual << " want 0x" << expected;
    }
}
