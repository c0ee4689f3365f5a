// Small string helpers shared by both deliverables.
#pragma once

#include <string>
#include <vector>

namespace Util
{
// Copies with A-Z turned to a-z (toUpper: the reverse); other bytes unchanged.
std::string toLower(const std::string& text);
std::string toLower(const char* text);
std::string toUpper(const std::string& text);
std::string toUpper(const char* text);

// Decimal text, with a minus sign for negative values.
std::string toString(int value);

// Comparison without regard to letter case: negative, 0 or positive.
int compareNoCase(const std::string& a, const char* b);

// Clears `parts`, then splits `text` at every `separator`. A separator, or the
// first character, starts a new part, so "a,,b" gives a, "", b; "a," gives
// a, ""; ",a" gives a; "" gives nothing.
void splitString(const std::string& text, char separator, std::vector<std::string>& parts);

// Replaces the first occurrence of `search` until none is left. The caller
// guarantees termination: `search` is not empty and `replacement` does not
// contain it.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);

// Text read from a file, fit for a message: printable ASCII is kept, a
// backslash becomes "\\", other bytes "\xNN"; past `maxBytes` bytes of the
// text the rest is cut and "... (N bytes)" gives the whole length.
std::string quoteForMessage(const std::string& text, size_t maxBytes = 64);
} // namespace Util
