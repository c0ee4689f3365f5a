/*
 * Checks on destruction that the reference count is zero, and otherwise logs the object and calls
 * debugBreak.
 */
#include "util/ref_counter.h"

#include "util/debugger.h"
#include "util/log.h"

namespace Util
{
CRefCounter::~CRefCounter()
{
    if (m_refCount != 0)
    {
        debugPrintf("CRefCounter: object %p destroyed with %d references left", static_cast<void*>(this),
                    static_cast<int>(m_refCount));
        debugBreak();
    }
}
} // namespace Util
