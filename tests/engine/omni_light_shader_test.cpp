// The omni light's lit shaders against the recording fake: the shade trees
// (walked as node structures), the shadow terms, the two-pass split under
// injected compile failures, the shader slots of getLitShader and the
// light-pass state block.
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/driver_loader.h"
#include "driver3d/texture_2d_file.h"
#include "engine/light_material.h"
#include "engine/material.h"
#include "engine/omni_light.h"
#include "engine/omni_light_shader.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "sl/light_params.h"
#include "sl/shader.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"

#include "recording_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// Every node of a tree once.
void walk(SL::CNode* n, const std::function<void(SL::CNode*)>& f, std::set<SL::CNode*>& seen)
{
    if (!n || !seen.insert(n).second)
        return;
    f(n);
    for (const SL::CNodeInput& in : n->inputs)
        walk(in.node, f, seen);
}
void walk(SL::CNode* n, const std::function<void(SL::CNode*)>& f)
{
    std::set<SL::CNode*> seen;
    walk(n, f, seen);
}

// Every parameter of the tree, generator parameters included.
template <class T> std::vector<T*> paramsOf(SL::CNode* root)
{
    std::vector<T*> out;
    auto take = [&](SL::CShaderParam* p)
    {
        if (T* t = dynamic_cast<T*>(p))
            out.push_back(t);
    };
    walk(root,
         [&](SL::CNode* n)
         {
             for (auto& p : n->params)
                 take(p);
             if (n->generator)
             {
                 for (auto& p : n->generator->params)
                     take(p);
                 take(n->generator->matrixParam);
             }
         });
    return out;
}

template <class T> int texturesOf(SL::CNode* root)
{
    int count = 0;
    walk(root,
         [&](SL::CNode* n)
         {
             if (dynamic_cast<T*>(n->texture.get()))
                 ++count;
         });
    return count;
}

// The device textures wrapped in the tree's nodes.
std::vector<Driver3D::CTexture*> wrappedTextures(SL::CNode* root)
{
    std::vector<Driver3D::CTexture*> out;
    walk(root,
         [&](SL::CNode* n)
         {
             if (auto* w = dynamic_cast<SL::CShaderTextureFromPtr*>(n->texture.get()))
                 out.push_back(w->getHeldTexture());
         });
    return out;
}

struct OmniLightShaderTest : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    Util::CSmartPtr<CMaterial> material = new CMaterial;

    static void SetUpTestSuite()
    {
        Engine::registerClasses();
        Driver3D::registerClasses();
    }
    OmniLightShaderTest()
    {
        ctx.setDriver(&driver);
        ctx.pixelShaderLevel = 1;
        ctx.hardwareShadowMaps() = 0;
        material->desc.diffuse = SL::constant(0.5f, 0.5f, 0.5f, 1.f);
    }
    CLightShaderRequest request(int mode = 0)
    {
        CLightShaderRequest r;
        r.material = material;
        r.mode = mode;
        r.vertexFormat = 0;
        return r;
    }
    int compiles() const { return driver.count("compileShader"); }
    void TearDown() override { driver.scriptedCompiles.clear(); }
};

TEST_F(OmniLightShaderTest, ShadowMapModesTakeTheTableSamplesAndAverageThem)
{
    const std::pair<int, int> cases[] = {{4, 1}, {5, 5}, {6, 9}, {7, 13}, {8, 21}};
    for (const auto& [mode, samples] : cases)
    {
        CLightShaderRequest r = request(mode);
        TNodeRef term = buildShadowTerm(&ctx, r);
        ASSERT_TRUE(term) << mode;
        EXPECT_EQ(texturesOf<SL::CShaderTextureShadowMap>(term), samples) << mode;
        // Sample 0 reads at the generator's coordinates; the others carry
        // their table offsets.
        std::set<std::pair<int, int>> offsets;
        for (SL::CShadowMapOffset* o : paramsOf<SL::CShadowMapOffset>(term))
            offsets.insert({o->x, o->y});
        std::set<std::pair<int, int>> expected;
        for (int i = 1; i < samples; ++i)
            expected.insert({ShadowMapTaps[i].x, ShadowMapTaps[i].y});
        EXPECT_EQ(offsets, expected) << mode;
        // The RGB decode: dot3 with (0.125, 1, 0, 0) once per sample.
        int decodes = 0, scale = 0;
        for (SL::CShaderParamConstant* c : paramsOf<SL::CShaderParamConstant>(term))
        {
            if (c->value.x == 0.125f && c->value.y == 1.f)
                ++decodes;
            if (std::fabs(c->value.w - 1.f / float(samples)) < 1e-7f && samples > 1)
                ++scale;
        }
        EXPECT_EQ(decodes, samples) << mode;
        EXPECT_EQ(scale, samples > 1 ? 1 : 0) << mode;
    }
    // Mode 8's offsets in table order, as the table lists them.
    EXPECT_EQ(ShadowMapTaps[13].x, -2);
    EXPECT_EQ(ShadowMapTaps[13].y, 1);
    EXPECT_EQ(ShadowMapTaps[20].x, -2);
    EXPECT_EQ(ShadowMapTaps[20].y, -1);
}

TEST_F(OmniLightShaderTest, HardwareShadowMapsSampleWithoutDecodeOrDepthCompare)
{
    ctx.hardwareShadowMaps() = 1;
    driver.caps.depthTextures = true;
    CLightShaderRequest r = request(5);
    TNodeRef term = buildShadowTerm(&ctx, r);
    ASSERT_TRUE(term);
    EXPECT_EQ(texturesOf<SL::CShaderTextureShadowMap>(term), 5);
    EXPECT_EQ(paramsOf<SL::CShaderParamLocalToSpotShadowMapHW>(term).size(), 5u);
    EXPECT_TRUE(paramsOf<SL::CShaderParamLocalToSpotShadowMapRGB>(term).empty());
    EXPECT_TRUE(paramsOf<SL::CShadowMapViewSpaceGradient>(term).empty());
}

TEST_F(OmniLightShaderTest, ShadowMapOffsetsAreScaledByWInBothForms)
{
    // The lookups divide the coordinates by w: each offset sample adds
    // offset x w (the alpha of the sample's own coordinates), so that it is
    // still a texel offset after the divide. An offset added unscaled would
    // shrink with the depth (w grows with it in both coordinate forms).
    for (bool hw : {false, true})
    {
        ctx.hardwareShadowMaps() = hw ? 1 : 0;
        driver.caps.depthTextures = hw;
        TNodeRef term = buildShadowTerm(&ctx, request(6));
        ASSERT_TRUE(term);
        int scaled = 0, offsets = 0;
        walk(term,
             [&](SL::CNode* n)
             {
                 for (const SL::CNodeInput& in : n->inputs)
                     if (in.node && in.node->kind == SL::NODE_PARAM && !in.node->params.empty() &&
                         dynamic_cast<SL::CShadowMapOffset*>(in.node->params[0].get()))
                     {
                         ++offsets;
                         // The offset's user: offset x alpha(coordinates).
                         ASSERT_EQ(n->kind, SL::NODE_OPERATOR) << hw;
                         ASSERT_EQ(n->op, 0) << hw;
                         ASSERT_EQ(n->inputs.size(), 2u);
                         const SL::CNode* w = n->inputs[1].node;
                         ASSERT_EQ(w->kind, SL::NODE_SINGLE) << hw;
                         ASSERT_EQ(w->valueType, SL::VALUE_ALPHA) << hw;
                         EXPECT_EQ(w->inputs[0].node->kind, SL::NODE_INTERPOLANT) << hw;
                         ++scaled;
                     }
             });
        EXPECT_EQ(offsets, 8) << hw; // mode 6: nine samples, the first without offset
        EXPECT_EQ(scaled, offsets) << hw;
    }
}

TEST_F(OmniLightShaderTest, ModeTwoFactorIsOneWhenEveryChannelIs131)
{
    TNodeRef term = buildShadowTerm(&ctx, request(2));
    ASSERT_TRUE(term);
    EXPECT_EQ(texturesOf<COmniLight::CVBufferShaderTexture>(term), 1);
    // Evaluate the dot4 over its two constants for a texel of 131/255.
    std::vector<Util::CVector4> constants;
    for (SL::CShaderParamConstant* c : paramsOf<SL::CShaderParamConstant>(term))
        constants.push_back(c->value);
    ASSERT_EQ(constants.size(), 2u);
    const Util::CVector4 bias = constants[0].w < 0.f ? constants[0] : constants[1];
    const Util::CVector4 weights = constants[0].w < 0.f ? constants[1] : constants[0];
    const float s = 131.f / 255.f;
    const float v = (s + bias.x) * weights.x + (s + bias.y) * weights.y + (s + bias.z) * weights.z +
                    (s + bias.w) * weights.w;
    EXPECT_NEAR(std::min(1.f, std::max(0.f, v)), 1.f, 1e-5f);
    EXPECT_EQ(term->saturate | 1, 1); // saturated
    // Other modes have no shadow term.
    for (int mode : {0, 1, 3, 9})
        EXPECT_FALSE(buildShadowTerm(&ctx, request(mode))) << mode;
}

TEST_F(OmniLightShaderTest, ColourOffLightMaterialDropsTheLightColour)
{
    CLightShaderRequest r = request(0);
    EXPECT_EQ(paramsOf<SL::CShaderParamLightColor>(buildLitColorTree(&ctx, r)).size(), 1u);
    Util::CSmartPtr<CLightMaterial> lightMaterial = new CLightMaterial(SL::constant(1, 0, 0, 1), false, true);
    r.lightMaterial = lightMaterial;
    TNodeRef tree = buildLitColorTree(&ctx, r);
    EXPECT_TRUE(paramsOf<SL::CShaderParamLightColor>(tree).empty());
}

TEST_F(OmniLightShaderTest, VertexStreamSetupReadsTheNamedSets)
{
    CLightShaderRequest r = request(0);
    r.lightKind = COmniLight::KindSpot;
    TNodeRef plain = buildLitColorTree(&ctx, r);
    EXPECT_FALSE(paramsOf<SL::CShaderParamLocalLight>(plain).empty());
    EXPECT_FALSE(paramsOf<SL::CShaderParamLocalToSpotCubeMap>(plain).empty());

    r.vertexStream.enabled = 1;
    r.vertexStream.lightPosSet = 3;
    r.vertexStream.spotCoordSet = 2;
    TNodeRef tree = buildLitColorTree(&ctx, r);
    EXPECT_TRUE(paramsOf<SL::CShaderParamLocalLight>(tree).empty());
    EXPECT_TRUE(paramsOf<SL::CShaderParamLightColor>(tree).empty());
    EXPECT_TRUE(paramsOf<SL::CShaderParamLocalToSpotCubeMap>(tree).empty());
    std::set<int> sets;
    bool colour1 = false;
    walk(tree,
         [&](SL::CNode* n)
         {
             if (auto* g = dynamic_cast<SL::CTexCoordGenStd*>(n->generator.get()); g && g->kind == 1)
                 sets.insert(g->index);
             colour1 |= n->kind == SL::NODE_VERTEX_COLOR1;
         });
    EXPECT_EQ(sets, (std::set<int>{1, 2})); // counted from 0 in the generators
    EXPECT_TRUE(colour1);
}

TEST_F(OmniLightShaderTest, PixelShader14StaticMeshUsesTheSpecularCubes)
{
    ctx.pixelShaderLevel = 0;
    material->desc.specularOn = 1;
    TNodeRef tree = buildLitColorTree(&ctx, request(0));
    bool powerOneCube = false, table = false;
    for (Driver3D::CTexture* t : wrappedTextures(tree))
    {
        powerOneCube |= t->getShareName() ==
                        Util::CSmartPtr<Driver3D::CTexture>(SL::specularCubeMap(128, 1.f))->getShareName();
        table |= t->getFileName() == "nhk.tga";
    }
    EXPECT_TRUE(powerOneCube);
    EXPECT_FALSE(table);
    EXPECT_EQ(texturesOf<SL::CShaderTextureSpecularCubeMap>(tree), 1);

    // With a specularity node the table is read.
    material->desc.specularityMap = SL::constant(0.5f, 0.5f, 0.5f, 0.5f);
    tree = buildLitColorTree(&ctx, request(0));
    table = false;
    for (Driver3D::CTexture* t : wrappedTextures(tree))
        table |= t->getFileName() == "nhk.tga";
    EXPECT_TRUE(table);
    EXPECT_EQ(texturesOf<SL::CShaderTextureSpecularCubeMap>(tree), 0);
}

TEST_F(OmniLightShaderTest, SpotWithoutTextureKeepsItsSpotTermInAFlagEightClearSlot)
{
    COmniLight light;
    light.kind = COmniLight::KindSpot;
    light.lightingMode = 0;
    SL::CShader* shader = light.getLitShader(material, &ctx, false, true, true, true, false, 0, 0);
    ASSERT_TRUE(shader);
    ASSERT_EQ(material->litMaterials[0].size(), 1u);
    CMaterialBase::CLitMaterial& record = *material->litMaterials[0][0];
    // flags 16 (attenuation) x 9 + mode 0; flag 8 would need a texture.
    EXPECT_EQ(record.shaders[16 * 9].get(), shader);
    EXPECT_FALSE(record.shaders[(16 | 8) * 9]);
    CLightShaderRequest r = request(0);
    r.lightKind = COmniLight::KindSpot;
    EXPECT_EQ(texturesOf<SL::CShaderTextureSpot>(buildLitColorTree(&ctx, r)), 1);
}

TEST_F(OmniLightShaderTest, GetLitShaderSlotsAndCaching)
{
    COmniLight light;
    light.lightingMode = 1;
    light.attenuationOn = 0;
    struct Case
    {
        bool withAmbient, useMode, indirect;
        int skinning, slot;
    };
    const Case cases[] = {
        {false, false, false, 0, 0}, {true, false, false, 0, 9},      {false, true, false, 0, 1},
        {true, true, false, 0, 10},  {false, false, true, 0, 32 * 9}, {true, true, true, 0, 33 * 9 + 1},
        {false, true, false, 1, 1},
    };
    for (const Case& c : cases)
    {
        const int before = compiles();
        SL::CShader* shader = light.getLitShader(material, &ctx, c.withAmbient, true, true, c.useMode,
                                                 c.indirect, 0, c.skinning);
        ASSERT_TRUE(shader);
        auto& list = material->litMaterials[c.skinning];
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->light.get(), static_cast<Util::CObsPtrTarget*>(&light));
        EXPECT_EQ(list[0]->shaders[c.slot].get(), shader) << c.slot;
        EXPECT_GT(compiles(), before);
        // Built once per slot.
        const int after = compiles();
        EXPECT_EQ(light.getLitShader(material, &ctx, c.withAmbient, true, true, c.useMode, c.indirect, 0,
                                     c.skinning),
                  shader);
        EXPECT_EQ(compiles(), after);
    }
    // A second light gets its own record.
    COmniLight other;
    other.getLitShader(material, &ctx, false, true, true, false, false, 0, 0);
    EXPECT_EQ(material->litMaterials[0].size(), 2u);
    // Unlit requests return the material's own shaders.
    EXPECT_EQ(light.getLitShader(material, &ctx, true, false, true, true, false, 0, 0),
              material->getLightMapShader(&ctx, 0, 0));
    EXPECT_EQ(light.getLitShader(material, &ctx, true, false, true, true, true, 0, 0),
              material->getIndirectLightShader(&ctx, 0, 0, true));
}

TEST_F(OmniLightShaderTest, ShadowMapShaderSplitsWhenItsOnePassBuildFails)
{
    using P = SL::CShaderShadeTree;
    auto passHas = [](SL::CShader* s, int pass) { return static_cast<P*>(s)->passes[pass].hasProgram(); };
    // Each pass compiles a vertex then a pixel program; a failed vertex
    // program ends its pass. Successes carry text so that passes hold programs.
    auto script = [&](std::initializer_list<bool> outcomes)
    {
        driver.scriptedCompiles.clear();
        for (bool ok : outcomes)
        {
            CRecordingDriver::CCompileOutcome o;
            o.succeeds = ok;
            o.error = "too many instructions";
            o.result.assembly = "vs.1.1";
            driver.scriptedCompiles.push_back(o);
        }
    };
    Util::CSmartPtr<SL::CNode> lightMap = SL::constant(0.2f, 0.2f, 0.2f, 1.f);
    CLightShaderRequest r = request(6);
    r.lightMapTree = lightMap;

    // The one-pass no-fog pass fails; the split's ten compiles succeed.
    script({false, true, true, true, true, true, true, true, true, true, true, true, true});
    TShaderRef out;
    buildLitShader(out, &ctx, r);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->hasOverridePass());
    EXPECT_TRUE(out->hasAlternatePasses());
    EXPECT_TRUE(passHas(out, P::PASS_ALTERNATE_NO_FOG));
    EXPECT_TRUE(passHas(out, P::PASS_NO_FOG));
    EXPECT_EQ(out->getOverrideStateBlock().colorWriteMask, 8);
    EXPECT_FALSE(out->getOverrideStateBlock().isDepthWriteEnabled());
    EXPECT_EQ(out->getOverrideStateBlock().cullMode, 1);
    EXPECT_TRUE(driver.scriptedCompiles.empty());

    // Modes 0 to 2 are never split: three compiles, no override pass.
    for (int mode : {0, 1, 2})
    {
        script({false, true, true, true, true, true, true, true});
        CLightShaderRequest simple = request(mode);
        simple.lightMapTree = lightMap;
        TShaderRef one;
        buildLitShader(one, &ctx, simple);
        EXPECT_FALSE(one->hasOverridePass()) << mode;
        EXPECT_FALSE(passHas(one, P::PASS_NO_FOG)) << mode;
        EXPECT_TRUE(passHas(one, P::PASS_FOG)) << mode;
        EXPECT_EQ(driver.scriptedCompiles.size(), 5u) << mode;
    }

    // The override pass of the split fails: the one-pass result stays.
    script({false, true, true, true, true, true, true, false, true, true, true, true, true});
    TShaderRef kept;
    buildLitShader(kept, &ctx, r);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->hasOverridePass());
    EXPECT_FALSE(kept->hasAlternatePasses());
    EXPECT_FALSE(passHas(kept, P::PASS_NO_FOG));
    EXPECT_TRUE(passHas(kept, P::PASS_FOG));
}

TEST_F(OmniLightShaderTest, OnePassShaderCullsByTwoSidednessWithoutDepthWrites)
{
    for (int twoSided : {0, 1})
    {
        material->desc.doubleSided = uint8_t(twoSided);
        TShaderRef out;
        EXPECT_TRUE(buildLitShadeTree(out, &ctx, request(0)));
        for (int noFog : {0, 1})
        {
            const Driver3D::CStateBlock& b = out->getStateBlock(noFog);
            EXPECT_EQ(b.cullMode, twoSided ? 2 : 1);
            EXPECT_FALSE(b.isDepthWriteEnabled());
        }
    }
}

TEST_F(OmniLightShaderTest, LightPassStateBlockTable)
{
    struct Case
    {
        bool first;
        int passKind;
        bool modeOne, hasLight;
        bool blend;
        int src, dst;
        bool stencil;
    };
    const Case cases[] = {
        {true, 0, false, true, false, 1, 0, false},  {false, 0, false, true, true, 1, 1, false},
        {true, 1, false, true, true, 7, 0, false},   {false, 1, false, true, true, 7, 1, false},
        {true, 0, true, true, false, 1, 0, true},    {true, 0, true, false, false, 1, 0, false},
        {false, 0, false, false, true, 1, 1, false},
    };
    TShaderRef shader;
    buildLitShadeTree(shader, &ctx, request(0));
    for (bool fog : {false, true})
        for (const Case& c : cases)
        {
            Driver3D::CStateBlock& b = shader->getStateBlock(fog ? 0 : 1);
            b.enableDepthWrite(true);
            b.depthBias = 0.5f;
            b.zFunc = 4;
            setupLightPassStateBlock(shader, fog, c.first, c.passKind, c.modeOne, c.hasLight);
            EXPECT_EQ(b.isBlendingEnabled(), c.blend);
            EXPECT_EQ(b.getSrcBlend(), c.src);
            EXPECT_EQ(b.getDstBlend(), c.dst);
            EXPECT_EQ(b.isStencilEnabled(), c.stencil);
            if (c.stencil)
            {
                EXPECT_EQ(b.stencilFunc, 2);
                EXPECT_EQ(b.stencilRef, 0);
            }
            EXPECT_FALSE(b.isDepthWriteEnabled());
            EXPECT_EQ(b.zFunc, 2);
            EXPECT_EQ(b.depthBias, 0.f);
        }
}

TEST_F(OmniLightShaderTest, RowShaderIsBuiltOncePerSlot)
{
    TShaderRef slot;
    CLightShaderRequest r = request(0);
    r.vertexStream.enabled = 1;
    r.vertexStream.lightPosSet = 1;
    SL::CShader* first = getOmniLightR200Shader(slot, &ctx, r);
    ASSERT_TRUE(first);
    const int after = compiles();
    EXPECT_EQ(getOmniLightR200Shader(slot, &ctx, r), first);
    EXPECT_EQ(compiles(), after);
}
} // namespace
