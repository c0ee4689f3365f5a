// Registration of the engine's stored classes with the class registry, and
// the process-wide vertex programs that the lights share.
#pragma once

#include "driver3d/vertex_shader.h"

namespace Driver3D
{
class IDriver;
}

namespace Engine
{
// Registers the shading language's classes, the engine's shader parameters,
// then the engine's classes in table order, once; later calls return at once.
void registerClasses();

// Position only: transformed by the matrix in c0 to c3 (omni-light passes).
extern Driver3D::CVertexShader positionVertexShader;
// Volume fog: position by c0-c3, u = c5.x, v = dot(c4, position).
extern Driver3D::CVertexShader volumeFogVertexShader;

// Creates the device records of both programs; once the device exists.
void registerStaticShaders(Driver3D::IDriver* driver);
} // namespace Engine
