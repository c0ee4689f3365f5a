/*
 * Tests the makers that store one value for each particle, using a scripted source so that the
 * stored numbers are known in advance. A creation notice asks the source when the record names an
 * emitter and otherwise stores the default; deletion moves the last value into the gap, and
 * capacity notices pad or cut the array. Fills then read the stored array by index, with the
 * default past its end. The remaining tests cover colour order and the serial form; reading by
 * class name needs the static registration object to have run first.
 */
#include "fxlib/ps_memory_makers.h"

#include "fxlib/ps_attrib_maker_register.h"
#include "maker2_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace FXLIB;
using FxTest::CFakeMaker;
using FxTest::CMakerCall;

namespace
{
struct RegisterMakers
{
    RegisterMakers() { registerAttribMakers(); }
} registerMakersOnce;

// A creation record that names an emitter.
CPSNewParticleInfo emitted()
{
    // The record keeps only a pointer, so the emitter is static and still exists after the return.
    // Calls share it, as only its presence matters here.
    static CPSLocated emitter;
    CPSNewParticleInfo info;
    info.emitterLocated = &emitter;
    return info;
}

// A source whose successive valueForNewParticle answers are `values`.
template <class T>
CFakeMaker<T>* scriptedSource(std::vector<T> values, std::vector<CMakerCall>* log = nullptr,
                              bool state = false)
{
    // The position is held through a shared pointer because the function object may be copied;
    // copies then go on through one sequence. The modulo starts the list again after its last
    // value, so the list must not be empty.
    auto next = std::make_shared<size_t>(0);
    return new CFakeMaker<T>(
        "source", log, [values, next](uint32_t) { return values[(*next)++ % values.size()]; }, state);
}

template <class T> std::vector<T> stored(const CPSAttribMakerMemoryBase<T>& m)
{
    return std::vector<T>(m.getValues().begin(), m.getValues().end());
}

// Feeds the inputs one creation at a time and compares the bounds after each, so expected needs a
// pair for every input.
template <class M, class T> void checkBounds(std::vector<T> inputs, std::vector<std::pair<T, T>> expected)
{
    M maker;
    maker.setSourceMaker(scriptedSource<T>(inputs));
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        maker.onParticleCreated(emitted());
        EXPECT_EQ(maker.getMinValue(), expected[i].first) << i;
        EXPECT_EQ(maker.getMaxValue(), expected[i].second) << i;
    }
}
} // namespace

TEST(MemoryMaker, RunningBoundsWidenAndResetButNeverNarrow)
{
    // The 3 sets both bounds, the 1 lowers the minimum, and the 2 lies between them and changes
    // nothing.
    checkBounds<CPSFloatMemory, float>({3.f, 1.f, 2.f}, {{3.f, 3.f}, {1.f, 3.f}, {1.f, 3.f}});
    checkBounds<CPSIntMemory, int32_t>({5, -3, 7}, {{5, 5}, {-3, 5}, {-3, 7}});
    // 4294967293 has the bits of -3. As an unsigned value it must raise the maximum; a signed
    // comparison would lower the minimum instead.
    checkBounds<CPSUIntMemory, uint32_t>({5u, 4294967293u, 7u},
                                         {{5u, 5u}, {5u, 4294967293u}, {5u, 4294967293u}});

    CPSIntMemory maker;
    // Before any store both bounds are the default value.
    maker.setDefaultValue(6);
    EXPECT_EQ(maker.getMinValue(), 6);
    EXPECT_EQ(maker.getMaxValue(), 6);
    maker.setSourceMaker(scriptedSource<int32_t>({5, -3, 7, 40}));
    for (int i = 0; i < 3; ++i)
        maker.onParticleCreated(emitted());
    // The 7 moves into slot 1, leaving 5 and 7, yet the minimum stays at the removed value: bounds
    // are not recomputed on deletion.
    maker.onParticleDeleted(1); // the -3
    EXPECT_EQ(maker.getMinValue(), -3);
    maker.onParticleDeleted(0);
    maker.onParticleDeleted(0);
    maker.onParticleCreated(emitted()); // alone again: reset
    EXPECT_EQ(maker.getMinValue(), 40);
    EXPECT_EQ(maker.getMaxValue(), 40);
    maker.setDefaultValue(-100); // changes later additions only
    EXPECT_EQ(maker.getMinValue(), 40);
    EXPECT_EQ(stored(maker), std::vector<int32_t>{40});
}

TEST(MemoryMaker, CreationAsksTheSourceOnlyForEmittedParticles)
{
    std::vector<CMakerCall> log;
    CPSFloatMemory maker;
    EXPECT_TRUE(maker.hasParticleState);
    maker.onParticleCreated(CPSNewParticleInfo()); // no source yet
    maker.setSourceMaker(scriptedSource<float>({8.f}, &log, true));
    maker.onParticleCreated(CPSNewParticleInfo()); // no emitter: default, source told
    maker.onParticleCreated(emitted());
    // The first two creations store the float default 0, and only the third asks the source. The
    // log therefore has no entry for the first, one for the second and two for the third.
    EXPECT_EQ(stored(maker), (std::vector<float>{0.f, 0.f, 8.f}));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].what, "created");
    EXPECT_EQ(log[1].what, "created"); // told before it is asked
    EXPECT_EQ(log[2].what, "new");
    // The maker's own single value for a new particle is the default.
    EXPECT_EQ(maker.valueForNewParticle(emitted()), 0.f);
    EXPECT_EQ(maker.valueForParticle(nullptr, 2), 8.f);
    // Index 5 lies past the three stored values and gives the default. The group may be null
    // because the answer depends on the index alone.
    EXPECT_EQ(maker.valueForParticle(nullptr, 5), 0.f);
}

TEST(MemoryMaker, RemovalMovesTheLastValueAndIgnoresIndicesPastTheEnd)
{
    struct Row
    {
        uint32_t index;
        std::vector<int32_t> left;
    };
    // From 1 2 3, removing index 0 copies the 3 over the 1, and removing index 2 only shortens the
    // array. Index 5 removes nothing, but the source is still told.
    const Row rows[] = {{0, {3, 2}}, {1, {1, 3}}, {2, {1, 2}}, {5, {1, 2, 3}}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.index);
        std::vector<CMakerCall> log;
        CPSIntMemory maker;
        maker.setSourceMaker(scriptedSource<int32_t>({1, 2, 3}, &log, true));
        for (int i = 0; i < 3; ++i)
            maker.onParticleCreated(emitted());
        log.clear();
        maker.onParticleDeleted(r.index);
        EXPECT_EQ(stored(maker), r.left);
        ASSERT_EQ(log.size(), 1u); // forwarded after the removal
        EXPECT_EQ(log[0].what, "deleted");
    }
}

TEST(MemoryMaker, CapacityPadsWithTheDefaultCutsFromTheEndAndStopsWhenRefused)
{
    std::vector<CMakerCall> log;
    CPSFloatMemory maker;
    maker.setDefaultValue(2.5f);
    maker.setSourceMaker(scriptedSource<float>({1.f}, &log, true));
    // The arguments are the maximum size and then the particle count. Padding uses the default 2.5
    // and does not ask the source, whose scripted answer would be 1.
    maker.onCapacityChanged(10, 3);
    EXPECT_EQ(stored(maker), (std::vector<float>{2.5f, 2.5f, 2.5f}));
    EXPECT_EQ(maker.getValues().getMaxSize(), 10u);
    EXPECT_EQ(maker.getMinValue(), 2.5f); // padding does not set the bounds
    maker.onCapacityChanged(10, 1);
    EXPECT_EQ(stored(maker), std::vector<float>{2.5f});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].what, "capacity");
    EXPECT_EQ(log[1].firstIndex, 10u);
    EXPECT_EQ(log[1].count, 1u);

    // A count above what the array accepts stops at the first refusal.
    maker.onCapacityChanged(4, 9);
    EXPECT_EQ(maker.getValues().getSize(), 4u);
    // Full at maxSize 4: the fifth value is refused.
    maker.onParticleCreated(emitted());
    EXPECT_EQ(maker.getValues().getSize(), 4u);

    // A fresh maker (maxSize 1) accepts any number of values.
    CPSFloatMemory fresh;
    for (int i = 0; i < 5; ++i)
        fresh.onParticleCreated(CPSNewParticleInfo());
    EXPECT_EQ(fresh.getValues().getSize(), 5u);
}

TEST(MemoryMaker, FillsCopyOrHandOutTheStoredArray)
{
    CPSIntMemory maker;
    maker.setDefaultValue(-1);
    maker.setSourceMaker(scriptedSource<int32_t>({0, 1, 2, 3, 4, 5}));
    for (int i = 0; i < 6; ++i)
        maker.onParticleCreated(emitted());
    const int32_t* own = maker.getValues().data();

    int32_t dest[16];
    std::fill(std::begin(dest), std::end(dest), 99);
    // Packed, every particle, allowed: the stored array itself.
    EXPECT_EQ(maker.fillValues(nullptr, 2, dest, 4, 3, true, 0x10000, false), own + 2);
    EXPECT_EQ(dest[0], 99);
    // Not allowed, a wider stride, a sub-sampled step, or a run past the end: copies.
    EXPECT_EQ(maker.fillValues(nullptr, 2, dest, 4, 3, false, 0x10000, false), dest);
    EXPECT_EQ(std::vector<int32_t>(dest, dest + 3), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(maker.fillValues(nullptr, 1, dest, 8, 2, true, 0x10000, false), dest);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[2], 2);
    // The step is 16.16 fixed point, so 0x8000 is one half, and the start index is scaled too: 2
    // becomes 1, then 1.5, 2, 2.5 and 3, whose whole parts give 1 1 2 2 3.
    EXPECT_EQ(maker.fillValues(nullptr, 2, dest, 4, 5, true, 0x8000, false), dest);
    EXPECT_EQ(std::vector<int32_t>(dest, dest + 5), (std::vector<int32_t>{1, 1, 2, 2, 3}));
    // Particles 4 and 5 are stored; 6 and 7 are past the end and get the default -1.
    EXPECT_EQ(maker.fillValues(nullptr, 4, dest, 4, 4, true, 0x10000, false), dest);
    EXPECT_EQ(std::vector<int32_t>(dest, dest + 4), (std::vector<int32_t>{4, 5, -1, -1}));
    // Count 0: the destination, untouched.
    dest[0] = 99;
    EXPECT_EQ(maker.fillValues(nullptr, 0, dest, 4, 0, true, 0x10000, false), dest);
    EXPECT_EQ(dest[0], 99);

    std::fill(std::begin(dest), std::end(dest), 99);
    maker.fillValues4(nullptr, 0, dest, 4, 2, 0x10000);
    EXPECT_EQ(std::vector<int32_t>(dest, dest + 9), (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1, 1, 99}));
    std::fill(std::begin(dest), std::end(dest), 99);
    // Three particles at half steps from index 2 read the values 1, 1 and 2, each written twice;
    // the seventh slot keeps 99.
    maker.fillValuesN(nullptr, 2, dest, 4, 3, 2, 0x8000);
    EXPECT_EQ(std::vector<int32_t>(dest, dest + 7), (std::vector<int32_t>{1, 1, 1, 1, 2, 2, 99}));
    maker.fillValuesN(nullptr, 0, dest, 4, 3, 0, 0x10000);
    maker.fillValues4(nullptr, 0, dest, 4, 0, 0x10000);
    EXPECT_EQ(dest[0], 1);
}

TEST(MemoryMaker, PlaneBasisMemoryDefaultsAndHandsOutPackedBases)
{
    using V = Util::CVector;
    CPSPlaneBasisMemory maker;
    const CPlaneBasis start(V(0, 1, 0), V(-1, 0, 0));
    EXPECT_EQ(maker.getDefaultValue(), start);
    EXPECT_EQ(maker.valueForNewParticle(emitted()), start);
    EXPECT_EQ(maker.valueForParticle(nullptr, 0), start);
    // With nothing stored the minimum is a default-constructed basis, unlike the integer memory,
    // which gives its default value.
    EXPECT_EQ(maker.getMinValue(), CPlaneBasis());

    const CPlaneBasis other(V(1, 0, 0), V(0, 1, 0));
    maker.setSourceMaker(scriptedSource<CPlaneBasis>({other}));
    maker.onParticleCreated(emitted());
    maker.onParticleCreated(CPSNewParticleInfo());
    CPlaneBasis dest[2];
    EXPECT_EQ(maker.fillValues(nullptr, 0, dest, 24, 2, true, 0x10000, false), maker.getValues().data());
    unsigned char wide[2 * 28] = {};
    // A basis is 24 bytes, so a stride of 28 is not packed and forces a copy although handing out
    // the array is allowed. The second basis is then read with memcpy, as a byte buffer need not
    // be aligned for it.
    EXPECT_EQ(maker.fillValues(nullptr, 0, wide, 28, 2, true, 0x10000, false), static_cast<void*>(wide));
    CPlaneBasis second;
    std::memcpy(&second, wide + 28, sizeof second);
    EXPECT_EQ(second, start);

    maker.setSourceMaker(nullptr);
    std::unique_ptr<CPSPlaneBasisMemory> read(FxTest::roundTrip(&maker));
    EXPECT_EQ(read->getSourceMaker(), nullptr);
    EXPECT_EQ(stored(*read), (std::vector<CPlaneBasis>{other, start}));
    EXPECT_EQ(read->getDefaultValue(), start);
}

TEST(MemoryMaker, ColourOrderConvertsKeptColoursAndReachesTheSource)
{
    std::vector<CMakerCall> log;
    CPSColorMemory maker;
    EXPECT_EQ(maker.getDefaultValue(), Util::CRGBA::White);
    maker.onParticleCreated(CPSNewParticleInfo());
    EXPECT_EQ(maker.valueForParticle(nullptr, 0), Util::CRGBA::White);

    CPSColorMemory colours;
    colours.setSourceMaker(scriptedSource<Util::CRGBA>({Util::CRGBA::Red, Util::CRGBA::Green}, &log));
    colours.onParticleCreated(emitted());
    colours.onParticleCreated(emitted());
    colours.setColorOrder(1);
    // Order 1 swaps red and blue: the stored Red turns to Blue and Green stays the same.
    EXPECT_EQ(stored(colours), (std::vector<Util::CRGBA>{Util::CRGBA::Blue, Util::CRGBA::Green}));
    colours.setColorOrder(1); // no change, still passed on
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].what, "order");
    EXPECT_EQ(log[3].what, "order");
    EXPECT_EQ(log[3].firstIndex, 1u);

    // The default speaks order 0 at its borders and is held in the maker's order.
    colours.setDefaultValue(Util::CRGBA::Red);
    EXPECT_EQ(colours.getDefaultValue(), Util::CRGBA::Red);
    EXPECT_EQ(colours.valueForNewParticle(emitted()), Util::CRGBA::Blue);
    std::unique_ptr<CPSColorMemory> copy(colours.clone());
    EXPECT_EQ(copy->getColorOrder(), 1u);
    EXPECT_EQ(copy->getDefaultValue(), Util::CRGBA::Red);
    EXPECT_EQ(copy->valueForParticle(nullptr, 0), Util::CRGBA::Blue);

    // Written in order 0, as R, G, B, A bytes; the maker is left in order 0.
    CPSColorMemory plain;
    plain.setDefaultValue(Util::CRGBA(0x10, 0x20, 0x30, 0x40));
    plain.onParticleCreated(CPSNewParticleInfo());
    plain.setColorOrder(1);
    const std::vector<uint8_t> bytes = FxTest::serialBytes(plain);
    EXPECT_EQ(plain.getColorOrder(), 0u);
    // After the leading fields and the null source id come the array, with maximum size and count
    // 1, and then the default. Left in order 1, the colour bytes would be 30 20 10 40.
    EXPECT_EQ(bytes, FxTest::Bytes()
                         .u8(1)
                         .u8(1)
                         .f32(1.f)
                         .i64(0)
                         .u8(5)
                         .u32(1)
                         .u32(1)
                         .raw("\x10\x20\x30\x40", 4)
                         .raw("\x10\x20\x30\x40", 4)
                         .get());
}

TEST(MemoryMaker, SerialRoundTripRebuildsBoundsAndRefusesBadStreams)
{
    auto* source = new CPSFloatMemory;
    source->setDefaultValue(0.25f);
    CPSFloatMemory maker;
    maker.numCycles = 2.f;
    maker.setSourceMaker(source);
    maker.onCapacityChanged(8, 0);
    maker.setSourceMaker(scriptedSource<float>({3.f, 1.f, 2.f}));
    for (int i = 0; i < 3; ++i)
        maker.onParticleCreated(emitted());
    // Leaves 3 and 2, while the running minimum of this maker stays at the deleted 1. The copy
    // read below has 2, which shows that bounds are rebuilt from the stored values.
    maker.onParticleDeleted(1);
    maker.setSourceMaker(source = new CPSFloatMemory);
    source->setDefaultValue(0.25f);
    maker.setDefaultValue(9.f);

    std::unique_ptr<CPSFloatMemory> read(FxTest::roundTrip(&maker));
    EXPECT_EQ(read->numCycles, 2.f);
    EXPECT_EQ(stored(*read), (std::vector<float>{3.f, 2.f}));
    EXPECT_EQ(read->getValues().getMaxSize(), 8u);
    EXPECT_EQ(read->getDefaultValue(), 9.f);
    EXPECT_EQ(read->getMinValue(), 2.f); // recomputed from what was read
    EXPECT_EQ(read->getMaxValue(), 3.f);
    ASSERT_NE(read->getSourceMaker(), nullptr);
    EXPECT_NE(read->getSourceMaker(), source);
    EXPECT_EQ(read->getSourceMaker()->valueForNewParticle(CPSNewParticleInfo()), 0.25f);

    // A clone owns its own source.
    std::unique_ptr<CPSFloatMemory> copy(read->clone());
    EXPECT_NE(copy->getSourceMaker(), read->getSourceMaker());
    // Destroying the maker that was cloned first makes the next two checks depend on the clone
    // alone.
    read.reset();
    EXPECT_EQ(copy->getSourceMaker()->valueForNewParticle(CPSNewParticleInfo()), 0.25f);
    EXPECT_EQ(copy->getMaxValue(), 3.f);

    // Newer versions are refused.
    CPSFloatMemory target;
    EXPECT_THROW(FxTest::readBytes(target, FxTest::Bytes().u8(2).get()), Util::EVersionException);
    // The first version byte is accepted here and the second, nested one is refused.
    EXPECT_THROW(FxTest::readBytes(target, FxTest::Bytes().u8(1).u8(2).get()), Util::EVersionException);

    // A memory maker that is its own source is refused.
    const std::vector<uint8_t> self =
        FxTest::Bytes().i64(42).str("CPSFloatMemory").u8(1).u8(1).f32(1.f).i64(42).get();
    // Id 42 names the maker being read, and the source field repeats it, so the reader meets the
    // maker inside itself.
    Util::CMemoryStream in;
    FxTest::openForReading(in, self);
    CPSAttribMaker<float>* loop = nullptr;
    EXPECT_THROW(in.serialOwnedPtr(loop), Util::EStreamFormat);
    delete loop;
}
