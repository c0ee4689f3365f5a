// Four-component single-precision vector: shader constants and parameter
// values, planes as (n.x, n.y, n.z, d), colours as (r, g, b, a) in [0, 1].
// Default construction gives (0, 0, 0, 0); construction from three numbers sets w = 1.
// == compares all four components; < orders by x, y, z only (w takes no part).
#pragma once

namespace Util
{
class CRGBA;
class IMStream;

class CVector4
{
public:
    float x = 0.f, y = 0.f, z = 0.f, w = 0.f;

    constexpr CVector4() = default;
    constexpr CVector4(float x_, float y_, float z_) : x(x_), y(y_), z(z_), w(1.f) {}
    constexpr CVector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // (R, G, B, A) each times 0.003921569, the float nearest 1/255.
    explicit CVector4(const CRGBA& c);

    CVector4 operator*(float s) const { return CVector4(x * s, y * s, z * s, w * s); }
    bool operator==(const CVector4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const CVector4& v) const { return !(*this == v); }
    bool operator<(const CVector4& v) const;

    // x, y, z, w as four 4-byte floats.
    void serial(IMStream& stream);
};

inline CVector4 operator*(float s, const CVector4& v)
{
    return v * s;
}

inline CVector4 lerp(const CVector4& a, const CVector4& b, float t)
{
    const float u = 1.f - t;
    return CVector4(u * a.x + t * b.x, u * a.y + t * b.y, u * a.z + t * b.z, u * a.w + t * b.w);
}
} // namespace Util
