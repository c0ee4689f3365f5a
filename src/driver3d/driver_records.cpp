/*
 * Maps a driver type number to a display name, with a fixed fallback string for unknown values.
 */
#include "driver3d/driver_records.h"

namespace Driver3D
{
std::string getDriverTypeName(int driverType)
{
    switch (driverType)
    {
    case DRIVER_DIRECT3D:
        return "Direct3D";
    case DRIVER_OPENGL:
        return "OpenGL";
    default:
        return "UnknwowDriverType";
    }
}
} // namespace Driver3D
