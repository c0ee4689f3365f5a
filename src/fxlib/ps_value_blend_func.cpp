/*
 * Blends colours and plane orientations between two values, and lets a colour blend store its end
 * values with red and blue swapped while callers still pass and receive them unswapped.
 */
#include "fxlib/ps_value_blend_func.h"

#include "util/vector.h"

namespace FXLIB
{
Util::CRGBA blendColors(Util::CRGBA a, Util::CRGBA b, float t)
{
    // 256 t is exact in float for every t that is not huge; the conversion
    // saturates beyond the int32 range and gives 0 for NaN.
    const int32_t weight = truncateToInt32(t * 256.f);
    Util::CRGBA result;
    result.blend(a, b, weight);
    return result;
}

CPlaneBasis& blendPlaneBases(CPlaneBasis& result, const CPlaneBasis& a, const CPlaneBasis& b, float t)
{
    const Util::CVector na = Util::cross(a.X, a.Y);
    const Util::CVector nb = Util::cross(b.X, b.Y);
    Util::CVector n;
    // Only the normals are interpolated; the basis is rebuilt from the result, so its X and Y are
    // not blends of those of a and b.
    Util::lerp(n, na, nb, t);
    result = CPlaneBasis(n);
    return result;
}

void CPSValueBlendFuncRGBA::getValues(Util::CRGBA& start, Util::CRGBA& end) const
{
    CPSValueBlendFunc<Util::CRGBA>::getValues(start, end);
    if (colorOrder == 1)
    {
        start = swapRedBlue(start);
        end = swapRedBlue(end);
    }
}

void CPSValueBlendFuncRGBA::setValues(Util::CRGBA start, Util::CRGBA end)
{
    if (colorOrder == 1)
    {
        start = swapRedBlue(start);
        end = swapRedBlue(end);
    }
    CPSValueBlendFunc<Util::CRGBA>::setValues(start, end);
}

void CPSValueBlendFuncRGBA::setColorOrder(uint32_t order)
{
    if (order == colorOrder)
        return;
    startValue = swapRedBlue(startValue);
    endValue = swapRedBlue(endValue);
    colorOrder = order;
}

void CPSValueBlendFuncRGBA::serial(Util::IMStream& f)
{
    // Values are streamed in order 0, so swapped ones are turned back first; the object stays in
    // order 0 afterwards.
    setColorOrder(0);
    CPSValueBlendFunc<Util::CRGBA>::serial(f);
}
} // namespace FXLIB
