/*
 * Sends debug text to one process-wide sink, or to stderr while none is set. Text and its newline
 * reach the sink as two separate calls.
 */
#include "util/log.h"

#include <cstdarg>
#include <cstdio>

namespace Util
{
namespace
{
LogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

// Stands in for the debugger output channel of the original platform.
void writeLog(const char* text)
{
    if (g_sink)
        g_sink(text, g_sinkUser);
    else
        std::fputs(text, stderr);
}
} // namespace

void setLogSink(LogSink sink, void* user)
{
    g_sink = sink;
    g_sinkUser = user;
}

void debugPrintf(const char* format, ...)
{
    char buffer[32000];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer messages to 31999 characters and still terminates them; debugPrint has
    // no such limit.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    writeLog(buffer);
    writeLog("\n");
}

void debugPrint(const std::string& text)
{
    writeLog(text.c_str());
    writeLog("\n");
}

std::string formatString(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // Results longer than 4095 characters are cut, not reported.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}
} // namespace Util
