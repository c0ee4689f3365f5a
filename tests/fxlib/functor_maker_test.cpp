// The functor-maker machinery seen through an identity functor: what t each
// operation hands to the function for every input kind, treatment and walk.
#include "fxlib/ps_attrib_maker_t.h"

#include "maker_test_util.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using FXLIB::CPSMakerInput;
using FxTest::Bytes;
using FxTest::CMakerGroup;

// F(t) = t: the maker's values are the treated inputs themselves.
struct CIdentity
{
    float operator()(float t) const { return t; }
    // Writes a version and no data, so the other bytes in the envelope test belong to the maker.
    void serial(Util::IMStream& f) { f.serialVersion(1); }
};

// Gives the template a concrete class to test. With the identity as function, a wrong input, cycle
// count, wrap or clamp appears directly in the result.
class CProbeMaker : public FXLIB::CPSAttribMakerT<float, CIdentity>
{
public:
    using CPSAttribMakerT::CPSAttribMakerT;
    // The copy is a new heap object that the caller has to delete.
    CProbeMaker* clone() const override { return new CProbeMaker(*this); }

    // Builds a new input each time, so a call also puts userParamIndex back to its default.
    void configure(int32_t kind, float cycles, bool clamp)
    {
        CPSMakerInput input;
        input.kind = kind;
        setInput(input);
        numCycles = cycles;
        setClampInput(clamp);
    }
};

// Marks output slots before a fill. The value is exact in float and is not expected from any fill
// here, so an equal slot was not written.
constexpr float kUntouched = -1234.5f;

uint32_t bitsOf(float v)
{
    // Copying the bytes is the defined way to see a float's bits; reading it through a uint32_t
    // pointer would break the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// x * c as the makers form it, rounded down.
float cycledDown(float x, float c)
{
    FXLIB::CRoundDownScope scope;
    // The barriers keep the multiplication between the start and the end of the scope. Otherwise
    // the compiler could compute it early, or after the old rounding mode is back, and the last
    // bit could differ.
    FXLIB::roundingBarrier(x);
    float p = x * c;
    FXLIB::roundingBarrier(p);
    return p;
}

// Sends one raw number through a stored particle, a new particle and a fill. Single values and
// fills have separate expectations because they treat some inputs differently, above all at
// exactly 1.
TEST(FunctorMaker, SingleValuesAndFillsByKindAndTreatment)
{
    const float nothing = kUntouched; // the fill writes nothing
    struct Row
    {
        const char* what;
        int32_t kind;
        float cycles;
        bool clamp;
        // Reaches fillValues alone, since the single-value calls have no such argument. For age
        // 1.5 the single value therefore wraps to 0.5 while the fill clamps to 1.
        bool forceClamp;
        // Matters for age fills with one cycle: an age of 1 stays 1 in a mortal group but wraps to
        // 0 in an immortal one.
        bool immortal;
        float raw;
        float single; // valueForParticle
        float fill;   // fillValues
    };
    // Where wrapping applies, a single value keeps exactly 1 but turns 2.0 into 0, while the
    // inverse mass fill turns both into 0. Negative input wraps upwards, so -0.25 becomes 0.75.
    // Clamping limits the top alone: 0.5 * 3 = 1.5 becomes 1, but -0.1 * 3 stays negative. A user
    // parameter of 1.5 with one cycle passes through the fill unchanged unless the clamp is
    // forced.
    const Row rows[] = {
        {"clamp 3 cycles 0.2", CPSMakerInput::InverseMassInput, 3.f, true, false, false, 0.2f,
         cycledDown(0.2f, 3.f), cycledDown(0.2f, 3.f)},
        {"clamp 3 cycles 0.5", CPSMakerInput::InverseMassInput, 3.f, true, false, false, 0.5f, 1.f, 1.f},
        {"clamp has no lower bound", CPSMakerInput::InverseMassInput, 3.f, true, false, false, -0.1f,
         cycledDown(-0.1f, 3.f), cycledDown(-0.1f, 3.f)},
        {"wrap 1.0", CPSMakerInput::InverseMassInput, 1.f, false, false, false, 1.f, 1.f, 0.f},
        {"wrap 2.0", CPSMakerInput::InverseMassInput, 1.f, false, false, false, 2.f, 0.f, 0.f},
        {"wrap 1.25", CPSMakerInput::InverseMassInput, 1.f, false, false, false, 1.25f, 0.25f, 0.25f},
        {"wrap -0.25", CPSMakerInput::InverseMassInput, 1.f, false, false, false, -0.25f, 0.75f, 0.75f},
        {"age 1 mortal", CPSMakerInput::AgeInput, 1.f, false, false, false, 1.f, 1.f, 1.f},
        {"age 1 immortal", CPSMakerInput::AgeInput, 1.f, false, false, true, 1.f, 1.f, 0.f},
        {"forceClamp with cycles 1", CPSMakerInput::AgeInput, 1.f, false, true, true, 1.5f, 0.5f, 1.f},
        {"depth clamped behind, 2 cycles", CPSMakerInput::ViewDepthClampedInput, 2.f, false, false, false,
         -0.5f, 1.f, 0.f},
        {"depth squared clamped behind", CPSMakerInput::ViewDepthSquaredClampedInput, 2.f, true, false, false,
         -0.5f, 1.f, 1.f},
        {"depth squared at -3", CPSMakerInput::ViewDepthSquaredInput, 1.f, false, false, false, -3.f, 1.f,
         1.f},
        {"depth squared at -3, 2 cycles", CPSMakerInput::ViewDepthSquaredInput, 2.f, false, false, false,
         -3.f, 0.f, 0.f},
        {"depth at -0.25", CPSMakerInput::ViewDepthInput, 1.f, false, false, false, -0.25f, 0.25f, 0.25f},
        {"user parameter 1.5", CPSMakerInput::UserParamInput, 1.f, false, false, false, 1.5f, 0.5f, 1.5f},
        {"user parameter 1.5 forced", CPSMakerInput::UserParamInput, 1.f, false, true, false, 1.5f, 0.5f,
         1.f},
        {"cycles just below 1", CPSMakerInput::AgeInput, 0.99999994f, false, false, false, 1.f,
         cycledDown(1.f, 0.99999994f), cycledDown(1.f, 0.99999994f)},
        {"distance 1.25 wraps", CPSMakerInput::DistanceInput, 1.f, false, false, false, 1.25f, 0.25f, 0.25f},
        {"kind 12", 12, 1.f, false, false, false, 0.5f, 0.f, nothing},
        {"kind -1", -1, 1.f, false, false, false, 0.5f, 0.f, nothing},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CMakerGroup fixture(row.immortal);
        fixture.add(row.raw);
        // The input made by configure keeps the default index, so the user parameter rows read
        // parameter 0.
        fixture.system.setUserParam(0, row.raw);
        CProbeMaker maker;
        maker.configure(row.kind, row.cycles, row.clamp);

        EXPECT_EQ(maker.valueForParticle(&fixture.group, 0), row.single);
        FXLIB::CPSNewParticleInfo info;
        info.emitterLocated = &fixture.group;
        // The raw value sits on one axis, so the length of the position or the speed is its
        // absolute value and the new particle can share the stored particle's expectation.
        info.pos = Util::CVector(0.f, row.raw, 0.f);
        info.speed = Util::CVector(row.raw, 0.f, 0.f);
        info.invMass = row.raw;
        info.age = row.raw;
        EXPECT_EQ(maker.valueForNewParticle(info), row.single);

        // The second slot lies just past a count of 1 and catches a fill that writes too far.
        float out[2] = {kUntouched, kUntouched};
        EXPECT_EQ(maker.fillValues(&fixture.group, 0, out, 4, 1, true, 0x10000, row.forceClamp), out);
        EXPECT_EQ(out[0], row.fill);
        EXPECT_EQ(out[1], kUntouched);
    }
}

// The random input as the makers draw it: the draw times 1/32767, rounded
// down, converted to float once.
float randomOf(int draw)
{
    FXLIB::CRoundDownScope scope;
    FXLIB::roundingBarrier(draw);
    // Rounding down keeps the largest draw below 1: 32767 gives 0.99999994, not 1, so a wrap with
    // one cycle leaves it alone.
    float r = static_cast<float>(draw * FXLIB::randomInputScale);
    FXLIB::roundingBarrier(r);
    return r;
}

// With four cycles set, single values still return the plain draw, while a fill multiplies it by 4
// and keeps the fraction.
TEST(FunctorMaker, RandomInputIsUntreatedInSingleValuesAndCycledInFills)
{
    CMakerGroup fixture;
    fixture.add(0.f);
    CProbeMaker maker;
    maker.configure(CPSMakerInput::RandomInput, 4.f, false);

    struct Row
    {
        int draw;
        float single; // r itself
        float fill;   // frac(r * 4)
    };
    // The draw 32767 gives 0.99999994 * 4 = 3.99999976, whose fraction is 0.99999976. The draw
    // 8192 is slightly more than a quarter, so four times it is just above 1 and the wrap takes
    // off exactly 1.
    const Row rows[] = {
        {32767, 0.99999994f, 0.99999976f},
        {0, 0.f, 0.f},
        {8192, randomOf(8192), randomOf(8192) * 4.f - 1.f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.draw);
        FxTest::scriptNextDraw(row.draw);
        EXPECT_EQ(maker.valueForParticle(&fixture.group, 0), row.single);
        // Each operation uses up one draw, so the same number has to be scripted again before the
        // next one.
        FxTest::scriptNextDraw(row.draw);
        EXPECT_EQ(maker.valueForNewParticle(FXLIB::CPSNewParticleInfo()), row.single);

        float out = kUntouched;
        FxTest::scriptNextDraw(row.draw);
        maker.fillValues(&fixture.group, 0, &out, 4, 1, false, 0x10000, false);
        EXPECT_EQ(out, row.fill);
    }

    // One fresh draw per value, whatever the walk: with one cycle the wrap
    // leaves every r (below 1) as it is.
    maker.configure(CPSMakerInput::RandomInput, 1.f, false);
    // Scripting the same draw here and before the fill makes the generator give the same three
    // numbers twice, first to rand15 directly and then to the maker.
    FxTest::scriptNextDraw(32767);
    float expected[3];
    for (float& e : expected)
        e = randomOf(Util::rand15());
    float out[3];
    FxTest::scriptNextDraw(32767);
    // At half a particle per value the walk stands at 3.5, 4 and 4.5, so the last two values share
    // a particle index, yet each must have its own draw.
    maker.fillValues(&fixture.group, 7, out, 4, 3, false, 0x8000, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

// The step is 16.16 fixed point and the walk starts at firstIndex * srcStep. For index 3 and step
// 0x8000 the positions are 1.5, 2, 2.5, 3 and 3.5, which cut down to particles 1, 2, 2, 3 and 3.
TEST(FunctorMaker, WalksReadTheSubSampledParticles)
{
    CMakerGroup fixture; // mortal: ages pass the direct loop unchanged
    // Eighths are exact in float and these stay below 1, so neither clamping nor wrapping changes
    // them and each value names its particle.
    for (int i = 0; i < 8; ++i)
        fixture.add(static_cast<float>(i) / 8.f);
    CProbeMaker maker;
    maker.configure(CPSMakerInput::AgeInput, 1.f, false);

    struct Row
    {
        uint32_t firstIndex;
        uint32_t srcStep;
        std::vector<int> particles;
    };
    const Row rows[] = {
        {3, 0x8000, {1, 2, 2, 3, 3}},
        {4, 0x8000, {2, 2, 3, 3, 4}},
        {4, 0x10000, {4, 5, 6, 7}},
        {1, 0x20000, {2, 4, 6}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.firstIndex << " step " << row.srcStep);
        const uint32_t count = static_cast<uint32_t>(row.particles.size());
        std::vector<float> expected;
        for (int p : row.particles)
            expected.push_back(static_cast<float>(p) / 8.f);

        std::vector<float> once(count);
        maker.fillValues(&fixture.group, row.firstIndex, once.data(), 4, count, false, row.srcStep, false);
        EXPECT_EQ(once, expected);

        // The same walk for the view-depth and length loops (every input is i/8).
        for (int32_t kind : {CPSMakerInput::ViewDepthInput, CPSMakerInput::DistanceInput})
        {
            maker.configure(kind, 1.f, true);
            std::vector<float> other(count);
            maker.fillValues(&fixture.group, row.firstIndex, other.data(), 4, count, false, row.srcStep,
                             false);
            EXPECT_EQ(other, expected) << "kind " << kind;
        }
        // Goes back to the age input for the next row; without this its first fill would run the
        // distance loop again.
        maker.configure(CPSMakerInput::AgeInput, 1.f, false);
    }
}

TEST(FunctorMaker, RepeatedWritesKeepTheirSlots)
{
    CMakerGroup fixture;
    fixture.add(0.25f);
    fixture.add(0.5f);
    CProbeMaker maker;

    // fillValues4, count 2, stride 12: slots at bytes 0, 12, ..., 84.
    std::vector<float> quad(24, kUntouched);
    // Two particles times four copies make eight slots. At 12 bytes, or three floats, per slot
    // they span the 24 floats exactly.
    maker.fillValues4(&fixture.group, 0, quad.data(), 12, 2, 0x10000);
    for (size_t i = 0; i < quad.size(); ++i)
    {
        // Every third float is a slot and the two between must stay untouched. The first four
        // slots end before float 12 and hold particle 0, the rest hold particle 1.
        const float expected = i % 3 != 0 ? kUntouched : (i < 12 ? 0.25f : 0.5f);
        EXPECT_EQ(quad[i], expected) << "float " << i;
    }

    struct Row
    {
        uint32_t count;
        uint32_t numCopies;
        std::vector<float> expected;
    };
    const float u = kUntouched;
    // The largest row writes 2 * 3 = 6 floats, so the seventh shows an overrun. Copies of one
    // particle lie next to each other, and a zero count or zero copies writes nothing.
    const Row rows[] = {
        {2, 3, {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, u}},
        {2, 1, {0.25f, 0.5f, u, u, u, u, u}},
        {2, 0, {u, u, u, u, u, u, u}},
        {0, 3, {u, u, u, u, u, u, u}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "count " << row.count << " copies " << row.numCopies);
        std::vector<float> strip(7, kUntouched);
        maker.fillValuesN(&fixture.group, 0, strip.data(), 4, row.count, row.numCopies, 0x10000);
        EXPECT_EQ(strip, row.expected);
    }

    float single = kUntouched;
    std::vector<float> four(4, kUntouched);
    EXPECT_EQ(maker.fillValues(&fixture.group, 0, &single, 4, 0, false, 0x10000, false), &single);
    maker.fillValues4(&fixture.group, 0, four.data(), 4, 0, 0x10000);
    EXPECT_EQ(single, kUntouched);
    EXPECT_EQ(four, std::vector<float>(4, kUntouched));
}

TEST(FunctorMaker, EveryOperationRestoresTheCallersRounding)
{
    CMakerGroup fixture;
    fixture.add(0.7f);
    CProbeMaker maker;
    maker.configure(CPSMakerInput::ViewDepthInput, 3.f, true);
    float out[4];
    FXLIB::CPSNewParticleInfo info;
    info.emitterLocated = &fixture.group;

    // Both modes differ from the downward mode the makers calculate in, so an operation that fails
    // to restore its caller's mode is noticed.
    for (int outer : {FE_TONEAREST, FE_UPWARD})
    {
        // Stops the test if the mode cannot be set, as the checks after it would then compare with
        // a mode that was never active.
        ASSERT_EQ(std::fesetround(outer), 0);
        maker.valueAt(0.3f);
        EXPECT_EQ(std::fegetround(), outer);
        maker.valueForParticle(&fixture.group, 0);
        EXPECT_EQ(std::fegetround(), outer);
        maker.valueForNewParticle(info);
        EXPECT_EQ(std::fegetround(), outer);
        maker.fillValues(&fixture.group, 0, out, 4, 1, false, 0x10000, false);
        EXPECT_EQ(std::fegetround(), outer);
        maker.fillValues4(&fixture.group, 0, out, 4, 1, 0x10000);
        EXPECT_EQ(std::fegetround(), outer);
        maker.fillValuesN(&fixture.group, 0, out, 4, 1, 2, 0x10000);
        EXPECT_EQ(std::fegetround(), outer);
    }
    // The rounding mode belongs to the thread, so upward rounding left by the loop would carry
    // over into later code.
    std::fesetround(FE_TONEAREST);

    // Nested in a renderer's scope, the renderer's mode survives.
    {
        // The maker's inner scope must bring back the mode it found, here downward, and not simply
        // round to nearest.
        FXLIB::CRoundDownScope renderer;
        maker.fillValues(&fixture.group, 0, out, 4, 1, false, 0x10000, false);
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
        // valueFromInput runs in its caller's mode: 0.2 * 3 rounded down.
        float t = maker.valueFromInput(0.2f);
        FXLIB::roundingBarrier(t);
        // The exact product lies three quarters of the way from 0x3F199999 to the next float,
        // 0x3F19999A. Rounding down gives the first and rounding to nearest gives the second, as
        // checked below.
        EXPECT_EQ(bitsOf(t), 0x3F199999u);
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    // Outside a scope the same product rounds to nearest.
    float input = 0.2f;
    // Keeps the compiler from working out the product from the constant, so the multiplication
    // happens at run time in the current mode.
    FXLIB::roundingBarrier(input);
    EXPECT_EQ(bitsOf(maker.valueFromInput(input)), 0x3F19999Au);
}

// An index above 3 reads parameter 3. The limit applies when the value is fetched, so getInput
// still returns the index that was set, even 0xFFFFFFFF.
TEST(FunctorMaker, UserParameterIndexStartsAtZeroAndIsLimitedToThree)
{
    CMakerGroup fixture;
    fixture.add(0.f);
    for (uint32_t i = 0; i < 4; ++i)
        fixture.system.setUserParam(i, 0.1f * static_cast<float>(i + 1));
    CProbeMaker maker;
    maker.setClampInput(true);
    EXPECT_EQ(maker.getInput().userParamIndex, 0u);

    struct Row
    {
        uint32_t index;
        float expected;
    };
    const Row rows[] = {{0, 0.1f}, {2, 0.3f}, {3, 0.4f}, {4, 0.4f}, {0xFFFFFFFFu, 0.4f}};
    for (const Row& row : rows)
    {
        CPSMakerInput input;
        input.kind = CPSMakerInput::UserParamInput;
        input.userParamIndex = row.index;
        maker.setInput(input);
        EXPECT_EQ(maker.getInput().userParamIndex, row.index);
        EXPECT_EQ(maker.valueForParticle(&fixture.group, 0), row.expected) << row.index;
        float out = 0.f;
        maker.fillValues(&fixture.group, 0, &out, 4, 1, false, 0x10000, false);
        EXPECT_EQ(out, row.expected) << row.index;
    }
}

TEST(FunctorMaker, EnvelopeVersionsAndClampByte)
{
    CProbeMaker maker;
    maker.numCycles = 2.f;
    CPSMakerInput input;
    input.kind = CPSMakerInput::UserParamInput;
    input.userParamIndex = 3;
    maker.setInput(input);
    maker.setClampInput(true);
    // The index follows the kind when the kind is 5. The speed input below writes no index,
    // although 3 is still set in the input, so the clamp byte comes straight after the kind.
    EXPECT_EQ(FxTest::bytesOf(maker), Bytes().u8(2).u8(1).f32(2.f).u8(1).i32(5).u32(3).u8(1).get());
    input.kind = CPSMakerInput::SpeedInput;
    maker.setInput(input);
    EXPECT_EQ(FxTest::bytesOf(maker), Bytes().u8(2).u8(1).f32(2.f).u8(1).i32(3).u8(1).get());

    struct Row
    {
        const char* what;
        Bytes bytes;
        int32_t kind;
        uint32_t index;
        bool clamp;
    };
    // Each maker starts with kind 1 and index 9, so a field that the bytes do not hold shows up as
    // one of these. Version 1 has no index even for kind 5, and version 0 has neither kind nor
    // index. A clamp byte of 2 counts as true.
    const Row rows[] = {
        {"version 2, kind 5", Bytes().u8(2).u8(1).f32(1.f).u8(1).i32(5).u32(2).u8(0), 5, 2, false},
        {"version 2, other kind keeps the index", Bytes().u8(2).u8(1).f32(1.f).u8(1).i32(6).u8(1), 6, 9,
         true},
        {"version 1, kind 5 keeps the index", Bytes().u8(1).u8(1).f32(1.f).u8(1).i32(5).u8(0), 5, 9, false},
        {"version 0 keeps the input", Bytes().u8(0).u8(1).f32(1.f).u8(1).u8(0), 1, 9, false},
        {"clamp byte 02 clamps", Bytes().u8(2).u8(1).f32(1.f).u8(1).i32(0).u8(2), 0, 9, true},
        {"any kind is read", Bytes().u8(2).u8(1).f32(1.f).u8(1).i32(77).u8(0), 77, 9, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CProbeMaker back;
        CPSMakerInput before;
        before.kind = CPSMakerInput::DistanceInput;
        before.userParamIndex = 9;
        back.setInput(before);
        FxTest::readFrom(back, row.bytes.get());
        EXPECT_EQ(back.getInput().kind, row.kind);
        EXPECT_EQ(back.getInput().userParamIndex, row.index);
        EXPECT_EQ(back.getClampInput(), row.clamp);
    }

    // The first form has an unknown outer version 3. The second has a valid outer version but a 2
    // in the nested version byte after it, which must be refused as well.
    const std::vector<uint8_t> refused[] = {
        Bytes().u8(3).u8(1).f32(1.f).u8(1).i32(0).u8(0).get(),
        Bytes().u8(2).u8(2).f32(1.f).u8(1).i32(0).u8(0).get(),
    };
    for (const std::vector<uint8_t>& bytes : refused)
    {
        CProbeMaker back;
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes);
        EXPECT_THROW(back.serial(in), Util::EVersionException);
    }
}

TEST(FunctorMaker, FunctorMakerAnswersItsChoices)
{
    CProbeMaker maker;
    EXPECT_TRUE(maker.hasInputChoice());
    EXPECT_TRUE(maker.hasClampChoice());
    EXPECT_FALSE(maker.hasParticleState);
    EXPECT_EQ(maker.numCycles, 1.f);
    EXPECT_EQ(maker.getInput().kind, CPSMakerInput::AgeInput);
    EXPECT_FALSE(maker.getClampInput());
    // valueAt neither cycles nor clamps.
    maker.numCycles = 3.f;
    maker.setClampInput(true);
    // With the treatment applied, 1.75 * 3 would be clamped to 1 and -2 would become -6, so
    // getting the arguments back shows that it is skipped.
    EXPECT_EQ(maker.valueAt(1.75f), 1.75f);
    EXPECT_EQ(maker.valueAt(-2.f), -2.f);
}
} // namespace
