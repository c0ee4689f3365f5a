// One compiled shader program as the device layer caches it: its assembly
// text, its float constants (name -> first register and number of registers)
// and its samplers (name per sampler register, and the reverse map). The
// program-side shaders read their constant and sampler registers from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Driver3D
{
struct CShaderCacheEntry
{
    // (first register, number of registers)
    typedef std::pair<int32_t, int32_t> TConstantRange;

    std::string assembly;
    std::map<std::string, TConstantRange> constants;
    std::vector<std::string> samplerNames; // by sampler register; "" where none is bound
    std::map<std::string, int32_t> samplerIndex;

    // Rebuilds samplerIndex from samplerNames (empty names are skipped).
    void buildSamplerIndex()
    {
        samplerIndex.clear();
        for (size_t i = 0; i < samplerNames.size(); ++i)
            if (!samplerNames[i].empty())
                samplerIndex[samplerNames[i]] = int32_t(i);
    }
};
} // namespace Driver3D
