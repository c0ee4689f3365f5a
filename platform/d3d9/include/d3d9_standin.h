// Test hooks of the Direct3D 9 stand-in: failures and capabilities a test can
// force so that the device layer's error paths can be driven without special
// hardware. The hooks are process-wide and read when the call they affect is
// made; resetTestHooks restores the defaults (nothing forced).
#pragma once

#include "d3d9.h"

#include <vector>

namespace D3D9StandIn
{
struct TestHooks
{
    // CreateDevice fails with this result when it is a failure code
    // (D3DERR_OUTOFVIDEOMEMORY, D3DERR_NOTAVAILABLE, D3DERR_INVALIDCALL, ...).
    HRESULT createDeviceResult = S_OK;
    // CheckDeviceMultiSampleType and CreateDevice refuse every type above NONE.
    bool refuseMultisample = false;
    // CreateQuery(D3DQUERYTYPE_OCCLUSION, ...) fails with D3DERR_NOTAVAILABLE.
    bool failOcclusionQuery = false;
    // Capability overrides; 0 keeps the device's own version words.
    DWORD pixelShaderVersion = 0;  // e.g. D3DPS_VERSION(1, 4)
    DWORD vertexShaderVersion = 0; // e.g. D3DVS_VERSION(1, 1)
    // When set, the adapter lists `modes` in place of its own: each mode under
    // its own Format only (D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8 or D3DFMT_R5G6B5),
    // in the order given. An empty list lists no mode at all.
    bool replaceModes = false;
    std::vector<D3DDISPLAYMODE> modes;
};

LF_D3D9_API TestHooks testHooks();
LF_D3D9_API void setTestHooks(const TestHooks& hooks);
LF_D3D9_API void resetTestHooks();

// Device loss as a full-screen application meets it: while lost, Present and
// TestCooperativeLevel return D3DERR_DEVICELOST; once the loss ends
// (lost = false) TestCooperativeLevel returns D3DERR_DEVICENOTRESET and
// Present still D3DERR_DEVICELOST, until a successful Reset.
LF_D3D9_API void setDeviceLost(IDirect3DDevice9* device, bool lost);

// Number of frames presented by a device since it was created.
LF_D3D9_API unsigned presentedFrames(IDirect3DDevice9* device);

// Number of GL program stages compiled and programs linked by a device since it
// was created (translated shaders, generated fixed-function stages, links), so
// a test can check that a repeated frame builds nothing.
LF_D3D9_API unsigned builtPrograms(IDirect3DDevice9* device);

// Number of uniform uploads (one per GL uniform call: a register range, an
// epilogue or fixed-function value) a device made since it was created, so a
// test can check that values a program already holds are not sent again.
LF_D3D9_API unsigned uniformUploads(IDirect3DDevice9* device);

// GL calls a device made since it was created to set its vertex layout
// (attribute enables, formats, buffer slots and the values of inputs no
// element feeds), to bind vertex and index buffers, and to attach and bind its
// framebuffer, so a test can check that a steady frame re-sends none of them;
// also the separate front/back stencil calls (sent only when the faces differ),
// every stencil function and operation call (a face no draw shows is not
// updated), the sampler parameters set (only when a new sampler object is
// made), the pixel-store parameters set (only when an upload or read needs
// another value than the context holds) and the GL queries that found the
// uniform locations of linked programs (only when a program is linked).
struct BindingCalls
{
    unsigned vertexLayout = 0;
    unsigned buffers = 0;
    unsigned framebuffer = 0;
    unsigned stencilSeparate = 0;
    unsigned stencilState = 0;
    unsigned samplerParameters = 0;
    unsigned pixelStore = 0;
    unsigned uniformQueries = 0;
};
LF_D3D9_API BindingCalls bindingCalls(IDirect3DDevice9* device);

// Texels a texture of the stand-in has sent to GL since it was made (0 for
// anything else), so a test can check that a lock uploads what it covers.
LF_D3D9_API unsigned long long uploadedTexels(IDirect3DBaseTexture9* texture);

// True once the process has begun to exit (the handler registered with the
// first device ran); from then on the stand-in makes no GL call, and devices
// and resources released by static destructors only drop their records.
LF_D3D9_API bool exitBegun();

// GL objects (textures, buffers) the stand-in has deleted in this process.
LF_D3D9_API unsigned long long glObjectsDeleted();
} // namespace D3D9StandIn
