// Vertex and index buffers: the shared rings behind streamed buffers (offsets,
// no-overwrite and discard locks, growth), contents-lost flags and unbinding.
#include "kestrel_fixture.h"

using namespace KestrelTest;

namespace
{
const uint32_t POSITION = 0x1; // 12 bytes

class BufferTest : public CDriverTest
{
protected:
    void SetUp() override
    {
        CDriverTest::SetUp();
        init();
        lockLog().clear();
    }
    // Vertex format of `bytes` per vertex made of position + 1-float sets.
    static uint32_t formatOfSize(uint32_t bytes)
    {
        const uint32_t sets = (bytes - 12) / 4;
        return POSITION | (sets << 23);
    }
};
} // namespace

TEST_F(BufferTest, StreamedLocksAppendThenDiscardThenGrow)
{
    Driver3D::IVertexBuffer* wide =
        driver->createVertexBuffer(formatOfSize(32), 0, Driver3D::BUFFER_STREAMED);
    Driver3D::IVertexBuffer* narrow = driver->createVertexBuffer(POSITION, 0, Driver3D::BUFFER_STREAMED);
    ASSERT_EQ(wide->getStride(), 32u);
    EXPECT_EQ(wide->getNumVertices(), 0u);

    // The first lock makes the ring (2,000,000 bytes) and starts at 0.
    const size_t created = callsStartingWith("CreateVertexBuffer").size();
    ASSERT_NE(wide->lock(100), nullptr);
    wide->unlock();
    EXPECT_EQ(callsStartingWith("CreateVertexBuffer").size(), created + 1);
    EXPECT_EQ(wide->getNumVertices(), 100u);
    ASSERT_EQ(lockLog().size(), 1u);
    EXPECT_EQ(lockLog()[0].offset, 0u);
    EXPECT_EQ(lockLog()[0].size, 3200u);

    // The next lock starts at the first multiple of its stride behind 3200.
    ASSERT_NE(narrow->lock(10), nullptr);
    narrow->unlock();
    ASSERT_EQ(lockLog().size(), 2u);
    EXPECT_EQ(lockLog()[1].offset, 3204u);
    EXPECT_EQ(lockLog()[1].flags, DWORD(D3DLOCK_NOOVERWRITE));
    EXPECT_EQ(narrow->getNumVertices(), 10u);

    // Fits in the ring but not behind the write offset: restart with discard.
    Driver3D::IVertexBuffer* big = driver->createVertexBuffer(POSITION, 0, Driver3D::BUFFER_STREAMED);
    ASSERT_NE(big->lock(1999000 / 12), nullptr);
    big->unlock();
    EXPECT_EQ(lockLog()[2].offset, 0u);
    EXPECT_EQ(lockLog()[2].flags, DWORD(D3DLOCK_DISCARD));

    // Does not fit at all: the ring grows to the request, the lock has no flag.
    ASSERT_NE(big->lock(3000000 / 12), nullptr);
    big->unlock();
    EXPECT_EQ(lockLog()[3].offset, 0u);
    EXPECT_EQ(lockLog()[3].size, 3000000u);
    EXPECT_EQ(lockLog()[3].flags, 0u);
    EXPECT_EQ(callsStartingWith("CreateVertexBuffer").size(), created + 2);
    delete wide;
    delete narrow;
    delete big;
}

// A streamed lock's range keeps its contents while the ring only appends; a
// restart with discard or a new ring buffer takes it back.
TEST_F(BufferTest, StreamedRangeIsHeldUntilTheRingRestartsOrGrows)
{
    Driver3D::IVertexBuffer* kept = driver->createVertexBuffer(POSITION, 0, Driver3D::BUFFER_STREAMED);
    Driver3D::IVertexBuffer* other = driver->createVertexBuffer(POSITION, 0, Driver3D::BUFFER_STREAMED);
    Driver3D::IIndexBuffer* indices = driver->createIndexBuffer(0, Driver3D::BUFFER_STREAMED);
    EXPECT_FALSE(kept->holdsLastLock()); // nothing written yet
    EXPECT_FALSE(indices->holdsLastLock());

    ASSERT_NE(kept->lock(10), nullptr);
    EXPECT_FALSE(kept->holdsLastLock()); // still being written
    kept->unlock();
    EXPECT_TRUE(kept->holdsLastLock());
    ASSERT_NE(indices->lock(6), nullptr);
    indices->unlock();
    EXPECT_TRUE(indices->holdsLastLock());

    // Appending behind it keeps it.
    ASSERT_NE(other->lock(100), nullptr);
    other->unlock();
    EXPECT_TRUE(kept->holdsLastLock());
    EXPECT_TRUE(other->holdsLastLock());

    // Restart at 0 with discard: neither earlier range is kept; the new one is.
    ASSERT_NE(other->lock(1999000 / 12), nullptr);
    other->unlock();
    ASSERT_EQ(lockLog().back().flags, DWORD(D3DLOCK_DISCARD));
    EXPECT_FALSE(kept->holdsLastLock());
    EXPECT_TRUE(other->holdsLastLock());
    EXPECT_TRUE(indices->holdsLastLock()); // the index ring is another ring

    // A grown ring is a new device buffer.
    ASSERT_NE(kept->lock(10), nullptr);
    kept->unlock();
    EXPECT_TRUE(kept->holdsLastLock());
    ASSERT_NE(other->lock(3000000 / 12), nullptr);
    other->unlock();
    EXPECT_FALSE(kept->holdsLastLock());
    EXPECT_TRUE(other->holdsLastLock());

    // The index ring restarts the same way.
    ASSERT_NE(indices->lock(999000), nullptr);
    indices->unlock();
    Driver3D::IIndexBuffer* more = driver->createIndexBuffer(0, Driver3D::BUFFER_STREAMED);
    ASSERT_NE(more->lock(1000), nullptr);
    more->unlock();
    EXPECT_FALSE(indices->holdsLastLock());
    EXPECT_TRUE(more->holdsLastLock());
    delete kept;
    delete other;
    delete indices;
    delete more;
}

// An owned buffer keeps what a lock wrote.
TEST_F(BufferTest, OwnedBufferHoldsItsLastLock)
{
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(POSITION, 3, Driver3D::BUFFER_MANAGED);
    Driver3D::IIndexBuffer* ib = driver->createIndexBuffer(3, Driver3D::BUFFER_MANAGED);
    EXPECT_FALSE(vb->holdsLastLock());
    EXPECT_FALSE(ib->holdsLastLock());
    ASSERT_NE(vb->lockVertices(0, 1, 2), nullptr);
    vb->unlock();
    ASSERT_NE(ib->lockRange(0), nullptr);
    ib->unlock();
    EXPECT_TRUE(vb->holdsLastLock());
    EXPECT_TRUE(ib->holdsLastLock());
    delete vb;
    delete ib;
}

TEST_F(BufferTest, StreamedBaseVertexIsTheRingPosition)
{
    Driver3D::IVertexBuffer* wide =
        driver->createVertexBuffer(formatOfSize(32), 0, Driver3D::BUFFER_STREAMED);
    Driver3D::IVertexBuffer* narrow = driver->createVertexBuffer(POSITION, 0, Driver3D::BUFFER_STREAMED);
    wide->lock(100);
    wide->unlock();
    narrow->lock(3);
    narrow->unlock();
    driver->setVertexBuffer(narrow);
    clearCalls();
    driver->drawTriList(0, 1);
    EXPECT_EQ(callsStartingWith("DrawPrimitive"),
              std::vector<std::string>{"DrawPrimitive " + std::to_string(D3DPT_TRIANGLELIST) + ":267:1"});
    delete wide;
    delete narrow;
}

TEST_F(BufferTest, StreamedIndicesTakeTheIndexRing)
{
    Driver3D::IIndexBuffer* a = driver->createIndexBuffer(0, Driver3D::BUFFER_STREAMED);
    ASSERT_NE(a->lock(5), nullptr);
    a->unlock();
    ASSERT_NE(a->lock(4), nullptr);
    a->unlock();
    ASSERT_EQ(lockLog().size(), 2u);
    EXPECT_EQ(lockLog()[1].offset, 10u);
    EXPECT_EQ(lockLog()[1].flags, DWORD(D3DLOCK_NOOVERWRITE));
    EXPECT_EQ(a->getNumIndices(), 4u);
    delete a;
}

TEST_F(BufferTest, ContentsLostIsTakenOnce)
{
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(POSITION, 3, Driver3D::BUFFER_MANAGED);
    Driver3D::IIndexBuffer* ib = driver->createIndexBuffer(3, Driver3D::BUFFER_DYNAMIC_SYSMEM);
    EXPECT_TRUE(vb->takeContentsLost(false));
    EXPECT_TRUE(vb->takeContentsLost(true));
    EXPECT_FALSE(vb->takeContentsLost(true));
    EXPECT_TRUE(ib->takeContentsLost(true));
    EXPECT_FALSE(ib->takeContentsLost(true));
    delete vb;
    delete ib;
}

TEST_F(BufferTest, DestroyedBufferLeavesItsStream)
{
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(POSITION, 3, Driver3D::BUFFER_MANAGED);
    driver->setVertexBuffer(vb);
    driver->drawTriList(0, 1);
    clearCalls();
    delete vb;
    EXPECT_EQ(callsStartingWith("SetStreamSource"), std::vector<std::string>{"SetStreamSource 0:null:0"});
}

TEST_F(BufferTest, OwnedLocksUseNoOverwriteOnlyInModeOne)
{
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(POSITION, 3, Driver3D::BUFFER_DYNAMIC);
    ASSERT_NE(vb->lockRange(1), nullptr);
    EXPECT_TRUE(vb->isLocked());
    vb->unlock();
    EXPECT_FALSE(vb->isLocked());
    ASSERT_NE(vb->lockRange(0), nullptr);
    vb->unlock();
    ASSERT_EQ(lockLog().size(), 2u);
    EXPECT_EQ(lockLog()[0].flags, DWORD(D3DLOCK_NOOVERWRITE));
    EXPECT_EQ(lockLog()[1].flags, 0u);
    delete vb;
}

TEST_F(BufferTest, VertexRangeLockLocksOnlyTheRangeAndReturnsTheBufferStart)
{
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(POSITION, 10, Driver3D::BUFFER_DYNAMIC);
    uint8_t* whole = static_cast<uint8_t*>(vb->lockRange(0));
    ASSERT_NE(whole, nullptr);
    vb->unlock();
    struct Row
    {
        int mode;
        uint32_t first, count;
        UINT offset, size; // bytes locked on the device buffer
        DWORD flags;
    };
    const Row rows[] = {
        {1, 4, 3, 48, 36, D3DLOCK_NOOVERWRITE},
        {0, 0, 10, 0, 120, 0},
        {0, 8, 5, 0, 0, 0}, // past the end: the whole buffer
    };
    for (const Row& row : rows)
    {
        lockLog().clear();
        EXPECT_EQ(vb->lockVertices(row.mode, row.first, row.count), whole) << row.first;
        vb->unlock();
        ASSERT_EQ(lockLog().size(), 1u);
        EXPECT_EQ(lockLog()[0].offset, row.offset) << row.first;
        EXPECT_EQ(lockLog()[0].size, row.size) << row.first;
        EXPECT_EQ(lockLog()[0].flags, row.flags) << row.first;
    }
    delete vb;
}

TEST_F(BufferTest, LockTimeCountsOnlyWithStatistics)
{
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(POSITION, 3, Driver3D::BUFFER_MANAGED);
    Driver3D::CDriverStats stats;
    vb->lockRange(0);
    vb->unlock();
    driver->getStats(stats);
    EXPECT_EQ(stats.vertexLockTicks, 0u);
    driver->enableStats(true);
    // A lock of a managed buffer takes well under one tick of the microsecond
    // clock, so a short run can sum to nothing: lock until time shows up.
    for (int i = 0; i < 200000 && stats.vertexLockTicks == 0; ++i)
    {
        vb->lockRange(0);
        vb->unlock();
        if (i % 50 == 49)
            driver->getStats(stats);
    }
    driver->getStats(stats);
    EXPECT_GT(stats.vertexLockTicks, 0u);
    EXPECT_EQ(stats.indexLockTicks, 0u);
    delete vb;
}

// A ring that grew has a new device buffer behind the same streamed buffer:
// the next draw binds it again.
TEST_F(BufferTest, GrownRingIsBoundAgain)
{
    Driver3D::IVertexBuffer* stream = driver->createVertexBuffer(POSITION, 0, Driver3D::BUFFER_STREAMED);
    stream->lock(3);
    stream->unlock();
    driver->setVertexBuffer(stream);
    driver->drawTriList(0, 1);
    clearCalls();
    stream->lock(3);
    stream->unlock();
    driver->drawTriList(0, 1);
    EXPECT_TRUE(callsStartingWith("SetStreamSource").empty()); // same ring, nothing to send
    stream->lock(3000000 / 12);
    stream->unlock();
    driver->drawTriList(0, 1);
    EXPECT_EQ(callsStartingWith("SetStreamSource"), std::vector<std::string>{"SetStreamSource 0:buffer:12"});
    delete stream;
}
