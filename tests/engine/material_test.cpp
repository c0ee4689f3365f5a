// Materials against the recording fake: stored forms, identity, the trees
// (by structure and by generated HLSL), the getters' state blocks, the
// caches and their release, the layers and the probe lookup.
#include "driver3d/driver_loader.h"
#include "driver3d/texture_3d_bitmap.h"
#include "engine/engine_shader_params.h"
#include "engine/material.h"
#include "engine/probe_instance_base.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/light_params.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/sl_util.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// Each test gets a fresh recording driver and a context bound to it. Tests look at a material from
// two sides: the node trees and state blocks it builds, and the program text that reached the
// driver's recorded compile calls.
struct MaterialTest : ::testing::Test
{
    // Declared before ctx, so it is destroyed after it: the context keeps working with this
    // driver's address until its own destructor has run.
    CRecordingDriver driver;
    CSceneRenderContext ctx;

    // Runs once before the first test of the suite. Creating a class by name and reading stored
    // object pointers both go through the class registry, so registration has to come first.
    static void SetUpTestSuite()
    {
        Engine::registerClasses();
        Driver3D::registerClasses();
    }
    MaterialTest()
    {
        ctx.setDriver(&driver);
        // Level 1 is the profile most trees here are checked under; NormalTreeUnderBothProfiles
        // sets 0 itself to reach the other branch.
        ctx.pixelShaderLevel = 1;
    }

    // True when a compile call carried this pixel program.
    bool compiled(const std::string& pixelText) const
    {
        // A plain substring search over the recorded calls, so a whole pixel program or a single
        // line of vertex code can be looked for. The calls pile up for the length of a test; one
        // that compiles several materials has to clear driver.calls in between, or an earlier
        // compile can satisfy a later check.
        return std::any_of(driver.calls.begin(), driver.calls.end(),
                           [&](const std::string& c) { return c.find(pixelText) != std::string::npos; });
    }
    // Generates the HLSL for a tree with the context's current shader level, so the expected text
    // is comparable with what a getter compiled under that same level. The options leave skinning
    // off. The root is not owned here: callers keep it in a TNodeRef.
    std::string pixelText(SL::CNode* root, uint32_t format = 0)
    {
        SL::CShaderBuildOptions options;
        options.ps20 = ctx.pixelShaderLevel;
        options.texCoordFormat = format;
        return SL::generatePrograms(root, false, options).pixel;
    }
};

// Takes ints so that hex values, character literals and small numbers can be mixed in one list
// without narrowing errors; each is cut to its low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(uint8_t(b));
    return out;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Low byte first, as the stored form has it: 2 becomes 02 00 00 00. The top byte needs no mask
// because v is unsigned and the shift leaves 8 bits.
std::vector<uint8_t> le32(uint32_t v)
{
    return bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24)});
}

// The cast is unchecked, so this may be used just for shaders built from a tree. The result refers
// into the shader, and writing through it changes the cached shader itself.
Driver3D::CStateBlock& block(SL::CShader* shader, int pass)
{
    return static_cast<SL::CShaderShadeTree*>(shader)->passes[pass].stateBlock;
}

// Gives null for a null node, a node of another kind or one without parameters. A dynamic_cast of
// that null is null again, so callers can cast first and assert once. The node keeps ownership of
// the parameter.
SL::CShaderParam* paramOf(SL::CNode* n)
{
    return n && n->kind == SL::NODE_PARAM && !n->params.empty() ? n->params[0].get() : nullptr;
}
} // namespace

// ---- stored forms

TEST_F(MaterialTest, MatbAndMatlBytes)
{
    CMaterial m;
    m.probeName = "pr";
    m.spareIndex = 7;
    m.lightMapSet = 2;
    // The base record starts with four tag bytes and a one-byte version, here 1.
    std::vector<uint8_t> matb = bytes({0x62, 0x74, 0x61, 0x6D, 1});
    // A string is a 32-bit length and then its characters without a terminator: 2, 'p', 'r'.
    append(matb, le32(2));
    append(matb, bytes({'p', 'r'}));
    // A null object pointer takes eight zero bytes, which is why the three light maps below take
    // 24.
    append(matb, std::vector<uint8_t>(8, 0)); // null texture
    append(matb, le32(7));
    append(matb, le32(2));
    append(matb, std::vector<uint8_t>(24, 0)); // three null light maps
    // The outer record is a bare tag in front of the base record, with no version of its own. The
    // single version byte therefore sits at offset 4 + 4 = 8, which
    // BadRecordsAreRefusedAndChangeNothing relies on.
    std::vector<uint8_t> matl = bytes({0x6C, 0x74, 0x61, 0x6D});
    append(matl, matb);
    EXPECT_EQ(matl, EngineTest::writeBytes(m));

    CNullMaterial null;
    null.probeName = "pr";
    null.spareIndex = 7;
    null.lightMapSet = 2;
    EXPECT_EQ(matb, EngineTest::writeBytes(null)) << "a null material writes no tag of its own";

    // The stored values 7 and 2 differ from the default -1 of both fields, so a reader that
    // skipped them would fail here.
    CMaterial back;
    EngineTest::readBytes(back, matl);
    EXPECT_EQ("pr", back.probeName);
    EXPECT_EQ(7, back.spareIndex);
    EXPECT_EQ(2, back.lightMapSet);
}

TEST_F(MaterialTest, VersionZeroLeavesNoLightMaps)
{
    // Version 0 ends after the spare index: there is no light-map set and no light-map pointers to
    // read.
    std::vector<uint8_t> v0 = bytes({0x6C, 0x74, 0x61, 0x6D, 0x62, 0x74, 0x61, 0x6D, 0});
    append(v0, le32(1));
    append(v0, bytes({'x'}));
    append(v0, std::vector<uint8_t>(8, 0));
    append(v0, le32(3));
    CMaterial m;
    // Set beforehand so that the -1 expected below has to come from the reader resetting the
    // field, not from the constructor.
    m.lightMapSet = 5;
    EngineTest::readBytes(m, v0);
    EXPECT_EQ("x", m.probeName);
    EXPECT_EQ(3, m.spareIndex);
    EXPECT_EQ(-1, m.lightMapSet);
    for (auto& map : m.lightMaps)
        EXPECT_EQ(nullptr, map.get());
}

TEST_F(MaterialTest, BadRecordsAreRefusedAndChangeNothing)
{
    CMaterial source;
    source.probeName = "keep";
    const std::vector<uint8_t> good = EngineTest::writeBytes(source);

    std::vector<uint8_t> newer = good;
    // Offset 8 is the version byte, after the two four-byte tags. 2 is one above the version that
    // is written.
    newer[8] = 2;
    // Cuts into the last light-map pointer, leaving 5 of its 8 bytes. The fields before it are
    // complete, so a reader that assigned them as it went would already have changed the material
    // when it threw.
    std::vector<uint8_t> shortRecord(good.begin(), good.end() - 3);
    // A texture pointer naming a shader parameter.
    Util::CMemoryStream out(true);
    // The record is written by hand in the order of the stored form and stops at the texture
    // pointer, since reading is expected to fail on the class of the object found there.
    out.serialTag(CMaterial::Tag);
    out.serialTag(CMaterialBase::Tag);
    out.serialVersion(1);
    std::string name = "keep";
    out.serialString(name);
    Util::CSmartPtr<SL::CShaderParam> wrong(new SL::CShaderParamConstant);
    out.serialPtr(wrong);
    const std::vector<uint8_t> wrongClass = out.getBuffer();

    // One object takes all three failing reads in turn. The records carry the name "keep", so the
    // old name "before" at the end shows that nothing read before a failure was kept.
    CMaterial m;
    m.probeName = "before";
    EXPECT_THROW(EngineTest::readBytes(m, newer), Util::EVersionException);
    EXPECT_THROW(EngineTest::readBytes(m, shortRecord), Util::EStreamEndOfData);
    EXPECT_THROW(EngineTest::readBytes(m, wrongClass), Util::EStreamFormat);
    EXPECT_EQ("before", m.probeName);
}

TEST_F(MaterialTest, ClassIdentityAndCreationByName)
{
    CMaterial m;
    CNullMaterial n;
    // The ids are compared with literal numbers, so a change to either one fails here, even if it
    // still agrees with itself across a write and a read.
    EXPECT_EQ(0x7B8C321363EF1143ull, m.getClassId());
    EXPECT_EQ(0x27B73A644C3F52CFull, n.getClassId());
    EXPECT_EQ("CMaterial", m.getClassName());
    EXPECT_EQ("CNullMaterial", n.getClassName());
    for (const char* name : {"CMaterial", "CNullMaterial"})
    {
        Util::IStreamable* made = Util::createClassInstance(name);
        ASSERT_NE(nullptr, made) << name;
        EXPECT_EQ(name, made->getClassName());
        // Takes the new object over and releases it at the end of the iteration. The cast gives
        // null if the registered class is not a material, which the next check reports.
        Util::CSmartPtr<CMaterialBase> hold(dynamic_cast<CMaterialBase*>(made));
        EXPECT_TRUE(hold);
    }
}

TEST_F(MaterialTest, DescriptionDefaults)
{
    CMaterialDesc d;
    EXPECT_EQ(1, d.lighted);
    EXPECT_EQ(128, d.alphaTestThreshold);
    EXPECT_EQ(15, d.colorWriteMask);
    EXPECT_EQ(1, d.srcBlend);
    EXPECT_EQ(1, d.dstBlend);
    EXPECT_EQ(0, d.blendOp);
    EXPECT_EQ(0.5f, d.specularity);
    EXPECT_EQ(0, d.reflection.on);
    EXPECT_EQ(0.f, d.reflection.opacity);
    EXPECT_EQ(0, d.customEnvMapGlossMode);
    EXPECT_EQ(0.f, d.chromaticAberration);
    CMaterial m;
    // -1 is the unset value of the set index: UsesLightMap expects no light map for it, while 0 is
    // a valid set.
    EXPECT_EQ(-1, m.lightMapSet);
    EXPECT_EQ(-1, m.spareIndex);
}

// ---- identity, clone, settings

TEST_F(MaterialTest, EqualityAndClone)
{
    // Equality is refused even for a material against itself, so equals cannot be used to find
    // duplicates among CMaterial objects; hasSameSettings is the comparison that succeeds for a
    // clone.
    CMaterial a, b;
    EXPECT_FALSE(a.equals(b)) << "two CMaterial are never equal";
    EXPECT_FALSE(a.equals(a));

    // Null materials do compare by value: a different probe name or spare index makes them
    // unequal, and so does a different class.
    CNullMaterial n1, n2;
    EXPECT_TRUE(n1.equals(n2));
    n2.probeName = "other";
    EXPECT_FALSE(n1.equals(n2));
    CNullMaterial n3;
    n3.spareIndex = 4;
    EXPECT_FALSE(n1.equals(n3));
    EXPECT_FALSE(n1.equals(a)) << "class ids differ";

    n2.lightMapSet = 1;
    // Cloning a null material gives a default one: the name "other" and set 1 of the source come
    // back as an empty name and -1.
    Util::CSmartPtr<CMaterialBase> nullClone(n2.clone());
    EXPECT_EQ("", nullClone->probeName);
    EXPECT_EQ(-1, nullClone->lightMapSet);
    EXPECT_EQ("CNullMaterial", nullClone->getClassName());

    a.probeName = "p";
    a.lightMapSet = 2;
    a.desc.doubleSided = 1;
    a.desc.diffuse = SL::constant(1, 0, 0, 1);
    Util::CSmartPtr<CMaterialBase> copy(a.clone());
    EXPECT_TRUE(copy->hasSameSettings(a));
    EXPECT_EQ(1, copy->getDescription(&ctx).doubleSided);
    // The clone shares the node by pointer and does not copy the tree, so a change made inside
    // that node shows in both materials.
    EXPECT_EQ(a.desc.diffuse.get(), copy->getDescription(&ctx).diffuse.get());
}

TEST_F(MaterialTest, LayerExtent)
{
    // The expected extent is the largest of 0 and the lastFloat of the layers that are both
    // switched on and asked for. The first row gives max(0.3, 1.5) = 1.5; without refraction the
    // second gives 0.3; the negative -0.5 is raised to 0; in the last row 9 is ignored because
    // refraction is off. Exact comparison works because one of the inputs comes back unchanged.
    struct Case
    {
        uint8_t reflOn;
        float bump;
        uint8_t refrOn;
        float ior;
        bool withRefl, withRefr;
        float expected;
    } cases[] = {
        {1, 0.3f, 1, 1.5f, true, true, 1.5f}, {1, 0.3f, 1, 1.5f, true, false, 0.3f},
        {1, 0.3f, 1, 0.2f, true, true, 0.3f}, {1, -0.5f, 0, 0.f, true, true, 0.f},
        {0, 0.3f, 1, 1.2f, true, false, 0.f}, {0, 0.f, 1, 1.2f, false, true, 1.2f},
        {1, 0.3f, 0, 9.f, true, true, 0.3f},
    };
    for (const Case& c : cases)
    {
        CMaterialDesc d;
        d.reflection.on = c.reflOn;
        d.reflection.lastFloat = c.bump;
        d.refraction.on = c.refrOn;
        d.refraction.lastFloat = c.ior;
        EXPECT_EQ(c.expected, d.getLayerExtent(c.withRefl, c.withRefr))
            << int(c.reflOn) << " " << c.bump << " " << int(c.refrOn) << " " << c.ior;
    }
}

TEST_F(MaterialTest, UsesLightMap)
{
    // Either condition is enough: a set index of 0 or more, or an ambient node with no set at all.
    CMaterial m;
    EXPECT_FALSE(m.usesLightMap(&ctx));
    m.lightMapSet = 0;
    EXPECT_TRUE(m.usesLightMap(&ctx));
    m.lightMapSet = -1;
    m.desc.ambient = SL::constant(1, 1, 1, 1);
    EXPECT_TRUE(m.usesLightMap(&ctx));
}

// ---- trees

TEST_F(MaterialTest, RadiosityBasisIsOrthonormal)
{
    const Util::CVector* b = radiosityBasis();
    const float eps = 1e-6f; // single-precision rounding of the square roots
    // These single components fix which way the three vectors point. The loop below would accept a
    // rotated, mirrored or reordered basis just as well.
    EXPECT_NEAR(-1.f / std::sqrt(6.f), b[0].x, eps);
    EXPECT_NEAR(1.f / std::sqrt(2.f), b[0].y, eps);
    EXPECT_NEAR(-1.f / std::sqrt(2.f), b[1].y, eps);
    EXPECT_NEAR(std::sqrt(2.f / 3.f), b[2].x, eps);
    // All nine dot products: 1 for a vector with itself, 0 for two different ones.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(i == j ? 1.f : 0.f, b[i].x * b[j].x + b[i].y * b[j].y + b[i].z * b[j].z, eps);
}

TEST_F(MaterialTest, LightMapTreeWithThreeMaps)
{
    CMaterial m;
    m.desc.normal = SL::constant(0.5f, 0.5f, 1.f, 1.f);
    m.lightMapSet = 1;
    for (auto& map : m.lightMaps)
        map = new Driver3DTest::CFakeRenderTarget2D(0, 1, 1, "lm"); // any 2-D texture
    TNodeRef t(m.buildLightMapTree(&ctx));
    ASSERT_TRUE(t);
    // t = mad(w2, lm2, mad(w1, lm1, mul(w0, lm0)))
    const Util::CVector* basis = radiosityBasis();
    // Walks from the outermost operator inwards. Map 2 is added last and so sits on top; input 2
    // of a mad holds the sum so far, and the innermost step is a plain multiply (operator 0)
    // because there is nothing to add to yet.
    SL::CNode* level = t;
    for (int i = 2; i >= 0; --i)
    {
        ASSERT_EQ(SL::NODE_OPERATOR, level->kind);
        EXPECT_EQ(i == 0 ? 0 : 6, level->op) << "step " << i;
        SL::CNode* w = level->inputs[0].node;
        EXPECT_EQ(3, w->op) << "dot3";
        // Compares node addresses: the weights must share the description's normal node, not use a
        // copy of it.
        EXPECT_EQ(m.desc.normal.get(), w->inputs[0].node.get());
        auto* c = dynamic_cast<SL::CShaderParamConstant*>(paramOf(w->inputs[1].node));
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(Util::CVector4(basis[i].x, basis[i].y, basis[i].z, 1.f), c->value);
        SL::CNode* tex = level->inputs[1].node;
        EXPECT_EQ(SL::NODE_TEXTURE, tex->kind);
        auto* gen = dynamic_cast<SL::CTexCoordGenStd*>(tex->generator.get());
        ASSERT_NE(nullptr, gen);
        EXPECT_EQ(1, gen->kind);
        // The coordinate index expected here is the lightMapSet of 1 chosen above.
        EXPECT_EQ(1, gen->index);
        auto* held = dynamic_cast<SL::CShaderTextureFromPtr*>(tex->texture.get());
        ASSERT_NE(nullptr, held);
        EXPECT_EQ(m.lightMaps[i].get(), held->getHeldTexture());
        if (i > 0)
            level = level->inputs[2].node;
    }
    std::string pixel = pixelText(t);
    // Counts from the body of main onwards, so text that the generator puts before it cannot add
    // to the count. Three maps need one multiply and two mads.
    pixel = pixel.substr(pixel.find("PS_OUTPUT main("));
    size_t mads = 0;
    for (size_t at = pixel.find("mad("); at != std::string::npos; at = pixel.find("mad(", at + 1))
        ++mads;
    EXPECT_EQ(2u, mads) << pixel;

    // Without light map 2: the first light map alone, then the ambient factor.
    m.lightMaps[2] = nullptr;
    m.desc.precomputedAmbientFactor = SL::constant(0.5f, 0.5f, 0.5f, 1.f);
    // Map 1 is still set but takes no part: the missing third map alone switches the tree to the
    // single-map form, which has no dot products with the basis.
    TNodeRef alone(m.buildLightMapTree(&ctx));
    EXPECT_EQ(0, alone->op);
    EXPECT_EQ(m.desc.precomputedAmbientFactor.get(), alone->inputs[1].node.get());
    auto* held = dynamic_cast<SL::CShaderTextureFromPtr*>(alone->inputs[0].node->texture.get());
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(m.lightMaps[0].get(), held->getHeldTexture());
}

TEST_F(MaterialTest, IndirectSumOrder)
{
    CMaterial m;
    m.desc.indirectLightingFactor = SL::constant(0.5f, 0.5f, 0.5f, 1.f);
    TNodeRef t(m.buildIndirectLightTree(&ctx, true));
    // t = mul(mul(sum, factor node), IndirectLightFactor)
    ASSERT_EQ(0, t->op);
    EXPECT_NE(nullptr, dynamic_cast<SL::CShaderParamIndirectLightFactor*>(paramOf(t->inputs[1].node)));
    SL::CNode* scaled = t->inputs[0].node;
    EXPECT_EQ(m.desc.indirectLightingFactor.get(), scaled->inputs[1].node.get());
    // Walk the sums down the left side: the last term added comes first.
    std::vector<std::string> order;
    std::vector<bool> negated;
    SL::CNode* sum = scaled->inputs[0].node;
    // Checks one product and notes which colour it uses and whether its normal component is
    // negated. Both lists are filled in the order of the walk, outermost first, and are reversed
    // together afterwards.
    auto record = [&](SL::CNode* term)
    {
        EXPECT_EQ(0, term->op);
        EXPECT_EQ(1, term->saturate) << "products are saturated";
        order.push_back(paramOf(term->inputs[1].node)->getClassName());
        negated.push_back(term->inputs[0].node->negate != 0);
    };
    // Stops at the innermost sum, whose left input is a product and no longer a sum. With six
    // terms there are five sums: the loop records four terms, and the two calls after it record
    // the second and then the first.
    while (sum->op == 1 && sum->inputs[0].node->op == 1)
    {
        EXPECT_EQ(0, sum->saturate) << "sums are not";
        record(sum->inputs[1].node);
        sum = sum->inputs[0].node;
    }
    record(sum->inputs[1].node);
    record(sum->inputs[0].node);
    std::reverse(order.begin(), order.end());
    std::reverse(negated.begin(), negated.end());
    const std::vector<std::string> expected = {
        "CShaderParamIndirectLightXNeg", "CShaderParamIndirectLightXPos", "CShaderParamIndirectLightYNeg",
        "CShaderParamIndirectLightYPos", "CShaderParamIndirectLightZNeg", "CShaderParamIndirectLightZPos"};
    EXPECT_EQ(expected, order);
    // Together with the saturated products this picks one colour per axis. For a normal component
    // of 1 the XNeg term is 1 times its colour, while the XPos term is -1 times its colour and
    // saturates to 0.
    EXPECT_EQ((std::vector<bool>{false, true, false, true, false, true}), negated);
}

TEST_F(MaterialTest, IndirectTreeWithoutTangentsUsesTheVertexNormal)
{
    CMaterial m;
    m.desc.normal = SL::constant(0.5f, 0.5f, 1.f, 1.f);
    // Without tangents no normal tree is built, even though the material has a normal map; callers
    // have to accept null.
    EXPECT_EQ(nullptr, TNodeRef(m.buildNormalTree(&ctx, false)).get());
    TNodeRef withMap(m.buildIndirectLightTree(&ctx, false));
    CMaterial plain;
    TNodeRef withoutMap(plain.buildIndirectLightTree(&ctx, true));
    // The two trees are separate objects, so they are compared by the HLSL they generate. Equal
    // text means the normal map left no trace in the program.
    EXPECT_EQ(pixelText(withoutMap), pixelText(withMap));
}

TEST_F(MaterialTest, NormalTreeUnderBothProfiles)
{
    CMaterial m;
    m.desc.normal = SL::constant(0.5f, 0.5f, 1.f, 1.f);
    TNodeRef ps20(m.buildNormalTree(&ctx, true));
    EXPECT_NE(std::string::npos, pixelText(ps20).find("normalize(")) << pixelText(ps20);

    // Level 0 replaces the normalize call by a lookup in a cube map that holds unit vectors as
    // colours. Colours run from 0 to 1, so the result needs biasX2, 2 * (c - 0.5), to get back to
    // -1 to 1.
    ctx.pixelShaderLevel = 0;
    TNodeRef ps14(m.buildNormalTree(&ctx, true));
    EXPECT_EQ(1, ps14->biasX2);
    SL::CNode* lookup = ps14->inputs[0].node;
    EXPECT_EQ(SL::NODE_TEX_LOOKUP, lookup->kind);
    auto* held = dynamic_cast<SL::CShaderTextureFromPtr*>(lookup->texture.get());
    ASSERT_NE(nullptr, held);
    EXPECT_EQ("normalizerCubeMap:128", held->getHeldTexture()->getShareName());
    // n = mad(green(N), B, mad(red(N), T, mul(blue(N), normal)))
    SL::CNode* n = lookup->inputs[0].node;
    EXPECT_EQ(6, n->op);
    // The bitangent is computed from normal and tangent, so the tree needs no third direction from
    // the vertex stream.
    EXPECT_EQ(13, n->inputs[1].node->op) << "B = cross(N, T)";
    EXPECT_EQ(6, n->inputs[2].node->op);
    EXPECT_EQ(0, n->inputs[2].node->inputs[2].node->op);
}

TEST_F(MaterialTest, SkinningBlock)
{
    // With skinning 0 the options must stay untouched, even when normals are asked for.
    SL::CShaderBuildOptions none;
    buildSkinningVertexCode(0, none, true);
    EXPECT_TRUE(none.preShaderCode.empty());
    EXPECT_TRUE(none.preShaderParams.empty());

    for (bool withNormal : {false, true})
    {
        SL::CShaderBuildOptions o;
        o.skinning = 1;
        buildSkinningVertexCode(1, o, withNormal);
        const std::string& code = o.preShaderCode;
        // Guards the two reads below: code[0] and the substr at size - 2 both need at least that
        // much text.
        ASSERT_GE(code.size(), 2u);
        // The braces give the code its own scope, so locals such as weight0 and bone0 do not clash
        // with names in the rest of the vertex program.
        EXPECT_EQ('{', code[0]);
        EXPECT_EQ("}\n", code.substr(code.size() - 2));
        // These must appear in this order: weights and bones are set before the blended position
        // uses them, and the position is written back last. The vertex carries three weights; the
        // fourth is what is left to 1, so weights 0.5, 0.25 and 0.125 give 0.125.
        const std::vector<std::string> inOrder = {"weight0 = vertex.SkinWeight[0]",
                                                  "weight1 = vertex.SkinWeight[1]",
                                                  "weight2 = vertex.SkinWeight[2]",
                                                  "weight3 = 1.0 - (weight0 + weight1 + weight2)",
                                                  "bone0 = BoneMatrixArray[vertex.SkinPalette.x]",
                                                  "bone3 = BoneMatrixArray[vertex.SkinPalette.w]",
                                                  "skinnedPos = weight0 * mul(bone0, vertex.Position)",
                                                  "vertex.Position.x = skinnedPos.x",
                                                  "vertex.Position.z = skinnedPos.z"};
        // Each search starts where the last match was found, so a line that is present but too
        // early counts as missing.
        size_t at = 0;
        for (const std::string& s : inOrder)
        {
            const size_t found = code.find(s, at);
            EXPECT_NE(std::string::npos, found) << s;
            if (found != std::string::npos)
                at = found;
        }
        EXPECT_EQ(withNormal, code.find("vertex.Normal = normalize(") != std::string::npos);
        EXPECT_EQ(withNormal, code.find("vertex.Tangent = normalize(") != std::string::npos);
        // The generated code refers to BoneMatrixArray without declaring it; this entry is what
        // lets the shader declare and bind it.
        ASSERT_EQ(1u, o.preShaderParams.size());
        EXPECT_EQ("BoneMatrixArray", o.preShaderParams[0].first);
        EXPECT_NE(nullptr, dynamic_cast<SL::CShaderParamBoneArray*>(o.preShaderParams[0].second.get()));
    }
}

TEST_F(MaterialTest, SkinnedShaderBindsTheBoneArray)
{
    CMaterial m;
    m.desc.emissive = SL::constant(1, 1, 1, 1);
    driver.compileUnknownSucceeds = false; // compile through scripted results below
    CRecordingDriver::CCompileOutcome vertex, pixel;
    vertex.result.assembly = "vs_1_1";
    // First register 8 and 120 registers: 40 bones of three rows each, as the declaration float3x4
    // BoneMatrixArray[40] needs.
    vertex.result.constants["BoneMatrixArray"] = {8, 120};
    // The shader has two passes, and each compiles its vertex program and then its pixel program.
    // The queue must hold its four results in that order.
    for (int i = 0; i < 2; ++i)
    {
        driver.scriptedCompiles.push_back(vertex);
        driver.scriptedCompiles.push_back(pixel);
    }
    SL::CShader* s = m.getLightMapShader(&ctx, 0, 1);
    auto& pass = static_cast<SL::CShaderShadeTree*>(s)->passes[SL::CShaderShadeTree::PASS_NO_FOG];
    EXPECT_TRUE(compiled("float3x4 BoneMatrixArray[40];"));
    EXPECT_TRUE(compiled("float3x4 bone0 = BoneMatrixArray[vertex.SkinPalette.x];"));
    ASSERT_EQ(1u, pass.vertexBindings.size());
    // The register comes from the scripted constant table, so this shows that the binding follows
    // the compiler's result.
    EXPECT_EQ(8, pass.vertexBindings[0].firstRegister);
    EXPECT_NE(nullptr, dynamic_cast<SL::CShaderParamBoneArray*>(pass.vertexBindings[0].param.get()));
}

TEST_F(MaterialTest, LightMapShaderFallsBackToEmissiveOrBlack)
{
    CMaterial m;
    // A visible diffuse colour without any light map: it must not reach the program, which falls
    // back to black.
    m.desc.diffuse = SL::constant(0.2f, 0.2f, 0.2f, 1.f);
    m.getLightMapShader(&ctx, 0, 0);
    TNodeRef black(SL::constant(0, 0, 0, 0));
    EXPECT_TRUE(compiled(pixelText(black)));

    CMaterial e;
    e.desc.emissive = SL::vertexColor0();
    // Drops the first material's compiles so that they cannot satisfy the check on the second.
    driver.calls.clear();
    e.getLightMapShader(&ctx, 0, 0);
    EXPECT_TRUE(compiled(pixelText(e.desc.emissive)));
}

// ---- state blocks and caches

TEST_F(MaterialTest, GetterStateBlocks)
{
    // One row per getter and setting. The light-map and indirect getters keep depth writes off,
    // the first even with forceZWrite; blended writes depth when forceZWrite is set; masked writes
    // it without being asked. A mask node turns the alpha test on with the reference passed in the
    // call, 77; without one the description decides, with its threshold of 60. Where alphaOn is
    // false the reference is not compared.
    struct Case
    {
        const char* getter;
        uint8_t doubleSided, forceZ, alphaTest;
        bool withMask;
        int cull;
        bool depthWrite, blending, alphaOn;
        int alphaRef;
    } cases[] = {
        {"lightmap", 0, 1, 0, false, Driver3D::CULL_CCW, false, false, false, 128},
        {"lightmap", 1, 0, 0, false, Driver3D::CULL_NONE, false, false, false, 128},
        {"indirect", 1, 0, 1, false, Driver3D::CULL_NONE, false, false, true, 60},
        {"blended", 0, 1, 0, false, Driver3D::CULL_CCW, true, true, false, 128},
        {"blended", 1, 0, 0, false, Driver3D::CULL_NONE, false, true, false, 128},
        {"masked", 0, 0, 0, false, Driver3D::CULL_CCW, true, false, false, 60},
        {"masked", 0, 0, 0, true, Driver3D::CULL_CCW, true, false, true, 77},
        {"masked", 1, 0, 1, false, Driver3D::CULL_NONE, true, false, true, 60},
    };
    for (const Case& c : cases)
    {
        CMaterial m;
        m.desc.doubleSided = c.doubleSided;
        m.desc.forceZWrite = c.forceZ;
        m.desc.alphaTest = c.alphaTest;
        m.desc.alphaTestThreshold = 60;
        if (c.alphaRef == 128)
            m.desc.alphaTestThreshold = 128;
        m.desc.srcBlend = Driver3D::BF_SRCALPHA;
        m.desc.dstBlend = Driver3D::BF_INVSRCALPHA;
        // Not the default 0, so the check below shows that the operation was taken from the
        // description.
        m.desc.blendOp = 2;
        m.desc.diffuse = SL::constant(1, 1, 1, 1);
        // Held here so that the node outlives the call. It is wrapped in alpha because an rgb mask
        // would fall back to the plain masked shader, as MaskedRulesKeptAsDesigned checks.
        TNodeRef mask(SL::alpha(SL::constant(1, 1, 1, 0.5f)));
        const std::string g = c.getter;
        SL::CShader* s = g == "lightmap"   ? m.getLightMapShader(&ctx, 0, 0)
                         : g == "indirect" ? m.getIndirectLightShader(&ctx, 0, 0, true)
                         : g == "blended"
                             ? m.getBlendedShader(&ctx, 0, 0)
                             : m.getMaskedShader(&ctx, 0, 0, c.withMask ? mask.get() : nullptr, 77);
        // Both passes have their own state block, and a getter has to adjust the two alike.
        for (int pass : {0, 1})
        {
            const Driver3D::CStateBlock& b = block(s, pass);
            SCOPED_TRACE(g + " pass " + std::to_string(pass) + " double " + std::to_string(c.doubleSided));
            EXPECT_EQ(c.cull, b.cullMode);
            EXPECT_EQ(c.depthWrite, b.isDepthWriteEnabled());
            EXPECT_EQ(c.blending, b.isBlendingEnabled());
            if (c.blending)
            {
                EXPECT_EQ(Driver3D::BF_SRCALPHA, b.getSrcBlend());
                EXPECT_EQ(Driver3D::BF_INVSRCALPHA, b.getDstBlend());
                EXPECT_EQ(2, b.getBlendOp());
            }
            EXPECT_EQ(c.alphaOn, b.isAlphaTestEnabled());
            if (c.alphaOn)
            {
                EXPECT_EQ(c.alphaRef, b.alphaRef);
            }
        }
    }
}

TEST_F(MaterialTest, PerCallStateFollowsTheChangedDescription)
{
    CMaterial m;
    SL::CShader* lm = m.getLightMapShader(&ctx, 0, 0);
    SL::CShader* bl = m.getBlendedShader(&ctx, 0, 0);
    block(lm, 0).enableDepthWrite(true); // a caller's change is undone per call
    m.desc.doubleSided = 1;
    m.desc.forceZWrite = 1;
    // The same shader comes back although the description has changed: the cache is not rebuilt,
    // but culling and depth writes are set again on each call. The light map keeps depth writes
    // off in spite of forceZWrite, while blended turns them on.
    EXPECT_EQ(lm, m.getLightMapShader(&ctx, 0, 0));
    EXPECT_EQ(bl, m.getBlendedShader(&ctx, 0, 0));
    for (int pass : {0, 1})
    {
        EXPECT_EQ(Driver3D::CULL_NONE, block(lm, pass).cullMode);
        EXPECT_FALSE(block(lm, pass).isDepthWriteEnabled());
        EXPECT_EQ(Driver3D::CULL_NONE, block(bl, pass).cullMode);
        EXPECT_TRUE(block(bl, pass).isDepthWriteEnabled());
    }
}

TEST_F(MaterialTest, LayerBlendKinds)
{
    struct Case
    {
        int kind, src, dst;
    } cases[] = {{0, Driver3D::BF_SRCALPHA, Driver3D::BF_INVSRCALPHA},
                 {1, Driver3D::BF_SRCALPHA, Driver3D::BF_ONE},
                 {2, Driver3D::BF_DESTCOLOR, Driver3D::BF_ONE},
                 {3, Driver3D::BF_ZERO, Driver3D::BF_INVDESTALPHA}};
    for (const Case& c : cases)
    {
        Driver3D::CStateBlock b;
        // Preset to factors that kinds 0 to 2 do not set together. Kind 3 then shows what an
        // unknown kind does: blending is switched on and the factors stay as they were.
        b.setSrcBlend(Driver3D::BF_ZERO);
        b.setDstBlend(Driver3D::BF_INVDESTALPHA);
        setupLayerStateBlock(b, c.kind);
        EXPECT_TRUE(b.isBlendingEnabled()) << c.kind;
        EXPECT_EQ(c.src, b.getSrcBlend()) << c.kind;
        EXPECT_EQ(c.dst, b.getDstBlend()) << c.kind;
    }
}

TEST_F(MaterialTest, LayerFactor)
{
    TNodeRef t(SL::constant(1, 0, 0, 1));
    TNodeRef gloss(SL::constant(0, 0, 0, 0.5f));
    CMaterialDesc::Layer layer;
    layer.opacity = 1.f;
    layer.glossMap = gloss;
    TNodeRef a(scaleByLayerFactor(layer, t));
    EXPECT_EQ(SL::NODE_COMBINE, a->kind);
    // Input 3 of the combine node is the alpha channel, so the layer factor replaces the tree's
    // alpha and leaves its colour alone.
    EXPECT_EQ(gloss.get(), a->inputs[3].node.get()) << "opacity 1 takes the gloss map alone";
    layer.opacity = 0.25f;
    TNodeRef b(scaleByLayerFactor(layer, t));
    // With an opacity below 1 and a gloss map the alpha becomes their product.
    EXPECT_EQ(0, b->inputs[3].node->op);
    layer.glossMap = nullptr;
    TNodeRef c(scaleByLayerFactor(layer, t));
    EXPECT_EQ(Util::CVector4(0.25f, 0.25f, 0.25f, 0.25f),
              static_cast<SL::CShaderParamConstant*>(paramOf(c->inputs[3].node))->value);
    // Mode 2 multiplies the whole tree by the factor instead of placing it in alpha.
    layer.glossMode = 2;
    TNodeRef d(scaleByLayerFactor(layer, t));
    EXPECT_EQ(0, d->op);
    layer.opacity = 1.f;
    // A factor of 1 without a gloss map needs no node, so the tree itself is returned. The result
    // is then the caller's own node and not a new one.
    EXPECT_EQ(t.get(), scaleByLayerFactor(layer, t));
}

TEST_F(MaterialTest, CachesAndRelease)
{
    CMaterial m;
    m.desc.customEnvMap = SL::constant(0, 0, 1, 1);
    m.desc.customEnvMapGlossMode = 1;
    TNodeRef mask(SL::alpha(SL::constant(1, 1, 1, 0.5f)));
    // Fills six cache entries. The two masked calls must not share one: without a mask the entry
    // depends on the skinning mode, with a mask also on the node.
    SL::CShader* first[6] = {
        m.getLightMapShader(&ctx, 0, 0),        m.getIndirectLightShader(&ctx, 0, 0, true),
        m.getBlendedShader(&ctx, 0, 0),         m.getMaskedShader(&ctx, 0, 0, nullptr, 1),
        m.getMaskedShader(&ctx, 0, 0, mask, 1), m.getCustomEnvMapShader(&ctx, 0, 1)};
    SL::CShader* again[6] = {
        m.getLightMapShader(&ctx, 0, 0),        m.getIndirectLightShader(&ctx, 0, 0, true),
        m.getBlendedShader(&ctx, 0, 0),         m.getMaskedShader(&ctx, 0, 0, nullptr, 1),
        m.getMaskedShader(&ctx, 0, 0, mask, 1), m.getCustomEnvMapShader(&ctx, 0, 1)};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(first[i], again[i]) << i;
    EXPECT_NE(first[0], m.getLightMapShader(&ctx, 0, 1)) << "one entry per skinning mode";
    EXPECT_TRUE(block(first[5], 0).isBlendingEnabled());
    // Gloss mode 1 gives the additive destination factor, the same as kind 1 in LayerBlendKinds.
    EXPECT_EQ(Driver3D::BF_ONE, block(first[5], 1).getDstBlend());

    // The caches hold the references to these shaders, so the raw pointers in first and again may
    // dangle from here on. Checks that look into them have to come before this call.
    m.releaseShaders();
    for (int mode : {0, 1})
    {
        EXPECT_FALSE(m.lightMapShaders[mode]);
        EXPECT_FALSE(m.blendedShaders[mode]);
        EXPECT_FALSE(m.maskedShaders[mode]);
        EXPECT_FALSE(m.customEnvMapShaders[mode]);
        EXPECT_FALSE(m.indirectShaders[mode]) << "an edited material reaches moving objects too";
    }
    EXPECT_TRUE(m.maskShaders.empty());
}

TEST_F(MaterialTest, MaskEntryHoldsItsNode)
{
    CMaterial m;
    m.desc.diffuse = SL::constant(1, 0, 0, 1);
    SL::CNode* raw = SL::alpha(SL::constant(1, 1, 1, 0.5f));
    TNodeRef mask(raw);
    SL::CShader* s = m.getMaskedShader(&ctx, 0, 0, mask, 10);
    ASSERT_EQ(1u, m.maskShaders.size());
    // The entry keeps a reference to the node as well as being found by it. If the node could die,
    // a new one might be created at the same address and be given the old mask's shader.
    EXPECT_EQ(raw, m.maskShaders.begin()->second.node.get());
    mask = nullptr; // the script that made the node lets it go
    EXPECT_EQ(1, raw->getRefCount()) << "the cache keeps the key's node alive";
    // The raw pointer is still valid because of the entry's reference, and the same node finds the
    // same shader.
    EXPECT_EQ(s, m.getMaskedShader(&ctx, 0, 0, raw, 10));
    // The tree is the diffuse colour with the mask's alpha.
    TNodeRef expected(makeReplicatedNode(m.desc.diffuse, SL::alpha(raw)));
    EXPECT_TRUE(compiled(pixelText(expected)));
}

TEST_F(MaterialTest, MaskedRulesKeptAsDesigned)
{
    // An rgb mask uses the plain masked cache.
    CMaterial m;
    TNodeRef rgb(SL::constant(1, 1, 1, 1));
    // Forces the value type that has no single mask channel, so the node is ignored and no entry
    // keyed by it is made.
    rgb->valueType = SL::VALUE_RGB;
    SL::CShader* s = m.getMaskedShader(&ctx, 0, 0, rgb, 5);
    EXPECT_EQ(s, m.maskedShaders[0].get());
    EXPECT_TRUE(m.maskShaders.empty());
    // No tree: magenta.
    TNodeRef magenta(SL::param(new SL::CShaderParamConstant(Util::CVector4(1, 0, 1, 1))));
    EXPECT_TRUE(compiled(pixelText(magenta)));

    // A transparent description stores the blended shader in the plain entry.
    CMaterial t;
    t.desc.transparent = 1;
    TNodeRef mask(SL::alpha(SL::constant(1, 1, 1, 0.5f)));
    // Transparency wins over the mask: the mask node is not used, and the blended shader is stored
    // under skinning mode 1 of the plain masked cache.
    SL::CShader* b = t.getMaskedShader(&ctx, 0, 1, mask, 5);
    EXPECT_EQ(t.getBlendedShader(&ctx, 0, 1), b);
    EXPECT_EQ(b, t.maskedShaders[1].get());
}

// ---- layers and probes

TEST_F(MaterialTest, LayersByImageType)
{
    CMaterial m;
    m.desc.reflection.on = 1;
    m.desc.refraction.on = 1;
    m.desc.refraction.lastFloat = 1.33f;
    EXPECT_EQ(nullptr, m.getReflectionParam(&ctx, 0, 0)) << "no image";
    // A failed call must leave the entry empty, or the material would have no layer even after an
    // image is set.
    EXPECT_FALSE(m.reflectionLayers[0]);

    // A volume texture is neither of the accepted image types, so it gives null and again leaves
    // the cache empty.
    Util::CSmartPtr<Driver3D::CTexture> volume(new Driver3D::CTexture3DBitmap);
    ctx.shadingContext.reflectionTarget = volume.get();
    EXPECT_EQ(nullptr, m.getReflectionParam(&ctx, 0, 0));
    EXPECT_FALSE(m.reflectionLayers[0]);

    Util::CSmartPtr<Driver3D::CTexture> cube(new Driver3DTest::CFakeRenderTargetCube(0, 64, "cube"));
    // The context is given a bare pointer, so cube has to stay in scope while the layer is built.
    ctx.shadingContext.reflectionTarget = cube.get();
    SL::CShader* r = m.getReflectionParam(&ctx, 0, 0);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(r, m.getReflectionParam(&ctx, 0, 0));
    EXPECT_TRUE(block(r, 0).isBlendingEnabled());

    Util::CSmartPtr<Driver3D::CTexture> planar(new Driver3DTest::CFakeRenderTarget2D(0, 64, 64, "plane"));
    // The refraction layer is also accepted with a planar image; the reflection above used a cube.
    ctx.shadingContext.refractionTarget = planar.get();
    EXPECT_NE(nullptr, m.getRefractionParam(&ctx, 0, 0));
}

TEST_F(MaterialTest, FindProbeResolvesOnceThenObserves)
{
    CScene scene;
    // The fake is created as "water." while the material asks for "water"; the lookup has to match
    // the two.
    auto* probe = new EngineTest::CFakeProbe("water.");
    scene.addInstance(probe);
    CMaterial m;
    m.probeName = "water";
    EXPECT_EQ(probe, m.findProbe(&scene));
    EXPECT_EQ(1, m.probeResolved);
    scene.removeInstance(probe);
    EXPECT_EQ(nullptr, m.findProbe(&scene)) << "the observer reads null once the probe is gone";
    // A second probe of the same name is not picked up: after the first lookup the material reads
    // its observer and does not search the scene again.
    scene.addInstance(new EngineTest::CFakeProbe("water."));
    EXPECT_EQ(nullptr, m.findProbe(&scene)) << "resolved once";

    CMaterial none;
    none.probeName = "missing";
    EXPECT_EQ(nullptr, none.findProbe(&scene));
    // A failed search counts as resolved too, so a missing probe is looked for once and a probe
    // added later stays unseen.
    EXPECT_EQ(1, none.probeResolved);
}

TEST_F(MaterialTest, PlanarRefractionMaskedTarget)
{
    CScene scene;
    auto* probe = new EngineTest::CFakeProbe("glass.");
    probe->useReferenceMask = 1;
    scene.addInstance(probe);
    // The refraction getter gets no scene argument; it finds the probe, and with it
    // useReferenceMask, through the context's current scene.
    ctx.currentScene = &scene;
    Util::CSmartPtr<Driver3D::CTexture> planar(new Driver3DTest::CFakeRenderTarget2D(0, 64, 64, "plane"));
    ctx.shadingContext.refractionTarget = planar.get();

    CMaterial masked;
    masked.probeName = "glass";
    masked.desc.refraction.on = 1;
    masked.desc.refraction.opacity = 1.f;
    // Mode 3 applies no layer factor, so the compiled text can be compared with the bare tree.
    masked.desc.refraction.glossMode = 3;
    masked.desc.refraction.lastFloat = 0.5f;
    ASSERT_NE(nullptr, masked.getRefractionParam(&ctx, 0, 0));
    TNodeRef p(
        SL::screenProjectTexPerturbed(new SL::CShaderTextureRefract(Driver3D::TEXTURE_2D_RENDER_TARGET), 0.5f,
                                      new SL::CShaderParamScreenProjectionScale));
    // Blends by the alpha of the perturbed lookup: alpha 0 gives the undisturbed image at that
    // pixel, alpha 1 the perturbed one. p serves as both colour and weight.
    TNodeRef lerped(
        SL::lerp(SL::screenProjectTex(new SL::CShaderTextureRefract(Driver3D::TEXTURE_2D_RENDER_TARGET),
                                      new SL::CShaderParamScreenProjectionScale),
                 p, SL::alpha(p)));
    EXPECT_TRUE(compiled(pixelText(lerped)));
}

TEST_F(MaterialTest, SkinnedLayersSkinOnlyTheDirectionsTheProgramReads)
{
    Util::CSmartPtr<Driver3D::CTexture> cube(new Driver3DTest::CFakeRenderTargetCube(0, 64, "cube"));
    ctx.shadingContext.reflectionTarget = cube.get();
    struct Case
    {
        bool normalMap;
        bool skinsNormal, skinsTangent;
    } cases[] = {{false, true, false}, {true, true, true}};
    for (const Case& c : cases)
    {
        CMaterial m;
        m.desc.reflection.on = 1;
        m.desc.reflection.opacity = 1.f;
        m.desc.reflection.lastFloat = 1.f;
        if (c.normalMap)
            m.desc.normal = SL::constant(0.5f, 0.5f, 1.f, 1.f);
        // Without this the second case could pass on text compiled for the first.
        driver.calls.clear();
        ASSERT_NE(nullptr, m.getReflectionParam(&ctx, 0, 1));
        EXPECT_EQ(c.skinsNormal, compiled("vertex.Normal = normalize(")) << c.normalMap;
        EXPECT_EQ(c.skinsTangent, compiled("vertex.Tangent = normalize(")) << c.normalMap;
        EXPECT_TRUE(compiled("float3x4 BoneMatrixArray[40];"));
    }
}

// The two chromatic-aberration forms: without a normal map blue comes from
// ior, green from ior + c/2, red from ior + c; with one the first (red)
// channel comes from k(ior) and the third from k(ior + c), k clamped to -8.
TEST_F(MaterialTest, CubeRefractionChromaticAberration)
{
    Util::CSmartPtr<Driver3D::CTexture> cube(new Driver3DTest::CFakeRenderTargetCube(0, 64, "cube"));
    ctx.shadingContext.refractionTarget = cube.get();
    // Small values, so that the clamp is reached: the three indices are 0.1, 0.1 + 0.1 = 0.2 and
    // 0.1 + 0.2 = 0.3.
    const float ior = 0.1f, c = 0.2f;
    auto material = [&](bool normalMap)
    {
        auto* m = new CMaterial;
        m->desc.refraction.on = 1;
        m->desc.refraction.opacity = 1.f;
        m->desc.refraction.glossMode = 3; // no layer factor: the tree itself
        m->desc.refraction.lastFloat = ior;
        m->desc.chromaticAberration = c;
        if (normalMap)
            m->desc.normal = SL::constant(0.5f, 0.5f, 1.f, 1.f);
        return m;
    };
    // Makes a new texture parameter for each lookup. Trees are compared by generated text, so they
    // need not share objects with the material's own tree.
    auto T = [] { return new SL::CShaderTextureRefract(Driver3D::TEXTURE_CUBE_RENDER_TARGET); };

    Util::CSmartPtr<CMaterial> plain(material(false));
    ASSERT_NE(nullptr, plain->getRefractionParam(&ctx, 0, 0));
    // Each constant lets one colour channel through, so every channel takes its own refraction.
    // The order of the sums matters, because the generated text has to match exactly.
    TNodeRef expected(SL::add(SL::add(SL::mul(SL::constant(0, 0, 1, 1), SL::refractCube(T(), ior)),
                                      SL::mul(SL::constant(0, 1, 0, 1), SL::refractCube(T(), ior + c / 2))),
                              SL::mul(SL::constant(1, 0, 0, 1), SL::refractCube(T(), ior + c))));
    EXPECT_TRUE(compiled(pixelText(expected)));

    driver.calls.clear();
    Util::CSmartPtr<CMaterial> bumped(material(true));
    ASSERT_NE(nullptr, bumped->getRefractionParam(&ctx, 0, 0));
    SL::CNode* v = SL::normalizedViewVector(128);
    SL::CNode* n = SL::tangentToModel(bumped->desc.normal, ior);
    // Bends the reversed view vector by interpolating towards the reversed normal with k = 1 -
    // 1/index. An index of 1 gives k = 0 and leaves the direction unchanged; an index below 1
    // gives a negative k, which moves away from the reversed normal.
    auto lookup = [&](float k)
    { return SL::texLookup(SL::lerp(SL::negate(v), SL::negate(n), SL::constant(k, k, k, 0)), T()); };
    const float k0 = -8.f; // 1 - 1/0.1 = -9, clamped
    // Here 1 - 1/0.2 = -4 and 1 - 1/0.3 is about -2.33, both above the limit of -8, so of the
    // three lookups just the first is clamped.
    const float k1 = 1.f - 1.f / (ior + c / 2), k2 = 1.f - 1.f / (ior + c);
    TNodeRef expectedBumped(SL::combineChannels(lookup(k0), lookup(k1), lookup(k2)));
    EXPECT_TRUE(compiled(pixelText(expectedBumped)));
}
