#include "driver3d/dynamic_vertex_buffer_pool.h"
#include "driver3d/simple_mesh.h"

#include "recording_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace Driver3D;
using Driver3DTest::CFakeVertexBuffer;
using Driver3DTest::CRecordingDriver;

namespace
{
const TVertexFormat Positions = VF_POSITION;             // 12 bytes a vertex
const TVertexFormat Coloured = VF_POSITION | VF_DIFFUSE; // 16 bytes a vertex

// Writes `count` positions (x = first + i) at the range's first vertex.
void writeRange(CDynamicVertexRange& range, uint32_t count, float first)
{
    float* data = static_cast<float*>(range.lock());
    ASSERT_NE(nullptr, data);
    for (uint32_t i = 0; i < count; ++i)
    {
        float* v = data + size_t(range.getFirstVertex() + i) * 3;
        v[0] = first + float(i);
        v[1] = v[2] = 0.f;
    }
    range.unlock();
}
} // namespace

TEST(DynamicVertexBufferPool, ConstructionClearAndInit)
{
    CDynamicVertexBufferPool pool;
    EXPECT_EQ(4, pool.getKind());
    EXPECT_EQ(0u, pool.getCapacity());
    EXPECT_EQ(~uint64_t(0), pool.getFrame());
    pool.init(BUFFER_DYNAMIC, 1000);
    EXPECT_EQ(BUFFER_DYNAMIC, pool.getKind());
    EXPECT_EQ(1000u, pool.getCapacity());
    EXPECT_EQ(0u, pool.getFrame());
    pool.nextFrame();
    EXPECT_EQ(1u, pool.getFrame());
    pool.alloc(Positions, 10);
    pool.clear();
    EXPECT_EQ(4, pool.getKind());
    EXPECT_EQ(0u, pool.getNumPairs(Positions));
}

TEST(DynamicVertexBufferPool, RangesFollowEachOtherAndSwitchBuffersEachFrame)
{
    CRecordingDriver driver;
    CDynamicVertexBufferPool pool;
    pool.init(BUFFER_DYNAMIC, 1000);

    CDynamicVertexRange a = pool.alloc(Positions, 100);
    CDynamicVertexRange b = pool.alloc(Positions, 50);
    CDynamicVertexRange other = pool.alloc(Coloured, 20);
    EXPECT_EQ(0, a.getFirstVertex());
    EXPECT_EQ(100, b.getFirstVertex());
    EXPECT_EQ(a.getHolder(), b.getHolder());
    EXPECT_EQ(0, other.getFirstVertex());
    EXPECT_NE(a.getHolder(), other.getHolder());
    EXPECT_EQ(1000u, a.getHolder()->getNumVertices());
    EXPECT_EQ(BUFFER_DYNAMIC, a.getHolder()->getKind());

    pool.nextFrame();
    CDynamicVertexRange c = pool.alloc(Positions, 10);
    EXPECT_EQ(0, c.getFirstVertex());
    EXPECT_NE(a.getHolder(), c.getHolder());
    pool.nextFrame();
    CDynamicVertexRange d = pool.alloc(Positions, 10);
    EXPECT_EQ(a.getHolder(), d.getHolder());
    EXPECT_EQ(1u, pool.getNumPairs(Positions));
}

TEST(DynamicVertexBufferPool, SecondLockOfAFrameKeepsEarlierVertices)
{
    CRecordingDriver driver;
    CDynamicVertexBufferPool pool;
    pool.init(BUFFER_DYNAMIC, 64);

    // Frame 0: the first range goes through the holder's copy and makes the
    // device buffer; later locks go to the device buffer.
    CDynamicVertexRange a = pool.alloc(Positions, 4);
    writeRange(a, 4, 10.f);
    IVertexBuffer* buffer = a.getVertexBuffer(&driver);
    ASSERT_NE(nullptr, buffer);
    CFakeVertexBuffer* fake = static_cast<CFakeVertexBuffer*>(buffer);
    CDynamicVertexRange b = pool.alloc(Positions, 2);
    writeRange(b, 2, 20.f);
    EXPECT_EQ(1, fake->lastLockMode); // no-overwrite: vertices 0-3 stay
    // Only the range written is locked, so only it is sent to the device.
    EXPECT_EQ(4u, fake->lockedFirst);
    EXPECT_EQ(2u, fake->lockedCount);
    EXPECT_EQ(buffer, b.getVertexBuffer(&driver));
    const float* vertices = reinterpret_cast<const float*>(fake->data.data());
    EXPECT_FLOAT_EQ(13.f, vertices[3 * 3]);
    EXPECT_FLOAT_EQ(20.f, vertices[4 * 3]);
    EXPECT_FLOAT_EQ(21.f, vertices[5 * 3]);

    // Two frames later the same buffer is locked afresh first.
    pool.nextFrame();
    pool.nextFrame();
    CDynamicVertexRange c = pool.alloc(Positions, 3);
    ASSERT_EQ(a.getHolder(), c.getHolder());
    writeRange(c, 3, 30.f);
    EXPECT_EQ(0, fake->lastLockMode);
    CDynamicVertexRange d = pool.alloc(Positions, 1);
    writeRange(d, 1, 40.f);
    EXPECT_EQ(1, fake->lastLockMode);
}

// The device buffer is made on first use and sent what the holder's copy
// holds: after ranged locks only the items they covered (from the first to
// the last), never the zeros around them, and the copy is no larger than they
// need; a whole lock sends the whole copy.
TEST(DynamicVertexBufferPool, FirstSendCoversOnlyWhatWasWritten)
{
    using Range = std::pair<uint32_t, uint32_t>; // first vertex, count (0: a whole lock)
    const struct
    {
        const char* name;
        std::vector<Range> locks;
        Range sent;
    } rows[] = {
        {"one range", {{0, 4}}, {0, 4}},
        {"ranges one after the other", {{0, 4}, {4, 2}}, {0, 6}},
        {"a range after an unwritten one", {{10, 5}}, {10, 5}},
        {"ranges out of order", {{20, 2}, {3, 1}}, {3, 19}},
        {"a range past the end is cut", {{60, 10}}, {60, 4}},
        {"a whole lock", {{0, 0}}, {0, 64}},
        {"a range after a whole lock", {{0, 0}, {5, 1}}, {0, 64}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CRecordingDriver driver;
        CVertexBufferHolder holder;
        holder.init(Positions, BUFFER_DYNAMIC, 64, false);
        std::vector<float> written(64, 0.f); // x of every vertex, as the locks left it
        float value = 1.f;
        for (const Range& lock : row.locks)
        {
            float* data = static_cast<float*>(lock.second ? holder.lock(false, lock.first, lock.second)
                                                          : holder.lock(false));
            ASSERT_NE(nullptr, data);
            const uint32_t first = lock.second ? lock.first : 0;
            const uint32_t end = lock.second ? std::min(lock.first + lock.second, 64u) : 64u;
            for (uint32_t v = first; v < end; ++v)
                data[v * 3] = written[v] = value++;
            holder.unlock();
        }
        // The copy reaches no further than the locks did (12 bytes a vertex).
        EXPECT_EQ(size_t(row.sent.first + row.sent.second) * 12, holder.getCopy().size());
        CFakeVertexBuffer* fake = static_cast<CFakeVertexBuffer*>(holder.getVertexBuffer(&driver));
        ASSERT_NE(nullptr, fake);
        EXPECT_EQ(std::vector<Range>{row.sent}, fake->lockedRanges);
        // What was written arrives.
        const float* vertices = reinterpret_cast<const float*>(fake->data.data());
        for (uint32_t v = 0; v < 64; ++v)
            EXPECT_FLOAT_EQ(written[v], vertices[v * 3]) << v;
        // Later uses send nothing more; the next lock goes to the device
        // buffer and sends its own range.
        holder.getVertexBuffer(&driver);
        EXPECT_EQ(1u, fake->lockedRanges.size());
        holder.lock(true, 7, 3);
        holder.unlock();
        EXPECT_EQ((Range{7, 3}), fake->lockedRanges.back());
    }
}

// A format's requests in one frame beyond the capacity: every range lies
// inside its own buffer.
TEST(DynamicVertexBufferPool, RangesNeverPassTheirBuffer)
{
    CRecordingDriver driver;
    CDynamicVertexBufferPool pool;
    pool.init(BUFFER_DYNAMIC, 100);
    const struct
    {
        uint32_t count;
        int first;     // expected first vertex
        uint32_t size; // vertices of the buffer it lies in
    } rows[] = {
        {60, 0, 100},  // fits the first pair
        {60, 0, 100},  // does not fit behind it: a second pair
        {40, 60, 100}, // fits behind the first range
        {250, 0, 250}, // larger than the capacity: a pair of its own size
        {40, 60, 100}, // the second pair still has room
        {1, 0, 100},   // everything full: a further pair
    };
    std::vector<CDynamicVertexRange> ranges;
    for (const auto& row : rows)
    {
        CDynamicVertexRange range = pool.alloc(Positions, row.count);
        EXPECT_EQ(row.first, range.getFirstVertex()) << row.count;
        EXPECT_EQ(row.size, range.getHolder()->getNumVertices()) << row.count;
        EXPECT_LE(uint64_t(range.getFirstVertex()) + row.count, range.getHolder()->getNumVertices());
        ranges.push_back(range);
    }
    EXPECT_EQ(4u, pool.getNumPairs(Positions));
    // Writing every range whole stays inside the device buffers.
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        writeRange(ranges[i], rows[i].count, float(i));
        ASSERT_NE(nullptr, ranges[i].getVertexBuffer(&driver));
    }
    // The next frame starts over in the other buffers of the same pairs.
    pool.nextFrame();
    CDynamicVertexRange again = pool.alloc(Positions, 100);
    EXPECT_EQ(0, again.getFirstVertex());
    EXPECT_EQ(4u, pool.getNumPairs(Positions));
}

TEST(SimpleMesh, CreateDrawRelease)
{
    CRecordingDriver driver;
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    CSimpleMesh mesh;
    mesh.draw(); // nothing to draw
    EXPECT_TRUE(driver.calls.empty());
    ASSERT_TRUE(mesh.create(&driver, positions, 4, indices, 2));
    EXPECT_EQ("createIndexBuffer(6, 2) -> p1", driver.calls[0]);
    EXPECT_EQ("createVertexBuffer(1, 4, 2) -> p2", driver.calls[1]);
    driver.clearRecords();
    mesh.draw();
    EXPECT_EQ((std::vector<std::string>{"setVertexBuffer(p2)", "drawIndexedTriList(p1, 0, 2, 0)"}),
              driver.calls);
    ASSERT_EQ(1u, driver.draws.size());
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), driver.draws[0].indices);
    EXPECT_FLOAT_EQ(1.f, driver.draws[0].vertexFloat(3, 0));
    EXPECT_FLOAT_EQ(1.f, driver.draws[0].vertexFloat(3, 1));

    // No triangles: the buffers go and create still succeeds.
    EXPECT_TRUE(mesh.create(&driver, positions, 4, indices, 0));
    EXPECT_EQ(0, driver.liveVertexBuffers);
    EXPECT_EQ(0, driver.liveIndexBuffers);
    EXPECT_EQ(0u, mesh.getNumTriangles());
}

TEST(SimpleMesh, RefusedBufferLeavesTheMeshEmpty)
{
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    const struct
    {
        int failVertexAfter, failIndexAfter;
    } rows[] = {{0, -1}, {-1, 0}};
    for (const auto& row : rows)
    {
        CRecordingDriver driver;
        driver.failVertexBufferAfter = row.failVertexAfter;
        driver.failIndexBufferAfter = row.failIndexAfter;
        CSimpleMesh mesh;
        EXPECT_FALSE(mesh.create(&driver, positions, 3, indices, 1));
        EXPECT_EQ(0u, mesh.getNumTriangles());
        EXPECT_EQ(0, driver.liveVertexBuffers);
        EXPECT_EQ(0, driver.liveIndexBuffers);
        driver.clearRecords();
        mesh.draw();
        EXPECT_TRUE(driver.calls.empty());
    }
}
