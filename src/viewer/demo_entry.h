// The demo's program entry.
//
// Exit codes: 0 after a normal end; 1 after an error was shown (the demo's
// quit ends the process itself, with 1 during start-up and 0 afterwards).
#pragma once

#include <windows.h>

// Registers the animation tracks, makes the demo (title, error caption), runs
// it on "radiosity_scene1.scn" and deletes it. An exception is shown with the
// caption "Lumenfold demo - Error" and gives 1.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showMode);

// Points Util's clock at QueryPerformanceCounter and its frequency, then
// WinMain with the executable's module handle.
int lumenfoldMain();
