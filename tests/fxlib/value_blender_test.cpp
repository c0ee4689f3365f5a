// The two-value blenders of every value type: their values, bounds, colour
// order and stored bytes.
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_plane_basis_makers.h"

#include "maker_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using FXLIB::CPlaneBasis;
using FXLIB::CPSMakerInput;
using FxTest::Bytes;
using FxTest::CMakerGroup;
using Util::CRGBA;
using Util::CVector;

// Makes a maker through its class's own creator and takes ownership of it. The downcast is
// unchecked, so createInstance of M must really return an M.
template <class M> std::unique_ptr<M> created()
{
    return std::unique_ptr<M>(static_cast<M*>(M::createInstance()));
}

// The creator's maker runs from 0.1 to 1. Both ends are compared exactly, so the blend may not
// introduce rounding at t = 0 or t = 1.
TEST(FloatBlender, CreatorValuesBoundsAndBytes)
{
    auto maker = created<FXLIB::CPSFloatBlender>();
    EXPECT_EQ(maker->getClassName(), "CPSFloatBlender");
    EXPECT_STREQ(maker->getValueTypeName(), "float");
    EXPECT_EQ(maker->valueAt(0.f), 0.1f);
    EXPECT_EQ(maker->valueAt(1.f), 1.f);
    EXPECT_EQ(maker->getMinValue(), 0.1f);
    EXPECT_EQ(maker->getMaxValue(), 1.f);
    // Pins the stored form byte for byte, so a change in the order or width of a field fails here.
    EXPECT_EQ(FxTest::bytesOf(*maker),
              (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x01, 0xCD, 0xCC, 0xCC,
                                    0x3D, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00}));

    FXLIB::CPSFloatBlender down(5.f, -5.f, 1.f);
    // The bounds are the smaller and larger of the two values, whichever comes first. At 0.25 the
    // blend gives 5 - 0.25 x 10 = 2.5.
    EXPECT_EQ(down.getMinValue(), -5.f);
    EXPECT_EQ(down.getMaxValue(), 5.f);
    EXPECT_EQ(down.valueAt(0.25f), 2.5f);
    // valueAt extrapolates.
    EXPECT_EQ(FXLIB::CPSFloatBlender(0.f, 2.f, 1.f).valueAt(1.5f), 3.f);
}

TEST(IntBlender, TruncatedBlendsInEveryOperation)
{
    struct Row
    {
        int32_t start, end;
        float t;
        int32_t expected;
    };
    // Results are cut toward zero: -3.3 gives -3, not -4. From 10 to 0 at 0.3f the answer is 6,
    // because 0.3f lies slightly above 0.3 and the blend falls just short of 7. The last two rows
    // span the whole int32 range, whose width does not fit in an int32 and whose upper end does
    // not fit in a float.
    const Row rows[] = {
        {0, 10, 0.f, 0},
        {0, 10, 1.f, 10},
        {0, 10, 0.5f, 5},
        {0, 10, 0.3f, 3},
        {10, 0, 0.3f, 6},
        {0, -10, 0.33f, -3},
        {-10, 10, 0.25f, -5},
        {INT32_MIN, INT32_MAX, 1.f, INT32_MAX},
        {INT32_MAX, INT32_MIN, 0.f, INT32_MAX},
    };
    for (const Row& row : rows)
    {
        FXLIB::CPSIntBlender maker(row.start, row.end, 1.f);
        EXPECT_EQ(maker.valueAt(row.t), row.expected) << row.start << " " << row.end << " " << row.t;
    }

    // 3e9 to 4e9 at 0.5 is exact through every path.
    FXLIB::CPSUIntBlender wide(3000000000u, 4000000000u, 1.f);
    CMakerGroup fixture;
    // Two particles with the same input, so all paths below must give 3e9 + 0.5 x 1e9 =
    // 3500000000. That is above the largest int32, so a path that went through a signed value
    // would show.
    fixture.add(0.5f);
    fixture.add(0.5f);
    EXPECT_EQ(wide.valueAt(0.5f), 3500000000u);
    EXPECT_EQ(wide.valueForParticle(&fixture.group, 0), 3500000000u);
    uint32_t out[8] = {};
    wide.fillValues(&fixture.group, 0, out, 4, 2, false, 0x10000, false);
    EXPECT_EQ(out[0], 3500000000u);
    EXPECT_EQ(out[1], 3500000000u);
    // Two particles with four copies of each value fill all eight slots.
    wide.fillValues4(&fixture.group, 0, out, 4, 2, 0x8000);
    for (uint32_t v : out)
        EXPECT_EQ(v, 3500000000u);
    // Cleared first, or the values left by the previous fill would satisfy the checks.
    std::fill(std::begin(out), std::end(out), 0u);
    // Two particles with three copies each write six slots. The seventh must stay 0, which shows
    // that the fill stops in time.
    wide.fillValuesN(&fixture.group, 0, out, 4, 2, 3, 0x10000);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], 3500000000u);
    EXPECT_EQ(out[6], 0u);
}

TEST(IntBlender, ConversionsSaturateOutOfRange)
{
    struct Row
    {
        float t;
        int32_t expected; // start 0, end 2e9
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The blend goes through a 64-bit integer and keeps its low 32 bits, so the saturation happens
    // at the int64 limits and not at those of int32. For 1.5 the result is 3000000000 - 4294967296
    // = -1294967296. The infinite input gives NaN because the start value, 0, is weighted by 1 -
    // t.
    const Row rows[] = {
        {1.5f, -1294967296}, // 3e9: low 32 bits of an exact int64
        {1e30f, -1},         // int64 maximum: low bits all ones
        {inf, 0},            // 0 x -inf is NaN
        {-1e30f, 0},         // int64 minimum: low bits zero
        {nan, 0},            // NaN gives 0
    };
    FXLIB::CPSIntBlender maker(0, 2000000000, 1.f);
    FXLIB::CPSUIntBlender unsignedMaker(0, 2000000000u, 1.f);
    for (const Row& row : rows)
    {
        EXPECT_EQ(maker.valueAt(row.t), row.expected) << row.t;
        // The unsigned maker must produce the same 32 bits: the cast turns -1294967296 into
        // 3000000000 and -1 into 4294967295.
        EXPECT_EQ(unsignedMaker.valueAt(row.t), static_cast<uint32_t>(row.expected)) << row.t;
    }
}

TEST(IntBlender, BoundsRandomCyclesAndNames)
{
    struct Bounds
    {
        int32_t start, end, min, max;
    };
    // Covers falling and equal pairs. The negative ends also check that the comparison is signed:
    // taken as unsigned, -1 would be the largest value.
    for (const Bounds& b : {Bounds{5, -3, -3, 5}, Bounds{5, -1, -1, 5}, Bounds{7, 7, 7, 7}})
    {
        FXLIB::CPSIntBlender maker(b.start, b.end, 1.f);
        EXPECT_EQ(maker.getMinValue(), b.min);
        EXPECT_EQ(maker.getMaxValue(), b.max);
    }
    // 4294967295 has the bits of -1, but here it must count as the maximum.
    FXLIB::CPSUIntBlender unsignedMaker(5, 4294967295u, 1.f);
    EXPECT_EQ(unsignedMaker.getMinValue(), 5u);
    EXPECT_EQ(unsignedMaker.getMaxValue(), 4294967295u);
    int32_t start = 0, end = 0;
    // The stored integers come back exactly. 2147483647 has no exact float, so a trip through one
    // would change it.
    FXLIB::CPSIntBlender(-7, 2147483647, 1.f).getFunctor().getValues(start, end);
    EXPECT_EQ(start, -7);
    EXPECT_EQ(end, 2147483647);

    auto maker = created<FXLIB::CPSIntBlender>();
    EXPECT_STREQ(maker->getValueTypeName(), "UNKNOWN");
    EXPECT_STREQ(created<FXLIB::CPSUIntBlender>()->getValueTypeName(), "int32");
    // The creator's maker blends 0 to 10, and the draws below rely on these ends.
    EXPECT_EQ(FxTest::bytesOf(*maker), Bytes().u8(2).u8(1).f32(1.f).u8(1).i32(0).i32(10).i32(0).u8(0).get());

    // The largest draw stays below the end value.
    CMakerGroup fixture;
    fixture.add(0.f);
    CPSMakerInput input;
    input.kind = CPSMakerInput::RandomInput;
    maker->setInput(input);
    // The scripted draw maps to a fraction just under 1, so ten times it is cut to 9. The end
    // value itself is never drawn.
    FxTest::scriptNextDraw(32767);
    EXPECT_EQ(maker->valueForParticle(&fixture.group, 0), 9);
    // Clamping must not lift the draw to 1, so the fill gives 9 as well. The draw is scripted
    // again because the previous call used it up.
    maker->setClampInput(true);
    int32_t out = -1;
    FxTest::scriptNextDraw(32767);
    maker->fillValues(&fixture.group, 0, &out, 4, 1, false, 0x10000, false);
    EXPECT_EQ(out, 9);

    // Cycles: 0 to 100, 2 cycles.
    FXLIB::CPSIntBlender hundred(0, 100, 2.f);
    struct Row
    {
        float x;
        bool clamp;
        int32_t expected;
    };
    // The input is multiplied by the cycles before it is wrapped or clamped. 0.625 x 2 = 1.25
    // wraps to 0.25 and gives 25, or clamps to 1 and gives 100. 0.5 x 2 is exactly 1, which the
    // single-value path leaves alone, so both settings give 100.
    for (const Row& row :
         {Row{0.625f, false, 25}, Row{0.625f, true, 100}, Row{0.5f, false, 100}, Row{0.5f, true, 100}})
    {
        hundred.setClampInput(row.clamp);
        FXLIB::CRoundDownScope scope;
        EXPECT_EQ(hundred.valueFromInput(row.x), row.expected) << row.x << " " << row.clamp;
    }

    // A wrapped fill of an input of exactly 1 gives the start; a single value the end.
    FXLIB::CPSIntBlender ageMaker(3, 8, 1.f);
    CMakerGroup immortal(true);
    immortal.add(1.f);
    EXPECT_EQ(ageMaker.valueForParticle(&immortal.group, 0), 8);
    // The fill takes an input of 1 back to 0 where the single value keeps it, so the two paths
    // differ by design at this one point.
    ageMaker.fillValues(&immortal.group, 0, &out, 4, 1, false, 0x10000, false);
    EXPECT_EQ(out, 3);
}

// Colours below are written (red, green, blue, alpha).
TEST(ColorBlenderExact, WeightsAndValues)
{
    auto maker = created<FXLIB::CPSColorBlenderExact>();
    EXPECT_EQ(maker->getClassName(), "CPSColorBlenderExact");
    EXPECT_STREQ(maker->getValueTypeName(), "CRGBA");
    struct Row
    {
        float t;
        CRGBA expected;
    };
    // The weight is t x 256 with the fraction cut off, and the channels are cut as well. 1/256
    // gives weight 1 and 255 x 255 / 256 = 254; 0.999 gives weight 255 and under one step of
    // white, so 0. At 1.5 the weight is 384: the channel comes to -127.5, goes down to -128 and
    // keeps its low byte, 128.
    const Row fromCreator[] = {
        {0.f, CRGBA(255, 255, 255, 255)},  {1.f / 256.f, CRGBA(254, 254, 254, 255)},
        {0.5f, CRGBA(127, 127, 127, 255)}, {0.999f, CRGBA(0, 0, 0, 255)},
        {1.f, CRGBA(0, 0, 0, 255)},        {1.5f, CRGBA(128, 128, 128, 255)},
    };
    for (const Row& row : fromCreator)
        EXPECT_EQ(maker->valueAt(row.t), row.expected) << row.t;

    FXLIB::CPSColorBlenderExact toBlue(CRGBA(255, 0, 0, 255), CRGBA(0, 0, 255, 0), 1.f);
    // Weight 64: red is 255 x 192 / 256 = 191.25, blue 255 x 64 / 256 = 63.75, both cut. Alpha
    // blends like the colour channels.
    EXPECT_EQ(toBlue.valueAt(0.25f), CRGBA(191, 0, 63, 191));
    EXPECT_EQ(toBlue.valueAt(0.5f), CRGBA(127, 0, 127, 127));
    FXLIB::CPSColorBlenderExact toWhite(CRGBA::Black, CRGBA::White, 1.f);
    // Below t = 1 the weight is at most 255, so full white is reached only at the end itself.
    EXPECT_EQ(toWhite.valueAt(0.999f), CRGBA(254, 254, 254, 255));

    // The largest draw gives weight 255, not 256.
    CMakerGroup fixture;
    fixture.add(0.f);
    CPSMakerInput input;
    input.kind = CPSMakerInput::RandomInput;
    toWhite.setInput(input);
    FxTest::scriptNextDraw(32767);
    EXPECT_EQ(toWhite.valueForParticle(&fixture.group, 0), CRGBA(254, 254, 254, 255));

    // No input: every channel 0 from single values, nothing from fills.
    input.kind = 10;
    toWhite.setInput(input);
    EXPECT_EQ(toWhite.valueForParticle(&fixture.group, 0), CRGBA(0, 0, 0, 0));
    CRGBA untouched = CRGBA::Green;
    // The buffer keeps what it held, so a caller that needs a defined colour without an input must
    // set it beforehand.
    toWhite.fillValues4(&fixture.group, 0, &untouched, 0, 1, 0x10000);
    EXPECT_EQ(untouched, CRGBA::Green);

    // Cycles 2: clamping gives the end from 0.5 up; wrapping only at exactly 0.5.
    FXLIB::CPSColorBlenderExact cycled(CRGBA::Black, CRGBA::White, 2.f);
    struct CycleRow
    {
        float x;
        bool clamp;
        int weight;
    };
    // 0.5 x 2 = 1 gives weight 256 either way. 0.75 x 2 = 1.5 wraps to 0.5, weight 128. 0.9 x 2 =
    // 1.8 wraps to 0.8, and 204.8 is cut to 204; clamped, it stops at 256.
    for (const CycleRow& row :
         {CycleRow{0.5f, true, 256}, CycleRow{0.9f, true, 256}, CycleRow{0.5f, false, 256},
          CycleRow{0.75f, false, 128}, CycleRow{0.9f, false, 204}})
    {
        cycled.setClampInput(row.clamp);
        CRGBA expected;
        // The expected colour comes from the blend function itself, so these rows test only how
        // the input becomes a weight.
        expected.blend(CRGBA::Black, CRGBA::White, row.weight);
        FXLIB::CRoundDownScope scope;
        EXPECT_EQ(cycled.valueFromInput(row.x), expected) << row.x << " " << row.clamp;
    }
}

TEST(ColorBlenderExact, WeightConversionIsDefinedForEveryInput)
{
    const CRGBA a(255, 0, 0, 255), b(0, 0, 255, 0);
    struct Row
    {
        float t;
        int weight;
    };
    // Converting a float outside the int range is undefined in C++, so the weight must saturate at
    // the int32 limits, with NaN giving 0. In range, negative values are kept: -0.5 x 256 = -128.
    const Row rows[] = {
        {1e10f, INT32_MAX},  {std::numeric_limits<float>::infinity(), INT32_MAX},
        {-1e10f, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {-0.5f, -128},
    };
    for (const Row& row : rows)
    {
        CRGBA expected;
        expected.blend(a, b, row.weight);
        EXPECT_EQ(FXLIB::blendColors(a, b, row.t), expected) << row.t;
    }
}

TEST(ColorBlenderExact, ColourOrderIsConvertedOnlyAtTheBorders)
{
    const CRGBA red(255, 0, 0, 255);
    FXLIB::CPSColorBlenderExact maker(red, CRGBA::Black, 1.f);
    // Taken while the maker is in order 0. It serves below both as the expected output and as the
    // input to read.
    const std::vector<uint8_t> order0Bytes = FxTest::bytesOf(maker);

    maker.setColorOrder(1);
    // Order 1 exchanges red and blue, so blended values come out in that order.
    EXPECT_EQ(maker.valueAt(0.f), CRGBA(0, 0, 255, 255));
    CRGBA start, end;
    maker.getFunctor().getValues(start, end);
    // getValues converts back, so its callers see order 0 whatever order the maker is in.
    EXPECT_EQ(start, red);
    // Setting the order it already has must not exchange the channels again, which would turn the
    // colour back to red.
    maker.setColorOrder(1); // no change
    EXPECT_EQ(maker.valueAt(0.f), CRGBA(0, 0, 255, 255));

    // A clone in order 1 stays in order 1.
    std::unique_ptr<FXLIB::CPSColorBlenderExact> clone(maker.clone());
    EXPECT_EQ(clone->valueAt(0.25f), maker.valueAt(0.25f));
    // The clone needs both the exchanged colours and the order flag. With one but not the other, a
    // later change of order would mix up red and blue.
    EXPECT_EQ(clone->getFunctor().colorOrder, 1u);

    maker.setColorOrder(0);
    // Reads the stored fields directly, where getValues would hide a conversion that was left out.
    EXPECT_EQ(maker.getFunctor().startValue, red);
    EXPECT_EQ(maker.getFunctor().endValue, CRGBA::Black);

    // setValues in order 1, then order 0: the same colours as set in order 0.
    maker.setColorOrder(1);
    // setValues takes its colours in order 0 and exchanges them on the way in. Stored as given,
    // the first would come back from the switch below as (30, 20, 10, 40).
    maker.getFunctor().setValues(CRGBA(10, 20, 30, 40), CRGBA(50, 60, 70, 80));
    maker.setColorOrder(0);
    EXPECT_EQ(maker.getFunctor().startValue, CRGBA(10, 20, 30, 40));
    EXPECT_EQ(maker.getFunctor().endValue, CRGBA(50, 60, 70, 80));

    // Writing in order 1 stores order 0 and leaves the maker in order 0.
    FXLIB::CPSColorBlenderExact again(red, CRGBA::Black, 1.f);
    again.setColorOrder(1);
    // Writing has a side effect: the maker is moved to order 0, so a user that needs order 1 must
    // set it again afterwards.
    EXPECT_EQ(FxTest::bytesOf(again), order0Bytes);
    EXPECT_EQ(again.getFunctor().colorOrder, 0u);
    EXPECT_EQ(again.valueAt(0.f), red);

    // Reading into a maker in order 1 leaves it in order 0 with the colours read.
    FXLIB::CPSColorBlenderExact back(CRGBA::White, CRGBA::White, 1.f);
    back.setColorOrder(1);
    // The stored colours are in order 0, so the order flag has to be reset together with them.
    FxTest::readFrom(back, order0Bytes);
    EXPECT_EQ(back.getFunctor().colorOrder, 0u);
    EXPECT_EQ(back.valueAt(0.f), red);

    auto creator = created<FXLIB::CPSColorBlenderExact>();
    EXPECT_EQ(FxTest::bytesOf(*creator),
              (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x01, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// Compares the two axes X and Y component by component; the normal follows from them and is not
// compared separately.
void expectBasisNear(const CPlaneBasis& actual, const CPlaneBasis& expected, const char* what)
{
    const float eps = 1e-6f; // a few ulps: the maker normalises rounding down
    EXPECT_NEAR(actual.X.x, expected.X.x, eps) << what;
    EXPECT_NEAR(actual.X.y, expected.X.y, eps) << what;
    EXPECT_NEAR(actual.X.z, expected.X.z, eps) << what;
    EXPECT_NEAR(actual.Y.x, expected.Y.x, eps) << what;
    EXPECT_NEAR(actual.Y.y, expected.Y.y, eps) << what;
    EXPECT_NEAR(actual.Y.z, expected.Y.z, eps) << what;
}

TEST(PlaneBasisBlender, BlendsNormalsAndRebuildsBases)
{
    auto maker = created<FXLIB::CPSPlaneBasisBlender>();
    EXPECT_STREQ(maker->getValueTypeName(), "CPlaneBasis");
    EXPECT_EQ(maker->valueAt(0.f), FXLIB::planeBasisOfX);
    EXPECT_EQ(maker->valueAt(1.f), FXLIB::planeBasisOfY);
    // The mean of the normals is (0.5, 0.5, 0), which points the same way as (1, 1, 0). The
    // blended normal is brought to unit length and a new basis is built from it.
    expectBasisNear(maker->valueAt(0.5f), CPlaneBasis(CVector(1.f, 1.f, 0.f)), "half way");
    // Extrapolation: 1.5 nb - 0.5 na.
    expectBasisNear(maker->valueAt(1.5f), CPlaneBasis(CVector(-0.5f, 1.5f, 0.f)), "beyond");

    // Bounds are always one of the two rebuilt bases.
    const CPlaneBasis lo = maker->getMinValue(), hi = maker->getMaxValue();
    // Which basis counts as smaller depends on its comparison operator, so either assignment is
    // accepted as long as the two differ and are in order.
    EXPECT_TRUE((lo == FXLIB::planeBasisOfX && hi == FXLIB::planeBasisOfY) ||
                (lo == FXLIB::planeBasisOfY && hi == FXLIB::planeBasisOfX));
    EXPECT_FALSE(hi < lo);

    // A start basis rotated about its normal comes back rebuilt from the normal.
    const CPlaneBasis rotated(CVector(0.f, 1.f, 0.f), CVector(0.f, 0.f, 1.f)); // normal (1, 0, 0)
    FXLIB::CPSPlaneBasisBlender turned(rotated, rotated, 1.f);
    CPlaneBasis start, end;
    // Only the direction of the normal survives: the axes given are replaced by those built from
    // it, so a rotation about the normal cannot be stored in this maker.
    turned.getFunctor().getValues(start, end);
    EXPECT_EQ(start, FXLIB::planeBasisOfX);
    EXPECT_EQ(turned.valueAt(0.3f), FXLIB::planeBasisOfX);

    // Opposite normals meet at the zero basis.
    FXLIB::CPSPlaneBasisBlender opposite(FXLIB::planeBasisOfX, CPlaneBasis(CVector(-1.f, 0.f, 0.f)), 1.f);
    // The normals cancel to a zero vector, which has no direction to normalise, so the result is
    // the default basis.
    EXPECT_EQ(opposite.valueAt(0.5f), CPlaneBasis());

    // 60 bytes, 64 with a user-parameter input.
    EXPECT_EQ(FxTest::bytesOf(*maker).size(), 60u);
    CPSMakerInput input;
    input.kind = CPSMakerInput::UserParamInput;
    maker->setInput(input);
    EXPECT_EQ(FxTest::bytesOf(*maker).size(), 64u);

    // A kind outside 0..9 answers the zero basis.
    CMakerGroup fixture;
    fixture.add(0.5f);
    input.kind = 10;
    maker->setInput(input);
    EXPECT_EQ(maker->valueForParticle(&fixture.group, 0), CPlaneBasis());
}
} // namespace
