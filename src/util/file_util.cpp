/*
 * Answers questions about files and directories, reads whole files and lists names by wildcard,
 * using POSIX calls. Paths pass through resolveFileName before they reach the system, except in
 * createDirectory, which only turns backslashes into slashes. Failures come back as return values,
 * not exceptions.
 */
#include "util/file_util.h"

#include "util/log.h"
#include "util/path.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace Util
{
namespace
{
bool statRegular(const std::string& path, struct stat& info)
{
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool matchesPattern(const std::string& pattern, const char* name)
{
    if (::fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0)
        return true;
    // As on the original platform, "x.*" also matches "x" with no extension.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
    {
        // Takes "readme.*" down to "readme" and compares that, but only for names without a dot,
        // since names with one were settled by the first match.
        std::string stem = pattern.substr(0, pattern.size() - 2);
        std::string text = name;
        return text.find('.') == std::string::npos && ::fnmatch(stem.c_str(), name, FNM_CASEFOLD) == 0;
    }
    return false;
}
} // namespace

bool fileExists(const std::string& path)
{
    std::string resolved = resolveFileName(path);
    struct stat info;
    if (!statRegular(resolved, info))
        return false;
    // stat succeeds without read permission, so the file is also opened to prove that it can be
    // read.
    std::FILE* file = std::fopen(resolved.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

int getFileSize(const std::string& path)
{
    struct stat info;
    // Missing files and anything that is not a regular file give -1, which keeps them apart from
    // an empty file's 0.
    if (!statRegular(resolveFileName(path), info))
        return -1;
    return static_cast<int>(info.st_size);
}

int64_t getFileTime(const std::string& path)
{
    struct stat info;
    // Directories have a time too, as no file type is checked; 0 stands for a failed stat.
    if (::stat(resolveFileName(path).c_str(), &info) != 0)
        return 0;
    return static_cast<int64_t>(info.st_mtime);
}

bool isDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    std::string trimmed = removeTrailingSlashes(path);
    if (trimmed.empty())
        trimmed = "/"; // only separators: the root
    struct stat info;
    return ::stat(resolveFileName(trimmed).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool createDirectory(const std::string& path)
{
    std::string trimmed = removeTrailingSlashes(path);
    for (char& c : trimmed)
        if (c == '\\')
            c = '/';
    // A directory that already exists counts as a failure too, because mkdir reports EEXIST.
    if (::mkdir(trimmed.c_str(), 0777) != 0)
    {
        debugPrintf("Couldn't create directory : error %d", errno);
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::string resolved = resolveFileName(path);
    struct stat info;
    // An empty file is reported as a failure, so true implies at least one byte.
    if (!statRegular(resolved, info) || info.st_size <= 0)
        return false;
    std::FILE* file = std::fopen(resolved.c_str(), "rb");
    if (!file)
        return false;
    std::vector<uint8_t> data(static_cast<size_t>(info.st_size));
    bool complete = std::fread(data.data(), 1, data.size(), file) == data.size();
    std::fclose(file);
    if (!complete)
        return false;
    // Replaces the caller's bytes only after a complete read; on failure they stay as they were.
    bytes.swap(data);
    return true;
}

int listFiles(const std::string& pattern, std::vector<std::string>& names)
{
    names.clear();
    std::string directory = getDirectory(pattern);
    std::string filePattern = getFileName(pattern);
    // A pattern without a directory part, such as "*.txt", searches the current directory.
    std::string resolved = directory.empty() ? std::string(".") : resolveFileName(directory);
    DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str());
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir))
    {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (matchesPattern(filePattern, entry->d_name))
            names.push_back(name);
    }
    ::closedir(dir);
    return 0;
}
} // namespace Util
