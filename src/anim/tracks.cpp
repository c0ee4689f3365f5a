// Bodies of the twelve track classes, instantiated for float, vector and quaternion.
#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"

#include "anim/interpolation.h"
#include "util/stream.h"

#include <cmath>

namespace Anim
{
namespace
{
// The pointer argument only selects the overload and is never dereferenced, which lets className
// pass null.
const char* valueSuffix(float*)
{
    return "Float";
}
const char* valueSuffix(Util::CVector*)
{
    return "Vector";
}
const char* valueSuffix(Util::CQuat*)
{
    return "Quat";
}
// The result must match the registered name exactly: kind "Linear" with a vector gives
// "CTrackLinearVector".
template <class T> std::string className(const char* kind)
{
    return std::string("CTrack") + kind + valueSuffix(static_cast<T*>(nullptr));
}

// Blend of two neighbouring samples or linear keys.
float blendValues(float a, float b, float t)
{
    return Util::lerp(a, b, t);
}
Util::CVector blendValues(const Util::CVector& a, const Util::CVector& b, float t)
{
    return Util::lerp(a, b, t);
}
Util::CQuat blendValues(const Util::CQuat& a, const Util::CQuat& b, float t)
{
    // For close rotations slerp blends linearly and shortens the result, so it is normalized:
    // halfway at a dot product of 0.92 the length is about 0.98.
    Util::CQuat q = slerp(a, b, t);
    q.normalize();
    return q;
}

// Cubic or spherical segment of a Bezier track.
float bezierSegment(const CBezierKey<float>& k0, const CBezierKey<float>& k1, float time)
{
    return bezierFloat(k0, k1, time);
}
Util::CVector bezierSegment(const CBezierKey<Util::CVector>& k0, const CBezierKey<Util::CVector>& k1,
                            float time)
{
    return bezierVector(k0, k1, time);
}
// Quaternion keys carry no tangents, so this overload takes CTimedKey and follows the arc between
// the two rotations. The key times must differ; CTrackBezier::getValue ensures that.
Util::CQuat bezierSegment(const CTimedKey<Util::CQuat>& k0, const CTimedKey<Util::CQuat>& k1, float time)
{
    return slerp(k0.value, k1.value, (time - k0.time) / (k1.time - k0.time));
}
} // namespace

// Constant

template <class T> std::string CTrackConst<T>::getClassName() const
{
    return className<T>("Const");
}

template <class T> void CTrackConst<T>::serial(Util::IMStream& stream)
{
    stream.serialValue(value);
}

// Sampled

template <class T> void CTrackSampledBase<T>::serial(Util::IMStream& stream)
{
    // The same calls serve reading and writing, so their order is the stream layout.
    stream.serial(start);
    stream.serial(span);
    stream.serial(period);
    stream.serialVector(samples);
}

template <class T> void CTrackSampledBase<T>::getTimeRange(float& rangeStart, float& rangeEnd) const
{
    if (samples.empty())
    {
        rangeStart = rangeEnd = 0.f;
        return;
    }
    rangeStart = start;
    // The end comes from span, not from the number of samples: start 1, span 4 and period 0.5 give
    // 1 to 3.
    rangeEnd = start + span * period;
}

template <class T> std::string CTrackSampled<T>::getClassName() const
{
    return className<T>("Sampled");
}

template <class T> T CTrackSampled<T>::getValue(float time) const
{
    const std::vector<T>& s = this->samples;
    if (s.empty())
        return CValueTraits<T>::zero();
    // Position measured in samples: start 1, period 0.5 and time 1.75 give a = 1.5, so samples 1
    // and 2 are blended half and half.
    const float a = (time - this->start) / this->period;
    const float i = std::floor(a);
    // Compared as floats so that a zero period (infinite or NaN a) cannot
    // reach the integer conversion.
    if (!(i > 0.f))
        return s.front();
    // Leaves k + 1 as a valid index: with four samples, 3 and above return the last one, so k is
    // at most 2. Positive infinity also ends here, before the conversion.
    if (i >= static_cast<float>(s.size() - 1))
        return s.back();
    const size_t k = static_cast<size_t>(i);
    return blendValues(s[k], s[k + 1], a - i);
}

// Linear

template <class T> void CTimedKey<T>::serial(Util::IMStream& stream)
{
    stream.serial(time);
    stream.serialValue(value);
}

template <class T> void CTrackLinearBase<T>::serial(Util::IMStream& stream)
{
    stream.serial(reserved[0]);
    stream.serial(reserved[1]);
    stream.serialVector(keys);
}

// Takes the ends without a search, so the keys must be in ascending time order.
template <class T> void CTrackLinearBase<T>::getTimeRange(float& start, float& end) const
{
    if (keys.empty())
    {
        start = end = 0.f;
        return;
    }
    start = keys.front().time;
    end = keys.back().time;
}

template <class T> std::string CTrackLinear<T>::getClassName() const
{
    return className<T>("Linear");
}

// Scans for the first segment that ends after the given time. Times before the first key
// extrapolate the first segment, while times after the last key hold its value. Values 0 and 10 at
// times 1 and 2 give -5 at time 0.5.
template <class T> T CTrackLinear<T>::getValue(float time) const
{
    const auto& k = this->keys;
    if (k.empty())
        return CValueTraits<T>::zero();
    // The loop compares only with the later key of each pair, so an exact hit on the first key is
    // caught here.
    if (time == k[0].time)
        return k[0].value;
    for (size_t i = 0; i + 1 < k.size(); ++i)
    {
        if (time < k[i + 1].time)
        {
            const float d = k[i + 1].time - k[i].time;
            // Two keys at one time (only reachable before the first key): no
            // segment to extrapolate along.
            if (d == 0.f)
                return k[i + 1].value;
            return blendValues(k[i].value, k[i + 1].value, (time - k[i].time) / d);
        }
        // With two keys at one time, the earlier one answers for that exact time and the later one
        // starts the next segment. This makes a clean jump: for keys at 0, 1, 1, 2, time 1 returns
        // the second key and time 1.5 blends the third and fourth.
        if (time == k[i + 1].time)
            return k[i + 1].value;
    }
    return k.back().value;
}

// Bezier

template <class T> void CTrackBezierBase<T>::serial(Util::IMStream& stream)
{
    stream.serialVector(keys);
}

// Relies on ascending key times, as the scan in getValue does.
template <class T> void CTrackBezierBase<T>::getTimeRange(float& start, float& end) const
{
    if (keys.empty())
    {
        start = end = 0.f;
        return;
    }
    start = keys.front().time;
    end = keys.back().time;
}

template <class T> std::string CTrackBezier<T>::getClassName() const
{
    return className<T>("Bezier");
}

template <class T> T CTrackBezier<T>::getValue(float time) const
{
    const auto& k = this->keys;
    if (k.empty())
        return CValueTraits<T>::zero();
    // Times before the first key hold its value, unlike in the linear track. Past this test the
    // time lies after k[0].
    if (time <= k[0].time)
        return k[0].value;
    for (size_t i = 0; i + 1 < k.size(); ++i)
    {
        if (time == k[i + 1].time)
            return k[i + 1].value;
        // Earlier passes have ruled out times up to k[i].time, so the segment has a positive
        // length and bezierSegment can divide by it.
        if (time < k[i + 1].time)
            return bezierSegment(k[i], k[i + 1], time);
    }
    return k.back().value;
}

// The template bodies are visible only in this source, so other sources link against these
// explicit instantiations. A further value type also needs a valueSuffix, a blendValues and a
// bezierSegment overload, plus CValueTraits with zero().
#define LF_INSTANTIATE_TRACKS(T)                                                                             \
    template class CTrackConst<T>;                                                                           \
    template class CTrackSampledBase<T>;                                                                     \
    template class CTrackSampled<T>;                                                                         \
    template struct CTimedKey<T>;                                                                            \
    template class CTrackLinearBase<T>;                                                                      \
    template class CTrackLinear<T>;                                                                          \
    template class CTrackBezierBase<T>;                                                                      \
    template class CTrackBezier<T>;

LF_INSTANTIATE_TRACKS(float)
LF_INSTANTIATE_TRACKS(Util::CVector)
LF_INSTANTIATE_TRACKS(Util::CQuat)
#undef LF_INSTANTIATE_TRACKS
} // namespace Anim
