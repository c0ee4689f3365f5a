#include "content/image/noise.h"

#include <stb_perlin.h>

#include <cassert>
#include <cmath>

namespace Content
{
namespace
{
uint32_t mix32(uint32_t h)
{
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

[[maybe_unused]] bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// Positive remainder, for cell indices that wrap.
int wrapIndex(int i, int n)
{
    return ((i % n) + n) % n;
}
} // namespace

uint32_t hash32(uint32_t seed, uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = mix32(seed ^ 0x9e3779b9u);
    h = mix32(h ^ a);
    h = mix32((h + 0x7f4a7c15u) ^ b);
    h = mix32((h + 0x165667b1u) ^ c);
    return h;
}

float hashUnit(uint32_t seed, uint32_t a, uint32_t b, uint32_t c)
{
    // 24 bits: every value is exact in a float and below 1.
    return float(hash32(seed, a, b, c) >> 8) * (1.f / 16777216.f);
}

float tilingNoise(float u, float v, uint32_t seed, const CNoiseShape& shape, float w, int wPeriod)
{
    assert(isPowerOfTwo(shape.periodU) && isPowerOfTwo(shape.periodV));
    assert(wPeriod == 0 || isPowerOfTwo(wPeriod));
    float sum = 0.f, weights = 0.f, weight = 1.f;
    for (int k = 0; k < shape.octaves; ++k, weight *= shape.gain)
    {
        const int pu = shape.periodU << k, pv = shape.periodV << k;
        if (pu > 256 || pv > 256 || (wPeriod && (wPeriod << k) > 256))
            break;
        const int pw = wPeriod ? wPeriod << k : 0;
        // Each octave its own slice and its own lattice hash; an offset of
        // whole lattice units keeps the w wrap.
        const float slice = float(hash32(seed, uint32_t(k), 1) % 200u) + 0.5f;
        const int latticeSeed = int(hash32(seed, uint32_t(k), 2) & 255u);
        sum += weight * stb_perlin_noise3_seed(u * float(pu), v * float(pv), slice + w * float(pw), pu, pv,
                                               pw, latticeSeed);
        weights += weight;
    }
    return weights > 0.f ? sum / weights : 0.f;
}

CCellSample tilingCells(float u, float v, uint32_t seed, int cells, float jitter)
{
    assert(cells > 0);
    const float size = 1.f / float(cells);
    const int cx = int(std::floor(u * float(cells))), cy = int(std::floor(v * float(cells)));
    CCellSample sample;
    sample.nearest = sample.second = 4.f;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
        {
            const int ix = cx + dx, iy = cy + dy;
            const int wx = wrapIndex(ix, cells), wy = wrapIndex(iy, cells);
            // The point of the wrapped cell, placed beside this one.
            const float jx = jitter * (hashUnit(seed, uint32_t(wx), uint32_t(wy), 0) - 0.5f);
            const float jy = jitter * (hashUnit(seed, uint32_t(wx), uint32_t(wy), 1) - 0.5f);
            const float px = (float(ix) + 0.5f + jx) * size;
            const float py = (float(iy) + 0.5f + jy) * size;
            const float d = std::sqrt((px - u) * (px - u) + (py - v) * (py - v));
            if (d < sample.nearest)
            {
                sample.second = sample.nearest;
                sample.nearest = d;
                sample.cell = uint32_t(wx + wy * cells);
            }
            else if (d < sample.second)
                sample.second = d;
        }
    return sample;
}
} // namespace Content
