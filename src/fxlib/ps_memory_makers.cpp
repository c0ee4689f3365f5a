/*
 * Provides the factories for the makers that hold stored values, and keeps stored colours in step
 * with a colour order. Colours sit in memory already swapped for the current order, while the
 * default value is converted on its way in and out.
 */
#include "fxlib/ps_memory_makers.h"

#include "fxlib/ps_attrib_maker_rgba.h"

namespace FXLIB
{
Util::IStreamable* CPSFloatMemory::createInstance()
{
    return new CPSFloatMemory;
}
Util::IStreamable* CPSIntMemory::createInstance()
{
    return new CPSIntMemory;
}
Util::IStreamable* CPSUIntMemory::createInstance()
{
    return new CPSUIntMemory;
}

CPSPlaneBasisMemory::CPSPlaneBasisMemory()
    : CPSAttribMakerMemory<CPlaneBasis>(CPlaneBasis(Util::CVector(0.f, 0.f, 1.f)))
{
}
Util::IStreamable* CPSPlaneBasisMemory::createInstance()
{
    return new CPSPlaneBasisMemory;
}

Util::IStreamable* CPSColorMemory::createInstance()
{
    return new CPSColorMemory;
}

void CPSColorMemory::serial(Util::IMStream& f)
{
    // The stream holds order 0, so values are swapped back before writing, and m_colorOrder
    // matches the data after reading.
    setColorOrder(0);
    CPSAttribMakerMemory<Util::CRGBA>::serial(f);
}

void CPSColorMemory::setColorOrder(uint32_t order)
{
    if (order != m_colorOrder)
    {
        // Swapping red and blue undoes itself, so one pass converts either way.
        for (Util::CRGBA& c : m_values)
            c = swapRedBlue(c);
        m_defaultValue = swapRedBlue(m_defaultValue);
        m_colorOrder = order;
    }
    if (m_sourceMaker)
        m_sourceMaker->setColorOrder(order);
}

void CPSColorMemory::setDefaultValue(Util::CRGBA value)
{
    m_defaultValue = m_colorOrder == 1 ? swapRedBlue(value) : value;
}

Util::CRGBA CPSColorMemory::getDefaultValue() const
{
    return m_colorOrder == 1 ? swapRedBlue(m_defaultValue) : m_defaultValue;
}
} // namespace FXLIB
