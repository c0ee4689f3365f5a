/*
 * Saves the driver's projection, view, scissor and depth range on a stack and puts them back in
 * reverse order of saving. The constructor saves the current state before switching to a screen
 * projection, and the destructor restores it.
 */
#include "driver3d/view_state_stack.h"

#include "driver3d/driver.h"

#include <cassert>

namespace Driver3D
{
CViewStateStack::CViewStateStack(IDriver* driver, float width, float height, bool flip)
{
    m_driver = driver;
    push(driver);
    driver->setScreenOrthographic(width, height, flip);
    driver->setViewMatrix(Util::CMatrix34::Identity);
}

CViewStateStack::~CViewStateStack()
{
    if (IDriver* driver = m_driver.get())
    {
        // One record is popped, so further pushes must have been matched by pops for the first
        // state to return.
        if (!m_records.empty())
            pop(driver);
    }
    m_driver = nullptr;
}

void CViewStateStack::push(IDriver* driver)
{
    CViewRecord record;
    driver->getProjectionMatrix(record.projection);
    driver->getViewMatrix(record.view);
    record.scissor = driver->getScissor();
    driver->getDepthRange(record.minZ, record.maxZ);
    m_records.push_back(record);
    driver->setDepthRange(0.0f, 1.0f);
}

void CViewStateStack::pop(IDriver* driver)
{
    assert(!m_records.empty());
    const CViewRecord& record = m_records.back();
    driver->setProjectionMatrix(record.projection);
    driver->setViewMatrix(record.view);
    driver->setScissor(record.scissor.x, record.scissor.y, record.scissor.z, record.scissor.w);
    driver->setDepthRange(record.minZ, record.maxZ);
    // Last, because record refers into the vector.
    m_records.pop_back();
}
} // namespace Driver3D
