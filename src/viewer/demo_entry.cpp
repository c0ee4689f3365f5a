// Program entry of lumenfold_demo: WinMain, and the step before it that points
// the clocks at the platform's counter.
//
// Exit codes: 0 after a normal end; 1 after an error was shown (the demo's
// quit ends the process itself, with 1 during start-up and 0 afterwards).
#include "demo_entry.h"

#include "lumenfold_demo.h"

#include "anim/track.h"
#include "util/heap_settings.h"
#include "util/timer.h"

#include <windows.h>

#include <exception>

namespace
{
const char* const EntryErrorCaption = "Lumenfold demo - Error";

// The profile, frame and animation clocks all read the platform's counter, so
// they follow its fixed-rate mode.
uint64_t platformTicks(void*)
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return uint64_t(count.QuadPart);
}
} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    try
    {
        Anim::registerClasses();
        g_application = new CLumenfoldDemo;
        g_application->windowTitle = Util::unscramble(g_scrambledDemoTitle);
        g_application->errorCaption = EntryErrorCaption;
        const std::string fileName = std::string("radiosity_scene1") + ".scn";
        g_application->run(instance, fileName);
        delete g_application;
        g_application = nullptr;
    }
    catch (const std::exception& e)
    {
        MessageBoxA(nullptr, e.what(), EntryErrorCaption, MB_OK | MB_ICONEXCLAMATION);
        return 1;
    }
    return 0;
}

int lumenfoldMain()
{
    Util::keepHeapBetweenFrames();
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    Util::setClock(&platformTicks, uint64_t(frequency.QuadPart), nullptr);
    return WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWDEFAULT);
}
