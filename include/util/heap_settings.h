// Process heap settings for programs that render frames.
//
// llvmpipe takes and frees several megabytes of scene memory in every frame.
// With glibc's defaults the freed top of the heap goes back to the kernel at
// once and the next frame faults every page of it in again (each fault is
// tens of microseconds, a few hundred of them a frame); blocks over the mmap
// threshold are mapped and unmapped per frame alike. Call once at start-up,
// before the first frame: the heap then keeps what a frame freed for the next,
// and its first 256 MiB of growth are advised for transparent huge pages, so
// that what a scene load adds (images, buffers, the driver's texture storage)
// is faulted in 2 MiB at a time. Under AddressSanitizer the heap is the
// sanitizer's and only the settings apply.
#pragma once

namespace Util
{
void keepHeapBetweenFrames();
} // namespace Util
