// Process exit. Objects of the device (textures, buffers, shaders, queries,
// the device itself) may be released by static destructors while exit runs,
// after the GL driver's own exit handlers or SDL's clean-up. Once exit has
// begun the stand-in makes no GL or SDL call: releases only drop their records,
// and the process's end frees the GL objects with the context.
//
// The handler that marks the start of exit is registered when the first
// device is made, after its GL context exists, so it runs before the exit
// handlers that the GL driver registered while making that context.
#pragma once

namespace D3D9Impl
{
bool exitBegun();
// Registers the exit handler (once per process).
void watchExit();
} // namespace D3D9Impl
