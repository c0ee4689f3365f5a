/*
 * Sets up a float blender between two values and supplies default instances: a blender from 0.1 to
 * 1 and a gradient.
 */
#include "fxlib/ps_float_makers.h"

namespace FXLIB
{
CPSFloatBlender::CPSFloatBlender(float startValue, float endValue, float numCycles)
    : CPSValueBlender<float>(numCycles)
{
    m_functor.setValues(startValue, endValue);
}

Util::IStreamable* CPSFloatBlender::createInstance()
{
    return new CPSFloatBlender(0.1f, 1.f, 1.f);
}

Util::IStreamable* CPSFloatGradient::createInstance()
{
    return new CPSFloatGradient;
}
} // namespace FXLIB
