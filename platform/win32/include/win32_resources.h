// Resources of a module, as FindResourceA/LoadResource/LockResource see them.
//
// Linux modules carry no resource section, so a build registers the resources
// of a module at start-up (typically from a generated source file). The bytes
// are not copied: they must stay valid until removed (static data is the
// usual case). Names and types are matched without regard to letter case;
// integer identifiers (MAKEINTRESOURCEA) match by number.
#pragma once

#include "windows.h"

namespace Win32Resources
{
// module: the owning module, NULL for the executable.
LF_WIN32_API void add(HMODULE module, LPCSTR name, LPCSTR type, const void* data, DWORD size);
LF_WIN32_API void remove(HMODULE module, LPCSTR name, LPCSTR type);
} // namespace Win32Resources
