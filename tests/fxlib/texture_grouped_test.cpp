// The grouped particle texture (atlas, frames, fallback) and the texture
// records of effect files (read, write, ids, bad data).
#include "fxlib/texture_grouped.h"

#include "driver3d/texture_2d_file.h"
#include "driver3d/tga_fixture.h"
#include "fxlib_test_util.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Driver3D::CTexture2DFile;
using FXLIB::CTextureGrouped;

namespace
{
// A solid opaque image file of w x h.
std::string writeSolid(const TempDir& dir, const std::string& name, uint32_t w, uint32_t h,
                       Util::CRGBA colour)
{
    // The size_t cast makes the pixel count multiply in size_t rather than in 32 bits. The path
    // returned is the exact string the tests later compare with share names and file names, so the
    // separator must stay the same here.
    dir.write(name, HostTest::makeTga(w, h, std::vector<Util::CRGBA>(size_t(w) * h, colour)));
    return dir.path() + "/" + name;
}

// Compares the four corners of a frame as eight floats: even indices hold u, odd ones v. The
// vector must hold at least eight entries, since nothing here checks its size.
void expectFrame(const FXLIB::CTextureFrame& frame, const std::vector<float>& uv, const std::string& what)
{
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(frame.uv[k], uv[k]) << what << " coordinate " << k;
}

// Corners run (0,1), (1,1), (1,0), (0,0), so v falls from 1 to 0 between the second and third
// corner. A single frame and the fallback picture both give this rectangle.
const std::vector<float> fullRect = {0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f};
} // namespace

TEST(TextureGrouped, ThreeFramesStackInFileOrder)
{
    // Declared first and so destroyed last, after the group that reads files under it.
    TempDir dir;
    const Util::CRGBA colours[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    std::vector<std::string> names;
    for (int k = 0; k < 3; ++k)
        names.push_back(writeSolid(dir, "f" + std::to_string(k) + ".tga", 64, 64, colours[k]));
    CTextureGrouped group(names);
    // The share name joins a fixed prefix and the file names with "$" in frame order, so the same
    // files in another order give a different name.
    EXPECT_EQ(group.getShareName(), "*CTextureGrouped*$" + names[0] + "$" + names[1] + "$" + names[2]);
    EXPECT_FALSE(group.mipmaps);
    EXPECT_EQ(group.getFormat(), Driver3D::CTexture::FMT_A8R8G8B8);
    Util::CBitmap* atlas = group.getBitmap();
    ASSERT_EQ(atlas->getWidth(), 64u);
    // Three tiles of 64 rows need 192, and the atlas has 256 rows. The used part is therefore 192
    // / 256 = 0.75 of the height and one frame spans 0.25.
    ASSERT_EQ(atlas->getHeight(), 256u);
    // The first file sits at the high end of the used part: frame 0 runs from v 0.75 to 0.5 (rows
    // 128 to 191), frame 2 from 0.25 to 0 (rows 0 to 63). The stacking is thus reversed against
    // the bitmap's row numbers.
    expectFrame(group.getFrame(0), {0.f, 0.75f, 1.f, 0.75f, 1.f, 0.5f, 0.f, 0.5f}, "frame 0");
    expectFrame(group.getFrame(2), {0.f, 0.25f, 1.f, 0.25f, 1.f, 0.f, 0.f, 0.f}, "frame 2");
    // The texture row at the centre of frame k's rectangle (v = 0 is the
    // first uploaded row, the bitmap's row 0) holds file k's colour.
    for (int32_t k = 0; k < 3; ++k)
    {
        const FXLIB::CTextureFrame& frame = group.getFrame(k);
        // Indices 1 and 5 are the v of opposite edges, so their mean is the middle of the frame.
        // For frame 0 that is 0.625, row 160; frame 1 gives row 96 and frame 2 row 32, far from a
        // neighbour's edge.
        const float v = 0.5f * (frame.uv[1] + frame.uv[5]);
        const uint32_t row = static_cast<uint32_t>(v * 256.f);
        EXPECT_EQ(atlas->getPixel(10, row), colours[k].toUint32()) << "frame " << k;
    }
    // Beyond the frames (v above f = 0.75): opaque black.
    EXPECT_EQ(atlas->getPixel(0, 250), 0xFF000000u);
    // Frames wrap both ways.
    EXPECT_EQ(&group.getFrame(3), &group.getFrame(0));
    // The index wraps as a true modulo: the C++ remainder of -1 by 3 is -1, which would point
    // before the first frame, while the answer wanted is 2. Comparing addresses shows that the
    // same frame object is returned, not an equal copy.
    EXPECT_EQ(&group.getFrame(-1), &group.getFrame(2));
    EXPECT_EQ(&group.getFrame(-3), &group.getFrame(0));
}

TEST(TextureGrouped, OneFullFrameAndTheFrameModulo)
{
    TempDir dir;
    // A single 256 x 256 file fills the atlas exactly, so no rows are left over and its rectangle
    // is the whole texture.
    CTextureGrouped one({writeSolid(dir, "big.tga", 256, 256, {1, 2, 3, 255})});
    one.getBitmap();
    expectFrame(one.getFrame(0), fullRect, "one frame");

    std::vector<std::string> eight;
    for (int k = 0; k < 8; ++k)
        eight.push_back(writeSolid(dir, "e" + std::to_string(k) + ".tga", 4, 4, {uint8_t(k), 0, 0, 255}));
    CTextureGrouped group(eight);
    group.getBitmap();
    // With eight frames, 10 wraps to 2, and -9 plus 16 gives 7.
    EXPECT_EQ(&group.getFrame(10), &group.getFrame(2));
    EXPECT_EQ(&group.getFrame(-9), &group.getFrame(7));
    EXPECT_EQ(&group.getFrame(INT32_MIN), &group.getFrame(0)); // -2^31 is a multiple of 8
}

// Whatever goes wrong, the group still hands out a 16 x 16 picture and whole-texture frames, so a
// caller needs no error path of its own. The table covers an atlas that is too tall, unequal
// sizes, a missing file and an empty list.
TEST(TextureGrouped, FailuresGiveTheQuestionMarkAndFullFrames)
{
    TempDir dir;
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        const char* logged; // null: nothing to find
    };
    std::vector<std::string> forty;
    // One file serves all forty frames, as a name may occur more than once in a group. 40 times 64
    // rows gives the 2560 of the first case.
    const std::string tile = writeSolid(dir, "tile.tga", 64, 64, {9, 9, 9, 255});
    for (int k = 0; k < 40; ++k)
        forty.push_back(tile);
    const std::vector<Case> cases = {
        {"40 frames need 2560 rows", forty, nullptr},
        {"sizes differ",
         {tile, writeSolid(dir, "small.tga", 32, 32, {1, 1, 1, 255})},
         "CTextureGrouped : all textures do not have the same size"},
        {"a file is missing", {tile, dir.path() + "/missing.tga"}, "missing.tga"},
        {"no frame at all", {}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so a message logged by an earlier case cannot satisfy the
        // search below.
        LogCapture log;
        CTextureGrouped group(c.names);
        Util::CBitmap* atlas = group.getBitmap();
        ASSERT_EQ(atlas->getWidth(), 16u);
        ASSERT_EQ(atlas->getHeight(), 16u);
        // The frame count stays the number of names given (40, 2, 2 and 0), even though the
        // picture holds none of those files.
        EXPECT_EQ(group.getNumFrames(), c.names.size());
        // Index 1 is beyond the end for the empty group, where a plain modulo would divide by
        // zero. The full rectangle must come back there too.
        expectFrame(group.getFrame(1), fullRect, c.what); // also with no frame
        if (c.logged)
        {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
        // Red where the picture has '_', black elsewhere: both appear.
        bool red = false, black = false;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                red |= atlas->getPixel(x, y) == 0xFFFF0000u;
                black |= atlas->getPixel(x, y) == 0xFF000000u;
            }
        EXPECT_TRUE(red && black);
    }
}

// --- records ----------------------------------------------------------------------

namespace
{
// Appends one file record and returns the buffer for chaining. The stream holds clampV before
// clampU, the reverse of the parameter order. The byte before the name is there only when v is at
// least 1, and the one after the name only when a is at least 1, so the four combinations differ
// in length.
FxTest::Bytes& fileRecord(FxTest::Bytes& b, int64_t id, const std::string& name, int32_t clampU,
                          int32_t clampV, uint8_t a = 1, uint8_t v = 1)
{
    b.i64(id).str("CTextureFile").u8(a).u8(v).i32(clampV).i32(clampU).i32(0).i32(0).i32(0);
    if (v >= 1)
        b.u8(0);
    b.str(name);
    if (a >= 1)
        b.u8(0);
    return b;
}
} // namespace

// Runs all four version pairs. The second record always uses the defaults, so if the reader
// miscounted an optional byte of the first one, the second would start at the wrong place and its
// checks would fail.
TEST(ParticleTextureRecords, FileRecordsAndRepeatedIds)
{
    for (uint8_t a : {0, 1})
        for (uint8_t v : {0, 1})
        {
            FxTest::Bytes b;
            fileRecord(b, 7, "smoke.tga", 1, 0, a, v);
            fileRecord(b, 8, "other.tga", 0, 1);
            // A known id stands alone, with no class name after it. The extra byte gives a reader
            // that goes on past the id something to consume.
            b.i64(7).u8(0xAB);
            Util::CMemoryStream in(false);
            FxTest::openForReading(in, b.get());
            auto first = FXLIB::readParticleTexture(in);
            auto second = FXLIB::readParticleTexture(in);
            const uint64_t beforeRepeat = in.getBytesLeft();
            auto repeat = FXLIB::readParticleTexture(in);
            // Only the eight bytes of the id are taken, which leaves 0xAB in the stream.
            EXPECT_EQ(beforeRepeat - in.getBytesLeft(), 8u);
            auto* file = dynamic_cast<CTexture2DFile*>(first.get());
            ASSERT_TRUE(file);
            EXPECT_EQ(file->getFileName(), "smoke.tga");
            EXPECT_EQ(file->getFormatKind(), CTexture2DFile::RGBA);
            // The first record clamps u only and the second v only, so reading the two fields in
            // the wrong order would show in both textures.
            EXPECT_EQ(file->addressU, Driver3D::TADDRESS_CLAMP);
            EXPECT_EQ(file->addressV, Driver3D::TADDRESS_WRAP);
            EXPECT_TRUE(file->addressChanged);
            EXPECT_EQ(second->addressU, Driver3D::TADDRESS_WRAP);
            EXPECT_EQ(second->addressV, Driver3D::TADDRESS_CLAMP);
            // A repeated id yields the same object, not a second texture with equal fields.
            EXPECT_EQ(repeat.get(), first.get());
        }
}

TEST(ParticleTextureRecords, UnknownNamesGroupsAndBumps)
{
    TempDir dir;
    const std::string a = writeSolid(dir, "a.tga", 8, 8, {255, 0, 0, 255});
    const std::string b2 = writeSolid(dir, "b.tga", 8, 8, {0, 255, 0, 255});
    FxTest::Bytes b;
    b.i64(0).str("");                 // no texture
    // An unknown class name ends its record: the reader takes nothing after it, or the group that
    // follows would be read from the wrong offset.
    b.i64(3).str("CTextureWhatever"); // no texture
    // The 3 counts the entries that follow, not the frames that result. The middle entry gives no
    // frame, so the group ends up with two.
    b.i64(4).str("CTextureGrouped").u8(1).u32(3);
    fileRecord(b, 5, a, 0, 0);
    b.i64(6).str("Unknown"); // an entry that is no file: no frame
    fileRecord(b, 9, b2, 0, 0);
    // A bump record encloses a whole file record with an id of its own (11), and three more bytes
    // close it after that record.
    b.i64(10).str("CTextureBump").u8(2).u8(1).i32(0).i32(0).i32(0).i32(0).i32(0).u8(0);
    fileRecord(b, 11, "height.tga", 0, 0);
    b.u8(0).u8(0).u8(0);
    b.i64(5); // the group's first file texture, still remembered
    Util::CMemoryStream in(false);
    FxTest::openForReading(in, b.get());
    // No texture is a normal result, returned as a null pointer without an exception.
    EXPECT_FALSE(FXLIB::readParticleTexture(in));
    EXPECT_FALSE(FXLIB::readParticleTexture(in));
    auto groupRead = FXLIB::readParticleTexture(in);
    auto* group = dynamic_cast<CTextureGrouped*>(groupRead.get());
    ASSERT_TRUE(group);
    // The entry that is no file is dropped and the rest close up, so b.tga becomes frame 1
    // although it was the third entry.
    EXPECT_EQ(group->getFileNames(), (std::vector<std::string>{a, b2}));
    EXPECT_EQ(group->getNumFrames(), 2u); // the atlas is built at once
    auto bump = FXLIB::readParticleTexture(in);
    auto* bumpFile = dynamic_cast<CTexture2DFile*>(bump.get());
    ASSERT_TRUE(bumpFile);
    // The bump record comes back as an ordinary file texture: it takes the name of the enclosed
    // record, the DUDV kind and no mipmaps.
    EXPECT_EQ(bumpFile->getFormatKind(), CTexture2DFile::DUDV);
    EXPECT_EQ(bumpFile->getFileName(), "height.tga");
    EXPECT_FALSE(bumpFile->mipmaps);
    // Ids met inside a group enter the same table as top-level ones, so a later record can refer
    // to a frame's texture by its id alone.
    auto remembered = FXLIB::readParticleTexture(in);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->getFileName(), a);
    EXPECT_EQ(in.getBytesLeft(), 0u);
}

// Each case holds one faulty record and the exception type it must raise: running out of data, an
// unsupported version or a bad structure.
TEST(ParticleTextureRecords, BadDataThrowsTheStreamsExceptions)
{
    struct Case
    {
        const char* what;
        FxTest::Bytes bytes;
        enum
        {
            EndOfData,
            Version,
            Format
        } error;
        const char* field = nullptr; // the start of the message, when it names one
    };
    std::vector<Case> cases;
    {
        Case c{"group count beyond the bytes left", {}, Case::EndOfData};
        // The count promises three entries but only eight bytes follow, less than three ids would
        // take. The message must name the field at fault.
        c.bytes.i64(1).str("CTextureGrouped").u8(1).u32(3).i64(2);
        c.field = "CTextureGrouped: frames: ";
        cases.push_back(c);
    }
    {
        Case c{"file version a above 1", {}, Case::Version};
        // The data stops right after the version bytes, so the version has to be refused before
        // any field is read. Otherwise the end of data would be reported instead.
        c.bytes.i64(1).str("CTextureFile").u8(2).u8(1);
        cases.push_back(c);
    }
    {
        Case c{"bump version above 3", {}, Case::Version};
        c.bytes.i64(1).str("CTextureBump").u8(4);
        cases.push_back(c);
    }
    {
        Case c{"a group inside a group", {}, Case::Format};
        // The inner group is complete in itself, with a count of 0. Only its place inside another
        // group makes it an error, unlike an unknown entry, which is skipped.
        c.bytes.i64(1).str("CTextureGrouped").u8(1).u32(1).i64(2).str("CTextureGrouped").u8(1).u32(0);
        cases.push_back(c);
    }
    {
        Case c{"truncated file record", {}, Case::EndOfData};
        // Ends after the first of the five integers. No field is named, so only the exception type
        // is checked.
        c.bytes.i64(1).str("CTextureFile").u8(1).u8(1).i32(0);
        cases.push_back(c);
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Util::CMemoryStream in(false);
        FxTest::openForReading(in, c.bytes.get());
        switch (c.error)
        {
        case Case::EndOfData:
            // Caught by hand instead of with EXPECT_THROW because the message is examined too.
            // Without the ADD_FAILURE, a read that succeeds would pass unnoticed.
            try
            {
                FXLIB::readParticleTexture(in);
                ADD_FAILURE() << "no error";
            }
            catch (const Util::EStreamEndOfData& e)
            {
                if (c.field)
                {
                    // Searching backwards from position 0 can match only at the very start, so a
                    // result of 0 means that the message begins with the field.
                    EXPECT_EQ(std::string(e.what()).rfind(c.field, 0), 0u) << e.what();
                }
            }
            break;
        case Case::Version:
            EXPECT_THROW(FXLIB::readParticleTexture(in), Util::EVersionException);
            break;
        case Case::Format:
            EXPECT_THROW(FXLIB::readParticleTexture(in), Util::EStreamFormat);
            break;
        }
    }
}

TEST(ParticleTextureRecords, WrittenRecordsReadBackAndWriteTheSameBytes)
{
    TempDir dir;
    const std::string a = writeSolid(dir, "a.tga", 8, 8, {255, 0, 0, 255});
    Util::CSmartPtr<Driver3D::CTexture> file(new CTexture2DFile("smoke.tga", CTexture2DFile::RGBA));
    file->addressU = Driver3D::TADDRESS_CLAMP;
    Util::CSmartPtr<Driver3D::CTexture> bump(new CTexture2DFile("height.tga", CTexture2DFile::DUDV));
    // The group needs a file that exists, because reading it back builds the atlas at once. The
    // plain file textures are checked by name and settings only.
    Util::CSmartPtr<Driver3D::CTexture> group(new CTextureGrouped({a, a}));
    Util::CSmartPtr<Driver3D::CTexture> other(new CTexture2DFile("n.tga", CTexture2DFile::NormalMap));
    // These are borrowed pointers; the smart pointers above keep the textures alive. The first
    // texture appears twice to exercise the repeated id, and the null entry a missing texture.
    const std::vector<Driver3D::CTexture*> written = {file.get(), bump.get(),  group.get(),
                                                      file.get(), other.get(), nullptr};
    Util::CMemoryStream out(true);
    // Ids are numbered in order of writing. The textures read back are different objects, so both
    // outputs need this for their bytes to be comparable.
    out.setSequentialIds(true);
    for (Driver3D::CTexture* texture : written)
        FXLIB::writeParticleTexture(out, texture);

    Util::CMemoryStream in(false);
    FxTest::openForReading(in, out.getBuffer());
    std::vector<Util::CSmartPtr<Driver3D::CTexture>> read;
    for (size_t k = 0; k < written.size(); ++k)
        read.push_back(FXLIB::readParticleTexture(in));
    EXPECT_EQ(in.getBytesLeft(), 0u);
    ASSERT_TRUE(read[0]);
    EXPECT_EQ(read[0]->getFileName(), "smoke.tga");
    EXPECT_EQ(read[0]->addressU, Driver3D::TADDRESS_CLAMP);
    EXPECT_EQ(read[3].get(), read[0].get()); // written twice, one object
    EXPECT_EQ(static_cast<CTexture2DFile*>(read[1].get())->getFormatKind(), CTexture2DFile::DUDV);
    EXPECT_EQ(dynamic_cast<CTextureGrouped*>(read[2].get())->getFileNames(),
              (std::vector<std::string>{a, a}));
    // The normal map kind has no record of its own, so it reads back as null just like the null
    // entry after it.
    EXPECT_FALSE(read[4]);
    EXPECT_FALSE(read[5]);

    Util::CMemoryStream again(true);
    again.setSequentialIds(true);
    for (const auto& texture : read)
        FXLIB::writeParticleTexture(again, texture.get());
    // The normal map was written as "no texture" and read as none: the same
    // bytes either way.
    EXPECT_EQ(again.getBuffer(), out.getBuffer());
}
