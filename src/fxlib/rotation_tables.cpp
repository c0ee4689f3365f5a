#include "fxlib/rotation_tables.h"

#include <cmath>

namespace FXLIB
{
float rotationCosTable[256];
float rotationSinTable[256];

void buildRotationTables()
{
    // One step is 2 pi / 256 radians, kept as the single-precision constant.
    const float angleStep = 0.024543693f;
    for (int i = 0; i < 256; ++i)
    {
        const float angle = static_cast<float>(i) * angleStep;
        rotationCosTable[i] = std::cos(angle);
        rotationSinTable[i] = std::sin(angle);
    }
}

namespace
{
// Any program that reads the tables links this file, so they are ready before
// main; readers from other files' static initialisers call buildRotationTables
// themselves.
const bool g_rotationTablesBuilt = (buildRotationTables(), true);
} // namespace
} // namespace FXLIB
