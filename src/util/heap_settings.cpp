#include "util/heap_settings.h"

#include <malloc.h>

namespace Util
{
void keepHeapBetweenFrames()
{
    // Freed memory at the heap top is returned only past 256 MiB; the heap
    // grows 16 MiB beyond each request, so a frame's scene memory stays
    // mapped; blocks up to 32 MiB come from the heap instead of a mapping of
    // their own. Costs a few MiB of resident memory.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}
} // namespace Util
