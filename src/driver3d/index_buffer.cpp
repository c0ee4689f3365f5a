/*
 * Writes an index buffer's count and values to the debug log while holding its lock; if locking
 * fails, it logs that and returns without unlocking.
 */
#include "driver3d/index_buffer.h"

#include "util/log.h"

namespace Driver3D
{
void IIndexBuffer::dump()
{
    const uint16_t* indices = lockRange(0);
    if (!indices)
    {
        Util::debugPrint("IIndexBuffer::dump() : couldn't lock an index buffer");
        return;
    }
    const uint32_t count = getNumIndices();
    Util::debugPrintf("Num index = %u", count);
    for (uint32_t i = 0; i < count; ++i)
        Util::debugPrintf("Index %u = %u", i, unsigned(indices[i]));
    unlock();
}
} // namespace Driver3D
