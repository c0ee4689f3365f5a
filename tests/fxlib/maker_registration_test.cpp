/*
 * Checks that the makers registered by registerAttribMakers can be created from their class names,
 * then written and read back through owning pointers. Registration happens in the constructor of a
 * static object, before gtest starts a test, because creation and polymorphic reads look classes
 * up by name. The table test feeds its rows to checkRoundTrip, which compares two serial images.
 * The later tests cover refused input and a product of nested makers that is written, read, driven
 * by notices and cloned.
 */
#include "fxlib/ps_attrib_maker_register.h"

#include "fxlib/ps_bin_op_makers.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_memory_makers.h"
#include "maker2_test_util.h"
#include "util/class_registry.h"
#include "util/rand15.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace FXLIB;
using FxTest::Bytes;

namespace
{
struct RegisterMakers
{
    RegisterMakers() { registerAttribMakers(); }
} registerMakersOnce;

// A maker of the named class, written through an owning pointer and read
// back by name; the two serial images must be equal.
template <class T> void checkRoundTrip(const std::string& name)
{
    std::unique_ptr<Util::IStreamable> created(Util::createClassInstance(name));
    // The cast gives null when the name is registered for a class of another value type. ASSERT_NE
    // then leaves only this helper, so the calling loop still goes on to its next row.
    auto* maker = dynamic_cast<CPSAttribMaker<T>*>(created.get());
    ASSERT_NE(maker, nullptr) << name;
    EXPECT_EQ(maker->numCycles, 1.f);
    Util::CMemoryStream out;
    out.serialOwnedPtr(maker);
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    CPSAttribMaker<T>* read = nullptr;
    in.serialOwnedPtr(read);
    std::unique_ptr<CPSAttribMaker<T>> owned(read);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(in.getBytesLeft(), 0u);
    EXPECT_EQ(read->getClassName(), name);
    Util::CMemoryStream again;
    again.serialOwnedPtr(read);
    // Ids differ (they are addresses); the bytes after the first id agree.
    ASSERT_EQ(again.getBuffer().size(), out.getBuffer().size());
    // The id is an int64, hence the 8 bytes skipped. This form of std::equal takes no end for the
    // second range, so the sizes must have been asserted equal first.
    EXPECT_TRUE(std::equal(out.getBuffer().begin() + 8, out.getBuffer().end(), again.getBuffer().begin() + 8))
        << name;
}
} // namespace

TEST(MakerRegistration, EveryMakerIsCreatedByItsNameAndReadsBack)
{
    struct Row
    {
        const char* name;
        const char* valueType;
    };
    // registerAttribMakers order: integer, float, colour, plane basis.
    const Row rows[] = {
        {"CPSIntBlender", "UNKNOWN"},
        {"CPSIntMemory", "UNKNOWN"},
        {"CPSIntBinOp", "UNKNOWN"},
        {"CPSIntGradient", "UNKNOWN"},
        {"CPSUIntBlender", "int32"},
        {"CPSUIntMemory", "int32"},
        {"CPSUIntBinOp", "int32"},
        {"CPSUIntGradient", "int32"},
        {"CPSFloatBlender", "float"},
        {"CPSFloatGradient", "float"},
        {"CPSFloatMemory", "float"},
        {"CPSFloatBinOp", "float"},
        {"CPSFloatCurve", "float"},
        {"CPSColorBlender", "CRGBA"},
        {"CPSColorMemory", "CRGBA"},
        {"CPSColorBinOp", "CRGBA"},
        {"CPSColorBlenderExact", "CRGBA"},
        {"CPSColorGradient", "CRGBA"},
        {"CPSPlaneBasisBlender", "CPlaneBasis"},
        {"CPSPlaneBasisGradient", "CPlaneBasis"},
        {"CPSPlaneBasisMemory", "CPlaneBasis"},
        {"CPSPlaneBasisBinOp", "CPlaneBasis"},
        {"CPSPlaneBasisFollowSpeed", "CPlaneBasis"},
        {"CPSBasisSpinner", "CPlaneBasis"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::unique_ptr<Util::IStreamable> created(Util::createClassInstance(r.name));
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->getClassName(), r.name);
        auto* base = dynamic_cast<CPSAttribMakerBase*>(created.get());
        ASSERT_NE(base, nullptr);
        EXPECT_STREQ(base->getValueTypeName(), r.valueType);
        const std::string type = r.valueType;
        // The strings are what the makers report, not C++ type names: signed makers answer UNKNOWN
        // and unsigned ones int32. Swapping the two branches would make the cast in checkRoundTrip
        // give null.
        if (type == "UNKNOWN")
            checkRoundTrip<int32_t>(r.name);
        else if (type == "int32")
            checkRoundTrip<uint32_t>(r.name);
        else if (type == "float")
            checkRoundTrip<float>(r.name);
        else if (type == "CRGBA")
            checkRoundTrip<Util::CRGBA>(r.name);
        else
            checkRoundTrip<CPlaneBasis>(r.name);
    }
}

TEST(MakerRegistration, UnknownNamesAndMakersOfAnotherValueTypeAreRefused)
{
    try
    {
        // One letter is missing from a registered name. The call must throw, not return null, and
        // FAIL leaves the test if it returns at all.
        Util::createClassInstance("CPSFloatBlendr");
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unknow class :CPSFloatBlendr");
    }

    std::unique_ptr<Util::IStreamable> colour(Util::createClassInstance("CPSColorBlender"));
    Util::CMemoryStream out;
    Util::IStreamable* colourPointer = colour.get();
    out.serialOwnedPtr(colourPointer);
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    CPSAttribMaker<float>* read = nullptr;
    // The stream holds a colour maker while the pointer asks for a float maker. The mismatch must
    // be found while reading, and the pointer must keep its null, so that there is nothing for the
    // caller to free.
    EXPECT_THROW(in.serialOwnedPtr(read), Util::EStreamFormat);
    EXPECT_EQ(read, nullptr);
}

TEST(MakerRegistration, ANestedMakerSurvivesWritingReadingNoticesAndCloning)
{
    // Product of a memory over a random blender and an age gradient.
    auto* blender = new CPSFloatBlender(2.f, 6.f, 1.f);
    CPSMakerInput random;
    random.kind = CPSMakerInput::RandomInput;
    blender->setInput(random);
    auto* memory = new CPSFloatMemory;
    memory->setSourceMaker(blender);
    auto* gradient = new CPSFloatGradient;
    const float keys[] = {1.f, 3.f, 2.f};
    gradient->getFunctor().setValues(keys, 3, 4);
    auto original = std::make_unique<CPSFloatBinOp>();
    original->setOperator(Product);
    original->setOperands(memory, gradient);

    Util::CMemoryStream out;
    CPSAttribMaker<float>* originalPointer = original.get();
    out.serialOwnedPtr(originalPointer);
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    CPSAttribMaker<float>* readMaker = nullptr;
    in.serialOwnedPtr(readMaker);
    std::unique_ptr<CPSAttribMaker<float>> read(readMaker);
    ASSERT_EQ(read->getClassName(), "CPSFloatBinOp");

    // Drive both through the same notices with the same random draws.
    CPSLocated group;
    CPSNewParticleInfo info;
    info.emitterLocated = &group;
    // Seeding first gives both makers the same draws. Creation fills slots 0 to 5; deleting 1
    // moves the last value there, giving 0 5 2 3 4, deleting 4 drops the end, and the final
    // capacity call cuts to 0 5 2, one value for each of the three particles.
    auto drive = [&](CPSAttribMaker<float>& maker)
    {
        Util::srand15(99);
        maker.onCapacityChanged(16, 0);
        for (int i = 0; i < 6; ++i)
            maker.onParticleCreated(info);
        maker.onParticleDeleted(1);
        maker.onParticleDeleted(4);
        maker.onCapacityChanged(3, 3);
    };
    for (int i = 0; i < 3; ++i)
        FXLIB::CPSLocatedTestAccess::appendParticle(group, Util::CVector(), Util::CVector(), 1.f,
                                                    0.3f * float(i));
    drive(*original);
    drive(*read);
    auto values = [&](const CPSAttribMaker<float>& maker)
    {
        std::vector<float> v(3);
        maker.fillValues(&group, 0, v.data(), 4, 3, false, 0x10000, false);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(maker.valueForParticle(&group, i), v[i]);
        return v;
    };
    const std::vector<float> expected = values(*original);
    EXPECT_EQ(values(*read), expected);
    // Values are products of a stored random blend in [2, 6] and a gradient entry.
    for (float v : expected)
    {
        // The bounds are 2 x 1 and 6 x 3, the extremes of the blend and the gradient keys.
        EXPECT_GE(v, 2.f);
        EXPECT_LE(v, 18.f);
    }
    EXPECT_NE(expected[0], expected[1]);

    std::unique_ptr<CPSAttribMaker<float>> copy(original->clone());
    // The clone is evaluated after its original is gone, so a shared operand or stored array would
    // show up here.
    original.reset();
    EXPECT_EQ(values(*copy), expected);
}
