// Key-framed linear track. Keys are (time, value) in ascending time. Before the
// first key floats and vectors extrapolate along the first segment; after the
// last key (and with a single key) the last value holds. Quaternions blend by
// slerp, then are normalised.
// Serial form: two uint32 words (kept, never interpreted), then the keys as a
// uint32 count and each key's time and value floats.
#pragma once

#include "anim/track.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Util
{
class IMStream;
}

namespace Anim
{
template <class T> struct CTimedKey
{
    float time = 0.f;
    T value = CValueTraits<T>::zero();

    // time, then the value's floats.
    void serial(Util::IMStream& stream);
};

template <class T> class CTrackLinearBase : public ITrack<T>
{
public:
    uint32_t reserved[2] = {0, 0};
    std::vector<CTimedKey<T>> keys;

    void serial(Util::IMStream& stream) override;
    // (first key time, last key time), or (0, 0) without keys.
    void getTimeRange(float& start, float& end) const override;
};

template <class T> class CTrackLinear : public CTrackLinearBase<T>
{
public:
    std::string getClassName() const override;
    T getValue(float time) const override;
};

using CTrackLinearFloat = CTrackLinear<float>;
using CTrackLinearVector = CTrackLinear<Util::CVector>;
using CTrackLinearQuat = CTrackLinear<Util::CQuat>;
} // namespace Anim
