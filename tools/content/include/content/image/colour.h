// Float colour of the image generators: red, green, blue and alpha, nominally
// in [0, 1] (intermediate values may leave it); toRGBA clamps and rounds.
#pragma once

#include "util/rgba.h"

#include <algorithm>
#include <cmath>

namespace Content
{
struct CColour
{
    float r = 0.f, g = 0.f, b = 0.f, a = 1.f;

    constexpr CColour() = default;
    constexpr CColour(float r_, float g_, float b_, float a_ = 1.f) : r(r_), g(g_), b(b_), a(a_) {}
    // Grey (v, v, v) with the alpha given.
    static constexpr CColour grey(float v, float a = 1.f) { return CColour(v, v, v, a); }

    // Colour arithmetic acts on red, green and blue; alpha is kept from the left.
    CColour operator+(const CColour& c) const { return CColour(r + c.r, g + c.g, b + c.b, a); }
    CColour operator*(const CColour& c) const { return CColour(r * c.r, g * c.g, b * c.b, a); }
    CColour operator*(float s) const { return CColour(r * s, g * s, b * s, a); }
    CColour withAlpha(float alpha) const { return CColour(r, g, b, alpha); }
};

inline float clamp01(float v)
{
    return std::min(1.f, std::max(0.f, v));
}
// Hermite step from 0 at e0 to 1 at e1 (e0 > e1 gives a falling step).
inline float smoothStep(float e0, float e1, float x)
{
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.f - 2.f * t);
}
inline float mix(float a, float b, float t)
{
    return a + (b - a) * t;
}
// All four channels blended.
inline CColour mix(const CColour& a, const CColour& b, float t)
{
    return CColour(mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t));
}

// Each channel clamped to [0, 1], times 255, rounded to nearest.
inline uint8_t toByte(float v)
{
    return uint8_t(std::lround(clamp01(v) * 255.f));
}
inline Util::CRGBA toRGBA(const CColour& c)
{
    return Util::CRGBA(toByte(c.r), toByte(c.g), toByte(c.b), toByte(c.a));
}
} // namespace Content
