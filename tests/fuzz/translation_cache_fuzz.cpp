// Feeds arbitrary bytes to the translation cache's entry reader as a cache
// file. The key and translator version are taken from the input's own header
// words, so the reader's later checks (sizes, checksum, container) are reached.
#include "translation_cache.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ShaderTrans::CacheKey key = {};
    uint32_t version = 0;
    if (size >= 48)
    {
        std::memcpy(key.data(), data + 16, key.size());
        version =
            uint32_t(data[8]) | uint32_t(data[9]) << 8 | uint32_t(data[10]) << 16 | uint32_t(data[11]) << 24;
    }
    ShaderTrans::CachedResult result;
    ShaderTrans::parseCacheEntry(data, size, key, version, result);
    return 0;
}
