/*
 * Checks how vertex and index data travel from a holder's system copy to a device buffer, and how
 * holders and primitive sets are stored, read back, drawn and dumped. Tests lock a holder, write a
 * known byte run, unlock, and ask for the device buffer; the request is what creates the buffer
 * and uploads. A recording driver stands in for the device, its fake buffers exposing their data
 * and lock counters, so a test can tell a fresh upload from a reused one. The stream tests also
 * feed counts larger than the data and expect an exception.
 */
#include "driver3d/index_buffer_holder.h"
#include "driver3d/primitive_set.h"
#include "driver3d/vertex_buffer_holder.h"
#include "log_capture.h"
#include "recording_driver.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Driver3D;
using Driver3DTest::CFakeIndexBuffer;
using Driver3DTest::CFakeVertexBuffer;
using Driver3DTest::CRecordingDriver;

namespace
{
// Writes first, first + 1 and so on, modulo 256. A run that differs per starting value shows both
// a shifted upload and a stale one.
void fillBytes(void* at, size_t n, uint8_t first)
{
    uint8_t* bytes = static_cast<uint8_t*>(at);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(first + i);
}

// The expected counterpart of fillBytes: the same n and first give the same bytes.
std::vector<uint8_t> sequence(size_t n, uint8_t first)
{
    std::vector<uint8_t> bytes(n);
    fillBytes(bytes.data(), n, first);
    return bytes;
}
} // namespace

// With no copy kept, the system copy serves only until the first upload; after that the device
// buffer is the sole holder of the data.
TEST(VertexBufferHolder, WithoutKeepCopyUploadsOnceThenLocksTheDevice)
{
    CRecordingDriver driver;
    CVertexBufferHolder holder;
    // Format 0x11 is a 12-byte position followed by a 12-byte normal, so the normal starts at 12
    // and three vertices take 72 bytes. A component the format lacks has offset -1.
    holder.init(0x11, BUFFER_MANAGED, 3, false); // 24-byte vertices
    EXPECT_EQ(24u, holder.getVertexSize());
    EXPECT_EQ(12, holder.getComponentOffset(VC_NORMAL));
    EXPECT_EQ(-1, holder.getComponentOffset(VC_DIFFUSE));
    fillBytes(holder.lock(false), 72, 1);
    holder.unlock();

    IVertexBuffer* device = holder.getVertexBuffer(&driver);
    ASSERT_NE(nullptr, device);
    auto* fake = static_cast<CFakeVertexBuffer*>(device);
    // The recorded arguments are format (0x11 is 17), vertex count and buffer kind, where 2 is
    // BUFFER_MANAGED.
    EXPECT_EQ("createVertexBuffer(17, 3, 2) -> p1", driver.calls[0]);
    EXPECT_EQ(sequence(72, 1), fake->data);
    EXPECT_TRUE(holder.getCopy().empty());
    // Zero capacity, not just zero size: the copy's memory is given back after the upload.
    EXPECT_EQ(0u, holder.getCopy().capacity());
    EXPECT_EQ(driver.calls.back(), "setVertexBuffer(p1)");

    // A second use neither creates nor uploads.
    fake->data.assign(72, 0);
    // The fake's data was zeroed just before, so a repeated upload would bring the old sequence
    // back and fail the check below.
    EXPECT_EQ(device, holder.getVertexBuffer(&driver));
    EXPECT_EQ(1, driver.count("createVertexBuffer"));
    EXPECT_EQ(std::vector<uint8_t>(72, 0), fake->data);

    // Locks now reach the device buffer; the flag asks to keep earlier data.
    EXPECT_EQ(fake->data.data(), holder.lock(true));
    EXPECT_EQ(1, fake->lastLockMode);
    EXPECT_TRUE(fake->locked);
    holder.unlock();
    EXPECT_FALSE(fake->locked);
}

// With a kept copy, locks go on reaching the copy, and the unlock only marks it as changed. The
// device buffer is brought up to date at the next getVertexBuffer.
TEST(VertexBufferHolder, WithKeepCopyUploadsAfterEachLockAndLocksTheCopy)
{
    CRecordingDriver driver;
    CVertexBufferHolder holder;
    holder.init(0x1, BUFFER_DYNAMIC, 2, true);
    fillBytes(holder.lock(false), 24, 10);
    holder.unlock();
    auto* fake = static_cast<CFakeVertexBuffer*>(holder.getVertexBuffer(&driver));
    EXPECT_EQ(sequence(24, 10), fake->data);
    // The fake counts lockRange and lock separately: this kind is filled through lockRange, a
    // streamed one through lock.
    EXPECT_EQ(1, fake->lockRangeCalls);
    // Used again with the copy untouched: the device buffer holds it.
    holder.getVertexBuffer(&driver);
    EXPECT_EQ(1, fake->lockRangeCalls);

    void* copy = holder.lock(false);
    EXPECT_EQ(holder.getCopy().data(), copy);
    fillBytes(copy, 24, 50);
    holder.unlock();
    EXPECT_EQ(1, fake->lockRangeCalls); // the lock went to the copy
    holder.getVertexBuffer(&driver);
    EXPECT_EQ(2, fake->lockRangeCalls);
    EXPECT_EQ(sequence(24, 50), fake->data);
    EXPECT_EQ(24u, holder.getCopy().size());
}

TEST(VertexBufferHolder, StreamedHolderRefillsCountVerticesOnEveryUpload)
{
    CRecordingDriver driver;
    CVertexBufferHolder holder;
    holder.init(0x1, BUFFER_STREAMED, 4, true);
    // Four 12-byte vertices. A streamed holder has its copy from init on, before any lock.
    EXPECT_EQ(48u, holder.getCopy().size()); // sized at once

    // lock (n) grows the copy and sets the count.
    fillBytes(holder.lock(uint32_t(5)), 60, 0);
    holder.unlock();
    // The count given to lock replaces the 4 given to init, and the upload below sends 5 * 12 = 60
    // bytes.
    EXPECT_EQ(5u, holder.getNumVertices());

    auto* fake = static_cast<CFakeVertexBuffer*>(holder.getVertexBuffer(&driver));
    // A streamed vertex buffer is created with a count of 0; its size comes with each lock, as the
    // fake's count of 5 shows.
    EXPECT_EQ("createVertexBuffer(1, 0, 3) -> p1", driver.calls[0]);
    EXPECT_EQ(1, fake->lockCalls);
    EXPECT_EQ(5u, fake->count);
    EXPECT_EQ(sequence(60, 0), fake->data);

    // A smaller lock keeps the copy's storage but draws only n vertices.
    fillBytes(holder.lock(2), 24, 100);
    holder.unlock();
    holder.getVertexBuffer(&driver);
    EXPECT_EQ(2, fake->lockCalls);
    // Only 2 * 12 = 24 bytes are sent, although the copy had grown to 60.
    EXPECT_EQ(sequence(24, 100), fake->data);
}

// Several draws of one unchanged copy take one range of the ring; a lock of
// the copy, or a ring that no longer holds the range, sends it again.
TEST(VertexBufferHolder, StreamedHolderSendsAnUnchangedCopyOnce)
{
    CRecordingDriver driver;
    CVertexBufferHolder holder;
    holder.init(0x1, BUFFER_STREAMED, 2, true);
    fillBytes(holder.lock(uint32_t(2)), 24, 1);
    holder.unlock();
    auto* fake = static_cast<CFakeVertexBuffer*>(holder.getVertexBuffer(&driver));
    ASSERT_NE(nullptr, fake);
    // Two more uses of the untouched copy: each selects the buffer again, none locks it.
    EXPECT_EQ(fake, holder.getVertexBuffer(&driver));
    holder.getVertexBuffer(&driver);
    EXPECT_EQ(1, fake->lockCalls);
    EXPECT_EQ(sequence(24, 1), fake->data);
    EXPECT_EQ(3, driver.count("setVertexBuffer")); // selected for every draw

    // The rows run on one holder, so lockCalls is a running total that starts at 1 from the uses
    // above. In the last row both reasons to send apply, yet the total rises by one only, from 3
    // to 4.
    const struct
    {
        const char* what;
        bool relock;   // the copy is locked and rewritten
        bool ringKept; // the device still holds the last range
        int lockCalls; // after the use
        uint8_t first; // first byte the device holds
    } cases[] = {
        {"unchanged, ring kept", false, true, 1, 1},
        {"unchanged, ring restarted", false, false, 2, 1},
        {"rewritten, ring kept", true, true, 3, 40},
        {"rewritten, ring restarted", true, false, 4, 80},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set before the use, since getVertexBuffer is where the holder finds out whether its last
        // range still stands.
        fake->keepsLastLock = c.ringKept;
        if (c.relock)
        {
            fillBytes(holder.lock(uint32_t(2)), 24, c.first);
            holder.unlock();
        }
        holder.getVertexBuffer(&driver);
        EXPECT_EQ(c.lockCalls, fake->lockCalls);
        EXPECT_EQ(sequence(24, c.first), fake->data);
        fake->keepsLastLock = true;
    }
}

TEST(VertexBufferHolder, ContentsLost)
{
    CRecordingDriver driver;
    CVertexBufferHolder holder;
    holder.init(0x1, BUFFER_MANAGED, 1, false);
    // Before a device buffer exists the holder answers from its own flag, which starts out true.
    // Passing false only reads it; passing true reads and clears it, so the third call gets false.
    EXPECT_TRUE(holder.takeContentsLost(false));
    EXPECT_TRUE(holder.takeContentsLost(true));
    EXPECT_FALSE(holder.takeContentsLost(true));
    auto* fake = static_cast<CFakeVertexBuffer*>(holder.getVertexBuffer(&driver));
    EXPECT_TRUE(holder.takeContentsLost(true)); // now the device buffer's flag
    EXPECT_FALSE(fake->contentsLost);
}

TEST(VertexBufferHolder, SerialRoundTrip)
{
    CVertexBufferHolder source;
    // Format 0x800081 takes 20 bytes a vertex, a 12-byte position and one 2-float set, so three
    // vertices make 60 bytes.
    source.init(0x800081, BUFFER_DYNAMIC, 3, true);
    fillBytes(source.lock(false), 60, 7);
    source.unlock();
    Util::CMemoryStream out(true);
    source.serial(out);
    // The header is 13 bytes: format (4), keep-copy flag (1), vertex count (4) and kind (4), with
    // integers little-endian. The vertex bytes follow directly.
    ASSERT_EQ(13u + 60u, out.getBuffer().size());
    EXPECT_EQ((std::vector<uint8_t>{0x81, 0x00, 0x80, 0x00, 1, 3, 0, 0, 0, 1, 0, 0, 0}),
              std::vector<uint8_t>(out.getBuffer().begin(), out.getBuffer().begin() + 13));

    CVertexBufferHolder copy;
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    copy.serial(in);
    EXPECT_EQ(0x800081u, copy.getVertexFormat());
    EXPECT_EQ(3u, copy.getNumVertices());
    EXPECT_EQ(BUFFER_DYNAMIC, copy.getKind());
    EXPECT_TRUE(copy.keepsCopy());
    EXPECT_EQ(sequence(60, 7), copy.getCopy());
    // Filling the copy from a stream must not leave the holder locked.
    EXPECT_FALSE(copy.isLocked());
}

TEST(VertexBufferHolder, ReadingIntoAHolderWithAShortCopyOrADeviceBuffer)
{
    CVertexBufferHolder source;
    source.init(0x1, BUFFER_MANAGED, 10, false);
    fillBytes(source.lock(false), 120, 3);
    source.unlock();
    Util::CMemoryStream out(true);
    source.serial(out);

    // The old copy holds 2 vertices; the stream brings 10.
    {
        CVertexBufferHolder holder;
        holder.init(0x1, BUFFER_MANAGED, 2, true);
        holder.lock(false);
        holder.unlock();
        // The lock above made the copy, 2 * 12 bytes; reading must grow it to 10 * 12 = 120 before
        // the vertex bytes go in.
        ASSERT_EQ(24u, holder.getCopy().size());
        Util::CMemoryStream in(false);
        in.setBuffer(out.getBuffer());
        holder.serial(in);
        EXPECT_EQ(sequence(120, 3), holder.getCopy());
    }
    // The holder owns a device buffer holding old data: it is deleted and the
    // new data uploaded on next use.
    {
        CRecordingDriver driver;
        CVertexBufferHolder holder;
        holder.init(0x1, BUFFER_MANAGED, 1, false);
        holder.lock(false);
        holder.unlock();
        holder.getVertexBuffer(&driver);
        Util::CMemoryStream in(false);
        in.setBuffer(out.getBuffer());
        holder.serial(in);
        // Checked before the next use: the old device buffer goes during the read itself, so a
        // buffer sized for one vertex cannot be reused for ten.
        EXPECT_EQ(0, driver.liveVertexBuffers);
        auto* fake = static_cast<CFakeVertexBuffer*>(holder.getVertexBuffer(&driver));
        EXPECT_EQ(10u, fake->count);
        EXPECT_EQ(sequence(120, 3), fake->data);
    }
}

TEST(VertexBufferHolder, ReadingRejectsBadFormatsAndSizesBeforeChangingAnything)
{
    // Writes the fields in the order the holder reads them: format, keep flag, count, kind. Kind 2
    // is BUFFER_MANAGED, so only the format or the count is at fault.
    auto header = [](uint32_t format, uint32_t count)
    {
        Util::CMemoryStream out(true);
        bool keep = true;
        int32_t kind = 2;
        out.serial(format);
        out.serial(keep);
        out.serial(count);
        out.serial(kind);
        return out.getBuffer();
    };
    // The number of texture coordinate sets sits at bit 23 and up; nine is refused even with no
    // vertices to read. A count of 1000 asks for 12000 bytes where 16 follow. In the last row size
    // times count does not fit in 32 bits, so the check must not rely on a wrapped product.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool format; // EStreamFormat, else EStreamEndOfData
    } cases[] = {
        {"nine sets", header(0x1 | (9u << 23), 0), true},
        {"fifteen sets", header(0x1 | (15u << 23), 1), true},
        {"count beyond the data", header(0x1, 1000), false},
        {"count that overflows 32 bits", header(0x280AA81, 0xFFFFFFFF), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CVertexBufferHolder holder;
        holder.init(0x1, BUFFER_MANAGED, 2, true);
        fillBytes(holder.lock(false), 24, 1);
        holder.unlock();
        Util::CMemoryStream in(false);
        std::vector<uint8_t> bytes = c.bytes;
        bytes.resize(bytes.size() + 16, 0); // a few bytes, far fewer than asked
        in.setBuffer(bytes);
        if (c.format)
            EXPECT_THROW(holder.serial(in), Util::EStreamFormat);
        else
            EXPECT_THROW(holder.serial(in), Util::EStreamEndOfData);
        // The failed read leaves format, count and copy as they were, which requires the header to
        // be checked before any of it is stored in the holder.
        EXPECT_EQ(0x1u, holder.getVertexFormat());
        EXPECT_EQ(2u, holder.getNumVertices());
        EXPECT_EQ(sequence(24, 1), holder.getCopy());
        EXPECT_FALSE(holder.isLocked());
    }
}

TEST(IndexBufferHolder, UploadRulesMatchTheVertexHolder)
{
    // Outlives the holders in the inner blocks, so its count of live buffers can be read after the
    // first holder is gone.
    CRecordingDriver driver;
    {
        CIndexBufferHolder holder;
        EXPECT_FALSE(holder.isInitialised());
        holder.init(BUFFER_MANAGED, 3, false);
        EXPECT_TRUE(holder.isInitialised());
        uint16_t* indices = holder.lock(false);
        indices[0] = 5, indices[1] = 6, indices[2] = 7;
        holder.unlock();
        auto* fake = static_cast<CFakeIndexBuffer*>(holder.getIndexBuffer(&driver));
        // The create call is the last one recorded: getting the index buffer selects nothing on
        // the driver, whereas the vertex holder ends with setVertexBuffer.
        EXPECT_EQ("createIndexBuffer(3, 2) -> p1", driver.calls.back());
        EXPECT_EQ((std::vector<uint16_t>{5, 6, 7}), fake->data);
        EXPECT_TRUE(holder.getCopy().empty());
        EXPECT_EQ(fake->data.data(), holder.lock(false));
        holder.unlock();
        EXPECT_FALSE(fake->locked);
    }
    // The holder owns the device buffer and deleted it on leaving the block.
    EXPECT_EQ(0, driver.liveIndexBuffers);
    {
        CIndexBufferHolder holder;
        holder.init(BUFFER_STREAMED, 2, true);
        EXPECT_EQ(2u, holder.getCopy().size());
        uint16_t* indices = holder.lock(4);
        for (int i = 0; i < 4; ++i)
            indices[i] = uint16_t(i + 1);
        holder.unlock();
        auto* fake = static_cast<CFakeIndexBuffer*>(holder.getIndexBuffer(&driver));
        // Unlike the streamed vertex buffer, this one is created with a count: 4, from the lock,
        // not the 2 given to init.
        EXPECT_EQ("createIndexBuffer(4, 3) -> p2", driver.calls.back());
        EXPECT_EQ(1, fake->lockCalls);
        EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 4}), fake->data);
        // An unchanged copy is sent again only when the device lost it, a
        // locked one at its next use.
        holder.getIndexBuffer(&driver);
        EXPECT_EQ(1, fake->lockCalls);
        fake->keepsLastLock = false;
        holder.getIndexBuffer(&driver);
        EXPECT_EQ(2, fake->lockCalls);
        fake->keepsLastLock = true;
        // Only the first index is rewritten. The copy keeps the other three across the lock, and
        // the whole copy is sent again, giving 9, 2, 3, 4.
        holder.lock(4)[0] = 9;
        holder.unlock();
        holder.getIndexBuffer(&driver);
        EXPECT_EQ(3, fake->lockCalls);
        EXPECT_EQ((std::vector<uint16_t>{9, 2, 3, 4}), fake->data);
    }
}

// The form is a 4-byte tag, then strips, triangle lists and indices, each led by a 32-bit count.
// An empty set is therefore the tag and three zero counts, 16 bytes.
TEST(PrimitiveSet, SerialForm)
{
    CPrimitiveSet empty;
    Util::CMemoryStream out(true);
    empty.serial(out);
    EXPECT_EQ((std::vector<uint8_t>{'s', 'm', 'r', 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              out.getBuffer());

    CPrimitiveSet set;
    set.strips = {{6, 4}};
    set.triLists = {{0, 2}, {10, 1}};
    set.indices = {0, 1, 2, 0x1234, 0xFFFF};
    out.reset(true);
    set.serial(out);
    // Tag, strip count, one 8-byte strip, list count, two 8-byte lists, index count and five
    // 2-byte indices: 50 bytes.
    EXPECT_EQ(4u + 4 + 8 + 4 + 16 + 4 + 10, out.getBuffer().size());
    // Indices are 16-bit little-endian at the end.
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12, 0xFF, 0xFF}),
              std::vector<uint8_t>(out.getBuffer().end() - 4, out.getBuffer().end()));

    CPrimitiveSet copy;
    // More indices than the stream brings, so reading has to replace the old ones and not just
    // overwrite the first five.
    copy.indices = {9, 9, 9, 9, 9, 9, 9};
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    copy.serial(in);
    ASSERT_EQ(1u, copy.strips.size());
    EXPECT_EQ(6, copy.strips[0].first);
    EXPECT_EQ(4, copy.strips[0].count);
    ASSERT_EQ(2u, copy.triLists.size());
    EXPECT_EQ(10, copy.triLists[1].first);
    EXPECT_EQ(set.indices, copy.indices);
}

TEST(PrimitiveSet, ReadingChecksEveryCountAgainstTheData)
{
    auto stream = [](uint32_t strips, uint32_t lists, uint32_t indices)
    {
        Util::CMemoryStream out(true);
        uint32_t tag = CPrimitiveSet::SERIAL_TAG;
        out.serial(tag);
        out.serial(strips);
        // Writes at most one real strip whatever count was announced, so a huge count stays a
        // small stream.
        for (uint32_t i = 0; i < std::min(strips, 1u); ++i)
        {
            int32_t v = 0;
            out.serial(v), out.serial(v);
        }
        out.serial(lists);
        out.serial(indices);
        return out.getBuffer();
    };
    // 0x80000000 indices of 2 bytes are exactly 2^32 bytes, which is 0 in 32-bit arithmetic and
    // would pass as fitting. The last row is the closest miss: one index announced with no bytes
    // left.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"strips", stream(0x10000000, 0, 0)},
        {"lists", stream(1, 0xFFFFFFFF, 0)},
        {"indices", stream(0, 0, 0x80000000)},
        {"indices one too many", stream(0, 0, 1)},
    };
    for (const auto& c : cases)
    {
        CPrimitiveSet set;
        Util::CMemoryStream in(false);
        in.setBuffer(c.bytes);
        EXPECT_THROW(set.serial(in), Util::EStreamEndOfData) << c.what;
        // Unlike the vertex holder, a set may be partly filled after a failure: in the "lists"
        // case its one strip has already been read when the list count is refused.
        EXPECT_LE(set.strips.size(), 1u) << c.what;
        EXPECT_TRUE(set.indices.empty()) << c.what;
    }
}

TEST(PrimitiveSet, DeviceSetDrawsListsThenStripsAndComesBack)
{
    CRecordingDriver driver;
    CPrimitiveSet set;
    set.triLists = {{0, 2}};
    set.strips = {{6, 4}};
    set.indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 7};
    // toDevice creates an index buffer for all ten indices, fills it and unlocks it. The caller
    // owns the returned set.
    std::unique_ptr<CDevicePrimitiveSet> device(set.toDevice(&driver, BUFFER_MANAGED));
    EXPECT_EQ("createIndexBuffer(10, 2) -> p1", driver.calls[0]);
    auto* fake = static_cast<CFakeIndexBuffer*>(device->getIndexBuffer());
    EXPECT_EQ(set.indices, fake->data);
    EXPECT_FALSE(fake->locked);

    driver.clearRecords();
    device->draw(&driver, 100);
    // Lists are drawn before strips, although the stream stores strips first. The 100 passed to
    // draw reaches each call unchanged as its last argument.
    EXPECT_EQ(
        (std::vector<std::string>{"drawIndexedTriList(p1, 0, 2, 100)", "drawIndexedTriStrip(p1, 6, 4, 100)"}),
        driver.calls);

    CPrimitiveSet back;
    // Holds an index beforehand to show that toSystem replaces the contents and does not append.
    back.indices = {1};
    device->toSystem(back);
    EXPECT_EQ(set.indices, back.indices);
    ASSERT_EQ(1u, back.strips.size());
    EXPECT_EQ(6, back.strips[0].first);

    device.reset();
    EXPECT_EQ(0, driver.liveIndexBuffers); // the set owned its buffer

    // A set that does not own its buffer leaves it alone.
    CFakeIndexBuffer* shared = static_cast<CFakeIndexBuffer*>(driver.createIndexBuffer(3, BUFFER_MANAGED));
    // The false is the ownership flag: deleting the set leaves the shared buffer alive for the
    // test to delete.
    delete new CDevicePrimitiveSet(shared, false);
    EXPECT_EQ(1, driver.liveIndexBuffers);
    delete shared;
}

TEST(PrimitiveSet, Dumps)
{
    CRecordingDriver driver;
    CPrimitiveSet set;
    set.triLists = {{0, 1}};
    // The strip runs from 3 to 7 although there are just three indices. dump prints the ranges as
    // stored and does not follow them.
    set.strips = {{3, 5}};
    set.indices = {4, 5, 6};
    std::unique_ptr<CDevicePrimitiveSet> device(set.toDevice(&driver, BUFFER_MANAGED));
    LogCapture log;
    device->dump();
    EXPECT_EQ("--------------------------\n"
              "Dumping primitive set\n"
              "Num index = 3\n"
              "Index 0 = 4\n"
              "Index 1 = 5\n"
              "Index 2 = 6\n"
              "--------------------------\n"
              "Num tri list = 1\n"
              "Tri list 0 : start = 0, NumTris = 1\n"
              "--------------------------\n"
              "Num strip list = 1\n"
              "Strip 0 : start = 3, NumVerts = 5\n",
              log.text());

    log.clear();
    // A failed lock is reported as one log line, with no contents printed.
    static_cast<CFakeIndexBuffer*>(device->getIndexBuffer())->failLocks = true;
    device->getIndexBuffer()->dump();
    EXPECT_EQ("IIndexBuffer::dump() : couldn't lock an index buffer\n", log.text());

    log.clear();
    // A default-constructed set has no buffer, and dump has to say so rather than lock one.
    CDevicePrimitiveSet bare;
    bare.dump();
    EXPECT_NE(std::string::npos, log.text().find("No index buffer attached\n"));
}

TEST(VertexBuffer, Dump)
{
    CRecordingDriver driver;
    // Position, palette, diffuse and one 2-float set.
    const uint32_t format = 0x1 | 0x4 | 0x20 | 0x800080;
    IVertexBuffer* buffer = driver.createVertexBuffer(format, 1, BUFFER_MANAGED);
    // The components are packed in this order: position at 0, palette at 12, diffuse at 16 and the
    // 2-float set at 20, 28 bytes in all.
    uint8_t* v = static_cast<uint8_t*>(buffer->lockRange(0));
    const float position[3] = {1.5f, -2.0f, 0.25f};
    std::memcpy(v, position, 12);
    const uint8_t palette[4] = {1, 2, 3, 4};
    std::memcpy(v + 12, palette, 4);
    const uint8_t diffuse[4] = {10, 20, 30, 40};
    std::memcpy(v + 16, diffuse, 4);
    const float uv[2] = {0.5f, 0.75f};
    std::memcpy(v + 20, uv, 8);
    buffer->unlock();

    LogCapture log;
    buffer->dump();
    // The floats used are exact in binary, so six decimals print without rounding. Palette and
    // diffuse appear as their four bytes in memory order.
    EXPECT_EQ("===================\n"
              "Vertex 0 : \n"
              "Position = (1.500000, -2.000000, 0.250000)\n"
              "SkinPalette = (1, 2, 3, 4)\n"
              "Diffuse = (10, 20, 30, 40)\n"
              "Texcoord 0 = (0.500000, 0.750000)\n",
              log.text());
    // dump locks the buffer to read it and must release it again.
    EXPECT_FALSE(buffer->isLocked());
    delete buffer;
}
