// The per-view state that every render pass shares: the device, the view
// frustum, the shading context that shader parameters read per draw, the
// render-target pool, the pass records of the scene render and the viewer's
// switches. The viewer owns one context, sets its device, frustum and
// switches; scenes observe the context rendering them.
#pragma once

#include "driver3d/dynamic_vertex_buffer_pool.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "engine/instance.h"
#include "engine/material.h"
#include "engine/scene_pass_record.h"
#include "sl/shading_context.h"
#include "util/obs_ptr.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <vector>

namespace Driver3D
{
class IDriver;
class IVertexBuffer;
} // namespace Driver3D
namespace Util
{
class CLuaState;
}

namespace Engine
{
class CCamera;
class CFrustum;
class CScene;

// Throws std::runtime_error "Render target allocation failed !!" for a null target.
void checkRenderTarget(const Driver3D::CTexture* target);

class CSceneRenderContext : public Util::CObsPtrTarget
{
public:
    // Default colours of the shadow-volume debug draws (ARGB).
    static constexpr uint32_t DefaultVolumeColourA = 0xff400000; // opaque (64, 0, 0)
    static constexpr uint32_t DefaultVolumeColourB = 0xff000040; // opaque (0, 0, 64)

    CScene* currentScene = nullptr;
    Driver3D::IDriver* driver = nullptr;
    Util::CObsPtr<Driver3D::IDriver> driverObserver;
    CCamera* camera = nullptr;
    CFrustum* frustum = nullptr;
    Driver3D::CRenderTargetPool renderTargetPool;
    Util::CSmartPtr<Driver3D::CTexture> viewSpaceCoordTarget;
    Util::CSmartPtr<Driver3D::CTexture> vBufferTarget;
    int depth = 0;                              // probe nesting; 0 for the main view
    CScreenRect scissor{0.f, 0.f, 1.f, 1.f, 0}; // the view rectangle
    SL::CShadingContext shadingContext;
    int32_t pixelShaderLevel = 0;  // 1: pixel shader 2.0, 0: 1.4
    uint8_t lightSwitch0 = 1;      // hardware shadow maps
    uint8_t cullInversion = 0;     // mirror flag
    uint8_t lightPassFlag = 0;     // stencil used
    uint8_t renderAfterProbes = 0; // show shadow volumes
    // Draw volume front caps, back caps, sides; shadow test.
    uint8_t lightSwitches[4] = {1, 1, 1, 1};
    uint32_t lightSettings[2] = {DefaultVolumeColourA, DefaultVolumeColourB};
    uint8_t lightSwitches2[2] = {0, 0}; // debug-draw lights, light rectangles
    float depthSplit = 0.9f;
    CRowLists rowLists; // the shadow block list
    Driver3D::CDynamicVertexBufferPool vertexBufferPool;
    // Materials of the fixed passes, built by init.
    Util::CSmartPtr<CMaterial> basePassMaterial;       // opaque black
    Util::CSmartPtr<CMaterial> viewSpaceCoordMaterial; // view-space positions
    Util::CSmartPtr<CMaterial> volumeFogMaterial;      // fog ramp by the local fog gradient
    Util::CSmartPtr<CMaterial> spotDepthMaterial;      // spot depth packed as RGB
    Util::CSmartPtr<CMaterial> spotDepthMaterialHW;    // the base pass without colour writes
    std::vector<CInstance*> lightScratch;              // the deferred-draw list
    uint8_t skyPass = 0;
    Driver3D::CStateBlock occlusionStateBlock;
    Driver3D::CStateBlock flareStateBlock;
    Driver3D::CStateBlock bloomStateBlock;
    Driver3D::CStateBlock coordTexStateBlock;
    Driver3D::IVertexBuffer* flareQuadBuffer = nullptr;
    Driver3D::IVertexBuffer* flarePointBuffer = nullptr;
    uint8_t drawTransparents = 1; // lens-flare switch
    Util::CObsPtr<Util::CLuaState> luaState;
    CScenePassRecord passRecords[2];
    CScenePassRecord skyPassRecords[2];
    CScenePassRecord* currentPassRecord = nullptr;
    double sceneDate = 0.0;  // seconds
    double secondTime = 0.0; // seconds
    double phase = 0.0;      // the date over the end of the animation range
    double frameDelta = 0.0; // seconds
    uint32_t meshesDrawn = 0;
    uint32_t materialsUsed = 0;

    CSceneRenderContext() = default;
    CSceneRenderContext(const CSceneRenderContext&) = delete;
    CSceneRenderContext& operator=(const CSceneRenderContext&) = delete;
    ~CSceneRenderContext() override;

    // Sets the device of the context, of its pool and of its shading context.
    void setDriver(Driver3D::IDriver* device);

    // Once the device exists, after setLuaState: the four state blocks, the
    // two flare buffers, the vertex-buffer pool, the four pass materials and
    // the Lua shading API in the context's Lua state.
    void init();
    // At shutdown: drops the Lua state, the flare buffers, the pool's targets,
    // the vertex-buffer pool and the pass materials.
    void releaseDeviceObjects();
    // Adds a blurred bright pass of the current colour target to it (or shows
    // the bloom map alone with showMap): thresholds are clamped to [0, 1];
    // nothing happens when either scale is 0. `size` is the power-of-two edge
    // of the work targets; a pool that cannot give them throws "Render target
    // allocation failed !!". Call between frames (the device scene ended).
    void bloomFilter(int size, float preThreshold, float preScale, float postThreshold, float postScale,
                     float modulate, bool showMap);

    // True when the device can render to format 24 (A16B16G16R16F), its pixel
    // shader major version is at least 2 and pixelShaderLevel is at least 1.
    bool isSecondPassEnabled() const;
    // The infinite projection of the frustum (depth factor 0.95) and the depth
    // range [0, depthSplit], or [depthSplit, 1] in the sky pass.
    void applyDepthRange();
    // Identity world matrix on the device and in the shading context.
    void setupIdentityWorldMatrix();
    // Removes "draw_quad", "draw_quad_reverse" and "create_shader" from the
    // old state's globals, then publishes them in the new one (either may be
    // null), each with this context as its upvalue.
    void setLuaState(Util::CLuaState* state);
    // Takes two cube colour targets and one 2D depth target of the size from
    // the pool, checks them and gives them back.
    void preallocateProbeTargets(int size);
    void checkRenderTarget(const Driver3D::CTexture* target) const { Engine::checkRenderTarget(target); }

    // Names the lights use.
    int32_t& usePixelShader20() { return pixelShaderLevel; }
    uint8_t& hardwareShadowMaps() { return lightSwitch0; }
    uint8_t& stencilUsed() { return lightPassFlag; }
    uint8_t& showShadowVolumes() { return renderAfterProbes; }
    uint8_t& drawVolumeFrontCaps() { return lightSwitches[0]; }
    uint8_t& drawVolumeBackCaps() { return lightSwitches[1]; }
    uint8_t& drawVolumeSides() { return lightSwitches[2]; }
    uint8_t& shadowTest() { return lightSwitches[3]; }
    uint8_t& debugDrawLights() { return lightSwitches2[0]; }
    uint8_t& debugDrawLightRects() { return lightSwitches2[1]; }
    uint32_t& volumeColourA() { return lightSettings[0]; }
    uint32_t& volumeColourB() { return lightSettings[1]; }
    // The shader sets of the spot shadow maps: depth only into a depth texture
    // (hardware shadow maps), or the depth packed as colour.
    CMaterial* shadowMapShaderSetHW() { return spotDepthMaterialHW.get(); }
    CMaterial* shadowMapShaderSetRGB() { return spotDepthMaterial.get(); }
    Util::CVector4& volumeFogGradient() { return shadingContext.volumeFogPlane; }
};
} // namespace Engine
