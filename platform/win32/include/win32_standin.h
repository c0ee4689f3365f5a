// What the other stand-ins (Direct3D 9, DirectInput) and tests need from the
// Win32 stand-in beyond the Win32 calls themselves.
//
// Headless control: with no display the windows live on SDL's offscreen
// driver. The environment variables below are read once, when the first window
// is created; they belong to the platform, not to the executable:
//   LF_EXIT_AFTER_FRAMES=N   after the Nth presented frame, post WM_CLOSE to the
//                            presenting window, then WM_QUIT.
//   LF_FRAME_DUMP=path       write presented frames as PNG; the path may hold one
//                            "%d" (the frame number, from 1); without it, the file
//                            is overwritten and so holds the last dumped frame.
//   LF_FRAME_DUMP_EVERY=K    dump every Kth frame (default 1); the frame that ends
//                            the run (LF_EXIT_AFTER_FRAMES) is always dumped.
// A test may set them with setenv before its first window, or call
// setHeadlessControl directly.
#pragma once

#include "windows.h"

#include <string>

namespace Win32StandIn
{
struct HeadlessControl
{
    unsigned exitAfterFrames = 0; // 0: never
    std::string dumpPath;         // empty: no dump
    unsigned dumpEvery = 1;
};

LF_WIN32_API HeadlessControl headlessControl();
LF_WIN32_API void setHeadlessControl(const HeadlessControl& control);

// Called by the presenting device after each presented frame (frame numbers
// start at 1). Returns true when the frame must be written as PNG to `path`.
// Posts WM_CLOSE then WM_QUIT to `window` when the frame count is reached.
LF_WIN32_API bool framePresented(HWND window, unsigned frameNumber, std::string& path);

// The native SDL window behind a window handle (SDL_Window*, untyped so that no
// SDL type leaks into public headers); null for unknown handles.
LF_WIN32_API void* sdlWindow(HWND hwnd);

// Pumps SDL events into the message queue without taking any message out
// (PeekMessageA does this too).
LF_WIN32_API void pumpEvents();

// Writes 32-bit pixels (B,G,R,A byte order in memory, row 0 on top) as a PNG file.
LF_WIN32_API bool writePng(const std::string& path, const void* bgra, unsigned width, unsigned height,
                           unsigned pitchBytes);

// Text placed on the clipboard (CF_TEXT) by this process, also when headless.
LF_WIN32_API std::string clipboardText();

// The last text shown by MessageBoxA (caption and text), for tests.
LF_WIN32_API std::string lastMessageBoxText();
} // namespace Win32StandIn
