/*
 * These tests drive CPSValueArray through its index-based calls and its serial form. Helpers copy
 * the live elements into a vector and feed hand-built bytes through a memory stream, so a test can
 * compare the array, its maximum size and the bytes left over. The read cases set out the layout
 * of each version byte from 0 to 5, and the last test gives headers whose count or maximum is
 * refused. Arrays start with a maximum of 1, which the insert and read tests rely on.
 */
#include "fxlib/ps_value_array.h"

#include "fxlib_test_util.h"

#include <gtest/gtest.h>

namespace
{
using FXLIB::CPSValueArray;
using FxTest::Bytes;

// Copies only the range from begin to end, so spare capacity never takes part in a comparison.
template <class T> std::vector<T> contents(const CPSValueArray<T>& a)
{
    return std::vector<T>(a.begin(), a.end());
}

// Reads through a fresh stream. If serial throws, the exception passes through to the caller and
// bytesLeft is not written.
template <class T> void read(CPSValueArray<T>& a, const Bytes& bytes, uint64_t* bytesLeft = nullptr)
{
    Util::CMemoryStream stream;
    FxTest::openForReading(stream, bytes.get());
    a.serial(stream);
    if (bytesLeft)
        *bytesLeft = stream.getBytesLeft();
}

TEST(PSValueArray, InsertRefusesOnlyWhenFullAboveOne)
{
    CPSValueArray<int32_t> one;
    EXPECT_EQ(one.getMaxSize(), 1u);
    EXPECT_EQ(one.insert(7), 0);
    EXPECT_EQ(one.insert(8), 1); // a maximum of 1 never refuses
    EXPECT_EQ(one.getSize(), 2u);

    // A maximum of 0 does not refuse the first insert either; the element goes in at index 0.
    CPSValueArray<int32_t> zero;
    zero.setMaxSize(0);
    EXPECT_EQ(zero.insert(1), 0);

    CPSValueArray<int32_t> four;
    four.setMaxSize(4);
    // insert returns the index of the new element, so four inserts give 0 to 3. The fifth finds
    // the size equal to the maximum of 4, returns -1 and leaves the contents alone.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(four.insert(i), i);
    EXPECT_EQ(four.insert(99), -1);
    EXPECT_EQ(contents(four), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(PSValueArray, RemoveMovesTheLastIntoTheHole)
{
    CPSValueArray<float> a;
    for (float v : {10.f, 11.f, 12.f, 13.f})
        a.insert(v);
    // Removing index 1 of {10, 11, 12, 13} puts 13 there and drops the last slot. Order is not
    // kept, and an index held for the last element is stale afterwards.
    a.remove(1);
    EXPECT_EQ(contents(a), (std::vector<float>{10.f, 13.f, 12.f}));
    a.remove(2); // the last: nothing moves
    EXPECT_EQ(contents(a), (std::vector<float>{10.f, 13.f}));

    a.reserve(64);
    // The capacity is read back instead of being assumed to be 64, since reserve may round up.
    const uint32_t reserved = a.capacity();
    a.reserve(2);
    EXPECT_EQ(a.capacity(), reserved); // never shrinks
}

TEST(PSValueArray, ReadsEveryVersion)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::vector<int32_t> before;
        uint32_t maxSize;
        // What should be left after reading over `before`. Version 5 holds maximum, count,
        // elements. Version 4 has the same layout but keeps no more than the maximum: count 3 with
        // maximum 2 keeps {4, 5}. Version 3 adds a number k after the count n and keeps the
        // smaller of the two, so k = 5 with n = 2 keeps both. Version 1 has an extra leading word
        // and appends to what was there. Versions 0 and 2 carry nothing and change nothing.
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"v5 replaces", Bytes().u8(5).u32(8).u32(2).i32(4).i32(5), {1, 2, 3}, 8, {4, 5}},
        {"v5 ignores maxSize", Bytes().u8(5).u32(2).u32(3).i32(4).i32(5).i32(6), {}, 2, {4, 5, 6}},
        {"v4 keeps maxSize", Bytes().u8(4).u32(2).u32(3).i32(4).i32(5).i32(6), {1}, 2, {4, 5}},
        {"v3 keeps k", Bytes().u8(3).u32(9).u32(3).u32(1).i32(4).i32(5).i32(6), {1}, 9, {4}},
        {"v3 k above n", Bytes().u8(3).u32(9).u32(2).u32(5).i32(4).i32(5), {}, 9, {4, 5}},
        {"v1 appends", Bytes().u8(1).u32(0xFFFF).u32(6).u32(2).i32(4).i32(5), {1}, 6, {1, 4, 5}},
        {"v2 nothing", Bytes().u8(2), {1}, 1, {1}},
        {"v0 nothing", Bytes().u8(0), {1}, 1, {1}},
    };
    for (const Case& c : cases)
    {
        CPSValueArray<int32_t> a;
        // Up to three values go in under the default maximum of 1, which works because that
        // maximum never refuses.
        for (int32_t v : c.before)
            a.insert(v);
        // Starts at 1 so that a read that fails to report its remainder cannot pass for one that
        // consumed everything. Elements beyond the kept ones still have to be read past.
        uint64_t left = 1;
        read(a, c.bytes, &left);
        EXPECT_EQ(contents(a), c.after) << c.what;
        EXPECT_EQ(a.getMaxSize(), c.maxSize) << c.what;
        EXPECT_EQ(left, 0u) << c.what << ": every byte is consumed";
    }

    // Version 6 is one above the newest layout read here.
    CPSValueArray<int32_t> newer;
    EXPECT_THROW(read(newer, Bytes().u8(6).u32(1).u32(0)), Util::EVersionException);
}

TEST(PSValueArray, ElementFormsAndRoundTrip)
{
    // Colour bytes on disk are R, G, B, A.
    CPSValueArray<Util::CRGBA> colours;
    read(colours, Bytes().u8(5).u32(1).u32(1).u8(0x10).u8(0x20).u8(0x30).u8(0x40));
    ASSERT_EQ(colours.getSize(), 1u);
    EXPECT_EQ(colours[0].R, 0x10);
    EXPECT_EQ(colours[0].G, 0x20);
    EXPECT_EQ(colours[0].B, 0x30);
    EXPECT_EQ(colours[0].A, 0x40);

    CPSValueArray<FXLIB::CPlaneBasis> bases;
    bases.setMaxSize(3);
    bases.insert(FXLIB::planeBasisOfX);
    bases.insert(FXLIB::CPlaneBasis(Util::CVector(1, 2, 3), Util::CVector(-4, 5, -6)));
    Util::CMemoryStream out;
    bases.serial(out);
    // Version, maximum 3, count 2, then X and Y of each basis as six floats. The first six are
    // planeBasisOfX: X = (0, 0, 1), Y = (0, -1, 0).
    const Bytes expected = Bytes()
                               .u8(5)
                               .u32(3)
                               .u32(2)
                               .f32(0)
                               .f32(0)
                               .f32(1)
                               .f32(0)
                               .f32(-1)
                               .f32(0)
                               .f32(1)
                               .f32(2)
                               .f32(3)
                               .f32(-4)
                               .f32(5)
                               .f32(-6);
    EXPECT_EQ(out.getBuffer(), expected.get());

    // Starts with a maximum of 1, so the 3 checked below can only come from the stream.
    CPSValueArray<FXLIB::CPlaneBasis> back;
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    back.serial(in);
    EXPECT_EQ(contents(back), contents(bases));
    EXPECT_EQ(back.getMaxSize(), 3u);

    CPSValueArray<FXLIB::CPSParametricInfo> records;
    records.insert({Util::CVector(1, 2, 3), Util::CVector(4, 5, 6), 7.f});
    Util::CMemoryStream recordsOut;
    records.serial(recordsOut);
    // One version byte, eight bytes for maximum and count, and seven floats for the record.
    EXPECT_EQ(recordsOut.getBuffer().size(), 1u + 8u + 28u);
}

TEST(PSValueArray, BadHeadersAreRefusedBeforeAnythingIsReserved)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        // Which of the two exceptions is due. The version 4 count 0x40000001 times 4 bytes wraps
        // to 4 in 32 bits, exactly what follows the header, so the size test must hold without
        // 32-bit wrap-around.
        bool endOfData; // else a format error
    };
    // Each header claims more than the data holds or a maximum above 65535.
    const Case cases[] = {
        {"v5 count beyond data", Bytes().u8(5).u32(4).u32(3).i32(1).i32(2), true},
        {"v5 huge count", Bytes().u8(5).u32(4).u32(0xFFFFFFFFu), true},
        {"v4 huge count", Bytes().u8(4).u32(4).u32(0x40000001u).i32(1), true},
        {"v3 huge count", Bytes().u8(3).u32(4).u32(0x80000000u).u32(1), true},
        {"v1 huge count", Bytes().u8(1).u32(0).u32(4).u32(0xFFFFFFFFu), true},
        {"v5 huge maxSize", Bytes().u8(5).u32(0xFFFFFFFFu).u32(0), false},
        {"v4 maxSize 65536", Bytes().u8(4).u32(65536).u32(0), false},
        {"v3 huge maxSize", Bytes().u8(3).u32(0x7FFFFFFFu).u32(0).u32(0), false},
        {"v1 huge maxSize", Bytes().u8(1).u32(0).u32(0x10000000u).u32(0), false},
    };
    for (const Case& c : cases)
    {
        CPSValueArray<int32_t> a;
        a.insert(42);
        try
        {
            read(a, c.bytes);
            ADD_FAILURE() << c.what << ": accepted";
        }
        catch (const Util::EStreamEndOfData&)
        {
            EXPECT_TRUE(c.endOfData) << c.what;
        }
        catch (const Util::EStreamFormat&)
        {
            EXPECT_FALSE(c.endOfData) << c.what;
        }
        // The element put in beforehand and the default maximum both survive, so a refused header
        // changes neither. The capacity bound shows that the claimed count was not reserved first.
        EXPECT_EQ(contents(a), std::vector<int32_t>{42}) << c.what;
        EXPECT_EQ(a.getMaxSize(), 1u) << c.what;
        EXPECT_LT(a.capacity(), 1000u) << c.what;
    }

    // The largest maximum is accepted.
    CPSValueArray<Util::CVector> vectors;
    read(vectors, Bytes().u8(5).u32(65535).u32(0));
    EXPECT_EQ(vectors.getMaxSize(), 65535u);
}
} // namespace
