/*
 * Connects the engine to a driver library chosen at run time. Loading first registers the
 * streamable texture classes under their names, then resolves the library's factory function and
 * returns the driver it creates; a missing library or entry point throws. A separate query reads
 * video memory figures through a temporary DirectDraw object.
 */
#include "driver3d/driver_loader.h"

#include "driver3d/cubic_texture_composite.h"
#include "driver3d/driver.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_3d_bitmap.h"
#include "util/class_registry.h"
#include "util/log.h"

#include <ddraw.h>
#include <windows.h>

#include <cstring>
#include <stdexcept>

namespace Driver3D
{
const char* const DriverLibraryName = "libkestrelgfx.so";
// The C++-mangled symbol for CreateDX9Driver with no parameters; it must match the exported name
// exactly.
const char* const DriverEntryPoint = "_Z15CreateDX9Driverv";

namespace
{
template <class T> Util::IStreamable* create()
{
    return new T;
}
} // namespace

void registerClasses()
{
    // Makes repeated calls harmless, since each loadDriver() call comes through here.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    Util::registerClass("CTexture2DFile", &create<CTexture2DFile>);
    Util::registerClass("CTexture2DBitmap", &create<CTexture2DBitmap>);
    Util::registerClass("CCubicTextureComposite", &create<CCubicTextureComposite>);
    Util::registerClass("CTexture3DBitmap", &create<CTexture3DBitmap>);
}

IDriver* loadDriver()
{
    return loadDriver(DriverLibraryName);
}

IDriver* loadDriver(const std::string& libraryName)
{
    registerClasses();
    // Stays loaded for the rest of the process: the driver's code lives there.
    HMODULE library = LoadLibraryA(libraryName.c_str());
    if (!library)
        throw std::runtime_error(Util::formatString("Can't find driver dll : %s", libraryName.c_str()));
    using TCreateDriver = IDriver* (*)();
    FARPROC entry = GetProcAddress(library, DriverEntryPoint);
    if (!entry)
        throw std::runtime_error(
            Util::formatString("Can't find driver dll entry point : %s", libraryName.c_str()));
    // The cast checks nothing: the exported function must really take no arguments and return an
    // IDriver pointer.
    return reinterpret_cast<TCreateDriver>(reinterpret_cast<void*>(entry))();
}

// Both sizes are zero unless GetCaps succeeds. A creation failure returns its error code;
// otherwise the result is the reference count left by Release(), not a status from GetCaps.
int32_t getVidMem(uint32_t& freeBytes, uint32_t& totalBytes)
{
    freeBytes = 0;
    totalBytes = 0;
    IDirectDraw7* directDraw = nullptr;
    HRESULT result =
        DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&directDraw), IID_IDirectDraw7, nullptr);
    if (FAILED(result) || !directDraw)
        return int32_t(FAILED(result) ? result : E_FAIL);
    DDCAPS_DX7 caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = 380;
    if (SUCCEEDED(directDraw->GetCaps(&caps, nullptr)))
    {
        freeBytes = caps.dwVidMemFree;
        totalBytes = caps.dwVidMemTotal;
    }
    return int32_t(directDraw->Release());
}
} // namespace Driver3D
