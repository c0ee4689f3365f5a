// Process heap settings for programs that render frames.
//
// llvmpipe takes and frees several megabytes of scene memory in every frame.
// With glibc's defaults the freed top of the heap goes back to the kernel at
// once and the next frame faults every page of it in again (each fault is
// tens of microseconds, a few hundred of them a frame); blocks over the mmap
// threshold are mapped and unmapped per frame alike. Call once at start-up,
// before the first frame: the heap then keeps what a frame freed for the next.
// With hugePages, its first 256 MiB of growth are also advised for transparent
// huge pages, so that what a scene load adds (images, buffers, the driver's
// texture storage) is faulted in 2 MiB at a time: fewer faults, but the kernel
// zeroes every 2 MiB page whole and the process keeps more memory. Measured
// on the bench (scripts/bench.sh), neither paid: the huge pages made scene
// loads slower and both raised the peak resident memory, so the demo uses
// them only when asked (LF_HUGE_PAGE_HEAP=1). Under AddressSanitizer the heap
// is the sanitizer's and only the settings apply.
#pragma once

namespace Util
{
void keepHeapBetweenFrames(bool hugePages);

// The value of a 0-or-1 setting such as LF_HUGE_PAGE_HEAP: unset (null) or
// empty is `fallback`; false for any other text than "0" and "1".
bool readSwitch(const char* text, bool fallback, bool& value);
} // namespace Util
