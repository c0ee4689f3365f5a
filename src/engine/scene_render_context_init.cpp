// The render context's device set-up (state blocks, flare buffers, the pass
// materials), its shutdown, and the bloom filter run after each frame.
#include "engine/scene_render_context.h"

#include "driver3d/driver.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/util3d.h"
#include "driver3d/vertex_buffer.h"
#include "engine/engine_shader_params.h"
#include "engine/lua_shading_api.h"
#include "engine/omni_light.h"
#include "engine/volume_fog_light.h"
#include "sl/node.h"
#include "sl/shader_textures.h"
#include "sl/tex_coord_gen.h"
#include "sl/sl_util.h"
#include "util/lua_state.h"

#include <algorithm>

extern "C"
{
#include <lua.h>
}

namespace Engine
{
namespace
{
// Bloom composite (ps.1.4): colour 4 x (c0.x x texel + c0.y), alpha c0.z.
const char* const BloomPixelShaderText = "ps.1.4\n"
                                         "texld r0, t0\n"
                                         "mad_x4 r0.rgb, c0.x, r0, c0.y\n"
                                         "+mov r0.a, c0.z\n";

// The value of a standard generator, sampled through `texture` when given.
// The pass materials name a generator by its mode (the coordinate index of
// kinds 1 and 11) and its set (the generator's kind, the body it writes).
SL::CNode* generatorNode(int mode, int set, SL::CShaderParam* param, bool asMatrix,
                         Driver3D::CTexture* texture)
{
    SL::CTexCoordGenStd* generator = new SL::CTexCoordGenStd(set, mode);
    if (asMatrix)
        generator->matrixParam = param;
    else
        generator->params.push_back(param);
    SL::CNode* node = new SL::CNode(__FILE__, __LINE__);
    node->kind = texture ? SL::NODE_TEXTURE : SL::NODE_INTERPOLANT;
    node->valueType = texture ? SL::VALUE_RGBA : SL::VALUE_RGB;
    node->generator = generator;
    if (texture)
        node->texture = new SL::CShaderTextureFromPtr(texture);
    return node;
}

CMaterial* makeMaterial(SL::CNode* colour)
{
    CMaterialDesc desc;
    desc.lighted = 0;
    desc.diffuse = colour;
    return new CMaterial(desc);
}
} // namespace

void CSceneRenderContext::init()
{
    // 1. Occlusion queries: constant white, nothing written.
    occlusionStateBlock = Driver3D::CStateBlock();
    occlusionStateBlock.setConstantColor(Util::CRGBA(255, 255, 255, 255));
    occlusionStateBlock.enableDepthWrite(false);
    occlusionStateBlock.setColorWriteMask(0);

    // 2. Flares: additive texture x white, no depth write, compare id 7, no culling.
    flareStateBlock = Driver3D::CStateBlock();
    flareStateBlock.setAdditiveBlending();
    flareStateBlock.setModulatedColor(Util::CRGBA(255, 255, 255, 255));
    flareStateBlock.enableDepthWrite(false);
    flareStateBlock.zFunc = 7;
    flareStateBlock.setCullMode(2);

    // 3. Flare buffers: one point, and a six-vertex quad.
    delete flarePointBuffer;
    flarePointBuffer = nullptr;
    delete flareQuadBuffer;
    flareQuadBuffer = nullptr;
    flarePointBuffer = driver->createVertexBuffer(1, 1, 0);
    flareQuadBuffer = driver->createVertexBuffer(0x800081, 6, 0);

    // 4. Bloom composite.
    bloomStateBlock = Driver3D::CStateBlock();
    bloomStateBlock.setSrcBlend(8);
    bloomStateBlock.setDstBlend(3);
    bloomStateBlock.enableBlending(true);
    bloomStateBlock.setCullMode(2);
    bloomStateBlock.pixelShader = new Driver3D::CPixelShader(BloomPixelShaderText, false);

    // 5. View-space coordinates (no pass uses this block).
    coordTexStateBlock = Driver3D::CStateBlock();
    coordTexStateBlock.pixelShader = new Driver3D::CPixelShader("coord_tex.ps", true);
    coordTexStateBlock.enableDepthWrite(false);
    coordTexStateBlock.zFunc = 3;

    // 6. Dynamic vertices.
    vertexBufferPool.init(1, 100000);

    // 7. Pass materials.
    basePassMaterial = makeMaterial(SL::constant(0.f, 0.f, 0.f, 1.f));
    viewSpaceCoordMaterial =
        makeMaterial(generatorNode(3, 0, new SL::CShaderParamModelView3x4, true, nullptr));
    {
        Util::CSmartPtr<Driver3D::CTexture> ramp(CVolumeFogLight::createRampTexture());
        CMaterial* fog =
            makeMaterial(generatorNode(3, 33, new SL::CShaderParamLocalVolumeFogGradient, false, ramp.get()));
        fog->desc.srcBlend = 3;
        fog->desc.dstBlend = 7;
        fog->desc.blendOp = 3;
        volumeFogMaterial = fog;
    }
    {
        Util::CSmartPtr<Driver3D::CTexture> zRamp(createZRampPackedTexture());
        spotDepthMaterial =
            makeMaterial(generatorNode(6, 34, new SL::CShaderParamInvSpotFarPlaneDist, false, zRamp.get()));
    }

    // 8. The Lua shading API, with this context's shading context.
    if (Util::CLuaState* state = luaState.get())
    {
        registerShadingApi(*state);
        pushShadingContext(*state, shadingContext);
        lua_pop(state->getState(), 1);
    }
}

void CSceneRenderContext::releaseDeviceObjects()
{
    setLuaState(nullptr);
    delete flareQuadBuffer;
    flareQuadBuffer = nullptr;
    delete flarePointBuffer;
    flarePointBuffer = nullptr;
    renderTargetPool.releaseAll();
    vertexBufferPool.clear();
    basePassMaterial = nullptr;
    viewSpaceCoordMaterial = nullptr;
    volumeFogMaterial = nullptr;
}

void CSceneRenderContext::bloomFilter(int size, float preThreshold, float preScale, float postThreshold,
                                      float postScale, float modulate, bool showMap)
{
    // 1. Clamped thresholds; a zero scale does nothing.
    preThreshold = std::min(std::max(preThreshold, 0.f), 1.f);
    postThreshold = std::min(std::max(postThreshold, 0.f), 1.f);
    if (preScale == 0.f || postScale == 0.f)
        return;

    // 2. Work targets (all given back on return, also when a step throws).
    struct CTargets
    {
        Driver3D::CRenderTargetPool& pool;
        Driver3D::CTexture* taken[3] = {nullptr, nullptr, nullptr};
        ~CTargets()
        {
            for (Driver3D::CTexture* target : taken)
                if (target)
                    pool.freeRT(target);
        }
    } targets{renderTargetPool};
    Driver3D::CTexture* a = targets.taken[0] = renderTargetPool.allocPow2RT2D(1, size);
    Driver3D::CTexture* b = targets.taken[1] = renderTargetPool.allocPow2RT2D(1, size);
    Driver3D::CTexture* d = targets.taken[2] = renderTargetPool.allocPow2RT2D(0, size);
    checkRenderTarget(a);
    checkRenderTarget(b);
    checkRenderTarget(d);

    // 3. The current targets and the source size.
    Driver3D::CRenderTargetSet saved;
    driver->getRenderTargets(saved);
    Driver3D::CTexture* source = saved.colorTargets[0].get();
    const int sourceWidth = source ? source->getWidth() : driver->getBackBufferWidth();
    const int sourceHeight = source ? source->getHeight() : driver->getBackBufferHeight();

    // 4. The whole source stretched into A.
    const Driver3D::CTextureRect from{0, 0, sourceWidth, sourceHeight};
    const Driver3D::CTextureRect to{0, 0, size, size};
    driver->copyRects(source, a, 1, &from, &to, 6, 6);

    // 5. Bright pass with a horizontal blur into B, vertical blur back into A.
    CUtil3D* util = driver->getUtil3D();
    static const int taps[5] = {-2, -1, 0, 1, 2};
    static const int none[5] = {0, 0, 0, 0, 0};
    util->filter(a, b, size, d, taps, none, preScale, -preThreshold);
    util->filter(b, a, size, d, none, taps, 1.f, 0.f);

    // 6. Back to the frame.
    driver->setRenderTargets(saved);
    driver->beginScene();

    // 7. The composite block samples A.
    a->minFilter = 1;
    a->magFilter = 1;
    a->mipFilter = 1;
    a->filterChanged = true;
    bloomStateBlock.textures[0] = a;
    bloomStateBlock.enableBlending(!showMap);
    driver->setStateBlock(bloomStateBlock);

    // 8. Added colour postScale x (bloom - postThreshold), alpha `modulate`.
    driver->setPixelShaderConstant4f(0, postScale * 0.25f, -postScale * postThreshold * 0.25f, modulate, 0.f);

    // 9. One screen rectangle.
    driver->setVertexShader(nullptr);
    util->drawScreenRectUV(0.f, 0.f, 1.f, 1.f, 0.f, 1.f, 0.f, 1.f);
    driver->endScene();
    // The block must not keep A alive once it is back in the pool.
    bloomStateBlock.textures[0] = nullptr;
    // 10. `targets` gives the three back.
}
} // namespace Engine
