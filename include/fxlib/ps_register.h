// Start-up registration of the particle library: every serialisable class of
// the library under its class name (48 names: the located group, the three
// renderers, the forces, emitters, zones and attribute makers), and the
// library's static tables. The caller guarantees a single call.
#pragma once

namespace Driver3D
{
class IDriver;
}

namespace FXLIB
{
void registerClasses();
// The particle renderers by name ("CPSRibbon", "CPSFace", "CPSFaceLookAt"),
// then the rotated-quad corner table.
void registerParticles();

// Device hooks of the particle renderers. Before the device goes: frees the
// renderers' device buffers, the quads' holders and the ribbons' cache (the
// next draw makes them again).
void releaseVertexBuffers();
// Once the device is set up: creates the device side of the renderers'
// vertex programs.
void prepareVertexShaders(Driver3D::IDriver* driver);
} // namespace FXLIB
