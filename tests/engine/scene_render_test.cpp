// The scene render through the recording fake, with fake instances, lights and
// probes that note what the render asks of them: the pass order, the second
// pass, fog, the sky scene, probes, the counters and the state restored after
// a pass that throws.
#include "engine/scene.h"

#include "driver3d/driver.h"
#include "driver3d/recording_driver.h"
#include "engine/camera.h"
#include "engine/layout.h"
#include "engine/light.h"
#include "engine/probe_instance_base.h"
#include "engine/scene_render_context.h"
#include "util/matrix4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// Notes go into the driver's call list, so they interleave with device calls.
struct CNotes
{
    // Null until SetUp points it at the fixture's driver; add() dereferences it unchecked, so
    // nothing may note before that.
    CRecordingDriver* driver = nullptr;
    // The leading "@" keeps notes apart from device calls, so a filter on "@" alone picks up every
    // note.
    void add(const std::string& note) { driver->calls.push_back("@" + note); }
};

Util::CMatrix34 at(float x, float y, float z)
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = Util::CVector(x, y, z);
    return m;
}

// Stands in for a drawable instance: each draw or update hook leaves a note with the instance's
// name, and the public fields choose which lists the scene puts it in.
class CFakeInstance : public CInstance
{
public:
    CNotes* notes;
    bool transparent = false;
    // Takes effect only from renderTransparent, so an instance needs transparent set as well to
    // reach the late list.
    bool late = false;
    std::vector<CProbeInstanceBase*> probes;
    // Counts draws of both the base pass and the second pass, since the scene calls renderBasePass
    // for each of them.
    int baseCalls = 0;
    // Overwritten by each call, so after a render with a second pass it holds that pass's
    // material.
    CMaterial* lastBaseMaterial = nullptr;
    Util::CVector cameraAtBase;
    bool gathers = false;

    // The default depth of 5 lies well within the 1 to 1000 range that the fixture gives the
    // camera, so the instance is not culled.
    CFakeInstance(CNotes* n, const std::string& instanceName, float z = 5.f) : notes(n)
    {
        name = instanceName;
        setMatrix(at(0, 0, z));
    }
    // A unit cube round the world position: at depth 5 it spans 4.5 to 5.5.
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box = Util::CAABBox(worldMatrix.t - Util::CVector(0.5f, 0.5f, 0.5f),
                            worldMatrix.t + Util::CVector(0.5f, 0.5f, 0.5f));
    }
    bool isTransparent() const override { return transparent; }
    void renderBasePass(CSceneRenderContext* ctx, CMaterial* material) override
    {
        ++baseCalls;
        lastBaseMaterial = material;
        cameraAtBase = ctx->frustum->volume.localMatrix.t;
        notes->add("base " + name);
    }
    // Queues itself on the current pass record while the transparent instances are drawn; the
    // scene calls renderLate for the queued ones afterwards.
    void renderTransparent(CSceneRenderContext* ctx) override
    {
        notes->add("transparent " + name);
        if (late)
            ctx->currentPassRecord->lateInstances.push_back(this);
    }
    void renderLate(CSceneRenderContext*) override { notes->add("late " + name); }
    void update(CSceneRenderContext*) override { notes->add("update " + name); }
    int getNumProbes(CSceneRenderContext*) override { return int(probes.size()); }
    // The index is not checked, so it must stay below what getNumProbes returned.
    CProbeInstanceBase* getProbe(int index, CSceneRenderContext*) override { return probes[size_t(index)]; }
    // Adds no rows even when it returns true. The instance then produces no draw at all, which
    // lets a test see that the base pass left it out.
    bool gatherRenderBlocks(CSceneRenderContext*, CRenderBlockRows*, CRowLists&) override { return gathers; }
};

// Stands in for a light: notes each stage the scene calls on it, and can fail in the middle of a
// render to test the clean-up.
class CFakeSceneLight : public CLight
{
public:
    CNotes* notes;
    // Filled by the tests directly; updateInstanceLinks below does not touch it.
    std::vector<CInstance*> linked;
    // The throw comes after the gradient is stored and the note is written, so both can still be
    // checked after a failed render.
    bool throwInRender = false;
    Util::CVector4 gradientInRender;

    CFakeSceneLight(CNotes* n, const std::string& lightName) : notes(n)
    {
        name = lightName;
        setMatrix(at(0, 0, 5));
    }
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box = Util::CAABBox(worldMatrix.t - Util::CVector(1, 1, 1), worldMatrix.t + Util::CVector(1, 1, 1));
    }
    void render(CSceneRenderContext* ctx) override
    {
        // Copied during the call, because the scene puts the caller's gradient back before its
        // render returns.
        gradientInRender = ctx->shadingContext.fogGradient;
        notes->add("light " + name);
        if (throwInRender)
            throw std::runtime_error("light pass failed");
    }
    void renderAfterProbes(CSceneRenderContext*) override { notes->add("afterProbes " + name); }
    void renderAfterOpaque(CSceneRenderContext*) override { notes->add("afterOpaque " + name); }
    void updateInstanceLinks(CSceneRenderContext*) override
    {
        // Clearing the flag is the part of a link update that the scene can observe; the links
        // themselves are the test's own list.
        linksDirty = 0;
        notes->add("links " + name);
    }
    void getLinkedInstances(std::vector<CInstance*>& out) override
    {
        // Appends, so instances gathered from an earlier light stay in the list. Two lights may
        // therefore hand over the same instance twice.
        out.insert(out.end(), linked.begin(), linked.end());
    }
};

// Stands in for a probe: records the context and its own user list as they are during the probe's
// render, since both are put back before the scene's render returns.
class CFakeProbe : public CProbeInstanceBase
{
public:
    CNotes* notes;
    int renders = 0;
    // Starts at a value the tests do not expect, so a probe that was never rendered cannot pass
    // for one rendered with transparents off.
    uint8_t transparentsDuring = 255;
    size_t usersDuring = 0;
    CScene* nested = nullptr; // renders this scene one level deeper

    CFakeProbe(CNotes* n, const std::string& probeName, int probeKind) : notes(n)
    {
        name = probeName;
        kind = probeKind;
    }
    // A box without extent, at the probe's position.
    void computeWorldBBox(Util::CAABBox& box) override { box = Util::CAABBox(worldMatrix.t, worldMatrix.t); }
    void renderProbe(CSceneRenderContext* ctx) override
    {
        ++renders;
        transparentsDuring = ctx->drawTransparents;
        usersDuring = users.size();
        notes->add("probe " + name);
        if (nested)
        {
            // The raised depth marks the nested render as not top level. Probes are updated at the
            // top level only, so a probe that renders its own scene does not recurse without end.
            ++ctx->depth;
            nested->render(ctx, false);
            --ctx->depth;
        }
    }
};

// Members are destroyed in reverse order, so the scene goes first, while the driver, notes,
// context and camera it worked with still exist.
class SceneRender : public ::testing::Test
{
protected:
    CRecordingDriver driver;
    CNotes notes;
    CSceneRenderContext ctx;
    CCamera camera;
    CScene scene;

    void SetUp() override
    {
        notes.driver = &driver;
        driver.init(Driver3D::CDisplaySettings(), "test", false, 0);
        ctx.setDriver(&driver);
        ctx.init();
        // A symmetric view volume with depths from 1 to 1000; the camera sits at the origin until
        // a test moves it.
        camera.frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 1000.f);
        ctx.frustum = &camera.frustum;
        scene.setInstanceLayout(new CLinearLayout);
        scene.setLightLayout(new CLinearLayout);
        // Drops the calls made during set-up, so counts and positions in the list cover only what
        // the test does.
        driver.clearRecords();
    }
    // Deletes the instances while the notes and the driver they point to are still alive.
    void TearDown() override { scene.clear(); }

    // The scene takes ownership; the returned pointer is for setting flags and reading results and
    // must not be deleted by the test.
    CFakeInstance* addInstance(const std::string& name, float z = 5.f)
    {
        CFakeInstance* instance = new CFakeInstance(&notes, name, z);
        scene.addInstance(instance);
        return instance;
    }
    // Lights go through addInstance as well; the scene sorts them into its light layout.
    CFakeSceneLight* addLight(const std::string& name)
    {
        CFakeSceneLight* light = new CFakeSceneLight(&notes, name);
        scene.addInstance(light);
        return light;
    }
    // The calls named in `wanted` (prefix match), in order.
    std::vector<std::string> callsAmong(const std::vector<std::string>& wanted) const
    {
        std::vector<std::string> out;
        // The inner loop stops at the first matching prefix, so a call is listed once even if two
        // prefixes fit it. Prefixes can catch more than one function: "setRenderTarget" also
        // selects "setRenderTargets".
        for (const std::string& call : driver.calls)
            for (const std::string& w : wanted)
                if (call.compare(0, w.size(), w) == 0)
                {
                    out.push_back(call);
                    break;
                }
        return out;
    }
};

// Compares the whole filtered call list, so a missing, extra or misplaced call fails the test. The
// sky scene's calls sit in the middle of the outer scene's, which shows where the outer state has
// to be set again.
TEST_F(SceneRender, PassesRunInOrder)
{
    addInstance("opaque");
    CFakeInstance* glass = addInstance("glass");
    glass->transparent = true;
    glass->late = true;
    addLight("lamp");
    // Destroyed at the end of the test, before the fixture's scene; the scene's sky pointer turns
    // null by itself when that happens.
    CScene sky;
    sky.setInstanceLayout(new CLinearLayout);
    sky.setLightLayout(new CLinearLayout);
    sky.addInstance(new CFakeInstance(&notes, "cloud"));
    scene.setSkyScene(&sky);
    ctx.renderAfterProbes = 1;
    driver.fog.start = 3.f;

    scene.render(&ctx, false);

    // Prefixes; enableFog shows as setFog with its first value, the caller's
    // fog (start 3) comes back last.
    const std::vector<std::string> expected = {
        "setScissor(0, 0, 1, 1)",
        "setViewMatrix",
        "setCullInversion(false)",
        "setDepthRange(0, 0.9)",
        "@links lamp",
        "setFog(false",
        "@base opaque",
        "setFog(false",
        "@light lamp",
        "setScissor(0, 0, 1, 1)",
        "@afterProbes lamp",
        "setScissor(0, 0, 1, 1)",
        "enableClipPlane(0, false)",
        // the sky scene, in the back of the depth range
        "setScissor(0, 0, 1, 1)",
        "setViewMatrix",
        "setCullInversion(false)",
        "setDepthRange(0.9, 1)",
        "setFog(false",
        "@base cloud",
        "setFog(false",
        "setScissor(0, 0, 1, 1)",
        "setScissor(0, 0, 1, 1)",
        "@update cloud",
        "setFog(false",
        "setFog(false, 4294967295, 3, 1000)", // the fog the sky render found
        "enableClipPlane(0, false)",
        "setDepthRange(0, 0.9)",
        "setViewMatrix",
        "@update opaque",
        "@update glass",
        "@afterOpaque lamp",
        "@transparent glass",
        "setFog(false",
        "setVertexShader(null)",
        "@late glass",
        "setFog(false, 4294967295, 3, 1000)",
    };
    // Each entry of the expected list needs a matching prefix here. A new kind of call added only
    // to the list would make the sizes differ.
    const std::vector<std::string> got =
        callsAmong({"@", "setScissor", "setViewMatrix", "setCullInversion", "setDepthRange", "setFog",
                    "setVertexShader", "enableClipPlane"});
    // Must be an ASSERT: the loop below indexes got by the length of expected.
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i].compare(0, expected[i].size(), expected[i]), 0) << i << ": " << got[i];
    // A transparent instance is drawn in the transparent pass only.
    EXPECT_EQ(glass->baseCalls, 0);
    EXPECT_EQ(ctx.currentScene, nullptr);
    EXPECT_EQ(ctx.currentPassRecord, nullptr);
    // The record stays in the context for reuse but must not keep pointers to instances that may
    // be deleted between renders.
    EXPECT_TRUE(ctx.passRecords[0].visibleInstances.empty());
}

// Two lights link the same instance, so drawing per light would give three base calls: one in the
// base pass and two in the second. The expected two prove that duplicates are dropped.
TEST_F(SceneRender, SecondPassOnlyWhenEnabledEachInstanceOnce)
{
    CFakeInstance* lit = addInstance("lit");
    CFakeSceneLight* a = addLight("a");
    CFakeSceneLight* b = addLight("b");
    for (CFakeSceneLight* light : {a, b})
    {
        // Mode 2 is one that needs the second pass and falls back to 1 without it.
        light->lightingMode = 2;
        light->linked = {lit};
    }
    // The target alone does not enable the pass; the first render below still has no target
    // switch.
    ctx.viewSpaceCoordTarget = driver.createRenderTarget2D(2, 64, 64, "view_space_coord_tex", false);

    // Disabled: no target switch, the base pass only.
    scene.render(&ctx, false);
    EXPECT_EQ(driver.count("setRenderTarget"), 0);
    EXPECT_EQ(driver.count("endScene"), 0);
    EXPECT_EQ(lit->baseCalls, 1);

    // These two capabilities and the shader level together enable the second pass; the ASSERT
    // makes sure of it, so a failure below is about the pass itself.
    driver.caps.renderTargetFormats[24] = true;
    driver.caps.pixelShaderMajor = 2;
    ctx.pixelShaderLevel = 1;
    ASSERT_TRUE(ctx.isSecondPassEnabled());
    lit->baseCalls = 0;
    driver.clearRecords();
    scene.render(&ctx, false);
    EXPECT_EQ(lit->baseCalls, 2);
    // The second draw used the context's material rather than the instance's own.
    EXPECT_EQ(lit->lastBaseMaterial, ctx.viewSpaceCoordMaterial.get());
    // The mark on the instance does not outlast the render.
    EXPECT_EQ(lit->inSecondPass, 0);
    const std::vector<std::string> switchCalls =
        callsAmong({"endScene", "setRenderTarget", "beginScene", "clear(", "@base"});
    // Both target switches have to lie between endScene and beginScene. The parenthesis in
    // "setRenderTarget(p" tells the single switch into the pass from the plural call that restores
    // the targets.
    const std::vector<std::string> expected = {
        "@base lit", "endScene()", "setRenderTarget(p", "beginScene()", "clear(1, 4278190080, 1, 0)",
        "@base lit", "endScene()", "setRenderTargets",  "beginScene()",
    };
    ASSERT_EQ(switchCalls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(switchCalls[i].compare(0, expected[i].size(), expected[i]), 0) << switchCalls[i];
}

// The gradient is a vector whose dot product with a clip-space position gives the fog amount (z -
// start) / (end - start). With start 10 and end 50, depth 10 gives 0, depth 30 gives 0.5 and depth
// 50 gives 1.
TEST_F(SceneRender, FogGradientMapsStartAndEndDepthsAndIsRestored)
{
    CFakeSceneLight* light = addLight("lamp");
    CSceneFog fog;
    fog.enabled = 1;
    fog.start = 10.f;
    fog.end = 50.f;
    scene.setFog(fog);
    // Recognisable values, to tell the caller's gradient from anything the scene computes.
    const Util::CVector4 callers(7.f, 7.f, 7.f, 7.f);
    ctx.shadingContext.fogGradient = callers;
    driver.fog.enabled = false;
    driver.fog.start = 3.f;

    scene.render(&ctx, true);
    const Util::CVector4 g = light->gradientInRender;
    // Clip-space positions of points at view depth z (column-vector form).
    auto clipDot = [&](float x, float y, float z)
    {
        const Util::CMatrix4& p = driver.projection;
        float clip[4];
        // Row r of the projection times (x, y, z, 1).
        for (int r = 0; r < 4; ++r)
            clip[r] = p(r, 0) * x + p(r, 1) * y + p(r, 2) * z + p(r, 3);
        return clip[0] * g.x + clip[1] * g.y + clip[2] * g.z + clip[3] * g.w;
    };
    EXPECT_NEAR(clipDot(0.f, 0.f, 10.f), 0.f, 1e-4f);
    // A point off the axis: the fog must depend on depth alone, so x and y may not change the
    // result.
    EXPECT_NEAR(clipDot(3.f, -2.f, 50.f), 1.f, 1e-4f);
    EXPECT_NEAR(clipDot(0.f, 0.f, 30.f), 0.5f, 1e-4f);
    // Fog off for the base pass, the scene's fog, off for the late draws, the caller's back.
    EXPECT_EQ(driver.count("setFog"), 4);
    EXPECT_FALSE(driver.fog.enabled);
    EXPECT_FLOAT_EQ(driver.fog.start, 3.f);
    EXPECT_FLOAT_EQ(ctx.shadingContext.fogGradient.x, callers.x);
    EXPECT_FLOAT_EQ(ctx.shadingContext.fogGradient.w, callers.w);

    // Fog off: zero during the render, the caller's after.
    fog.enabled = 0;
    scene.setFog(fog);
    scene.render(&ctx, true);
    EXPECT_FLOAT_EQ(light->gradientInRender.x, 0.f);
    EXPECT_FLOAT_EQ(light->gradientInRender.z, 0.f);
    EXPECT_FLOAT_EQ(light->gradientInRender.w, 0.f);
    EXPECT_FLOAT_EQ(ctx.shadingContext.fogGradient.z, callers.z);
}

// The sky is drawn as if the camera stood at the origin, so it never comes nearer as the camera
// moves. The move is made on the caller's own frustum and therefore has to be undone.
TEST_F(SceneRender, SkySceneSeesTheCameraAtTheOriginAndTheVolumeComesBack)
{
    CScene sky;
    sky.setInstanceLayout(new CLinearLayout);
    sky.setLightLayout(new CLinearLayout);
    CFakeInstance* cloud = new CFakeInstance(&notes, "cloud", 5.f);
    sky.addInstance(cloud);
    scene.setSkyScene(&sky);
    Util::CMatrix34 placed = at(3.f, -4.f, -5.f);
    camera.frustum.volume.setMatrix(placed);
    // Switched on beforehand, so that turning the plane off for the sky and on again can be told
    // from leaving it off.
    driver.clipPlaneEnabled[0] = true;

    scene.render(&ctx, false);
    EXPECT_EQ(cloud->baseCalls, 1);
    EXPECT_FLOAT_EQ(cloud->cameraAtBase.x, 0.f);
    EXPECT_FLOAT_EQ(cloud->cameraAtBase.y, 0.f);
    EXPECT_FLOAT_EQ(cloud->cameraAtBase.z, 0.f);
    EXPECT_FLOAT_EQ(camera.frustum.volume.localMatrix.t.x, 3.f);
    EXPECT_FLOAT_EQ(camera.frustum.volume.localMatrix.t.z, -5.f);
    EXPECT_TRUE(driver.clipPlaneEnabled[0]);
    // Exactly one call to turn the plane off and one to restore it.
    EXPECT_EQ(driver.count("enableClipPlane"), 2);
    EXPECT_EQ(ctx.skyPass, 0);
    // The view matrix is the camera's inverse again after the sky.
    EXPECT_FLOAT_EQ(driver.view.t.x, -3.f);
    // The camera is not rotated, so the inverse only negates the translation: depth -5 becomes 5.
    EXPECT_FLOAT_EQ(driver.view.t.z, 5.f);
    // The sky used 0.9 to 1; the main scene's front range has to be back for the passes after it.
    EXPECT_FLOAT_EQ(driver.minZ, 0.f);
    EXPECT_FLOAT_EQ(driver.maxZ, 0.9f);
}

// Render counts add up over the three renders, so a probe that is skipped keeps its earlier count.
TEST_F(SceneRender, PlanarProbeUsedThreeTimesRendersOnceAndOnlyWhenTheCameraFacesItsYAxis)
{
    // Kind 0 is a planar probe, which is tested for facing the camera; kind 1 is a cube probe,
    // which is rendered regardless.
    CFakeProbe* mirrorA = new CFakeProbe(&notes, "A", 0);
    CFakeProbe* mirrorB = new CFakeProbe(&notes, "B", 0);
    CFakeProbe* cube = new CFakeProbe(&notes, "C", 1);
    // Mirrors in the local XZ plane below the camera (which is at the origin).
    mirrorA->setMatrix(at(0.f, -2.f, 5.f));
    mirrorB->setMatrix(at(0.f, -2.f, 6.f));
    for (CFakeProbe* probe : {mirrorA, mirrorB, cube})
        scene.addInstance(probe);
    CFakeInstance* first = addInstance("first");
    first->probes = {mirrorA, cube};
    addInstance("second")->probes = {mirrorB};
    addInstance("third")->probes = {mirrorA};

    scene.render(&ctx, false);
    EXPECT_EQ(mirrorA->renders, 1);
    // The users are "first" and "third": both are collected before the probe's single render.
    EXPECT_EQ(mirrorA->usersDuring, 2u);
    EXPECT_EQ(mirrorB->renders, 1);
    EXPECT_EQ(cube->renders, 1);
    // Transparents are off while a probe renders, and the next line checks that the context has
    // them on again.
    EXPECT_EQ(cube->transparentsDuring, 0);
    EXPECT_EQ(ctx.drawTransparents, 1);
    // The link and the user list hold for one frame; left over, they would carry old instances
    // into the next.
    EXPECT_EQ(mirrorA->nextInFrame, nullptr);
    EXPECT_TRUE(mirrorA->users.empty());
    // Planar probes before cube probes.
    EXPECT_LT(driver.indexOf("@probe A"), driver.indexOf("@probe C"));
    EXPECT_LT(driver.indexOf("@probe B"), driver.indexOf("@probe C"));

    // Upside down, the mirrors face away: the camera is behind them. A
    // rotation about the local Z axis keeps them in place; local Y points down.
    Util::CMatrix34 flipped = at(0.f, -2.f, 5.f);
    // Local Y becomes (0, -1, 0). From the mirror to the camera is (0, 2, -5), so the dot product
    // is -2: behind the plane. Unflipped it would be +2.
    flipped.m(0, 0) = -1.f;
    flipped.m(1, 1) = -1.f;
    mirrorA->setMatrix(flipped);
    scene.render(&ctx, false);
    EXPECT_EQ(mirrorA->renders, 1);
    EXPECT_EQ(mirrorB->renders, 2);
    EXPECT_EQ(cube->renders, 2);

    // Level with the camera (in the plane): not strictly in front.
    mirrorB->setMatrix(at(0.f, 0.f, 6.f));
    // With the mirror at height 0 the distance to its plane is exactly 0, which does not count as
    // in front, so B stays at two renders.
    scene.render(&ctx, false);
    EXPECT_EQ(mirrorB->renders, 2);
}

// The render counter rises with each render of the scene, nested ones included, while the frame
// counter and the buffer pool's frame advance once per top-level render.
TEST_F(SceneRender, CountersAdvanceAsDocumented)
{
    CFakeProbe* cube = new CFakeProbe(&notes, "C", 1);
    scene.addInstance(cube);
    addInstance("user")->probes = {cube};
    // The probe renders the scene it belongs to, giving two renders of one scene within a frame.
    cube->nested = &scene;
    const uint64_t poolFrame = ctx.vertexBufferPool.getFrame();

    scene.render(&ctx, false);
    EXPECT_EQ(scene.renderCounter, 2u); // the top level and the probe's render
    EXPECT_EQ(scene.frameCounter, 1u);
    EXPECT_EQ(ctx.vertexBufferPool.getFrame(), poolFrame + 1);
    EXPECT_EQ(cube->renders, 1); // probes are updated at the top level only

    // One below all bits set: the next step reaches that value, which is replaced by 0.
    scene.frameCounter = ~uint64_t(0) - 1;
    scene.render(&ctx, false);
    EXPECT_EQ(scene.frameCounter, 0u); // all bits set is reset
    EXPECT_EQ(scene.renderCounter, 4u);
}

// The base list starts as baked, a, c. Removing baked moves the last entry into its slot, leaving
// c, a. Removal is cheap this way, but the draw order is not the order of adding.
TEST_F(SceneRender, GatheredKindOneInstanceIsDrawnThroughTheRowsOnlyAndTheLastEntryTakesItsPlace)
{
    CFakeInstance* baked = addInstance("baked");
    CFakeInstance* a = addInstance("a");
    CFakeInstance* c = addInstance("c");
    // Both are set: the kind, and a gathering call that returns true.
    baked->kind = 1;
    baked->gathers = true;
    scene.render(&ctx, false);
    EXPECT_EQ(baked->baseCalls, 0);
    // Leaving the base list does not make it invisible; it still counts as seen this frame.
    EXPECT_TRUE(baked->isVisibleThisFrame());
    EXPECT_EQ(a->baseCalls, 1);
    EXPECT_EQ(c->baseCalls, 1);
    // The last entry moved into the removed one's place: c is drawn before a.
    EXPECT_LT(driver.indexOf("@base c"), driver.indexOf("@base a"));
}

// The light throws after the scene has replaced the fog, the gradient and the current pointers, so
// each of them must be restored while the exception passes through.
TEST_F(SceneRender, EverythingIsRestoredWhenAPassThrows)
{
    addInstance("opaque");
    CFakeSceneLight* light = addLight("lamp");
    light->throwInRender = true;
    CSceneFog fog;
    // Enabled, so that the scene's fog really differs from the caller's when the light throws.
    fog.enabled = 1;
    scene.setFog(fog);
    // Plays the part of an enclosing render: the pointers must return to their earlier values, not
    // merely to null.
    CScene outer;
    CScenePassRecord outerRecord;
    ctx.currentScene = &outer;
    ctx.currentPassRecord = &outerRecord;
    // Never rendered with; only its address is compared afterwards.
    CSceneRenderContext other;
    scene.renderingContext = &other;
    const Util::CVector4 callers(1.f, 2.f, 3.f, 4.f);
    ctx.shadingContext.fogGradient = callers;
    driver.fog.start = 42.f;
    driver.fog.enabled = false;

    EXPECT_THROW(scene.render(&ctx, false), std::runtime_error);
    EXPECT_EQ(ctx.currentScene, &outer);
    EXPECT_EQ(ctx.currentPassRecord, &outerRecord);
    EXPECT_EQ(scene.renderingContext.get(), &other);
    EXPECT_FLOAT_EQ(driver.fog.start, 42.f);
    EXPECT_FALSE(driver.fog.enabled);
    EXPECT_FLOAT_EQ(ctx.shadingContext.fogGradient.y, 2.f);
    // The record's lists are emptied on failure too, so the next render does not start with
    // leftovers.
    EXPECT_TRUE(ctx.passRecords[0].visibleInstances.empty());
    EXPECT_TRUE(ctx.passRecords[0].lights.empty());
}
} // namespace
