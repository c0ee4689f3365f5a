// Process heap settings for programs that render frames.
//
// llvmpipe takes and frees several megabytes of scene memory in every frame
// (blocks of 64 KiB, freed once a scene of draws has been rasterized, several
// scenes a frame), and the driver takes and frees upload blocks of 1 MiB.
// With glibc's defaults the freed top of the heap goes back to the kernel as
// soon as it passes the trim threshold (128 KiB, or twice the largest block
// that had a mapping of its own when freed) and the next frame faults every
// page of it in again: thousands of faults a frame, each a trip into the
// kernel. Call once at start-up, before the first frame: the heap then keeps
// what a frame freed for the next, up to 32 MiB at its top, and takes blocks
// up to 4 MiB from itself instead of mapping each.
// With hugePages, the heap keeps everything (up to 512 MiB) and its first
// 256 MiB of growth are advised for transparent huge pages, so that what a
// scene load adds (images, buffers, the driver's texture storage) is faulted
// in 2 MiB at a time: fewer faults, but the kernel zeroes every 2 MiB page
// whole and the process keeps more memory, so the demo uses them only when
// asked (LF_HUGE_PAGE_HEAP=1). Under AddressSanitizer the heap is the
// sanitizer's and only the settings apply.
#pragma once

namespace Util
{
void keepHeapBetweenFrames(bool hugePages);

// The value of a 0-or-1 setting such as LF_HUGE_PAGE_HEAP: unset (null) or
// empty is `fallback`; false for any other text than "0" and "1".
bool readSwitch(const char* text, bool fallback, bool& value);
} // namespace Util
