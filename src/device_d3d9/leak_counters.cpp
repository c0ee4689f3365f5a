/*
 * Holds the counters in a function-local static, built on first use.
 */
#include "leak_counters.h"

namespace Driver3D
{
CLeakCounters& leakCounters()
{
    static CLeakCounters counters;
    return counters;
}
} // namespace Driver3D
