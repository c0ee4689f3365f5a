// Every blender and gradient survives writing, reading and writing again byte
// for byte, and its clone gives the same values as itself.
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_plane_basis_makers.h"

#include "maker_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using FXLIB::CPlaneBasis;
using FXLIB::CPSMakerInput;
using FxTest::CMakerGroup;
using Util::CRGBA;
using Util::CVector;

// A maker of class M set away from its creator's defaults by `configure`.
template <class M, class Configure> void checkCopies(Configure configure)
{
    using T = typename M::value_type;
    std::unique_ptr<M> maker(static_cast<M*>(M::createInstance()));
    // The same body runs for ten maker classes, so the class name is added to each failure message
    // to tell them apart.
    SCOPED_TRACE(maker->getClassName());
    maker->numCycles = 2.5f;
    CPSMakerInput input;
    // The input is taken from user parameter 2 of the system. The loop below can then choose the
    // input of valueForParticle by setting that parameter.
    input.kind = CPSMakerInput::UserParamInput;
    input.userParamIndex = 2;
    maker->setInput(input);
    maker->setClampInput(true);
    configure(*maker);

    // Clone first: a colour maker's clone keeps its colour order, and the
    // serial below brings the maker itself back to order 0.
    std::unique_ptr<M> clone(maker->clone());
    CMakerGroup fixture;
    for (float u : {0.f, 0.15f, 0.4f, 0.7f, 1.f})
    {
        // The parameter gets the same u that valueAt receives directly, so both ways to a value
        // are compared at the same five points.
        fixture.system.setUserParam(2, u);
        EXPECT_EQ(clone->valueAt(u), maker->valueAt(u)) << u;
        fixture.add(u);
        // The particle just added is the last one, hence the index getSize() - 1.
        EXPECT_EQ(clone->valueForParticle(&fixture.group, fixture.group.getSize() - 1),
                  maker->valueForParticle(&fixture.group, fixture.group.getSize() - 1))
            << u;
    }
    std::vector<T> fromMaker(5), fromClone(5);
    // By now the group holds the five particles added by the loop. The stride of sizeof(T) packs
    // the results, passing false for the no-copy argument asks for them in the vector, and a
    // source step of 0x10000 is 1.0 in 16.16 fixed point, one particle per value.
    maker->fillValues(&fixture.group, 0, fromMaker.data(), sizeof(T), 5, false, 0x10000, false);
    clone->fillValues(&fixture.group, 0, fromClone.data(), sizeof(T), 5, false, 0x10000, false);
    EXPECT_EQ(fromMaker, fromClone);
    // The settings are checked on the clone itself as well, since equal values alone would not
    // show that each of them was copied.
    EXPECT_EQ(clone->getInput().userParamIndex, 2u);
    EXPECT_TRUE(clone->getClampInput());
    EXPECT_EQ(clone->numCycles, 2.5f);

    const std::vector<uint8_t> first = FxTest::bytesOf(*maker);
    // The new object starts from its creator's defaults, which the settings above differ from, so
    // a field that was not read back would be noticed.
    std::unique_ptr<M> back(static_cast<M*>(M::createInstance()));
    FxTest::readFrom(*back, first);
    // Writing the copy again also compares fields that have no check of their own here.
    EXPECT_EQ(FxTest::bytesOf(*back), first);
    EXPECT_EQ(back->getInput().kind, CPSMakerInput::UserParamInput);
    EXPECT_EQ(back->getInput().userParamIndex, 2u);
    // This comparison has to follow the write: by then a colour maker is back at order 0, and its
    // values can be compared with those of the object just read.
    for (float u : {0.f, 0.4f, 1.f})
        EXPECT_EQ(back->valueAt(u), maker->valueAt(u)) << u;
}

TEST(MakerCopies, EveryMakerRoundTripsAndClones)
{
    // The values run through zero, so a lost sign would change the result.
    checkCopies<FXLIB::CPSFloatBlender>([](FXLIB::CPSFloatBlender& m)
                                        { m.getFunctor().setValues(-3.f, 8.f); });
    checkCopies<FXLIB::CPSFloatGradient>(
        [](FXLIB::CPSFloatGradient& m)
        {
            const float keys[3] = {1.f, 5.f, 2.f};
            m.getFunctor().setValues(keys, 3, 3);
        });
    checkCopies<FXLIB::CPSColorBlenderExact>(
        [](FXLIB::CPSColorBlenderExact& m)
        {
            m.getFunctor().setValues(CRGBA(10, 200, 30, 40), CRGBA(250, 6, 70, 255));
            // An order other than 0 makes the clone checks cover the colour order too: a clone
            // that fell back to 0 could give its bytes in another arrangement.
            m.setColorOrder(1);
        });
    checkCopies<FXLIB::CPSColorGradient>(
        [](FXLIB::CPSColorGradient& m)
        {
            // The four channels of each key are not all alike, so mixed-up channels can be told
            // apart.
            const CRGBA keys[3] = {CRGBA(1, 2, 3, 4), CRGBA(200, 100, 0, 255), CRGBA(0, 0, 255, 128)};
            m.getFunctor().setValues(keys, 3, 5);
            m.setColorOrder(1);
        });
    checkCopies<FXLIB::CPSIntBlender>([](FXLIB::CPSIntBlender& m) { m.getFunctor().setValues(-40, 7); });
    // 4000000000 is above the largest int32_t, 2147483647, so passing it through a signed type
    // would be noticed. The range also runs downward, from the large value to 12.
    checkCopies<FXLIB::CPSUIntBlender>([](FXLIB::CPSUIntBlender& m)
                                       { m.getFunctor().setValues(4000000000u, 12); });
    checkCopies<FXLIB::CPSIntGradient>(
        [](FXLIB::CPSIntGradient& m)
        {
            const int32_t keys[3] = {-5, 20, 3};
            m.getFunctor().setValues(keys, 3, 4);
        });
    checkCopies<FXLIB::CPSUIntGradient>(
        [](FXLIB::CPSUIntGradient& m)
        {
            // Again one key lies beyond the signed range, this time in a gradient with the
            // smallest number of keys used here, two.
            const uint32_t keys[2] = {3000000000u, 2};
            m.getFunctor().setValues(keys, 2, 6);
        });
    checkCopies<FXLIB::CPSPlaneBasisBlender>(
        [](FXLIB::CPSPlaneBasisBlender& m) {
            m.getFunctor().setValues(CPlaneBasis(CVector(0.f, 0.f, 1.f)),
                                     CPlaneBasis(CVector(1.f, 1.f, 1.f)));
        });
    checkCopies<FXLIB::CPSPlaneBasisGradient>(
        [](FXLIB::CPSPlaneBasisGradient& m)
        {
            // The middle key is a ready-made library constant, while the outer two are built from
            // a single vector each.
            const CPlaneBasis keys[3] = {CPlaneBasis(CVector(0.f, 0.f, 1.f)), FXLIB::planeBasisOfX,
                                         CPlaneBasis(CVector(0.f, -1.f, 1.f))};
            m.getFunctor().setValues(keys, 3, 4);
        });
}
} // namespace
