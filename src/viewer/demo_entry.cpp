// Program entry of lumenfold_demo: WinMain, and the step before it that points
// the clocks at the platform's counter.
//
// Exit codes: see demo_entry.h.
#include "demo_entry.h"

#include "lumenfold_demo.h"

#include "anim/track.h"
#include "util/heap_settings.h"
#include "util/lua_state.h"
#include "util/timer.h"

#include <win32_standin.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The scripts' stop check: a stop signal ends a script that runs on (an
// endless loop), so that the run stops as asked.
bool stopSignalReceived()
{
    return Win32StandIn::stopSignal() != 0;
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

const char* const g_demoUsage =
    "usage: lumenfold_demo [--help]\n"
    "\n"
    "Runs the Lumenfold demo. Its scripts, scenes and device library are read from\n"
    "the executable's folder. With a display it opens a window and runs until\n"
    "Escape or the window is closed; without one it runs headless. SIGINT or\n"
    "SIGTERM ends the run after the current frame (a script still running ends\n"
    "with an error), a second one at once.\n"
    "\n"
    "Settings of the platform (environment variables; platform/README.md gives\n"
    "the details and the input script's lines):\n"
    "  LF_EXIT_AFTER_FRAMES=N      end the run after the Nth frame (0: never)\n"
    "  LF_FRAME_DUMP=path          write frames as PNG; one %d becomes the frame number\n"
    "                              (the folder must exist and be writable)\n"
    "  LF_FRAME_DUMP_EVERY=K       dump every Kth frame (default 1)\n"
    "  LF_FRAME_DUMP_FRAMES=a,b    dump exactly these frames\n"
    "  LF_FIXED_FRAME_RATE=R       the clocks advance 1/R s per frame (1 to 1000)\n"
    "  LF_INPUT_SCRIPT=path        keyboard and mouse events tied to frame numbers\n"
    "  LF_FRAME_TIMES=path         one line per frame: \"frame microseconds minor-faults\"\n"
    "  LF_NO_MESSAGE_BOXES=1       message boxes log and return even with a display\n"
    "  LUMENFOLD_TRANSLATION_CACHE=0  no shader translation cache (~/.cache/lumenfold)\n"
    "  LF_TRANSLATION_CACHE_MB=N   bound of the translation cache in MiB (default 256)\n"
    "  SDL_VIDEODRIVER=offscreen   run headless even with a display\n"
    "Settings of the demo:\n"
    "  LF_LUA_MEMORY_MB=N          memory cap of the Lua scripts in MiB (default 256)\n"
    "  LF_HUGE_PAGE_HEAP=1         keep all freed heap memory (up to 512 MiB) and advise\n"
    "                              the heap's first 256 MiB for transparent huge pages\n"
    "\n"
    "Exit status: 0 after a normal end, 1 after an error was shown, 2 for a bad\n"
    "argument or setting, 3 when frames to dump could not all be written, 128 +\n"
    "the signal number when stopped by a signal.\n";

int demoArguments(int argc, const char* const* argv)
{
    if (argc <= 1)
        return -1;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0)
        {
            std::fprintf(stderr, "lumenfold_demo: unknown argument %s\n", argv[i]);
            std::fputs(g_demoUsage, stderr);
            return 2;
        }
    std::fputs(g_demoUsage, stdout);
    return 0;
}

int lumenfoldMain()
{
    Win32StandIn::installStopSignals();
    Util::setLuaStopCheck(&stopSignalReceived);
    std::string refusal;
    if (!Util::readLuaMemoryLimitSetting(refusal))
    {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 2;
    }
    const char* hugePageSetting = std::getenv("LF_HUGE_PAGE_HEAP");
    bool hugePages = false;
    if (!Util::readSwitch(hugePageSetting, false, hugePages))
    {
        std::fprintf(stderr, "lumenfold_demo: LF_HUGE_PAGE_HEAP: bad value \"%s\" (expected 0 or 1)\n",
                     hugePageSetting);
        return 2;
    }
    // The heap keeps what a frame frees for the next (without it, a frame of
    // the third scene faulted thousands of pages in again); the huge pages
    // only when asked.
    Util::keepHeapBetweenFrames(hugePages);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    Util::setClock(&platformTicks, uint64_t(frequency.QuadPart), nullptr);
    return WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWDEFAULT);
}
