// Interpolation of track values.
#pragma once

#include "util/quat.h"
#include "util/vector.h"

namespace Util
{
class IMStream;
}

namespace Anim
{
// Spherical blend. c = the 4-component dot clamped to [-1, 1]; when 1 - c > 0.08
// the spherical formula, otherwise the linear blend. No shortest-path sign flip
// and no normalisation.
Util::CQuat slerp(const Util::CQuat& q0, const Util::CQuat& q1, float t);

// Key of a Bezier float or vector track: the value, its in and out tangents
// (per second) and its time.
template <class T> struct CBezierKey
{
    T value{};
    T inTangent{};
    T outTangent{};
    float time = 0.f;

    // value, in tangent, out tangent, time.
    void serial(Util::IMStream& stream);
};

// Cubic between two keys at `time`: control points y0, y0 + out0 d / 3,
// y1 + in1 d / 3 (the in tangent is added), y1, with d = t1 - t0.
float bezierFloat(const CBezierKey<float>& k0, const CBezierKey<float>& k1, float time);
Util::CVector bezierVector(const CBezierKey<Util::CVector>& k0, const CBezierKey<Util::CVector>& k1,
                           float time);
} // namespace Anim
