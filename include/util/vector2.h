// Two-component single-precision point of the 2-D geometry helpers (screen and
// portal polygons). A plain value type; default construction gives (0, 0).
#pragma once

namespace Util
{
class CVector2
{
public:
    float x = 0.f, y = 0.f;

    constexpr CVector2() = default;
    constexpr CVector2(float x_, float y_) : x(x_), y(y_) {}

    CVector2 operator+(const CVector2& v) const { return CVector2(x + v.x, y + v.y); }
    CVector2 operator-(const CVector2& v) const { return CVector2(x - v.x, y - v.y); }
    CVector2 operator*(float s) const { return CVector2(x * s, y * s); }
    bool operator==(const CVector2& v) const { return x == v.x && y == v.y; }
    bool operator!=(const CVector2& v) const { return !(*this == v); }
};

// (1 - t) a + t b on both coordinates.
inline CVector2 lerp(const CVector2& a, const CVector2& b, float t)
{
    return CVector2((1.f - t) * a.x + t * b.x, (1.f - t) * a.y + t * b.y);
}
} // namespace Util
