// 8-bit colour stored blue, green, red, alpha: read as a little-endian 32-bit
// integer it is 0xAARRGGBB, the device's colour layout. Its serial form is
// red, green, blue, alpha (not the storage order). Default construction gives
// (0, 0, 0, 0), transparent black.
#pragma once

#include <cstdint>

namespace Util
{
class CVector;
class IMStream;

class CRGBA
{
public:
    uint8_t B = 0, G = 0, R = 0, A = 0;

    // The eight opaque constant colours (alpha 255).
    static const CRGBA Black, Red, Green, Yellow, Blue, Magenta, Cyan, White;

    constexpr CRGBA() = default;
    // Keeps each value's low 8 bits.
    constexpr CRGBA(int r, int g, int b, int a)
        : B(static_cast<uint8_t>(b)), G(static_cast<uint8_t>(g)), R(static_cast<uint8_t>(r)),
          A(static_cast<uint8_t>(a))
    {
    }
    // (r, g, b) in [0, 1] as by setFloats, with alpha 255.
    explicit CRGBA(const CVector& rgb);

    void set(int r, int g, int b, int a) { *this = CRGBA(r, g, b, a); }
    // Each value clamped to [0, 1], times 255, truncated toward zero.
    void setFloats(float r, float g, float b, float a);
    // (R, G, B) times 0.003921569; alpha is dropped.
    CVector toVector() const;
    explicit operator CVector() const;
    // The 0xAARRGGBB value.
    uint32_t toUint32() const
    {
        return uint32_t(B) | uint32_t(G) << 8 | uint32_t(R) << 16 | uint32_t(A) << 24;
    }
    static CRGBA fromUint32(uint32_t v) { return CRGBA(v >> 16 & 0xff, v >> 8 & 0xff, v & 0xff, v >> 24); }

    bool operator==(const CRGBA& c) const { return B == c.B && G == c.G && R == c.R && A == c.A; }
    bool operator!=(const CRGBA& c) const { return !(*this == c); }

    // This = per channel (c0 (256 - w) + c1 w) >> 8 on 32-bit integers, keeping
    // the low 8 bits; w is expected in 0..256 (0 gives c0, 256 gives c1) and not tested.
    void blend(CRGBA c0, CRGBA c1, int w);
    // w = f x 255 truncated toward zero and clamped to [0, 256], then as above.
    void blend(CRGBA c0, CRGBA c1, float f);
    // This = per channel ((a + 1) b) >> 8.
    void modulate(CRGBA a, CRGBA b);

    // Colour-array operations. For each of count colour pairs (first source and
    // second source, both advanced by srcStride bytes) the per-channel result is
    // written repeat times to consecutive destination slots, each destStride bytes
    // after the previous. add: min(a + b, 255); modulate: (a b) >> 8; subtract:
    // max(a - b, 0). A count or repeat of 0 writes nothing.
    static void addColors(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                          uint32_t srcStride, uint32_t destStride, uint32_t repeat);
    static void modulateColors(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                               uint32_t srcStride, uint32_t destStride, uint32_t repeat);
    static void subtractColors(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                               uint32_t srcStride, uint32_t destStride, uint32_t repeat);

    // Four single bytes in the order R, G, B, A (not the storage order).
    void serial(IMStream& stream);
};

static_assert(sizeof(CRGBA) == 4, "a colour is one 4-byte value");

inline constexpr CRGBA CRGBA::Black = CRGBA(0, 0, 0, 255);
inline constexpr CRGBA CRGBA::Red = CRGBA(255, 0, 0, 255);
inline constexpr CRGBA CRGBA::Green = CRGBA(0, 255, 0, 255);
inline constexpr CRGBA CRGBA::Yellow = CRGBA(255, 255, 0, 255);
inline constexpr CRGBA CRGBA::Blue = CRGBA(0, 0, 255, 255);
inline constexpr CRGBA CRGBA::Magenta = CRGBA(255, 0, 255, 255);
inline constexpr CRGBA CRGBA::Cyan = CRGBA(0, 255, 255, 255);
inline constexpr CRGBA CRGBA::White = CRGBA(255, 255, 255, 255);

// The colour-array operations under their free-function names.
inline void addColorArrays(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                           uint32_t srcStride, uint32_t destStride, uint32_t repeat)
{
    CRGBA::addColors(dest, src1, src2, count, srcStride, destStride, repeat);
}
inline void modulateColorArrays(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                                uint32_t srcStride, uint32_t destStride, uint32_t repeat)
{
    CRGBA::modulateColors(dest, src1, src2, count, srcStride, destStride, repeat);
}
inline void subtractColorArrays(CRGBA* dest, const CRGBA* src1, const CRGBA* src2, uint32_t count,
                                uint32_t srcStride, uint32_t destStride, uint32_t repeat)
{
    CRGBA::subtractColors(dest, src1, src2, count, srcStride, destStride, repeat);
}
} // namespace Util
