// Registration of the engine's stored classes with the class registry.
#pragma once

namespace Engine
{
// Registers the shading language's classes, then the engine's, once; later
// calls return at once.
void registerClasses();
} // namespace Engine
