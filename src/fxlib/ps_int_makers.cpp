/*
 * Builds signed and unsigned integer blenders and gradients by passing the cycle count to the base
 * class and the values to its functor. The createInstance functions supply default objects ranging
 * from 0 to 10, allocated with new and left to the caller to release.
 */
#include "fxlib/ps_int_makers.h"

namespace FXLIB
{
CPSIntBlender::CPSIntBlender(int32_t startValue, int32_t endValue, float numCycles)
    : CPSValueBlender<int32_t>(numCycles)
{
    m_functor.setValues(startValue, endValue);
}

Util::IStreamable* CPSIntBlender::createInstance()
{
    return new CPSIntBlender(0, 10, 1.f);
}

CPSUIntBlender::CPSUIntBlender(uint32_t startValue, uint32_t endValue, float numCycles)
    : CPSValueBlender<uint32_t>(numCycles)
{
    m_functor.setValues(startValue, endValue);
}

Util::IStreamable* CPSUIntBlender::createInstance()
{
    return new CPSUIntBlender(0, 10, 1.f);
}

CPSIntGradient::CPSIntGradient(const int32_t* keys, uint32_t numKeys, uint32_t numStages, float numCycles)
    : CPSValueGradient<int32_t>(numCycles)
{
    m_functor.setValues(keys, numKeys, numStages);
}

Util::IStreamable* CPSIntGradient::createInstance()
{
    // Static storage keeps the two keys valid after this function returns.
    static const int32_t keys[2] = {0, 10};
    return new CPSIntGradient(keys, 2, 10, 1.f);
}

CPSUIntGradient::CPSUIntGradient(const uint32_t* keys, uint32_t numKeys, uint32_t numStages, float numCycles)
    : CPSValueGradient<uint32_t>(numCycles)
{
    m_functor.setValues(keys, numKeys, numStages);
}

// Same defaults as the signed version: two keys, 10 stages and one cycle.
Util::IStreamable* CPSUIntGradient::createInstance()
{
    static const uint32_t keys[2] = {0, 10};
    return new CPSUIntGradient(keys, 2, 10, 1.f);
}
} // namespace FXLIB
