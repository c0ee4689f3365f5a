// Registration of the shading language's serialisable classes (shader
// parameters, shader textures, "CTexCoordGenStd") with the class registry.
#pragma once

namespace SL
{
// Registers every class once; later calls do nothing. Creators make the class
// with zero fields, except the light attenuation (0.5, 0.5) and the standard
// generator (kind 1, index 0).
void registerClasses();
} // namespace SL
