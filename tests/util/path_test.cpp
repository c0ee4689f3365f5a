/*
 * Checks the string helpers, path splitting, case-blind name resolution, file queries, module
 * paths and the timer. The tests that need real files build them in a temporary directory and look
 * them up with other case or with backslashes, which must still lead to the entry on disk. The
 * current directory and the clock are process-wide, so the tests that change them put them back
 * before they end.
 */
#include "util/file_util.h"
#include "util/path.h"
#include "util/string_util.h"
#include "util/timer.h"

#include "log_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

TEST(Strings, SplitString)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> parts;
    };
    // A trailing separator adds an empty piece but a leading one does not, so "," gives one empty
    // piece instead of two. Empty text gives no pieces at all.
    const Case cases[] = {
        {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {",a", {"a"}}, {"", {}},
        {",", {""}},
    };
    for (const Case& c : cases)
    {
        // The old content must vanish, since the call replaces the vector instead of appending to
        // it.
        std::vector<std::string> parts = {"stale"};
        Util::splitString(c.text, ',', parts);
        EXPECT_EQ(parts, c.parts) << "'" << c.text << "'";
    }
}

TEST(Strings, CaseAndReplace)
{
    EXPECT_EQ(Util::toLower("Data\\WALL.Tga"), "data\\wall.tga");
    EXPECT_EQ(Util::toUpper(std::string("abc1")), "ABC1");
    EXPECT_EQ(Util::toString(-42), "-42");
    EXPECT_EQ(Util::compareNoCase("Scene", "sCENE"), 0);
    // By character code 'B' (66) comes before 'a' (97); the order is reversed only because case is
    // ignored.
    EXPECT_LT(Util::compareNoCase("a", "B"), 0);

    std::string text = "a..b...c";
    // One pass would leave "a.b..c", because the three dots shrink to two; searching again turns
    // these into one.
    Util::replaceAll(text, "..", ".");
    EXPECT_EQ(text, "a.b.c"); // repeated from the start until none is left
}

TEST(Paths, Pieces)
{
    struct Case
    {
        std::string path;
        std::string fileName, baseName, directory;
    };
    // The directory keeps its final separator, and a drive colon counts as one, so directory plus
    // file name gives the path back. The base name loses only what follows the last dot: "a.b.c"
    // becomes "a.b".
    const Case cases[] = {
        {"C:\\data\\Wall.tga", "Wall.tga", "Wall", "C:\\data\\"},
        {"data/sub/scene.scn", "scene.scn", "scene", "data/sub/"},
        {"C:Wall.tga", "Wall.tga", "Wall", "C:"},
        {"readme", "readme", "readme", ""},
        {"dir.old/readme", "readme", "readme", "dir.old/"},
        {"a.b.c", "a.b.c", "a.b", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Util::getFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(Util::getBaseName(c.path), c.baseName) << c.path;
        EXPECT_EQ(Util::getDirectory(c.path), c.directory) << c.path;
    }
    // The search covers the whole path, so a dot in a directory name counts too. The result
    // includes the dot, and is null when there is none.
    EXPECT_STREQ(Util::getExtension("dir.old/readme"), ".old/readme");
    EXPECT_EQ(Util::getExtension("readme"), nullptr);
    EXPECT_EQ(Util::removeTrailingSlashes("dir//\\"), "dir");
    EXPECT_EQ(Util::removeTrailingSlashes(""), "");

    struct ExtensionCase
    {
        std::string path, extension, result;
    };
    // setExtension finds the dot in the same way: in "a.b/c" everything after "a" is replaced.
    // Without a dot the extension is appended, and the caller passes it without one.
    const ExtensionCase extensions[] = {{"scene", "lua", "scene.lua"},
                                        {"a.b/c", "x", "a.x"},
                                        {"radiosity_scene1.scn", "lua", "radiosity_scene1.lua"}};
    for (const ExtensionCase& c : extensions)
    {
        std::string path = c.path;
        Util::setExtension(path, c.extension);
        EXPECT_EQ(path, c.result);
    }
}

TEST(Paths, ResolverMatchesComponentsWithoutCase)
{
    TempDir dir;
    dir.makeDir("Data");
    dir.makeDir("Data/sub");
    dir.write("Data/sub/Wall.tga", "w");
    struct Case
    {
        std::string name;
        std::string resolved;
    };
    const std::string root = dir.path();
    // Each component is matched against the directory listing in turn, and backslashes become
    // slashes. A trailing slash survives. After "none" fails to match, "WALL.tga" keeps its case
    // as well.
    const Case cases[] = {
        {root + "/Data/sub/Wall.tga", root + "/Data/sub/Wall.tga"},
        {root + "\\data\\SUB\\wall.TGA", root + "/Data/sub/Wall.tga"},
        {root + "/DATA/Sub/", root + "/Data/sub/"},
        // Unmatched components stay as given.
        {root + "/data/none/WALL.tga", root + "/Data/none/WALL.tga"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Util::resolveFileName(c.name), c.resolved) << c.name;

    // Relative names resolve from the current directory.
    std::string saved = Util::getCurrentDirectory();
    ASSERT_TRUE(Util::setCurrentDirectory(root + "\\DATA"));
    // The name is corrected but stays relative; the current directory is not put in front.
    EXPECT_EQ(Util::resolveFileName("SUB\\wall.tga"), "sub/Wall.tga");
    EXPECT_TRUE(Util::fileExists("Sub/WALL.TGA"));
    ASSERT_TRUE(Util::setCurrentDirectory(saved));
    EXPECT_FALSE(Util::setCurrentDirectory(root + "/absent"));
}

TEST(Files, RegularFilesOnly)
{
    TempDir dir;
    dir.write("five.bin", "12345");
    dir.write("empty.bin", "");
    dir.makeDir("folder");
    struct Case
    {
        std::string name;
        bool exists;
        int size;
        bool readable;
    };
    // Size -1 marks a name that is no regular file, which keeps it apart from an empty file of
    // size 0.
    const Case cases[] = {
        {"five.bin", true, 5, true},      {"FIVE.BIN", true, 5, true},
        {"empty.bin", true, 0, false},                                  // an empty file reads as a failure
        {"absent.bin", false, -1, false}, {"folder", false, -1, false}, // a directory is not a file
    };
    for (const Case& c : cases)
    {
        const std::string path = dir.path() + "/" + c.name;
        EXPECT_EQ(Util::fileExists(path), c.exists) << c.name;
        EXPECT_EQ(Util::getFileSize(path), c.size) << c.name;
        // The filler byte would show up in the comparison if readFile appended to the vector.
        std::vector<uint8_t> bytes = {0xEE};
        EXPECT_EQ(Util::readFile(path, bytes), c.readable) << c.name;
        if (c.readable)
        {
            EXPECT_EQ(bytes, (std::vector<uint8_t>{'1', '2', '3', '4', '5'}));
        }
    }
    EXPECT_TRUE(Util::isDirectory(dir.path() + "/FOLDER\\"));
    EXPECT_FALSE(Util::isDirectory(dir.path() + "/five.bin"));
    // The root consists of nothing but a separator and still counts as a directory, while an empty
    // name does not.
    EXPECT_TRUE(Util::isDirectory("/"));
    EXPECT_FALSE(Util::isDirectory(""));
    EXPECT_GT(Util::getFileTime(dir.path() + "/five.bin"), 1600000000);
    EXPECT_EQ(Util::getFileTime(dir.path() + "/absent.bin"), 0);
}

TEST(Files, CreateDirectory)
{
    TempDir dir;
    EXPECT_TRUE(Util::createDirectory(dir.path() + "/made\\"));
    EXPECT_TRUE(Util::isDirectory(dir.path() + "/made"));
    LogCapture log;
    // Only the last component is created, so a missing parent makes the call fail.
    EXPECT_FALSE(Util::createDirectory(dir.path() + "/missing/parent"));
    EXPECT_EQ(log.text(), "Couldn't create directory : error 2\n"); // ENOENT
}

TEST(Files, ListFilesMatchesWithoutCase)
{
    TempDir dir;
    for (const char* name : {"a.LUA", "b.lua", "c.txt", "noext"})
        dir.write(name, "x");
    struct Case
    {
        std::string pattern;
        std::vector<std::string> names;
    };
    // "*.*" also matches "noext", which has no dot, as it does on Windows.
    const Case cases[] = {
        {"*.lua", {"a.LUA", "b.lua"}},
        {"*.*", {"a.LUA", "b.lua", "c.txt", "noext"}},
        {"?.txt", {"c.txt"}},
        {"*.png", {}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> names = {"stale"};
        // The result is 0 even when nothing matches. The names are sorted afterwards because a
        // directory is listed in no fixed order.
        EXPECT_EQ(Util::listFiles(dir.path() + "/" + c.pattern, names), 0);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.pattern;
    }
}

TEST(Module, PathOfTheExecutableAndOfLoadedLibraries)
{
    char self[4096] = {};
    // readlink writes no terminator; the zeroed array and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_EQ(Util::getModulePath(nullptr), self);
    // A module that is not loaded gives the path of the executable, the same as a null name.
    EXPECT_EQ(Util::getModulePath("not_loaded.dll"), self);
    // The C++ runtime is loaded: named the way the original platform names
    // modules, or by its own file name.
    std::string runtime = Util::getModulePath("stdc++.dll");
    EXPECT_NE(runtime.find("libstdc++.so"), std::string::npos) << runtime;
    EXPECT_EQ(Util::getModulePath("libstdc++.so.6"), runtime);
}

namespace
{
uint64_t g_fakeTicks = 0;
// The unused parameter matches the context pointer given as the last argument of setClock.
uint64_t fakeClock(void*)
{
    return g_fakeTicks;
}
} // namespace

TEST(Timers, OneReplaceableClock)
{
    // The real clock: milliseconds agree with the ticks, start well above 0
    // and stay below 2^31.
    uint64_t ms = Util::getTimeMs();
    EXPECT_GT(ms, 1000u);
    EXPECT_LT(ms, 1ull << 31);
    uint64_t ticks = Util::getTicks();
    // The two clock readings happen one after the other, hence the tolerance of 50 ms.
    EXPECT_NEAR(double(ticks) * 1000.0 / double(Util::getTickFrequency()), double(ms), 50.0);

    // At 1000 ticks per second one tick is one millisecond, so ticks and milliseconds read the
    // same.
    Util::setClock(&fakeClock, 1000, nullptr);
    g_fakeTicks = 5000;
    EXPECT_EQ(Util::getTicks(), 5000u);
    EXPECT_EQ(Util::getTickFrequency(), 1000u);
    EXPECT_EQ(Util::getTimeMs(), 5000u);
    {
        LogCapture log;
        {
            // The timer logs when it is destroyed, so the inner block has to end before the log is
            // compared.
            Util::CTimer timer("load");
            g_fakeTicks += 250;
            EXPECT_DOUBLE_EQ(timer.getElapsedMs(), 250.0);
        }
        EXPECT_EQ(log.text(), "PROFILE CLOCK : load : 250.000000 ms\n");
    }
    {
        // A clock that went back while the section ran: a small negative time,
        // not the difference wrapped round 2^64.
        LogCapture log;
        {
            Util::CTimer timer("rewound");
            // The counter goes from 5250 to 5247. The unsigned difference would be 2^64 - 3, which
            // has to be read as -3.
            g_fakeTicks -= 3;
            EXPECT_DOUBLE_EQ(timer.getElapsedMs(), -3.0);
        }
        EXPECT_EQ(log.text(), "PROFILE CLOCK : rewound : -3.000000 ms\n");
    }
    Util::setClock(&fakeClock, 4, nullptr); // 4 ticks per second
    g_fakeTicks = 10;
    // 10 ticks * 1000 / 4 ticks per second = 2500 ms.
    EXPECT_EQ(Util::getTimeMs(), 2500u);
    // A null function brings the real clock back, which cannot be behind the value read at the
    // start.
    Util::setClock(nullptr, 0, nullptr);
    EXPECT_GE(Util::getTimeMs(), ms);
}
