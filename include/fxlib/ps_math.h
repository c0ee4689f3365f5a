// Small numeric helpers of the particle library's hot loops.
#pragma once

#include <cstdint>
#include <cstring>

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

namespace PSMathDetail
{
// Four floats computed as one vector (each lane exactly as the scalar
// expression: a multiply, then an add, never fused).
using CFloat4 = float __attribute__((vector_size(16)));

inline CFloat4 load4(const float* p)
{
    CFloat4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void store4(float* p, CFloat4 v)
{
    std::memcpy(p, &v, sizeof(v));
}
} // namespace PSMathDetail

// dest[k] = a[k] + scale * b[k] for k < numFloats. dest is a itself or an
// array overlapping neither a nor b; b never overlaps dest.
inline void addScaledVectors(float* dest, const float* a, const float* b, float scale, uint32_t numFloats)
{
    using namespace PSMathDetail;
    const CFloat4 s = {scale, scale, scale, scale};
    uint32_t k = 0;
    for (; k + 4 <= numFloats; k += 4)
        store4(dest + k, load4(a + k) + s * load4(b + k));
    for (; k < numFloats; ++k)
        dest[k] = a[k] + scale * b[k];
}

// v[k] += value for k < count.
inline void addToAll(float* v, float value, uint32_t count)
{
    using namespace PSMathDetail;
    const CFloat4 s = {value, value, value, value};
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4)
        store4(v + k, load4(v + k) + s);
    for (; k < count; ++k)
        v[k] += value;
}
} // namespace FXLIB
