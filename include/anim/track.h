// Key-frame tracks: a time in seconds -> a float, a vector or a quaternion.
//
// Tracks are streamable and registered by class name (registerClasses), so the
// animation block of a scene file can hold them as polymorphic pointers. Their
// serial forms carry no tag and no class version. A track read from a file
// with no key or sample yields its value type's neutral value (0, the zero
// vector, the identity quaternion).
#pragma once

#include "anim/animed.h"
#include "util/streamable.h"

namespace Anim
{
class CTrackBase : public Util::IStreamable
{
public:
    // Stores the value at `time` into the holder, which must be of this
    // track's value type.
    virtual void eval(float time, CAnimed& holder) const = 0;
    // 1 float, 2 vector, 3 quaternion.
    virtual int getValueType() const = 0;
    // The times the track covers; (0, 0) for constant and empty tracks.
    virtual void getTimeRange(float& start, float& end) const = 0;
};

template <class T> class ITrack : public CTrackBase
{
public:
    void eval(float time, CAnimed& holder) const override;
    int getValueType() const override { return CValueTraits<T>::type; }
    virtual T getValue(float time) const = 0;
};

template <class T> void ITrack<T>::eval(float time, CAnimed& holder) const
{
    // The binding code guarantees the type; a mismatch would write past the holder.
    if (holder.getValueType() != CValueTraits<T>::type)
        return;
    static_cast<CAnimedT<T>&>(holder).value = getValue(time);
}

// Registers the twelve track classes by name, sampled, linear, Bezier, then
// constant (float, vector, quaternion each; the constants float, quaternion,
// vector). Registering again replaces the creators with the same ones.
void registerClasses();
} // namespace Anim
