// Small text helpers used to scan generated code and to build interface texts.
#pragma once

#include <string>

namespace Util
{
// When the text starts with a decimal digit, reads all following digits as an
// unsigned decimal number (wrapping on overflow), stores it and returns the
// position just after them; otherwise null and nothing is stored.
const char* parseUInt(const char* text, unsigned& value);

// The position in text just after prefix when text begins with it (an empty
// prefix matches at the start); null otherwise, and for a null argument.
const char* startsWith(const char* text, const char* prefix);

// One 16-bit unit per byte, by sign extension: bytes 0x80 to 0xFF give 0xFF80
// to 0xFFFF.
std::u16string toWString(const std::string& text);
} // namespace Util
