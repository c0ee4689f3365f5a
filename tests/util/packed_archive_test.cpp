// The packed data archive: 7z archives written at test time are decoded into
// memory, checked for name clashes and damage, and mount as memory files.
#include "util/packed_archive.h"

#include "log_capture.h"
#include "util/file_stream.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Util;

namespace
{
// One entry for writeArchive. The name may hold directories, and a directory entry is written with
// size 0.
struct Member
{
    std::string name;
    std::string content; // ignored for directories
    bool directory = false;
};

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Incompressible enough that decoding takes many reads of the archive.
std::string noise(size_t size, uint32_t seed)
{
    std::string text(size, '\0');
    for (char& c : text)
    {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so overflow is well
        // defined. The same seed gives the same text, which keeps the archives repeatable.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods
        // and would compress well.
        c = static_cast<char>(seed >> 16);
    }
    return text;
}

// Gives each test its own temporary directory. Files have to get their names from path(), directly
// or through writeArchive and writeBytes, because TearDown deletes just the names recorded there.
class PackedArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/packed_archive_testXXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // is copied to m_dir only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        for (const std::string& file : m_files)
            std::remove(file.c_str());
        // rmdir removes only an empty directory, so the files have to go first.
        rmdir(m_dir.c_str());
    }

    // Registers the name for removal before the file exists. A name used several times, such as
    // names.7z, is recorded several times; the surplus remove calls fail without effect. The
    // result is a copy, so later growth of m_files cannot invalidate it.
    std::string path(const std::string& name)
    {
        m_files.push_back(m_dir + "/" + name);
        return m_files.back();
    }

    // Writes the members in the given order through libarchive and returns the full path. Failures
    // are reported with EXPECT, since ASSERT needs a function that returns void.
    std::string writeArchive(const std::string& name, const std::vector<Member>& members)
    {
        const std::string file = path(name);
        struct archive* writer = archive_write_new();
        archive_write_set_format_7zip(writer);
        EXPECT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
        for (const Member& member : members)
        {
            struct archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, member.name.c_str());
            archive_entry_set_filetype(entry, member.directory ? AE_IFDIR : AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size has to be set before the header is written, because libarchive accepts only
            // as much member data as the header announced.
            archive_entry_set_size(entry,
                                   member.directory ? 0 : static_cast<la_int64_t>(member.content.size()));
            EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
            if (!member.directory && !member.content.empty())
                archive_write_data(writer, member.content.data(), member.content.size());
            archive_entry_free(entry);
        }
        // The 7z header that lists the members goes to the end of the file on close, so the
        // archive is not readable before this call.
        EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
        archive_write_free(writer);
        return file;
    }

    std::vector<char> readBytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string writeBytes(const std::string& name, const std::vector<char>& bytes)
    {
        const std::string file = path(name);
        // Opening truncates, so a test can reuse one name for several contents. The stream's
        // destructor flushes and closes the file before the caller gets to use the path.
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

// Counts the two kinds of report a load makes, finished members and reads in between, and can ask
// the load to stop after a given number of members. A negative number lets it run to the end.
class RecordingProgress : public CPackedArchiveProgress
{
public:
    explicit RecordingProgress(int membersBeforeStop) : m_stopAfter(membersBeforeStop) {}
    bool onProgress(unsigned index, unsigned count, float fraction) override
    {
        m_count = count;
        if (fraction < 0.0f || fraction > 1.0f)
            m_fractionOutOfRange = true;
        // A fraction of 0 with an index above 0 is taken as "a member has just been finished". A
        // report of 0 at index 0 has no member before it and counts as a read.
        if (fraction == 0.0f && index > 0)
        {
            ++m_membersDone;
            // The result decides whether loading goes on. With m_stopAfter 1 the first finished
            // member gives 1 < 1, false, and the load stops there.
            return m_stopAfter < 0 || m_membersDone < m_stopAfter;
        }
        ++m_readReports;
        return false; // ignored during reads
    }

    int m_stopAfter;
    int m_membersDone = 0;
    int m_readReports = 0;
    unsigned m_count = 0;
    bool m_fractionOutOfRange = false;
};
} // namespace

TEST_F(PackedArchiveTest, MembersMountAsMemoryFilesThatTheFileStreamFinds)
{
    const std::string big = noise(100000, 7);
    // Four entries go in and three files come out, because the directory entry yields no file.
    const std::string archive = writeArchive("data.7z", {{"data", "", true},
                                                         {"data/Textures/Wall.TGA", big},
                                                         {"scene.scn", "scene bytes"},
                                                         {"empty.txt", ""}});
    // The stale entry must be gone afterwards: a successful load replaces the map instead of
    // adding to it.
    CPackedFiles files = {{"stale", bytesOf("old")}};
    ASSERT_TRUE(loadPackedArchive(archive, files, nullptr));
    ASSERT_EQ(files.size(), 3u);
    // The key is the last component of the member's path, with its case kept.
    EXPECT_EQ(files["Wall.TGA"], bytesOf(big));
    EXPECT_EQ(files["scene.scn"], bytesOf("scene bytes"));
    EXPECT_TRUE(files["empty.txt"].empty());

    for (const auto& file : files)
        addMemoryFile(file.first, &file.second);
    CFileStream stream;
    LogCapture log;
    // The directories, separators and case all differ from the mounted key "Wall.TGA"; the stream
    // still finds it by file name without regard to case.
    stream.open("levels\\textures\\wall.tga");
    // The log line shows that the bytes came from the mounted file and not from disk.
    EXPECT_NE(log.text().find("Opening file from memory"), std::string::npos);
    ASSERT_EQ(stream.getSize(), static_cast<int>(big.size()));
    std::string read(big.size(), '\0');
    stream.serialBuffer(&read[0], static_cast<uint32_t>(read.size()));
    EXPECT_EQ(read, big);
}

TEST_F(PackedArchiveTest, MemberNamesAreCheckedForClashesAndLength)
{
    struct Case
    {
        const char* label;
        std::vector<Member> members;
        bool ok;
        std::vector<std::string> logged;
    };
    // 252 + 4 characters make 256, the longest name accepted; 253 + 4 make 257, the first one
    // refused.
    const std::string name256 = std::string(252, 'n') + ".txt";
    const std::string name257 = std::string(253, 'n') + ".txt";
    // Clashes are judged on the key, not on the whole member path: data/Wall.tga and Wall.tga both
    // become "Wall.tga" and the load fails. Keys that differ only in case are both kept, and the
    // pair is named in the log.
    const Case cases[] = {
        {"same key in two directories",
         {{"data/Wall.tga", "a"}, {"Wall.tga", "b"}},
         false,
         {"Seven zip : Filename duplicated is not supported !!\n", "Seven zip : ERROR #6\n\n"}},
        {"keys differing in case", {{"Wall.tga", "a"}, {"wall.tga", "b"}}, true, {"Wall.tga and wall.tga"}},
        {"256 characters", {{name256, "a"}}, true, {}},
        {"257 characters",
         {{name257, "a"}},
         false,
         {"Seven zip : Filename is too long\n", "Seven zip : ERROR #6\n\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::string archive = writeArchive("names.7z", c.members);
        CPackedFiles files = {{"previous", bytesOf("kept")}};
        LogCapture log;
        EXPECT_EQ(loadPackedArchive(archive, files, nullptr), c.ok);
        for (const std::string& line : c.logged)
            EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        if (c.ok)
            EXPECT_EQ(files.size(), c.members.size());
        else
            EXPECT_EQ(files, (CPackedFiles{{"previous", bytesOf("kept")}}));
    }
}

TEST_F(PackedArchiveTest, ProgressReportsAndCancellationKeepsWhatWasDecoded)
{
    const std::string archive =
        writeArchive("progress.7z", {{"a.bin", noise(30000, 1)}, {"b.bin", noise(30000, 2)}, {"c.bin", "c"}});
    RecordingProgress all(-1);
    CPackedFiles files;
    ASSERT_TRUE(loadPackedArchive(archive, files, &all));
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(all.m_count, 3u);
    EXPECT_EQ(all.m_membersDone, 3);
    // RecordingProgress returns false for each of these read reports, yet all three members were
    // loaded, so only the answer to a finished member can stop a load.
    EXPECT_GT(all.m_readReports, 0);
    EXPECT_FALSE(all.m_fractionOutOfRange);

    RecordingProgress stop(1);
    files = {{"previous", bytesOf("gone")}};
    // Stopping on request counts as success: the call returns true and the map holds just the
    // members decoded so far. The previous content is dropped, unlike after a failure.
    ASSERT_TRUE(loadPackedArchive(archive, files, &stop));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "a.bin");
}

// A few hundred kilobytes of archive that decode to `megabytes` MiB of zeros,
// written a mebibyte at a time.
std::string writeZeroBomb(const std::string& file, const char* member, size_t megabytes)
{
    // Follows the same steps as writeArchive, but feeds one 1 MiB buffer repeatedly, so the test
    // process never holds the whole content and its own memory use stays low.
    struct archive* writer = archive_write_new();
    archive_write_set_format_7zip(writer);
    EXPECT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // A shift by 20 turns MiB into bytes: 160 becomes 167772160. It must equal the total written
    // by the loop below.
    archive_entry_set_size(entry, static_cast<la_int64_t>(megabytes << 20));
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    const std::vector<char> zeros(1 << 20, 0);
    for (size_t i = 0; i < megabytes; ++i)
        archive_write_data(writer, zeros.data(), zeros.size());
    archive_entry_free(entry);
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
    return file;
}

// The process's resident size and its peak ("VmRSS", "VmHWM"), in kB.
long statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // A line has the form "VmRSS:   1234 kB". The rfind at position 0 matches only at the line
    // start, and stol skips the blanks after the colon and stops at the unit. A field that does
    // not occur gives -1.
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts a new peak at the current resident size.
void resetPeakResident()
{
    // On Linux, writing 5 here resets VmHWM. Without it the peak could still stem from an earlier
    // test or from writing the archives. The temporary stream is flushed and closed at the end of
    // the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST_F(PackedArchiveTest, AMemberOverTheSizeLimitIsRefusedWithoutDecodingIt)
{
    EXPECT_EQ(getPackedArchiveMemberLimit(), kDefaultPackedArchiveMemberLimit);
    EXPECT_EQ(kDefaultPackedArchiveMemberLimit, uint64_t(256) << 20);
    const std::string bomb = writeZeroBomb(path("bomb.7z"), "zeros.bin", 160);
    const std::string fits = writeArchive("fits.7z", {{"small.bin", std::string(1000, 'z')}});

    constexpr uint64_t limit = uint64_t(16) << 20;
    // The limit is process-wide. Both archives are already written at this point, so the
    // measurement below covers only the load.
    setPackedArchiveMemberLimit(limit);
    resetPeakResident();
    const long residentBefore = statusKilobytes("VmRSS");
    CPackedFiles files = {{"previous", bytesOf("kept")}};
    {
        LogCapture log;
        EXPECT_FALSE(loadPackedArchive(bomb, files, nullptr));
        // Comparing the whole log shows that this refusal writes this one line and no "ERROR #"
        // line.
        EXPECT_EQ(log.text(), "Seven zip : can not allocate memory\n");
    }
    EXPECT_EQ(files, (CPackedFiles{{"previous", bytesOf("kept")}}));
    // Allows a rise of 2 * 16777216 / 1024 = 32768 kB. Decoding the 160 MiB member in full would
    // add about 163840 kB and break the bound.
    EXPECT_LT(statusKilobytes("VmHWM") - residentBefore, long(2 * limit / 1024));

    // A member within the limit still loads.
    EXPECT_TRUE(loadPackedArchive(fits, files, nullptr));
    EXPECT_EQ(files.at("small.bin").size(), 1000u);
    // Restores the default for the tests that follow. The checks after the limit was set are
    // EXPECTs, which do not leave the test early when they fail.
    setPackedArchiveMemberLimit(kDefaultPackedArchiveMemberLimit);
}

TEST_F(PackedArchiveTest, MissingEmptyAndDamagedArchivesFailCleanly)
{
    CPackedFiles files = {{"previous", bytesOf("kept")}};
    {
        LogCapture log;
        EXPECT_FALSE(loadPackedArchive(m_dir + "/missing.7z", files, nullptr));
        EXPECT_EQ(log.text(), "can not open input file\n");
        EXPECT_EQ(files.size(), 1u);
    }

    const std::string empty = writeArchive("empty.7z", {});
    // An archive without members is valid: the load succeeds and empties the map, whereas the
    // missing file above left it alone.
    ASSERT_TRUE(loadPackedArchive(empty, files, nullptr));
    EXPECT_TRUE(files.empty());

    const std::string good =
        writeArchive("good.7z", {{"one.txt", noise(20000, 3)}, {"two.txt", noise(20000, 4)}});
    const std::vector<char> bytes = readBytes(good);
    // Guards the fixed offsets used below: the first 32 bytes, the last 40 and byte 100 must
    // exist.
    ASSERT_GT(bytes.size(), 100u);
    struct Damage
    {
        const char* label;
        std::vector<char> bytes;
    };
    std::vector<char> flippedHeader = bytes;
    // A 7z archive keeps its member list at the end of the file, so this loop damages the header
    // and leaves the packed data intact. XOR with a nonzero value changes every byte it touches.
    for (size_t i = bytes.size() - 40; i < bytes.size(); ++i)
        flippedHeader[i] = static_cast<char>(flippedHeader[i] ^ 0x5A);
    std::vector<char> flippedData = bytes;
    flippedData[100] = static_cast<char>(flippedData[100] ^ 0xFF); // inside the packed stream
    // A 7z file opens with a 32-byte start header, whose first 6 bytes are the signature, and it
    // points to the header at the end. Each shortened copy therefore loses at least part of that
    // end header, even when a single byte is missing.
    const Damage damages[] = {
        {"damaged member data", flippedData},
        {"signature only", std::vector<char>(bytes.begin(), bytes.begin() + 6)},
        {"start header only", std::vector<char>(bytes.begin(), bytes.begin() + 32)},
        {"half", std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
        {"last byte missing", std::vector<char>(bytes.begin(), bytes.end() - 1)},
        {"damaged header", flippedHeader},
        {"not an archive", std::vector<char>(200, 'x')},
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.label);
        const std::string file = writeBytes("damaged.7z", damage.bytes);
        // Refilled for each case, so that a map altered by one damaged archive cannot affect the
        // result of the next.
        files = {{"previous", bytesOf("kept")}};
        LogCapture log;
        EXPECT_FALSE(loadPackedArchive(file, files, nullptr));
        EXPECT_NE(log.text().find("Seven zip : ERROR #"), std::string::npos) << log.text();
        EXPECT_EQ(files, (CPackedFiles{{"previous", bytesOf("kept")}}));
    }
}
