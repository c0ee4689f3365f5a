// Headless control of a run (win32_standin.h): frame counting, the end of the
// run after N frames and PNG dumps of presented frames.
#include "win32_standin.h"

#include "win32_state.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
struct Control
{
    bool loaded = false;
    Win32StandIn::HeadlessControl values;
};

Control& control()
{
    static Control* c = new Control;
    return *c;
}

unsigned readUnsigned(const char* name, unsigned fallback)
{
    const char* text = getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    return (end && *end == 0) ? unsigned(value) : fallback;
}

void load()
{
    Control& c = control();
    if (c.loaded)
        return;
    c.loaded = true;
    c.values.exitAfterFrames = readUnsigned("LF_EXIT_AFTER_FRAMES", 0);
    const char* dump = getenv("LF_FRAME_DUMP");
    c.values.dumpPath = dump ? dump : "";
    c.values.dumpEvery = readUnsigned("LF_FRAME_DUMP_EVERY", 1);
    if (c.values.dumpEvery == 0)
        c.values.dumpEvery = 1;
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
} // namespace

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
    Control& c = control();
    c.loaded = true;
    c.values = values;
    if (c.values.dumpEvery == 0)
        c.values.dumpEvery = 1;
}

bool framePresented(HWND window, unsigned frameNumber, std::string& path)
{
    const HeadlessControl c = headlessControl();
    const bool last = c.exitAfterFrames != 0 && frameNumber == c.exitAfterFrames;
    if (last)
    {
        // A close request first (the host decides), then the end of the loop.
        PostMessageA(window, WM_CLOSE, 0, 0);
        PostQuitMessage(0);
    }
    if (c.dumpPath.empty())
        return false;
    if (!last && frameNumber % c.dumpEvery != 0)
        return false;
    path = framePath(c.dumpPath, frameNumber);
    return true;
}

bool writePng(const std::string& path, const void* bgra, unsigned width, unsigned height, unsigned pitchBytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
    {
        Win32State::log("unable to open file for writing: %s", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
    {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    std::vector<unsigned char> row(size_t(width) * 4);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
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
    const bool ok = fclose(file) == 0;
    return ok;
}
} // namespace Win32StandIn
