#include "util/string_util.h"

#include <cassert>
#include <cctype>
#include <strings.h>

namespace Util
{
std::string toLower(const std::string& text)
{
    std::string result = text;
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
    for (std::string::size_type at = text.find(search); at != std::string::npos; at = text.find(search))
        text.replace(at, search.size(), replacement);
}
} // namespace Util
