// The input script of an automated run (LF_INPUT_SCRIPT): keyboard and mouse
// events tied to frame numbers. One event per line:
//   frame N key down|up K        K: a virtual-key number (decimal or 0x...), or
//                                one letter or digit
//   frame N mouse move|down|up|rdown|rup X Y     client pixels
// Blank lines and lines starting with '#' are skipped; frame numbers start at 1
// and never go down from one line to the next.
#pragma once

#include "windows.h"

#include <string>
#include <vector>

namespace Win32State
{
struct ScriptEvent
{
    enum Kind
    {
        keyDown,
        keyUp,
        mouseMove,
        mouseDown,
        mouseUp,
        mouseRightDown,
        mouseRightUp
    };
    unsigned frame = 0;
    Kind kind = keyDown;
    UINT virtualKey = 0;
    int x = 0, y = 0;
};

// Parses the whole text. On a bad line returns false with its number (from 1)
// and text.
bool parseInputScript(const std::string& text, std::vector<ScriptEvent>& events, unsigned& badLine,
                      std::string& badText);
} // namespace Win32State
