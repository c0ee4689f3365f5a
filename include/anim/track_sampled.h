// Regularly sampled track: sample i stands at start + i period. The whole first
// period (and every time before start) gives the first sample unblended; past
// the next-to-last sample the last one; in between neighbouring samples are
// blended (lerp, or slerp then normalisation for quaternions).
// Serial form: start, span (the number of periods covered), period, then the
// samples as a uint32 count and each value's floats.
#pragma once

#include "anim/track.h"

#include <string>
#include <vector>

namespace Anim
{
template <class T> class CTrackSampledBase : public ITrack<T>
{
public:
    float start = 0.f;
    float span = 0.f;
    float period = 0.f;
    std::vector<T> samples;

    void serial(Util::IMStream& stream) override;
    // (start, start + span period) when there are samples, else (0, 0).
    void getTimeRange(float& rangeStart, float& rangeEnd) const override;
};

template <class T> class CTrackSampled : public CTrackSampledBase<T>
{
public:
    std::string getClassName() const override;
    T getValue(float time) const override;
};

using CTrackSampledFloat = CTrackSampled<float>;
using CTrackSampledVector = CTrackSampled<Util::CVector>;
using CTrackSampledQuat = CTrackSampled<Util::CQuat>;
} // namespace Anim
