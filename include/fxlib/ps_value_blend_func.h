// Two-value blend functors of the attribute makers and the blender layer that
// answers their bounds.
//
// CPSValueBlendFunc<T> holds a start and an end value; its value at t is the
// blend of the two for T:
//   float:        start (1 - t) + end t, in float;
//   int32/uint32: a (1 - t) + b t in double from the exact (signed or
//                 unsigned) values, truncated toward zero, low 32 bits kept
//                 (truncateToLow32);
//   CRGBA:        blendColors: weight w = trunc(256 t), channel-wise blend;
//   CPlaneBasis:  blendPlaneBases: the basis built from the lerp of the two
//                 normals (the rotation about the normal is not kept).
// t is never limited: values outside [0, 1] extrapolate.
//
// CPSValueBlendFuncRGBA keeps its two colours in a colour order (0 as
// Util::CRGBA holds them, 1 with red and blue exchanged) and converts only at
// its borders (setValues, getValues, serial): its values come out in that
// order with no work per value.
#pragma once

#include "fxlib/ps_attrib_maker_rgba.h"
#include "fxlib/ps_attrib_maker_t.h"
#include "fxlib/ps_maker_numeric.h"
#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_value_array.h"
#include "util/rgba.h"
#include "util/stream.h"

#include <cstdint>
#include <utility>

namespace FXLIB
{
// The mixture of a and b at fraction t: Util::CRGBA::blend with the weight
// trunc(256 t), taken through int32 (saturating, NaN to 0) whatever the
// rounding mode. t in [0, 1] gives weights 0 to 256; 1.5 gives 384, unclamped.
Util::CRGBA blendColors(Util::CRGBA a, Util::CRGBA b, float t);

// The basis of the normal lerp(a.X x a.Y, b.X x b.Y, t), written to result,
// which is returned. Opposite normals at 0.5 give the zero basis.
CPlaneBasis& blendPlaneBases(CPlaneBasis& result, const CPlaneBasis& a, const CPlaneBasis& b, float t);

// a (1 - t) + b t in double, truncated toward zero to the low 32 bits.
template <class T> inline T blendIntegers(T a, T b, float t)
{
    const double oneMinusT = 1.0 - static_cast<double>(t);
    const double v = static_cast<double>(a) * oneMinusT + static_cast<double>(b) * static_cast<double>(t);
    return static_cast<T>(truncateToLow32(v));
}

// The blend of two values of T at t (the functor's evaluation).
inline float blendValues(float a, float b, float t)
{
    return a * (1.f - t) + b * t;
}
inline int32_t blendValues(int32_t a, int32_t b, float t)
{
    return blendIntegers(a, b, t);
}
inline uint32_t blendValues(uint32_t a, uint32_t b, float t)
{
    return blendIntegers(a, b, t);
}
inline Util::CRGBA blendValues(Util::CRGBA a, Util::CRGBA b, float t)
{
    return blendColors(a, b, t);
}
inline CPlaneBasis blendValues(const CPlaneBasis& a, const CPlaneBasis& b, float t)
{
    CPlaneBasis result;
    return blendPlaneBases(result, a, b, t);
}

// Interface of the blend functors of one value type.
template <class T> class CPSValueBlendFuncBase
{
public:
    // The functor's values at 0 and at 1.
    virtual void getValues(T& startValue, T& endValue) const = 0;
    virtual void setValues(T startValue, T endValue) = 0;

protected:
    CPSValueBlendFuncBase() = default;
    CPSValueBlendFuncBase(const CPSValueBlendFuncBase&) = default;
    CPSValueBlendFuncBase& operator=(const CPSValueBlendFuncBase&) = default;
    ~CPSValueBlendFuncBase() = default; // held by value, never deleted through the base
};

template <class T> class CPSValueBlendFunc : public CPSValueBlendFuncBase<T>
{
public:
    T startValue{};
    T endValue{};

    T operator()(float t) const { return blendValues(startValue, endValue, t); }

    // F(0) and F(1): the stored values for numbers and colours, the bases
    // rebuilt from their normals for plane bases.
    void getValues(T& start, T& end) const override
    {
        start = (*this)(0.f);
        end = (*this)(1.f);
    }
    void setValues(T start, T end) override
    {
        startValue = start;
        endValue = end;
    }

    // Version byte (1), start, end, each in its value type's stream form.
    void serial(Util::IMStream& f)
    {
        f.serialVersion(1);
        serialElement(f, startValue);
        serialElement(f, endValue);
    }
};

// The colour blend functor with its colour order.
class CPSValueBlendFuncRGBA : public CPSValueBlendFunc<Util::CRGBA>
{
public:
    // Order of the two kept colours: 0 as given, 1 red and blue exchanged.
    uint32_t colorOrder = 0;

    // Colours in and out are in order 0, whatever colorOrder is.
    void getValues(Util::CRGBA& start, Util::CRGBA& end) const override;
    void setValues(Util::CRGBA start, Util::CRGBA end) override;
    // Two slots that nothing in the system calls: both answer opaque black.
    virtual Util::CRGBA getMinValue() const { return Util::CRGBA::Black; }
    virtual Util::CRGBA getMaxValue() const { return Util::CRGBA::Black; }

    // Exchanges red and blue of the kept colours when the order changes.
    void setColorOrder(uint32_t order);
    // Order 0 first, then the blend functor's record.
    void serial(Util::IMStream& f);
};

// The blend maker layer: bounds from the functor's values at 0 and 1, in the
// value type's order (signed, unsigned, or CPlaneBasis::operator<).
template <class T> class CPSValueBlender : public CPSAttribMakerT<T, CPSValueBlendFunc<T>>
{
public:
    using CPSAttribMakerT<T, CPSValueBlendFunc<T>>::CPSAttribMakerT;

    T getMinValue() const override
    {
        T start, end;
        this->m_functor.getValues(start, end);
        return end < start ? end : start;
    }
    T getMaxValue() const override
    {
        T start, end;
        this->m_functor.getValues(start, end);
        return start < end ? end : start;
    }
};
} // namespace FXLIB
