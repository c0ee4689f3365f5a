// The particle library's 256-step rotation tables: particle angles are kept in
// 1/256 of a turn and reduced modulo 256 to index them.
//     rotationCosTable[i] = cos(i * 0.024543693), rotationSinTable[i] = sin(...)
// The tables are filled before main (and again, harmlessly, by the library's
// class registration); they never change afterwards.
#pragma once

namespace FXLIB
{
extern float rotationCosTable[256];
extern float rotationSinTable[256];

// Fills both tables; idempotent.
void buildRotationTables();
} // namespace FXLIB
