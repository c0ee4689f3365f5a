// Path helpers. Both '/' and '\' separate directories in names that come from
// data, and a drive prefix such as "C:" is recognised, so names written on the
// original platform keep their meaning.
//
// resolveFileName is the one place where a name from data becomes a path on
// this system: every disk access that takes such a name goes through it.
#pragma once

#include <string>

namespace Util
{
// The last '.' of the whole text (the extension with its dot), or null. The
// search does not stop at directory separators: "dir.old/readme" -> ".old/readme".
const char* getExtension(const char* path);
// Removes everything from the last '.' (when there is one), then appends '.'
// and `extension` (given without its dot).
void setExtension(std::string& path, const std::string& extension);
// The file name with its extension, without drive and directory.
std::string getFileName(const std::string& path);
// The file name without drive, directory and extension.
std::string getBaseName(const std::string& path);
// Drive and directory, ending with its separator; empty when there is none.
std::string getDirectory(const std::string& path);
// The path without trailing '/' or '\'.
std::string removeTrailingSlashes(const std::string& path);

// Full path of the loaded module with that base name ("name.dll" stands for
// "libname.so"); the executable's path for null or a module not loaded.
std::string getModulePath(const char* moduleName = nullptr);
std::string getCurrentDirectory();
bool setCurrentDirectory(const std::string& path);

// Turns a file name from data into a path: '\' becomes '/'; when that path
// does not exist, each component is matched without regard to case, from the
// first one on. Components that match nothing are kept as given, so the
// result names the file the caller would report as missing.
std::string resolveFileName(const std::string& name);
} // namespace Util
