// Entry layout (little-endian 32-bit words):
//   magic "LFTC", layout revision, translator version, ok flag,
//   key (8 words), payload checksum (8 words, SHA-256 of the payload),
//   message byte count, container word count,
//   payload: the messages (zero-padded to a word), then the container
//   (makeContainer) when ok.
#include "translation_cache.h"

#include "sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <time.h>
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

constexpr const char* kSizeSetting = "LF_TRANSLATION_CACHE_MB";
// A temporary this old belongs to a writer that died: no write takes that long.
constexpr int64_t kTemporaryLifeNs = int64_t(3600) * 1000000000;

// LF_TRANSLATION_CACHE_MB in bytes, read once; a bad value ends the process.
uint64_t settingBytes()
{
    static const uint64_t bytes = []
    {
        const char* text = std::getenv(kSizeSetting);
        if (!text || !*text)
            return uint64_t(TranslationCacheDefaultMb) << 20;
        const std::string value(text);
        const bool digits = value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long megabytes = digits ? std::strtoul(text, nullptr, 10) : 0;
        if (megabytes < 1 || megabytes > TranslationCacheMaximumMb)
        {
            std::fprintf(stderr, "%s: bad value \"%s\" (expected 1 to %u, MiB)\n", kSizeSetting, text,
                         TranslationCacheMaximumMb);
            std::fflush(stderr);
            _exit(2);
        }
        return uint64_t(megabytes) << 20;
    }();
    return bytes;
}

int64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sets a file's times to now, to the nanosecond: the order of uses decides
// which entries stay, and the file system's own clock may tick only every few
// milliseconds.
void markUsed(const std::string& path)
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    const timespec times[2] = {t, t};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// What this process knows of a directory's size.
struct DirectoryUse
{
    bool counted = false;      // the directory was counted once
    uint64_t bytes = 0;        // its entries at the last count, plus what this process wrote since
    uint64_t writtenSince = 0; // bytes this process wrote since that count
};

std::mutex g_useMutex;
std::map<std::string, DirectoryUse> g_use;

// Counts the entries of `directory`, removing those unused for
// TranslationCacheUnusedDays and temporaries older than kTemporaryLifeNs;
// then, when the entries fill more than seven eighths of `cap`, removes the
// least recently used ones until they fill three quarters of it. Files
// another process renames or removes meanwhile are taken as they are found.
void countAndTrim(const std::string& directory, uint64_t cap, DirectoryUse& use)
{
    namespace fs = std::filesystem;
    struct Entry
    {
        int64_t usedNs;
        uint64_t bytes;
        std::string path;
    };
    const int64_t now = nowNs();
    const int64_t unusedLimit = now - int64_t(TranslationCacheUnusedDays) * 24 * 3600 * 1000000000;
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (name.compare(0, 5, "hlsl-") != 0 || name.find(".lftc") == std::string::npos)
            continue;
        const bool temporary = name.find(".lftc.tmp.") != std::string::npos;
        const std::string path = it->path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const int64_t used = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (used < unusedLimit || (temporary && used < now - kTemporaryLifeNs))
        {
            unlink(path.c_str());
            continue;
        }
        if (temporary)
            continue; // another writer's entry to be
        total += uint64_t(st.st_size);
        entries.push_back({used, uint64_t(st.st_size), path});
    }
    if (total > cap / 8 * 7)
    {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b)
                  { return a.usedNs != b.usedNs ? a.usedNs < b.usedNs : a.path < b.path; });
        const uint64_t target = cap / 4 * 3;
        for (const Entry& e : entries)
        {
            if (total <= target)
                break;
            if (unlink(e.path.c_str()) == 0 || errno == ENOENT)
                total -= e.bytes;
        }
    }
    use.counted = true;
    use.bytes = total;
    use.writtenSince = 0;
}

// Adds an entry of `bytes` just written to `directory` to this process's
// count, counting the directory anew when it may be near `cap`. Other
// processes' writes are not in the count: each process counts again after
// writing a thirty-second of the bound (entries are at most that large), so
// that after a count leaves at most seven eighths, another writer adds less
// than two thirty-seconds before it counts itself: two or three processes
// writing at once stay under the bound.
void noteWritten(const std::string& directory, uint64_t bytes, uint64_t cap)
{
    std::lock_guard<std::mutex> lock(g_useMutex);
    DirectoryUse& use = g_use[directory];
    use.bytes += bytes;
    use.writtenSince += bytes;
    if (!use.counted || use.bytes > cap / 8 * 7 || use.writtenSince >= cap / 32)
        countAndTrim(directory, cap, use);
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

void readTranslationCacheSetting()
{
    settingBytes();
}

uint64_t translationCacheMaxBytes()
{
    const uint64_t bytes = settings().maxBytes;
    return bytes ? bytes : settingBytes();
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
    readTranslationCacheSetting();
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
    // Used now: trimming keeps it longer than the entries used before.
    markUsed(entryPath(directory, key));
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

    const uint64_t cap = translationCacheMaxBytes();
    if (entry.size() > cap / 32)
        return; // one write may not take more of the bound than the counts allow for
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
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
    if (written && closed)
        markUsed(temporary);
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return;
    }
    ++g_writes;
    noteWritten(directory, entry.size(), cap);
}

} // namespace ShaderTrans
