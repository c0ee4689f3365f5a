// 2-D line a x + b y + c = 0; the value of a point is a p.x + b p.y + c and the
// side kept by clipping is value >= 0.
#pragma once

#include "util/vector2.h"

namespace Util
{
class CLine2D
{
public:
    float a = 0.f, b = 0.f, c = 0.f;

    constexpr CLine2D() = default;
    constexpr CLine2D(float a_, float b_, float c_) : a(a_), b(b_), c(c_) {}

    float value(const CVector2& p) const { return a * p.x + b * p.y + c; }
};
} // namespace Util
