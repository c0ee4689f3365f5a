// The translation cache: a second compile reads the first one's entry; an
// entry damaged byte by byte, cut short or written by another translator
// version is ignored and written anew; writers racing on one directory leave
// only whole entries; a cache that cannot be written costs nothing but itself;
// the entries stay under the size bound, the least recently used going first.
#include "shadertrans/hlsl_compiler.h"
#include "shadertrans/translation_cache.h"

#include "sha256.h"
#include "translation_cache.h"

#include "program_run.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

using namespace ShaderTrans;

namespace
{
const char* kSource =
    "float4 Tint;\nsampler2D Base;\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n    return tex2D(Base, uv) * Tint;\n}\n";

// Points the cache at `directory` for the life of the object.
class CacheIn
{
public:
    explicit CacheIn(const std::string& directory, bool enabled = true, uint64_t maxBytes = 0)
        : m_saved(translationCache())
    {
        TranslationCacheSettings s;
        s.enabled = enabled;
        s.directory = directory;
        s.maxBytes = maxBytes;
        setTranslationCache(s);
    }
    ~CacheIn() { setTranslationCache(m_saved); }

private:
    TranslationCacheSettings m_saved;
};

struct Result
{
    bool ok;
    std::string messages;
    Program program;
};

Result compile(const std::string& source, const char* profile = "ps_2_0")
{
    Result r;
    r.ok = compileHlsl(source, "tint.psh", {{"LEVEL", "2"}}, "main", profile, r.program, r.messages);
    return r;
}

void expectSame(const Result& a, const Result& b)
{
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(makeContainer(a.program), makeContainer(b.program));
}

std::vector<std::string> entries(const std::string& directory)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(directory))
        out.push_back(e.path().string());
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Bytes of the entries in `directory`, and whether any other file is there.
uint64_t entryBytes(const std::string& directory, bool* othersFound = nullptr)
{
    uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(directory))
    {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lftc") == 0)
            total += e.file_size();
        else if (othersFound)
            *othersFound = true;
    }
    return total;
}

// Results stored straight through the cache, each entry a little over
// `glslBytes`, keyed by a number: no compile needed to fill a cache.
CacheKey numberedKey(uint32_t n)
{
    CacheKey key{};
    for (size_t i = 0; i < 4; ++i)
        key[i] = uint8_t(n >> (8 * i));
    key[31] = 0x5A;
    return key;
}

CachedResult storedResult(uint32_t n, size_t glslBytes)
{
    CachedResult r;
    r.ok = true;
    r.program.stage = Stage::Pixel;
    r.program.version = 0xFFFF0200u;
    r.program.glsl = "// " + std::to_string(n) + "\n" + std::string(glslBytes, 'x') + "\n";
    return r;
}

constexpr uint32_t kStoreVersion = 1;

bool storedEntryIsWhole(uint32_t n)
{
    CachedResult back;
    return readCachedResult(numberedKey(n), kStoreVersion, back) &&
           back.program.glsl.compare(0, 3 + std::to_string(n).size(), "// " + std::to_string(n)) == 0;
}
} // namespace

TEST(TranslationCache, SecondCompileReadsTheEntryTheFirstWrote)
{
    TempDir dir;
    CacheIn cache(dir.path());
    const TranslationCacheCounts before = translationCacheCounts();
    const Result first = compile(kSource);
    ASSERT_TRUE(first.ok) << first.messages;
    ASSERT_EQ(entries(dir.path()).size(), 1u);
    const Result second = compile(kSource);
    expectSame(first, second);
    const TranslationCacheCounts after = translationCacheCounts();
    EXPECT_EQ(after.hits, before.hits + 1);
    EXPECT_EQ(after.writes, before.writes + 1);

    // Failures are kept too, with their messages; what differs is another entry.
    const Result failed = compile("float4 main() : COLOR { return undefinedThing; }\n");
    EXPECT_FALSE(failed.ok);
    expectSame(failed, compile("float4 main() : COLOR { return undefinedThing; }\n"));
    const Result other = compile(kSource, "ps_3_0");
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(other.program.version, 0xFFFF0300u);
    EXPECT_EQ(entries(dir.path()).size(), 3u);
}

TEST(TranslationCache, DamagedShortOrForeignEntriesAreIgnoredAndRewritten)
{
    TempDir dir;
    CacheIn cache(dir.path());
    const Result reference = compile(kSource);
    ASSERT_TRUE(reference.ok);
    const std::string path = entries(dir.path()).at(0);
    const std::string good = readFile(path);
    ASSERT_GT(good.size(), 100u);

    std::vector<std::pair<std::string, std::string>> damaged;
    // Byte by byte: every byte of the header, then a spread through the payload.
    for (size_t at = 0; at < good.size(); at += at < 96 ? 1 : 23)
    {
        std::string d = good;
        d[at] = char(d[at] ^ 0x41);
        damaged.push_back({"byte " + std::to_string(at), d});
    }
    for (size_t length : {size_t(0), size_t(3), size_t(50), size_t(88), good.size() / 2, good.size() - 1})
        damaged.push_back({"cut to " + std::to_string(length), good.substr(0, length)});
    damaged.push_back({"longer", good + std::string(8, '\0')});
    {
        std::string foreign = good;
        foreign[8] = char(foreign[8] + 1); // translator version word
        damaged.push_back({"another translator version", foreign});
    }
    for (const auto& entry : damaged)
    {
        SCOPED_TRACE(entry.first);
        writeFile(path, entry.second);
        const TranslationCacheCounts before = translationCacheCounts();
        expectSame(reference, compile(kSource));
        const TranslationCacheCounts after = translationCacheCounts();
        EXPECT_EQ(after.hits, before.hits) << "a damaged entry was used";
        EXPECT_EQ(after.writes, before.writes + 1);
        EXPECT_EQ(readFile(path), good) << "the entry is written anew";
    }
}

TEST(TranslationCache, ProcessesFillingOneCacheLeaveOnlyWholeEntries)
{
    TempDir dir;
    CacheIn cache(dir.path());
    auto source = [](int i)
    { return std::string(kSource) + "float4 unused" + std::to_string(i) + "() { return 0; }\n"; };
    constexpr int kPrograms = 12;
    pid_t children[2];
    for (pid_t& child : children)
    {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            bool ok = true;
            for (int i = 0; i < kPrograms; ++i)
                ok = compile(source(i)).ok && ok;
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> files = entries(dir.path());
    EXPECT_EQ(files.size(), size_t(kPrograms)) << "no temporary file is left";
    const TranslationCacheCounts before = translationCacheCounts();
    for (int i = 0; i < kPrograms; ++i)
        EXPECT_TRUE(compile(source(i)).ok);
    EXPECT_EQ(translationCacheCounts().hits, before.hits + kPrograms) << "every entry is whole";
}

TEST(TranslationCache, OffOrUnwritableCostsOnlyTheCache)
{
    TempDir dir;
    const Result reference = compile(kSource);
    {
        CacheIn off(dir.path(), false);
        expectSame(reference, compile(kSource));
        EXPECT_TRUE(entries(dir.path()).empty());
    }
    // A plain file where the directory should be: nothing can be written.
    dir.write("blocked", "not a directory");
    CacheIn blocked(dir.path() + "/blocked/cache");
    const TranslationCacheCounts before = translationCacheCounts();
    expectSame(reference, compile(kSource));
    EXPECT_EQ(translationCacheCounts().writes, before.writes);
}

TEST(TranslationCache, DirectoryFollowsTheUsersCacheHome)
{
    const TranslationCacheSettings saved = translationCache();
    setTranslationCache(TranslationCacheSettings());
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::string savedXdg = xdg ? xdg : "";
    setenv("XDG_CACHE_HOME", "/tmp/lf-cache-home", 1);
    EXPECT_EQ(translationCacheDirectory(), "/tmp/lf-cache-home/lumenfold");
    unsetenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (home)
    {
        EXPECT_EQ(translationCacheDirectory(), std::string(home) + "/.cache/lumenfold");
    }
    if (xdg)
        setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    setTranslationCache(saved);
}

// The same build run from two folders (a copied runtime folder, a second
// checkout) shares its entries: the cache is keyed by what the translator is,
// not by where it lies, so it does not grow with every new folder.
TEST(TranslationCache, TheSameTranslatorFromAnotherFolderReadsTheSameEntry)
{
    TempDir dir;
    const std::string cache = dir.path() + "/cache";
    dir.write("tint.psh", kSource);
    for (const char* folder : {"first", "second"})
    {
        SCOPED_TRACE(folder);
        const std::string tool = dir.path() + "/" + folder + "/lf_shader_tool";
        std::filesystem::create_directories(dir.path() + "/" + folder);
        std::filesystem::copy_file(LF_SHADER_TOOL, tool);
        const CProgramRun run =
            runProgram("env XDG_CACHE_HOME='" + cache + "' LUMENFOLD_TRANSLATION_CACHE=1 '" + tool + "'",
                       "-T ps_2_0 '" + dir.path() + "/tint.psh' '" + dir.path() + "/" + folder + ".pso'");
        ASSERT_EQ(0, run.status) << run.output;
        EXPECT_EQ(1u, entries(cache + "/lumenfold").size());
    }
    EXPECT_EQ(readFile(dir.path() + "/first.pso"), readFile(dir.path() + "/second.pso"));
}

// An entry unused for longer than TranslationCacheUnusedDays goes when the
// process writes its first entry there; reading an entry marks it used.
TEST(TranslationCache, EntriesUnusedForAWhileArePrunedAndReadingKeepsOne)
{
    namespace fs = std::filesystem;
    TempDir dir;
    CacheIn cache(dir.path());
    ASSERT_TRUE(compile(kSource).ok);
    ASSERT_EQ(entries(dir.path()).size(), 1u);
    const std::string used = entries(dir.path())[0];
    const auto old =
        fs::file_time_type::clock::now() - std::chrono::hours(24 * (TranslationCacheUnusedDays + 1));
    const auto recent =
        fs::file_time_type::clock::now() - std::chrono::hours(24 * (TranslationCacheUnusedDays - 1));
    // Read back: marked used again.
    fs::last_write_time(used, old);
    ASSERT_TRUE(compile(kSource).ok);
    EXPECT_GT(fs::last_write_time(used), recent);

    // In a fresh directory: a stale entry of a build that is gone, a recent
    // one and a file that is not an entry; a miss writes and prunes.
    TempDir other;
    CacheIn otherCache(other.path());
    const std::string stale = other.path() + "/hlsl-" + std::string(64, 'a') + ".lftc";
    const std::string kept = other.path() + "/hlsl-" + std::string(64, 'b') + ".lftc";
    const std::string foreign = other.path() + "/notes.txt";
    for (const std::string& path : {stale, kept, foreign})
        writeFile(path, "x");
    fs::last_write_time(stale, old);
    fs::last_write_time(foreign, old);
    fs::last_write_time(kept, recent);
    ASSERT_TRUE(compile(kSource).ok);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(entries(other.path()).size(), 3u);
}

// With a low bound, a stream of new entries (a script making a new program
// each frame) keeps the cache under it; the entries that go are the least
// recently used: those read or written last stay.
TEST(TranslationCache, ALowBoundKeepsTheCacheUnderItAndTheMostRecentlyUsedEntries)
{
    TempDir dir;
    constexpr uint64_t kBound = 2u << 20;
    constexpr size_t kEntry = 50000; // under a thirty-second of the bound
    CacheIn cache(dir.path(), true, kBound);
    EXPECT_EQ(translationCacheMaxBytes(), kBound);
    std::vector<uint32_t> useOrder; // least recently used first
    auto use = [&](uint32_t n)
    {
        useOrder.erase(std::remove(useOrder.begin(), useOrder.end(), n), useOrder.end());
        useOrder.push_back(n);
    };
    constexpr uint32_t kWrites = 160; // four times the bound
    for (uint32_t n = 0; n < kWrites; ++n)
    {
        writeCachedResult(numberedKey(n), kStoreVersion, storedResult(n, kEntry));
        use(n);
        ASSERT_LE(entryBytes(dir.path()), kBound) << "after entry " << n;
        // Entry 3 is read after every tenth write: never the least recently
        // used, it stays while entries written after it go.
        if (n > 3 && n % 10 == 9)
        {
            ASSERT_TRUE(storedEntryIsWhole(3)) << "after entry " << n;
            use(3);
        }
    }
    bool others = false;
    EXPECT_GT(entryBytes(dir.path(), &others), kBound / 2);
    EXPECT_FALSE(others) << "no temporary is left";
    // What is left is the most recent end of the use order.
    size_t kept = 0;
    bool goneSeen = false;
    for (auto it = useOrder.rbegin(); it != useOrder.rend(); ++it)
    {
        const bool present =
            std::filesystem::exists(dir.path() + "/hlsl-" + toHex(numberedKey(*it)) + ".lftc");
        if (present)
        {
            EXPECT_FALSE(goneSeen) << "entry " << *it << " kept after a more recently used one went";
            ++kept;
        }
        else
            goneSeen = true;
    }
    EXPECT_GE(kept, kBound * 3 / 4 / (kEntry + 200) - 1);
    EXPECT_LT(kept, size_t(kWrites));
    EXPECT_TRUE(storedEntryIsWhole(3));
    EXPECT_TRUE(storedEntryIsWhole(kWrites - 1));

    // An entry too large for the bound is not kept; the others are left be.
    const uint64_t before = entryBytes(dir.path());
    writeCachedResult(numberedKey(1000), kStoreVersion, storedResult(1000, kBound / 32));
    EXPECT_FALSE(storedEntryIsWhole(1000));
    EXPECT_EQ(entryBytes(dir.path()), before);
}

// Processes writing to one cache at once, each counting only its own writes
// between its counts of the directory, leave it under the bound with whole
// entries and no temporary.
TEST(TranslationCache, ProcessesWritingAtOnceStayUnderTheBound)
{
    TempDir dir;
    constexpr uint64_t kBound = 2u << 20;
    constexpr size_t kEntry = 60000;
    constexpr uint32_t kWrites = 120; // each process alone: three times the bound
    CacheIn cache(dir.path(), true, kBound);
    pid_t children[2];
    for (uint32_t c = 0; c < 2; ++c)
    {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0)
        {
            bool under = true;
            for (uint32_t i = 0; i < kWrites; ++i)
            {
                const uint32_t n = c * 10000 + i;
                writeCachedResult(numberedKey(n), kStoreVersion, storedResult(n, kEntry));
                std::error_code ec;
                uint64_t total = 0;
                for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec))
                {
                    std::error_code gone; // the other process may remove it meanwhile
                    const uint64_t size = e.path().extension() == ".lftc" ? e.file_size(gone) : 0;
                    total += gone ? 0 : size;
                }
                under = under && total <= kBound;
            }
            _exit(under ? 0 : 1);
        }
    }
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a process saw the cache over the bound";
    }
    bool others = false;
    const uint64_t total = entryBytes(dir.path(), &others);
    EXPECT_LE(total, kBound);
    EXPECT_GT(total, kBound / 2);
    EXPECT_FALSE(others) << "no temporary is left";
    // Every entry left is whole (which ones stay is the one-process test's
    // matter: here one process may end long before the other).
    size_t whole = 0;
    for (const std::string& path : entries(dir.path()))
    {
        const std::string name = std::filesystem::path(path).filename().string();
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < kWrites; ++i)
                if (name == "hlsl-" + toHex(numberedKey(c * 10000 + i)) + ".lftc")
                {
                    EXPECT_TRUE(storedEntryIsWhole(c * 10000 + i)) << name;
                    ++whole;
                }
    }
    EXPECT_EQ(whole, entries(dir.path()).size());
}

// LF_TRANSLATION_CACHE_MB sets the bound: a value that is no whole number of
// MiB in range ends the process with 2, naming the setting.
TEST(TranslationCache, TheBoundSettingIsCheckedAndABadValueEndsWithTwo)
{
    TempDir dir;
    const std::string cache = dir.path() + "/cache";
    dir.write("tint.psh", kSource);
    struct Case
    {
        const char* value;
        int status;
    };
    for (const Case& c : {Case{"1", 0}, Case{"65536", 0}, Case{"0", 2}, Case{"65537", 2}, Case{"lots", 2},
                          Case{"-1", 2}, Case{"1.5", 2}, Case{"99999999999999999999", 2}})
    {
        SCOPED_TRACE(c.value);
        const CProgramRun run = runProgram(
            "env XDG_CACHE_HOME='" + cache + "' LUMENFOLD_TRANSLATION_CACHE=1 LF_TRANSLATION_CACHE_MB='" +
                c.value + "' '" + LF_SHADER_TOOL + "'",
            "-T ps_2_0 '" + dir.path() + "/tint.psh' '" + dir.path() + "/tint.pso'");
        EXPECT_EQ(c.status, run.status) << run.output;
        if (c.status == 2)
        {
            EXPECT_NE(run.output.find(std::string("LF_TRANSLATION_CACHE_MB: bad value \"") + c.value +
                                      "\" (expected 1 to 65536, MiB)"),
                      std::string::npos)
                << run.output;
        }
    }
}
