// Storage of the translation cache (see shadertrans/translation_cache.h).
#pragma once

#include "shadertrans/shadertrans.h"
#include "shadertrans/translation_cache.h"

#include <array>
#include <cstdint>
#include <string>

namespace ShaderTrans
{

struct CachedResult
{
    bool ok = false;
    std::string messages;
    Program program; // when ok
};

using CacheKey = std::array<uint8_t, 32>;

// Reads one entry's bytes: false unless they are whole, of this layout and
// translator version, for `key`, and their checksum and container hold.
bool parseCacheEntry(const uint8_t* data, size_t size, const CacheKey& key, uint32_t translatorVersion,
                     CachedResult& out);
// False when the cache is off, has no entry for `key`, or the entry is not
// whole and ours.
bool readCachedResult(const CacheKey& key, uint32_t translatorVersion, CachedResult& out);
// Best effort: failures are silent.
void writeCachedResult(const CacheKey& key, uint32_t translatorVersion, const CachedResult& result);
bool translationCacheEnabled();

} // namespace ShaderTrans
