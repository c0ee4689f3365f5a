// Passes and shade-tree shaders through the recording fake: what a pass
// uploads and binds per draw, in which order, and which pass a shader chooses.
#include "sl/light_params.h"
#include "sl/register_classes.h"
#include "sl/shader.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/texture_2d_file.h"

#include "log_capture.h"
#include "recording_driver.h"
#include "sl_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace SL;
using Driver3DTest::fmt;

namespace
{
// Test bodies build a pass or a shade tree, call prepare or setup, and compare what the recording
// driver noted with literal expectations. The driver offers two views: a list of call strings,
// which shows order, and the state left behind (constants by register, applied state blocks,
// current vertex shader). Values come from the shared context, filled by the fixture with numbers
// that tell rows apart, and each test gets a driver and context of its own. Where a test looks at
// setup alone after a prepare, it clears the records in between.
class ShaderPasses : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerClasses(); }

    ShaderPasses()
    {
        // The x of a row is its index, so two rows swapped or uploaded to the wrong register give
        // a different call string.
        for (int i = 0; i < 4; ++i)
            ctx.mvpRows[i] = Util::CVector4(float(i), 0.5f, 0.25f, 1.f);
        ctx.fogGradient = Util::CVector4(0, 0, 0.01f, -1.f);
        ctx.spotMatrix = Util::CMatrix34::Identity;
        // With the spot matrix left as identity, the local-to-spot rows are simply this matrix:
        // (1, 0, 0, 7), (0, 1, 0, 8) and (0, 0, 1, 9), the values the ordering test expects.
        ctx.modelMatrix = Util::CMatrix34(Util::CMatrix3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), {7, 8, 9});
    }

    // A pass with a program: its vertex shader text and a pixel shader.
    static void giveProgram(CShaderPass& pass, const std::string& name)
    {
        // The name sits in an assembly comment, which keeps the program texts of different passes
        // distinct without needing real instructions.
        pass.vertexShader.setSource("vs.1.1 // " + name);
        pass.stateBlock.pixelShader = new Driver3D::CPixelShader("ps.2.0 // " + name, false);
    }

    // Builds the text the driver logs for one vertex constant. Floats go through the same fmt
    // helper as the fake's namespace provides, because the strings are compared exactly.
    std::string vertexCall(uint32_t reg, const Util::CVector4& v)
    {
        return "setVertexShaderConstant(" + std::to_string(reg) + ", " + fmt(v.x) + ", " + fmt(v.y) + ", " +
               fmt(v.z) + ", " + fmt(v.w) + ")";
    }
    std::string pixelCall(uint32_t reg, const Util::CVector4& v)
    {
        return "setPixelShaderConstant4f(" + std::to_string(reg) + ", " + fmt(v.x) + ", " + fmt(v.y) + ", " +
               fmt(v.z) + ", " + fmt(v.w) + ")";
    }

    Driver3DTest::CRecordingDriver driver;
    CShadingContext ctx;
};
} // namespace

TEST_F(ShaderPasses, SetupUploadsInOrderThenAppliesTheBlock)
{
    Util::CSmartPtr<Driver3D::CTexture> file(
        new Driver3D::CTexture2DFile("a.tga", Driver3D::CTexture2DFile::RGBA));
    // This smart pointer has to outlive the draws: the context does not keep the target alive, and
    // its shadowMap reads as null once the target is gone.
    Util::CSmartPtr<Driver3D::CTexture> shadow(new Driver3DTest::CFakeRenderTarget2D(0, 16, 16, "shadow"));
    ctx.shadowMap = shadow.get();

    CShaderPass pass;
    EXPECT_EQ(-1, pass.mvpRegister);
    EXPECT_EQ(-1, pass.fogRegister);
    EXPECT_FALSE(pass.hasProgram());
    giveProgram(pass, "ordered");
    EXPECT_TRUE(pass.hasProgram());
    // Register 3 is bound before register 0 on purpose: uploads must follow the order of the
    // bindings, not the order of the registers.
    pass.pixelBindings.emplace_back(new CShaderParamConstant({1, 2, 3, 4}), 3);
    // One binding can fill several registers. This one writes three rows from its base, registers
    // 0 to 2, so it stops just short of the constant in 3.
    pass.pixelBindings.emplace_back(new CShaderParamLocalToSpotCubeMap, 0);
    pass.vertexBindings.emplace_back(new CShaderParamMVPRow(1), 10);
    pass.vertexBindings.emplace_back(new CShaderParamConstant({5, 6, 7, 8}), 20);
    pass.samplerTextures.push_back(new CShaderTextureFromPtr(file));
    pass.samplerTextures.push_back(new CShaderTextureShadowMap);
    // The matrix takes four registers from here, 4 to 7, and the fog gradient follows in 8. The
    // vertex bindings at 10 and 20 stay clear of both.
    pass.mvpRegister = 4;
    pass.fogRegister = 8;

    pass.prepare(&driver);
    // The file texture is uploaded after both program records are made. The shadow map adds no
    // upload, although it is also in the sampler list.
    EXPECT_EQ((std::vector<std::string>{"createVertexShaderDrvInfo(p1)", "createPixelShaderDrvInfo(p2)",
                                        "uploadTexture(p3)"}),
              driver.calls);
    // Without this the calls made by prepare would stand in front of those of setup, and the exact
    // comparison below would fail.
    driver.clearRecords();

    pass.setup(&driver, ctx);
    // Pixel bindings go before vertex bindings, then come the matrix rows and the fog gradient.
    // The block is applied last, when the sampler textures have already been written into it.
    const std::vector<std::string> expected = {
        "setVertexShader(p1)",
        pixelCall(3, {1, 2, 3, 4}),
        pixelCall(0, {1, 0, 0, 7}),
        pixelCall(1, {0, 1, 0, 8}),
        pixelCall(2, {0, 0, 1, 9}),
        vertexCall(10, ctx.mvpRows[1]),
        vertexCall(20, {5, 6, 7, 8}),
        vertexCall(4, ctx.mvpRows[0]),
        vertexCall(5, ctx.mvpRows[1]),
        vertexCall(6, ctx.mvpRows[2]),
        vertexCall(7, ctx.mvpRows[3]),
        vertexCall(8, ctx.fogGradient),
        "setStateBlock(0)",
    };
    EXPECT_EQ(expected, driver.calls);
    ASSERT_EQ(1u, driver.stateBlocks.size());
    EXPECT_EQ(file.get(), driver.stateBlocks[0].textures[0].get());
    EXPECT_EQ(shadow.get(), driver.stateBlocks[0].textures[1].get());
    // Two sampler textures fill slots 0 and 1, and the slot after them stays null.
    EXPECT_EQ(nullptr, driver.stateBlocks[0].textures[2].get());

    // Sampler textures are read again at every draw: the shadow map follows
    // the context.
    Util::CSmartPtr<Driver3D::CTexture> other(new Driver3DTest::CFakeRenderTarget2D(0, 16, 16, "other"));
    ctx.shadowMap = other.get();
    pass.setup(&driver, ctx);
    EXPECT_EQ(file.get(), driver.stateBlocks[1].textures[0].get());
    EXPECT_EQ(other.get(), driver.stateBlocks[1].textures[1].get());
    // A missing shadow map must empty slot 1; leaving the slot alone would keep the previous
    // target bound.
    ctx.shadowMap = nullptr;
    pass.setup(&driver, ctx);
    EXPECT_EQ(nullptr, driver.stateBlocks[2].textures[1].get());
    // setup writes the textures into the pass's own block, so drawing changes the pass, and the
    // block can be inspected afterwards.
    EXPECT_EQ(file.get(), pass.stateBlock.textures[0].get());
}

TEST_F(ShaderPasses, NoFogRegisterNoGradientAndEmptyArraysUploadNothing)
{
    CShaderPass pass;
    giveProgram(pass, "no fog");
    pass.vertexBindings.emplace_back(new CShaderParamBoneArray, 30); // no bones in the context
    // Zero is a valid register, since -1 is the value for "not bound". The rows therefore go to
    // registers 0 to 3, while fogRegister keeps its -1 and sends no gradient.
    pass.mvpRegister = 0;
    pass.setup(&driver, ctx);
    EXPECT_EQ(4, driver.count("setVertexShaderConstant")) << "the MVP rows only";
    EXPECT_EQ(0, driver.count("setPixelShaderConstant4f"));
    EXPECT_EQ(0u, driver.vertexConstants.count(30));
}

// A pass without a program: no vertex shader, no constants, its default block.
TEST_F(ShaderPasses, EmptyPassAppliesItsDefaultBlock)
{
    CShaderShadeTree shader;
    EXPECT_FALSE(shader.hasOverridePass());
    // Enabling does not ask whether the pass has a program: hasOverridePass was false just before,
    // yet setup now picks the override pass. A null vertex shader is then set explicitly, so one
    // from an earlier draw does not linger.
    shader.enableOverridePass();
    shader.setup(&driver, ctx);
    EXPECT_EQ((std::vector<std::string>{"setVertexShader(null)", "setStateBlock(0)"}), driver.calls);
    const Driver3D::CStateBlock defaults;
    ASSERT_EQ(1u, driver.stateBlocks.size());
    EXPECT_EQ(defaults.flags, driver.stateBlocks[0].flags);
    EXPECT_EQ(nullptr, driver.stateBlocks[0].pixelShader.get());
    // The getter must return the block inside the pass, not a copy, or changes made through it
    // would miss the draw.
    EXPECT_EQ(&shader.passes[CShaderShadeTree::PASS_OVERRIDE].stateBlock, &shader.getOverrideStateBlock());

    driver.clearRecords();
    shader.prepare(&driver);
    EXPECT_TRUE(driver.calls.empty()) << "no pass has a program";
}

TEST_F(ShaderPasses, ShadeTreeChoosesItsPass)
{
    CShaderShadeTree shader;
    // Indexed by the PASS_ constants, so the order matters. A new pass needs a name here too, or
    // the loop up to PASS_COUNT would read past the end.
    const char* names[] = {"fog", "no fog", "override", "alternate fog", "alternate no fog"};
    for (int i = 0; i < CShaderShadeTree::PASS_COUNT; ++i)
    {
        giveProgram(shader.passes[i], names[i]);
        shader.passes[i].stateBlock.alphaRef = uint8_t(i); // tells the blocks apart
    }
    EXPECT_FALSE(shader.overrideEnabled);
    EXPECT_FALSE(shader.alternateEnabled);
    EXPECT_TRUE(shader.hasOverridePass());
    EXPECT_TRUE(shader.hasAlternatePasses());

    // Override wins over the other two switches, as the last two rows show. Without it, alternate
    // picks the pair and fog picks the member: {false, false, true} gives PASS_ALTERNATE_NO_FOG.
    struct
    {
        bool fog, override, alternate;
        int pass;
    } const cases[] = {
        {true, false, false, CShaderShadeTree::PASS_FOG},
        {false, false, false, CShaderShadeTree::PASS_NO_FOG},
        {true, false, true, CShaderShadeTree::PASS_ALTERNATE_FOG},
        {false, false, true, CShaderShadeTree::PASS_ALTERNATE_NO_FOG},
        {true, true, false, CShaderShadeTree::PASS_OVERRIDE},
        {false, true, true, CShaderShadeTree::PASS_OVERRIDE},
    };
    for (const auto& c : cases)
    {
        // Fog is read from the driver when setup runs, while the other two choices are stored in
        // the shader.
        driver.enableFog(c.fog);
        // One shader serves all rows, so both switches are set either way; otherwise a row would
        // inherit the state of the row before.
        c.override ? shader.enableOverridePass() : shader.disableOverridePass();
        c.alternate ? shader.enableAlternatePasses() : shader.disableAlternatePasses();
        shader.setup(&driver, ctx);
        EXPECT_EQ(&shader.passes[c.pass].vertexShader, driver.currentVertexShader) << names[c.pass];
        EXPECT_EQ(c.pass, driver.stateBlocks.back().alphaRef) << names[c.pass];
    }

    // getStateBlock names the pair's blocks whatever the device's fog.
    shader.disableOverridePass();
    // The last table row left override and alternate enabled, and getStateBlock picks its pair by
    // the alternate switch.
    shader.disableAlternatePasses();
    for (bool fog : {true, false})
    {
        driver.enableFog(fog);
        EXPECT_EQ(&shader.passes[CShaderShadeTree::PASS_FOG].stateBlock, &shader.getStateBlock(0));
        EXPECT_EQ(&shader.passes[CShaderShadeTree::PASS_NO_FOG].stateBlock, &shader.getStateBlock(1));
    }
    // The same indices now mean the other pair: 0 is still the fog member and 1 the one without
    // fog.
    shader.enableAlternatePasses();
    EXPECT_EQ(&shader.passes[CShaderShadeTree::PASS_ALTERNATE_FOG].stateBlock, &shader.getStateBlock(0));
    EXPECT_EQ(&shader.passes[CShaderShadeTree::PASS_ALTERNATE_NO_FOG].stateBlock, &shader.getStateBlock(1));

    // prepare makes the records of all five passes, in order.
    driver.clearRecords();
    shader.prepare(&driver);
    EXPECT_EQ(5, driver.count("createVertexShaderDrvInfo"));
    EXPECT_EQ(0, driver.indexOf("createVertexShaderDrvInfo"));
}

TEST_F(ShaderPasses, AlternatePassesNeedTheirFogPass)
{
    CShaderShadeTree shader;
    // Only the member without fog has a program here, which is not enough for the pair to count as
    // present.
    giveProgram(shader.passes[CShaderShadeTree::PASS_ALTERNATE_NO_FOG], "alternate no fog");
    EXPECT_FALSE(shader.hasAlternatePasses());
    giveProgram(shader.passes[CShaderShadeTree::PASS_ALTERNATE_FOG], "alternate fog");
    EXPECT_TRUE(shader.hasAlternatePasses());
    EXPECT_FALSE(shader.hasOverridePass());
}

// Bones come from mesh data: more than the program declares are cut to the
// declared 40 (120 rows), and that is logged once per binding.
TEST_F(ShaderPasses, TooManyBonesAreCutAndLoggedOnce)
{
    // 45 bones would need 135 rows, 15 more than the 120 declared.
    ctx.boneMatrices.assign(45, Util::CMatrix34::Identity);
    // The x translation lands in w of a bone's row 0, so an uploaded row tells which bone it came
    // from.
    for (size_t i = 0; i < ctx.boneMatrices.size(); ++i)
        ctx.boneMatrices[i].t = Util::CVector(float(i), 0, 0);
    CShaderPass pass;
    giveProgram(pass, "skinned");
    const uint32_t first = 16;
    pass.vertexBindings.emplace_back(new CShaderParamBoneArray, int32_t(first));
    pass.mvpRegister = 0;

    LogCapture log;
    pass.setup(&driver, ctx);
    pass.setup(&driver, ctx);
    // Each of the two draws sends 120 bone rows and 4 matrix rows, 248 calls in total.
    EXPECT_EQ(2 * (120 + 4), driver.count("setVertexShaderConstant"));
    EXPECT_EQ(0u, driver.vertexConstants.count(first + 120)) << "nothing past the array";
    ASSERT_EQ(1u, driver.vertexConstants.count(first + 119));
    EXPECT_EQ(Util::CVector4(0, 0, 1, 0), driver.vertexConstants[first + 119]) << "bone 39, row 2";
    // Bone 39 starts at row 39 x 3 = 117 and ends at row 119, the last one uploaded.
    EXPECT_EQ(Util::CVector4(1, 0, 0, 39), driver.vertexConstants[first + 117]) << "bone 39, row 0";
    size_t lines = 0;
    for (char c : log.text())
        lines += c == '\n';
    EXPECT_EQ(1u, lines) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("CShaderParamBoneArray")) << log.text();

    // Another binding of its own logs once more.
    CShaderPass other;
    giveProgram(other, "skinned too");
    other.vertexBindings.emplace_back(new CShaderParamBoneArray, 0);
    other.setup(&driver, ctx);
    // The first and last match differ only if the name occurs at least twice, so the second
    // binding has logged its own line.
    EXPECT_NE(log.text().find("CShaderParamBoneArray"), log.text().rfind("CShaderParamBoneArray"));
}

// A pass drawn with a stand-in for its own tree says so on its first draw,
// once; passes drawn from their own tree (or never compiled) say nothing.
TEST_F(ShaderPasses, StandInPassesAreLoggedOnceOnTheirFirstDraw)
{
    const struct
    {
        CShaderPass::EOrigin origin;
        const char* line; // "" for none
    } cases[] = {
        {CShaderPass::ORIGIN_NONE, ""},
        {CShaderPass::ORIGIN_TREE, ""},
        {CShaderPass::ORIGIN_COMPLEX_TREE, "Shader pass drawn with the complex-shader tree"},
        {CShaderPass::ORIGIN_FAILED, "Shader pass drawn without programs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.origin));
        CShaderPass pass;
        // The failed origin stands for a pass that got no programs, so it is drawn without any.
        if (c.origin != CShaderPass::ORIGIN_FAILED)
            giveProgram(pass, "stand-in");
        pass.origin = c.origin;
        // A new capture per case keeps lines of earlier cases out, which lets the check below
        // expect the message at position 0.
        LogCapture log;
        EXPECT_EQ("", log.text()) << "nothing before the draw";
        pass.setup(&driver, ctx);
        pass.setup(&driver, ctx);
        const std::string text = log.text();
        if (*c.line == 0)
            EXPECT_EQ("", text);
        else
        {
            EXPECT_EQ(0u, text.find(c.line)) << text;
            EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
        }
    }
}

// Objects read back from a stream lose what their stored form leaves out:
// they bind no texture and upload zero, and nothing fails.
TEST_F(ShaderPasses, ReadBackObjectsBindNothingAndUploadZero)
{
    Util::CSmartPtr<Driver3D::CTexture> file(
        new Driver3D::CTexture2DFile("a.tga", Driver3D::CTexture2DFile::RGBA));
    CShaderTextureFromPtr original(file);
    CShaderParamMultiply product(new CShaderParamConstant({2, 2, 2, 2}),
                                 new CShaderParamConstant({3, 3, 3, 3}));

    CShaderPass pass;
    giveProgram(pass, "read back");
    // The copy comes back without its two factors, so it yields zero instead of 2 x 3 = 6.
    pass.pixelBindings.emplace_back(SLTest::streamedCopy<CShaderParam>(&product), 0);
    pass.samplerTextures.push_back(SLTest::streamedCopy<CShaderTexture>(&original));
    pass.prepare(&driver);
    // prepare has to cope with a shader texture that holds nothing, and skips the upload.
    EXPECT_EQ(0, driver.count("uploadTexture"));
    pass.setup(&driver, ctx);
    EXPECT_EQ(Util::CVector4(0, 0, 0, 0), driver.pixelConstants[0]);
    EXPECT_EQ(nullptr, driver.stateBlocks.back().textures[0].get());

    // The originals keep what they hold.
    Util::CVector4 value;
    product.getValue(ctx, &value);
    EXPECT_EQ(Util::CVector4(6, 6, 6, 6), value);
    EXPECT_EQ(file.get(), original.getTexture(ctx));
}

// The fake's state-only mode, which the pass benchmark relies on.
TEST_F(ShaderPasses, RecordingOffKeepsStateOnly)
{
    CShaderPass pass;
    giveProgram(pass, "quiet");
    pass.pixelBindings.emplace_back(new CShaderParamConstant({1, 2, 3, 4}), 2);
    pass.mvpRegister = 0;
    // Switched off before setup, so neither call strings nor block copies pile up, while constants
    // and the current shader are still tracked.
    driver.recording = false;
    pass.setup(&driver, ctx);
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_TRUE(driver.stateBlocks.empty());
    EXPECT_EQ(Util::CVector4(1, 2, 3, 4), driver.pixelConstants[2]);
    // Row 3 lands in register 0 + 3.
    EXPECT_EQ(ctx.mvpRows[3], driver.vertexConstants[3]);
    EXPECT_EQ(&pass.vertexShader, driver.currentVertexShader);
}
