/*
 * Text helpers that work byte by byte: case conversion, case-blind comparison, splitting,
 * replacing and escaping for messages. The const char* overloads turn null into an empty string
 * and hand on to the std::string versions. splitString and replaceAll write into the caller's
 * objects; the others return a new value.
 */
#include "util/string_util.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <strings.h>

namespace Util
{
std::string toLower(const std::string& text)
{
    std::string result = text;
    // The cast keeps bytes above 0x7F from reaching tolower as negative ints, which would be
    // undefined behaviour.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string toLower(const char* text)
{
    return toLower(std::string(text ? text : ""));
}

std::string toUpper(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string toUpper(const char* text)
{
    return toUpper(std::string(text ? text : ""));
}

std::string toString(int value)
{
    return std::to_string(value);
}

int compareNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b ? b : "");
}

void splitString(const std::string& text, char separator, std::vector<std::string>& parts)
{
    parts.clear();
    // The first character opens the first part, so empty text gives no parts at all. "a,,b" gives
    // "a", "" and "b".
    for (char c : text)
    {
        if (c == separator || parts.empty())
            parts.emplace_back();
        if (c != separator)
            parts.back() += c;
    }
}

void replaceAll(std::string& text, const std::string& search, const std::string& replacement)
{
    assert(!search.empty());
    // Each search restarts at the beginning, so a match formed by a replacement is replaced too:
    // with "ab" to "b", "aab" becomes "ab" and then "b".
    for (std::string::size_type at = text.find(search); at != std::string::npos; at = text.find(search))
        text.replace(at, search.size(), replacement);
}

// maxBytes limits the input bytes shown, not the length of the result, since one byte can grow to
// four characters: a newline becomes \x0A. Backslashes are doubled so that they can't be mistaken
// for such an escape.
std::string quoteForMessage(const std::string& text, size_t maxBytes)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    const size_t shown = std::min(text.size(), maxBytes);
    for (size_t i = 0; i < shown; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else
        {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    if (shown < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}
} // namespace Util
