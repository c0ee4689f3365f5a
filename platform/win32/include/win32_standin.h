// What the other stand-ins (Direct3D 9, DirectInput) and tests need from the
// Win32 stand-in beyond the Win32 calls themselves.
//
// Headless control: with no display the windows live on SDL's offscreen
// driver. The settings of automated runs are environment variables of the
// platform (not of the executable), read once, when the first window is
// created; a value that does not parse is logged with the setting's name (and,
// for the input script, the line's number and text) and ends the process with
// exit code 2. platform/README.md lists them:
//   LF_EXIT_AFTER_FRAMES=N   after the Nth presented frame, post WM_CLOSE to the
//                            presenting window, then WM_QUIT.
//   LF_FRAME_DUMP=path       write presented frames as PNG; the path may hold one
//                            "%d" (the frame number, from 1); without it, the file
//                            is overwritten and so holds the last dumped frame.
//   LF_FRAME_DUMP_EVERY=K    dump every Kth frame (default 1).
//   LF_FRAME_DUMP_FRAMES=a,b dump exactly these frames.
//                            The frame that ends the run is always dumped.
//   LF_NO_MESSAGE_BOXES=0|1  message boxes log and return even with a display.
//   LF_FIXED_FRAME_RATE=R    the clocks advance 1/R s per presented frame.
//   LF_INPUT_SCRIPT=path     keyboard and mouse events tied to frame numbers.
//   LF_FRAME_TIMES=path      one line per presented frame: "frame microseconds
//                            minor-faults" (the process's minor page faults
//                            since the previous line).
// A test may set them with setenv before its first window, or call
// setHeadlessControl directly.
#pragma once

#include "windows.h"

#include <string>
#include <vector>

namespace Win32StandIn
{
struct HeadlessControl
{
    unsigned exitAfterFrames = 0;     // 0: never
    std::string dumpPath;             // empty: no dump
    unsigned dumpEvery = 1;           // used when dumpFrames is empty
    std::vector<unsigned> dumpFrames; // frame numbers to dump; empty: every dumpEvery-th
    bool noMessageBoxes = false;
    // Frames per second of the fixed-rate clock (1 to 1000); 0: real time.
    // QueryPerformanceCounter reads its origin + n x 10^9 / R ns after n
    // presented frames, timeGetTime and GetTickCount the same clock in ms, and
    // occlusion queries answer at their first poll after End.
    unsigned fixedFrameRate = 0;
    // Input script: the events of frame N are queued, in file order, after
    // frame N - 1 was presented (frame 1's when the first window is created);
    // keys go to the key listeners and as key messages, mouse events as mouse
    // messages at their client position.
    std::string inputScript;
    // Frame-time log: per presented frame, the wall-clock microseconds since
    // the previous Present returned, taken after the frame's GL work finished.
    std::string frameTimesPath;
};

LF_WIN32_API HeadlessControl headlessControl();
// Applies the values as if they were read at start-up (the script is read, the
// frame-time file opened, the clock origin taken now); bad values end the
// process as bad settings do.
LF_WIN32_API void setHeadlessControl(const HeadlessControl& control);

// Cheap reads for the presenting device: whether the clock runs at a fixed
// rate (occlusion queries then wait for their result), and whether frame times
// are logged (Present then waits for the GL work before framePresented).
LF_WIN32_API bool fixedFrameRate();
LF_WIN32_API bool frameTimesRecorded();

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
// A failure is logged with the path and the system's reason, and a regular
// file that was opened but not written whole is removed.
LF_WIN32_API bool writePng(const std::string& path, const void* bgra, unsigned width, unsigned height,
                           unsigned pitchBytes);

// Frame dumps of the run: those the presenting device wrote through
// writeFrameDump and those of them that could not be written (the folder
// removed or full after the start-up check). The first lost frame is logged
// with its path; the program ends non-zero when `lost` is not 0 (the demo:
// exit code 3, with "LF_FRAME_DUMP: <lost> of <wanted> frames could not be
// written" in its log).
struct FrameDumpCount
{
    unsigned wanted = 0;
    unsigned lost = 0;
};
// writePng for a frame framePresented asked for, counted.
LF_WIN32_API bool writeFrameDump(const std::string& path, const void* bgra, unsigned width, unsigned height,
                                 unsigned pitchBytes);
LF_WIN32_API FrameDumpCount frameDumpCount();

// Text placed on the clipboard (CF_TEXT) by this process, also when headless.
LF_WIN32_API std::string clipboardText();

// Test hooks: the next SetClipboardData fails (returns null, takes nothing);
// the number of GlobalAlloc blocks not yet freed.
LF_WIN32_API void failNextSetClipboardData();
LF_WIN32_API long liveGlobalBlocks();

// The last text shown by MessageBoxA (caption and text), for tests.
LF_WIN32_API std::string lastMessageBoxText();

// Stop signals. After installStopSignals the first SIGINT or SIGTERM makes the
// next PeekMessageA or GetMessageA return WM_QUIT (wParam 128 + the signal
// number), so the program ends through its normal shutdown; a second ends the
// process at once with 128 + its number, also when no message is ever pumped
// (a long script or shader compile). A signal ignored when the process started
// stays ignored. SDL's start installs them too; a program calls this first to
// have them during its own start-up. stopSignal is the first signal received
// (0: none), for the program's exit code.
LF_WIN32_API void installStopSignals();
LF_WIN32_API int stopSignal();
} // namespace Win32StandIn
