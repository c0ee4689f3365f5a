// Headless control of a run (win32_standin.h): the settings of automated runs,
// frame counting, the end of the run, PNG dumps, the fixed-rate clock, the
// input script and the frame-time log.
//
// The settings are read once, at the first reading of the clock, the first
// window's creation or a caller's first question, whichever comes first: the
// clock of a fixed-rate run reads its fixed start from the very first reading
// on, so no timed section spans a jump. A value that does not parse is logged with the
// setting's name and ends the process with exit code 2: an automated run with
// a typo must not run on with a default.
#include "win32_standin.h"

#include "input_script.h"
#include "win32_state.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Control
{
    bool loaded = false;
    Win32StandIn::HeadlessControl values;
    // The input script's events and the next one to queue.
    std::vector<Win32State::ScriptEvent> script;
    size_t nextEvent = 0;
    WPARAM scriptButtons = 0; // MK_LBUTTON / MK_RBUTTON held by the script
    // Frames presented by every device of the process.
    uint64_t presented = 0;
    uint64_t clockOrigin = 0; // ns, whole milliseconds (FixedRateClockOrigin at a fixed rate)
    FILE* frameTimes = nullptr;
    uint64_t lastPresentReturn = 0;
    uint64_t lastMinorFaults = 0; // the process's minor page faults at lastPresentReturn
    Win32StandIn::FrameDumpCount dumps;
};

Control& control()
{
    static Control* c = new Control; // never destroyed: windows may outlive static destruction
    return *c;
}

// Read without the mutex on hot paths (the clock, occlusion queries).
std::atomic<unsigned> g_fixedFrameRate{0};
std::atomic<uint64_t> g_presented{0};
std::atomic<uint64_t> g_clockOrigin{0};
std::atomic<bool> g_frameTimes{false};
std::atomic<bool> g_loaded{false}; // the settings were applied

// The fixed-rate clock's reading before the first Present: one hour, in ns.
constexpr uint64_t FixedRateClockOrigin = 3600ull * 1000000000ull;

uint64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The minor page faults of the whole process (every thread) so far.
uint64_t minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_minflt);
}

[[noreturn]] void refuse(const char* name, const std::string& detail)
{
    Win32State::log("%s: %s", name, detail.c_str());
    fflush(stdout);
    fflush(stderr);
    _exit(2);
}

// The setting's text, or null when it is unset or empty.
const char* setting(const char* name)
{
    const char* text = getenv(name);
    return text && *text ? text : nullptr;
}

// Decimal digits only, within [min, max].
bool parseUnsigned(const std::string& text, unsigned min, unsigned max, unsigned& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    if (v < min || v > max)
        return false;
    value = unsigned(v);
    return true;
}

unsigned readUnsigned(const char* name, unsigned min, unsigned max, unsigned fallback)
{
    const char* text = setting(name);
    if (!text)
        return fallback;
    unsigned value = 0;
    if (!parseUnsigned(text, min, max, value))
        refuse(name, std::string("bad value \"") + text + "\" (expected " + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return value;
}

std::vector<unsigned> readFrameList(const char* name)
{
    std::vector<unsigned> frames;
    const char* text = setting(name);
    if (!text)
        return frames;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ','))
    {
        unsigned frame = 0;
        if (!parseUnsigned(item, 1, UINT_MAX, frame))
            refuse(name,
                   std::string("bad value \"") + text + "\" (expected frame numbers separated by commas)");
        frames.push_back(frame);
    }
    if (frames.empty() || std::string(text).back() == ',')
        refuse(name, std::string("bad value \"") + text + "\" (expected frame numbers separated by commas)");
    std::sort(frames.begin(), frames.end());
    return frames;
}

void loadScript(Control& c)
{
    const std::string& path = c.values.inputScript;
    if (path.empty())
        return;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        refuse("LF_INPUT_SCRIPT", "unable to open file for reading: " + path);
    std::ostringstream text;
    text << file.rdbuf();
    unsigned line = 0;
    std::string bad;
    c.script.clear();
    c.nextEvent = 0;
    if (!Win32State::parseInputScript(text.str(), c.script, line, bad))
        refuse("LF_INPUT_SCRIPT", path + ":" + std::to_string(line) + ": bad line \"" + bad + "\"");
}

void openFrameTimes(Control& c)
{
    if (c.frameTimes)
    {
        fclose(c.frameTimes);
        c.frameTimes = nullptr;
    }
    if (!c.values.frameTimesPath.empty())
    {
        c.frameTimes = fopen(c.values.frameTimesPath.c_str(), "w");
        if (!c.frameTimes)
            refuse("LF_FRAME_TIMES", "unable to open file for writing: " + c.values.frameTimesPath);
    }
    g_frameTimes = c.frameTimes != nullptr;
}

// Checks and applies a set of values: the script is read, the frame-time file
// opened and the clock origin taken now. Caller holds the mutex.
void apply(Control& c, const Win32StandIn::HeadlessControl& values)
{
    c.loaded = true;
    c.values = values;
    if (c.values.dumpEvery == 0)
        c.values.dumpEvery = 1;
    if (c.values.fixedFrameRate > 1000)
        refuse("LF_FIXED_FRAME_RATE",
               "bad value \"" + std::to_string(c.values.fixedFrameRate) + "\" (expected 1 to 1000)");
    std::sort(c.values.dumpFrames.begin(), c.values.dumpFrames.end());
    loadScript(c);
    openFrameTimes(c);
    const uint64_t now = monotonicNs();
    // At a fixed rate the clock is the frame count alone, so that two runs see
    // the same times (a scene's animation phase depends on the absolute time).
    c.clockOrigin = c.values.fixedFrameRate != 0 ? FixedRateClockOrigin : now - now % 1000000ull;
    c.lastPresentReturn = now;
    c.lastMinorFaults = minorFaults();
    g_clockOrigin = c.clockOrigin;
    g_presented = c.presented;
    g_fixedFrameRate = c.values.fixedFrameRate;
    g_loaded.store(true, std::memory_order_release);
}

void load()
{
    Control& c = control();
    if (c.loaded)
        return;
    Win32StandIn::HeadlessControl v;
    v.exitAfterFrames = readUnsigned("LF_EXIT_AFTER_FRAMES", 0, UINT_MAX, 0);
    const char* dump = setting("LF_FRAME_DUMP");
    v.dumpPath = dump ? dump : "";
    v.dumpEvery = readUnsigned("LF_FRAME_DUMP_EVERY", 1, UINT_MAX, 1);
    v.dumpFrames = readFrameList("LF_FRAME_DUMP_FRAMES");
    v.noMessageBoxes = readUnsigned("LF_NO_MESSAGE_BOXES", 0, 1, 0) == 1;
    v.fixedFrameRate = readUnsigned("LF_FIXED_FRAME_RATE", 1, 1000, 0);
    const char* script = setting("LF_INPUT_SCRIPT");
    v.inputScript = script ? script : "";
    const char* times = setting("LF_FRAME_TIMES");
    v.frameTimesPath = times ? times : "";
    apply(c, v);
}

// Replaces the first "%d" by the frame number; any other text is kept as is
// (the path is never used as a format).
std::string framePath(const std::string& pattern, unsigned frame)
{
    const size_t at = pattern.find("%d");
    if (at == std::string::npos)
        return pattern;
    return pattern.substr(0, at) + std::to_string(frame) + pattern.substr(at + 2);
}

LPARAM packPoint(int x, int y)
{
    return LPARAM(DWORD(uint16_t(int16_t(x))) | (DWORD(uint16_t(int16_t(y))) << 16));
}

// Queues, in file order, the script's events of `frame` to `window`.
void queueScriptEvents(HWND window, uint64_t frame)
{
    std::vector<Win32State::ScriptEvent> due;
    WPARAM buttons = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        Control& c = control();
        while (c.nextEvent < c.script.size() && c.script[c.nextEvent].frame <= frame)
            due.push_back(c.script[c.nextEvent++]);
        buttons = c.scriptButtons;
    }
    using Event = Win32State::ScriptEvent;
    for (const Event& e : due)
    {
        switch (e.kind)
        {
        case Event::keyDown:
        case Event::keyUp:
        {
            Keymap::Key key;
            if (!Keymap::fromVirtualKey(e.virtualKey, key))
                key.vk = e.virtualKey; // a key the keyboard does not have: messages only
            bool alt = false;
            {
                std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
                alt = Win32State::state().keyDown[VK_MENU];
            }
            Win32State::keyTransition(window, key, e.kind == Event::keyDown, false, alt, true);
            break;
        }
        case Event::mouseMove:
            Win32State::post(window, WM_MOUSEMOVE, buttons, packPoint(e.x, e.y));
            break;
        case Event::mouseDown:
            buttons |= MK_LBUTTON;
            Win32State::post(window, WM_LBUTTONDOWN, buttons, packPoint(e.x, e.y));
            break;
        case Event::mouseUp:
            buttons &= ~WPARAM(MK_LBUTTON);
            Win32State::post(window, WM_LBUTTONUP, buttons, packPoint(e.x, e.y));
            break;
        case Event::mouseRightDown:
            buttons |= MK_RBUTTON;
            Win32State::post(window, WM_RBUTTONDOWN, buttons, packPoint(e.x, e.y));
            break;
        case Event::mouseRightUp:
            buttons &= ~WPARAM(MK_RBUTTON);
            Win32State::post(window, WM_RBUTTONUP, buttons, packPoint(e.x, e.y));
            break;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    control().scriptButtons = buttons;
}

bool dumpWanted(const Win32StandIn::HeadlessControl& c, unsigned frame, bool last)
{
    if (c.dumpPath.empty())
        return false;
    if (last)
        return true;
    if (!c.dumpFrames.empty())
        return std::binary_search(c.dumpFrames.begin(), c.dumpFrames.end(), frame);
    return frame % c.dumpEvery == 0;
}

// Writes the PNG file; false with the path and the system's reason. A file
// that was opened but not written whole is removed: no cut PNG is left behind
// that reads as a frame.
bool writePngFile(const std::string& path, const void* bgra, unsigned width, unsigned height,
                  unsigned pitchBytes, std::string& reason)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
    {
        reason = "unable to open file for writing: " + path + " (" + strerror(errno) + ")";
        return false;
    }
    // Only a regular file is removed (never a device or the like the path
    // names).
    struct stat status;
    const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    const auto fail = [&](bool closed, int error)
    {
        if (!closed)
            fclose(file);
        if (regular)
            remove(path.c_str());
        reason = "unable to write file: " + path + " (" + strerror(error) + ")";
        return false;
    };
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
    {
        png_destroy_write_struct(&png, &info);
        return fail(false, ENOMEM);
    }
    std::vector<unsigned char> row(size_t(width) * 4);
    if (setjmp(png_jmpbuf(png)))
    {
        const int error = errno;
        png_destroy_write_struct(&png, &info);
        return fail(false, error);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const auto* bytes = static_cast<const unsigned char*>(bgra);
    for (unsigned y = 0; y < height; ++y)
    {
        const unsigned char* src = bytes + size_t(y) * pitchBytes;
        for (unsigned x = 0; x < width; ++x)
        {
            row[x * 4 + 0] = src[x * 4 + 2];
            row[x * 4 + 1] = src[x * 4 + 1];
            row[x * 4 + 2] = src[x * 4 + 0];
            row[x * 4 + 3] = src[x * 4 + 3];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fflush(file) != 0 || ferror(file))
        return fail(false, errno);
    if (fclose(file) != 0)
        return fail(true, errno);
    return true;
}
} // namespace

namespace Win32State
{
void firstWindowCreated(HWND hwnd)
{
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        load();
    }
    queueScriptEvents(hwnd, control().presented + 1);
}

bool fixedClockNs(uint64_t& ns)
{
    if (!g_loaded.load(std::memory_order_acquire))
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        load();
    }
    const unsigned rate = g_fixedFrameRate.load(std::memory_order_relaxed);
    if (rate == 0)
        return false;
    // From the frame count, so no error accumulates.
    ns = g_clockOrigin.load(std::memory_order_relaxed) +
         g_presented.load(std::memory_order_relaxed) * 1000000000ull / rate;
    return true;
}
} // namespace Win32State

namespace Win32StandIn
{
HeadlessControl headlessControl()
{
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    load();
    return control().values;
}

void setHeadlessControl(const HeadlessControl& values)
{
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    apply(control(), values);
}

bool fixedFrameRate()
{
    return g_fixedFrameRate.load(std::memory_order_relaxed) != 0;
}

bool frameTimesRecorded()
{
    return g_frameTimes.load(std::memory_order_relaxed);
}

bool framePresented(HWND window, unsigned frameNumber, std::string& path)
{
    HeadlessControl c;
    uint64_t presented = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        load();
        Control& state = control();
        c = state.values;
        presented = ++state.presented;
        g_presented = presented;
        if (state.frameTimes)
        {
            const uint64_t now = monotonicNs();
            const uint64_t faults = minorFaults();
            fprintf(state.frameTimes, "%u %llu %llu\n", frameNumber,
                    static_cast<unsigned long long>((now - state.lastPresentReturn) / 1000ull),
                    static_cast<unsigned long long>(faults - state.lastMinorFaults));
            fflush(state.frameTimes);
            state.lastPresentReturn = now;
            state.lastMinorFaults = faults;
        }
    }
    const bool last = c.exitAfterFrames != 0 && frameNumber == c.exitAfterFrames;
    if (last)
    {
        // A close request first (the host decides), then the end of the loop.
        PostMessageA(window, WM_CLOSE, 0, 0);
        PostQuitMessage(0);
    }
    else
        queueScriptEvents(window, presented + 1);
    if (!dumpWanted(c, frameNumber, last))
        return false;
    path = framePath(c.dumpPath, frameNumber);
    return true;
}

bool writePng(const std::string& path, const void* bgra, unsigned width, unsigned height, unsigned pitchBytes)
{
    std::string reason;
    if (writePngFile(path, bgra, width, height, pitchBytes, reason))
        return true;
    Win32State::log("%s", reason.c_str());
    return false;
}

bool writeFrameDump(const std::string& path, const void* bgra, unsigned width, unsigned height,
                    unsigned pitchBytes)
{
    std::string reason;
    const bool written = writePngFile(path, bgra, width, height, pitchBytes, reason);
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    FrameDumpCount& count = control().dumps;
    ++count.wanted;
    if (!written)
    {
        // The first only: a folder removed mid-run fails every later frame too.
        if (count.lost == 0)
            Win32State::log("LF_FRAME_DUMP: %s (later frames that fail are counted, not logged)",
                            reason.c_str());
        ++count.lost;
    }
    return written;
}

FrameDumpCount frameDumpCount()
{
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    return control().dumps;
}
} // namespace Win32StandIn
