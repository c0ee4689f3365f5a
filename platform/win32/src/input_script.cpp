// Parser of the input script (input_script.h).
#include "input_script.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace Win32State
{
namespace
{
// A whole token as an unsigned number: decimal digits, or 0x and hex digits.
bool parseNumber(const std::string& token, unsigned long long limit, unsigned long long& value)
{
    const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
    const size_t start = hex ? 2 : 0;
    // Refuses an empty token and more than 16 digits, leading zeros included. A bare "0x" is too
    // short to count as hex, so it fails below at the 'x'.
    if (token.size() <= start || token.size() - start > 16)
        return false;
    value = 0;
    for (size_t i = start; i < token.size(); ++i)
    {
        const char c = token[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
            digit = unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        else
            return false;
        value = value * (hex ? 16 : 10) + digit;
        // Checked after each digit, so the value cannot wrap: with the largest limit used here,
        // UINT_MAX, it stays below 2^36.
        if (value > limit)
            return false;
    }
    return true;
}

// A client coordinate: an optional minus sign and decimal digits, within 16 bits.
bool parseCoordinate(const std::string& token, int& value)
{
    const bool negative = !token.empty() && token[0] == '-';
    unsigned long long magnitude = 0;
    if (negative && token.size() > 1 && (token[1] < '0' || token[1] > '9'))
        return false;
    // The two limits give the signed 16-bit range: "-32768" passes and "32768" fails. parseNumber
    // accepts hex, so the search for an 'x' is what refuses "0x10".
    if (!parseNumber(negative ? token.substr(1) : token, negative ? 32768 : 32767, magnitude) ||
        token.find_first_of("xX") != std::string::npos)
        return false;
    value = negative ? -int(magnitude) : int(magnitude);
    return true;
}

// A single letter or digit names the key of that character, so "5" gives '5' (53), not code 5;
// write "05" or "0x5" for that. Longer tokens are numbers from 1 to 254.
bool parseKey(const std::string& token, UINT& vk)
{
    if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0])))
    {
        vk = UINT(std::toupper(static_cast<unsigned char>(token[0])));
        return true;
    }
    unsigned long long value = 0;
    if (!parseNumber(token, 254, value) || value == 0)
        return false;
    vk = UINT(value);
    return true;
}

// Token counts must match exactly, so trailing words make a line bad. On false the event may be
// partly filled and must be dropped.
bool parseLine(const std::vector<std::string>& t, ScriptEvent& e)
{
    unsigned long long frame = 0;
    // The size test comes first because t[0] to t[3] are read without further checks.
    if (t.size() < 4 || t[0] != "frame" || !parseNumber(t[1], UINT_MAX, frame) || frame == 0 ||
        t[1].find_first_of("xX") != std::string::npos)
        return false;
    e.frame = unsigned(frame);
    if (t[2] == "key")
    {
        if (t.size() != 5 || (t[3] != "down" && t[3] != "up"))
            return false;
        e.kind = t[3] == "down" ? ScriptEvent::keyDown : ScriptEvent::keyUp;
        return parseKey(t[4], e.virtualKey);
    }
    if (t[2] != "mouse" || t.size() != 6)
        return false;
    static const struct
    {
        const char* word;
        ScriptEvent::Kind kind;
    } actions[] = {{"move", ScriptEvent::mouseMove},
                   {"down", ScriptEvent::mouseDown},
                   {"up", ScriptEvent::mouseUp},
                   {"rdown", ScriptEvent::mouseRightDown},
                   {"rup", ScriptEvent::mouseRightUp}};
    bool known = false;
    for (const auto& a : actions)
        if (t[3] == a.word)
        {
            e.kind = a.kind;
            known = true;
        }
    return known && parseCoordinate(t[4], e.x) && parseCoordinate(t[5], e.y);
}
} // namespace

// Events are appended as lines pass, so after a failure the vector still holds those from before
// the bad line.
bool parseInputScript(const std::string& text, std::vector<ScriptEvent>& events, unsigned& badLine,
                      std::string& badText)
{
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0, lastFrame = 1;
    while (std::getline(lines, line))
    {
        ++number;
        // The word split would skip a carriage return anyway; removing it keeps it out of badText.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;)
            tokens.push_back(w);
        if (tokens.empty() || tokens[0][0] == '#')
            continue;
        ScriptEvent e;
        // Equal frames are allowed: 5, 5, 7 passes, but 7 then 5 fails. queueScriptEvents depends
        // on this order, since it stops at the first event of a later frame.
        if (!parseLine(tokens, e) || e.frame < lastFrame)
        {
            badLine = number;
            badText = line;
            return false;
        }
        lastFrame = e.frame;
        events.push_back(e);
    }
    return true;
}
} // namespace Win32State
