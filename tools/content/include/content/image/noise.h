// Value sources of the image generators. Every function is pure: the same
// arguments give the same value in any order of calls, so each image depends
// only on its own seed (no process-wide generator, no clock).
//
// The noise tiles: over the unit square, each octave's lattice period is a
// whole power of two and the lattice wraps at it, so a texture made from it
// repeats without a seam.
#pragma once

#include <cstdint>

namespace Content
{
// A well-mixed 32-bit hash of the seed and up to three integers.
uint32_t hash32(uint32_t seed, uint32_t a, uint32_t b = 0, uint32_t c = 0);
// The same hash as a float in [0, 1).
float hashUnit(uint32_t seed, uint32_t a, uint32_t b = 0, uint32_t c = 0);

// Octave sums of Perlin noise. Octave k has lattice periods periodU << k and
// periodV << k across the unit square (each a power of two; an octave whose
// period would pass 256 is left out) and weight gain^k.
struct CNoiseShape
{
    int periodU = 4;
    int periodV = 4;
    int octaves = 4;
    float gain = 0.5f;
};

// The weighted octave sum at (u, v), divided by the sum of the weights: about
// [-1, 1], 0 on average. `w` moves through a third dimension (animation): when
// wPeriod is a power of two the noise repeats as w goes from 0 to 1 (octave k
// wraps at wPeriod << k), with 0 it does not wrap.
float tilingNoise(float u, float v, uint32_t seed, const CNoiseShape& shape, float w = 0.f, int wPeriod = 0);

// Cellular noise over a cells x cells grid with one feature point per cell,
// wrapping at the unit square's edges. A cell's point lies within `jitter`
// cell widths around the cell's centre (1: anywhere in the cell). Distances
// are in texture units.
struct CCellSample
{
    float nearest = 0.f; // distance to the nearest feature point
    float second = 0.f;  // distance to the second nearest
    uint32_t cell = 0;   // id of the nearest point's cell (x + y cells)
};
CCellSample tilingCells(float u, float v, uint32_t seed, int cells, float jitter = 1.f);
} // namespace Content
