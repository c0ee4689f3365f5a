/*
 * Splits file paths and maps names written with backslashes and loose letter case onto the Linux
 * file system. The splitting functions work on text alone. resolveFileName consults the disk to
 * repair letter case, and setCurrentDirectory goes through it. getModulePath searches the loaded
 * shared objects and falls back to the path of the running executable.
 */
#include "util/path.h"

#include "util/string_util.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Util
{
namespace
{
bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Index just past the drive and directory part.
std::string::size_type fileNameStart(const std::string& path)
{
    // In C:data\x.txt the start is first 2, past the drive, then 7, past the backslash, which
    // leaves x.txt.
    std::string::size_type start = (path.size() >= 2 && path[1] == ':') ? 2 : 0;
    for (std::string::size_type i = start; i < path.size(); ++i)
        if (isSeparator(path[i]))
            start = i + 1;
    return start;
}

bool pathExists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link with no target still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of `directory` whose name equals `name` without regard to case
// (the smallest such name when several do); empty when none does.
std::string findNoCase(const std::string& directory, const std::string& name)
{
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return std::string();
    std::string best;
    while (dirent* entry = ::readdir(dir))
    {
        // Directory order is unspecified, so the smallest name makes the choice repeatable: of
        // Data and data, Data wins.
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    ::closedir(dir);
    return best;
}

struct ModuleSearch
{
    std::string wanted;
    std::string found;
};

// Called for each loaded object; a nonzero return ends the iteration, so the first match is kept.
// Objects with an empty name, such as the main program, are passed over.
int visitModule(dl_phdr_info* info, size_t, void* data)
{
    ModuleSearch* search = static_cast<ModuleSearch*>(data);
    if (!info->dlpi_name || !info->dlpi_name[0])
        return 0;
    std::string path = info->dlpi_name;
    std::string name = getFileName(path);
    // "libx.so" also names a versioned "libx.so.6".
    const std::string& wanted = search->wanted;
    // The character after the wanted part must be a dot, so libx.so does not match libx.sock.
    bool versioned = name.size() > wanted.size() && name[wanted.size()] == '.' &&
                     compareNoCase(name.substr(0, wanted.size()), wanted.c_str()) == 0;
    if (compareNoCase(name, wanted.c_str()) == 0 || versioned)
    {
        search->found = path;
        return 1;
    }
    return 0;
}

std::string executablePath()
{
    std::vector<char> buffer(4);
    for (;;)
    {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        // readlink cuts a long path silently, so a completely filled buffer counts as too small. A
        // 9 byte path is tried with 4 and 8 bytes and accepted with 16.
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}
} // namespace

// The result points into path at its last dot, dot included, and lives only as long as path does;
// null when there is no dot.
const char* getExtension(const char* path)
{
    return path ? std::strrchr(path, '.') : nullptr;
}

// Pass the extension without its dot: a.txt with bak becomes a.bak, and a name with no dot gets
// one appended.
void setExtension(std::string& path, const std::string& extension)
{
    std::string::size_type dot = path.rfind('.');
    if (dot != std::string::npos)
        path.erase(dot);
    path += '.';
    path += extension;
}

std::string getFileName(const std::string& path)
{
    return path.substr(fileNameStart(path));
}

// Only the last extension goes: dir/a.tar.gz gives a.tar.
std::string getBaseName(const std::string& path)
{
    std::string name = getFileName(path);
    std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Keeps the trailing separator, so this plus getFileName gives the whole path back.
std::string getDirectory(const std::string& path)
{
    return path.substr(0, fileNameStart(path));
}

std::string removeTrailingSlashes(const std::string& path)
{
    std::string::size_type end = path.size();
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    // A path made only of slashes comes back empty.
    return path.substr(0, end);
}

std::string getModulePath(const char* moduleName)
{
    if (moduleName && moduleName[0])
    {
        // A module named as on the original platform: "name" or "name.dll"
        // is the shared object "libname.so".
        std::string wanted = getFileName(moduleName);
        const char* extension = getExtension(wanted.c_str());
        if (!extension)
            wanted = "lib" + wanted + ".so";
        else if (compareNoCase(extension, ".dll") == 0)
            wanted = "lib" + wanted.substr(0, wanted.size() - 4) + ".so";
        ModuleSearch search{wanted, std::string()};
        ::dl_iterate_phdr(&visitModule, &search);
        // The mapped name is not loaded, so the name as given gets a second try. If mapping
        // changed nothing, the same search is not repeated.
        if (search.found.empty() && wanted != getFileName(moduleName))
        {
            search.wanted = getFileName(moduleName);
            ::dl_iterate_phdr(&visitModule, &search);
        }
        if (!search.found.empty())
            return search.found;
    }
    // Reached for a null or empty name too, not just for a module that isn't loaded.
    return executablePath();
}

std::string getCurrentDirectory()
{
    std::vector<char> buffer(256);
    while (!::getcwd(buffer.data(), buffer.size()))
    {
        // Only ERANGE means the buffer is too small; retrying on other errors would loop without
        // end.
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool setCurrentDirectory(const std::string& path)
{
    return ::chdir(resolveFileName(path).c_str()) == 0;
}

// Having no match is not an error: from the first part that can't be found, the rest is kept as
// written, so a new file can still be named inside a directory whose case was repaired.
std::string resolveFileName(const std::string& name)
{
    std::string path = name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.empty() || pathExists(path))
        return path;

    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (;;)
    {
        std::string::size_type end = path.find('/', begin);
        // /Data/x splits into an empty part, Data and x.
        parts.push_back(path.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }

    // An absolute path starts at the root (its first part is empty).
    std::string result = path[0] == '/' ? "/" : "";
    bool matching = true;
    for (std::size_t i = path[0] == '/' ? 1 : 0; i < parts.size(); ++i)
    {
        const std::string& part = parts[i];
        std::string piece = part;
        // No slash is added after an existing one, so a//b comes out as a/b while a trailing slash
        // survives.
        std::string joined = result.empty() || result.back() == '/' ? result : result + "/";
        // An exact spelling is tried first, so it wins over a sibling that differs in case.
        if (matching && !part.empty() && part != "." && part != ".." && !pathExists(joined + part))
        {
            std::string match = findNoCase(result.empty() ? "." : result, part);
            // Nothing below an unknown directory can be matched, so later parts skip the search.
            if (match.empty())
                matching = false;
            else
                piece = match;
        }
        result = joined + piece;
    }
    return result;
}
} // namespace Util
