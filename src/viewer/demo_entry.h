// The demo's program entry.
//
// Exit codes: 0 after a normal end; 1 after an error was shown (the demo's
// quit ends the process itself, with 1 during start-up or after an error of
// the main loop); 2 for a bad argument or a bad setting (the platform's, or
// LF_LUA_MEMORY_MB); 3 when frames LF_FRAME_DUMP asked for could not all be
// written; 128 + the signal number when SIGINT or SIGTERM ended the run (also
// when the stop ended a running script with an error).
#pragma once

#include <windows.h>

// Registers the animation tracks, makes the demo (title, error caption), runs
// it on "radiosity_scene1.scn" and deletes it. An exception is shown with the
// caption "Lumenfold demo - Error" and gives 1.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showMode);

// Installs the stop signals (SIGINT, SIGTERM: the first ends the run after the
// frame and a running script with an error, a second at once), reads
// LF_LUA_MEMORY_MB (2 when it does not parse), points Util's clock at
// QueryPerformanceCounter and its frequency, then WinMain with the
// executable's module handle.
int lumenfoldMain();

// The demo's command line: "--help" (or "-h") prints the usage to stdout and
// gives 0; any other argument prints it to stderr and gives 2; no argument
// gives -1 (run the demo).
int demoArguments(int argc, const char* const* argv);

// The usage text: what the demo reads and the platform's settings.
extern const char* const g_demoUsage;
