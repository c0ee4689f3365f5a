// Render-state cache of CDriverDX9: state blocks, stage setup, stage textures
// with their sampler states, the starting states, fog and cull inversion.
//
// Hot path: setStateBlock runs before every draw; each device state is sent
// only when its translated value differs from the cached one. The cache holds
// exactly what was sent.
#include "driver_dx9.h"

#include "dx9_codes.h"

#include <cstring>

namespace Driver3D
{
namespace
{
// Keeps a copy of the device's render, stage and sampler states so that redundant calls can be
// skipped. resetCaches fills the copy without touching the device, and sendAssumedStates then
// pushes the entries in which a new device differs. setStateBlock compares each block with the
// copy and sends the differences, while applyDefaultStates sends a full starting set
// unconditionally and records it. Any new device call for a cached state must update the copy too,
// or later blocks will skip changes they need. Fog comes after blending because its colour depends
// on the blend factors.
DWORD floatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// Maps each byte to the 0 to 1 range that Direct3D materials use: 255 becomes 1.0 and 51 becomes
// 0.2.
D3DCOLORVALUE colorValue(Util::CRGBA c)
{
    D3DCOLORVALUE v;
    v.r = c.R / 255.f;
    v.g = c.G / 255.f;
    v.b = c.B / 255.f;
    v.a = c.A / 255.f;
    return v;
}
} // namespace

// Changes the records only and makes no device call, so it fits a device whose states match these
// values or are about to be sent. It also drops the requested streams and vertex shader, which
// must be set again before drawing.
void CDriverDX9::resetCaches()
{
    m_pixelShader = nullptr;
    m_pixelShaderInUse = false;
    // No translated operation or argument equals -1, so the first block to use a stage sends each
    // of its values.
    for (CStageCache& stage : m_stageCache)
        stage = CStageCache{-1, -1, -1, -1, -1, -1};
    for (CSamplerCache& sampler : m_samplerCache)
    {
        sampler.texture = nullptr;
        sampler.minFilter = sampler.magFilter = sampler.mipFilter = TFILTER_POINT;
        sampler.addressU = sampler.addressV = sampler.addressW = TADDRESS_WRAP;
        sampler.projected = false;
        sampler.dimension = 2;
    }
    m_blendEnabled = false;
    // Blend states are cached as Direct3D codes, whereas depth, stencil, cull and fill states are
    // cached in the engine's own codes. Comparisons must use the matching kind.
    m_srcBlend = int32_t(blendFactorToD3D(BF_SRCALPHA));
    m_dstBlend = int32_t(blendFactorToD3D(BF_ONE));
    m_blendOp = int32_t(blendOpToD3D(BO_ADD));
    m_lighting = true;
    m_depthWrite = true;
    m_depthTest = true;
    m_zFunc = CMP_LESSEQUAL;
    m_depthBias = 0.f;
    m_alphaTest = false;
    m_alphaRef = 0;
    m_alphaFunc = CMP_ALWAYS;
    m_stencil = false;
    m_stencilFail = m_stencilZFail = m_stencilPass = SOP_KEEP;
    m_stencilFunc = CMP_ALWAYS;
    m_stencilRef = 0;
    m_stencilMask = 255;
    m_stencilWriteMask = 255;
    m_cullMode = CULL_CCW;
    m_cullInversion = false;
    m_colorWriteMask = 15;
    m_textureFactor = Util::CRGBA(255, 255, 255, 255);
    m_fillMode = FILL_SOLID;
    m_fog = CFogSettings();
    // Kept apart from m_fog.color because applyFog may send black or white in place of the
    // configured colour.
    m_fogColorSent = m_fog.color.toUint32();
    m_currentIndices = nullptr;
    for (int i = 0; i < MAX_STREAMS; ++i)
    {
        m_streams[i] = nullptr;
        m_sentStreams[i] = nullptr;
        m_sentStreamBuffers[i] = nullptr;
    }
    m_numStreams = 0;
    m_numSentStreams = 0;
    m_streamsDirty = true;
    m_requestedVertexShader = nullptr;
    m_currentVertexShader = nullptr;
    // Makes sendVertexShader send its state on the next draw even when no shader is requested and
    // both pointers are null.
    m_vertexShaderSent = false;
}

// Sends the values already in the cache, so resetCaches must have filled it first. Nothing is
// compared, because the cache does not yet describe the device.
void CDriverDX9::sendAssumedStates()
{
    // A new device starts from Direct3D's own defaults, which differ from the
    // cached values in the blend factors (one / zero), the fog record (black,
    // end 1) and the mip filter (none). Until the host applies the starting
    // states, a block asking for a cached value would send nothing and draw
    // with the device's: the fog's reverse subtract, for one, used source
    // factor one instead of source alpha.
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, m_blendEnabled ? TRUE : FALSE);
    m_device->SetRenderState(D3DRS_SRCBLEND, DWORD(m_srcBlend));
    m_device->SetRenderState(D3DRS_DESTBLEND, DWORD(m_dstBlend));
    m_device->SetRenderState(D3DRS_BLENDOP, DWORD(m_blendOp));
    for (int i = 0; i < m_numSamplers && i < MAX_TEXTURE_SAMPLERS; ++i)
        m_device->SetSamplerState(DWORD(i), D3DSAMP_MIPFILTER, filterToD3D(m_samplerCache[i].mipFilter));
    // Forced, because m_fog is compared with itself here and would show no difference.
    applyFog(m_fog, true);
}

// The cache entry is passed by reference and updated together with the device. value must already
// be a Direct3D code, as that is what the cache holds.
void CDriverDX9::setStageState(int stage, D3DTEXTURESTAGESTATETYPE type, int32_t value, int32_t& cached)
{
    if (value == cached)
        return;
    m_device->SetTextureStageState(DWORD(stage), type, DWORD(value));
    cached = value;
}

// One device state carries both the block's cull mode and the inversion switch, so a change to
// either one sends the combined result.
void CDriverDX9::sendCullMode()
{
    m_device->SetRenderState(D3DRS_CULLMODE, cullToD3D(m_cullMode, m_cullInversion));
}

// Values that matter only while a feature is on, such as blend factors, alpha reference or stencil
// operations, are neither compared nor sent while it is off. Their cache entries then still
// describe the device, and the next block that enables the feature sends the differences.
void CDriverDX9::setStateBlock(const CStateBlock& block)
{
    if (m_statsEnabled)
        ++m_stats.stateBlocks;

    // 1. Pixel shader or fixed-function stages.
    CPixelShader* pixelShader = block.pixelShader.get();
    if (pixelShader)
    {
        createPixelShaderDrvInfo(pixelShader);
        IDirect3DPixelShader9* shader = devicePixelShader(pixelShader);
        if (shader != m_pixelShader)
        {
            m_device->SetPixelShader(shader);
            m_pixelShader = shader;
        }
        // Follows the block rather than the device pointer, which may be null. Texture binding and
        // the transform flag reset read it to decide whether fixed-function stage flags apply.
        m_pixelShaderInUse = true;
    }
    else
    {
        if (m_pixelShader)
        {
            m_device->SetPixelShader(nullptr);
            m_pixelShader = nullptr;
        }
        m_pixelShaderInUse = false;
        for (int i = 0; i < m_caps.numTextureStages && i < MAX_TEXTURE_STAGES; ++i)
        {
            CStageCache& cache = m_stageCache[i];
            const int32_t colorOp = int32_t(stageOpToD3D(block.getColorOp(i)));
            setStageState(i, D3DTSS_COLOROP, colorOp, cache.colorOp);
            // Direct3D ignores the stages after the first disabled one, so they are left alone. A
            // block with two active stages sets up stages 0 and 1 fully and sends just the colour
            // operation of stage 2. Untouched stages keep valid cache entries.
            if (isStageDisabled(DWORD(colorOp)))
                break;
            setStageState(i, D3DTSS_COLORARG1, int32_t(stageArgToD3D(block.getColorArg1(i))),
                          cache.colorArg1);
            setStageState(i, D3DTSS_COLORARG2, int32_t(stageArgToD3D(block.getColorArg2(i))),
                          cache.colorArg2);
            setStageState(i, D3DTSS_ALPHAOP, int32_t(stageOpToD3D(block.getAlphaOp(i))), cache.alphaOp);
            setStageState(i, D3DTSS_ALPHAARG1, int32_t(stageArgToD3D(block.getAlphaArg1(i))),
                          cache.alphaArg1);
            setStageState(i, D3DTSS_ALPHAARG2, int32_t(stageArgToD3D(block.getAlphaArg2(i))),
                          cache.alphaArg2);
        }
    }

    // 2. Blending.
    const bool blend = block.isBlendingEnabled();
    if (blend != m_blendEnabled)
    {
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend ? TRUE : FALSE);
        m_blendEnabled = blend;
    }
    if (blend)
    {
        const int32_t src = int32_t(blendFactorToD3D(block.getSrcBlend()));
        const int32_t dst = int32_t(blendFactorToD3D(block.getDstBlend()));
        const int32_t op = int32_t(blendOpToD3D(block.getBlendOp()));
        // The assignment inside the call updates the cache and passes on the new value in one
        // step; the lines below and the stencil states use the same form.
        if (src != m_srcBlend)
            m_device->SetRenderState(D3DRS_SRCBLEND, DWORD(m_srcBlend = src));
        if (dst != m_dstBlend)
            m_device->SetRenderState(D3DRS_DESTBLEND, DWORD(m_dstBlend = dst));
        if (op != m_blendOp)
            m_device->SetRenderState(D3DRS_BLENDOP, DWORD(m_blendOp = op));
    }

    // 3. Lighting; the material is sent with every lit block.
    const bool lighting = block.isLightingEnabled();
    if (lighting != m_lighting)
    {
        m_device->SetRenderState(D3DRS_LIGHTING, lighting ? TRUE : FALSE);
        m_lighting = lighting;
    }
    if (lighting)
    {
        // The material has no cache entry, so consecutive lit blocks send it again even when it is
        // the same.
        D3DMATERIAL9 material;
        material.Diffuse = colorValue(block.material.diffuse);
        material.Ambient = colorValue(block.material.ambient);
        material.Specular = colorValue(block.material.specular);
        material.Emissive = colorValue(block.material.emissive);
        material.Power = block.material.power;
        m_device->SetMaterial(&material);
    }

    // 4. Culling.
    if (block.cullMode != m_cullMode)
    {
        m_cullMode = block.cullMode;
        sendCullMode();
    }

    // 5-6. Depth write and test (a disabled test compares ALWAYS).
    const bool depthWrite = block.isDepthWriteEnabled();
    if (depthWrite != m_depthWrite)
    {
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, depthWrite ? TRUE : FALSE);
        m_depthWrite = depthWrite;
    }
    const bool depthTest = block.isDepthTestEnabled();
    if (depthTest != m_depthTest)
    {
        // The test is switched through the compare function, not D3DRS_ZENABLE, because Direct3D
        // also stops depth writes when the depth buffer is disabled. Both directions send ALWAYS
        // first. When the test is turned on with LESSEQUAL, the comparison below finds ALWAYS in
        // the cache and sends LESSEQUAL.
        m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        m_zFunc = CMP_ALWAYS;
        m_depthTest = depthTest;
    }
    if (depthTest)
    {
        if (block.zFunc != m_zFunc)
        {
            m_device->SetRenderState(D3DRS_ZFUNC, compareToD3D(block.zFunc));
            m_zFunc = block.zFunc;
        }
        if (block.depthBias != m_depthBias)
        {
            // Direct3D expects the float's bit pattern in the DWORD. A plain conversion would turn
            // a bias of 0.001 into 0.
            m_device->SetRenderState(D3DRS_DEPTHBIAS, floatBits(block.depthBias));
            m_depthBias = block.depthBias;
        }
    }

    // 7. Colour write mask.
    if (block.colorWriteMask != m_colorWriteMask)
    {
        // The device gets the low four bits, one per colour channel, while the cache keeps the
        // whole value that the comparison uses.
        m_device->SetRenderState(D3DRS_COLORWRITEENABLE, DWORD(block.colorWriteMask & 0xF));
        m_colorWriteMask = block.colorWriteMask;
    }

    // 8. Alpha test.
    const bool alphaTest = block.isAlphaTestEnabled();
    if (alphaTest != m_alphaTest)
    {
        m_device->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest ? TRUE : FALSE);
        m_alphaTest = alphaTest;
    }
    if (alphaTest)
    {
        if (block.alphaRef != m_alphaRef)
        {
            m_device->SetRenderState(D3DRS_ALPHAREF, block.alphaRef);
            m_alphaRef = block.alphaRef;
        }
        if (block.alphaFunc != m_alphaFunc)
        {
            m_device->SetRenderState(D3DRS_ALPHAFUNC, compareToD3D(block.alphaFunc));
            m_alphaFunc = block.alphaFunc;
        }
    }

    // 9. Stencil.
    const bool stencil = block.isStencilEnabled();
    if (stencil != m_stencil)
    {
        m_device->SetRenderState(D3DRS_STENCILENABLE, stencil ? TRUE : FALSE);
        m_stencil = stencil;
    }
    if (stencil)
    {
        // Each field is checked separately, so a run of blocks that differ just in the reference
        // value, as in showStencilBuffer, costs one stencil call per block.
        if (block.stencilFail != m_stencilFail)
            m_device->SetRenderState(D3DRS_STENCILFAIL, stencilOpToD3D(m_stencilFail = block.stencilFail));
        if (block.stencilZFail != m_stencilZFail)
            m_device->SetRenderState(D3DRS_STENCILZFAIL, stencilOpToD3D(m_stencilZFail = block.stencilZFail));
        if (block.stencilPass != m_stencilPass)
            m_device->SetRenderState(D3DRS_STENCILPASS, stencilOpToD3D(m_stencilPass = block.stencilPass));
        if (block.stencilFunc != m_stencilFunc)
            m_device->SetRenderState(D3DRS_STENCILFUNC, compareToD3D(m_stencilFunc = block.stencilFunc));
        if (block.stencilRef != m_stencilRef)
            m_device->SetRenderState(D3DRS_STENCILREF, DWORD(m_stencilRef = block.stencilRef));
        if (block.stencilMask != m_stencilMask)
            m_device->SetRenderState(D3DRS_STENCILMASK, DWORD(m_stencilMask = block.stencilMask));
        if (block.stencilWriteMask != m_stencilWriteMask)
            m_device->SetRenderState(D3DRS_STENCILWRITEMASK,
                                     DWORD(m_stencilWriteMask = block.stencilWriteMask));
    }

    // 10-11. Texture factor (fixed function only) and fill mode.
    if (!pixelShader && block.textureFactor != m_textureFactor)
    {
        // A factor changed by a pixel shader block is not recorded, so the next fixed-function
        // block still compares against what the device holds.
        m_device->SetRenderState(D3DRS_TEXTUREFACTOR, block.textureFactor.toUint32());
        m_textureFactor = block.textureFactor;
    }
    if (block.fillMode != m_fillMode)
    {
        m_device->SetRenderState(D3DRS_FILLMODE, fillToD3D(block.fillMode));
        m_fillMode = block.fillMode;
    }

    // 12. Stage textures.
    bindStageTextures(block, !pixelShader);

    // 13. The fog colour depends on the blending just set.
    if (m_fog.enabled)
        applyFog(m_fog, false);
}

// Relies on m_pixelShaderInUse having been set for this block. Textures on samplers that are not
// reached stay bound and cached, so using them again later costs no call.
void CDriverDX9::bindStageTextures(const CStateBlock& block, bool fixedFunction)
{
    for (int i = 0; i < m_numSamplers && i < MAX_TEXTURE_SAMPLERS; ++i)
    {
        // The stage bound is tested before getColorOp so that it is not asked for a stage beyond
        // the limit. Fixed-function blocks end at their first disabled stage, while a pixel shader
        // may use any sampler and has them all visited.
        if (fixedFunction && (i >= MAX_TEXTURE_STAGES || block.getColorOp(i) == TOP_DISABLE))
            break;
        CTexture* texture = block.textures[i].get();
        CSamplerCache& cache = m_samplerCache[i];
        if (texture != cache.texture.get())
        {
            if (!texture)
            {
                // An empty sampler keeps its filter and address states; the cache still describes
                // them for the next texture.
                m_device->SetTexture(DWORD(i), nullptr);
                cache.texture = nullptr;
                continue;
            }
            // A refreshing texture is brought up to date whenever it is bound,
            // not only while it stays bound.
            if (texture->needsRefresh() && texture->getDrvInfo())
                refreshTexture(texture);
            // The device texture is fetched after the refresh, since refreshing may replace it.
            m_device->SetTexture(DWORD(i), deviceTexture(texture));
            setSamplerFilters(i, texture->minFilter, texture->magFilter, texture->mipFilter);
            setSamplerAddresses(i, *texture);
            if (!m_pixelShaderInUse)
                setTransformFlags(i, texture->projected, texture->getDimension());
            cache.texture = texture;
        }
        else if (texture)
        {
            if (texture->needsRefresh())
            {
                // The device pointer is read on both sides of the refresh: the engine texture is
                // the same object, so only this comparison shows that the device must be given a
                // new one.
                IDirect3DBaseTexture9* bound = deviceTexture(texture);
                refreshTexture(texture);
                IDirect3DBaseTexture9* refreshed = deviceTexture(texture);
                if (refreshed != bound) // made again in a new layout
                    m_device->SetTexture(DWORD(i), refreshed);
            }
            // The flag merely avoids needless work: setSamplerFilters compares with this sampler's
            // own cache before sending anything.
            if (texture->filterChanged)
                setSamplerFilters(i, texture->minFilter, texture->magFilter, texture->mipFilter);
            if (texture->addressChanged)
                setSamplerAddresses(i, *texture);
            // The cache holds the flags' last inputs, not those of the bound texture. If a pixel
            // shader block bound the texture without sending flags, the next fixed-function block
            // finds the mismatch here and sends them.
            if (!m_pixelShaderInUse &&
                (texture->projected != cache.projected || texture->getDimension() != cache.dimension))
                setTransformFlags(i, texture->projected, texture->getDimension());
        }
    }
}

// The three filters are independent: changing just the mip filter sends one state. The cache
// stores the engine's code, and translation happens only on the way to the device.
void CDriverDX9::setSamplerFilters(int sampler, int32_t minFilter, int32_t magFilter, int32_t mipFilter)
{
    CSamplerCache& cache = m_samplerCache[sampler];
    if (minFilter != cache.minFilter)
        m_device->SetSamplerState(DWORD(sampler), D3DSAMP_MINFILTER,
                                  filterToD3D(cache.minFilter = minFilter));
    if (magFilter != cache.magFilter)
        m_device->SetSamplerState(DWORD(sampler), D3DSAMP_MAGFILTER,
                                  filterToD3D(cache.magFilter = magFilter));
    if (mipFilter != cache.mipFilter)
        m_device->SetSamplerState(DWORD(sampler), D3DSAMP_MIPFILTER,
                                  filterToD3D(cache.mipFilter = mipFilter));
}

// Addressing belongs to the sampler, so a texture that replaces another with the same modes sends
// nothing.
void CDriverDX9::setSamplerAddresses(int sampler, const CTexture& texture)
{
    CSamplerCache& cache = m_samplerCache[sampler];
    if (texture.addressU != cache.addressU)
        m_device->SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSU,
                                  addressToD3D(cache.addressU = texture.addressU));
    if (texture.addressV != cache.addressV)
        m_device->SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSV,
                                  addressToD3D(cache.addressV = texture.addressV));
    if (texture.addressW != cache.addressW)
        m_device->SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSW,
                                  addressToD3D(cache.addressW = texture.addressW));
}

// Fixed function needs the number of coordinates: a plain 2D texture uses COUNT2, and a projected
// one uses COUNT3 with PROJECTED, the extra coordinate being the divisor. Dimension 3 uses one
// more in each case, and any other dimension disables the transform. Sends without comparing, so
// callers decide whether a call is needed.
void CDriverDX9::setTransformFlags(int stage, bool projected, int32_t dimension)
{
    DWORD flags = D3DTTFF_DISABLE;
    // Tests the requested shader because this can run before the draw has sent it. With a vertex
    // shader the coordinate count must be left out, and just the projective divide may be chosen.
    if (m_requestedVertexShader)
        flags = projected ? D3DTTFF_PROJECTED : D3DTTFF_DISABLE;
    else if (dimension == 2)
        flags = projected ? (D3DTTFF_COUNT3 | D3DTTFF_PROJECTED) : D3DTTFF_COUNT2;
    else if (dimension == 3)
        flags = projected ? (D3DTTFF_COUNT4 | D3DTTFF_PROJECTED) : D3DTTFF_COUNT3;
    // Samplers beyond the texture stages have no such flag on the device, but their inputs are
    // still recorded.
    if (stage < MAX_TEXTURE_STAGES)
        m_device->SetTextureStageState(DWORD(stage), D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    m_samplerCache[stage].projected = projected;
    m_samplerCache[stage].dimension = dimension;
}

// Works in two passes: first each stage gets the plain 2D setting for the new pipeline, then
// stages whose bound texture needs something else are corrected. Expects m_requestedVertexShader
// to hold the new choice already, since setTransformFlags reads it.
void CDriverDX9::resetTransformFlags(bool vertexShader)
{
    for (int i = 0; i < m_caps.numTextureStages && i < MAX_TEXTURE_STAGES; ++i)
    {
        m_device->SetTextureStageState(DWORD(i), D3DTSS_TEXTURETRANSFORMFLAGS,
                                       vertexShader ? D3DTTFF_DISABLE : D3DTTFF_COUNT2);
        m_samplerCache[i].projected = false;
        m_samplerCache[i].dimension = 2;
    }
    // The switch happens as a draw goes out, after its state block bound the
    // textures: a bound cube, volume or projected texture must not be sampled
    // with a plain 2D texture's flags in that draw.
    if (m_pixelShaderInUse)
        return;
    // Uses the textures in the sampler cache, which are those last bound, since no state block is
    // at hand during a draw.
    for (int i = 0; i < m_caps.numTextureStages && i < MAX_TEXTURE_STAGES; ++i)
    {
        CTexture* bound = m_samplerCache[i].texture.get();
        if (bound && (bound->projected || bound->getDimension() != 2))
            setTransformFlags(i, bound->projected, bound->getDimension());
    }
}

// Compares with m_fog and then replaces it. When called with m_fog itself and no force, only the
// colour can differ, which is how setStateBlock adapts the fog to new blending.
void CDriverDX9::applyFog(const CFogSettings& fog, bool force)
{
    // Without a device the settings are just stored, to be sent by a later forced call.
    if (!m_device)
    {
        m_fog = fog;
        return;
    }
    if (force || fog.enabled != m_fog.enabled)
        m_device->SetRenderState(D3DRS_FOGENABLE, fog.enabled ? TRUE : FALSE);
    // Fog must not brighten additive passes nor darken multiplicative ones.
    D3DCOLOR color = fog.color.toUint32();
    // An additive pass fogged with black adds nothing at full fog, and a multiplicative pass
    // fogged with white multiplies by one. Both then leave the already fogged background
    // unchanged. The tests use Direct3D codes, as the blend cache does.
    if (m_blendEnabled && m_dstBlend == D3DBLEND_ONE)
        color = 0xFF000000;
    else if (m_blendEnabled && m_srcBlend == D3DBLEND_ZERO && m_dstBlend == D3DBLEND_SRCCOLOR)
        color = 0xFFFFFFFF;
    // Compared with the colour last sent, not with m_fog.color: after an additive pass sent black,
    // the next opaque block sees the difference and restores the configured colour.
    if (force || color != m_fogColorSent)
    {
        m_device->SetRenderState(D3DRS_FOGCOLOR, color);
        m_fogColorSent = color;
    }
    if (force || fog.start != m_fog.start)
        m_device->SetRenderState(D3DRS_FOGSTART, floatBits(fog.start));
    if (force || fog.end != m_fog.end)
        m_device->SetRenderState(D3DRS_FOGEND, floatBits(fog.end));
    m_fog = fog;
}

// Edits a copy, because changing m_fog in place would hide the change from a comparison against it
// such as the one in applyFog.
void CDriverDX9::enableFog(bool on)
{
    CFogSettings fog = m_fog;
    fog.enabled = on;
    setFog(fog);
}

void CDriverDX9::setFogColor(Util::CRGBA color)
{
    CFogSettings fog = m_fog;
    fog.color = color;
    setFog(fog);
}

// Sent at once, since setStateBlock sends the cull state only when the block's cull mode changes
// and would miss a changed inversion. Without a device the choice is just remembered.
void CDriverDX9::setCullInversion(bool on)
{
    m_cullInversion = on;
    if (m_device)
        sendCullMode();
}

// Does nothing without a device. These values differ from those of resetCaches, for example in
// lighting, blend factors and depth compare, so each group updates its cache entries beside its
// device calls. Requested streams, vertex shader and cull inversion are dropped as well, and
// callers must set them again.
void CDriverDX9::applyDefaultStates()
{
    if (!m_device)
        return;
    // The smaller of what the device offers and what the stage cache can hold.
    const int stages =
        m_caps.numTextureStages < MAX_TEXTURE_STAGES ? m_caps.numTextureStages : MAX_TEXTURE_STAGES;

    // 1. Stage 0 modulates texture and diffuse; later stages are off. Stage 0's
    // alpha operation is left as it is. The caches record what is sent, so the
    // next block sets again what it needs.
    for (int i = 0; i < stages; ++i)
    {
        CStageCache& cache = m_stageCache[i];
        if (i > 0)
        {
            m_device->SetTextureStageState(DWORD(i), D3DTSS_COLOROP, D3DTOP_DISABLE);
            m_device->SetTextureStageState(DWORD(i), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            cache.colorOp = D3DTOP_DISABLE;
            cache.alphaOp = D3DTOP_DISABLE;
        }
        else
        {
            m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            cache.colorOp = D3DTOP_MODULATE;
        }
        m_device->SetTextureStageState(DWORD(i), D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(DWORD(i), D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        m_device->SetTextureStageState(DWORD(i), D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(DWORD(i), D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        cache.colorArg1 = D3DTA_TEXTURE;
        cache.colorArg2 = D3DTA_DIFFUSE;
        cache.alphaArg1 = D3DTA_TEXTURE;
        cache.alphaArg2 = D3DTA_DIFFUSE;
    }

    // 2. Blending off, one / one / add.
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    // Has to be recorded before the fog is applied below, so that a leftover additive blend does
    // not turn the fog colour black.
    m_blendEnabled = false;
    m_srcBlend = D3DBLEND_ONE;
    m_dstBlend = D3DBLEND_ONE;
    m_blendOp = D3DBLENDOP_ADD;

    // 3-4. Samplers empty, point sampled, wrapped; transform flags of an empty sampler.
    for (int i = 0; i < m_numSamplers; ++i)
    {
        CSamplerCache& cache = m_samplerCache[i];
        m_device->SetTexture(DWORD(i), nullptr);
        m_device->SetSamplerState(DWORD(i), D3DSAMP_MINFILTER, D3DTEXF_POINT);
        m_device->SetSamplerState(DWORD(i), D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        m_device->SetSamplerState(DWORD(i), D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        m_device->SetSamplerState(DWORD(i), D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        m_device->SetSamplerState(DWORD(i), D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        m_device->SetSamplerState(DWORD(i), D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
        cache.texture = nullptr;
        cache.minFilter = cache.magFilter = cache.mipFilter = TFILTER_POINT;
        cache.addressU = cache.addressV = cache.addressW = TADDRESS_WRAP;
    }
    // Cleared before the loop below because setTransformFlags reads it. With a shader still
    // requested, the stages would get DISABLE instead of the two-coordinate setting that fixed
    // function needs.
    m_requestedVertexShader = nullptr;
    for (int i = 0; i < stages; ++i)
        setTransformFlags(i, false, 2);

    // 5. No streams, index buffer or shaders; plain positions.
    for (int i = 0; i < m_caps.numStreams; ++i)
        m_device->SetStreamSource(UINT(i), nullptr, 0, 0);
    // The device loop covers the streams the hardware has, while this one covers all the slots
    // that sendStreams compares.
    for (int i = 0; i < MAX_STREAMS; ++i)
    {
        m_streams[i] = nullptr;
        m_sentStreams[i] = nullptr;
        m_sentStreamBuffers[i] = nullptr;
    }
    m_numStreams = 0;
    m_numSentStreams = 0;
    m_streamsDirty = true;
    m_device->SetIndices(nullptr);
    m_currentIndices = nullptr;
    m_device->SetPixelShader(nullptr);
    m_pixelShader = nullptr;
    m_pixelShaderInUse = false;
    m_device->SetVertexShader(nullptr);
    m_currentVertexShader = nullptr;
    // The null shader has just been sent, so sendVertexShader can skip its work until a shader is
    // requested.
    m_vertexShaderSent = true;
    m_device->SetFVF(D3DFVF_XYZ);
    // Matches neither layout 0 nor 1, so the next sendStreams sees a change and replaces the plain
    // position format with that of its first stream.
    m_layoutMode = -1;

    // 6. Depth, alpha test, culling, colour writes.
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    // Depth buffering stays enabled from here on; blocks turn the test off through the compare
    // function instead.
    m_device->SetRenderState(D3DRS_ZENABLE, TRUE);
    m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    m_device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    m_device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    m_device->SetRenderState(D3DRS_ALPHAREF, 0);
    m_device->SetRenderState(D3DRS_DEPTHBIAS, 0);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    m_lighting = false;
    m_depthWrite = true;
    m_depthTest = true;
    // Equals what was just sent, so a first block asking for LESSEQUAL sends it, and one asking
    // for ALWAYS sends nothing.
    m_zFunc = CMP_ALWAYS;
    m_alphaFunc = CMP_ALWAYS;
    m_alphaTest = false;
    m_alphaRef = 0;
    m_depthBias = 0.f;
    m_cullMode = CULL_CCW;
    m_cullInversion = false;
    m_colorWriteMask = 15;

    // 7. Stencil off.
    m_device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    // Sent although stencil is off, because a later block that enables it compares against these
    // cached values and sends only what differs.
    m_device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    m_device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    m_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    m_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    m_device->SetRenderState(D3DRS_STENCILREF, 0);
    m_device->SetRenderState(D3DRS_STENCILMASK, 255);
    m_device->SetRenderState(D3DRS_STENCILWRITEMASK, 255);
    m_stencil = false;
    m_stencilZFail = m_stencilFail = m_stencilPass = SOP_KEEP;
    m_stencilFunc = CMP_ALWAYS;
    m_stencilRef = 0;
    m_stencilMask = 255;
    m_stencilWriteMask = 255;

    // 8. Fill and texture factor.
    m_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    m_device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    m_fillMode = FILL_SOLID;
    m_textureFactor = Util::CRGBA(255, 255, 255, 255);

    // 9. Transforms and clip planes are sent again by the next draw.
    for (int i = 0; i < MAX_CLIP_PLANES; ++i)
        m_clipPlanes[i].changed = true;
    m_clipMaskChanged = true;
    m_clipPlanesChanged = true;
    // Clearing the upload flags makes the next fixed-function draw send the matrices again even if
    // their contents have not changed.
    m_worldUploaded = false;
    m_viewUploaded = false;
    // A projection given explicitly has no parameters to rebuild it from, so it is kept as it is
    // and just uploaded again.
    if (m_projKind != PROJ_EXPLICIT)
        m_projRebuild = true;
    m_projUploaded = false;

    // 10. Scissor test, fog.
    m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    // Forced so that the enable flag, colour and range reach the device even when they equal the
    // stored settings, which are kept and not reset here.
    applyFog(m_fog, true);
    m_device->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
    // Linear table fog is the mode that uses the start and end distances sent by applyFog.
    m_device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
}
} // namespace Driver3D
