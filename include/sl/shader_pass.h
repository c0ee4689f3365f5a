// One compiled vertex and pixel program pair with everything a draw needs to
// set it up: the render-state block (which holds the pixel shader and the
// sampler textures), the vertex shader, the constant bindings of both programs,
// the shader textures of the samplers and the MVP and fog registers.
//
// setup runs for every draw and allocates nothing: parameter values go through
// one stack buffer of CShaderParam::MAX_VALUE_ROWS float4 rows. A parameter
// whose draw has more elements than it declares (bone arrays from mesh data)
// is cut to its declared size, and said so once per binding.
//
// A pass whose own tree did not compile is drawn all the same (with the
// complex-shader tree that stood in for it, or without programs): its first
// draw says so in the log, once per pass.
#pragma once

#include "driver3d/state_block.h"
#include "driver3d/vertex_shader.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <vector>

namespace Driver3D
{
class IDriver;
}

namespace SL
{
class CShadingContext;

// A parameter bound to the constant registers from `firstRegister` on.
struct CShaderParamBinding
{
    CShaderParamBinding() = default;
    CShaderParamBinding(CShaderParam* param, int32_t firstRegister)
        : param(param), firstRegister(firstRegister)
    {
    }

    Util::CSmartPtr<CShaderParam> param;
    int32_t firstRegister = 0;
    bool cutLogged = false; // the binding's value was cut and that was logged
};

class CShaderPass
{
public:
    // Where the pass's programs came from.
    enum EOrigin : uint8_t
    {
        ORIGIN_NONE,         // never compiled
        ORIGIN_TREE,         // from the tree it was compiled from
        ORIGIN_COMPLEX_TREE, // the complex-shader tree, for a tree over the profile's limits
        ORIGIN_FAILED,       // the compile failed: no programs
    };

    CShaderPass();
    CShaderPass(const CShaderPass&) = delete;
    CShaderPass& operator=(const CShaderPass&) = delete;

    // True once the vertex shader has program text.
    bool hasProgram() const { return !vertexShader.getDesc().source.empty(); }
    // Makes the device records of both programs and prepares the sampler
    // textures; nothing for a pass without a program.
    void prepare(Driver3D::IDriver* driver);
    // Per draw: vertex shader, pixel constants, vertex constants, the MVP rows,
    // the fog gradient, the sampler textures into the block, then the block.
    // A pass without a program selects no vertex shader and applies its block.
    void setup(Driver3D::IDriver* driver, CShadingContext& ctx);

    Driver3D::CStateBlock stateBlock; // its pixel shader is the pass's
    Driver3D::CVertexShader vertexShader;
    std::vector<CShaderParamBinding> pixelBindings;
    std::vector<CShaderParamBinding> vertexBindings;              // pre-shader parameters included
    std::vector<Util::CSmartPtr<CShaderTexture>> samplerTextures; // entry j feeds sampler j
    int32_t mvpRegister = -1;                                     // first of four; -1: none
    int32_t fogRegister = -1;                                     // -1: the program has no fog
    EOrigin origin = ORIGIN_NONE;                                 // set by the compile that filled the pass
    bool standInLogged = false;                                   // a draw of a stand-in pass was logged

private:
    // Fills `values` with the binding's rows of this draw; returns how many.
    static int evaluate(CShaderParamBinding& binding, CShadingContext& ctx, Util::CVector4* values);
};
} // namespace SL
