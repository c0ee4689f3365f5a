/*
 * Records an index buffer's kind and size, and creates the device buffer through a callback given
 * to the common upload step.
 */
#include "driver3d/index_buffer_holder.h"

#include "driver3d/driver.h"

namespace Driver3D
{
void CIndexBufferHolder::init(int kind, uint32_t count, bool keepCopy)
{
    m_initialised = true;
    setup(kind, count, keepCopy, 1);
}

IIndexBuffer* CIndexBufferHolder::getIndexBuffer(IDriver* driver)
{
    return upload(driver, [this](IDriver& target) { return target.createIndexBuffer(m_count, m_kind); });
}
} // namespace Driver3D
