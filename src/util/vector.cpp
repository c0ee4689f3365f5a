/*
 * Vector arithmetic on three floats: length, component-wise extremes, ordering and conversion from
 * angles. normed works on a copy, while normalize, setMax and setMin change the object itself.
 */
#include "util/vector.h"

#include <cmath>

namespace Util
{
float CVector::norm() const
{
    return std::sqrt(x * x + y * y + z * z);
}

void CVector::normalize()
{
    const float length = norm();
    // A zero vector stays zero instead of being divided by zero.
    if (length != 0.f)
        *this *= 1.f / length;
}

CVector CVector::normed() const
{
    CVector v = *this;
    v.normalize();
    return v;
}

void CVector::setMax(const CVector& v)
{
    setMax(*this, v);
}
void CVector::setMin(const CVector& v)
{
    setMin(*this, v);
}

void CVector::setMax(const CVector& a, const CVector& b)
{
    // Each component is read before it is written, so a or b may be this very object, as in the
    // one-argument form.
    x = a.x > b.x ? a.x : b.x;
    y = a.y > b.y ? a.y : b.y;
    z = a.z > b.z ? a.z : b.z;
}

void CVector::setMin(const CVector& a, const CVector& b)
{
    x = a.x < b.x ? a.x : b.x;
    y = a.y < b.y ? a.y : b.y;
    z = a.z < b.z ? a.z : b.z;
}

bool CVector::operator<(const CVector& v) const
{
    // Compares x first, then y, then z: (1, 5, 0) comes before (2, 0, 0).
    if (x != v.x)
        return x < v.x;
    if (y != v.y)
        return y < v.y;
    return z < v.z;
}

// a turns in the x-z plane and b lifts towards y, both in radians: a = 0, b = 0 gives (r, 0, 0).
CVector polarCoordsToVector3(float a, float b, float r)
{
    const float cb = std::cos(b);
    return CVector(r * cb * std::cos(a), r * std::sin(b), r * cb * std::sin(a));
}
} // namespace Util
