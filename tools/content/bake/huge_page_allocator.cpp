#include "huge_page_allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace Content
{
namespace
{
const size_t HUGE_PAGE = size_t(2) << 20;

#if defined(__SANITIZE_ADDRESS__)
const bool MAP_LARGE_BLOCKS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool MAP_LARGE_BLOCKS = false;
#else
const bool MAP_LARGE_BLOCKS = true;
#endif
#else
const bool MAP_LARGE_BLOCKS = true;
#endif

bool mapped(size_t bytes, size_t alignment)
{
    return MAP_LARGE_BLOCKS && bytes >= HUGE_PAGE_THRESHOLD && alignment <= HUGE_PAGE;
}

size_t roundedUp(size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}
} // namespace

void* allocateLargeBlock(size_t bytes, size_t alignment)
{
    if (!mapped(bytes, alignment))
        return ::operator new(bytes, std::align_val_t(alignment));
    // Map one huge page more than needed, then cut the ends off so that the
    // block starts on a huge-page boundary.
    const size_t size = roundedUp(bytes);
    void* area = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (aligned > start)
        munmap(area, aligned - start);
    if (aligned + size < start + size + HUGE_PAGE)
        munmap(reinterpret_cast<void*>(aligned + size), start + HUGE_PAGE - aligned);
    // Only a hint: without transparent huge pages the block is mapped as usual.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void releaseLargeBlock(void* block, size_t bytes, size_t alignment) noexcept
{
    if (!block)
        return;
    if (!mapped(bytes, alignment))
    {
        ::operator delete(block, std::align_val_t(alignment));
        return;
    }
    munmap(block, roundedUp(bytes));
}
} // namespace Content
