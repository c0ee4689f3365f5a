// Entry layout (little-endian 32-bit words):
//   magic "LFTC", layout revision, translator version, ok flag,
//   key (8 words), payload checksum (8 words, SHA-256 of the payload),
//   message byte count, container word count,
//   payload: the messages (zero-padded to a word), then the container
//   (makeContainer) when ok.
#include "translation_cache.h"

#include "sha256.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ShaderTrans
{
namespace
{
constexpr uint32_t kMagic = 0x4354464Cu; // "LFTC"
constexpr uint32_t kLayout = 1;
constexpr size_t kHeaderWords = 4 + 8 + 8 + 2;
constexpr size_t kMaxEntryBytes = 64u << 20;

std::mutex g_mutex;
TranslationCacheSettings g_settings = []
{
    TranslationCacheSettings s;
    const char* env = std::getenv("LUMENFOLD_TRANSLATION_CACHE");
    s.enabled = !(env && (std::strcmp(env, "0") == 0 || std::strcmp(env, "off") == 0));
    return s;
}();
std::atomic<unsigned> g_hits{0}, g_misses{0}, g_writes{0}, g_temporaries{0};

TranslationCacheSettings settings()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}

std::string defaultDirectory()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lumenfold";
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return std::string(home) + "/.cache/lumenfold";
    return std::string();
}

std::string entryPath(const std::string& directory, const CacheKey& key)
{
    return directory + "/hlsl-" + toHex(key) + ".lftc";
}

// Removes the entries (and temporaries left by a writer that died) of
// `directory` whose file time is older than TranslationCacheUnusedDays.
void pruneUnused(const std::string& directory)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24 * TranslationCacheUnusedDays);
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (name.compare(0, 5, "hlsl-") != 0 || name.find(".lftc") == std::string::npos)
            continue;
        std::error_code timeError;
        const fs::file_time_type time = fs::last_write_time(it->path(), timeError);
        if (!timeError && time < limit)
            fs::remove(it->path(), timeError);
    }
}

uint32_t readWord(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putWord(std::vector<uint8_t>& out, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(w >> (8 * i)));
}
} // namespace

void setTranslationCache(const TranslationCacheSettings& s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = s;
}

TranslationCacheSettings translationCache()
{
    return settings();
}

std::string translationCacheDirectory()
{
    const TranslationCacheSettings s = settings();
    return s.directory.empty() ? defaultDirectory() : s.directory;
}

TranslationCacheCounts translationCacheCounts()
{
    TranslationCacheCounts c;
    c.hits = g_hits;
    c.misses = g_misses;
    c.writes = g_writes;
    return c;
}

bool translationCacheEnabled()
{
    return settings().enabled && !translationCacheDirectory().empty();
}

bool parseCacheEntry(const uint8_t* p, size_t size, const CacheKey& key, uint32_t translatorVersion,
                     CachedResult& out)
{
    if (size < kHeaderWords * 4 || size > kMaxEntryBytes)
        return false;
    if (readWord(p) != kMagic || readWord(p + 4) != kLayout || readWord(p + 8) != translatorVersion)
        return false;
    const uint32_t ok = readWord(p + 12);
    if (ok > 1 || std::memcmp(p + 16, key.data(), key.size()) != 0)
        return false;
    const uint8_t* checksum = p + 48;
    const uint64_t messageBytes = readWord(p + 80), containerWords = readWord(p + 84);
    const uint64_t payload = (messageBytes + 3) / 4 * 4 + containerWords * 4;
    if (payload != size - kHeaderWords * 4)
        return false;
    const uint8_t* body = p + kHeaderWords * 4;
    Sha256 sum;
    sum.add(body, size_t(payload));
    if (std::memcmp(sum.finish().data(), checksum, 32) != 0)
        return false;
    CachedResult result;
    result.ok = ok == 1;
    result.messages.assign(reinterpret_cast<const char*>(body), size_t(messageBytes));
    if (result.ok)
    {
        std::string error;
        const uint8_t* container = body + (messageBytes + 3) / 4 * 4;
        if (containerWords == 0 ||
            !parseContainer(container, size_t(containerWords) * 4, result.program, error))
            return false;
    }
    else if (containerWords != 0)
        return false;
    out = std::move(result);
    return true;
}

bool readCachedResult(const CacheKey& key, uint32_t translatorVersion, CachedResult& out)
{
    const std::string directory = translationCacheDirectory();
    if (!settings().enabled || directory.empty())
        return false;
    std::vector<uint8_t> data;
    std::ifstream in(entryPath(directory, key), std::ios::binary);
    bool read = false;
    if (in)
    {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size >= std::streamoff(kHeaderWords * 4) && size <= std::streamoff(kMaxEntryBytes))
        {
            in.seekg(0);
            data.resize(size_t(size));
            read = bool(in.read(reinterpret_cast<char*>(data.data()), size));
        }
    }
    if (!read || !parseCacheEntry(data.data(), data.size(), key, translatorVersion, out))
    {
        ++g_misses;
        return false;
    }
    ++g_hits;
    // Used now: pruning keeps it.
    utimensat(AT_FDCWD, entryPath(directory, key).c_str(), nullptr, 0);
    return true;
}

void writeCachedResult(const CacheKey& key, uint32_t translatorVersion, const CachedResult& result)
{
    const std::string directory = translationCacheDirectory();
    if (!settings().enabled || directory.empty())
        return;
    std::vector<uint8_t> body(result.messages.begin(), result.messages.end());
    body.resize((body.size() + 3) / 4 * 4, 0);
    uint32_t containerWords = 0;
    if (result.ok)
    {
        const std::vector<uint32_t> words = makeContainer(result.program);
        containerWords = uint32_t(words.size());
        for (uint32_t w : words)
            putWord(body, w);
    }
    Sha256 sum;
    sum.add(body.data(), body.size());
    const std::array<uint8_t, 32> checksum = sum.finish();
    std::vector<uint8_t> entry;
    putWord(entry, kMagic);
    putWord(entry, kLayout);
    putWord(entry, translatorVersion);
    putWord(entry, result.ok ? 1 : 0);
    entry.insert(entry.end(), key.begin(), key.end());
    entry.insert(entry.end(), checksum.begin(), checksum.end());
    putWord(entry, uint32_t(result.messages.size()));
    putWord(entry, containerWords);
    entry.insert(entry.end(), body.begin(), body.end());

    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    {
        // Once per directory and process, with the first entry written there.
        static std::mutex mutex;
        static std::set<std::string> pruned;
        std::lock_guard<std::mutex> lock(mutex);
        if (pruned.insert(directory).second)
            pruneUnused(directory);
    }
    // A name no other writer uses, in the same directory, renamed into place:
    // readers see no entry or a whole one.
    const std::string path = entryPath(directory, key);
    const std::string temporary =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(g_temporaries++);
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return;
    const bool written = std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return;
    }
    ++g_writes;
}

} // namespace ShaderTrans
