/*
 * Keeps compiled shaders in one map per profile, keyed by a pair of source and macro strings, and
 * moves them to and from a stream. The same code serves both directions: serial() walks the
 * profile sections and hands each entry to serialEntry(), so reading and writing follow one field
 * order. Entries read from a file must pass checkEntry() before they join the maps, and keys
 * marked unsaved are left out when writing. Assembled code waits in a separate map until it is
 * taken. Profile numbers index the tables unchecked, so a -1 from profileIndex() must be caught by
 * the caller.
 */
#include "shader_cache.h"

#include "util/log.h"
#include "util/stream.h"
#include "util/string_util.h"

#include <cstdint>

namespace Driver3D
{
namespace
{
const uint32_t FILE_TAG = 0x73686361;
const uint32_t SECTION_TAG = 0x7368636D;
const uint32_t ENTRY_TAG = 0x63736861;
// Smallest encodings, against which counts read from a file are checked
// before anything is allocated: a string is its uint32 length; a constant its
// name, version byte and two int32; an entry its two key strings, tag,
// version byte, text and two counts.
const uint64_t MIN_STRING_BYTES = 4;
// That is 4 + 1 + 4 + 4 = 13 bytes, and 25 for an entry below, so a section claiming 1000 entries
// needs at least 25000 bytes.
const uint64_t MIN_CONSTANT_BYTES = MIN_STRING_BYTES + 1 + 4 + 4;
const uint64_t MIN_ENTRY_BYTES = 2 * MIN_STRING_BYTES + 4 + 1 + MIN_STRING_BYTES + 4 + 4;
// The position in this table is the profile number. The section names and register counts below
// use the same order, so a new profile has to go into all three at the same place.
const char* const PROFILE_NAMES[CShaderCache::NUM_PROFILES] = {"vs_1_1", "vs_2_0", "vs_3_0",
                                                               "ps_1_4", "ps_2_0", "ps_3_0"};
const char* const SECTION_NAMES[CShaderCache::NUM_PROFILES] = {"VS_1_1", "VS_2_0", "VS_3_0",
                                                               "PS_1_4", "PS_2_0", "PS_3_0"};
// Float constant registers of each profile (c0 to c(n-1)).
const int32_t FLOAT_CONSTANTS[CShaderCache::NUM_PROFILES] = {256, 256, 256, 8, 32, 224};
} // namespace

int CShaderCache::floatConstantRegisters(int profile)
{
    return FLOAT_CONSTANTS[profile];
}

// Returns an empty string for a sound entry, otherwise a text naming the fault. Sampler names are
// indexed by register, so a list of n names reaches up to s(n-1).
std::string CShaderCache::checkEntry(int profile, const CShaderCacheEntry& entry)
{
    if (entry.samplerNames.size() > size_t(MAX_SAMPLERS))
        return Util::formatString("sampler register s%u is beyond the %d samplers",
                                  unsigned(entry.samplerNames.size() - 1), MAX_SAMPLERS);
    const int64_t limit = FLOAT_CONSTANTS[profile];
    for (const auto& constant : entry.constants)
    {
        // Widened to 64 bits so that a damaged first register near the int32 limit cannot overflow
        // the sum. For ps_2_0 with its 32 registers, c30 with 2 rows just fits and with 3 rows is
        // rejected.
        const int64_t first = constant.second.first, rows = constant.second.second;
        if (first < 0 || rows < 0 || first + rows > limit)
            return Util::formatString("constant '%s' (c%lld, %lld rows) is beyond the %s profile's %lld "
                                      "registers",
                                      constant.first.c_str(), (long long)first, (long long)rows,
                                      PROFILE_NAMES[profile], (long long)limit);
    }
    return std::string();
}

int CShaderCache::profileIndex(const std::string& profile)
{
    const std::string lower = Util::toLower(profile);
    for (int i = 0; i < NUM_PROFILES; ++i)
        if (lower == PROFILE_NAMES[i])
            return i;
    return -1;
}

const char* CShaderCache::profileName(int profile)
{
    return PROFILE_NAMES[profile];
}

const char* CShaderCache::sectionName(int profile)
{
    return SECTION_NAMES[profile];
}

const CShaderCacheEntry* CShaderCache::find(int profile, const TKey& key) const
{
    auto it = m_maps[profile].find(key);
    return it == m_maps[profile].end() ? nullptr : &it->second;
}

// Hands the code out once: it is moved to the caller and the item erased, so a second call with
// the same key returns false. Without a match `code` is left as it was.
bool CShaderCache::takeAssembled(int profile, const TKey& key, std::vector<uint32_t>& code)
{
    auto it = m_assembled[profile].find(key);
    if (it == m_assembled[profile].end())
        return false;
    code = std::move(it->second);
    m_assembled[profile].erase(it);
    return true;
}

void CShaderCache::serialEntry(Util::IMStream& stream, CShaderCacheEntry& entry)
{
    stream.serialTag(ENTRY_TAG);
    stream.serialVersion(0);
    stream.serialString(entry.assembly);

    uint32_t numSamplers = uint32_t(entry.samplerNames.size());
    stream.serial(numSamplers);
    if (stream.isReading())
    {
        // The check has to precede the assign, which allocates by this count. The blank names made
        // there are then filled by the loop that also writes them.
        stream.checkReadCount(numSamplers, MIN_STRING_BYTES);
        entry.samplerNames.assign(numSamplers, std::string());
    }
    for (std::string& name : entry.samplerNames)
        stream.serialString(name);

    uint32_t numConstants = uint32_t(entry.constants.size());
    stream.serial(numConstants);
    if (stream.isReading())
    {
        stream.checkReadCount(numConstants, MIN_CONSTANT_BYTES);
        entry.constants.clear();
        for (uint32_t i = 0; i < numConstants; ++i)
        {
            std::string name;
            int32_t first = 0, rows = 0;
            stream.serialString(name);
            stream.serialVersion(0);
            stream.serial(first);
            stream.serial(rows);
            entry.constants[name] = CShaderCacheEntry::TConstantRange(first, rows);
        }
        // The sampler index is not stored in the file, so it is rebuilt from the names just read.
        entry.buildSamplerIndex();
    }
    else
    {
        for (auto& constant : entry.constants)
        {
            // The key of a map item is const, while serialString also has to be able to read into
            // its argument, so it gets a copy.
            std::string name = constant.first;
            stream.serialString(name);
            stream.serialVersion(0);
            stream.serial(constant.second.first);
            stream.serial(constant.second.second);
        }
    }
}

void CShaderCache::serial(Util::IMStream& stream)
{
    stream.serialTag(FILE_TAG);
    stream.serialVersion(0);
    for (int profile = 0; profile < NUM_PROFILES; ++profile)
    {
        stream.serialTag(SECTION_TAG);
        const int version = stream.serialVersion(1);
        if (stream.isWriting())
        {
            // Correct only while each unsaved key is also in the map: 10 entries with 2 unsaved
            // announce 8, and the loop must write exactly that many.
            uint32_t count = uint32_t(m_maps[profile].size() - m_unsaved[profile].size());
            stream.serial(count);
            for (auto& item : m_maps[profile])
            {
                if (m_unsaved[profile].count(item.first))
                    continue;
                std::string source = item.first.first, macros = item.first.second;
                stream.serialString(source);
                stream.serialString(macros);
                serialEntry(stream, item.second);
            }
            Util::debugPrintf("Saved %d shaders into cache %s", int(count), SECTION_NAMES[profile]);
            continue;
        }
        // A version 0 section has nothing after its header that is read here, not even a count.
        if (version < 1)
            continue;
        uint32_t count = 0;
        stream.serial(count);
        stream.checkReadCount(count, MIN_ENTRY_BYTES);
        // Entries collect here first, so if reading breaks off with an exception, nothing of this
        // section reaches the cache.
        TMap read;
        for (uint32_t i = 0; i < count; ++i)
        {
            TKey key;
            stream.serialString(key.first);
            stream.serialString(key.second);
            CShaderCacheEntry entry;
            serialEntry(stream, entry);
            // An entry no compile could have made is dropped, so the program
            // is compiled again when it is asked for.
            const std::string fault = checkEntry(profile, entry);
            if (!fault.empty())
            {
                Util::debugPrintf("Dropped a damaged shader of cache %s: %s", SECTION_NAMES[profile],
                                  fault.c_str());
                // The damaged entry has been read to its end, so the stream already stands at the
                // next one.
                continue;
            }
            read[key] = std::move(entry);
        }
        Util::debugPrintf("Loaded %d shaders from cache %s", int(read.size()), SECTION_NAMES[profile]);
        // Keys already cached keep their entry.
        m_maps[profile].insert(read.begin(), read.end());
    }
}
} // namespace Driver3D
