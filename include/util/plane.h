// Plane a x + b y + c z + d = 0. The value of a point is a p.x + b p.y + c p.z + d;
// the side kept by polygon clipping is value >= 0. (a, b, c) need not be unit length.
#pragma once

#include "util/vector.h"

namespace Util
{
class CPlane
{
public:
    float a = 0.f, b = 0.f, c = 0.f, d = 0.f;

    constexpr CPlane() = default;
    constexpr CPlane(float a_, float b_, float c_, float d_) : a(a_), b(b_), c(c_), d(d_) {}

    float value(const CVector& p) const { return a * p.x + b * p.y + c * p.z + d; }

    // Hit of the ray origin + t dir, t >= 0. A ray exactly parallel to the plane
    // (no tolerance) never hits, even when it lies in it. hit is written only on success.
    bool intersectRay(const CVector& origin, const CVector& dir, CVector& hit) const;
};
} // namespace Util
