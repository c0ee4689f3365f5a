// Plain disk files (memory files are the file stream's business). Names go
// through resolveFileName; a path that is not a regular file (a directory,
// say) counts as missing. No function here throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Util
{
// The path names a regular file that opens for reading.
bool fileExists(const std::string& path);
// Size in bytes; -1 when the file is missing or cannot be examined.
int getFileSize(const std::string& path);
// Last modification, seconds since 1970; 0 when the file cannot be examined.
int64_t getFileTime(const std::string& path);
// The path, less trailing separators, is an existing directory.
bool isDirectory(const std::string& path);
// Creates one directory level (the parent must exist); on failure logs
// "Couldn't create directory : error %d" with errno and returns false.
bool createDirectory(const std::string& path);
// The whole file into `bytes`; false when it is missing, empty or unreadable.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes);
// Clears `names`, then appends the names (without directory) of the entries
// matching the wildcard pattern, compared without regard to case ("*.*" also
// matches names without a dot; "." and ".." are left out). Returns 0.
int listFiles(const std::string& pattern, std::vector<std::string>& names);
} // namespace Util
