/*
 * Checks the default bodies of the attribute maker interface, its stored form, the ownership of
 * nested makers and the colour array operations. One test maker fills only the abstract slots, so
 * that what the base class answers shows through; a second one derives from it and owns an
 * operand. The serial tests write to a memory stream and compare bytes, or read from a stream
 * opened on bytes built by hand. Reading an owned maker creates it by class name, so the class has
 * to be registered before such a read.
 */
#include "fxlib/ps_attrib_maker.h"

#include "fxlib_test_util.h"
#include "util/class_registry.h"

#include <gtest/gtest.h>

namespace
{
using FxTest::Bytes;

// A maker of any value type that only supplies the abstract slots, so the
// interface's own bodies show.
template <class T> class CBareMaker : public FXLIB::CPSAttribMaker<T>
{
public:
    // Goes through the copy constructor, so the base fields numCycles and hasParticleState come
    // along, which the clone check further down relies on.
    CBareMaker* clone() const override { return new CBareMaker(*this); }
    T valueForNewParticle(const FXLIB::CPSNewParticleInfo&) const override { return T(); }
    T valueForParticle(FXLIB::CPSLocated*, uint32_t) const override { return T(); }
    // Writes nothing and hands back the caller's buffer.
    void* fillValues(FXLIB::CPSLocated*, uint32_t, void* dest, uint32_t, uint32_t, bool, uint32_t,
                     bool) const override
    {
        return dest;
    }
    void fillValues4(FXLIB::CPSLocated*, uint32_t, void*, uint32_t, uint32_t, uint32_t) const override {}
    void fillValuesN(FXLIB::CPSLocated*, uint32_t, void*, uint32_t, uint32_t, uint32_t,
                     uint32_t) const override
    {
    }
};

// A maker that owns another one, as composite makers do.
class COwningMaker : public CBareMaker<float>
{
public:
    // The operand is owned; deleting a null one is harmless.
    ~COwningMaker() override { delete operand; }
    // Must equal the name given to registerClass, because the stream writes this name and looks it
    // up again when reading.
    std::string getClassName() const override { return "COwningMaker"; }
    // Returns a fresh maker, not a copy: copying would duplicate the raw operand pointer and both
    // destructors would delete it.
    COwningMaker* clone() const override { return new COwningMaker; }
    void serial(Util::IMStream& f) override
    {
        // The base record comes first and the operand pointer after it. The hand-built bytes below
        // depend on this order.
        FXLIB::CPSAttribMaker<float>::serial(f);
        f.serialOwnedPtr(operand);
    }
    static Util::IStreamable* create() { return new COwningMaker; }

    FXLIB::CPSAttribMaker<float>* operand = nullptr;
};

TEST(PSAttribMaker, InterfaceBodies)
{
    CBareMaker<float> maker;
    EXPECT_EQ(maker.numCycles, 1.f);
    EXPECT_FALSE(maker.hasParticleState);
    EXPECT_EQ(maker.getClassName(), "");
    EXPECT_EQ(maker.valueAt(0.5f), 0.f);
    EXPECT_EQ(maker.getMinValue(), 0.f);
    EXPECT_EQ(maker.getMaxValue(), 0.f);
    EXPECT_FALSE(maker.hasInputChoice());
    EXPECT_FALSE(maker.hasClampChoice());

    FXLIB::CPSMakerInput input;
    input.kind = FXLIB::CPSMakerInput::UserParamInput;
    input.userParamIndex = 2;
    // The interface has no input or clamp of its own, so both setters are accepted without effect
    // and the getters keep their fixed answers. This matches hasInputChoice and hasClampChoice
    // being false.
    maker.setInput(input);
    maker.setClampInput(true);
    EXPECT_EQ(maker.getInput().kind, FXLIB::CPSMakerInput::AgeInput);
    EXPECT_FALSE(maker.getClampInput());

    // Zero of every value type is all bits 0.
    EXPECT_EQ(CBareMaker<Util::CRGBA>().valueAt(1.f), Util::CRGBA(0, 0, 0, 0));
    EXPECT_EQ(CBareMaker<FXLIB::CPlaneBasis>().getMaxValue(), FXLIB::CPlaneBasis());
    EXPECT_EQ(CBareMaker<uint32_t>().getMinValue(), 0u);

    maker.numCycles = 3.f;
    maker.hasParticleState = true;
    std::unique_ptr<FXLIB::CPSAttribMaker<float>> copy(maker.clone());
    EXPECT_EQ(copy->numCycles, 3.f);
    EXPECT_TRUE(copy->hasParticleState);
}

TEST(PSAttribMaker, ValueTypeNames)
{
    EXPECT_STREQ(CBareMaker<float>().getValueTypeName(), "float");
    EXPECT_STREQ(CBareMaker<Util::CRGBA>().getValueTypeName(), "CRGBA");
    // The names are part of the tested behaviour, odd as they look: the signed integer has no name
    // of its own, while the unsigned one is called int32.
    EXPECT_STREQ(CBareMaker<int32_t>().getValueTypeName(), "UNKNOWN");
    EXPECT_STREQ(CBareMaker<uint32_t>().getValueTypeName(), "int32");
    EXPECT_STREQ(CBareMaker<FXLIB::CPlaneBasis>().getValueTypeName(), "CPlaneBasis");
}

TEST(PSAttribMaker, BaseRecordAndInputRecord)
{
    CBareMaker<float> maker;
    maker.numCycles = 2.5f;
    Util::CMemoryStream out;
    maker.serial(out);
    // The base record is five bytes: the version 1 and then numCycles.
    EXPECT_EQ(out.getBuffer(), Bytes().u8(1).f32(2.5f).get());

    CBareMaker<float> back;
    // Set before reading, so the check below shows that serial leaves the flag alone instead of
    // resetting it.
    back.hasParticleState = true;
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    back.serial(in);
    EXPECT_EQ(back.numCycles, 2.5f);
    EXPECT_TRUE(back.hasParticleState); // not stored

    Util::CMemoryStream newer;
    // One above the version written today; a newer record is refused.
    FxTest::openForReading(newer, Bytes().u8(2).f32(1.f).get());
    EXPECT_THROW(back.serial(newer), Util::EVersionException);

    struct Case
    {
        int32_t kind;
        Bytes bytes;
    };
    // The index follows the kind only for a user parameter input. Both cases set the index to 3,
    // so the second shows that it is left out, giving four bytes instead of eight.
    const Case cases[] = {
        {FXLIB::CPSMakerInput::UserParamInput, Bytes().i32(5).u32(3)},
        {FXLIB::CPSMakerInput::SpeedInput, Bytes().i32(3)}, // no index
    };
    for (const Case& c : cases)
    {
        FXLIB::CPSMakerInput input;
        input.kind = c.kind;
        input.userParamIndex = 3;
        Util::CMemoryStream s;
        input.serial(s);
        EXPECT_EQ(s.getBuffer(), c.bytes.get());
    }
}

class OwnedPointer : public ::testing::Test
{
protected:
    // Without this the stream could not create the nested maker from its stored class name.
    void SetUp() override { Util::registerClass("COwningMaker", &COwningMaker::create); }
};

TEST_F(OwnedPointer, RoundTripOfANestedMaker)
{
    COwningMaker outer;
    outer.operand = new COwningMaker;
    outer.operand->numCycles = 4.f;
    Util::CMemoryStream out;
    outer.serial(out);

    COwningMaker back;
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    back.serial(in);
    // An assertion that stops the test, as the next lines dereference the operand.
    ASSERT_NE(back.operand, nullptr);
    EXPECT_EQ(back.operand->numCycles, 4.f);
    // The inner maker had no operand, so a null pointer survives the round trip too.
    EXPECT_EQ(static_cast<COwningMaker*>(back.operand)->operand, nullptr);
}

TEST_F(OwnedPointer, AnObjectAlreadyReadIsRefused)
{
    // Base record, then the operand pointer.
    const int64_t id = 0x1234;
    // The outer record names object 0x1234 as its operand, and that object's own record then names
    // 0x1234 again, so the inner maker would own itself.
    const Bytes selfReference = Bytes().u8(1).f32(1.f).i64(id).str("COwningMaker").u8(1).f32(1.f).i64(id);
    // Two outer records in a row. The first creates the operand, whose own operand is null; the
    // second names the same id, with no class name because the object is already known.
    const Bytes twoHolders = Bytes()
                                 .u8(1)
                                 .f32(1.f)
                                 .i64(id)
                                 .str("COwningMaker")
                                 .u8(1)
                                 .f32(1.f)
                                 .i64(0) // first holder
                                 .u8(1)
                                 .f32(1.f)
                                 .i64(id); // second holder
    {
        COwningMaker top;
        Util::CMemoryStream in;
        FxTest::openForReading(in, selfReference.get());
        EXPECT_THROW(top.serial(in), Util::EStreamFormat);
    } // top deletes what was read: no double delete, no leak
    {
        COwningMaker first, second;
        Util::CMemoryStream in;
        FxTest::openForReading(in, twoHolders.get());
        first.serial(in);
        ASSERT_NE(first.operand, nullptr);
        // Accepting the id would give the operand two owners and a double delete. The second
        // maker's pointer must stay null, and the first remains the only owner.
        EXPECT_THROW(second.serial(in), Util::EStreamFormat);
        EXPECT_EQ(second.operand, nullptr);
    }
}

TEST(ColorArrays, AddModulateSubtractAndModulate)
{
    using Util::CRGBA;
    struct Case
    {
        const char* op;
        CRGBA a, b, expected;
    };
    // Worked per channel. Add: 200 + 100 = 300 becomes 255. Modulate: 255 x 255 >> 8 = 254 and 255
    // x 2 >> 8 = 1, so a full value does not keep the other one intact. Subtract: 100 - 200 stops
    // at 0. Modulate one: (255 + 1) x 2 >> 8 = 2, so here 255 is neutral.
    const Case cases[] = {
        {"add", CRGBA(200, 10, 255, 0), CRGBA(100, 20, 1, 0), CRGBA(255, 30, 255, 0)},         // saturates
        {"modulate", CRGBA(255, 128, 0, 255), CRGBA(255, 255, 255, 2), CRGBA(254, 127, 0, 1)}, // (a b) >> 8
        {"subtract", CRGBA(100, 50, 0, 255), CRGBA(200, 20, 5, 255), CRGBA(0, 30, 0, 0)},
        {"modulate one", CRGBA(255, 128, 0, 255), CRGBA(255, 255, 255, 2),
         CRGBA(255, 128, 0, 2)}, // ((a + 1) b) >> 8
    };
    for (const Case& c : cases)
    {
        CRGBA result[3];
        const CRGBA a[1] = {c.a}, b[1] = {c.b};
        const std::string op = c.op;
        // This variant is a member working on a single colour, so the array checks after it do not
        // apply.
        if (op == "modulate one")
        {
            result[0].modulate(c.a, c.b);
            EXPECT_EQ(result[0], c.expected) << op;
            continue;
        }
        // repeat 2 fills two consecutive slots; the third stays untouched
        result[2] = CRGBA(9, 9, 9, 9);
        if (op == "add")
            Util::addColorArrays(result, a, b, 1, 4, 4, 2);
        else if (op == "modulate")
            Util::modulateColorArrays(result, a, b, 1, 4, 4, 2);
        else
            Util::subtractColorArrays(result, a, b, 1, 4, 4, 2);
        EXPECT_EQ(result[0], c.expected) << op;
        EXPECT_EQ(result[1], c.expected) << op;
        EXPECT_EQ(result[2], CRGBA(9, 9, 9, 9)) << op;
    }

    // A count or a repeat of 0 writes nothing.
    CRGBA untouched[1] = {CRGBA(1, 2, 3, 4)};
    // The sources are not zero, so any write would change the colour being watched.
    const CRGBA one[1] = {CRGBA(100, 100, 100, 100)};
    Util::addColorArrays(untouched, one, one, 0, 4, 4, 3);
    Util::modulateColorArrays(untouched, one, one, 1, 4, 4, 0);
    Util::subtractColorArrays(untouched, one, one, 0, 4, 4, 0);
    EXPECT_EQ(untouched[0], CRGBA(1, 2, 3, 4));
}
} // namespace
