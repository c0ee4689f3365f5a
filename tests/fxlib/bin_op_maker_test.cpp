/*
 * Checks the makers that combine two operand makers with an operator, for float, signed and
 * unsigned integer, colour and plane basis values. Most tests hand fake operands to a maker, ask
 * it for single values, fills or bounds, and then read the shared call log to see which operand
 * was asked, in what order and with which arguments. The maker takes over the operands it is
 * given, while the tests keep raw pointers to inspect them, so these pointers are good only while
 * the maker lives. The later tests use real memory makers to cover cloning, serial round trips,
 * refused data and very deep chains of operations.
 */
#include "fxlib/ps_bin_op_makers.h"

#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_memory_makers.h"
#include "maker2_test_util.h"
#include "util/rand15.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace FXLIB;
using FxTest::callsOf;
using FxTest::CFakeMaker;
using FxTest::CMakerCall;

namespace
{
struct RegisterMakers
{
    // Runs during static initialisation, before any test, because the serial tests create makers
    // from class names such as "CPSFloatMemory", which must be known by then.
    RegisterMakers() { registerAttribMakers(); }
} registerMakersOnce;

// Holds the two fakes and their log for one maker. Declare the maker after the fixture: it is then
// destroyed first, deleting the fakes while the log they point to still exists.
template <class T> struct CBinOpFixture
{
    std::vector<CMakerCall> log;
    // Not deleted here: attach() gives both fakes to the maker, so a fixture that is never
    // attached would leak them.
    CFakeMaker<T>* first;
    CFakeMaker<T>* second;

    CBinOpFixture(std::function<T(uint32_t)> a, std::function<T(uint32_t)> b, bool firstState = false,
                  bool secondState = false)
        : first(new CFakeMaker<T>("first", &log, a, firstState)),
          second(new CFakeMaker<T>("second", &log, b, secondState))
    {
    }
    template <class M> void attach(M& maker, int32_t op)
    {
        maker.setOperator(op);
        maker.setOperands(first, second);
    }
};

// The value is captured by copy, so the returned function stays usable after this call ends.
std::function<float(uint32_t)> constant(float v)
{
    return [v](uint32_t) { return v; };
}
} // namespace

// One row per operator, with operands 5 and 2. The selecting operators ask just their own operand,
// while the combining ones ask the second before the first. That order is part of the contract,
// because operands may draw random numbers.
TEST(BinOpMaker, FloatOperatorsInSingleValuesAndEveryFill)
{
    struct Row
    {
        int32_t op;
        float expected;
        std::vector<std::string> askedSingle; // in order
    };
    const Row rows[] = {
        {FirstOperand, 5.f, {"first"}},         {SecondOperand, 2.f, {"second"}},
        {Product, 10.f, {"second", "first"}},   {Sum, 7.f, {"second", "first"}},
        {Difference, 3.f, {"second", "first"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.op);
        CBinOpFixture<float> fx(constant(5.f), constant(2.f));
        CPSFloatBinOp maker;
        fx.attach(maker, row.op);

        EXPECT_EQ(maker.valueForParticle(nullptr, 3), row.expected);
        // Collected before the next single value is requested, so the log holds the calls of
        // valueForParticle alone.
        std::vector<std::string> asked;
        for (const CMakerCall& c : fx.log)
            asked.push_back(c.who);
        EXPECT_EQ(asked, row.askedSingle);
        EXPECT_EQ(maker.valueForNewParticle(CPSNewParticleInfo()), row.expected);

        // Three particles need 3 values for fillValues, 3 * 4 = 12 for fillValues4 and 3 * 3 = 9
        // for fillValuesN. The stride of 4 is the size of a float in bytes, and the step 0x10000
        // is one whole particle in 16.16 fixed point.
        float once[3] = {}, four[12] = {}, many[9] = {};
        maker.fillValues(nullptr, 0, once, 4, 3, false, 0x10000, false);
        maker.fillValues4(nullptr, 0, four, 4, 3, 0x10000);
        maker.fillValuesN(nullptr, 0, many, 4, 3, 3, 0x10000);
        for (float v : once)
            EXPECT_EQ(v, row.expected);
        for (float v : four)
            EXPECT_EQ(v, row.expected);
        for (float v : many)
            EXPECT_EQ(v, row.expected);
    }
}

// Guards the random sequence of a whole effect: swapping the two operand calls would leave
// constant operands unaffected but change the result whenever both draw.
TEST(BinOpMaker, SingleValuesDrawTheSecondOperandsRandomNumberFirst)
{
    std::vector<CMakerCall> log;
    auto draw = [](uint32_t) { return static_cast<float>(Util::rand15()); };
    CPSFloatBinOp maker;
    maker.setOperator(Difference);
    maker.setOperands(new CFakeMaker<float>("first", &log, draw),
                      new CFakeMaker<float>("second", &log, draw));

    Util::srand15(1234);
    const float d1 = static_cast<float>(Util::rand15());
    const float d2 = static_cast<float>(Util::rand15());
    // Seeding again makes the maker draw the same two numbers. The second operand gets d1 and the
    // first d2, so first - second is d2 - d1; the opposite order would give d1 - d2.
    Util::srand15(1234);
    EXPECT_EQ(maker.valueForParticle(nullptr, 0), d2 - d1); // first - second, second drew d1
}

// 1500 values are split into 1024 + 476. With first index 7 the second piece has to start at 7 +
// 1024 = 1031, and within each piece the first operand is filled before the second, the reverse of
// the order for single values.
TEST(BinOpMaker, CombinedFillsAskBothOperandsInPiecesOf1024)
{
    const uint32_t s = 7;
    CBinOpFixture<float> fx([](uint32_t i) { return float(i); }, [](uint32_t i) { return 0.5f * float(i); });
    CPSFloatBinOp maker;
    fx.attach(maker, Sum);

    std::vector<float> out(1500, -1.f);
    EXPECT_EQ(maker.fillValues(nullptr, s, out.data(), 4, 1500, false, 0x10000, true), out.data());
    ASSERT_EQ(fx.log.size(), 4u);
    const char* order[] = {"first", "second", "first", "second"};
    const uint32_t starts[] = {s, s, s + 1024, s + 1024};
    const uint32_t counts[] = {1024, 1024, 476, 476};
    for (size_t i = 0; i < 4; ++i)
    {
        const CMakerCall& c = fx.log[i];
        EXPECT_EQ(c.who, order[i]);
        EXPECT_EQ(c.what, "fill");
        EXPECT_EQ(c.firstIndex, starts[i]);
        EXPECT_EQ(c.count, counts[i]);
        EXPECT_EQ(c.stride, 4u);
        // The operands may return their own storage even though the caller passed false: their
        // values are only read to be combined, and the result is still written to the caller's
        // buffer.
        EXPECT_TRUE(c.allowNoCopy);
        EXPECT_EQ(c.srcStep, 0x10000u);
        EXPECT_TRUE(c.forceClamp); // passed on from fillValues
    }
    // Operands i and i / 2 sum to 1.5 * i, which a float holds exactly here. At the start of the
    // second piece, k = 1024 gives 1.5 * 1031 = 1546.5, so a piece that restarted at the first
    // index would show.
    for (uint32_t k = 0; k < 1500; ++k)
        ASSERT_EQ(out[k], 1.5f * float(s + k)) << k;

    // fillValues4 and fillValuesN ask fillValues of the operands with
    // forceClamp false and write every value 4 or N times.
    fx.log.clear();
    std::vector<float> four(4 * 1500);
    maker.fillValues4(nullptr, s, four.data(), 4, 1500, 0x10000);
    for (const CMakerCall& c : fx.log)
    {
        EXPECT_EQ(c.what, "fill");
        EXPECT_FALSE(c.forceClamp);
    }
    // The integer division maps four neighbouring values to one particle: k = 5 belongs to
    // particle 7 + 1 = 8 and must be 12.
    for (uint32_t k = 0; k < 6000; ++k)
        ASSERT_EQ(four[k], 1.5f * float(s + k / 4)) << k;
    std::vector<float> three(3 * 1500);
    maker.fillValuesN(nullptr, s, three.data(), 4, 1500, 3, 0x10000);
    for (uint32_t k = 0; k < 4500; ++k)
        ASSERT_EQ(three[k], 1.5f * float(s + k / 3)) << k;
}

// The same splitting for integers: 2500 = 1024 + 1024 + 452. The second operand is the constant
// -2, so each product still tells which particle index it came from.
TEST(BinOpMaker, IntegerPiecesAndSubSampledFillsContinueAcrossPieces)
{
    std::vector<CMakerCall> log;
    CPSIntBinOp maker;
    maker.setOperator(Product);
    maker.setOperands(new CFakeMaker<int32_t>("first", &log, [](uint32_t i) { return int32_t(i); }),
                      new CFakeMaker<int32_t>("second", &log, [](uint32_t) { return -2; }));
    std::vector<int32_t> out(2500);
    // Copying is not required here, yet the result is expected in `out`: a combined value exists
    // in neither operand's storage, so it has to be written to the destination.
    maker.fillValues(nullptr, 0, out.data(), 4, 2500, true, 0x10000, false);
    std::vector<uint32_t> counts;
    for (const CMakerCall& c : callsOf(log, "first"))
        counts.push_back(c.count);
    EXPECT_EQ(counts, (std::vector<uint32_t>{1024, 1024, 452}));
    for (uint32_t k = 0; k < 2500; ++k)
        ASSERT_EQ(out[k], -2 * int32_t(k));

    // With a step of half a particle, N copies give the particles fillValues gives.
    std::vector<int32_t> once(1500), many(3 * 1500);
    maker.fillValues(nullptr, 3, once.data(), 4, 1500, false, 0x8000, false);
    maker.fillValuesN(nullptr, 3, many.data(), 4, 1500, 3, 0x8000);
    for (uint32_t k = 0; k < 1500; ++k)
    {
        // The first index counts steps, not particles, so it is scaled too: (3 + k) * 0x8000 >> 16
        // is 1, 2, 2, 3 for k = 0 to 3. The second piece begins at k = 1024 with particle 1027 / 2
        // = 513, which fails if the fraction is lost between pieces.
        ASSERT_EQ(once[k], -2 * int32_t(((3 + k) * 0x8000u) >> 16)) << k;
        // Looks at the last of a particle's three copies.
        ASSERT_EQ(many[3 * k + 2], once[k]) << k;
    }
}

// A selecting operator has nothing to compute, so it passes the call on as it came, fill4 and
// fillN included, instead of turning it into plain fills in pieces as the combining operators do.
TEST(BinOpMaker, SelectingOperatorsForwardWholeCallsAndZeroCountsAskNothing)
{
    CBinOpFixture<float> fx(constant(5.f), constant(2.f));
    // The stored 9s differ from the 2 the operand computes, and there are enough of them for first
    // index 2 plus 4 values.
    fx.second->ownStorage.assign(16, 9.f);
    CPSFloatBinOp maker;
    fx.attach(maker, SecondOperand);

    float dest[4] = {};
    // The operand's own storage comes back, and the call arrives unchanged.
    EXPECT_EQ(maker.fillValues(nullptr, 2, dest, 4, 4, true, 0x10000, true),
              fx.second->ownStorage.data() + 2);
    ASSERT_EQ(fx.log.size(), 1u);
    EXPECT_EQ(fx.log[0].who, "second");
    EXPECT_EQ(fx.log[0].firstIndex, 2u);
    EXPECT_TRUE(fx.log[0].forceClamp);
    maker.fillValues4(nullptr, 1, dest, 4, 1, 0x8000);
    maker.fillValuesN(nullptr, 1, dest, 4, 1, 2, 0x8000);
    EXPECT_EQ(fx.log[1].what, "fill4");
    EXPECT_EQ(fx.log[2].what, "fillN");
    EXPECT_TRUE(callsOf(fx.log, "first").empty());

    fx.log.clear();
    // A combining operator with a count of zero returns the destination without asking either
    // operand, so operands that draw random numbers are not disturbed.
    maker.setOperator(Product);
    EXPECT_EQ(maker.fillValues(nullptr, 0, dest, 4, 0, true, 0x10000, false), dest);
    maker.fillValues4(nullptr, 0, dest, 4, 0, 0x10000);
    maker.fillValuesN(nullptr, 0, dest, 4, 0, 3, 0x10000);
    EXPECT_TRUE(fx.log.empty());
}

// Bounds come from the operands' bounds, not from sampled values. For a product the extremes can
// lie at any corner: -1..2 times 3..4 gives -3, -4, 6 and 8, hence -4..8, where min * min would
// wrongly give -3. A difference pairs opposite ends: 1 - 5 = -4 and 2 - 3 = -1. Operators outside
// the range give 0..0.
TEST(BinOpMaker, FloatBoundsByIntervalArithmetic)
{
    struct Row
    {
        int32_t op;
        float min1, max1, min2, max2;
        float wantMin, wantMax;
    };
    const Row rows[] = {
        {Product, -1, 2, 3, 4, -4, 8},    {Difference, 1, 2, 3, 5, -4, -1},  {Sum, 1, 2, 3, 5, 4, 7},
        {FirstOperand, 1, 2, 3, 5, 1, 2}, {SecondOperand, 1, 2, 3, 5, 3, 5}, {7, 1, 2, 3, 5, 0, 0},
        {-1, 1, 2, 3, 5, 0, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.op);
        CBinOpFixture<float> fx(constant(0.f), constant(0.f));
        fx.first->minValue = r.min1;
        fx.first->maxValue = r.max1;
        fx.second->minValue = r.min2;
        fx.second->maxValue = r.max2;
        CPSFloatBinOp maker;
        fx.attach(maker, r.op);
        EXPECT_EQ(maker.getMinValue(), r.wantMin);
        EXPECT_EQ(maker.getMaxValue(), r.wantMax);
    }
}

// Signed and unsigned makers share the operators but differ in subtraction: the unsigned one stops
// at 0 instead of wrapping. Sums and products keep the low 32 bits in both.
TEST(BinOpMaker, IntegerValuesAndBoundsSignedAndUnsigned)
{
    auto signedOp = [](int32_t op, int32_t a, int32_t b)
    {
        CBinOpFixture<int32_t> fx([a](uint32_t) { return a; }, [b](uint32_t) { return b; });
        CPSIntBinOp maker;
        fx.attach(maker, op);
        // A start value that none of the cases expects, so a fill that wrote nothing cannot pass
        // by chance.
        int32_t filled = 12345;
        maker.fillValues(nullptr, 0, &filled, 4, 1, false, 0x10000, false);
        // Compares the fill path with the single value path, so each case below checks both.
        EXPECT_EQ(filled, maker.valueForParticle(nullptr, 0));
        return filled;
    };
    auto unsignedOp = [](int32_t op, uint32_t a, uint32_t b)
    {
        CBinOpFixture<uint32_t> fx([a](uint32_t) { return a; }, [b](uint32_t) { return b; });
        CPSUIntBinOp maker;
        fx.attach(maker, op);
        uint32_t filled = 12345;
        maker.fillValues(nullptr, 0, &filled, 4, 1, false, 0x10000, false);
        EXPECT_EQ(filled, maker.valueForParticle(nullptr, 0));
        return filled;
    };
    EXPECT_EQ(signedOp(Difference, 3, 5), -2);
    // 3 - 5 is clamped to 0; wrapping would give 4294967294.
    EXPECT_EQ(unsignedOp(Difference, 3, 5), 0u);
    EXPECT_EQ(unsignedOp(Difference, 5, 3), 2u);
    EXPECT_EQ(signedOp(Product, 65536, 65537), 65536); // low 32 bits
    EXPECT_EQ(signedOp(Sum, INT32_MAX, 1), INT32_MIN); // wraps
    EXPECT_EQ(unsignedOp(Sum, 4294967295u, 2), 1u);
    // 6000000000 - 4294967296 = 1705032704.
    EXPECT_EQ(unsignedOp(Product, 3000000000u, 2), 1705032704u);

    struct Row
    {
        bool isSigned;
        int32_t op;
        // 64 bits hold the bounds of both the signed and the unsigned rows in one table.
        int64_t a0, a1, b0, b1, wantMin, wantMax;
    };
    // The unsigned difference clamps its bounds as well: 2..10 minus 5..7 has the minimum 2 - 7,
    // raised to 0, and the maximum 10 - 5 = 5, while for 2..4 minus 5..7 both ends become 0.
    const Row rows[] = {
        {true, Product, -2, 3, 4, 5, -10, 15}, {true, Difference, -2, 3, 4, 5, -7, -1},
        {true, Sum, -2, 3, 4, 5, 2, 8},        {false, Difference, 2, 10, 5, 7, 0, 5},
        {false, Difference, 2, 4, 5, 7, 0, 0}, {false, Product, 2, 4, 5, 7, 10, 28},
        {true, 7, -2, 3, 4, 5, 0, 0},          {false, 7, 2, 4, 5, 7, 0, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.isSigned << " op " << r.op << " a0 " << r.a0);
        if (r.isSigned)
        {
            CBinOpFixture<int32_t> fx([](uint32_t) { return 0; }, [](uint32_t) { return 0; });
            fx.first->minValue = int32_t(r.a0), fx.first->maxValue = int32_t(r.a1);
            fx.second->minValue = int32_t(r.b0), fx.second->maxValue = int32_t(r.b1);
            CPSIntBinOp maker;
            fx.attach(maker, r.op);
            EXPECT_EQ(maker.getMinValue(), r.wantMin);
            EXPECT_EQ(maker.getMaxValue(), r.wantMax);
        }
        else
        {
            CBinOpFixture<uint32_t> fx([](uint32_t) { return 0u; }, [](uint32_t) { return 0u; });
            fx.first->minValue = uint32_t(r.a0), fx.first->maxValue = uint32_t(r.a1);
            fx.second->minValue = uint32_t(r.b0), fx.second->maxValue = uint32_t(r.b1);
            CPSUIntBinOp maker;
            fx.attach(maker, r.op);
            EXPECT_EQ(int64_t(maker.getMinValue()), r.wantMin);
            EXPECT_EQ(int64_t(maker.getMaxValue()), r.wantMax);
        }
    }
}

// Single values and fills differ for an unknown operator: a single value is 0 with no operand
// asked, while a fill still asks both operands and leaves the destination alone. Skipping those
// calls would alter the random sequence of operands that draw.
TEST(BinOpMaker, OperatorOutsideTheRangeAsksOperandsInFillsButWritesNothing)
{
    CBinOpFixture<int32_t> fx([](uint32_t) { return 4; }, [](uint32_t) { return 3; });
    CPSIntBinOp maker;
    fx.attach(maker, 7);
    EXPECT_EQ(maker.valueForParticle(nullptr, 0), 0);
    EXPECT_EQ(maker.valueForNewParticle(CPSNewParticleInfo()), 0);
    EXPECT_TRUE(fx.log.empty()); // single values ask nothing

    // No operator could make -1 from 4 and 3, so any write would show. The 8 values fit the
    // largest fill, 2 particles times 4.
    int32_t dest[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(maker.fillValues(nullptr, 0, dest, 4, 2, true, 0x10000, false), dest);
    maker.fillValues4(nullptr, 0, dest, 4, 2, 0x10000);
    maker.fillValuesN(nullptr, 0, dest, 4, 2, 3, 0x10000);
    for (int32_t v : dest)
        EXPECT_EQ(v, -1);
    // One call for each of the three fills.
    EXPECT_EQ(callsOf(fx.log, "first").size(), 3u);
    EXPECT_EQ(callsOf(fx.log, "second").size(), 3u);
}

// Channels saturate: 200 + 100 becomes 255 and 10 - 20 becomes 0, alpha included. Products round
// differently in the two paths, so the rows keep separate expectations for single values and
// fills.
TEST(BinOpMaker, ColourOperatorsSingleAndFill)
{
    using C = Util::CRGBA;
    struct Row
    {
        int32_t op;
        C a, b, single, filled;
    };
    // The product rows fit (first + 1) * second >> 8 for single values and first * second >> 8 for
    // fills. White times white is 256 * 255 >> 8 = 255 against 65025 >> 8 = 254. For 1 and 200 the
    // single value is 2 * 200 >> 8 = 1, but with the operands swapped it is 201 * 1 >> 8 = 0, so
    // the single product depends on operand order.
    const Row rows[] = {
        {Sum, C(200, 100, 50, 255), C(100, 100, 10, 10), C(255, 200, 60, 255), C(255, 200, 60, 255)},
        {Difference, C(10, 200, 0, 255), C(20, 100, 5, 55), C(0, 100, 0, 200), C(0, 100, 0, 200)},
        {Difference, C(20, 100, 5, 55), C(10, 200, 0, 255), C(10, 0, 5, 0), C(10, 0, 5, 0)},
        {Product, C(255, 255, 255, 255), C(255, 255, 255, 255), C(255, 255, 255, 255), C(254, 254, 254, 254)},
        {Product, C(1, 1, 1, 1), C(200, 200, 200, 200), C(1, 1, 1, 1), C(0, 0, 0, 0)},
        {Product, C(200, 200, 200, 200), C(1, 1, 1, 1), C(0, 0, 0, 0), C(0, 0, 0, 0)},
        {7, C(1, 2, 3, 4), C(5, 6, 7, 8), C(), C(9, 9, 9, 9)}, // fills leave the destination
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.op);
        const C a = r.a, b = r.b;
        CBinOpFixture<C> fx([a](uint32_t) { return a; }, [b](uint32_t) { return b; });
        CPSColorBinOp maker;
        fx.attach(maker, r.op);
        EXPECT_EQ(maker.valueForParticle(nullptr, 0), r.single);
        EXPECT_EQ(maker.valueForNewParticle(CPSNewParticleInfo()), r.single);
        C once[2] = {C(9, 9, 9, 9), C(9, 9, 9, 9)}, four[8], three[6];
        for (C& c : four)
            c = C(9, 9, 9, 9);
        for (C& c : three)
            c = C(9, 9, 9, 9);
        maker.fillValues(nullptr, 0, once, 4, 2, true, 0x10000, false);
        maker.fillValues4(nullptr, 0, four, 4, 2, 0x10000);
        maker.fillValuesN(nullptr, 0, three, 4, 2, 3, 0x10000);
        for (const C& c : once)
            EXPECT_EQ(c, r.filled);
        for (const C& c : four)
            EXPECT_EQ(c, r.filled);
        for (const C& c : three)
            EXPECT_EQ(c, r.filled);
    }
}

// The colour order is kept by the operands, so the maker has to hand it on, and must cope with
// having none.
TEST(BinOpMaker, ColourOrderGoesToTheOperandsAndSerialLeavesThemInOrderZero)
{
    CPSColorBinOp empty;
    empty.setColorOrder(1); // no operands: nothing happens

    std::vector<CMakerCall> log;
    auto red = [](uint32_t) { return Util::CRGBA::Red; };
    CPSColorBinOp maker;
    auto* first = new CFakeMaker<Util::CRGBA>("first", &log, red);
    auto* second = new CFakeMaker<Util::CRGBA>("second", &log, red);
    maker.setOperands(first, second);
    maker.setColorOrder(1);
    EXPECT_EQ(first->colorOrder, 1u);
    EXPECT_EQ(second->colorOrder, 1u);
    // Serial (with real operands) sets order 0 on the operands and keeps it.
    CPSColorBinOp real;
    real.setOperands(new CPSColorMemory, new CPSColorMemory);
    real.setColorOrder(1);
    // Only the side effect of writing matters here: the bytes are dropped, and the operands set to
    // order 1 above must be in order 0 afterwards.
    FxTest::serialBytes(real);
    EXPECT_EQ(static_cast<CPSColorMemory*>(real.getFirstOperand())->getColorOrder(), 0u);
    EXPECT_EQ(static_cast<CPSColorMemory*>(real.getSecondOperand())->getColorOrder(), 0u);
}

// Composition expresses the second basis in the frame of the first, so the order of the arguments
// matters.
TEST(BinOpMaker, PlaneBasisComposition)
{
    using V = Util::CVector;
    const CPlaneBasis a(V(0, 1, 0), V(0, 0, 1));
    const CPlaneBasis b(V(0, 1, 0), V(-1, 0, 0));
    CPlaneBasis out;
    // The axes of `a` are y and z, and their cross product is x. The first axis of `b`, (0, 1, 0),
    // therefore becomes the second axis of `a`, (0, 0, 1), and (-1, 0, 0) becomes minus that cross
    // product's partner on y, (0, -1, 0).
    EXPECT_EQ(composePlaneBases(out, a, b), CPlaneBasis(V(0, 0, 1), V(0, -1, 0)));
    EXPECT_EQ(composePlaneBases(out, b, a), CPlaneBasis(V(-1, 0, 0), V(0, 0, 1)));
    EXPECT_EQ(composePlaneBases(out, CPlaneBasis(V(1, 0, 0), V(0, 1, 0)), b), b);

    struct Row
    {
        int32_t op;
        CPlaneBasis expected;
        bool writes;
    };
    // Only the product has a meaning for bases. Sum and Difference still write, giving the default
    // basis, whereas an unknown operator leaves the destination as it was.
    const Row rows[] = {{Product, CPlaneBasis(V(0, 0, 1), V(0, -1, 0)), true},
                        {Sum, CPlaneBasis(), true},
                        {Difference, CPlaneBasis(), true},
                        {7, CPlaneBasis(), false}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.op);
        CBinOpFixture<CPlaneBasis> fx([a](uint32_t) { return a; }, [b](uint32_t) { return b; });
        CPSPlaneBasisBinOp maker;
        fx.attach(maker, r.op);
        EXPECT_EQ(maker.valueForParticle(nullptr, 0), r.expected);
        const CPlaneBasis marker(V(9, 9, 9), V(9, 9, 9));
        std::vector<CPlaneBasis> once(2500, marker), four(8, marker);
        // The stride of 24 bytes is two vectors of three floats.
        maker.fillValues(nullptr, 0, once.data(), 24, 2500, true, 0x10000, false);
        maker.fillValues4(nullptr, 0, four.data(), 24, 2, 0x10000);
        for (const CPlaneBasis& v : once)
            ASSERT_EQ(v, r.writes ? r.expected : marker);
        for (const CPlaneBasis& v : four)
            EXPECT_EQ(v, r.writes ? r.expected : marker);
    }
}

// The first fake keeps particle state and the second does not, so the log shows which of them
// hears of particles. The maker itself counts particles in either case.
TEST(BinOpMaker, NoticesKeepCountsAndReachOnlyStateKeepingOperands)
{
    CBinOpFixture<float> fx(constant(1.f), constant(2.f), true, false);
    CPSFloatBinOp maker;
    // Holds before there are operands, so whoever checks this flag will send the notices that the
    // operands may depend on.
    EXPECT_TRUE(maker.hasParticleState);
    fx.attach(maker, Sum);

    maker.onCapacityChanged(100, 7);
    EXPECT_EQ(maker.getCapacity(), 100u);
    EXPECT_EQ(maker.getSize(), 7u);
    maker.onParticleCreated(CPSNewParticleInfo());
    EXPECT_EQ(maker.getSize(), 8u);
    maker.onParticleDeleted(3);
    EXPECT_EQ(maker.getSize(), 7u);
    ASSERT_EQ(fx.log.size(), 3u);
    EXPECT_EQ(fx.log[0].what, "capacity");
    EXPECT_EQ(fx.log[0].firstIndex, 100u);
    EXPECT_EQ(fx.log[0].count, 7u);
    EXPECT_EQ(fx.log[1].what, "created");
    EXPECT_EQ(fx.log[2].what, "deleted");
    EXPECT_EQ(fx.log[2].firstIndex, 3u);
    EXPECT_TRUE(callsOf(fx.log, "second").empty());

    // Full: creation still forwarded, count kept.
    maker.onCapacityChanged(2, 2);
    maker.onParticleCreated(CPSNewParticleInfo());
    EXPECT_EQ(maker.getSize(), 2u);
    // Never below zero.
    maker.onCapacityChanged(2, 0);
    maker.onParticleDeleted(0);
    EXPECT_EQ(maker.getSize(), 0u);
}

// With the second operand null, FirstOperand still works because it needs only the first. The
// other operators fall back to 0 for values and bounds and leave destinations unwritten.
TEST(BinOpMaker, MissingOperandsGiveDefaultsAndWriteNothing)
{
    for (int32_t op : {FirstOperand, SecondOperand, Product, Sum, Difference})
    {
        SCOPED_TRACE(op);
        std::vector<CMakerCall> log;
        CPSFloatBinOp maker;
        maker.setOperator(op);
        maker.setOperands(new CFakeMaker<float>("first", &log, constant(5.f)), nullptr);
        if (op == FirstOperand)
        {
            EXPECT_EQ(maker.valueForParticle(nullptr, 0), 5.f);
            continue;
        }
        EXPECT_EQ(maker.valueForParticle(nullptr, 0), 0.f);
        EXPECT_EQ(maker.valueForNewParticle(CPSNewParticleInfo()), 0.f);
        EXPECT_EQ(maker.getMinValue(), 0.f);
        EXPECT_EQ(maker.getMaxValue(), 0.f);
        float dest[4] = {-1, -1, -1, -1};
        EXPECT_EQ(maker.fillValues(nullptr, 0, dest, 4, 1, true, 0x10000, false), dest);
        maker.fillValues4(nullptr, 0, dest, 4, 1, 0x10000);
        maker.fillValuesN(nullptr, 0, dest, 4, 1, 2, 0x10000);
        for (float v : dest)
            EXPECT_EQ(v, -1.f);
        maker.onCapacityChanged(10, 2);
        maker.onParticleCreated(CPSNewParticleInfo());
        // Particles are counted without a full pair of operands: 2 + 1 = 3.
        EXPECT_EQ(maker.getSize(), 3u);
        std::unique_ptr<CPSFloatBinOp> copy(maker.clone());
        EXPECT_NE(copy->getFirstOperand(), nullptr);
        EXPECT_EQ(copy->getSecondOperand(), nullptr);
    }

    // A maker straight from the registry writes and reads back as it is.
    CPSFloatBinOp fresh;
    const std::vector<uint8_t> bytes = FxTest::serialBytes(fresh);
    // The layout is a version byte, the operator, the two operand pointers, each a 64-bit zero
    // when null, and two 32-bit counts.
    EXPECT_EQ(bytes, FxTest::Bytes().u8(1).i32(0).i64(0).i64(0).u32(0).u32(0).get());
    CPSFloatBinOp read;
    EXPECT_EQ(FxTest::readBytes(read, bytes), 0u);
    EXPECT_EQ(read.getFirstOperand(), nullptr);
    EXPECT_EQ(read.valueForParticle(nullptr, 0), 0.f);
}

// The live count of the fakes is compared with its value at the start, so a leaked or doubly
// deleted operand shows up as a difference.
TEST(BinOpMaker, CloneIsDeepAndUndoesAFailedCopy)
{
    std::vector<CMakerCall> log;
    const int before = CFakeMaker<float>::liveCount;
    {
        auto* maker = new CPSFloatBinOp;
        maker->setOperator(Sum);
        maker->setOperands(new CFakeMaker<float>("first", &log, constant(1.f)),
                           new CFakeMaker<float>("second", &log, constant(2.f)));
        maker->onCapacityChanged(50, 5);
        std::unique_ptr<CPSFloatBinOp> copy(maker->clone());
        EXPECT_NE(copy->getFirstOperand(), maker->getFirstOperand());
        EXPECT_EQ(copy->getOperator(), Sum);
        EXPECT_EQ(copy->getSize(), 5u);
        EXPECT_EQ(copy->getCapacity(), 50u);
        // The original goes first, so the copy can give 1 + 2 = 3 only if it has operands of its
        // own.
        delete maker;
        EXPECT_EQ(copy->valueForParticle(nullptr, 0), 3.f);

        // Failing on the second operand is the interesting case: by then the first has already
        // been copied and would leak if clone() just let the exception pass.
        static_cast<CFakeMaker<float>*>(copy->getSecondOperand())->throwOnClone = true;
        const int live = CFakeMaker<float>::liveCount;
        EXPECT_THROW(copy->clone(), std::runtime_error);
        EXPECT_EQ(CFakeMaker<float>::liveCount, live); // the first operand's copy was deleted
    }
    EXPECT_EQ(CFakeMaker<float>::liveCount, before);
}

// Covers what is stored, what is not, and how unusable data leaves the maker.
TEST(BinOpMaker, SerialRoundTripAndRefusals)
{
    auto* memory = new CPSFloatMemory;
    memory->setDefaultValue(4.f);
    CPSFloatBinOp maker;
    maker.setOperator(Difference);
    maker.setOperands(memory, new CPSFloatMemory);
    maker.onCapacityChanged(9, 3);
    maker.numCycles = 3.f;

    std::unique_ptr<CPSFloatBinOp> read(FxTest::roundTrip(&maker));
    EXPECT_EQ(read->getOperator(), Difference);
    EXPECT_EQ(read->getSize(), 3u);
    EXPECT_EQ(read->getCapacity(), 9u);
    EXPECT_EQ(read->numCycles, 1.f); // not stored
    ASSERT_NE(read->getFirstOperand(), nullptr);
    EXPECT_EQ(read->getFirstOperand()->getClassName(), "CPSFloatMemory");
    EXPECT_EQ(read->getFirstOperand()->valueForNewParticle(CPSNewParticleInfo()), 4.f);
    EXPECT_EQ(static_cast<CPSFloatMemory*>(read->getFirstOperand())->getValues().getSize(), 3u);

    // A newer version is refused, and the operands held before are gone.
    CPSFloatBinOp target;
    target.setOperands(new CPSFloatMemory, new CPSFloatMemory);
    EXPECT_THROW(FxTest::readBytes(target, FxTest::Bytes().u8(2).get()), Util::EVersionException);
    EXPECT_EQ(target.getFirstOperand(), nullptr);
    EXPECT_EQ(target.getSecondOperand(), nullptr);

    // One object named for both operands is refused.
    const std::vector<uint8_t> memoryBytes = FxTest::serialBytes(*memory);
    // The id 77 comes first with a class name and contents, then alone, which names the object
    // already read. Accepting it would make one maker own the same operand twice and delete it
    // twice.
    const std::vector<uint8_t> shared = FxTest::Bytes()
                                            .u8(1)
                                            .i32(Sum)
                                            .i64(77)
                                            .str("CPSFloatMemory")
                                            .raw(memoryBytes.data(), memoryBytes.size())
                                            .i64(77)
                                            .u32(0)
                                            .u32(0)
                                            .get();
    CPSFloatBinOp victim;
    EXPECT_THROW(FxTest::readBytes(victim, shared), Util::EStreamFormat);
}

namespace
{
// A chain `levels` objects deep: Sum(Sum(...(memory 1), memory 2)..., memory
// levels), each memory holding `particles` values of its default.
std::unique_ptr<CPSAttribMaker<float>> sumChain(int levels, int particles)
{
    auto* leaf = new CPSFloatMemory;
    leaf->setDefaultValue(1.f);
    std::unique_ptr<CPSAttribMaker<float>> chain(leaf);
    for (int level = 2; level <= levels; ++level)
    {
        auto* memory = new CPSFloatMemory;
        memory->setDefaultValue(float(level));
        auto* sum = new CPSFloatBinOp;
        sum->setOperator(Sum);
        // release() must come before reset() below: the new sum now owns the old chain, which
        // reset() would otherwise delete under it. Three levels give Sum(Sum(1, 2), 3) = 6.
        sum->setOperands(chain.release(), memory);
        chain.reset(sum);
    }
    // Only the outermost maker is told; each sum passes the notice on until the memories have
    // stored their values.
    for (int i = 0; i < particles; ++i)
        chain->onParticleCreated(CPSNewParticleInfo());
    return chain;
}

// The bytes of a first-operand chain of `levels` binary operations ending in a
// null operand, as a stream holds them behind an owning pointer.
std::vector<uint8_t> deepChainBytes(int levels)
{
    FxTest::Bytes bytes;
    // Ids start at 1 because 0 means null, and differ because a repeated id would refer to an
    // object already read.
    for (int level = 0; level < levels; ++level)
        bytes.i64(level + 1).str("CPSFloatBinOp").u8(1).i32(Sum);
    bytes.i64(0);
    // An operand's contents lie inside its parent's, so the remaining fields, a null second
    // operand and two counts, follow once the innermost pointer has ended. They are the same for
    // each level, so their order needs no care.
    for (int level = 0; level < levels; ++level)
        bytes.i64(0).u32(0).u32(0);
    return bytes.get();
}
} // namespace

TEST(BinOpMaker, NestingIsLimitedWhenReadAndFillsKeepNoScratchOnTheStack)
{
    // 60 deep (under the stream's limit of 64): reads back and fills the same
    // values, 1 + 2 + ... + 60 for every particle.
    std::unique_ptr<CPSAttribMaker<float>> chain = sumChain(60, 5);
    std::unique_ptr<CPSAttribMaker<float>> read(FxTest::roundTrip(chain.get()));
    ASSERT_NE(read, nullptr);
    float original[5] = {}, again[5] = {};
    chain->fillValues(nullptr, 0, original, 4, 5, false, 0x10000, false);
    read->fillValues(nullptr, 0, again, 4, 5, false, 0x10000, false);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(original[i], 1830.f) << i; // exact: small integers
        EXPECT_EQ(again[i], 1830.f) << i;
    }

    // Deeper data is refused before it exhausts the stack.
    EXPECT_EQ(Util::IMStream::DefaultMaxReadDepth, 64u);
    struct Row
    {
        int levels;
        uint32_t limit;
        bool refused;
    };
    // The limit itself is accepted: 64 levels pass and 65 do not. 1500 levels pass once the limit
    // is raised to 2000, so it is the depth setting that refuses them, not the data.
    const Row rows[] = {
        {64, 64, false}, {65, 64, true}, {1500, 64, true}, {100000, 64, true}, {1500, 2000, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.levels);
        Util::CMemoryStream in;
        FxTest::openForReading(in, deepChainBytes(row.levels));
        in.setMaxReadDepth(row.limit);
        // Starts as null so that the delete below is valid even if the reader throws before
        // setting it.
        CPSAttribMaker<float>* maker = nullptr;
        if (row.refused)
            EXPECT_THROW(in.serialOwnedPtr(maker), Util::EStreamFormat);
        else
            EXPECT_NO_THROW(in.serialOwnedPtr(maker));
        delete maker; // what was read before the refusal
    }

    // A chain built in code far deeper than the stack could hold two pieces
    // per level for fills (8 KB each for floats) still fills.
    std::unique_ptr<CPSAttribMaker<float>> deep = sumChain(1500, 3);
    float values[3] = {};
    deep->fillValues(nullptr, 0, values, 4, 3, false, 0x10000, false);
    EXPECT_EQ(values[2], 1125750.f); // 1500 * 1501 / 2, exact in a float
}
