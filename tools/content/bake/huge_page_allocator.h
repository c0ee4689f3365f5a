// Allocator for the baker's large per-texel and per-triangle buffers, backed
// by transparent huge pages: first touching a buffer then costs one page
// fault per 2 MiB instead of one per 4 KiB, which on virtual machines is most
// of what filling a fresh buffer costs.
// - Blocks of HUGE_PAGE_THRESHOLD bytes or more are mapped on their own,
//   2 MiB aligned, and unmapped when freed.
// - Blocks from SLAB_THRESHOLD up to that are cut one after the other from
//   shared 2 MiB slabs; a slab is unmapped when its last block is freed, and
//   space freed inside it is not reused before then (the baker's buffers live
//   for the whole bake).
// - Smaller blocks, and every block under AddressSanitizer (which watches only
//   the heap), come from operator new.
#pragma once

#include <cstddef>
#include <vector>

namespace Content
{
const size_t HUGE_PAGE_THRESHOLD = size_t(1) << 20;
const size_t SLAB_THRESHOLD = size_t(64) << 10;

// Raw blocks: `bytes` and `alignment` must be passed back unchanged.
void* allocateLargeBlock(size_t bytes, size_t alignment);
void releaseLargeBlock(void* block, size_t bytes, size_t alignment) noexcept;

template <class T> struct CHugePageAllocator
{
    using value_type = T;

    CHugePageAllocator() = default;
    template <class U> CHugePageAllocator(const CHugePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return static_cast<T*>(allocateLargeBlock(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, size_t n) noexcept { releaseLargeBlock(p, n * sizeof(T), alignof(T)); }

    template <class U> bool operator==(const CHugePageAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const CHugePageAllocator<U>&) const noexcept { return false; }
};

template <class T> using CLargeVector = std::vector<T, CHugePageAllocator<T>>;
} // namespace Content
