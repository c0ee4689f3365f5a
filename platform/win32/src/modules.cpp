// Modules and resources: GetModuleHandleA/GetModuleFileNameA/LoadLibraryA/
// GetProcAddress on the dynamic loader, and the resource table that stands in
// for a module's resource section (win32_resources.h).
//
// A Win32 name "name.dll" is looked for as given, then as "name.so" and
// "libname.so"; LoadLibraryA tries the executable's directory before the
// loader's usual places. The executable's handle is the loader's handle of
// the main program.
#include "win32_resources.h"

#include "win32_state.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace
{
// Gives an empty string when the link cannot be read. readlink adds no terminating null, so the
// string is built from the returned length.
std::string executablePath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, size_t(n));
}

std::string executableDirectory()
{
    const std::string path = executablePath();
    const size_t slash = path.rfind('/');
    // For "/opt/game/run" this gives "/opt/game"; without any slash, the current directory serves
    // instead.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

HMODULE executableHandle()
{
    // Opened once and kept for the life of the process, so other functions can recognise the
    // executable by comparing handles. FreeLibrary refuses to close it.
    static void* handle = dlopen(nullptr, RTLD_LAZY);
    return static_cast<HMODULE>(handle);
}

bool endsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)text[text.size() - n + i]) != tolower((unsigned char)suffix[i]))
            return false;
    return true;
}

// File names to try for a Win32 module name, most literal first.
std::vector<std::string> candidates(const char* name)
{
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<std::string> out{path};
    const size_t slash = path.rfind('/');
    // The directory keeps its trailing slash, so it can be put straight before a file name, and it
    // is empty for a bare name.
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
    if (endsWithNoCase(stem, ".dll"))
        stem.resize(stem.size() - 4);
    // "Bin\Foo.DLL" yields Bin/Foo.DLL, Bin/Foo.so, Bin/libFoo.so, Bin/foo.so and Bin/libfoo.so,
    // in that order. A name that already ends in ".so" yields only itself.
    if (!endsWithNoCase(stem, ".so"))
    {
        out.push_back(dir + stem + ".so");
        out.push_back(dir + "lib" + stem + ".so");
        std::string lowerStem = stem;
        for (char& c : lowerStem)
            c = char(tolower((unsigned char)c));
        // A stem already in lower case would only repeat the two names above.
        if (lowerStem != stem)
        {
            out.push_back(dir + lowerStem + ".so");
            out.push_back(dir + "lib" + lowerStem + ".so");
        }
    }
    return out;
}

// dlopen takes a name with a slash as a path and searches its usual places only for a bare name,
// so callers must tell the two apart.
bool hasSlash(const std::string& s)
{
    return s.find('/') != std::string::npos;
}

struct Resource
{
    HMODULE module;
    std::string name; // lower case, or "#<number>"
    std::string type;
    // Borrowed from the caller of add, never copied or freed here, so it must stay valid as long
    // as the entry or a pointer from LoadResource is in use.
    const void* data;
    DWORD size;
};

// An HRSRC is the address of an entry, so the container must not move its elements; a list keeps
// them in place while others come and go. It is never destroyed, so it still works during static
// destruction at exit.
std::list<Resource>& resources()
{
    static std::list<Resource>* r = new std::list<Resource>;
    return *r;
}

// Integer identifiers and "#123" strings both become "#123"; names compare
// without regard to case.
std::string resourceKey(LPCSTR name)
{
    // This test must come first: an integer identifier is a small number in a pointer's place and
    // cannot be read as a string. Identifier 101 becomes "#101".
    if (IS_INTRESOURCE(name))
        return "#" + std::to_string(unsigned(reinterpret_cast<uintptr_t>(name)));
    std::string key = name;
    for (char& c : key)
        c = char(tolower((unsigned char)c));
    return key;
}

// Null and the executable's own handle mean the same module, so both are stored and looked up as
// one value.
HMODULE canonicalModule(HMODULE module)
{
    return module ? module : executableHandle();
}
} // namespace

extern "C"
{

    HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
    {
        if (!moduleName)
            return executableHandle();
        for (const std::string& c : candidates(moduleName))
        {
            std::vector<std::string> tries{c};
            // LoadLibraryA may have loaded a bare name by its full path in the executable's
            // directory, so that path is asked for as well.
            if (!hasSlash(c))
                tries.push_back(executableDirectory() + "/" + c);
            for (const std::string& t : tries)
            {
                // RTLD_NOLOAD only finds modules that are already loaded; nothing is loaded by
                // this lookup.
                void* handle = dlopen(t.c_str(), RTLD_LAZY | RTLD_NOLOAD);
                if (handle)
                {
                    dlclose(handle); // NOLOAD added a reference; the module stays loaded
                    return static_cast<HMODULE>(handle);
                }
            }
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
    {
        if (!fileName || size == 0)
            return 0;
        std::string path;
        if (module && module != executableHandle())
        {
            link_map* map = nullptr;
            if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
                path = map->l_name;
        }
        // Reached for a null module, for the executable's handle and when the loader has no name
        // for the module.
        if (path.empty())
            path = executablePath();
        // One byte is kept for the terminating null: with a size of 8, a 20-character path is cut
        // to 7 characters and 7 is returned.
        const DWORD n = std::min<DWORD>(DWORD(path.size()), size - 1);
        memcpy(fileName, path.data(), n);
        fileName[n] = 0;
        return n;
    }

    HMODULE WINAPI LoadLibraryA(LPCSTR fileName)
    {
        if (!fileName || !*fileName)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const std::vector<std::string> names = candidates(fileName);
        // The executable's directory first, as Windows searches it.
        for (const std::string& c : names)
        {
            // Names with a directory are left to the second loop, which passes them to dlopen as
            // they are.
            if (hasSlash(c))
                continue;
            const std::string path = executableDirectory() + "/" + c;
            // A file that exists but does not load is no final failure; the next name is tried,
            // then the loader's own search. Each handle returned holds one loader reference, which
            // FreeLibrary gives back.
            if (access(path.c_str(), F_OK) == 0)
                if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
                    return static_cast<HMODULE>(handle);
        }
        std::string lastError;
        for (const std::string& c : names)
        {
            if (void* handle = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL))
                return static_cast<HMODULE>(handle);
            if (const char* e = dlerror())
                lastError = e;
        }
        Win32State::log("LoadLibraryA(%s) failed: %s", fileName, lastError.c_str());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    BOOL WINAPI FreeLibrary(HMODULE module)
    {
        if (!module || module == executableHandle())
            return FALSE;
        // Drops one reference, so the module stays loaded while others remain.
        return dlclose(module) == 0;
    }

    FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
    {
        // dlsym looks symbols up by name, so ordinals are refused. The check comes before the call
        // because an ordinal is not a readable string pointer.
        if (!procName || IS_INTRESOURCE(procName))
        {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        void* symbol =
            dlsym(module ? static_cast<void*>(module) : static_cast<void*>(executableHandle()), procName);
        if (!symbol)
            SetLastError(ERROR_PROC_NOT_FOUND);
        return reinterpret_cast<FARPROC>(symbol);
    }

    // The result is the address of the table entry. It holds until remove, or an add with the same
    // module, name and type, takes that entry out.
    HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
    {
        if (!name || !type)
            return nullptr;
        const HMODULE owner = canonicalModule(module);
        const std::string nameKey = resourceKey(name), typeKey = resourceKey(type);
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        for (Resource& r : resources())
            if (r.module == owner && r.name == nameKey && r.type == typeKey)
                return reinterpret_cast<HRSRC>(&r);
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }

    HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource)
    {
        if (!resource)
            return nullptr;
        // Returns the registered data itself, without a copy; LockResource then passes the same
        // pointer through. The module is ignored because the resource handle already identifies
        // the entry.
        return const_cast<void*>(reinterpret_cast<Resource*>(resource)->data);
    }

    DWORD WINAPI SizeofResource(HMODULE, HRSRC resource)
    {
        return resource ? reinterpret_cast<Resource*>(resource)->size : 0;
    }

    LPVOID WINAPI LockResource(HGLOBAL resource)
    {
        return resource;
    }

} // extern "C"

namespace Win32Resources
{
void add(HMODULE module, LPCSTR name, LPCSTR type, const void* data, DWORD size)
{
    // Any entry with the same key goes first, so a new registration replaces the old one instead
    // of being hidden behind it in FindResourceA's front-to-back search.
    remove(module, name, type);
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    resources().push_back({canonicalModule(module), resourceKey(name), resourceKey(type), data, size});
}

void remove(HMODULE module, LPCSTR name, LPCSTR type)
{
    const HMODULE owner = canonicalModule(module);
    const std::string nameKey = resourceKey(name), typeKey = resourceKey(type);
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    // Removing a resource that is not registered does nothing. Only the table entry is destroyed;
    // the data stays with whoever supplied it.
    resources().remove_if([&](const Resource& r)
                          { return r.module == owner && r.name == nameKey && r.type == typeKey; });
}
} // namespace Win32Resources
