// Number formatting that does not depend on the process's locale: shader
// text and share names must read the same wherever the program runs.
#pragma once

#include <charconv>
#include <string>

namespace SL
{
// What printf's "%f" gives in the C locale (six decimals).
inline std::string formatFixed(double value)
{
    char text[512];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}
} // namespace SL
