// Animated value holders: the slot of an animatable object that a track writes
// into. The value-type id (1 float, 2 vector, 3 quaternion) is the one tracks
// report, and a track is only ever bound to a holder of its own id.
#pragma once

#include "util/quat.h"
#include "util/vector.h"

namespace Anim
{
enum EValueType
{
    ValueTypeFloat = 1,
    ValueTypeVector = 2,
    ValueTypeQuat = 3,
};

// Value-type id and neutral value of each animated type. The neutral value is
// what a track with no key or sample yields (the identity for rotations).
template <class T> struct CValueTraits;
template <> struct CValueTraits<float>
{
    static constexpr int type = ValueTypeFloat;
    static float zero() { return 0.f; }
};
template <> struct CValueTraits<Util::CVector>
{
    static constexpr int type = ValueTypeVector;
    static Util::CVector zero() { return Util::CVector(); }
};
template <> struct CValueTraits<Util::CQuat>
{
    static constexpr int type = ValueTypeQuat;
    static Util::CQuat zero() { return Util::CQuat(1.f, 0.f, 0.f, 0.f); }
};

class CAnimed
{
public:
    virtual int getValueType() const = 0;
    virtual ~CAnimed() = default;
};

template <class T> class CAnimedT : public CAnimed
{
public:
    T value{};

    int getValueType() const override { return CValueTraits<T>::type; }
};

using CAnimedFloat = CAnimedT<float>;
using CAnimedVector = CAnimedT<Util::CVector>;
using CAnimedQuat = CAnimedT<Util::CQuat>;
} // namespace Anim
