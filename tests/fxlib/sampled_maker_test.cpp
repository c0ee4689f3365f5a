// The table-driven makers: the float curve, the sampled colour blender and
// the basis spinner.
#include "fxlib/ps_basis_spinner.h"
#include "fxlib/ps_color_blender.h"
#include "fxlib/ps_float_curve.h"

#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_plane_basis_makers.h"
#include "fxlib/round_down_scope.h"
#include "maker2_test_util.h"
#include "util/rand15.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <memory>
#include <vector>

using namespace FXLIB;
using FxTest::Bytes;
using V = Util::CVector;
using Point = CPSFloatCurveFunctor::CCurvePoint;

namespace
{
// Makes the next Util::rand15() return `draw`.
void scriptNextDraw(int draw)
{
    // Any odd number is its own inverse modulo 8, so the start is right to 3 bits. Each round
    // doubles that: 6, 12, 24, 48, which passes 32 within the five rounds.
    uint32_t inverse = 214013u; // inverse of the multiplier modulo 2^32
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 214013u * inverse;
    // rand15 returns 15 bits of the stepped state, starting at bit 16, so a draw from 0 to 32767
    // fits there and the lower bits can be zero.
    const uint32_t wanted = static_cast<uint32_t>(draw) << 16;
    // Undoes one step: take away the increment, then multiply by the inverse. The effect lasts for
    // one draw only, so call this directly before the code that draws.
    Util::srand15((wanted - 2531011u) * inverse);
}

// A curve read from its serial form.
CPSFloatCurve curveOf(std::vector<Point> points, uint32_t n, bool smoothing)
{
    Bytes b;
    // In order: maker version 2, a byte, the cycles, functor version 1, N, the smoothing flag and
    // the number of points. The points follow as x, y pairs.
    b.u8(2).u8(1).f32(1.f).u8(1).u32(n).u8(smoothing ? 1 : 0).u32(uint32_t(points.size()));
    for (const Point& p : points)
        b.f32(p.x).f32(p.y);
    // The input kind 0 and a clamp byte of 0 end the data.
    b.i32(0).u8(0);
    CPSFloatCurve curve;
    EXPECT_EQ(FxTest::readBytes(curve, b.get()), 0u);
    return curve;
}

// Compares the six components one by one; the index printed on failure is 0 to 2 for X and 3 to 5
// for Y.
void expectNear(const CPlaneBasis& a, const CPlaneBasis& b, float tolerance = 1e-6f)
{
    const float x[6] = {a.X.x, a.X.y, a.X.z, a.Y.x, a.Y.y, a.Y.z};
    const float y[6] = {b.X.x, b.X.y, b.X.z, b.Y.x, b.Y.y, b.Y.z};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(x[i], y[i], tolerance) << i;
}

// The axis goes into the bytes as given, without being normalised, so callers can also test long
// axes. N is the number of steps in a full turn.
CPSBasisSpinner spinnerOf(V axis, uint32_t n)
{
    CPSBasisSpinner spinner;
    const std::vector<uint8_t> bytes =
        Bytes().u8(2).u8(1).f32(1.f).u8(1).f32(axis.x).f32(axis.y).f32(axis.z).u32(n).i32(0).u8(0).get();
    EXPECT_EQ(FxTest::readBytes(spinner, bytes), 0u);
    return spinner;
}
} // namespace

TEST(FloatCurve, CurveValuesStraightAndSmoothed)
{
    CPSFloatCurveFunctor f;
    struct Row
    {
        std::vector<Point> points;
        bool smoothing;
        // For the first row the smoothed value comes from a Hermite piece between (0, 0) and (0.5,
        // 1). The end slope is 2, the chord to the next point, and the middle slope is 0, the
        // chord from (0, 0) to (1, 0). Halfway along that gives 0.5 + 0.5 / 8 * (2 - 0) = 0.625,
        // against 0.5 on the straight line.
        float x, expected;
    };
    const Row rows[] = {
        {{{0, 0}, {0.5f, 1}, {1, 0}}, true, 0.25f, 0.625f},
        {{{0, 0}, {0.5f, 1}, {1, 0}}, false, 0.25f, 0.5f},
        {{{0, 0}, {0.5f, 1}, {1, 0}}, true, 0.5f, 1.f},             // at a point: its y
        {{{0, 0}, {1, 1}}, true, 0.3f, 0.3f},                       // end slopes 1: the line
        {{{0.2f, 3}, {0.8f, 5}}, true, 0.1f, 3.f},                  // before the first point
        {{{0.2f, 3}, {0.8f, 5}}, true, 0.9f, 5.f},                  // beyond the last
        {{{0.2f, 3}, {0.8f, 5}}, false, -4.f, 3.f},                 // clamped to 0
        {{{0.2f, 3}, {0.8f, 5}}, false, 7.f, 5.f},                  // clamped to 1
        {{{0.5f, 7}}, true, 0.9f, 7.f},                             // one point
        {{}, true, 0.5f, 0.f},                                      // none
        {{{0, 0}, {0.5f, 1}, {0.5f, 4}, {1, 4}}, false, 0.5f, 4.f}, // equal x: a step
        {{{0, 0}, {0.5f, 1}, {0.5f, 4}, {1, 4}}, false, 0.49f, 0.98f},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "x " << r.x << " smoothing " << r.smoothing);
        // The same functor is redefined for each row. The 4 steps do not matter here: getValue
        // evaluates the curve itself, as 0.98 at x = 0.49 shows, and not the sample table.
        f.setDefinition(r.points, 4, r.smoothing);
        EXPECT_NEAR(f.getValue(r.x), r.expected, 1e-6f);
    }
    f.setDefinition({{0, 0}, {0.5f, 1}, {0.5f, 4}, {1, 4}}, 4, true);
    // The neighbours of point 1 are (0, 0) and (0.5, 4), giving 4 / 0.5 = 8. Those of point 2 are
    // (0.5, 1) and (1, 4), giving 3 / 0.5 = 6. Points that share an x still have finite slopes
    // this way.
    EXPECT_EQ(f.getSlope(1), 8.f); // the chord of its neighbours
    EXPECT_EQ(f.getSlope(2), 6.f);
    f.setDefinition({{0.5f, 0}, {0.5f, 1}, {0.5f, -7}}, 4, true);
    // Both neighbours have x = 0.5, so the chord has no width and a fixed large slope stands in
    // for the division. It is positive although y falls from 0 to -7.
    EXPECT_EQ(f.getSlope(1), 1000000.f);
    f.setDefinition({{0.5f, 0}, {0.5f, 1}}, 4, true);
    // With two points on one x, the end slopes fall back to the same constant.
    EXPECT_EQ(f.getSlope(0), 1000000.f);
    EXPECT_EQ(f.getSlope(1), 1000000.f);
}

TEST(FloatCurve, SampleTableLookupAndBounds)
{
    CPSFloatCurve line = curveOf({{0, 0}, {1, 1}}, 4, false);
    // N steps make N + 1 samples, at k / N, so the end of the curve has an entry of its own.
    EXPECT_EQ(line.getFunctor().getSamples(), (std::vector<float>{0.f, 0.25f, 0.5f, 0.75f, 1.f}));
    struct Row
    {
        float u, expected;
    };
    // A lookup takes the entry at or below u * N and does not interpolate: 0.49 * 4 = 1.96 gives
    // entry 1, which is 0.25. Inputs outside 0 to 1 take the end entries, and a NaN takes entry 0
    // instead of forming a wild index.
    for (Row r : {Row{0.f, 0.f}, Row{0.3f, 0.25f}, Row{0.49f, 0.25f}, Row{0.5f, 0.5f}, Row{1.f, 1.f},
                  Row{-0.5f, 0.f}, Row{1.5f, 1.f}, Row{NAN, 0.f}})
        EXPECT_EQ(line.valueAt(r.u), r.expected) << r.u;
    EXPECT_EQ(line.getMinValue(), 0.f);
    EXPECT_EQ(line.getMaxValue(), 1.f);
    // The lookups above round down without a scope around them, and must leave the caller's
    // rounding mode as it was.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);

    // Hermite overshoot widens the bounds beyond the points' values.
    CPSFloatCurve hill = curveOf({{0, 0}, {0.1f, 1}, {1, 1}}, 64, true);
    // At (0.1, 1) the slope is the chord from (0, 0) to (1, 1), which is 1, so the curve goes on
    // rising past 1 before it comes back.
    EXPECT_GT(hill.getMaxValue(), 1.f);
    // N = 0: one sample, the curve at 0, for every input.
    CPSFloatCurve single = curveOf({{0, 2}, {1, 6}}, 0, false);
    EXPECT_EQ(single.getFunctor().getSamples(), std::vector<float>{2.f});
    EXPECT_EQ(single.valueAt(0.7f), 2.f);
    // No points: zeros; never read: 0.0 with no table.
    CPSFloatCurve empty = curveOf({}, 3, true);
    EXPECT_EQ(empty.getFunctor().getSamples(), std::vector<float>(4, 0.f));
    std::unique_ptr<CPSFloatCurve> fresh(static_cast<CPSFloatCurve*>(CPSFloatCurve::createInstance()));
    EXPECT_EQ(fresh->valueAt(0.5f), 0.f);
    EXPECT_EQ(fresh->getMinValue(), 0.f);
    CPSLocated group;
    // A particle is needed to take the per-particle path, which must cope with the missing table
    // as well.
    FXLIB::CPSLocatedTestAccess::appendParticle(group, V(), V(), 1.f, 0.5f);
    EXPECT_EQ(fresh->valueForParticle(&group, 0), 0.f);
}

TEST(FloatCurve, SerialRoundTripCloneAndRefusals)
{
    CPSFloatCurve curve = curveOf({{0, 0}, {0.5f, 1}, {1, 0}}, 8, true);
    // Cycles, input and clamp differ from what curveOf reads, so the checks after the round trip
    // would notice a field that was skipped.
    curve.numCycles = 2.f;
    CPSMakerInput input;
    input.kind = CPSMakerInput::UserParamInput;
    input.userParamIndex = 2;
    curve.setInput(input);
    curve.setClampInput(true);
    const std::vector<uint8_t> bytes = FxTest::serialBytes(curve);
    CPSFloatCurve read;
    EXPECT_EQ(FxTest::readBytes(read, bytes), 0u);
    EXPECT_EQ(read.getFunctor().getSamples(), curve.getFunctor().getSamples());
    EXPECT_EQ(read.numCycles, 2.f);
    EXPECT_EQ(read.getInput().userParamIndex, 2u);
    EXPECT_TRUE(read.getClampInput());
    // Writing the read curve again must give the same bytes, which also covers fields without a
    // check of their own.
    EXPECT_EQ(FxTest::serialBytes(read), bytes);

    std::unique_ptr<CPSFloatCurve> copy(curve.clone());
    EXPECT_EQ(copy->getFunctor().getSamples(), curve.getFunctor().getSamples());
    EXPECT_EQ(copy->getMaxValue(), curve.getMaxValue());

    // Too many samples, points past the data, a newer functor version: refused,
    // the curve unchanged.
    const std::vector<std::vector<uint8_t>> bad = {
        Bytes().u8(2).u8(1).f32(1.f).u8(1).u32(1u << 24).u8(0).u32(0).i32(0).u8(0).get(),
        Bytes().u8(2).u8(1).f32(1.f).u8(1).u32(4).u8(0).u32(1000).f32(0).f32(0).get(),
    };
    // The first entry asks for 2^24 steps, the second claims 1000 points but holds one. `read`
    // still has its good table from above, so comparing the samples shows that a refusal comes
    // before the table is replaced.
    for (const auto& b : bad)
    {
        EXPECT_THROW(FxTest::readBytes(read, b), Util::EStreamFormat);
        EXPECT_EQ(read.getFunctor().getSamples(), curve.getFunctor().getSamples());
    }
    // The last byte is the functor's version, 2, one above the version 1 that is read elsewhere.
    EXPECT_THROW(FxTest::readBytes(read, Bytes().u8(2).u8(1).f32(1.f).u8(2).get()), Util::EVersionException);
}

TEST(ColorBlender, TableEntriesAndLookups)
{
    std::unique_ptr<CPSColorBlender> blender(
        static_cast<CPSColorBlender*>(CPSColorBlender::createInstance()));
    // Refers into the blender's own table, so the blender has to stay alive while it is used.
    const auto& samples = blender->getFunctor().samples;
    // The table has 65 entries, and entry k is the blend at k / 64 with the fraction cut off. From
    // white to black, entry 16 is 255 * 48 / 64 = 191.25, stored as 191, and entry 63 is 3.98,
    // stored as 3.
    const int index[] = {0, 1, 2, 16, 32, 48, 62, 63, 64};
    const int grey[] = {255, 251, 247, 191, 127, 63, 7, 3, 0};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(samples[index[k]], Util::CRGBA(grey[k], grey[k], grey[k], 255)) << index[k];

    CPSColorBlender redToBlue(Util::CRGBA(255, 0, 0, 255), Util::CRGBA(0, 0, 255, 0), 1.f);
    const auto& s = redToBlue.getFunctor().samples;
    // Each channel is cut on its own: red 191.25 becomes 191 and blue 63.75 becomes 63, so the two
    // need not add up to 255.
    EXPECT_EQ(s[16], Util::CRGBA(191, 0, 63, 191));
    EXPECT_EQ(s[32], Util::CRGBA(127, 0, 127, 127));
    EXPECT_EQ(s[63], Util::CRGBA(3, 0, 251, 3));
    EXPECT_EQ(s[64], Util::CRGBA(0, 0, 255, 0));

    redToBlue.setClampInput(true);
    struct Row
    {
        float u;
        int entry;
    };
    for (Row r : {Row{0.5f, 32}, Row{0.51f, 32}, Row{0.999f, 63}, Row{1.f, 64}})
    {
        CRoundDownScope scope; // as the per-particle operations call it
        // valueFromInput relies on the caller's rounding mode: 0.51 * 64 = 32.64 must give entry
        // 32, and rounding to nearest would give 33. Only an input of exactly 1 reaches entry 64.
        EXPECT_EQ(redToBlue.valueFromInput(r.u), s[r.entry]) << r.u;
    }
    // valueAt is called without a scope and limits its input itself.
    for (Row r : {Row{-0.5f, 0}, Row{1.5f, 64}, Row{0.5f, 32}})
        EXPECT_EQ(redToBlue.valueAt(r.u), s[r.entry]) << r.u;

    // The top random draw gives entry 63.
    CPSMakerInput random;
    random.kind = CPSMakerInput::RandomInput;
    redToBlue.setInput(random);
    // Scripted after the input is set and directly before the value is taken, so that this is the
    // draw it uses.
    scriptNextDraw(32767);
    EXPECT_EQ(redToBlue.valueForNewParticle(CPSNewParticleInfo()), s[63]);
}

TEST(ColorBlender, ColourOrderSerialAndClone)
{
    const Util::CRGBA red(255, 0, 0, 255), blue(0, 0, 255, 0);
    CPSColorBlender blender(red, blue, 1.f);
    const auto table0 = blender.getFunctor().samples[16];
    blender.setColorOrder(1);
    // Order 1 exchanges red and blue in the table: entry 16 is (191, 0, 63, 191) in order 0 and
    // (63, 0, 191, 191) here.
    EXPECT_EQ(blender.valueAt(0.25f), Util::CRGBA(63, 0, 191, 191));
    blender.setColorOrder(1); // once only
    Util::CRGBA a, b;
    blender.getFunctor().getValues(a, b);
    // getValues returns the end colours in their normal order although the table is swapped.
    EXPECT_EQ(a, red);
    EXPECT_EQ(b, blue);
    std::unique_ptr<CPSColorBlender> copy(blender.clone());
    EXPECT_EQ(copy->getFunctor().colorOrder, 1u);
    EXPECT_EQ(copy->valueAt(0.25f), blender.valueAt(0.25f));
    // setValues in order 1 then back to 0 equals the order-0 table.
    blender.getFunctor().setValues(red, blue);
    blender.setColorOrder(0);
    EXPECT_EQ(blender.getFunctor().samples[16], table0);

    blender.setColorOrder(1);
    const std::vector<uint8_t> bytes = FxTest::serialBytes(blender);
    // Writing puts the blender back to order 0, so a caller that needs order 1 must set it again
    // after serial.
    EXPECT_EQ(blender.getFunctor().colorOrder, 0u);
    // The end colours are written as R, G, B, A whatever the order was before. The explicit length
    // of 4 is needed because the literals contain zero bytes.
    EXPECT_EQ(
        bytes,
        Bytes().u8(2).u8(1).f32(1.f).u8(1).raw("\xff\0\0\xff", 4).raw("\0\0\xff\0", 4).i32(0).u8(0).get());

    // The creator's bytes are the exact blender's.
    std::unique_ptr<CPSColorBlender> sampled(
        static_cast<CPSColorBlender*>(CPSColorBlender::createInstance()));
    std::unique_ptr<CPSColorBlenderExact> exact(
        static_cast<CPSColorBlenderExact*>(CPSColorBlenderExact::createInstance()));
    const std::vector<uint8_t> creator = FxTest::serialBytes(*sampled);
    // Both kinds of blender write the same layout from their creators, 20 bytes: version, a byte,
    // cycles, functor version, two colours, input kind and clamp.
    EXPECT_EQ(creator, FxTest::serialBytes(*exact));
    EXPECT_EQ(creator.size(), 20u);
    // Begins with 3 cycles and other colours, so the values checked below must come from the
    // bytes.
    CPSColorBlender read(Util::CRGBA(), Util::CRGBA(), 3.f);
    EXPECT_EQ(FxTest::readBytes(read, bytes), 0u);
    const CPSColorBlender reference(red, blue, 1.f);
    for (int i = 0; i <= 64; ++i)
        ASSERT_EQ(read.getFunctor().samples[i], reference.getFunctor().samples[i]) << i;
    EXPECT_EQ(read.numCycles, 1.f);
}

TEST(BasisSpinner, QuarterTurnsAndTheDefaultAxis)
{
    const V axes[] = {V(0, 0, 1), V(1, 0, 0), V(0.3f, -0.5f, 0.8f)};
    for (const V& axis : axes)
    {
        SCOPED_TRACE(testing::Message() << axis.x << " " << axis.y << " " << axis.z);
        const CPSBasisSpinner spinner = spinnerOf(axis, 4);
        const Util::CMatrix3 frame = makeBasisFromNormal(axis);
        const V i = frame.getI(), j = frame.getJ();
        // Each quarter turn takes X to the old Y and Y to minus the old X. After four of them the
        // frame is back at the start, which is why entry 4 repeats entry 0.
        const CPlaneBasis expected[5] = {{i, j}, {j, -i}, {-i, -j}, {-j, i}, {i, j}};
        ASSERT_EQ(spinner.getFunctor().getSamples().size(), 5u);
        for (int k = 0; k < 5; ++k)
            expectNear(spinner.getFunctor().getSamples()[k], expected[k]);
        struct Row
        {
            float u;
            int entry;
        };
        // The entry is u * 4 rounded down: 0.2 gives 0.8 and entry 0, 0.999 gives 3.996 and entry
        // 3. Inputs beyond either end take the end entries.
        for (Row r : {Row{0.f, 0}, Row{0.2f, 0}, Row{0.25f, 1}, Row{0.5f, 2}, Row{0.999f, 3}, Row{1.f, 4},
                      Row{-0.5f, 0}, Row{1.5f, 4}})
            EXPECT_EQ(spinner.valueAt(r.u), spinner.getFunctor().getSamples()[r.entry]) << r.u;
    }
    const CPSBasisSpinner byDefault = spinnerOf(V(0, 0, 1), 4);
    // About z the start frame is X = (0, 1, 0), Y = (-1, 0, 0), not the x and y axes, so a quarter
    // turn ends at (-1, 0, 0), (0, -1, 0).
    expectNear(byDefault.getFunctor().getSamples()[1], CPlaneBasis(V(-1, 0, 0), V(0, -1, 0)));
    const CPSBasisSpinner longAxis = spinnerOf(V(0, 0, 5), 4);
    // The length of the axis does not change the samples.
    EXPECT_EQ(longAxis.getFunctor().getSamples(), byDefault.getFunctor().getSamples());
}

TEST(BasisSpinner, CyclesClampWrapAndSmallTables)
{
    CPSBasisSpinner spinner = spinnerOf(V(0, 0, 1), 4);
    spinner.numCycles = 2.f;
    const auto& t = spinner.getFunctor().getSamples();
    struct Row
    {
        bool clamp;
        float x;
        int single;
    };
    // Two cycles double the input first. Clamped, 0.75 becomes 1.5 and then 1, entry 4. Wrapped,
    // 1.5 becomes 0.5, entry 2. An input of 0.5 becomes exactly 1, which the wrapped single value
    // keeps as the end entry.
    for (Row r : {Row{true, 0.25f, 2}, Row{true, 0.75f, 4}, Row{false, 0.75f, 2}, Row{false, 0.5f, 4}})
    {
        spinner.setClampInput(r.clamp);
        CRoundDownScope scope;
        EXPECT_EQ(spinner.valueFromInput(r.x), t[r.single]) << r.clamp << " " << r.x;
    }
    // The wrapping fill gives entry 0 where the single value gives entry N.
    CPSLocated group;
    FXLIB::CPSLocatedTestAccess::appendParticle(group, V(), V(), 1.f, 0.5f);
    spinner.setClampInput(false);
    CPlaneBasis out;
    // The particle's 0.5 becomes 1 after two cycles, the one place where fill and single value
    // pick different entries. Both stand for the start frame, apart from rounding. The stride of
    // 24 is the size of the six floats of one basis.
    spinner.fillValues(&group, 0, &out, 24, 1, false, 0x10000, false);
    EXPECT_EQ(out, t[0]);
    EXPECT_EQ(spinner.valueForParticle(&group, 0), t[4]);

    // N = 1: two entries, both the start frame. N = 0 and a spinner never
    // read: one entry, the start frame.
    const CPlaneBasis start(V(0, 1, 0), V(-1, 0, 0));
    // The only step is a full turn, so 0.7 gives entry 0 and 1 gives entry 1, with the same frame
    // in both.
    const CPSBasisSpinner one = spinnerOf(V(0, 0, 1), 1);
    ASSERT_EQ(one.getFunctor().getSamples().size(), 2u);
    expectNear(one.valueAt(0.7f), start);
    expectNear(one.valueAt(1.f), start);
    const CPSBasisSpinner none = spinnerOf(V(0, 0, 1), 0);
    EXPECT_EQ(none.getFunctor().getSamples(), std::vector<CPlaneBasis>{start});
    EXPECT_EQ(none.valueAt(0.6f), start);
    std::unique_ptr<CPSBasisSpinner> fresh(static_cast<CPSBasisSpinner*>(CPSBasisSpinner::createInstance()));
    EXPECT_EQ(fresh->valueAt(0.6f), start);
    EXPECT_EQ(fresh->valueForParticle(&group, 0), start);
}

TEST(BasisSpinner, SerialVersionsCloneAndRefusals)
{
    CPSBasisSpinner spinner = spinnerOf(V(1, 2, 3), 6);
    const std::vector<uint8_t> bytes = FxTest::serialBytes(spinner);
    CPSBasisSpinner read;
    EXPECT_EQ(FxTest::readBytes(read, bytes), 0u);
    // The axis comes back as it was read, not scaled to length 1, so that writing it again keeps
    // the bytes.
    EXPECT_EQ(read.getFunctor().getAxis(), V(1, 2, 3));
    EXPECT_EQ(read.getFunctor().getSamples(), spinner.getFunctor().getSamples());

    // The original is deleted before its clone is used, so the clone must have a table of its own.
    auto* heap = new CPSBasisSpinner(spinner);
    std::unique_ptr<CPSBasisSpinner> copy(heap->clone());
    delete heap;
    EXPECT_EQ(copy->valueAt(0.5f), spinner.valueAt(0.5f));

    // Version 1 reads the kind alone, version 0 no input; both the clamp byte.
    CPSBasisSpinner old;
    EXPECT_EQ(FxTest::readBytes(
                  old, Bytes().u8(1).u8(1).f32(1.f).u8(1).f32(0).f32(0).f32(1).u32(4).i32(3).u8(1).get()),
              0u);
    // Kind 3 comes from the version 1 bytes. The version 0 bytes read next hold no kind, so the 3
    // stays, while their clamp byte replaces the 1 with 0.
    EXPECT_EQ(old.getInput().kind, 3);
    EXPECT_TRUE(old.getClampInput());
    EXPECT_EQ(
        FxTest::readBytes(old, Bytes().u8(0).u8(1).f32(1.f).u8(1).f32(0).f32(0).f32(1).u32(4).u8(0).get()),
        0u);
    EXPECT_EQ(old.getInput().kind, 3);
    EXPECT_FALSE(old.getClampInput());

    EXPECT_THROW(FxTest::readBytes(old, Bytes().u8(3).get()), Util::EVersionException);
    EXPECT_THROW(
        FxTest::readBytes(old, Bytes().u8(2).u8(1).f32(1.f).u8(1).f32(0).f32(0).f32(1).u32(1u << 24).get()),
        Util::EStreamFormat);
    // The refused N of 2^24 has left both the step count of 4 and its five samples in place.
    EXPECT_EQ(old.getFunctor().getSampleCount(), 4u);
    EXPECT_EQ(old.getFunctor().getSamples().size(), 5u);

    // The random single value: the top draw gives entry N - 1.
    CPSMakerInput random;
    random.kind = CPSMakerInput::RandomInput;
    spinner.setInput(random);
    scriptNextDraw(32767);
    // With N = 6 the highest draw still lies below a full turn, so it selects entry 5 and not the
    // closing entry 6.
    EXPECT_EQ(spinner.valueForNewParticle(CPSNewParticleInfo()), spinner.getFunctor().getSamples()[5]);
}

// Tables built from small records are capped at 65,536 steps when read: a
// spinner's and a curve's N, a gradient's (K - 1) S. A larger gradient made
// in code is written as it is and refused when read back.
TEST(TableMakers, StepsReadFromDataAreCappedAt65536)
{
    EXPECT_EQ(maxTableStepsFromData, 65536u);
    const CPlaneBasis keys[2] = {CPlaneBasis(V(1, 0, 0), V(0, 1, 0)), CPlaneBasis(V(0, 1, 0), V(-1, 0, 0))};
    // The last number of steps accepted and the first one refused.
    for (uint32_t steps : {65536u, 65537u})
    {
        SCOPED_TRACE(steps);
        const std::vector<uint8_t> spinnerBytes =
            Bytes().u8(2).u8(1).f32(1.f).u8(1).f32(0).f32(0).f32(1).u32(steps).i32(0).u8(0).get();
        const std::vector<uint8_t> curveBytes = Bytes()
                                                    .u8(2)
                                                    .u8(1)
                                                    .f32(1.f)
                                                    .u8(1)
                                                    .u32(steps)
                                                    .u8(0)
                                                    .u32(2)
                                                    .f32(0)
                                                    .f32(0)
                                                    .f32(1)
                                                    .f32(1)
                                                    .i32(0)
                                                    .u8(0)
                                                    .get();
        CPSBasisSpinner spinner;
        CPSFloatCurve curve;
        // Two keys make K - 1 = 1, so S alone is the number of steps. The constructor is not
        // subject to the cap, which is how a gradient with 65537 steps can exist to be written.
        CPSPlaneBasisGradient gradient(keys, 2, steps, 1.f);
        // Starts with a single step and two entries, a size that shows afterwards whether a read
        // replaced the table.
        CPSPlaneBasisGradient gradientRead(keys, 2, 1, 1.f);
        if (steps <= maxTableStepsFromData)
        {
            EXPECT_EQ(FxTest::readBytes(spinner, spinnerBytes), 0u);
            EXPECT_EQ(spinner.getFunctor().getSamples().size(), steps + 1);
            EXPECT_EQ(FxTest::readBytes(curve, curveBytes), 0u);
            EXPECT_EQ(curve.getFunctor().getSamples().size(), steps + 1);
            EXPECT_EQ(FxTest::readBytes(gradientRead, FxTest::serialBytes(gradient)), 0u);
            EXPECT_EQ(gradientRead.getFunctor().table.size(), steps + 1);
        }
        else
        {
            EXPECT_THROW(FxTest::readBytes(spinner, spinnerBytes), Util::EStreamFormat);
            // A refused read leaves each object as it was made: one entry in the spinner, none in
            // the curve, two in the gradient.
            EXPECT_EQ(spinner.getFunctor().getSamples().size(), 1u);
            EXPECT_THROW(FxTest::readBytes(curve, curveBytes), Util::EStreamFormat);
            EXPECT_TRUE(curve.getFunctor().getSamples().empty());
            EXPECT_THROW(FxTest::readBytes(gradientRead, FxTest::serialBytes(gradient)), Util::EStreamFormat);
            EXPECT_EQ(gradientRead.getFunctor().table.size(), 2u);
        }
    }
}
