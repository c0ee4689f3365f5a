// The input script of automated runs: any text is parsed or refused with a
// line number, never crashes.
#include "input_script.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Win32State::ScriptEvent> events;
    unsigned badLine = 0;
    std::string badText;
    Win32State::parseInputScript(std::string(reinterpret_cast<const char*>(data), size), events, badLine,
                                 badText);
    return 0;
}
