/*
 * Converts colours between bytes and unit floats and combines them channel by channel. The array
 * functions share combineArrays, which takes the channel operation as a parameter and walks the
 * sources and the destination by separate byte strides. Products and blends shift right by 8 and
 * so round down.
 */
#include "util/rgba.h"

#include "util/vector.h"

namespace Util
{
namespace
{
// About 1 / 255, the inverse of the scaling in unitToByte.
constexpr float kByteToUnit = 0.003921569f;

uint8_t unitToByte(float v)
{
    if (!(v > 0.f)) // also catches NaN
        return 0;
    if (v > 1.f)
        v = 1.f;
    // Truncates: 0.5 gives 127.5 and is stored as 127.
    return static_cast<uint8_t>(v * 255.f);
}

// (c0 (256 - w) + c1 w) >> 8 on wrapping 32-bit integers, low 8 bits kept.
uint8_t mix(uint8_t c0, uint8_t c1, int w)
{
    // With c0 = 100, c1 = 200 and w = 64 the sum is 100 * 192 + 200 * 64 = 32000, which shifts
    // down to 125.
    const uint32_t sum = uint32_t(c0) * (256u - uint32_t(w)) + uint32_t(c1) * uint32_t(w);
    return static_cast<uint8_t>(sum >> 8);
}

template <class Op>
void combineArrays(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count, uint32_t srcStride,
                   uint32_t destStride, uint32_t repeat, Op op)
{
    // Strides count bytes, not colours, so the pointers advance as byte pointers.
    auto* out = reinterpret_cast<uint8_t*>(dest);
    auto* a = reinterpret_cast<const uint8_t*>(src1);
    auto* b = reinterpret_cast<const uint8_t*>(src2);
    for (uint32_t i = 0; i < count; ++i, a += srcStride, b += srcStride)
    {
        const CRGBA& ca = *reinterpret_cast<const CRGBA*>(a);
        const CRGBA& cb = *reinterpret_cast<const CRGBA*>(b);
        // Both sources are read before anything is written, so dest may equal a source when the
        // strides match and repeat is 1.
        CRGBA result;
        result.B = op(ca.B, cb.B);
        result.G = op(ca.G, cb.G);
        result.R = op(ca.R, cb.R);
        result.A = op(ca.A, cb.A);
        // Each result is written repeat times, so 3 pairs with repeat 4 fill 12 destinations.
        for (uint32_t r = 0; r < repeat; ++r, out += destStride)
            *reinterpret_cast<CRGBA*>(out) = result;
    }
}
} // namespace

CRGBA::CRGBA(const CVector& rgb)
{
    setFloats(rgb.x, rgb.y, rgb.z, 1.f);
}

void CRGBA::setFloats(float r, float g, float b, float a)
{
    R = unitToByte(r);
    G = unitToByte(g);
    B = unitToByte(b);
    A = unitToByte(a);
}

CVector CRGBA::toVector() const
{
    return CVector(R * kByteToUnit, G * kByteToUnit, B * kByteToUnit);
}
CRGBA::operator CVector() const
{
    return toVector();
}

// w is the share of c1 in 256ths: 0 gives c0 and 256 gives c1 exactly. Nothing is clamped here, so
// values outside that range wrap.
void CRGBA::blend(CRGBA c0, CRGBA c1, int w)
{
    B = mix(c0.B, c1.B, w);
    G = mix(c0.G, c1.G, w);
    R = mix(c0.R, c1.R, w);
    A = mix(c0.A, c1.A, w);
}

void CRGBA::blend(CRGBA c0, CRGBA c1, float f)
{
    // Clamped in float first so that huge factors and NaN do not overflow the
    // conversion; the result equals truncating then clamping.
    const float scaled = f * 255.f;
    int w = 0;
    if (scaled >= 256.f)
        w = 256;
    else if (scaled > 0.f)
        w = static_cast<int>(scaled);
    blend(c0, c1, w);
}

void CRGBA::modulate(CRGBA a, CRGBA b)
{
    // The added 1 makes 255 neutral: 256 * b >> 8 is b. It works from the other side too, as 101 *
    // 255 >> 8 is 100.
    B = static_cast<uint8_t>(((a.B + 1) * b.B) >> 8);
    G = static_cast<uint8_t>(((a.G + 1) * b.G) >> 8);
    R = static_cast<uint8_t>(((a.R + 1) * b.R) >> 8);
    A = static_cast<uint8_t>(((a.A + 1) * b.A) >> 8);
}

void CRGBA::addColors(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count, uint32_t srcStride,
                      uint32_t destStride, uint32_t repeat)
{
    combineArrays(dest, src1, src2, count, srcStride, destStride, repeat,
                  [](uint8_t a, uint8_t b)
                  {
                      // Added as int, so 200 + 100 is 300 and saturates to 255 instead of wrapping
                      // to 44.
                      const int s = a + b;
                      return static_cast<uint8_t>(s > 255 ? 255 : s);
                  });
}

void CRGBA::modulateColors(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                           uint32_t srcStride, uint32_t destStride, uint32_t repeat)
{
    // Without the added 1 of modulate, 255 times 255 gives 254 here.
    combineArrays(dest, src1, src2, count, srcStride, destStride, repeat,
                  [](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a * b) >> 8); });
}

void CRGBA::subtractColors(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                           uint32_t srcStride, uint32_t destStride, uint32_t repeat)
{
    // Stops at 0 where the unsigned result would wrap.
    combineArrays(dest, src1, src2, count, srcStride, destStride, repeat,
                  [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : 0); });
}
} // namespace Util
