// The system's one log. Every line goes to the log sink (stderr unless a test
// or host replaces it); there is no log file. Never pass text that came from a
// file or a script as the format: log it through "%s".
#pragma once

#include <string>

namespace Util
{
// Formats into a 32000-byte buffer (text beyond 31999 characters is cut),
// writes the text, then a separate "\n".
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the string unchanged, then "\n".
void debugPrint(const std::string& text);

// Formats into a 4096-byte buffer (at most 4095 characters) and returns it.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where log text goes. Receives each piece of text exactly as written (the
// line's text, then "\n" as its own piece). Null restores stderr.
using LogSink = void (*)(const char* text, void* user);
void setLogSink(LogSink sink, void* user);
} // namespace Util
