/*
 * Small scanning helpers for C strings. parseUInt and startsWith return the position just after
 * what they matched, or null, so calls can be chained along one text.
 */
#include "util/text_scan.h"

#include <cstdint>

namespace Util
{
const char* parseUInt(const char* text, unsigned& value)
{
    // Without a leading digit, value is left untouched. "12px" stores 12 and returns a pointer to
    // "px".
    if (!text || *text < '0' || *text > '9')
        return nullptr;
    unsigned result = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        result = result * 10u + static_cast<unsigned>(*text - '0');
    value = result;
    return text;
}

const char* startsWith(const char* text, const char* prefix)
{
    if (!text || !prefix)
        return nullptr;
    for (; *prefix; ++prefix, ++text)
    {
        // Text shorter than the prefix stops here, because its terminating NUL differs from the
        // prefix character.
        if (*text != *prefix)
            return nullptr;
    }
    return text;
}

std::u16string toWString(const std::string& text)
{
    std::u16string result;
    result.reserve(text.size());
    // Bytes are sign-extended, not decoded: 0x41 stays 0x0041, while 0xE9 becomes 0xFFE9.
    for (char c : text)
        result.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c))));
    return result;
}
} // namespace Util
