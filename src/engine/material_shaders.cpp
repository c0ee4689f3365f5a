// The trees and shaders of materials: normal, light-map and indirect-light
// trees, the skinning block, the cached getters with their per-call state
// adjustments, and the layer blend and factor.
//
// Hot path: a getter on a filled cache reads the description, tests its
// entry and writes a few state-block fields; it allocates nothing.
#include "engine/material.h"

#include "driver3d/cubic_texture_proc.h"
#include "driver3d/state_block.h"
#include "engine/scene_render_context.h"
#include "sl/light_params.h"
#include "sl/shader_build.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"

namespace Engine
{
namespace
{
// Operation numbers handed to SL::op2, SL::op3 and SL::makeOp2, so the values have to agree with
// the numbering used there. OP_MAD with a, b and c stands for a * b + c.
enum EOp
{
    OP_MUL = 0,
    OP_ADD = 1,
    OP_DOT3 = 3,
    OP_MAD = 6,
    OP_CROSS = 13,
};

// A kind-2 node sampling `texture` at vertex texture-coordinate set `set`.
SL::CNode* texNode(Driver3D::CTexture* texture, int set)
{
    SL::CNode* n = new SL::CNode;
    n->kind = SL::NODE_TEXTURE;
    n->valueType = SL::VALUE_RGBA;
    n->texture = new SL::CShaderTextureFromPtr(texture);
    n->generator = new SL::CTexCoordGenStd(1, set);
    return n;
}

SL::CShaderShadeTree& tree(SL::CShader* shader)
{
    // Every cached shader comes from SL::CNode::buildShader.
    return *static_cast<SL::CShaderShadeTree*>(shader);
}

// A cached shader has one state block for the fog pass and one for the pass without; a setting
// written to just one would make the material change with fog.
template <class F> void forBothPasses(SL::CShader* shader, F f)
{
    SL::CShaderShadeTree& t = tree(shader);
    f(t.passes[SL::CShaderShadeTree::PASS_FOG].stateBlock);
    f(t.passes[SL::CShaderShadeTree::PASS_NO_FOG].stateBlock);
}

int cullFor(const CMaterialDesc& d)
{
    return d.doubleSided ? Driver3D::CULL_NONE : Driver3D::CULL_CCW;
}

// The per-call adjustment of the light-map and indirect shaders.
void opaqueCallState(SL::CShader* shader, const CMaterialDesc& d)
{
    // Written on cached shaders as well as new ones, so a changed doubleSided takes effect without
    // a rebuild.
    const int cull = cullFor(d);
    forBothPasses(shader,
                  [cull](Driver3D::CStateBlock& b)
                  {
                      b.enableDepthWrite(false);
                      b.cullMode = cull;
                  });
}

// Holds a reference to the tree during the build, since a freshly made node may have no other
// owner. A null root is replaced by the null shade tree.
void compile(SL::CNode* root, TShaderRef& entry, CSceneRenderContext* ctx,
             const SL::CShaderBuildOptions& options)
{
    TNodeRef hold(root ? root : SL::buildNullShadeTree());
    SL::CNode::buildShader(hold, entry, ctx->driver, options);
}
} // namespace

// Gathers what a compiled shader depends on besides its tree. The alpha test and colour write mask
// are fixed at build, so a change to them reaches a cached shader only after releaseShaders.
SL::CShaderBuildOptions CMaterialBase::buildOptions(CSceneRenderContext* ctx, const CMaterialDesc& d,
                                                    uint32_t vertexFormat, int skinning,
                                                    bool withNormal) const
{
    SL::CShaderBuildOptions options;
    options.ps20 = ctx->pixelShaderLevel;
    options.texCoordFormat = vertexFormat;
    options.colorWriteMask = d.colorWriteMask;
    options.alphaTest = d.alphaTest;
    options.alphaRef = d.alphaTestThreshold;
    options.skinning = skinning == 1 ? 1 : 0;
    options.name = d.name;
    buildSkinningVertexCode(skinning, options, withNormal);
    return options;
}

namespace
{
// The skinning block; `normal` and `tangent` skin those vertex inputs too.
std::string skinningBlock(bool normal, bool tangent)
{
    // Writes the four-bone sum for one input: weight0 * mul(bone0, what) + weight1 * mul(bone1,
    // what) and so on. An empty cast keeps the full 3x4 matrix with its translation, as a position
    // needs.
    auto weighted = [](const char* what, const char* cast)
    {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += std::string(i ? " + " : "") + "weight" + char('0' + i) + " * mul(" + cast + "bone" +
                 char('0' + i) + ", " + what + ")";
        return s;
    };
    std::string code = "{\n";
    for (int i = 0; i < 3; ++i)
        code +=
            std::string("float weight") + char('0' + i) + " = vertex.SkinWeight[" + char('0' + i) + "];\n";
    // The shader reads three weights from the vertex and takes the rest as the fourth, so that
    // they add up to 1: 0.5, 0.3 and 0.1 leave 0.1.
    code += "float weight3 = 1.0 - (weight0 + weight1 + weight2);\n";
    const char* lanes = "xyzw";
    for (int i = 0; i < 4; ++i)
        code += std::string("float3x4 bone") + char('0' + i) + " = BoneMatrixArray[vertex.SkinPalette." +
                lanes[i] + "];\n";
    // The whole sum is taken from the unskinned position before a component is written back;
    // writing x first would feed a half-skinned position into the rows for y and z.
    code += "float3 skinnedPos = " + weighted("vertex.Position", "") + ";\n";
    code += "vertex.Position.x = skinnedPos.x;\nvertex.Position.y = skinnedPos.y;\n"
            "vertex.Position.z = skinnedPos.z;\n";
    // Directions take the rotation part of each bone.
    if (normal)
        code += "vertex.Normal = normalize(" + weighted("vertex.Normal", "(float3x3)") + ");\n";
    if (tangent)
        code += "vertex.Tangent = normalize(" + weighted("vertex.Tangent", "(float3x3)") + ");\n";
    return code + "}\n";
}

void setSkinning(SL::CShaderBuildOptions& options, bool normal, bool tangent)
{
    options.preShaderCode = skinningBlock(normal, tangent);
    // layerOptions comes here a second time with options that buildOptions has already filled;
    // without the clear the bone array would be listed twice.
    options.preShaderParams.clear();
    options.preShaderParams.emplace_back("BoneMatrixArray", new SL::CShaderParamBoneArray);
}
} // namespace

void buildSkinningVertexCode(int skinning, SL::CShaderBuildOptions& options, bool withNormal)
{
    if (skinning == 1)
        setSkinning(options, withNormal, withNormal);
}

SL::CShaderBuildOptions CMaterialBase::layerOptions(CSceneRenderContext* ctx, const CMaterialDesc& d,
                                                    uint32_t vertexFormat, int skinning,
                                                    SL::CNode* root) const
{
    // Starts with both directions skinned; for skinning 1 the block is then replaced below. A tree
    // that reads the normal but not the tangent ends up with only the normal skinned.
    SL::CShaderBuildOptions options = buildOptions(ctx, d, vertexFormat, skinning, true);
    if (skinning != 1)
        return options;
    // The vertex program declares only the inputs the tree reads; a statement
    // skinning an undeclared normal or tangent would not compile, so the
    // block skins the directions the tree's generators read.
    const uint32_t inputs = SL::vertexInputs(root, options);
    setSkinning(options, (inputs & SL::VERTEX_INPUT_NORMAL) != 0, (inputs & SL::VERTEX_INPUT_TANGENT) != 0);
    return options;
}

// With an additive blend operation, source 0.8 with alpha 0.25 over target 0.4 gives 0.2 + 0.3 =
// 0.5 for kind 0, 0.2 + 0.4 = 0.6 for kind 1 and 0.32 + 0.4 = 0.72 for kind 2, where source alpha
// plays no part. Other kinds turn blending on but keep the block's factors.
void setupLayerStateBlock(Driver3D::CStateBlock& block, int kind)
{
    block.enableBlending(true);
    switch (kind)
    {
    case 0:
        block.setDstBlend(Driver3D::BF_INVSRCALPHA);
        block.setSrcBlend(Driver3D::BF_SRCALPHA);
        break;
    case 1:
        block.setDstBlend(Driver3D::BF_ONE);
        block.setSrcBlend(Driver3D::BF_SRCALPHA);
        break;
    case 2:
        block.setDstBlend(Driver3D::BF_ONE);
        block.setSrcBlend(Driver3D::BF_DESTCOLOR);
        break;
    default:
        break;
    }
}

// Puts the layer's strength where its blend reads it. Modes 0 and 1 weight the source by its
// alpha, so the colour stays as it is and alpha becomes the gloss map times opacity. Mode 2 has no
// source alpha in its factors, so the colour itself is scaled: opacity 0.5 halves it.
SL::CNode* scaleByLayerFactor(const CMaterialDesc::Layer& layer, SL::CNode* t)
{
    const float o = layer.opacity;
    if (layer.glossMode == 0 || layer.glossMode == 1)
    {
        SL::CNode* a;
        if (!layer.glossMap)
            a = SL::constant(o, o, o, o);
        else if (o != 1.f)
            a = SL::mul(layer.glossMap, SL::constant(o, o, o, o));
        else
            a = layer.glossMap;
        return SL::combineChannels(t, t, t, a);
    }
    return o == 1.f ? t : SL::mul(t, SL::constant(o, o, o, o));
}

// ---- trees

SL::CNode* CMaterialBase::buildNormalTree(CSceneRenderContext* ctx, bool tangents)
{
    const CMaterialDesc& d = getDescription(ctx);
    SL::CNode* n;
    if (d.normal)
    {
        // Without tangents the map's directions cannot be turned to the surface, so the caller
        // gets null and needs its own fallback, as buildIndirectLightTree has.
        if (!tangents)
            return nullptr;
        SL::CNode* N = SL::normalLookup(nullptr);
        SL::CNode* T = SL::tangentLookup(nullptr);
        SL::CNode* B = SL::makeOp2(OP_CROSS, SL::CNodeInput(N, SL::CHANNEL_AUTO),
                                   SL::CNodeInput(T, SL::CHANNEL_AUTO), false);
        // Works out red * T + green * B + blue * N, with B the cross product of N and T. A flat
        // texel (0, 0, 1) gives N itself.
        n = SL::op3(OP_MAD, SL::green(d.normal), B,
                    SL::op3(OP_MAD, SL::red(d.normal), T, SL::mul(SL::blue(d.normal), N)));
    }
    else
        n = SL::normalLookup(nullptr);
    if (ctx->pixelShaderLevel)
        return SL::normalize(n);
    // Here a cube map lookup does the normalizing. Its components are stored in 0 to 1, and biasX2
    // spreads them to -1 to 1: 0.5 becomes 0 and 1 stays 1.
    return SL::biasX2(SL::texLookup(n, new SL::CShaderTextureFromPtr(Driver3D::normalizerCubeMap(128))));
}

SL::CNode* CMaterialBase::buildLightMapTree(CSceneRenderContext* ctx)
{
    const CMaterialDesc& d = getDescription(ctx);
    // The ambient node takes the light map's place and may be null, which getLightMapShader
    // handles.
    if (lightMapSet == -1)
        return d.ambient;
    SL::CNode* t;
    // Three maps are combined only when a normal map can weight them; otherwise the first map is
    // used alone.
    if (d.normal && lightMaps[1] && lightMaps[2])
    {
        const Util::CVector* basis = radiosityBasis();
        SL::CNode* w[3];
        for (int i = 0; i < 3; ++i)
            w[i] = SL::op2(OP_DOT3, d.normal, SL::constant(basis[i].x, basis[i].y, basis[i].z, 1.f));
        t = SL::mul(w[0], texNode(lightMaps[0], lightMapSet));
        t = SL::op3(OP_MAD, w[1], texNode(lightMaps[1], lightMapSet), t);
        t = SL::op3(OP_MAD, w[2], texNode(lightMaps[2], lightMapSet), t);
    }
    else
        t = texNode(lightMaps[0], lightMapSet);
    if (d.precomputedAmbientFactor)
        t = SL::mul(t, d.precomputedAmbientFactor);
    return t;
}

SL::CNode* CMaterialBase::buildIndirectLightTree(CSceneRenderContext* ctx, bool tangents)
{
    SL::CNode* n = buildNormalTree(ctx, tangents);
    if (!n)
    {
        // A normal map without tangents: the interpolated vertex normal.
        n = ctx->pixelShaderLevel
                ? SL::normalize(SL::normalLookup(nullptr))
                : SL::biasX2(SL::texLookup(SL::normalLookup(nullptr),
                                           new SL::CShaderTextureFromPtr(Driver3D::normalizerCubeMap(128))));
    }
    const CMaterialDesc& d = getDescription(ctx);
    auto term = [](SL::CNode* component, SL::CShaderParam* colour)
    { return SL::op2(OP_MUL, component, SL::param(colour), true); };
    // Each axis of the normal enters twice, once as it is and once negated, with a separate light
    // colour for each side. The factors come last, so they scale the whole sum.
    SL::CNode* sum = SL::add(term(SL::red(n), new SL::CShaderParamIndirectLightXNeg),
                             term(SL::negate(SL::red(n)), new SL::CShaderParamIndirectLightXPos));
    sum = SL::add(sum, term(SL::green(n), new SL::CShaderParamIndirectLightYNeg));
    sum = SL::add(sum, term(SL::negate(SL::green(n)), new SL::CShaderParamIndirectLightYPos));
    sum = SL::add(sum, term(SL::blue(n), new SL::CShaderParamIndirectLightZNeg));
    sum = SL::add(sum, term(SL::negate(SL::blue(n)), new SL::CShaderParamIndirectLightZPos));
    if (d.indirectLightingFactor)
        sum = SL::mul(sum, d.indirectLightingFactor);
    return SL::mul(sum, SL::param(new SL::CShaderParamIndirectLightFactor));
}

// ---- getters

SL::CShader* CMaterialBase::getLightMapShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning)
{
    const CMaterialDesc& d = getDescription(ctx);
    TShaderRef& entry = lightMapShaders[skinning];
    if (!entry)
    {
        TNodeRef L(buildLightMapTree(ctx));
        TNodeRef t;
        // The result is diffuse * light + emissive. Emissive is added after the product, so it
        // shows in full where the light is 0; with neither light nor emissive the tree is a
        // constant zero.
        if (L)
        {
            t = d.diffuse ? SL::mul(d.diffuse, L) : L.get();
            if (d.emissive)
                t = SL::add(t, d.emissive);
        }
        else
            t = d.emissive ? d.emissive.get() : SL::constant(0.f, 0.f, 0.f, 0.f);
        compile(t, entry, ctx, buildOptions(ctx, d, vertexFormat, skinning, false));
    }
    opaqueCallState(entry, d);
    return entry;
}

SL::CShader* CMaterialBase::getIndirectLightShader(CSceneRenderContext* ctx, uint32_t vertexFormat,
                                                   int skinning, bool tangents)
{
    const CMaterialDesc& d = getDescription(ctx);
    TShaderRef& entry = indirectShaders[skinning];
    if (!entry)
    {
        TNodeRef t(buildIndirectLightTree(ctx, tangents));
        if (d.diffuse)
            t = SL::mul(t, d.diffuse);
        if (d.emissive)
            t = SL::add(t, d.emissive);
        compile(t, entry, ctx, buildOptions(ctx, d, vertexFormat, skinning, false));
    }
    opaqueCallState(entry, d);
    return entry;
}

SL::CShader* CMaterialBase::getBlendedShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning)
{
    const CMaterialDesc& d = getDescription(ctx);
    TShaderRef& entry = blendedShaders[skinning];
    if (!entry)
    {
        compile(d.diffuse ? d.diffuse.get() : SL::buildNullShadeTree(), entry, ctx,
                buildOptions(ctx, d, vertexFormat, skinning, false));
        // The blend factors and operation are written only at build, so changing them takes
        // releaseShaders, while cull mode and depth write are refreshed below on each call.
        forBothPasses(entry,
                      [&d](Driver3D::CStateBlock& b)
                      {
                          b.enableBlending(true);
                          b.setSrcBlend(d.srcBlend);
                          b.setDstBlend(d.dstBlend);
                          b.setBlendOp(d.blendOp);
                          b.enableDepthWrite(false);
                      });
    }
    const int cull = cullFor(d);
    const bool zWrite = d.forceZWrite != 0;
    forBothPasses(entry,
                  [cull, zWrite](Driver3D::CStateBlock& b)
                  {
                      b.cullMode = cull;
                      b.enableDepthWrite(zWrite);
                  });
    return entry;
}

// A mask gets its own cache slot, keyed by its node, with one shader for each skinning mode.
// Without a mask, or with one of type VALUE_RGB, the entry in maskedShaders is used and the
// diffuse node is the tree.
SL::CShader* CMaterialBase::getMaskedShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning,
                                            SL::CNode* mask, uint8_t alphaRef)
{
    const CMaterialDesc& d = getDescription(ctx);
    TShaderRef* entry;
    TNodeRef t;
    if (mask && mask->valueType != SL::VALUE_RGB)
    {
        auto found = maskShaders.find(mask);
        if (found != maskShaders.end() && found->second.shaders[skinning])
            return found->second.shaders[skinning];
        CMaskEntry& slot = found != maskShaders.end() ? found->second : maskShaders[mask];
        slot.node = mask; // keeps the key's node alive (and its address unique)
        entry = &slot.shaders[skinning];
        // Joins the diffuse colour to the mask's alpha. If none of the low three bits of
        // colorWriteMask is set, as with 8, diffuse is left out and the mask alone is the tree.
        if (d.diffuse && (d.colorWriteMask & 7))
            t = makeReplicatedNode(d.diffuse, SL::alpha(mask));
        else
            t = mask;
    }
    else
    {
        entry = &maskedShaders[skinning];
        if (*entry)
            return *entry;
        t = d.diffuse;
    }
    // A transparent material gets the shader of getBlendedShader, so the alpha test choices below
    // do not apply to it.
    if (d.transparent)
    {
        SL::CShader* blended = getBlendedShader(ctx, vertexFormat, skinning);
        maskedShaders[skinning] = blended;
        return blended;
    }
    SL::CShaderBuildOptions options = buildOptions(ctx, d, vertexFormat, skinning, false);
    // A mask turns the test on even if the description has it off: alphaTest 0 with a mask and
    // alphaRef 128 gives alphaTest 1 and reference 128. Without a mask the description decides
    // both.
    options.alphaTest = (d.alphaTest || mask) ? 1 : 0;
    options.alphaRef = mask ? alphaRef : d.alphaTestThreshold;
    // With no diffuse node and no mask to serve as the tree, the surface comes out magenta.
    if (!t)
        t = SL::param(new SL::CShaderParamConstant(Util::CVector4(1.f, 0.f, 1.f, 1.f)));
    compile(t, *entry, ctx, options);
    const int cull = cullFor(d);
    forBothPasses(*entry, [cull](Driver3D::CStateBlock& b) { b.cullMode = cull; });
    return *entry;
}

SL::CShader* CMaterialBase::getCustomEnvMapShader(CSceneRenderContext* ctx, uint32_t vertexFormat,
                                                  int skinning)
{
    const CMaterialDesc& d = getDescription(ctx);
    TShaderRef& entry = customEnvMapShaders[skinning];
    if (!entry)
    {
        TNodeRef root(d.customEnvMap ? d.customEnvMap.get() : SL::buildNullShadeTree());
        compile(root, entry, ctx, layerOptions(ctx, d, vertexFormat, skinning, root));
        // The custom map blends by the same kinds as the other layers, but its tree does not pass
        // through scaleByLayerFactor, so for kinds 0 and 1 the alpha has to come from the node
        // itself.
        const int kind = d.customEnvMapGlossMode;
        forBothPasses(entry, [kind](Driver3D::CStateBlock& b) { setupLayerStateBlock(b, kind); });
    }
    return entry;
}
} // namespace Engine
