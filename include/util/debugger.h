// The debugger break of the original platform: stops in an attached debugger,
// does nothing otherwise (the caller has logged the fault already).
#pragma once

namespace Util
{
// True when a debugger traces this process.
bool isDebuggerPresent();
// Raises SIGTRAP when a debugger is attached; otherwise returns at once.
void debugBreak();
} // namespace Util
