// Fuzz target: the device layer's shader cache file.
//
// The bytes are read into a CShaderCache the way the layer reads a cache file
// (CShaderCache::serial on a stream), without a device. The stream's
// exceptions are the cache's documented refusals. Every entry read must stay
// within the registers its users index with (sampler registers below the
// state blocks' 16 samplers, float constants within the profile's registers);
// one that does not aborts. What was read is written and read back.
#include "fuzz_support.h"

#include "shader_cache.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void checkRegisters(const Driver3D::CShaderCache& cache)
{
    for (int profile = 0; profile < Driver3D::CShaderCache::NUM_PROFILES; ++profile)
    {
        const int64_t constants = Driver3D::CShaderCache::floatConstantRegisters(profile);
        for (const auto& item : cache.map(profile))
        {
            const Driver3D::CShaderCacheEntry& entry = item.second;
            for (const auto& sampler : entry.samplerIndex)
                if (sampler.second < 0 || sampler.second >= Driver3D::MAX_TEXTURE_SAMPLERS)
                    std::abort();
            for (const auto& constant : entry.constants)
            {
                const int64_t first = constant.second.first, rows = constant.second.second;
                if (first < 0 || rows < 0 || first + rows > constants)
                    std::abort();
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Util::CMemoryStream stream(false);
    stream.setBuffer(Fuzz::bytesOf(data, size));
    Driver3D::CShaderCache cache;
    bool complete = false;
    try
    {
        cache.serial(stream);
        complete = true;
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const Util::EVersionException&)
    {
    }
    checkRegisters(cache);
    if (!complete)
        return 0;
    Util::CMemoryStream out;
    cache.serial(out);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    Driver3D::CShaderCache again;
    again.serial(in);
    return 0;
}
