// Single-material instances and the instances' shared default material,
// against the recording fake.
#include "engine/material.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine/single_material_instance.h"
#include "sl/shader_build.h"
#include "sl/sl_util.h"
#include "util/memory_stream.h"

#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// Counts its draws.
class CDrawCounter : public CSingleMaterialInstance
{
public:
    int draws = 0;
    // The box is a single point, the world translation, so the instance has a place but no extent.
    void computeWorldBBox(Util::CAABBox& box) override { box = Util::CAABBox(worldMatrix.t, worldMatrix.t); }
    void render(CSceneRenderContext*) override { ++draws; }
    std::string getClassName() const override { return "CDrawCounter"; }
};

// Google Test builds a new fixture for each test, so driver and context state never carry over
// from one test to the next.
struct SingleMaterial : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    static void SetUpTestSuite() { Engine::registerClasses(); }
    SingleMaterial()
    {
        ctx.setDriver(&driver);
        ctx.pixelShaderLevel = 1;
    }
    // Gives the instance's own description by reference, so an edit takes effect on the next call.
    // The cast is unchecked: the material must be set and be a CMaterial or derived from it.
    CMaterialDesc& desc(CSingleMaterialInstance& i)
    {
        return static_cast<CMaterial*>(i.material.get())->desc;
    }
};
} // namespace

TEST_F(SingleMaterial, DefaultMaterialDrawsTheNullPattern)
{
    CDrawCounter inst;
    ASSERT_EQ(1, inst.getNumMaterials());
    CMaterialBase* m = inst.getMaterial(0);
    // Index 5 is past the count of 1 and still gives the one material.
    EXPECT_EQ(m, inst.getMaterial(5));
    EXPECT_EQ("CMaterial", m->getClassName());
    SL::CNode* diffuse = m->getDescription(&ctx).diffuse;
    ASSERT_NE(nullptr, diffuse);
    SL::CShaderBuildOptions options;
    TNodeRef null(SL::buildNullShadeTree());
    // Compares the generated pixel program text, not the node pointers, so the two trees may be
    // separate objects.
    EXPECT_EQ(SL::generatePrograms(null, false, options).pixel,
              SL::generatePrograms(diffuse, false, options).pixel);
    EXPECT_TRUE(inst.isLit(&ctx));
}

TEST_F(SingleMaterial, TransparentIsUnlitAndSkipsTheBasePass)
{
    CDrawCounter inst;
    CMaterial masking;
    inst.renderBasePass(&ctx, &masking);
    EXPECT_EQ(1, inst.draws);
    // The same instance has just drawn once, so a count that stays at 1 below shows that this flag
    // alone stops the draw.
    desc(inst).transparent = 1;
    EXPECT_FALSE(inst.isLit(&ctx));
    inst.renderBasePass(&ctx, &masking);
    EXPECT_EQ(1, inst.draws);
}

TEST_F(SingleMaterial, BasePassMasksWithTheDiffuseWhenAlphaTested)
{
    CDrawCounter inst;
    desc(inst).alphaTest = 1;
    desc(inst).alphaTestThreshold = 90;
    CMaterial masking;
    inst.renderBasePass(&ctx, &masking);
    ASSERT_EQ(1u, masking.maskShaders.size());
    // The mask entry must hold the very diffuse node of the instance, not an equal copy; the
    // threshold of 90 then has to arrive unchanged as the pass's alpha reference.
    EXPECT_EQ(desc(inst).diffuse.get(), masking.maskShaders.begin()->second.node.get());
    SL::CShader* s = masking.maskShaders.begin()->second.shaders[0];
    EXPECT_EQ(90, static_cast<SL::CShaderShadeTree*>(s)->passes[0].stateBlock.alphaRef);
}

TEST_F(SingleMaterial, ProbesLayersAndLightMaps)
{
    CDrawCounter inst;
    EXPECT_EQ(0, inst.getNumProbes(&ctx));
    desc(inst).reflection.on = 1;
    desc(inst).reflection.lastFloat = 0.5f;
    desc(inst).refraction.on = 1;
    desc(inst).refraction.lastFloat = 1.4f;
    // Reflection and refraction are both on, yet they share one probe, index 0.
    EXPECT_EQ(1, inst.getNumProbes(&ctx));
    EXPECT_TRUE(inst.hasReflection(0, &ctx));
    EXPECT_TRUE(inst.hasRefraction(0, &ctx));
    // With the last argument true the factor is refraction's 1.4; with false it is reflection's
    // 0.5.
    EXPECT_EQ(1.4f, inst.getMaterialFactor(&ctx, true, true));
    EXPECT_EQ(0.5f, inst.getMaterialFactor(&ctx, true, false));

    EXPECT_FALSE(inst.usesLightMap(&ctx));
    desc(inst).emissive = SL::constant(1, 1, 1, 1);
    EXPECT_TRUE(inst.usesLightMap(&ctx));
    // Emissive is cleared first, so that the next true result can come only from the light map
    // set. Switching off lighting afterwards overrides that set.
    desc(inst).emissive = nullptr;
    inst.material->lightMapSet = 0;
    EXPECT_TRUE(inst.usesLightMap(&ctx));
    desc(inst).lighted = 0;
    EXPECT_FALSE(inst.usesLightMap(&ctx));
}

TEST_F(SingleMaterial, WorldMatrixPassDrawsTheLayers)
{
    CDrawCounter inst;
    desc(inst).refraction.on = 1;
    desc(inst).reflection.on = 1;
    Util::CSmartPtr<Driver3D::CTexture> planar(new Driver3DTest::CFakeRenderTarget2D(0, 32, 32, "p"));
    ctx.shadingContext.reflectionTarget = planar.get();
    ctx.shadingContext.refractionTarget = planar.get();
    inst.renderWithWorldMatrix(&ctx, 0, 1.f);
    // One draw for each of the two layers.
    EXPECT_EQ(2, inst.draws);
    EXPECT_EQ(Util::CVector4(2.f, 0.5f, 1.f, 1.f), ctx.shadingContext.screenProjectionScale);
    desc(inst).customEnvMap = SL::constant(0, 0, 1, 1);
    inst.renderWithWorldMatrix(&ctx, 0, 0.f);
    // Both layers are still switched on, but the count rises from 2 by just one.
    EXPECT_EQ(3, inst.draws) << "the custom env map alone";
}

TEST_F(SingleMaterial, StoredFormIsInstanceThenMaterialPointer)
{
    CDrawCounter inst;
    inst.name = "blob";
    // Held through a CMaterial pointer, so the class name checked after reading shows that the
    // stored form records the dynamic type.
    Util::CSmartPtr<CMaterial> m(new CNullMaterial);
    m->probeName = "probe";
    inst.material = m.get();
    const std::vector<uint8_t> bytes = EngineTest::writeBytes(inst);
    EngineTest::CBoxInstance plain;
    plain.name = "blob";
    const std::vector<uint8_t> head = EngineTest::writeBytes(plain);
    // The strict size check shows that something follows the instance part, and keeps the prefix
    // comparison within the longer buffer.
    ASSERT_GT(bytes.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));

    CDrawCounter back;
    EngineTest::readBytes(back, bytes);
    EXPECT_EQ("blob", back.name);
    ASSERT_TRUE(back.material);
    EXPECT_EQ("CNullMaterial", back.material->getClassName());
    EXPECT_EQ("probe", back.material->probeName);
}

TEST_F(SingleMaterial, PreloadPreparesBothSkinningModesWhenSkinned)
{
    struct CSkinned : CDrawCounter
    {
        bool isSkinned() const override { return true; }
    } skinned;
    // An emissive node makes the instance use light maps, without which there would be no such
    // shader to prepare.
    desc(skinned).emissive = SL::constant(1, 1, 1, 1);
    skinned.preloadResources(&ctx);
    EXPECT_TRUE(skinned.material->lightMapShaders[0]);
    EXPECT_TRUE(skinned.material->lightMapShaders[1]);
    CDrawCounter rigid;
    desc(rigid).emissive = SL::constant(1, 1, 1, 1);
    rigid.preloadResources(&ctx);
    EXPECT_TRUE(rigid.material->lightMapShaders[0]);
    // Slot 1 is filled only for the skinned instance. It being empty here also shows that the two
    // instances do not share a material.
    EXPECT_FALSE(rigid.material->lightMapShaders[1]);
}

TEST_F(SingleMaterial, PreloadWithoutRenderContextPreparesNothing)
{
    // A scene read without a context (a tool checking a file) preloads with null.
    CDrawCounter instance;
    // With a context this same set-up fills slot 0, so the empty slot below is due to the null
    // argument.
    desc(instance).emissive = SL::constant(1, 1, 1, 1);
    instance.preloadResources(nullptr);
    EXPECT_FALSE(instance.material->lightMapShaders[0]);
}

TEST(InstanceDefaultMaterial, OneSharedCMaterial)
{
    EngineTest::CBoxInstance a, b;
    CMaterialBase* m = a.getMaterial(0);
    ASSERT_NE(nullptr, m);
    // Another instance and another index give the same pointer, so a change made through one box's
    // default material would be seen by the other.
    EXPECT_EQ(m, b.getMaterial(3));
    EXPECT_EQ("CMaterial", m->getClassName());
}
