// The shader cache: every program compiled by the layer, per profile, keyed by
// (source text or file name, encoded define list) and held as assembly text
// with its constant and sampler registers, so that a later run rebuilds the
// device shaders by assembling instead of compiling HLSL.
//
// File form (the stream's conventions; tags are written, never verified):
//   int32 0x73686361, version byte 0, then six sections in profile order
//   (vs_1_1, vs_2_0, vs_3_0, ps_1_4, ps_2_0, ps_3_0), each:
//   int32 0x7368636D, version byte 1, uint32 count, then per entry in key
//   order: key source, key macros, int32 0x63736861, version byte 0, assembly
//   text, uint32 sampler count + names, uint32 constant count + per constant
//   (name order) name, version byte 0, int32 first register, int32 rows.
#pragma once

#include "driver3d/shader_cache_entry.h"
#include "driver3d/state_block.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Util
{
class IMStream;
}

namespace Driver3D
{
class CShaderCache
{
public:
    enum EProfile
    {
        VS_1_1 = 0,
        VS_2_0,
        VS_3_0,
        PS_1_4,
        PS_2_0,
        PS_3_0,
        NUM_PROFILES
    };
    // (source text or file name, encoded define list), compared byte-wise.
    typedef std::pair<std::string, std::string> TKey;
    typedef std::map<TKey, CShaderCacheEntry> TMap;

    // Profile number of a profile text compared without regard to case; -1
    // for a profile the cache does not hold.
    static int profileIndex(const std::string& profile);
    // "vs_1_1" ... "ps_3_0".
    static const char* profileName(int profile);
    // Section names of the log lines: "VS_1_1" ... "PS_3_0".
    static const char* sectionName(int profile);
    static bool isPixelProfile(int profile) { return profile >= PS_1_4; }

    // Sampler registers an entry may name (s0 to s15), on every profile: the
    // state blocks' samplers.
    static constexpr int MAX_SAMPLERS = MAX_TEXTURE_SAMPLERS;
    // Float constant registers of the profile (c0 up to this count).
    static int floatConstantRegisters(int profile);
    // Empty when the entry stays within the profile's registers, else what
    // is beyond them. Entries read from a file that are not are dropped.
    static std::string checkEntry(int profile, const CShaderCacheEntry& entry);

    TMap& map(int profile) { return m_maps[profile]; }
    const TMap& map(int profile) const { return m_maps[profile]; }
    // Null when the key is not cached.
    const CShaderCacheEntry* find(int profile, const TKey& key) const;

    // An entry whose assembly text does not assemble stays usable in this run
    // but is never written to a cache file.
    void markUnsaved(int profile, const TKey& key) { m_unsaved[profile].insert(key); }
    // Forgets an entry (a cached text that no longer assembles).
    void erase(int profile, const TKey& key)
    {
        m_maps[profile].erase(key);
        m_unsaved[profile].erase(key);
        m_assembled[profile].erase(key);
    }

    // The code a freshly compiled entry's text assembled to, kept so that the
    // first device shader made from the entry needs no second assembly. Taken
    // once: false when none is kept.
    void keepAssembled(int profile, const TKey& key, std::vector<uint32_t> code)
    {
        m_assembled[profile][key] = std::move(code);
    }
    bool takeAssembled(int profile, const TKey& key, std::vector<uint32_t>& code);

    // Writes the whole cache, or reads a file into it. Reading keeps the entry
    // already present under a key and drops the entries checkEntry refuses
    // (logged); sections read before a fault stay merged.
    // Stream and version faults are thrown to the caller.
    void serial(Util::IMStream& stream);

    // The entry record alone (tag, version, text, samplers, constants).
    static void serialEntry(Util::IMStream& stream, CShaderCacheEntry& entry);

private:
    TMap m_maps[NUM_PROFILES];
    std::set<TKey> m_unsaved[NUM_PROFILES];
    std::map<TKey, std::vector<uint32_t>> m_assembled[NUM_PROFILES];
};
} // namespace Driver3D
