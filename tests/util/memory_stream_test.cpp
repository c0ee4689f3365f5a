/*
 * Exercises the memory stream in both modes: overwriting and growing, reading up to the end, and
 * changing state through reset, setBuffer and setPos. The constructor argument picks the mode,
 * true for writing and false for reading, and serial and serialBuffer then move bytes in that
 * direction from the current position.
 */
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>

using Bytes = std::vector<uint8_t>;

TEST(MemoryStream, WritesGrowOrOverwrite)
{
    Util::CMemoryStream out(true);
    uint8_t four[4] = {1, 2, 3, 4};
    uint8_t two[2] = {5, 6};
    out.serialBuffer(four, 4);
    out.serialBuffer(two, 2);
    EXPECT_EQ(out.getBuffer(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(out.getPos(), 6u);

    uint8_t patch[2] = {9, 9};
    out.setPos(2);
    out.serialBuffer(patch, 2); // overwrites bytes 2 and 3, the size stays
    EXPECT_EQ(out.getBuffer(), (Bytes{1, 2, 9, 9, 5, 6}));

    out.setPos(8); // a gap past the end is zero-filled
    out.serialBuffer(two, 2);
    EXPECT_EQ(out.getBuffer(), (Bytes{1, 2, 9, 9, 5, 6, 0, 0, 5, 6}));
}

TEST(MemoryStream, ReadsStopAtTheEndWithoutChangingAnything)
{
    struct Case
    {
        uint64_t startPos;
        uint32_t size;
        bool throws;
    };
    // With three bytes stored, {0, 3} stops exactly at the end and passes, while {2, 2} would need
    // a fourth byte and throws. A read of zero bytes passes at position 3 but throws at 4, so
    // setPos accepts a position past the end and the read rejects it.
    const Case cases[] = {{0, 3, false}, {0, 4, true}, {3, 0, false}, {2, 2, true}, {4, 0, true}};
    for (const Case& c : cases)
    {
        Util::CMemoryStream in(false);
        in.setBuffer({7, 8, 9});
        in.setPos(c.startPos);
        uint8_t target[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        if (c.throws)
        {
            try
            {
                in.serialBuffer(target, c.size);
                ADD_FAILURE() << "read of " << c.size << " at " << c.startPos;
            }
            catch (const Util::EStreamEndOfData& e)
            {
                EXPECT_STREQ(e.what(), "Trying to read past the end of a memory stream");
            }
            EXPECT_EQ(in.getPos(), c.startPos);
            // For {2, 2} one byte was still available; the untouched 0xAA shows that a failing
            // read copies no part of it.
            EXPECT_EQ(target[0], 0xAA);
        }
        else
        {
            in.serialBuffer(target, c.size);
            EXPECT_EQ(in.getPos(), c.startPos + c.size);
            EXPECT_EQ(std::memcmp(target, Bytes{7, 8, 9}.data() + c.startPos, c.size), 0);
        }
    }
}

TEST(MemoryStream, ResetDiscardsBytesAndObjects)
{
    Util::CMemoryStream stream(true);
    int32_t value = 5;
    stream.serial(value);
    int dummy = 0;
    stream.recordObject(77, &dummy);
    stream.reset(false);
    EXPECT_TRUE(stream.isReading());
    EXPECT_TRUE(stream.getBuffer().empty());
    EXPECT_FALSE(stream.hasObject(77));
    // The stream now reads from an empty buffer, so even one int32_t is too much.
    EXPECT_THROW(stream.serial(value), Util::EStreamEndOfData);

    // setBuffer keeps the mode and rewinds; setPos(0) keeps the objects.
    stream.setBuffer({1, 0, 0, 0});
    stream.recordObject(78, &dummy);
    stream.serial(value);
    EXPECT_EQ(value, 1);
    stream.setPos(0);
    EXPECT_TRUE(stream.isReading());
    EXPECT_TRUE(stream.hasObject(78));
    EXPECT_EQ(stream.getBytesLeft(), 4u);
}
