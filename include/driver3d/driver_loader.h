// Loading of the device library and the video-memory query. The executable
// does not link the device library: it loads it by file name and calls its
// one creation export; the library stays loaded for the rest of the process.
#pragma once

#include <cstdint>
#include <string>

namespace Driver3D
{
class IDriver;

// File name of the device library and its creation export.
extern const char* const DriverLibraryName; // "libkestrelgfx.so"
extern const char* const DriverEntryPoint;  // "_Z15CreateDX9Driverv"

// Registers the texture kinds scene files may contain ("CTexture2DFile",
// "CTexture2DBitmap", "CCubicTextureComposite", "CTexture3DBitmap") with the
// class registry; calls after the first do nothing.
void registerClasses();

// registerClasses, then loads DriverLibraryName (the executable's directory
// first) and returns the driver its export creates, owned by the caller.
// Throws std::runtime_error "Can't find driver dll : <file>" or
// "Can't find driver dll entry point : <file>".
IDriver* loadDriver();
// The same with another library file.
IDriver* loadDriver(const std::string& libraryName);

// Free and total video memory in bytes (both 0 when unknown); returns the
// DirectDraw status (0 on success).
int32_t getVidMem(uint32_t& freeBytes, uint32_t& totalBytes);
} // namespace Driver3D
