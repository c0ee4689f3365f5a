// The exact colour blender and the colour gradient: colour functor makers
// (ps_attrib_maker_rgba.h) over the exact blend and the gradient table.
//
// CPSColorBlenderExact mixes its start and end colours with the weight
// trunc(256 t) at every evaluation (blendColors); the creator blends white to
// opaque black over one cycle of the age. CPSColorGradient looks colours up in
// a table blended once with 8-bit weights; its creator gives a gradient with
// no values yet. Colours given to and read from both are in colour order 0.
#pragma once

#include "fxlib/ps_attrib_maker_rgba.h"
#include "fxlib/ps_value_blend_func.h"
#include "fxlib/ps_value_gradient.h"

#include <string>

namespace FXLIB
{
class CPSColorBlenderExact : public CPSAttribMakerRGBA<CPSValueBlendFuncRGBA>
{
public:
    // Colours in order 0; age input, wrapping, colour order 0.
    CPSColorBlenderExact(Util::CRGBA startColor, Util::CRGBA endColor, float numCycles);
    CPSColorBlenderExact(const CPSColorBlenderExact&) = default;

    std::string getClassName() const override { return "CPSColorBlenderExact"; }
    CPSColorBlenderExact* clone() const override { return new CPSColorBlenderExact(*this); }

    // White to opaque black, one cycle.
    static Util::IStreamable* createInstance();
};

class CPSColorGradient : public CPSAttribMakerRGBA<CPSValueGradientFuncRGBA>
{
public:
    CPSColorGradient() = default;
    CPSColorGradient(const CPSColorGradient&) = default;

    std::string getClassName() const override { return "CPSColorGradient"; }
    CPSColorGradient* clone() const override { return new CPSColorGradient(*this); }

    // A gradient never given values.
    static Util::IStreamable* createInstance();
};
} // namespace FXLIB
