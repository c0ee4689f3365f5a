// The render context's state operations against the recording fake.
#include "engine/frustum.h"
#include "engine/scene_render_context.h"

#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using Util::CMatrix34;
using Util::CVector;

namespace
{
// The context keeps plain pointers to the fixture's driver and frustum, so tests can change either
// one and see the effect through the context.
struct ContextTest : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFrustum frustum;
    ContextTest()
    {
        ctx.setDriver(&driver);
        // Half width 0.5, half height 0.25 and near distance 2 come back in the projection call
        // checked below. The far distance 100 does not appear there, as that projection is
        // infinite.
        frustum.init(-0.5f, 0.5f, 0.25f, -0.25f, 2.f, 100.f);
        ctx.frustum = &frustum;
    }
};
} // namespace

TEST_F(ContextTest, InitialState)
{
    EXPECT_EQ(ctx.scissor.x, 0.f);
    EXPECT_EQ(ctx.scissor.width, 1.f);
    EXPECT_EQ(ctx.scissor.height, 1.f);
    EXPECT_EQ(ctx.scissor.empty, 0);
    EXPECT_EQ(ctx.usePixelShader20(), 0);
    EXPECT_EQ(ctx.hardwareShadowMaps(), 1);
    EXPECT_EQ(ctx.drawTransparents, 1);
    // The boundary at which applyDepthRange divides the depth buffer between scene and sky.
    EXPECT_EQ(ctx.depthSplit, 0.9f);
    EXPECT_EQ(ctx.shadowTest(), 1);
    EXPECT_EQ(ctx.debugDrawLights(), 0);
    EXPECT_EQ(ctx.camera, nullptr);
    EXPECT_EQ(ctx.sceneDate, 0.0);
    EXPECT_EQ(ctx.meshesDrawn, 0u);
    EXPECT_EQ(ctx.currentPassRecord, nullptr);
}

TEST_F(ContextTest, SecondPassNeedsAllThree)
{
    // From the first, accepted case the next three each spoil one condition: target format 24,
    // pixel shader major version 2 or more, level 1 or more.
    struct Case
    {
        bool format24;
        int psMajor;
        int level;
        bool expected;
    } cases[] = {
        {true, 2, 1, true}, {false, 2, 1, false}, {true, 1, 1, false}, {true, 2, 0, false},
        {true, 3, 1, true}, {false, 1, 0, false}, {true, 3, 2, true},
    };
    for (const Case& c : cases)
    {
        driver.caps.renderTargetFormats[24] = c.format24;
        driver.caps.renderTargetFormats[23] = !c.format24; // a neighbour never counts
        driver.caps.pixelShaderMajor = c.psMajor;
        ctx.pixelShaderLevel = c.level;
        EXPECT_EQ(ctx.isSecondPassEnabled(), c.expected) << c.format24 << " " << c.psMajor << " " << c.level;
    }
    // Without a driver there are no capabilities to look up, and the answer must be false.
    CSceneRenderContext noDevice;
    EXPECT_FALSE(noDevice.isSecondPassEnabled());
}

TEST_F(ContextTest, DepthRangeSplitsSceneAndSky)
{
    ctx.applyDepthRange();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"setInfinitePerspective(0.5, 0.25, 2, 0.95)",
                                                      "setDepthRange(0, 0.9)"}));
    driver.clearRecords();
    // The sky keeps the same projection but is moved to the range from 0.9 to 1, behind whatever
    // the scene wrote between 0 and 0.9.
    ctx.skyPass = 1;
    ctx.applyDepthRange();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"setInfinitePerspective(0.5, 0.25, 2, 0.95)",
                                                      "setDepthRange(0.9, 1)"}));
}

TEST_F(ContextTest, IdentityWorldMatrix)
{
    // Starts from a scale of 2 and an offset, written straight into the fake, so a matrix that was
    // not reset would show.
    driver.world =
        CMatrix34(Util::CMatrix3(CVector(2, 0, 0), CVector(0, 2, 0), CVector(0, 0, 2)), CVector(1, 1, 1));
    ctx.shadingContext.modelMatrix = driver.world;
    // Brings the context's world matrix copy in line with the scaled matrix first; otherwise the
    // later identity check could pass without any update.
    ctx.shadingContext.refreshWorldMatrix();
    frustum.volume.setMatrix(
        CMatrix34(Util::CMatrix3(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), CVector(4, 5, 6)));
    // Gives the driver the projection that the last two checks read. The records are cleared
    // afterwards, leaving just the calls under test.
    ctx.applyDepthRange();
    driver.clearRecords();
    ctx.setupIdentityWorldMatrix();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"setWorldMatrix()", "setWorldViewProjConstants(0)"}));
    EXPECT_EQ(driver.world, CMatrix34::Identity);
    EXPECT_EQ(ctx.shadingContext.modelMatrix, CMatrix34::Identity);
    EXPECT_EQ(ctx.shadingContext.invertedModelMatrix, CMatrix34::Identity);
    // The device's world matrix copy, which the volume-fog gradient reads,
    // agrees with the model matrix.
    Util::CMatrix4 identity;
    identity.setTransposed(CMatrix34::Identity);
    EXPECT_TRUE(ctx.shadingContext.getWorldMatrix() == identity);
    // The viewer is held in model space, which for an identity matrix is simply the frustum's
    // position.
    EXPECT_EQ(ctx.shadingContext.localViewer, CVector(4, 5, 6));
    // The world-view-projection rows are the device's (identity world and view):
    // the projection itself.
    EXPECT_FLOAT_EQ(ctx.shadingContext.mvpRows[0].x, 2.f / 0.5f);
    // The last row passes view depth on as w.
    EXPECT_FLOAT_EQ(ctx.shadingContext.mvpRows[3].z, 1.f);
}

TEST_F(ContextTest, ProbeTargetsArePreallocatedAndGivenBack)
{
    ctx.preallocateProbeTargets(128);
    EXPECT_EQ(driver.count("createRenderTargetCube"), 2);
    EXPECT_EQ(driver.count("createRenderTarget2D"), 1);
    // Given back: a second run takes the same targets.
    ctx.preallocateProbeTargets(128);
    // Counts that stay at 2 and 1 show that the second run created nothing.
    EXPECT_EQ(driver.count("createRenderTargetCube"), 2);
    EXPECT_EQ(driver.count("createRenderTarget2D"), 1);
}

TEST_F(ContextTest, RefusedTargetsThrow)
{
    driver.renderTargetsSupported = false;
    // Caught by hand because the message is compared too, not just the type.
    try
    {
        ctx.preallocateProbeTargets(64);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Render target allocation failed !!");
    }
    EXPECT_THROW(checkRenderTarget(nullptr), std::runtime_error);
    // The driver's address merely serves as a non-null pointer. The check must not read through
    // it, since no texture is there.
    EXPECT_NO_THROW(ctx.checkRenderTarget(reinterpret_cast<const Driver3D::CTexture*>(&driver)));
}
