// Plain records that cross the device interface between the executable and the
// device library. Both deliverables compile these declarations, so field order
// and layout are part of the contract (pinned below).
#pragma once

#include "driver3d/texture.h"
#include "util/rgba.h"
#include "util/obs_ptr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Driver3D
{
// Kinds of device layer (CDriverCaps::driverType).
enum EDriverType
{
    DRIVER_DIRECT3D = 0,
    DRIVER_OPENGL = 1,
};

// "Direct3D", "OpenGL", or "UnknwowDriverType" for any other value.
std::string getDriverTypeName(int driverType);

struct CDisplaySettings
{
    int32_t x = 100;     // window's left edge in screen pixels (windowed mode)
    int32_t y = 100;     // window's top edge
    int32_t width = 800; // back buffer, pixels
    int32_t height = 600;
    int32_t bitsPerPixel = 32; // 16: R5G6B5 back buffer; anything else: A8R8G8B8
    bool fullscreen = false;
    int32_t multiSampleType = 0; // 0 none, 2-16 samples; 1 counts as 0, above 16 as 16
};

// Window flags and client rectangle (screen coordinates; in full-screen mode
// 0, 0 and the settings' size).
struct CWindowState
{
    bool shown = false;
    bool minimised = false;
    bool maximised = false;
    bool active = false;
    bool inSizeMove = false;
    bool closeRequested = false;
    int32_t clientLeft = 0;
    int32_t clientTop = 0;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
};

// Per-frame counters; zeroed by every present and every change of enableStats.
struct CDriverStats
{
    uint32_t drawCalls = 0;
    uint32_t primitives = 0;
    uint32_t stateBlocks = 0;
    uint32_t reserved = 0;        // always 0
    uint64_t vertexLockTicks = 0; // high-resolution counter ticks
    uint64_t indexLockTicks = 0;
};

// Capabilities, filled once by IDriver::init.
struct CDriverCaps
{
    int32_t driverType = DRIVER_DIRECT3D;
    int32_t reserved1 = 1;        // always 1
    int32_t numTextureStages = 0; // min(device stages, 8)
    int32_t numStreams = 0;
    int32_t numRenderTargets = 0; // min(device value, 4)
    int32_t numVertexShaderConstants = 0;
    int32_t numPixelShaderConstants = 0; // 8 below pixel shader 2, else 32
    bool volumeMirrorOnce = false;
    bool volumeTextures = false;
    int32_t pixelShaderMajor = 0;
    int32_t pixelShaderMinor = 0;
    int32_t vertexShaderMajor = 0;
    int32_t vertexShaderMinor = 0;
    bool fp16Blending = false;
    bool fp16Filtering = false;
    bool cubeMipMaps = false;
    bool depthTextures = false;
    bool renderTargetFormats[CTexture::NUM_BUFFER_TYPES] = {}; // by texture-format id
};

// Linear fog; start and end are distances.
struct CFogSettings
{
    bool enabled = false;
    Util::CRGBA color{255, 255, 255, 255};
    float start = 0.0f;
    float end = 1000.0f;
};

const int MAX_RENDER_TARGETS = 4;

// Targets of the following draws. An enabled entry without a texture is the
// back buffer; a null depth target selects the default depth buffer.
struct CRenderTargetSet
{
    CRenderTargetSet()
    {
        for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
        {
            cubeFaces[i] = 0;
            enabled[i] = i == 0;
        }
    }

    Util::CObsPtr<CTexture> colorTargets[MAX_RENDER_TARGETS];
    int32_t cubeFaces[MAX_RENDER_TARGETS]; // used when the target is a cube
    bool enabled[MAX_RENDER_TARGETS];
    Util::CObsPtr<CTexture> depthTarget;
};

// Rectangle of a texture copy, in texels.
struct CTextureRect
{
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Layouts shared by both deliverables (64-bit Linux).
static_assert(offsetof(CDisplaySettings, x) == 0 && offsetof(CDisplaySettings, y) == 4 &&
                  offsetof(CDisplaySettings, width) == 8 && offsetof(CDisplaySettings, height) == 12 &&
                  offsetof(CDisplaySettings, bitsPerPixel) == 16 &&
                  offsetof(CDisplaySettings, fullscreen) == 20 &&
                  offsetof(CDisplaySettings, multiSampleType) == 24 && sizeof(CDisplaySettings) == 28,
              "CDisplaySettings layout");
static_assert(offsetof(CWindowState, shown) == 0 && offsetof(CWindowState, minimised) == 1 &&
                  offsetof(CWindowState, maximised) == 2 && offsetof(CWindowState, active) == 3 &&
                  offsetof(CWindowState, inSizeMove) == 4 && offsetof(CWindowState, closeRequested) == 5 &&
                  offsetof(CWindowState, clientLeft) == 8 && offsetof(CWindowState, clientTop) == 12 &&
                  offsetof(CWindowState, clientWidth) == 16 && offsetof(CWindowState, clientHeight) == 20 &&
                  sizeof(CWindowState) == 24,
              "CWindowState layout");
static_assert(offsetof(CDriverStats, drawCalls) == 0 && offsetof(CDriverStats, primitives) == 4 &&
                  offsetof(CDriverStats, stateBlocks) == 8 && offsetof(CDriverStats, reserved) == 12 &&
                  offsetof(CDriverStats, vertexLockTicks) == 16 &&
                  offsetof(CDriverStats, indexLockTicks) == 24 && sizeof(CDriverStats) == 32,
              "CDriverStats layout");
static_assert(offsetof(CDriverCaps, driverType) == 0 && offsetof(CDriverCaps, reserved1) == 4 &&
                  offsetof(CDriverCaps, numTextureStages) == 8 && offsetof(CDriverCaps, numStreams) == 12 &&
                  offsetof(CDriverCaps, numRenderTargets) == 16 &&
                  offsetof(CDriverCaps, numVertexShaderConstants) == 20 &&
                  offsetof(CDriverCaps, numPixelShaderConstants) == 24 &&
                  offsetof(CDriverCaps, volumeMirrorOnce) == 28 &&
                  offsetof(CDriverCaps, volumeTextures) == 29 &&
                  offsetof(CDriverCaps, pixelShaderMajor) == 32 &&
                  offsetof(CDriverCaps, pixelShaderMinor) == 36 &&
                  offsetof(CDriverCaps, vertexShaderMajor) == 40 &&
                  offsetof(CDriverCaps, vertexShaderMinor) == 44 &&
                  offsetof(CDriverCaps, fp16Blending) == 48 && offsetof(CDriverCaps, fp16Filtering) == 49 &&
                  offsetof(CDriverCaps, cubeMipMaps) == 50 && offsetof(CDriverCaps, depthTextures) == 51 &&
                  offsetof(CDriverCaps, renderTargetFormats) == 52 && sizeof(CDriverCaps) == 80,
              "CDriverCaps layout");
static_assert(offsetof(CFogSettings, enabled) == 0 && offsetof(CFogSettings, color) == 1 &&
                  offsetof(CFogSettings, start) == 8 && offsetof(CFogSettings, end) == 12 &&
                  sizeof(CFogSettings) == 16,
              "CFogSettings layout");
static_assert(offsetof(CRenderTargetSet, colorTargets) == 0 && offsetof(CRenderTargetSet, cubeFaces) == 32 &&
                  offsetof(CRenderTargetSet, enabled) == 48 &&
                  offsetof(CRenderTargetSet, depthTarget) == 56 && sizeof(CRenderTargetSet) == 64,
              "CRenderTargetSet layout");
} // namespace Driver3D
