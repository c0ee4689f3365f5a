// The float blender and the float gradient: functor makers over float.
//
// CPSFloatBlender: start (1 - t) + end t; bounds are the smaller and larger of
// the two values. The creator gives 0.1 to 1.0 over one cycle of the age.
// CPSFloatGradient: a gradient table (ps_value_gradient.h); the creator gives
// a gradient with no values yet, which every effect file fills by reading.
#pragma once

#include "fxlib/ps_value_blend_func.h"
#include "fxlib/ps_value_gradient.h"

#include <string>

namespace FXLIB
{
class CPSFloatBlender : public CPSValueBlender<float>
{
public:
    // Age input, wrapping, then the two values.
    CPSFloatBlender(float startValue, float endValue, float numCycles);
    CPSFloatBlender(const CPSFloatBlender&) = default;

    std::string getClassName() const override { return "CPSFloatBlender"; }
    CPSFloatBlender* clone() const override { return new CPSFloatBlender(*this); }

    // 0.1 to 1.0, one cycle.
    static Util::IStreamable* createInstance();
};

class CPSFloatGradient : public CPSValueGradient<float>
{
public:
    CPSFloatGradient() = default;
    CPSFloatGradient(const CPSFloatGradient&) = default;

    std::string getClassName() const override { return "CPSFloatGradient"; }
    CPSFloatGradient* clone() const override { return new CPSFloatGradient(*this); }

    // A gradient never given values.
    static Util::IStreamable* createInstance();
};
} // namespace FXLIB
