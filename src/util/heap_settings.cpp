#include "util/heap_settings.h"

#include "util/sanitizers.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Util
{
namespace
{
const size_t HUGE_PAGE = size_t(2) << 20;
const size_t HUGE_HEAP = size_t(256) << 20;
// A frame's churn: llvmpipe's scene memory (64 KiB blocks, freed when a scene
// of draws has been rasterized) moves the heap's top by up to about 8 MiB a
// frame at 1024 x 768; the driver's upload blocks are 1 MiB each.
const int KEPT_TOP = 32 << 20;
const int HEAP_BLOCKS_UP_TO = 4 << 20;

// Grows the heap by `bytes` at once (a block taken and given back, whose
// pages are never touched: they stay free until the heap uses them) and asks
// for transparent huge pages over it. The kernel then backs what the heap
// later uses with 2 MiB pages: one fault where 4 KiB pages take 512.
void reserveHugePageHeap(size_t bytes)
{
    // The block must come from the heap, not from a mapping of its own.
    mallopt(M_MMAP_MAX, 0);
    void* block = std::malloc(bytes);
    mallopt(M_MMAP_MAX, 65536);
    if (!block)
        return;
    const uintptr_t begin = (uintptr_t(block) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    const uintptr_t end = uintptr_t(sbrk(0)) & ~uintptr_t(HUGE_PAGE - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(block);
}
} // namespace

void keepHeapBetweenFrames(bool hugePages)
{
    if (!hugePages)
    {
        // Freed memory at the heap top is returned only past 32 MiB, several
        // frames' churn; blocks up to 4 MiB come from the heap instead of a
        // mapping of their own. (Set explicitly, these also stop glibc from
        // moving both thresholds as blocks are freed.)
        mallopt(M_TRIM_THRESHOLD, KEPT_TOP);
        mallopt(M_MMAP_THRESHOLD, HEAP_BLOCKS_UP_TO);
        return;
    }
    // Freed memory at the heap top is returned only past 512 MiB (more than
    // the huge-page part below, which must stay); the heap grows 16 MiB beyond
    // each request, so a frame's scene memory stays mapped; blocks up to
    // 32 MiB come from the heap instead of a mapping of their own.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    if (!ADDRESS_SANITIZER)
        reserveHugePageHeap(HUGE_HEAP);
}

bool readSwitch(const char* text, bool fallback, bool& value)
{
    if (!text || !*text)
    {
        value = fallback;
        return true;
    }
    if (std::strcmp(text, "0") != 0 && std::strcmp(text, "1") != 0)
        return false;
    value = text[0] == '1';
    return true;
}
} // namespace Util
