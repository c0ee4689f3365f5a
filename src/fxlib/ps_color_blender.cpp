/*
 * Blends two colours through a table of samples that can be held in either of two channel orders.
 * colorOrder tells how the samples are stored; getValues and setValues convert on the way, so
 * callers exchange colours in order 0 whichever is in use.
 */
#include "fxlib/ps_color_blender.h"

namespace FXLIB
{
void CPSValueBlendSampleFuncRGBA::getValues(Util::CRGBA& startValue, Util::CRGBA& endValue) const
{
    CPSValueBlendSampleFunc<Util::CRGBA, 64>::getValues(startValue, endValue);
    if (colorOrder == 1)
    {
        startValue = swapRedBlue(startValue);
        endValue = swapRedBlue(endValue);
    }
}

void CPSValueBlendSampleFuncRGBA::setValues(Util::CRGBA startValue, Util::CRGBA endValue)
{
    if (colorOrder == 1)
    {
        startValue = swapRedBlue(startValue);
        endValue = swapRedBlue(endValue);
    }
    CPSValueBlendSampleFunc<Util::CRGBA, 64>::setValues(startValue, endValue);
}

void CPSValueBlendSampleFuncRGBA::setColorOrder(uint32_t order)
{
    // Swapping red and blue undoes itself, so a repeated call with the same order must not reach
    // the loop.
    if (order == colorOrder)
        return;
    for (Util::CRGBA& c : samples)
        c = swapRedBlue(c);
    colorOrder = order;
}

void CPSValueBlendSampleFuncRGBA::serial(Util::IMStream& f)
{
    setColorOrder(0);
    CPSValueBlendSampleFunc<Util::CRGBA, 64>::serial(f);
}

CPSColorBlender::CPSColorBlender(Util::CRGBA startColor, Util::CRGBA endColor, float numCycles)
    : CPSAttribMakerRGBA<CPSValueBlendSampleFuncRGBA>(numCycles)
{
    // Must come before setValues, which reads the order to decide whether to swap.
    m_functor.colorOrder = 0;
    m_functor.setValues(startColor, endColor);
}

Util::IStreamable* CPSColorBlender::createInstance()
{
    return new CPSColorBlender(Util::CRGBA::White, Util::CRGBA::Black, 1.f);
}
} // namespace FXLIB
