// Gradient tables of every value type, their lookup, and what they do with
// inputs, values and stream data outside their range.
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_plane_basis_makers.h"
#include "fxlib/ps_table_lookup.h"

#include "maker_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using FXLIB::CPlaneBasis;
using FXLIB::CPSMakerInput;
using FxTest::Bytes;
using FxTest::CMakerGroup;
using Util::CRGBA;
using Util::CVector;

// Builds gradients from a few keys and compares the resulting tables, bounds, lookups and stream
// bytes with values worked out by hand. Setting keys expands them into a table with a fixed number
// of stages between neighbouring keys; a lookup scales its input by the last index and takes the
// entry at the floor, without blending between entries. Inputs that go through a maker are first
// multiplied by its cycle count and then wrapped or clamped. Streams hold the stage count and the
// keys, so reading rebuilds the table. Comparisons are mostly exact, which makes the rounding mode
// part of what is tested.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Makes a maker through its own factory, so a test sees the state the factory gives: no keys for
// float and colour, ready keys for int and plane basis. The cast down is unchecked, so M must be
// the type its createInstance really builds. The returned pointer owns the maker.
template <class M> std::unique_ptr<M> created()
{
    return std::unique_ptr<M>(static_cast<M*>(M::createInstance()));
}

TEST(TableLookup, IndexIsTheFloorAndStaysInTheTable)
{
    struct Row
    {
        float u;
        // Highest valid index, one less than the number of entries. Among inputs in [0, 1], 1 is
        // meant to reach it, and 0 is a valid value for a table of one entry.
        uint32_t lastIndex;
        uint32_t expected;
    };
    const Row rows[] = {
        // Inputs in [0, 1]: floor(u L) of the product rounded down.
        {0.f, 4, 0},
        {0.3f, 4, 1},
        {0.49f, 4, 1},
        {0.5f, 4, 2},
        {1.f, 4, 4},
        {0.999f, 16, 15},
        {0.99999994f, 16777216, 16777215},
        {1.f, 0, 0},
        {0.7f, 10, 6}, // 0.7f is just below 0.7: the floor of the exact product
        // Outside: limited to [0, L], NaN to 0.
        {-0.5f, 4, 0},
        {-1e30f, 4, 0},
        {1.5f, 4, 4},
        {1e30f, 4, 4},
        {kInf, 4, 4},
        {-kInf, 4, 0},
        {kNaN, 4, 0},
    };
    // Rounding down must hold for the whole loop. 0.7f * 10 is about 6.99999988, which rounding to
    // the nearest float would turn into 7, giving entry 7 instead of 6.
    FXLIB::CRoundDownScope scope;
    for (const Row& row : rows)
        EXPECT_EQ(FXLIB::tableIndex(row.u, row.lastIndex), row.expected) << row.u << " of " << row.lastIndex;
    // The argument here is an already scaled position in double, just below 16. Rounding it to the
    // nearest float would give 16 and skip entry 15.
    EXPECT_EQ(FXLIB::clampTableIndex(16.0 * 0.99999999999999989, 16), 15u);
    EXPECT_EQ(FXLIB::clampTableIndex(std::nan(""), 16), 0u);
}

TEST(FloatGradient, TablesFromKeys)
{
    struct Row
    {
        std::vector<float> keys;
        uint32_t stages;
        std::vector<float> table;
        float min, max;
    };
    // A table holds (keys - 1) * stages + 1 entries. Three keys with 2 stages give 2 * 2 + 1 = 5:
    // 3, 2, 1, 1.5, 2, with the middle key stored once. A single key gives one entry whatever the
    // stage count, as in the row with 9 stages.
    const Row rows[] = {
        {{0.f, 1.f}, 4, {0.f, 0.25f, 0.5f, 0.75f, 1.f}, 0.f, 1.f},
        {{3.f, 1.f, 2.f}, 2, {3.f, 2.f, 1.f, 1.5f, 2.f}, 1.f, 3.f},
        {{0.f, 5.f}, 1, {0.f, 5.f}, 0.f, 5.f},
        {{7.f}, 9, {7.f}, 7.f, 7.f},
    };
    for (const Row& row : rows)
    {
        FXLIB::CPSFloatGradient maker;
        auto& f = maker.getFunctor();
        f.setValues(row.keys.data(), static_cast<uint32_t>(row.keys.size()), row.stages);
        EXPECT_EQ(f.table, row.table);
        EXPECT_EQ(f.lastIndex, row.table.size() - 1);
        EXPECT_EQ(maker.getMinValue(), row.min);
        EXPECT_EQ(maker.getMaxValue(), row.max);
        // getValues writes as many keys as the functor has and is told no size, so the buffer must
        // be large enough beforehand.
        std::vector<float> keys(row.keys.size());
        f.getValues(keys.data());
        EXPECT_EQ(keys, row.keys);
    }

    FXLIB::CPSFloatGradient maker;
    const float keys[2] = {0.f, 1.f};
    maker.getFunctor().setValues(keys, 2, 4);
    struct Lookup
    {
        float u, expected;
    };
    // No blending happens between entries: 0.3 * 4 = 1.2 and 0.49 * 4 = 1.96 both fall to entry 1,
    // which is 0.25.
    for (const Lookup& l : {Lookup{0.3f, 0.25f}, Lookup{0.49f, 0.25f}, Lookup{0.5f, 0.5f}, Lookup{1.f, 1.f}})
        EXPECT_EQ(maker.valueAt(l.u), l.expected) << l.u;

    // Two cycles, input 0.75: clamped gives the last key, wrapped the lookup at 0.5.
    maker.numCycles = 2.f;
    FXLIB::CRoundDownScope scope;
    // 0.75 * 2 cycles is 1.5. Clamping limits it to 1 and gives the last key; wrapping keeps the
    // fraction 0.5, which is entry 2 of 4.
    maker.setClampInput(true);
    EXPECT_EQ(maker.valueFromInput(0.75f), 1.f);
    maker.setClampInput(false);
    EXPECT_EQ(maker.valueFromInput(0.75f), 0.5f);
    maker.numCycles = 1.f;
    // Whole numbers above 1 wrap to 0, but exactly 1 stays 1. Otherwise the last key could not be
    // reached by an unclamped input.
    EXPECT_EQ(maker.valueFromInput(2.f), 0.f);
    EXPECT_EQ(maker.valueFromInput(1.f), 1.f);
}

TEST(FloatGradient, PrecomputedTableAndRoundTrip)
{
    FXLIB::CPSFloatGradient maker;
    const float entries[3] = {4.f, 9.f, 1.f};
    // The array is taken as the finished table, so it must hold (2 - 1) * 2 + 1 = 3 entries. The 9
    // in the middle is no blend of 4 and 1, which shows that nothing is recomputed.
    maker.getFunctor().setPrecomputedTable(entries, 2, 2);
    EXPECT_EQ(maker.getFunctor().table, (std::vector<float>{4.f, 9.f, 1.f}));
    EXPECT_EQ(maker.getFunctor().lastIndex, 2u);
    // Both bounds come from the first entry, although the table runs from 1 to 9. Code that needs
    // the true range can't get it from a precomputed table.
    EXPECT_EQ(maker.getMinValue(), 4.f);
    EXPECT_EQ(maker.getMaxValue(), 4.f);
    float keys[2];
    // Keys are the entries one stage count apart, here 0 and 2, so the 9 between them isn't
    // reported.
    maker.getFunctor().getValues(keys);
    EXPECT_EQ(keys[0], 4.f);
    EXPECT_EQ(keys[1], 1.f);

    // Only the keys travel: reading rebuilds what lies between them.
    auto back = created<FXLIB::CPSFloatGradient>();
    FxTest::readFrom(*back, FxTest::bytesOf(maker));
    // The 9 is lost and replaced by the midpoint of 4 and 1. The bounds are worked out afresh from
    // the keys, so they now differ from those of the maker that was written.
    EXPECT_EQ(back->getFunctor().table, (std::vector<float>{4.f, 2.5f, 1.f}));
    EXPECT_EQ(back->getMinValue(), 1.f);
    EXPECT_EQ(back->getMaxValue(), 4.f);

    // A functor version of 0 reads as 1; 2 is refused.
    const auto form = [](uint8_t functorVersion)
    { return Bytes().u8(2).u8(1).f32(1.f).u8(functorVersion).u32(1).u32(2).f32(2.f).f32(6.f).i32(0).u8(0); };
    FxTest::readFrom(*back, form(0).get());
    EXPECT_EQ(back->getFunctor().table, (std::vector<float>{2.f, 6.f}));
    Util::CMemoryStream in;
    // Opening stays outside the throw check, so that only serial itself can satisfy it.
    FxTest::openForReading(in, form(2).get());
    EXPECT_THROW(back->serial(in), Util::EVersionException);
}

// Colours below are written (red, green, blue, alpha).
TEST(ColorGradient, TablesBlendWithByteWeights)
{
    FXLIB::CPSColorGradient maker;
    auto& f = maker.getFunctor();
    const CRGBA blackWhite[2] = {CRGBA(0, 0, 0, 255), CRGBA::White};
    f.setValues(blackWhite, 2, 4);
    std::vector<CRGBA> expected;
    // Blend weights are in 256ths: 0, 64, 128 and 192 for four stages. 255 * 64 >> 8 = 63, and
    // likewise 127 and 191, all rounded down. The last entry is the key itself.
    for (int c : {0, 63, 127, 191, 255})
        expected.push_back(CRGBA(c, c, c, 255));
    EXPECT_EQ(f.table, expected);

    // The weights of each stage count, seen through a 0 to 255 channel.
    struct Row
    {
        uint32_t stages;
        // Each weight is floor(256 * i / stages). For 7 stages, entry 3 gets 768 / 7 = 109.7, cut
        // to 109; rounding to nearest would give 110.
        std::vector<int> weights;
    };
    const Row rows[] = {
        {3, {0, 85, 170}},
        {5, {0, 51, 102, 153, 204}},
        {7, {0, 36, 73, 109, 146, 182, 219}},
    };
    for (const Row& row : rows)
    {
        // All four channels run from 0 to 255, so an error in one channel's blending, alpha
        // included, shows up in the comparison.
        const CRGBA keys[2] = {CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255)};
        f.setValues(keys, 2, row.stages);
        // Stops the test on a wrong size, since the loop below indexes the table directly.
        ASSERT_EQ(f.table.size(), row.stages + 1);
        for (uint32_t i = 0; i < row.stages; ++i)
        {
            const int c = (255 * row.weights[i]) >> 8;
            EXPECT_EQ(f.table[i], CRGBA(c, c, c, c)) << row.stages << " stages, entry " << i;
        }
        EXPECT_EQ(f.table.back(), keys[1]);
    }

    // Alpha blends like the other channels. Halfway between opaque red and transparent blue the
    // weight is 128, so red, blue and alpha each become 255 * 128 >> 8 = 127.
    const CRGBA three[3] = {CRGBA(255, 0, 0, 255), CRGBA(0, 0, 255, 0), CRGBA(0, 255, 0, 255)};
    f.setValues(three, 3, 2);
    EXPECT_EQ(f.table,
              (std::vector<CRGBA>{CRGBA(255, 0, 0, 255), CRGBA(127, 0, 127, 127), CRGBA(0, 0, 255, 0),
                                  CRGBA(0, 127, 127, 127), CRGBA(0, 255, 0, 255)}));
    EXPECT_EQ(maker.valueAt(0.f), three[0]);
    EXPECT_EQ(maker.valueAt(1.f), three[2]);
}

TEST(ColorGradient, ColourOrderAndStoredKeys)
{
    FXLIB::CPSColorGradient maker;
    auto& f = maker.getFunctor();
    const CRGBA keys[2] = {CRGBA(0x11, 0x22, 0x33, 0x44), CRGBA(255, 0, 0, 255)};
    f.setValues(keys, 2, 4);
    const std::vector<CRGBA> order0 = f.table;

    // Order 1 exchanges red and blue inside the table, while getValue and getValues exchange them
    // back. The last key therefore still reads as red although a lookup now returns blue.
    maker.setColorOrder(1);
    EXPECT_EQ(f.getValue(1), keys[1]);
    CRGBA out[2];
    f.getValues(out);
    EXPECT_EQ(out[0], keys[0]);
    EXPECT_EQ(out[1], keys[1]);
    EXPECT_EQ(maker.valueAt(1.f), CRGBA(0, 0, 255, 255));
    // Setting the order already in force must change nothing; a second exchange would bring red
    // back.
    maker.setColorOrder(1);
    EXPECT_EQ(maker.valueAt(1.f), CRGBA(0, 0, 255, 255));

    // The caller owns what clone returns. The copy must carry the colour order along with the
    // table, or its keys would come back with red and blue exchanged.
    std::unique_ptr<FXLIB::CPSColorGradient> clone(maker.clone());
    EXPECT_EQ(clone->valueAt(0.6f), maker.valueAt(0.6f));
    clone->getFunctor().getValues(out);
    EXPECT_EQ(out[1], keys[1]);

    // Going back to order 0 restores the table exactly, because exchanging channels loses nothing.
    maker.setColorOrder(0);
    EXPECT_EQ(f.table, order0);

    // setValues in order 1 builds from exchanged keys; the keys come back as given.
    maker.setColorOrder(1);
    f.setValues(keys, 2, 4);
    maker.setColorOrder(0);
    EXPECT_EQ(f.table, order0);

    // Writing in order 1 stores the keys as given (R, G, B, A) and leaves order 0.
    maker.setColorOrder(1);
    const std::vector<uint8_t> bytes = FxTest::bytesOf(maker);
    EXPECT_EQ(bytes, Bytes()
                         .u8(2)
                         .u8(1)
                         .f32(1.f)
                         .u8(1)
                         .u32(4)
                         .u32(2)
                         .u8(0x11)
                         .u8(0x22)
                         .u8(0x33)
                         .u8(0x44)
                         .u8(255)
                         .u8(0)
                         .u8(0)
                         .u8(255)
                         .i32(0)
                         .u8(0)
                         .get());
    EXPECT_EQ(f.colorOrder, 0u);
    EXPECT_EQ(f.table, order0);

    // A precomputed table of 3 keys and 4 stages takes exactly 9 entries.
    std::vector<CRGBA> entries(10, CRGBA(9, 9, 9, 9));
    entries[9] = CRGBA(1, 2, 3, 4); // beyond the table: never read
    f.setPrecomputedTable(entries.data(), 3, 4);
    EXPECT_EQ(f.table, std::vector<CRGBA>(9, CRGBA(9, 9, 9, 9)));
}

TEST(IntGradient, TablesTruncateTowardZero)
{
    struct Row
    {
        std::vector<int32_t> keys;
        uint32_t stages;
        std::vector<int32_t> table;
        int32_t min, max;
    };
    // 2^24 + 1 is the first positive integer a float can't hold; it rounds to 2^24. Interpolation
    // runs in float, so the table starts at 16777216, while the maximum, taken from the keys,
    // keeps the exact value.
    const int32_t big = (1 << 24) + 1;
    // Each float step is cut toward zero, not floored. From 0 to -3 in 10 stages, entry 3 is -0.9
    // and becomes 0, and entry 4 is -1.2 and becomes -1. From 5 to 0 in 4 stages, 3.75 becomes 3.
    const Row rows[] = {
        {{0, 10}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 10},
        {{5, 0, 5}, 4, {5, 3, 2, 1, 0, 1, 2, 3, 5}, 0, 5},
        {{3, 1}, 3, {3, 2, 1, 1}, 1, 3},
        {{0, -3}, 10, {0, 0, 0, 0, -1, -1, -1, -2, -2, -2, -3}, -3, 0},
        {{7}, 5, {7}, 7, 7},
        {{-1073741824, 0}, 2, {-1073741824, -536870912, 0}, -1073741824, 0},
        {{0, -294967296}, 4, {0, -73741824, -147483648, -221225472, -294967296}, -294967296, 0},
        {{big, 0}, 2, {1 << 24, 1 << 23, 0}, 0, big},
    };
    for (const Row& row : rows)
    {
        FXLIB::CPSIntGradient maker(row.keys.data(), static_cast<uint32_t>(row.keys.size()), row.stages, 1.f);
        EXPECT_EQ(maker.getFunctor().table, row.table) << row.keys[0] << " stages " << row.stages;
        EXPECT_EQ(maker.getMinValue(), row.min);
        EXPECT_EQ(maker.getMaxValue(), row.max);
    }

    struct URow
    {
        std::vector<uint32_t> keys;
        uint32_t stages;
        std::vector<uint32_t> table;
        uint32_t min, max;
    };
    // The first two rows reuse bit patterns of the signed rows above: 4000000000 is -294967296 as
    // int32, and 3221225472 is -1073741824. The same bits must interpolate over a different range
    // in each type.
    const URow urows[] = {
        {{0, 4000000000u}, 4, {0, 1000000000u, 2000000000u, 3000000000u, 4000000000u}, 0, 4000000000u},
        {{3221225472u, 0}, 2, {3221225472u, 1610612736u, 0}, 0, 3221225472u},
        // Beyond 2^31 the conversion keeps every value the float steps hold.
        {{3000000000u, 4000000000u}, 2, {3000000000u, 3500000000u, 4000000000u}, 3000000000u, 4000000000u},
    };
    for (const URow& row : urows)
    {
        FXLIB::CPSUIntGradient maker(row.keys.data(), static_cast<uint32_t>(row.keys.size()), row.stages,
                                     1.f);
        EXPECT_EQ(maker.getFunctor().table, row.table) << row.keys[0] << " stages " << row.stages;
        EXPECT_EQ(maker.getMinValue(), row.min);
        EXPECT_EQ(maker.getMaxValue(), row.max);
    }

    // The creator's gradient; a key beyond 2^24 returns rounded after a round trip.
    auto maker = created<FXLIB::CPSIntGradient>();
    struct Lookup
    {
        float u;
        int32_t expected;
    };
    // This gradient runs from 0 to 10 in 10 stages, so each entry equals its index. 0.99 * 10 =
    // 9.9 falls to entry 9; the last entry needs an input of 1.
    for (const Lookup& l : {Lookup{0.f, 0}, Lookup{0.5f, 5}, Lookup{0.99f, 9}, Lookup{1.f, 10}})
        EXPECT_EQ(maker->valueAt(l.u), l.expected) << l.u;
    EXPECT_STREQ(maker->getValueTypeName(), "UNKNOWN");
    EXPECT_STREQ(created<FXLIB::CPSUIntGradient>()->getValueTypeName(), "int32");

    const int32_t bigKeys[2] = {big, 0};
    FXLIB::CPSIntGradient bigMaker(bigKeys, 2, 2, 1.f);
    FxTest::readFrom(*maker, FxTest::bytesOf(bigMaker));
    int32_t keys[2];
    // Keys are read out of the table, where the float steps have already turned 16777217 into
    // 16777216.
    maker->getFunctor().getValues(keys);
    EXPECT_EQ(keys[0], 1 << 24);
    EXPECT_EQ(keys[1], 0);

    // Two cycles: wrapped 0.75 gives entry floor(L/2), 0.5 the last entry.
    auto creatorAgain = created<FXLIB::CPSIntGradient>();
    creatorAgain->numCycles = 2.f;
    FXLIB::CRoundDownScope scope;
    EXPECT_EQ(creatorAgain->valueFromInput(0.75f), 5);
    // 0.5 * 2 is exactly 1, which wrapping leaves alone, so the result is the last entry and not
    // the first.
    EXPECT_EQ(creatorAgain->valueFromInput(0.5f), 10);
    creatorAgain->setClampInput(true);
    EXPECT_EQ(creatorAgain->valueFromInput(0.5f), 10);
    // 0.9 * 2 = 1.8 is limited to 1 under clamping.
    EXPECT_EQ(creatorAgain->valueFromInput(0.9f), 10);
}

TEST(PlaneBasisGradient, DefaultTableAndKeys)
{
    auto maker = created<FXLIB::CPSPlaneBasisGradient>();
    const auto& f = maker->getFunctor();
    // Two keys and 16 stages make 17 entries. The size is asserted because entries 8 and 15 are
    // indexed directly below.
    ASSERT_EQ(f.table.size(), 17u);
    EXPECT_EQ(maker->valueAt(1.f), FXLIB::planeBasisOfY);
    EXPECT_EQ(maker->valueAt(0.f), FXLIB::planeBasisOfX);
    EXPECT_EQ(maker->valueAt(0.5f), f.table[8]);
    EXPECT_EQ(maker->valueAt(0.999f), f.table[15]);
    const float eps = 1e-6f;
    // The middle entry is checked against a basis built from the halfway normal (0.5, 0.5, 0). A
    // tolerance is needed here because the two are computed along different paths.
    const CPlaneBasis half(CVector(0.5f, 0.5f, 0.f));
    EXPECT_NEAR(f.table[8].X.x, half.X.x, eps);
    EXPECT_NEAR(f.table[8].X.y, half.X.y, eps);
    EXPECT_NEAR(f.table[8].X.z, half.X.z, eps);
    EXPECT_NEAR(f.table[8].Y.x, half.Y.x, eps);
    EXPECT_NEAR(f.table[8].Y.y, half.Y.y, eps);
    EXPECT_NEAR(f.table[8].Y.z, half.Y.z, eps);
    const CPlaneBasis lo = maker->getMinValue(), hi = maker->getMaxValue();
    // Which of the two bases counts as the smaller is left open: either order passes, as long as
    // both keys appear as bounds.
    EXPECT_TRUE((lo == FXLIB::planeBasisOfX && hi == FXLIB::planeBasisOfY) ||
                (lo == FXLIB::planeBasisOfY && hi == FXLIB::planeBasisOfX));

    // Keys rotated about their normals: every key but the last is rebuilt.
    const CPlaneBasis rotated(CVector(0.f, 1.f, 0.f), CVector(0.f, 0.f, 1.f)); // normal (1, 0, 0)
    const CPlaneBasis rotatedLast(CVector(1.f, 0.f, 0.f), CVector(0.f, 0.f, 1.f));
    const CPlaneBasis keys[2] = {rotated, rotatedLast};
    FXLIB::CPSPlaneBasisGradient turned(keys, 2, 16, 1.f);
    // Entries before the last are built from interpolated normals alone, so the first key's turn
    // about its normal is lost and the standard basis for (1, 0, 0) appears. The last key is
    // copied as given and keeps its axes.
    EXPECT_EQ(turned.getFunctor().getValue(0), FXLIB::planeBasisOfX);
    EXPECT_EQ(turned.getFunctor().getValue(1), rotatedLast);

    // Opposite normals: entry 8 is the zero basis.
    const CPlaneBasis opposite[2] = {FXLIB::planeBasisOfX, CPlaneBasis(CVector(-1.f, 0.f, 0.f))};
    // Halfway between (1, 0, 0) and (-1, 0, 0) the normal is zero and gives no direction, so the
    // entry must equal a default-constructed basis.
    FXLIB::CPSPlaneBasisGradient flip(opposite, 2, 16, 1.f);
    EXPECT_EQ(flip.getFunctor().table[8], CPlaneBasis());

    // One key: every input gives it unchanged.
    FXLIB::CPSPlaneBasisGradient single(&rotated, 1, 5, 1.f);
    // A lone key is also the last key, so it is copied rather than rebuilt and keeps its rotation.
    EXPECT_EQ(single.valueAt(0.7f), rotated);
    EXPECT_EQ(single.getFunctor().getNumKeys(), 1u);

    // Precomputed: bounds are the first entry.
    FXLIB::CPSPlaneBasisGradient pre(keys, 2, 1, 1.f);
    pre.getFunctor().setPrecomputedTable(opposite, 2, 1);
    EXPECT_EQ(pre.getMinValue(), FXLIB::planeBasisOfX);
    EXPECT_EQ(pre.getMaxValue(), FXLIB::planeBasisOfX);
}

// Every table-driven maker reads only inside its table, whatever the input.
TEST(GradientLookup, InputsOutsideTheRangeStayInTheTable)
{
    const float floatKeys[3] = {10.f, 20.f, 30.f};
    FXLIB::CPSFloatGradient maker;
    // Three keys with 4 stages give 9 entries. 0.5 * 8 = 4 lands on the middle key, while inputs
    // beyond either end must stop at entry 0 or 8.
    maker.getFunctor().setValues(floatKeys, 3, 4);
    struct Row
    {
        float u;
        float expected;
    };
    for (const Row& row : {Row{-0.5f, 10.f}, Row{1.5f, 30.f}, Row{kNaN, 10.f}, Row{kInf, 30.f},
                           Row{-kInf, 10.f}, Row{1e30f, 30.f}, Row{0.5f, 20.f}})
        EXPECT_EQ(maker.valueAt(row.u), row.expected) << row.u;

    // A user parameter above 1 on the direct fill path, and a negative cycled
    // input under clamping.
    CMakerGroup fixture;
    // This particle supplies the negative input once the maker switches to inverse mass.
    fixture.add(-0.5f);
    fixture.system.setUserParam(1, 1.5f);
    CPSMakerInput input;
    input.kind = CPSMakerInput::UserParamInput;
    input.userParamIndex = 1;
    maker.setInput(input);
    float out = 0.f;
    maker.fillValues(&fixture.group, 0, &out, 4, 1, false, 0x10000, false);
    EXPECT_EQ(out, 30.f);
    input.kind = CPSMakerInput::InverseMassInput;
    maker.setInput(input);
    maker.setClampInput(true);
    maker.numCycles = 3.f;
    // -0.5 * 3 cycles is -1.5, which clamping limits to 0. The single-particle path and the fill
    // path below must agree on the first key.
    EXPECT_EQ(maker.valueForParticle(&fixture.group, 0), 10.f);
    maker.fillValues(&fixture.group, 0, &out, 4, 1, false, 0x10000, false);
    EXPECT_EQ(out, 10.f);

    // Likewise for the other value types.
    auto ints = created<FXLIB::CPSIntGradient>();
    EXPECT_EQ(ints->valueAt(-3.f), 0);
    EXPECT_EQ(ints->valueAt(7.f), 10);
    auto bases = created<FXLIB::CPSPlaneBasisGradient>();
    EXPECT_EQ(bases->valueAt(2.f), FXLIB::planeBasisOfY);
    EXPECT_EQ(bases->valueAt(kNaN), FXLIB::planeBasisOfX);
    FXLIB::CPSColorGradient colors;
    const CRGBA colorKeys[2] = {CRGBA::Red, CRGBA::Blue};
    colors.getFunctor().setValues(colorKeys, 2, 8);
    EXPECT_EQ(colors.valueAt(-1.f), CRGBA::Red);
    EXPECT_EQ(colors.valueAt(100.f), CRGBA::Blue);
}

TEST(GradientLookup, GradientsWithoutValuesAnswerTheDefault)
{
    auto floats = created<FXLIB::CPSFloatGradient>();
    auto colors = created<FXLIB::CPSColorGradient>();
    CMakerGroup fixture;
    fixture.add(0.5f);

    EXPECT_EQ(floats->valueAt(0.5f), 0.f);
    EXPECT_EQ(floats->valueForParticle(&fixture.group, 0), 0.f);
    EXPECT_EQ(floats->getMinValue(), 0.f);
    EXPECT_EQ(floats->getFunctor().getValue(0), 0.f);
    EXPECT_EQ(colors->valueAt(1.f), CRGBA(0, 0, 0, 0));
    // Starts as green so that a fill which writes nothing is told apart from one that writes the
    // default.
    CRGBA out[2] = {CRGBA::Green, CRGBA::Green};
    colors->fillValues(&fixture.group, 0, out, 4, 1, false, 0x10000, false);
    EXPECT_EQ(out[0], CRGBA(0, 0, 0, 0));
    out[0] = CRGBA::Green;
    colors->getFunctor().getValues(out);
    EXPECT_EQ(out[0], CRGBA::Green); // no key written
    EXPECT_EQ(floats->getFunctor().getNumKeys(), 0u);

    // Written as S = K = 0, read back as itself.
    const std::vector<uint8_t> empty = Bytes().u8(2).u8(1).f32(1.f).u8(1).u32(0).u32(0).i32(0).u8(0).get();
    // Both types write the same bytes when empty, because the only part that depends on the value
    // type is the keys.
    EXPECT_EQ(FxTest::bytesOf(*floats), empty);
    EXPECT_EQ(FxTest::bytesOf(*colors), empty);
    const float keys[2] = {1.f, 2.f};
    // Starts with keys so that reading an empty gradient has to clear the old table, not merely
    // leave an empty one alone.
    FXLIB::CPSFloatGradient filled;
    filled.getFunctor().setValues(keys, 2, 3);
    FxTest::readFrom(filled, empty);
    EXPECT_FALSE(filled.getFunctor().hasValues());
    EXPECT_EQ(filled.valueAt(0.5f), 0.f);
    EXPECT_EQ(FxTest::bytesOf(filled), empty);
}

TEST(GradientLookup, MalformedTablesAreRefusedBeforeAnythingChanges)
{
    struct Row
    {
        const char* what;
        uint32_t stages;
        uint32_t numKeys;
        uint32_t keysPresent;
    };
    // The refused counts follow from entries = (keys - 1) * stages + 1. With 3 keys and 2^31
    // stages the product is 2^32, which is 0 in 32 bits, so a size computed that way would look
    // like one entry. In the last row 1000 floats need 4000 bytes, far more than the stream holds.
    const Row rows[] = {
        {"no key", 3, 0, 0},
        {"no stage", 0, 2, 2},
        {"2^24 + 1 entries", 1u << 24, 2, 2},
        {"2^24 + 1 keys", 1, (1u << 24) + 1, 2},
        {"product wraps 32 bits", 1u << 31, 3, 3},
        {"more keys than bytes", 2, 1000, 2},
    };
    const float keys[2] = {1.f, 3.f};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        FXLIB::CPSFloatGradient maker;
        maker.getFunctor().setValues(keys, 2, 2);
        const std::vector<float> before = maker.getFunctor().table;
        Bytes bytes;
        bytes.u8(2).u8(1).f32(1.f).u8(1).u32(row.stages).u32(row.numKeys);
        for (uint32_t k = 0; k < row.keysPresent; ++k)
            bytes.f32(5.f);
        bytes.i32(0).u8(0);
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes.get());
        EXPECT_THROW(maker.serial(in), Util::EStreamFormat);
        // A refused stream must leave the maker as it was, so the counts have to be checked before
        // the table or its indices are touched.
        EXPECT_EQ(maker.getFunctor().table, before);
        EXPECT_EQ(maker.getFunctor().numStages, 2u);
        EXPECT_EQ(maker.getFunctor().lastIndex, 2u);
    }

    // One key takes any stage count: a table of one entry.
    FXLIB::CPSFloatGradient maker;
    // With one key the stage count is multiplied by zero, so even the largest 32-bit value gives 0
    // + 1 = 1 entry.
    FxTest::readFrom(maker,
                     Bytes().u8(2).u8(1).f32(1.f).u8(1).u32(0xFFFFFFFFu).u32(1).f32(4.f).i32(0).u8(0).get());
    EXPECT_EQ(maker.getFunctor().table, std::vector<float>{4.f});
    EXPECT_EQ(maker.valueAt(0.7f), 4.f);
}
} // namespace
