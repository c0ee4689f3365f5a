// Three-component single-precision vector: positions, directions, scales and
// colours as (r, g, b). A plain value type; default construction gives (0, 0, 0).
// Comparisons are exact (no epsilon); < is lexicographic on x, then y, then z.
#pragma once

namespace Util
{
class IMStream;

class CVector
{
public:
    float x = 0.f, y = 0.f, z = 0.f;

    constexpr CVector() = default;
    constexpr CVector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    void set(float x_, float y_, float z_)
    {
        x = x_;
        y = y_;
        z = z_;
    }

    CVector operator+(const CVector& v) const { return CVector(x + v.x, y + v.y, z + v.z); }
    CVector operator-(const CVector& v) const { return CVector(x - v.x, y - v.y, z - v.z); }
    CVector operator-() const { return CVector(-x, -y, -z); }
    CVector operator*(float s) const { return CVector(x * s, y * s, z * s); }
    // Multiplies by the reciprocal, as the original arithmetic does.
    CVector operator/(float s) const { return *this * (1.f / s); }
    CVector& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    CVector& operator+=(const CVector& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    CVector& operator-=(const CVector& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }

    float norm() const;
    float norm2() const { return x * x + y * y + z * z; }
    // Scales to unit length unless the length is exactly 0 (then unchanged).
    void normalize();
    CVector normed() const;

    // Component-wise maximum / minimum with v, in place.
    void setMax(const CVector& v);
    void setMin(const CVector& v);
    // Component-wise maximum / minimum of a and b.
    void setMax(const CVector& a, const CVector& b);
    void setMin(const CVector& a, const CVector& b);

    bool operator==(const CVector& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const CVector& v) const { return !(*this == v); }
    bool operator<(const CVector& v) const;

    // x, y, z as three 4-byte floats.
    void serial(IMStream& stream);
};

inline CVector operator*(float s, const CVector& v)
{
    return v * s;
}

inline float dot(const CVector& a, const CVector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline CVector cross(const CVector& a, const CVector& b)
{
    return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// (1 - t) a + t b, component-wise.
inline float lerp(float a, float b, float t)
{
    return (1.f - t) * a + t * b;
}
inline CVector lerp(const CVector& a, const CVector& b, float t)
{
    return CVector((1.f - t) * a.x + t * b.x, (1.f - t) * a.y + t * b.y, (1.f - t) * a.z + t * b.z);
}
inline CVector blend(const CVector& a, const CVector& b, float t)
{
    return lerp(a, b, t);
}
// The same blend written into result, which is returned.
inline CVector& lerp(CVector& result, const CVector& a, const CVector& b, float t)
{
    result = lerp(a, b, t);
    return result;
}
inline float& lerp(float& result, float a, float b, float t)
{
    result = lerp(a, b, t);
    return result;
}

// In place: a value below low becomes low, otherwise one above high becomes high.
template <class T> T& clamp(T& value, const T& low, const T& high)
{
    if (value < low)
        value = low;
    else if (high < value)
        value = high;
    return value;
}

// (r cos b cos a, r sin b, r cos b sin a): a is the angle around y measured
// from x towards z, b the elevation above the x-z plane, r the distance.
CVector polarCoordsToVector3(float a, float b, float r);
} // namespace Util
