// Key-framed Bezier track: cubic segments for floats and vectors (keys carry
// in and out tangents), spherical segments (slerp, not normalised) for
// quaternions. At or before the first key the first value, after the last key
// the last value, at a key's time that key's value.
// Serial forms: a uint32 key count, then per key value, in tangent, out
// tangent, time (floats and vectors) or time, w, x, y, z (quaternions).
#pragma once

#include "anim/interpolation.h"
#include "anim/track.h"
#include "anim/track_linear.h"

#include <string>
#include <vector>

namespace Anim
{
template <class T> struct CBezierKeyOf
{
    using type = CBezierKey<T>;
};
template <> struct CBezierKeyOf<Util::CQuat>
{
    using type = CTimedKey<Util::CQuat>;
};

template <class T> class CTrackBezierBase : public ITrack<T>
{
public:
    using Key = typename CBezierKeyOf<T>::type;
    std::vector<Key> keys;

    void serial(Util::IMStream& stream) override;
    // (first key time, last key time), or (0, 0) without keys.
    void getTimeRange(float& start, float& end) const override;
};

template <class T> class CTrackBezier : public CTrackBezierBase<T>
{
public:
    std::string getClassName() const override;
    T getValue(float time) const override;
};

using CTrackBezierFloat = CTrackBezier<float>;
using CTrackBezierVector = CTrackBezier<Util::CVector>;
using CTrackBezierQuat = CTrackBezier<Util::CQuat>;
} // namespace Anim
