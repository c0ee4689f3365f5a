/*
 * Builds the shader that draws one light on one material, by composing a tree of SL nodes and
 * compiling it. buildLitShader first tries the whole tree: buildLitColorTree scales diffuse and
 * specular by light colour, shadow, attenuation and spot, then adds ambient, and buildLitShadeTree
 * compiles the result. If that fails for a shadow-map mode, buildSplitShader spreads the terms
 * over several passes. The request selects the terms, while ctx->pixelShaderLevel chooses between
 * vector maths in the shader and cube-map lookups.
 */
#include "engine/omni_light_shader.h"

#include "driver3d/cubic_texture_proc.h"
#include "driver3d/driver.h"
#include "driver3d/texture_2d_file.h"
#include "engine/light_material.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "sl/light_params.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"

namespace Engine
{
// The order matters, because a mode reads only the first n entries: the centre, the 4 direct
// neighbours (5 so far), the 4 diagonals (9), the 4 points two texels out on the axes (13) and the
// 8 remaining offsets (21). Each of these prefixes is symmetric about the centre, so averaging it
// does not shift the shadow to one side.
const CShadowMapTap ShadowMapTaps[21] = {{0, 0},   {1, 0},  {0, 1}, {-1, 0}, {0, -1}, {1, 1},   {1, -1},
                                         {-1, -1}, {-1, 1}, {0, 2}, {2, 0},  {0, -2}, {-2, 0},  {-2, 1},
                                         {-1, 2},  {1, 2},  {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}};

// Mode 6, for example, reads counts[2] and gets 9 taps. Any mode outside 4 to 8 gives 0, which the
// callers here take to mean that no shadow map is sampled. A count must not exceed the size of
// ShadowMapTaps.
int shadowMapSampleCount(int mode)
{
    static const int counts[] = {1, 5, 9, 13, 21};
    return mode >= 4 && mode <= 8 ? counts[mode - 4] : 0;
}

namespace
{
enum
{
    OP_SUB = 2,
    OP_DOT4 = 4,
    OP_CMP = 9,
};

SL::CNode* makeNode(int kind, int valueType, SL::CTexCoordGen* gen, SL::CShaderTexture* texture)
{
    SL::CNode* n = new SL::CNode(__FILE__, __LINE__);
    n->kind = kind;
    n->valueType = valueType;
    n->generator = gen;
    n->texture = texture;
    return n;
}

SL::CTexCoordGenStd* stdGenerator(int kind, std::initializer_list<SL::CShaderParam*> params, int index = 0)
{
    SL::CTexCoordGenStd* gen = new SL::CTexCoordGenStd(kind, index);
    for (SL::CShaderParam* p : params)
        gen->params.push_back(p);
    return gen;
}

SL::CShaderTexture* normalizer()
{
    return new SL::CShaderTextureFromPtr(Driver3D::normalizerCubeMap(128));
}

// A texel read from [0, 1] as [-1, 1].
SL::CNode* makeSigned(SL::CNode* n)
{
    // The flag is set on the node passed in, not on a copy, so a node that is also needed unsigned
    // elsewhere must not be passed here.
    n->biasX2 = 1;
    return n;
}

SL::CNode* sub(SL::CNode* a, SL::CNode* b)
{
    return SL::op2(OP_SUB, a, b);
}

// Multiplies when `factor` is present.
SL::CNode* mulOptional(SL::CNode* r, SL::CNode* factor)
{
    // A null factor acts as 1 and adds no node to the tree.
    return factor ? SL::mul(r, factor) : r;
}

// The specular table "nhk.tga": u a half-vector cosine, v the specularity.
Driver3D::CTexture* specularTable()
{
    Driver3D::CTexture* x = new Driver3D::CTexture2DFile("nhk.tga", Driver3D::CTexture2DFile::RGBA);
    // Both coordinates run from 0 to 1, so the edges must clamp: with wrapping, a cosine of
    // exactly 1 could blend in texels from the dark end of the table.
    x->addressU = Driver3D::TADDRESS_CLAMP;
    x->addressV = Driver3D::TADDRESS_CLAMP;
    x->addressChanged = true;
    x->mipmaps = false;
    return x;
}

// The vectors of one build; null where the pixel-shader model has none.
struct CLitVectors
{
    TNodeRef L, H, N;
};

CLitVectors buildVectors(CSceneRenderContext* ctx, const CLightShaderRequest& request)
{
    CLitVectors v;
    // Without pixel shaders only H is filled in, from a cube map. L and N stay null, so the code
    // that runs at level 0 must not touch them.
    if (!ctx->pixelShaderLevel)
    {
        v.H = makeSigned(SL::tangentSpaceHalfVector(normalizer()));
        return v;
    }
    TNodeRef P = SL::vertexPosition();
    TNodeRef V = SL::normalize(sub(SL::param(new SL::CShaderParamLocalViewer), P));
    // lightPosSet counts from 1, while texCoord takes an index from 0. Whichever source is used,
    // the position has to be in the same space as vertexPosition, because P is subtracted from it
    // below.
    SL::CNode* lightPos = request.vertexStream.enabled ? SL::texCoord(request.vertexStream.lightPosSet - 1)
                                                       : SL::param(new SL::CShaderParamLocalLight);
    v.L = SL::normalize(sub(lightPos, P));
    v.H = SL::normalize(SL::add(V, v.L));
    // The result of the material's tree is used as the normal here. Only when the material returns
    // null is the normal looked up from the vertex and normalized.
    SL::CNode* n = request.material->buildBaseColorTree(ctx, request.staticGeometry != 0);
    v.N = n ? n : SL::normalize(SL::normalLookup(nullptr));
    return v;
}

// Picks the diffuse term by three questions: static or moving geometry, normal node or not, pixel
// shaders or not. For static geometry a lookup texture T replaces the plain cosine, in most cases
// read with N.L as u and N.H as v.
SL::CNode* buildDiffuse(CSceneRenderContext* ctx, const CLightShaderRequest& request, const CMaterialDesc& d,
                        const CLitVectors& v)
{
    const bool ps2 = ctx->pixelShaderLevel != 0;
    Driver3D::CTexture* T = d.getLightingLookupTexture();
    if (request.staticGeometry && d.normal)
    {
        if (ps2)
        {
            SL::CNode* D = SL::dot3Sat(v.L, v.N);
            return T ? SL::texLookup2D(D, SL::dot3Sat(v.N, v.H), T) : D;
        }
        // v.L and v.N are null at this level, so the material's normal node is combined with a
        // light vector read from the normalizer cube map, remapped to [-1, 1] before the dot
        // product.
        SL::CNode* D =
            SL::dot3Sat(d.normal, makeSigned(SL::tangentSpaceLightVector(Driver3D::normalizerCubeMap(128))));
        return T ? SL::texLookup2D(D, SL::dot3Sat(d.normal, v.H), T) : D;
    }
    if (request.staticGeometry)
    {
        if (ps2)
        {
            SL::CNode* D = SL::dot3Sat(v.L, v.N);
            return T ? SL::texLookup2D(D, SL::dot3Sat(v.N, v.H), T) : D;
        }
        // With neither a normal node nor a lookup texture, a single cube-map read along the light
        // vector supplies the whole term and no dot product node is needed.
        if (!T)
            return SL::tangentSpaceLightVector(SL::specularCubeMap(128, 1.f));
        return SL::lightingCoords(T);
    }
    // Moving geometry: the plain cosine, with or without a lookup texture.
    if (ps2)
        return SL::dot3Sat(SL::normalize(SL::lightVector(nullptr)), SL::normalize(SL::normalLookup(nullptr)));
    return SL::dot3Sat(SL::biasX2(SL::lightVector(Driver3D::normalizerCubeMap(128))),
                       SL::biasX2(SL::normalLookup(Driver3D::normalizerCubeMap(128))));
}

// Reads the specular table with the half-vector cosine as u and the specularity as v. The
// specularity comes from the material's node if it has one, otherwise from a shader parameter.
SL::CNode* buildSpecular(CSceneRenderContext* ctx, const CLightShaderRequest& request, const CMaterialDesc& d,
                         const CLitVectors& v)
{
    const bool ps2 = ctx->pixelShaderLevel != 0;
    SL::CNode* SP = d.getSpecularityNode();
    // This case needs no table at all, so it returns before one is created. It also guarantees
    // that SP is set in the later static case without a normal node or pixel shaders.
    if (request.staticGeometry && !d.normal && !ps2 && !SP)
        return SL::tangentSpaceHalfVector(new SL::CShaderTextureSpecularCubeMap);
    Driver3D::CTexture* X = specularTable();
    SL::CNode* s = SP ? SP : SL::param(new SL::CShaderParamSpecularity);
    if (request.staticGeometry && d.normal)
        return SL::texLookup2D(ps2 ? SL::dot3Sat(v.N, v.H) : SL::dot3Sat(d.normal, v.H), s, X);
    if (request.staticGeometry)
    {
        if (ps2)
            return SL::texLookup2D(SL::dot3Sat(v.N, v.H), s, X);
        // SP can be used directly instead of s, since a null SP has already returned above.
        return SL::texLookup2D(SL::tangentSpaceHalfVectorDriverTex(SL::specularCubeMap(128, 1.f)), SP, X);
    }
    if (ps2)
        return SL::texLookup2D(SL::dot3Sat(v.H, v.N), s, X);
    return SL::texLookup2D(SL::dot3Sat(SL::biasX2(SL::modelHalfVector(Driver3D::normalizerCubeMap(128))),
                                       SL::biasX2(SL::normalLookup(Driver3D::normalizerCubeMap(128)))),
                           s, X);
}

// 1 - a . a over the light's attenuation interpolant.
SL::CNode* buildAttenuation()
{
    TNodeRef a = makeNode(
        SL::NODE_INTERPOLANT, SL::VALUE_RGB,
        stdGenerator(2, {new SL::CShaderParamLightPos, new SL::CShaderParamLightAtten(1.f, 0.f)}), nullptr);
    // The dot product saturates, so the result never goes below 0: an interpolant of length 0.5
    // gives 1 - 0.25 = 0.75, and any length of 1 or more gives 0. Using the same node twice
    // squares the distance without a root.
    return SL::complement(SL::dot3Sat(a, a));
}

SL::CNode* buildSpotTerm(const CLightShaderRequest& request)
{
    SL::CTexCoordGenStd* gen;
    // With a vertex stream the spot coordinates arrive ready-made in a texture coordinate set,
    // numbered from 1 in the request. Otherwise they are generated from the position through the
    // spot matrix.
    if (request.vertexStream.enabled)
        gen = stdGenerator(1, {}, request.vertexStream.spotCoordSet - 1);
    else
    {
        gen = stdGenerator(0, {});
        gen->matrixParam = new SL::CShaderParamLocalToSpotCubeMap;
    }
    return makeNode(SL::NODE_TEXTURE, SL::VALUE_RGBA, gen, new SL::CShaderTextureSpot);
}

void setCullAndDepth(SL::CShaderPass& pass, const CMaterialDesc& d)
{
    pass.stateBlock.setCullMode(d.isTwoSided() ? 2 : 1);
    pass.stateBlock.enableDepthWrite(false);
}
} // namespace

// The shader build, setupShadowMapSlots and renderShadowMap all ask this function, which keeps the
// kind of map drawn, the matrix or plane supplied and the sampling code in step. The driver
// pointer is tested before its caps are read.
bool useHardwareShadowMaps(CSceneRenderContext* ctx)
{
    return ctx->hardwareShadowMaps() && ctx->driver && ctx->driver->getCaps().depthTextures &&
           ctx->pixelShaderLevel != 0;
}

// Returns one tap, offset by x and y texels. The hardware form yields the result of the
// comparison, the colour form a stored depth that the caller still has to compare.
SL::CNode* buildShadowMapSample(int x, int y, bool hardware)
{
    SL::CTexCoordGenStd* gen = stdGenerator(0, {});
    if (hardware)
        gen->matrixParam = new SL::CShaderParamLocalToSpotShadowMapHW;
    else
        gen->matrixParam = new SL::CShaderParamLocalToSpotShadowMapRGB;
    SL::CNode* sample;
    if (x == 0 && y == 0)
    {
        gen->projective = true;
        sample = makeNode(SL::NODE_TEXTURE, SL::VALUE_RGBA, gen, new SL::CShaderTextureShadowMap);
    }
    else
    {
        // The raw homogeneous coordinates; the lookup divides by w, so the
        // texel offset is scaled by w to stay a texel offset after it (both
        // coordinate forms have a w that grows with the depth).
        SL::CNode* coords = makeNode(SL::NODE_INTERPOLANT, SL::VALUE_RGBA, gen, nullptr);
        // For example, with w = 4 and an offset of one texel, 4 texels are added here and the
        // projective divide brings them back to 1.
        SL::CNode* offset = SL::mul(SL::param(new SL::CShadowMapOffset(x, y)), SL::alpha(coords));
        sample = SL::texLookupProj(SL::add(coords, offset), new SL::CShaderTextureShadowMap);
    }
    if (hardware)
        return sample;
    // Only the colour map has to be unpacked: red is weighted by 0.125 and green by 1, while blue
    // and alpha get 0 and do not contribute.
    return SL::op2(3, sample, SL::constant(0.125f, 1.f, 0.f, 0.f));
}

TNodeRef buildShadowTerm(CSceneRenderContext* ctx, const CLightShaderRequest& request)
{
    if (request.mode == 2)
    {
        // Four channels counted up from 128/255 in steps of 1, 4, 16 and 64.
        SL::CNode* s =
            SL::screenProjectTex(new COmniLight::CVBufferShaderTexture, new SL::CShaderParamBiasedProjection);
        // Takes the base count out of each channel before weighting. A red of 130/255 and a green
        // of 129/255, with the others at 128/255, leave 2/255 and 1/255, which give 2/255 + 4/255
        // = 6/255; four untouched channels give 0.
        const float bias = -128.f / 255.f;
        return SL::op2(OP_DOT4, SL::add(s, SL::constant(bias, bias, bias, bias)),
                       SL::constant(1.f, 4.f, 16.f, 64.f), true);
    }
    const int n = shadowMapSampleCount(request.mode);
    // Null means that this mode adds no factor to the shader, and buildLitColorTree then leaves
    // the light unscaled.
    if (n == 0)
        return nullptr;
    const bool hw = useHardwareShadowMaps(ctx);
    TNodeRef depth;
    // The pixel's own depth is needed only when the shader does the comparison itself. One node is
    // built and shared by all the taps.
    if (!hw)
        depth = makeNode(
            SL::NODE_INTERPOLANT, SL::VALUE_RGB,
            stdGenerator(32, {new SL::CShaderParamModelViewRow0, new SL::CShaderParamModelViewRow1,
                              new SL::CShaderParamModelViewRow2, new SL::CShadowMapViewSpaceGradient}),
            nullptr);
    TNodeRef sum;
    for (int i = 0; i < n; ++i)
    {
        const CShadowMapTap& tap = ShadowMapTaps[i];
        SL::CNode* term;
        if (hw)
            term = SL::red(buildShadowMapSample(tap.x, tap.y, true));
        else
            // 1 where the stored depth is at least the pixel's, else 0.
            term = SL::op3(OP_CMP, SL::red(sub(buildShadowMapSample(tap.x, tap.y, false), depth)),
                           SL::alpha(SL::constant(0.f, 0.f, 0.f, 1.f)),
                           SL::alpha(SL::constant(0.f, 0.f, 0.f, 0.f)));
        // The first tap starts the sum, so no zero node is added.
        sum = sum ? SL::add(sum, term) : term;
    }
    if (n == 1)
        return sum;
    // Turns the count of lit taps into a fraction: with 5 taps of which 3 are lit, the factor is 3
    // * 1/5 = 0.6.
    return SL::mul(sum, SL::alpha(SL::constant(0.f, 0.f, 0.f, 1.f / float(n))));
}

// Gathers the compile settings that the full shader and the split passes share. Only the write
// mask and the flag for the skinning code differ between callers.
SL::CShaderBuildOptions makeLitBuildOptions(CSceneRenderContext* ctx, const CLightShaderRequest& request,
                                            uint8_t colourWriteMask, int flag)
{
    const CMaterialDesc& d = request.material->getLitMaterial(ctx);
    SL::CShaderBuildOptions options;
    options.ps20 = ctx->pixelShaderLevel;
    options.texCoordFormat = request.vertexFormat;
    options.firstTexCoordSet = 1;
    options.alphaFromColor = request.alphaFromColour;
    options.vertexStreamSetup = request.vertexStream;
    options.colorWriteMask = colourWriteMask;
    options.alphaTest = d.alphaTest;
    options.alphaRef = d.alphaTestThreshold;
    // Only the value 1 is recorded as skinning here, but the unreduced value goes to
    // buildSkinningVertexCode below. A request with 2 therefore stores 0 and still passes 2 on.
    options.skinning = request.skinning == 1 ? 1 : 0;
    options.name = d.name;
    buildSkinningVertexCode(request.skinning, options, flag != 0);
    return options;
}

// The order of the steps decides what scales what: everything multiplied in before step 12 affects
// diffuse and specular alike, and the terms added from step 12 on escape shadow, attenuation and
// light colour.
TNodeRef buildLitColorTree(CSceneRenderContext* ctx, const CLightShaderRequest& request)
{
    CMaterialBase* M = request.material;
    const CMaterialDesc& d = M->getLitMaterial(ctx);
    SL::CNode* DC = d.diffuse;

    // 1. The light material's tree, applied with the material factors.
    TNodeRef lightTree;
    if (request.lightMaterial)
        lightTree = request.lightMaterial->getShader(ctx);

    // 2-4. Vectors; the lookup texture is clamped.
    const CLitVectors v = buildVectors(ctx, request);
    if (Driver3D::CTexture* T = d.getLightingLookupTexture())
    {
        T->addressU = Driver3D::TADDRESS_CLAMP;
        T->addressV = Driver3D::TADDRESS_CLAMP;
        T->addressChanged = true;
    }

    // 5. Diffuse; 6. specular.
    TNodeRef R = mulOptional(buildDiffuse(ctx, request, d, v), DC);
    // Specular joins after the diffuse colour has been applied, so it is tinted by its own colour
    // and not by the surface's.
    if (d.specularOn)
        R = SL::add(R, mulOptional(buildSpecular(ctx, request, d, v), d.getSpecularColor()));

    // 7. Light colour, unless the light material turns it off.
    if (!request.lightMaterial || request.lightMaterial->colorOn)
        R = SL::mul(R, request.vertexStream.enabled ? SL::vertexColor1()
                                                    : SL::param(new SL::CShaderParamLightColor));
    // 8. Shadow; 9. attenuation; 10. spot.
    R = mulOptional(R, buildShadowTerm(ctx, request).get());
    if (request.attenuation)
        R = SL::mul(buildAttenuation(), R);
    if (request.lightKind == COmniLight::KindSpot)
        R = SL::mul(R, buildSpotTerm(request));

    // 11. Material factors.
    if (M->texture)
        R = SL::mul(R, makeNode(SL::NODE_TEXTURE, SL::VALUE_RGBA, stdGenerator(1, {}, M->getTexCoordSet()),
                                new SL::CShaderTextureFromPtr(M->texture)));
    R = mulOptional(R, d.getExtraFactor());
    R = mulOptional(R, lightTree.get());

    // 12. Ambient.
    TNodeRef A = request.ambientFromMaterial ? M->buildIndirectLightTree(ctx, request.staticGeometry != 0)
                                             : request.lightMapTree.get();
    // The ambient term still takes the diffuse colour, but it is added after the shadow factor so
    // that shadowed areas keep it.
    if (A)
        R = SL::add(R, mulOptional(A, DC));
    // Unlike the term above, this node is added as it is, without the diffuse colour.
    if (request.ambientNode)
        R = SL::add(R, request.ambientNode);

    // 13. Alpha from the diffuse colour for alpha-tested materials.
    if (d.alphaTest && d.alphaTestThreshold > 0 && DC)
        R = makeReplicatedNode(R, SL::alpha(DC));
    return R;
}

bool buildLitShadeTree(TShaderRef& out, CSceneRenderContext* ctx, const CLightShaderRequest& request)
{
    const CMaterialDesc& d = request.material->getLitMaterial(ctx);
    TNodeRef R = buildLitColorTree(ctx, request);
    // Drops any shader the caller's reference still holds before the new one is built into it.
    out = nullptr;
    const bool built = SL::CNode::buildShader(
        R, out, ctx->driver, makeLitBuildOptions(ctx, request, uint8_t(d.colorWriteMask), 1));
    auto* shader = static_cast<SL::CShaderShadeTree*>(out.get());
    setCullAndDepth(shader->passes[SL::CShaderShadeTree::PASS_NO_FOG], d);
    setCullAndDepth(shader->passes[SL::CShaderShadeTree::PASS_FOG], d);
    return built;
}

namespace
{
// The split form of a shadow-map mode: the unshadowed light in the main
// passes, the shadow factor into destination alpha by the override pass and
// the light-map term in the alternate passes. Null when a compilation fails.
TShaderRef buildSplitShader(CSceneRenderContext* ctx, const CLightShaderRequest& request)
{
    const CMaterialDesc& d = request.material->getLitMaterial(ctx);
    // Works on a copy, because the original request is still needed below for the shadow term and
    // the light-map tree. Mode 0 makes buildShadowTerm return null, which shortens the main
    // passes.
    CLightShaderRequest unshadowed = request;
    unshadowed.mode = 0;
    unshadowed.lightMapTree = nullptr;
    unshadowed.ambientFromMaterial = 0;
    TShaderRef P;
    if (!buildLitShadeTree(P, ctx, unshadowed))
        return nullptr;
    auto* split = static_cast<SL::CShaderShadeTree*>(P.get());

    TNodeRef t = buildShadowTerm(ctx, request);
    if (!t)
        return nullptr;
    TNodeRef one = SL::constant(0.f, 0.f, 0.f, 1.f);
    TNodeRef factor = SL::combineChannels(one, one, one, SL::red(t));
    SL::CShaderPass& overridePass = split->passes[SL::CShaderShadeTree::PASS_OVERRIDE];
    // Mask 8 limits the pass to destination alpha, so it leaves the colours already in the target
    // alone. The light can then be scaled by that alpha through blending, as
    // setupLightPassStateBlock allows.
    if (!SL::CNode::compilePass(factor, overridePass, ctx->driver, false,
                                makeLitBuildOptions(ctx, request, 8, 0)))
        return nullptr;
    setCullAndDepth(overridePass, d);

    if (request.lightMapTree)
    {
        TNodeRef ambient = mulOptional(request.lightMapTree, d.diffuse);
        const SL::CShaderBuildOptions options =
            makeLitBuildOptions(ctx, request, uint8_t(d.colorWriteMask), 0);
        SL::CShaderPass& fog = split->passes[SL::CShaderShadeTree::PASS_ALTERNATE_FOG];
        SL::CShaderPass& noFog = split->passes[SL::CShaderShadeTree::PASS_ALTERNATE_NO_FOG];
        // Both variants must compile. If either fails, the whole split form is given up and the
        // caller gets null.
        if (!SL::CNode::compilePass(ambient, fog, ctx->driver, true, options) ||
            !SL::CNode::compilePass(ambient, noFog, ctx->driver, false, options))
            return nullptr;
        setCullAndDepth(fog, d);
        setCullAndDepth(noFog, d);
    }
    return P;
}
} // namespace

// The split form is tried only after the single shader has failed, and only for modes 4 to 8. Mode
// 2 also has a shadow term, but its sample count is 0, so it returns early.
void buildLitShader(TShaderRef& out, CSceneRenderContext* ctx, const CLightShaderRequest& request)
{
    if (buildLitShadeTree(out, ctx, request))
        return;
    if (shadowMapSampleCount(request.mode) == 0)
        return;
    // `out` is replaced only by a complete split shader; otherwise it keeps what the first attempt
    // left there.
    if (TShaderRef split = buildSplitShader(ctx, request))
        out = split;
}
} // namespace Engine
