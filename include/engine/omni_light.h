// What the render-block rows need of the omni lights and their shader
// builders. The lights complete COmniLight and define the two functions; the
// rows only call them.
#pragma once

#include "driver3d/texture_2d_proc.h"
#include "engine/light.h"
#include "engine/material.h"
#include "util/smart_ptr.h"

#include <cstdint>

namespace Driver3D
{
class CTexture;
}
namespace SL
{
class CNode;
class CShader;
} // namespace SL

namespace Engine
{
class CLightMaterialBase;
class CSceneRenderContext;

class COmniLight : public CLight
{
public:
    // The spot depth ramp: a = trunc(u x 2047) (11 bits); red = a & 255,
    // green = (a >> 3) & 0xE0 (the top three bits), blue = alpha = 0.
    class CZRampPackedTexFn : public Driver3D::I2DTexFn
    {
    public:
        void eval(Util::CRGBA& colour, float u, float v) override;
    };

    bool isOmniLight() const override { return true; }
    // The light's shader for drawing `material` lit by it.
    virtual SL::CShader* getLitShader(CMaterialBase* material, CSceneRenderContext* ctx, uint32_t flags) = 0;
};

// The request of a lit render-block shader.
struct CLightShaderRequest
{
    CMaterialBase* material = nullptr;
    CLightMaterialBase* lightMaterial = nullptr;
    SL::CNode* lightMapTree = nullptr; // the material's light-map tree, when the block adds it
    Driver3D::CTexture* lightMapTexture = nullptr;
    uint8_t flags[4] = {0, 0, 0, 0};    // [0] the block's request flag
    int32_t texCoordSets[2] = {-1, -1}; // the light map's set(s) of the vertex format
    int32_t shaderIndex = 0;
    uint32_t vertexFormat = 0;
    int32_t lightMapMode = 0;
    SL::CNode* emissive = nullptr;
};

// A new 2048 x 1 procedural texture "*Z_RAMP_PACKED_AS_RGB" over
// COmniLight::CZRampPackedTexFn, clamped in U and V; owned by the caller.
Driver3D::CTexture* createZRampPackedTexture();

// Fills `slot` with the shader for a lit render block (built on first use)
// and returns it.
SL::CShader* getOmniLightR200Shader(TShaderRef& slot, CSceneRenderContext* ctx,
                                    const CLightShaderRequest& request);

// Prepares the shader's state block for one lighting pass of render-block
// drawing (depth, blending additive unless `first`, alpha settings).
void setupLightPassStateBlock(SL::CShader* shader, bool fogEnabled, bool first, int passKind, bool modeOne,
                              bool hasLight);
} // namespace Engine
