// The packed data archive mounted as memory files of both deliverables (the
// library's side through the recording fake).
#include "viewer_fixture.h"

#include "recording_driver.h"

#include "util/file_stream.h"

#include <archive.h>
#include <archive_entry.h>

#include <utility>
#include <vector>

namespace
{
// Writes a 7z archive of (member name, content) pairs.
void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members)
{
    // The ASSERT macros need a void function and return only from this helper, so the calling test
    // goes on after such a failure.
    struct archive* writer = archive_write_new();
    archive_write_set_format_7zip(writer);
    ASSERT_EQ(ARCHIVE_OK, archive_write_open_filename(writer, path.c_str()));
    for (const auto& member : members)
    {
        struct archive_entry* entry = archive_entry_new();
        // Name, type and size have to be set before the header is written, because the writer
        // takes them from the entry at that point.
        archive_entry_set_pathname(entry, member.first.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, la_int64_t(member.second.size()));
        ASSERT_EQ(ARCHIVE_OK, archive_write_header(writer, entry));
        archive_write_data(writer, member.second.data(), member.second.size());
        archive_entry_free(entry);
    }
    // Closing finishes the archive on disk, so its result is checked before the writer is freed.
    ASSERT_EQ(ARCHIVE_OK, archive_write_close(writer));
    archive_write_free(writer);
}

// An unregistered name gives a marker text, which keeps it apart from a registered file of no
// bytes.
std::string memoryFileText(const std::string& name)
{
    const std::vector<uint8_t>* bytes = Util::findMemoryFile(name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// Calls loadPackedDataFile directly, without the start-up chain. The fake is reached by two
// pointers: the viewer uses and owns it, and the tests read its records.
class PackedFileTest : public ::testing::Test
{
protected:
    PackedFileTest()
    {
        fake = new Driver3DTest::CRecordingDriver;
        viewer.driver = fake;
        Util::setCurrentDirectory(dir.path());
    }

    // Members are destroyed in reverse order, so the directory outlasts the viewer that read from
    // it.
    TempDir dir;
    CSceneViewer viewer;
    Driver3DTest::CRecordingDriver* fake; // owned by the viewer
};

TEST_F(PackedFileTest, MembersBecomeMemoryFilesOfBothDeliverables)
{
    // The archive order is the reverse of the expected name order, so the log shows that the
    // members were sorted. Their folders are dropped: textures/wall.tga is registered as wall.tga.
    writeArchive(dir.path() + "/data.7z", {{"textures/wall.tga", "wall"}, {"scripts/Init.lua", "x = 1"}});
    viewer.packedDataFile = "data.7z";
    LogCapture log;
    ASSERT_TRUE(viewer.loadPackedDataFile());
    // Name order: "Init.lua" before "wall.tga".
    const size_t first = log.text().find("Memory file = Init.lua, size = 5 bytes");
    const size_t second = log.text().find("Memory file = wall.tga, size = 4 bytes");
    EXPECT_NE(std::string::npos, first) << log.text();
    EXPECT_NE(std::string::npos, second) << log.text();
    EXPECT_LT(first, second);
    EXPECT_EQ("wall", memoryFileText("wall.tga"));
    // The lookup uses small letters although the member is Init.lua; the name list of the library
    // below keeps the capital.
    EXPECT_EQ("x = 1", memoryFileText("init.lua"));
    std::vector<std::string> libraryNames;
    fake->getMemoryFileNames(libraryNames);
    EXPECT_EQ((std::vector<std::string>{"Init.lua", "wall.tga"}), libraryNames);
    // Both registries point at the viewer's own bytes.
    EXPECT_EQ(&viewer.memoryFiles.at("wall.tga"), Util::findMemoryFile("wall.tga"));
}

TEST_F(PackedFileTest, EmptyOrMissingSettingRegistersNothing)
{
    // Having no archive is a normal start: the step returns true and logs nothing, whether the
    // setting is empty or names an absent file.
    for (const char* setting : {"", "absent.7z"})
    {
        LogCapture log;
        viewer.packedDataFile = setting;
        EXPECT_TRUE(viewer.loadPackedDataFile());
        EXPECT_EQ("", log.text());
        EXPECT_TRUE(viewer.memoryFiles.empty());
        EXPECT_EQ(0, fake->count("addMemoryFile"));
    }
}

TEST_F(PackedFileTest, UndecodableArchiveThrowsItsText)
{
    dir.write("broken.7z", "this is not an archive");
    viewer.packedDataFile = "broken.7z";
    try
    {
        viewer.loadPackedDataFile();
        // Reached only if nothing was thrown; without it the test would pass in silence.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ("Unable to decode packed file broken.7z", e.what());
    }
    // The error comes before any member is handed to the library.
    EXPECT_EQ(0, fake->count("addMemoryFile"));
}

// Two members whose names differ only in letter case have one memory-file
// key: the later in name order wins, and the log names both.
TEST_F(PackedFileTest, MembersSharingAKeyAreReported)
{
    // The folders keep the two members apart in the archive, but without them the names are X.txt
    // and x.txt. Capitals sort before small letters, so x.txt comes second and its content,
    // "lower", remains.
    writeArchive(dir.path() + "/data.7z", {{"a/X.txt", "upper"}, {"b/x.txt", "lower"}});
    viewer.packedDataFile = "data.7z";
    LogCapture log;
    ASSERT_TRUE(viewer.loadPackedDataFile());
    EXPECT_NE(std::string::npos,
              log.text().find("Memory files X.txt and x.txt have the same key x.txt : x.txt "
                              "replaces X.txt"))
        << log.text();
    EXPECT_EQ("lower", memoryFileText("x.txt"));
}
} // namespace
