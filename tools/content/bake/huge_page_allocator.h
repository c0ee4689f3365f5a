// Allocator for the baker's large per-texel and per-triangle buffers. Blocks
// of HUGE_PAGE_THRESHOLD bytes or more are mapped on their own, 2 MiB
// aligned, and marked for transparent huge pages: first touching them then
// costs one page fault per 2 MiB instead of one per 4 KiB, which on virtual
// machines is most of what filling a fresh buffer costs. Smaller blocks, and
// every block under AddressSanitizer (which watches only the heap), come from
// operator new. Memory is returned when the block is freed.
#pragma once

#include <cstddef>
#include <vector>

namespace Content
{
const size_t HUGE_PAGE_THRESHOLD = size_t(1) << 20;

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
