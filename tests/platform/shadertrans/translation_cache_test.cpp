// The translation cache: a second compile reads the first one's entry; an
// entry damaged byte by byte, cut short or written by another translator
// version is ignored and written anew; writers racing on one directory leave
// only whole entries; a cache that cannot be written costs nothing but itself.
#include "shadertrans/hlsl_compiler.h"
#include "shadertrans/translation_cache.h"

#include "program_run.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    explicit CacheIn(const std::string& directory, bool enabled = true) : m_saved(translationCache())
    {
        TranslationCacheSettings s;
        s.enabled = enabled;
        s.directory = directory;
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
