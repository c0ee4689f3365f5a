/*
 * Checks how Util::CFileStream finds, reads and writes files, and how it falls back to byte
 * vectors registered with Util::addMemoryFile. A disk test builds a TempDir, opens a stream on a
 * path inside it and compares the bytes read, the exception text or the captured log. The memory
 * registry and the list of used files live outside any single stream, and no test here takes an
 * entry out again. New tests should therefore register names that the others don't use, and
 * shouldn't assume that either list starts empty.
 */
#include "util/file_stream.h"

#include "log_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using Bytes = std::vector<uint8_t>;

namespace
{
std::vector<std::string> usedFiles()
{
    std::vector<std::string> names;
    Util::getUsedFileNames(names);
    return names;
}

// The match is exact, so callers pass the lower-case key without a directory, such as "level.dat".
bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Asks for getSize() bytes from the current position, so it needs a freshly opened stream; after a
// partial read it would run past the end.
std::string readAll(Util::CFileStream& stream)
{
    std::string text(static_cast<size_t>(stream.getSize()), '\0');
    // An empty file is left unread, as there is no first character to point the buffer at.
    if (!text.empty())
        stream.serialBuffer(&text[0], static_cast<uint32_t>(text.size()));
    return text;
}
} // namespace

TEST(MemoryFiles, KeysIgnoreDirectoryAndCase)
{
    // The registry hands back this very pointer rather than a copy, so the vectors are static to
    // outlive the test that registers them.
    static const Bytes first = {1};
    static const Bytes second = {2};
    Util::addMemoryFile("data/Textures/Keyed.TGA", &first);
    EXPECT_EQ(Util::findMemoryFile("Keyed.tga"), &first);
    EXPECT_EQ(Util::findMemoryFile("C:\\x\\KEYED.tga"), &first);
    EXPECT_EQ(Util::findMemoryFile("keyed.tga.bak"), nullptr);
    Util::addMemoryFile("other\\keyed.tga", &second); // same key: the later one wins
    EXPECT_EQ(Util::findMemoryFile("keyed.tga"), &second);

    // The entry already present shows that names are appended to the caller's vector. It is also
    // why the sort check below starts at the second element.
    std::vector<std::string> names = {"kept"};
    Util::getMemoryFileNames(names);
    EXPECT_EQ(names.front(), "kept");
    EXPECT_TRUE(contains(names, "keyed.tga"));
    EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));
}

TEST(FileStream, DiskFirstThenMemory)
{
    TempDir dir;
    const std::string path = dir.path() + "/Level.dat";
    dir.write("Level.dat", "disk");
    static const Bytes memory = {'m', 'e', 'm'};
    // Differs from the disk path in directory and case but shares its key, so both sources could
    // satisfy the open below.
    Util::addMemoryFile("somewhere\\LEVEL.DAT", &memory);

    LogCapture log;
    {
        Util::CFileStream stream;
        stream.open(path);
        EXPECT_EQ(readAll(stream), "disk");
        EXPECT_TRUE(stream.isReading());
    }
    EXPECT_NE(log.text().find("Opening file : " + path + "\n"), std::string::npos);
    EXPECT_TRUE(contains(usedFiles(), "level.dat"));

    std::remove(path.c_str());
    // Drops the message of the disk open, so that the last check can compare the whole log.
    log.clear();
    Util::CFileStream stream;
    stream.open(path);
    EXPECT_EQ(readAll(stream), "mem");
    EXPECT_EQ(log.text(), "Opening file from memory : " + path + "\n");
}

TEST(FileStream, MemoryOpenLeavesUsedFilesAlone)
{
    static const Bytes memory = {'x'};
    Util::addMemoryFile("a_unique_name.txt", &memory);
    // A snapshot is compared instead of looking for one name, because earlier tests in the same
    // process may already have added entries.
    std::vector<std::string> before = usedFiles();
    Util::CFileStream stream;
    stream.open("Dir\\Sub\\A_Unique_Name.TXT");
    EXPECT_EQ(readAll(stream), "x");
    EXPECT_EQ(usedFiles(), before);
}

TEST(FileStream, NamesAndFailures)
{
    TempDir dir;
    dir.write("Quoted.txt", "q");
    static const Bytes memory = {'m'};
    // Shares its file name with the write case below; a fallback to memory there would make the
    // open succeed and the test fail.
    Util::addMemoryFile("registered_only.bin", &memory);
    struct Case
    {
        std::string name;
        bool forWriting;
        std::string error; // empty: opens
    };
    // Quotes around a name are stripped before the emptiness check, so a pair of quotes alone
    // gives the same error as an empty string.
    const std::vector<Case> cases = {
        {"\"" + dir.path() + "/Quoted.txt\"", false, ""},
        {"\"\"", false, "empty filename"},
        {"", false, "empty filename"},
        {dir.path() + "/none.bin", false, "unable to open file for reading:" + dir.path() + "/none.bin"},
        // A directory opens on this system but is not a file.
        {dir.path(), false, "unable to open file for reading:" + dir.path()},
        // Writing never falls back to memory.
        {dir.path() + "/no/such/dir/registered_only.bin", true,
         "unable to open file for writing:" + dir.path() + "/no/such/dir/registered_only.bin"},
    };
    for (const Case& c : cases)
    {
        Util::CFileStream stream;
        try
        {
            stream.open(c.name, c.forWriting);
            EXPECT_TRUE(c.error.empty()) << c.name;
        }
        catch (const std::exception& e)
        {
            // Also catches an unexpected failure: a case that should open has an empty error,
            // which no real message equals.
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
    }
    Util::CFileStream nullName;
    // The exception type matters: a std::logic_error, for instance, would not pass.
    EXPECT_THROW(nullName.open(static_cast<const char*>(nullptr)), std::runtime_error);
}

TEST(FileStream, BackslashesAndCaseFromDataFindTheFile)
{
    TempDir dir;
    dir.makeDir("data");
    dir.makeDir("data/sub");
    dir.write("data/sub/wall.tga", "pixels");
    Util::CFileStream stream;
    // Only the part below the temporary directory is altered, in both case and separators. No
    // memory file is registered as wall.tga, so the bytes can only come from disk.
    stream.open(dir.path() + "/Data\\Sub\\Wall.TGA");
    EXPECT_EQ(readAll(stream), "pixels");
}

TEST(FileStream, EndOfFileIsReportedWithThePositionAfter)
{
    TempDir dir;
    dir.write("four.bin", "abcd");
    static const Bytes memory = {1, 2, 3, 4};
    Util::addMemoryFile("four_in_memory.bin", &memory);
    // The same reads run against both sources, which must agree on everything but the logged
    // position.
    for (const std::string& name : {dir.path() + "/four.bin", std::string("four_in_memory.bin")})
    {
        uint8_t buffer[8];
        {
            Util::CFileStream whole;
            whole.open(name);
            whole.serialBuffer(buffer, 3);
            whole.serialBuffer(buffer, 1); // exactly to the end
            whole.serialBuffer(buffer, 0); // nothing, at the end
            EXPECT_EQ(whole.getPos(), 4u);
        }
        Util::CFileStream stream;
        stream.open(name);
        stream.serialBuffer(buffer, 2);
        // Starts after the open, so the log holds only the end-of-file line.
        LogCapture log;
        try
        {
            // Two of the four bytes are left and three are requested: memory reports 2 + 3 = 5,
            // disk stops at 4.
            stream.serialBuffer(buffer, 3);
            ADD_FAILURE() << name;
        }
        catch (const Util::EStreamEndOfData& e)
        {
            EXPECT_EQ(e.what(), "end of file while reading!! : " + name);
        }
        // Memory: the position the read would have reached; disk: where the
        // short read stopped.
        EXPECT_EQ(log.text(), name == "four_in_memory.bin" ? "End of file reached : pos after = 5\n"
                                                           : "End of file reached : pos after = 4\n");
    }
}

TEST(FileStream, WritesThenReadsBackWithCountsChecked)
{
    TempDir dir;
    const std::string path = dir.path() + "/out.bin";
    {
        // The inner scope destroys the writer before the file is opened again for reading.
        Util::CFileStream out;
        out.open(path, true);
        std::string text = "hello";
        uint32_t huge = 0x7FFFFFFF;
        out.serialString(text);
        out.serial(huge); // will be read as a string length
        // 4 bytes of length, 5 characters and 4 bytes for the integer make 13.
        EXPECT_EQ(out.getPos(), 13u);
    }
    Util::CFileStream in;
    in.open(path);
    EXPECT_EQ(in.getSize(), 13);
    std::string text;
    in.serialString(text);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(in.getBytesLeft(), 4u);
    std::string corrupt;
    // The 4 remaining bytes are taken as a length of 2147483647 with nothing behind them, so the
    // string read must throw.
    EXPECT_THROW(in.serialString(corrupt), Util::EStreamEndOfData);
}

TEST(FileStream, LoadFileToString)
{
    TempDir dir;
    dir.write("script.lua", "x = 1\n");
    std::string text;
    Util::loadFileToString(dir.path() + "/script.lua", text);
    // The trailing newline must survive the load.
    EXPECT_EQ(text, "x = 1\n");
    EXPECT_THROW(Util::loadFileToString(dir.path() + "/absent.lua", text), std::runtime_error);
}

TEST(FileStream, NamesFromDataAreNeverFormats)
{
    TempDir dir;
    // Used as a printf format, this name would make %s read and %n write through arguments that
    // were never passed.
    dir.write("%s%n.dat", "x");
    static const Bytes memory = {'y'};
    Util::addMemoryFile("%p%s.bin", &memory);
    LogCapture log;
    {
        Util::CFileStream stream;
        stream.open(dir.path() + "/%s%n.dat");
        uint8_t byte;
        stream.serialBuffer(&byte, 1);
        // The file's single byte is already consumed, so this read fails at position 1 and logs
        // the second expected line.
        EXPECT_THROW(stream.serialBuffer(&byte, 1), Util::EStreamEndOfData);
    }
    Util::CFileStream stream;
    stream.open("%p%s.bin");
    EXPECT_EQ(log.text(), "Opening file : " + dir.path() +
                              "/%s%n.dat\nEnd of file reached : pos after = 1\n"
                              "Opening file from memory : %p%s.bin\n");
}
