/*
 * Supplies two colour makers: a two-colour blender, which its factory builds as white to black
 * over 1 cycle, and a gradient left to its default constructor.
 */
#include "fxlib/ps_color_makers.h"

namespace FXLIB
{
CPSColorBlenderExact::CPSColorBlenderExact(Util::CRGBA startColor, Util::CRGBA endColor, float numCycles)
    : CPSAttribMakerRGBA<CPSValueBlendFuncRGBA>(numCycles)
{
    m_functor.setValues(startColor, endColor);
}

Util::IStreamable* CPSColorBlenderExact::createInstance()
{
    return new CPSColorBlenderExact(Util::CRGBA::White, Util::CRGBA::Black, 1.f);
}

Util::IStreamable* CPSColorGradient::createInstance()
{
    return new CPSColorGradient;
}
} // namespace FXLIB
