// Constant track: one value at every time, time range (0, 0). Serial form: the
// value alone (1, 3 or 4 floats). Also the default track of animatable values
// that no track of a set drives.
#pragma once

#include "anim/track.h"

#include <string>

namespace Anim
{
template <class T> class CTrackConst : public ITrack<T>
{
public:
    T value = CValueTraits<T>::zero();

    CTrackConst() = default;
    explicit CTrackConst(const T& v) : value(v) {}

    std::string getClassName() const override;
    void serial(Util::IMStream& stream) override;
    void getTimeRange(float& start, float& end) const override
    {
        start = 0.f;
        end = 0.f;
    }
    T getValue(float) const override { return value; }
};

class CTrackConstFloat : public CTrackConst<float>
{
public:
    using CTrackConst<float>::CTrackConst;
};

class CTrackConstVector : public CTrackConst<Util::CVector>
{
public:
    using CTrackConst<Util::CVector>::CTrackConst;
};

class CTrackConstQuat : public CTrackConst<Util::CQuat>
{
public:
    using CTrackConst<Util::CQuat>::CTrackConst;
};
} // namespace Anim
