#include "huge_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace Content;

// Blocks on both sides of each threshold and of a huge page, with the
// alignments the baker's records ask for: each is aligned, writable to its
// last byte, does not overlap the others (several share a slab, some need a
// new one), and is given back, in an order that empties slabs while others
// are being cut.
TEST(BakeHugePageAllocator, BlocksAreAlignedWritableAndApart)
{
    const size_t sizes[] = {1,
                            64,
                            SLAB_THRESHOLD - 1,
                            SLAB_THRESHOLD,
                            SLAB_THRESHOLD + 3,
                            size_t(700) << 10,
                            HUGE_PAGE_THRESHOLD - 1,
                            HUGE_PAGE_THRESHOLD,
                            (size_t(2) << 20) - 4,
                            (size_t(2) << 20) + 4,
                            (size_t(5) << 20) + 12};
    const size_t alignments[] = {4, 16, 64};
    struct CBlock
    {
        uint8_t* p;
        size_t bytes, alignment;
    };
    std::vector<CBlock> blocks;
    for (size_t bytes : sizes)
        for (size_t alignment : alignments)
        {
            uint8_t* p = static_cast<uint8_t*>(allocateLargeBlock(bytes, alignment));
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignment) << bytes << " " << alignment;
            std::memset(p, int(blocks.size() + 1), bytes);
            blocks.push_back({p, bytes, alignment});
        }
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        for (size_t at : {size_t(0), blocks[b].bytes / 2, blocks[b].bytes - 1})
            EXPECT_EQ(uint8_t(b + 1), blocks[b].p[at]) << b;
    }
    for (size_t b = 0; b < blocks.size(); b += 2)
        releaseLargeBlock(blocks[b].p, blocks[b].bytes, blocks[b].alignment);
    void* more = allocateLargeBlock(size_t(900) << 10, 16);
    std::memset(more, 0xEE, size_t(900) << 10);
    for (size_t b = 1; b < blocks.size(); b += 2)
    {
        EXPECT_EQ(uint8_t(b + 1), blocks[b].p[blocks[b].bytes - 1]) << b;
        releaseLargeBlock(blocks[b].p, blocks[b].bytes, blocks[b].alignment);
    }
    releaseLargeBlock(more, size_t(900) << 10, 16);
}

TEST(BakeHugePageAllocator, VectorsGrowCopyAndShrinkThroughIt)
{
    struct alignas(64) CRecord
    {
        float values[13];
    };
    CLargeVector<CRecord> records;
    for (int i = 0; i < 40000; ++i) // grows across the threshold
    {
        records.push_back(CRecord());
        records.back().values[12] = float(i);
    }
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(records.data()) % 64);
    const CLargeVector<CRecord> copy = records;
    EXPECT_EQ(39999.f, copy.back().values[12]);
    records.clear();
    records.shrink_to_fit();
    EXPECT_EQ(17.f, copy[17].values[12]);
}
