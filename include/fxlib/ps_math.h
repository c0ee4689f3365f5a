// Small numeric helpers of the particle library's hot loops.
#pragma once

#include <cstdint>

namespace FXLIB
{
// The smallest power of two >= v (1 for 0; 2^31 for anything above 2^31).
inline uint32_t nextPowerOfTwo(uint32_t v)
{
    if (v <= 1)
        return 1;
    if (v > 0x80000000u)
        return 0x80000000u;
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

// dest[k] = a[k] + scale * b[k] for k < numFloats (one flat loop; dest may be a).
inline void addScaledVectors(float* dest, const float* a, const float* b, float scale, uint32_t numFloats)
{
    for (uint32_t k = 0; k < numFloats; ++k)
        dest[k] = a[k] + scale * b[k];
}
} // namespace FXLIB
