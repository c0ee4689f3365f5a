#include "huge_page_allocator.h"

#include "util/sanitizers.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace Content
{
namespace
{
const size_t HUGE_PAGE = size_t(2) << 20;

// Under AddressSanitizer every block comes from the heap it watches.
const bool MAP_BLOCKS = !Util::ADDRESS_SANITIZER;

enum class EKind
{
    HEAP,
    SLAB,
    OWN
};

EKind kindOf(size_t bytes, size_t alignment)
{
    if (!MAP_BLOCKS || bytes < SLAB_THRESHOLD || alignment > HUGE_PAGE)
        return EKind::HEAP;
    return bytes < HUGE_PAGE_THRESHOLD ? EKind::SLAB : EKind::OWN;
}

size_t roundedUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// A mapping of `size` bytes (a multiple of HUGE_PAGE) starting on a huge-page
// boundary, marked for transparent huge pages.
void* mapHugePages(size_t size)
{
    // Map one huge page more than needed, then cut the ends off.
    void* area = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = roundedUp(start, HUGE_PAGE);
    if (aligned > start)
        munmap(area, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + size), start + HUGE_PAGE - aligned);
    // Only a hint: without transparent huge pages the block is mapped as usual.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// Middle-sized blocks are cut from shared huge pages ("slabs"), one after the
// other; a slab is unmapped when its last block is freed. Freed space is not
// reused before that: the baker's buffers live for the whole bake.
struct CSlabs
{
    std::mutex mutex;
    uint8_t* current = nullptr; // the slab being cut, or null
    size_t used = 0;            // bytes of it handed out
    // Live blocks per slab, kept in the slab's first bytes.
    static size_t& liveBlocks(uint8_t* slab) { return *reinterpret_cast<size_t*>(slab); }

    void* allocate(size_t bytes, size_t alignment)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t offset = current ? roundedUp(used, alignment) : 0;
        if (!current || offset + bytes > HUGE_PAGE)
        {
            if (current && --liveBlocks(current) == 0) // drop the cutting's own hold
                munmap(current, HUGE_PAGE);
            current = static_cast<uint8_t*>(mapHugePages(HUGE_PAGE));
            liveBlocks(current) = 1; // the cutting's own hold
            offset = roundedUp(sizeof(size_t), alignment);
        }
        used = offset + bytes;
        ++liveBlocks(current);
        return current + offset;
    }

    void release(void* block)
    {
        uint8_t* slab =
            reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(block) / HUGE_PAGE * HUGE_PAGE);
        std::lock_guard<std::mutex> lock(mutex);
        if (--liveBlocks(slab) == 0)
            munmap(slab, HUGE_PAGE);
    }
};

CSlabs& slabs()
{
    static CSlabs* shared = new CSlabs; // never destroyed: blocks may outlive static destruction
    return *shared;
}
} // namespace

void* allocateLargeBlock(size_t bytes, size_t alignment)
{
    switch (kindOf(bytes, alignment))
    {
    case EKind::HEAP:
        return ::operator new(bytes, std::align_val_t(alignment));
    case EKind::SLAB:
        return slabs().allocate(bytes, alignment);
    case EKind::OWN:
        break;
    }
    return mapHugePages(roundedUp(bytes, HUGE_PAGE));
}

void releaseLargeBlock(void* block, size_t bytes, size_t alignment) noexcept
{
    if (!block)
        return;
    switch (kindOf(bytes, alignment))
    {
    case EKind::HEAP:
        ::operator delete(block, std::align_val_t(alignment));
        return;
    case EKind::SLAB:
        slabs().release(block);
        return;
    case EKind::OWN:
        munmap(block, roundedUp(bytes, HUGE_PAGE));
        return;
    }
}
} // namespace Content
