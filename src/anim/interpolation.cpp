/*
 * Computes values between two keys: cubic Bezier for floats and vectors, spherical blending for
 * quaternions. It also streams the Bezier keys.
 */
#include "anim/interpolation.h"

#include "util/stream.h"

#include <cmath>

namespace Anim
{
namespace
{
// The float 1/3 of the control-point offsets.
constexpr float kThird = 0.33333334f;

// Tangents are slopes per unit of time, and both are added, so a straight line has an inTangent
// opposite to its outTangent. Values 0 and 3 at times 0 and 3 with tangents 1 and -1 give control
// points 0, 1, 2, 3. The key times must differ, since d divides.
template <class T> T bezier(const CBezierKey<T>& k0, const CBezierKey<T>& k1, float time)
{
    const float d = k1.time - k0.time;
    const float s = (time - k0.time) / d;
    const T p0 = k0.value;
    const T p1 = k0.value + k0.outTangent * (d * kThird);
    const T p2 = k1.value + k1.inTangent * (d * kThird);
    const T p3 = k1.value;
    const float u = 1.f - s;
    return p0 * (u * u * u) + p1 * (3.f * s * u * u) + p2 * (3.f * s * s * u) + p3 * (s * s * s);
}
} // namespace

Util::CQuat slerp(const Util::CQuat& q0, const Util::CQuat& q1, float t)
{
    // Rounding can push the dot product just past 1, where acos returns NaN.
    float c = Util::dot(q0, q1);
    if (c > 1.f)
        c = 1.f;
    else if (c < -1.f)
        c = -1.f;
    // Below about 23 degrees (cosine above 0.92) a linear blend avoids dividing by a tiny sine;
    // its result is slightly shorter than unit length.
    if (1.0 - c > double(0.08f))
    {
        const float a = std::acos(c);
        const float sa = std::sin(a);
        return q0 * (std::sin((1.f - t) * a) / sa) + q1 * (std::sin(t * a) / sa);
    }
    return q0 * (1.f - t) + q1 * t;
}

float bezierFloat(const CBezierKey<float>& k0, const CBezierKey<float>& k1, float time)
{
    return bezier(k0, k1, time);
}

Util::CVector bezierVector(const CBezierKey<Util::CVector>& k0, const CBezierKey<Util::CVector>& k1,
                           float time)
{
    return bezier(k0, k1, time);
}

template <class T> void CBezierKey<T>::serial(Util::IMStream& stream)
{
    stream.serialValue(value);
    stream.serialValue(inTangent);
    stream.serialValue(outTangent);
    stream.serial(time);
}

template struct CBezierKey<float>;
template struct CBezierKey<Util::CVector>;
} // namespace Anim
