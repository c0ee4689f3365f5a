// DirectDraw 7 stand-in: creation, the 380-byte capability record, release.
#include "ddraw.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DirectDrawStandIn, ReportsVideoMemoryInTheCapabilityRecord)
{
    LPDIRECTDRAW7 dd = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_NE(dd, nullptr);
    DDCAPS caps;
    std::memset(&caps, 0xAB, sizeof caps);
    caps.dwSize = 380;
    ASSERT_EQ(dd->GetCaps(&caps, nullptr), DD_OK);
    EXPECT_EQ(caps.dwSize, 380u);
    // No GL context here: the figures are unknown, reported as 0, and free never
    // exceeds total.
    EXPECT_LE(caps.dwVidMemFree, caps.dwVidMemTotal);
    EXPECT_EQ(caps.dwCaps, 0u) << "the rest of the record is cleared";

    DDCAPS small;
    small.dwSize = 8;
    EXPECT_TRUE(FAILED(dd->GetCaps(&small, nullptr)));
    EXPECT_EQ(dd->Release(), 0u);

    void* other = reinterpret_cast<void*>(1);
    EXPECT_TRUE(FAILED(DirectDrawCreateEx(nullptr, &other, IID_IUnknown, nullptr)));
    EXPECT_EQ(other, nullptr);
}
