/*
 * Checks that CRoundDownScope switches the floating-point rounding mode to downward and puts back
 * the mode it found. fastFloor and fastFrac depend on that mode: inside a scope they give floor
 * and fraction, outside one the conversion goes to the nearest integer. The rotation tables are
 * checked at quarter turns.
 */
#include "fxlib/round_down_scope.h"
#include "fxlib/rotation_tables.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

TEST(RoundDownScope, NestedScopesRestoreTheirOwnMode)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    {
        FXLIB::CRoundDownScope outer;
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
        {
            FXLIB::CRoundDownScope inner;
            EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
        }
        // The inner scope restores downward, the mode it found, and not the default.
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);

    // A caller running in another mode gets that mode back.
    std::fesetround(FE_UPWARD);
    {
        FXLIB::CRoundDownScope scope;
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    }
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // The mode would otherwise outlive this test and affect later ones.
    std::fesetround(FE_TONEAREST);
}

TEST(RoundDownScope, FloorAndFracInsideAScope)
{
    struct Case
    {
        double x;
        int32_t floor;
        float frac;
    };
    const Case cases[] = {
        {-0.5, -1, 0.5f},
        {-0.25, -1, 0.75f},
        {1.0, 1, 0.0f},
        {0.25, 0, 0.25f},
        {2.75, 2, 0.75f},
        {-3.0, -3, 0.0f},
        {2147483647.0, 2147483647, 0.0f},
        {-2147483648.0, -2147483647 - 1, 0.0f},
    };
    FXLIB::CRoundDownScope scope;
    for (const Case& c : cases)
    {
        EXPECT_EQ(FXLIB::fastFloor(c.x), c.floor) << c.x;
        EXPECT_EQ(FXLIB::fastFrac(c.x), c.frac) << c.x; // exact: every case is representable
    }
    // -0.5 becomes -1, so masking wraps it to the last of 256 steps.
    EXPECT_EQ(FXLIB::fastFloor(-0.5) & 0xFF, 255);
}

TEST(RoundDownScope, OutsideAScopeTheConversionRoundsToNearest)
{
    EXPECT_EQ(FXLIB::fastFloor(0.75), 1);
    EXPECT_EQ(FXLIB::fastFloor(-0.75), -1);
    // 2^52 + 2^51, where neighbouring doubles are 1 apart.
    EXPECT_EQ(FXLIB::roundingConstant, 4503599627370496.0 + 2251799813685248.0);
}

TEST(RotationTables, QuarterTurnIsIndex64)
{
    // Tolerance: single-precision rounding of the angle and of cos/sin.
    EXPECT_NEAR(FXLIB::rotationCosTable[0], 1.0f, 1e-6f);
    EXPECT_NEAR(FXLIB::rotationSinTable[0], 0.0f, 1e-6f);
    EXPECT_NEAR(FXLIB::rotationCosTable[64], 0.0f, 1e-6f);
    EXPECT_NEAR(FXLIB::rotationSinTable[64], 1.0f, 1e-6f);
    EXPECT_NEAR(FXLIB::rotationCosTable[128], -1.0f, 1e-6f);
    EXPECT_NEAR(FXLIB::rotationSinTable[192], -1.0f, 1e-6f);
}
