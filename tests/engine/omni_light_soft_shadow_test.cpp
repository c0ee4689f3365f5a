// The omni light's soft shadow buffer (mode 2) against the recording fake:
// renderLight's decisions, the shadow-buffer pass's order, clear and blocks,
// the coverage pass's constants and block, the wedge of one edge in both
// orders of its ends with its three draws, the batching of a large caster,
// degenerate edges, and the after-probes call of a mode-2 light.
#include "driver3d/driver_loader.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/vertex_shader.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

#include "engine_test_util.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Engine;
using Driver3DTest::CDrawCall;
using Driver3DTest::CRecordingDriver;
using Util::CVector;

namespace
{
// Casters here have a silhouette and no cap.
using CEdgeCaster = EngineTest::CSilhouetteCaster;

// Logs the shadow-buffer and lit-list steps instead of drawing them.
class CLoggingLight : public COmniLight
{
public:
    // Steps append in call order and each entry ends with a space, so an expected string has to
    // end with one too.
    std::string log;

    // The override replaces the real pass, so no driver call is made and a test sees just which
    // casters went in, whether the buffer was cleared and whether the rectangle was empty.
    void drawShadowBuffer(CSceneRenderContext*, const CScreenRect& rect, std::vector<CLightInfo*>& casters,
                          bool clear) override
    {
        // The list is recognised by its address, not its contents: any vector other than the
        // dynamic lists' own casters is logged as "sta". Both overrides therefore depend on
        // renderLight passing the light's own lists and not copies.
        log += std::string("buffer(") + (&casters == &dynamicLists().casters ? "dyn" : "sta") +
               (clear ? ",clear" : "") + (rect.empty ? ",empty" : "") + ") ";
    }
    void drawLitLists(CSceneRenderContext*, CLitInstanceLists& lists, bool shadowed) override
    {
        log += std::string("lit(") + (&lists == &dynamicLists() ? "dyn" : "sta") +
               (shadowed ? ",shadowed" : "") + ") ";
    }
};

// Keeps only the position of each indexed draw, for casters whose vertex
// snapshots per draw would not fit in memory.
class CLeanDriver : public CRecordingDriver
{
public:
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> indexed; // first index, triangles, base vertex
    void drawIndexedTriList(Driver3D::IIndexBuffer*, uint32_t first, uint32_t n, uint32_t base) override
    {
        indexed.emplace_back(first, n, base);
    }
};

// The driver type is a parameter so that the same light, camera and scene set-up serves both the
// full recording driver and the lean one of the batching test.
template <class Driver> struct SoftShadowFixture
{
    // Declared first and so destroyed last: ctx is given a pointer to the driver and must not
    // outlive it.
    Driver driver;
    CSceneRenderContext ctx;
    CFrustum frustum;
    CScene scene;

    SoftShadowFixture()
    {
        Engine::registerClasses();
        Driver3D::registerClasses();
        driver.settings.width = 640;
        driver.settings.height = 480;
        driver.caps.pixelShaderMajor = 2;
        driver.caps.renderTargetFormats[Driver3D::CTexture::FMT_A16B16G16R16F] = true;
        ctx.setDriver(&driver);
        ctx.pixelShaderLevel = 1;
        // The values are left, right, top, bottom, near and far. An extent of 0.1 at a near
        // distance of 0.1 gives slopes of 1, a view of 90 degrees both ways.
        frustum.set(CFrustumValues{-0.1f, 0.1f, 0.1f, -0.1f, 0.1f, 100.f});
        ctx.frustum = &frustum; // camera at the origin looking along +z: camera space is world space
        ctx.currentScene = &scene;
        ctx.viewSpaceCoordTarget = driver.createRenderTarget2D(Driver3D::CTexture::COLOR_BUFFER_FP16, 640,
                                                               480, "view_space_coord_tex", false);
        ctx.vBufferTarget =
            driver.createRenderTarget2D(Driver3D::CTexture::COLOR_BUFFER, 640, 480, "vbuffer", false);
        driver.setPerspectiveOffCenter(0.1f, 0.1f, 0.1f, 100.f);
        scene.renderCounter = 7;
        scene.shadowsEnabled = 1;
    }
    // Writes the world matrix directly, so no matrix update is needed before drawing. It also
    // resets the radius, source radius and modes, so a test that wants another value has to set it
    // after this call, as the coverage test does with its source radius of 0.25.
    void placeLight(COmniLight& light, const CVector& at)
    {
        light.worldMatrix.t = at;
        light.radius = 20.f;
        light.sourceRadius = 0.5f;
        light.lightingMode = 2;
        light.staticCasterMode = 0;
        light.scene = &scene;
    }
    // An instance linked to `light` at `at`, visible this frame.
    CEdgeCaster* addInstance(COmniLight& light, const CVector& at, bool casts, bool receives, bool dynamic,
                             int staticKind = 0)
    {
        CEdgeCaster* c = new CEdgeCaster;
        c->worldMatrix.t = at;
        c->kind = staticKind;
        // Both accessors return references, so the flags are set through them. Together with
        // `dynamic` they decide which of the light's caster and receiver lists the instance lands
        // in.
        c->castsShadows() = casts;
        c->receivesShadows() = receives;
        scene.addInstance(c);
        c->markVisible();
        if (dynamic)
            c->enableAnimation(true);
        // One link joins the two chains, the instance's lightLinks and the light's links. Tests
        // that call a drawing method directly take c->lightLinks as their only caster entry, which
        // works because each instance is linked to one light.
        CLightInfo* link = new CLightInfo;
        CLightInfo::link(link, c, &light, c->lightLinks, light.links);
        return c;
    }
};

struct OmniLightSoftShadowTest : ::testing::Test, SoftShadowFixture<CRecordingDriver>
{
    // The pointers refer to the driver's own records, so fetch them after the draws and don't keep
    // them across clearRecords.
    std::vector<const CDrawCall*> indexedDraws() const { return driver.drawsNamed("drawIndexedTriList"); }
};

CVector vertexOf(const CDrawCall& d, uint32_t v)
{
    return CVector(d.vertexFloat(v, 0), d.vertexFloat(v, 1), d.vertexFloat(v, 2));
}

// The tolerance grows with the length of the wanted vector, because wedge vertices are pushed out
// 150 times: a point 600 units away may be off by 0.6 per component, while anything shorter than 1
// gets a fixed 0.001.
void expectNear(const CVector& got, const CVector& want, const std::string& what)
{
    const float eps = 1e-3f * std::max(1.f, want.norm()); // float rounding of the extrusions
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}
} // namespace

// The expected strings encode two rules. The first buffer pass of a light clears and a later one
// adds to what is there, so in the case with both caster lists the dynamic receivers are drawn
// against both. Static casters are put in the buffer just for dynamic receivers, so with none of
// those ("R empty") the static caster leaves no entry.
TEST_F(OmniLightSoftShadowTest, ModeTwoDecisionsFollowTheCasterListsAndTheReceiverRectangle)
{
    struct Case
    {
        const char* name;
        bool dynCaster, dynReceiver, staCaster, staReceiver;
        const char* expected;
    };
    const Case cases[] = {
        {"no dynamic casters", false, true, true, true, "lit(sta) buffer(sta,clear) lit(dyn,shadowed) "},
        {"R empty", true, false, true, true, "buffer(dyn,clear) lit(sta,shadowed) lit(dyn) "},
        {"both caster lists", true, true, true, true,
         "buffer(dyn,clear) lit(sta,shadowed) buffer(sta) lit(dyn,shadowed) "},
        {"dynamic casters only", true, true, false, true,
         "buffer(dyn,clear) lit(sta,shadowed) lit(dyn,shadowed) "},
        {"no casters", false, true, false, true, "lit(sta) lit(dyn) "},
    };
    for (const Case& c : cases)
    {
        // Each case gets a new light with an empty log and no links. Instances of earlier cases
        // stay in the scene, but they are linked to their own lights and don't reach this one's
        // lists.
        CLoggingLight light;
        placeLight(light, CVector(0, 0, 5));
        // One animated instance plays both dynamic roles, and one that is not animated plays both
        // static roles below.
        if (c.dynCaster || c.dynReceiver)
            addInstance(light, CVector(1, 0, 6), c.dynCaster, c.dynReceiver, true);
        if (c.staCaster || c.staReceiver)
            addInstance(light, CVector(-1, 0, 6), c.staCaster, c.staReceiver, false);
        light.renderLight(&ctx, false);
        // Comparing the whole string checks the order and also that no extra step ran, such as a
        // second clear or a pass with an empty rectangle.
        EXPECT_EQ(light.log, c.expected) << c.name;
    }
    // Shadows off: both lists unshadowed, dynamic first.
    CLoggingLight light;
    placeLight(light, CVector(0, 0, 5));
    addInstance(light, CVector(1, 0, 6), true, true, true);
    scene.shadowsEnabled = 0;
    light.renderLight(&ctx, false);
    EXPECT_EQ(light.log, "lit(dyn) lit(sta) ");
}

// The second argument of renderLight marks the call made after the probes. The same light and
// caster are then run through the ordinary call, which proves that the silence of the first one is
// due to that argument and not to a scene with nothing to draw.
TEST_F(OmniLightSoftShadowTest, AfterTheProbesAModeTwoLightDrawsNothing)
{
    COmniLight light;
    placeLight(light, CVector(0, 0, 5));
    CEdgeCaster* c = addInstance(light, CVector(0, 0, 6), true, true, true);
    c->silhouette = {CVector(-1, 0, 0), CVector(1, 0, 0)};
    light.renderLight(&ctx, true);
    EXPECT_TRUE(driver.draws.empty());
    EXPECT_EQ(driver.count("setRenderTarget"), 0);
    EXPECT_EQ(driver.count("clear"), 0);
    // The light's own pass does draw its shadow buffer.
    light.renderLight(&ctx, false);
    // Exactly one, because the return to the saved targets is recorded under another name,
    // setRenderTargets.
    EXPECT_EQ(driver.count("setRenderTarget"), 1);
    EXPECT_FALSE(indexedDraws().empty());
}

TEST_F(OmniLightSoftShadowTest, ShadowBufferPassOrderClearAndVolumeBlocks)
{
    COmniLight light;
    placeLight(light, CVector(0, 0, 1));
    CEdgeCaster* c = addInstance(light, CVector(0, 0, 0), true, true, false, 1);
    c->silhouette = {CVector(-1, -1, 5), CVector(1, -1, 5)};
    std::vector<CLightInfo*> casters{c->lightLinks};
    // Fog on and an open scene give the pass something to switch off, end and restore. The records
    // are cleared afterwards so that the positions looked up below belong to the pass alone.
    driver.enableFog(true);
    driver.beginScene();
    driver.clearRecords();
    const CScreenRect rect{0.25f, 0.125f, 0.5f, 0.5f, 0};
    light.drawShadowBuffer(&ctx, rect, casters, true);

    // Fog off, the scene ends, the vbuffer becomes the target over the same
    // depth buffer, the scene begins, the scissor is the rectangle, the clear.
    const int fogOff = driver.indexOf("setFog");
    const int end = driver.indexOf("endScene");
    const int target = driver.indexOf("setRenderTarget");
    // The second argument is where the search starts. Starting at the target switch finds the
    // beginScene that follows it, and the scissor and the clear are looked up from there in the
    // same way.
    const int begin = driver.indexOf("beginScene", target);
    const int scissor = driver.indexOf("setScissor", begin);
    const int clear = driver.indexOf("clear", begin);
    // This has to be an ASSERT: the positions index driver.calls below, and a step that was not
    // found is -1.
    ASSERT_TRUE(fogOff >= 0 && end > fogOff && target > end && begin > target && scissor > begin &&
                clear > scissor)
        << fogOff << " " << end << " " << target << " " << begin << " " << scissor << " " << clear;
    // The null second argument is what leaves the depth buffer in place. The volumes need it,
    // since they count only where they lie behind the surfaces already drawn.
    EXPECT_EQ(driver.calls[target], "setRenderTarget(" + driver.name(ctx.vBufferTarget.get()) + ", null, 0)");
    EXPECT_EQ(driver.calls[scissor], "setScissor(0.25, 0.125, 0.5, 0.5)");
    EXPECT_EQ(driver.calls[clear], "clear(1, " + std::to_string(0x83838383u) + ", 1, 0)");
    // The volumes: front faces add 3, back faces take 3 away, where they lie
    // behind the surface.
    std::vector<Driver3D::CStateBlock> volumes;
    // The texture factor of 3 in all channels picks the volume blocks out from the wedge blocks
    // recorded by the same pass.
    for (const Driver3D::CStateBlock& s : driver.stateBlocks)
        if (s.textureFactor == Util::CRGBA(3, 3, 3, 3))
            volumes.push_back(s);
    // At least two, because the blocks at 0 and 1 are read below as the front-face and the
    // back-face draw, in that order.
    ASSERT_GE(volumes.size(), 2u);
    for (const Driver3D::CStateBlock& v : volumes)
    {
        EXPECT_TRUE(v.isBlendingEnabled());
        EXPECT_EQ(v.getSrcBlend(), 1);
        EXPECT_EQ(v.getDstBlend(), 1);
        EXPECT_FALSE(v.isDepthWriteEnabled());
        EXPECT_EQ(v.zFunc, 6);
    }
    // Both draws use the same blend factors and differ in cull mode and blend operation. For a
    // surface inside a volume only the back face lies behind it, so a channel goes from the
    // cleared 0x83, 131, to 128. For a surface in front of or beyond the whole volume, the two
    // faces cancel or neither counts, and 131 stays.
    EXPECT_EQ(volumes[0].cullMode, 1);
    EXPECT_EQ(volumes[0].getBlendOp(), 0);
    EXPECT_EQ(volumes[1].cullMode, 0);
    EXPECT_EQ(volumes[1].getBlendOp(), 2);
    // The wedges follow, then the saved targets, the scene and the fog return.
    const int restore = driver.indexOf("setRenderTargets", clear);
    ASSERT_GT(restore, clear);
    EXPECT_GT(driver.indexOf("endScene", clear), clear);
    EXPECT_GT(driver.indexOf("beginScene", restore), restore);
    // All wedge draws must come before the restore, or they would land in the caller's target and
    // not in the vbuffer.
    EXPECT_EQ(driver.indexOf("drawIndexedTriList", restore), -1);
    EXPECT_TRUE(driver.fog.enabled);
    // The fixture never sets a colour target, so null here means that the pass put back what it
    // found and did not leave the vbuffer bound.
    EXPECT_EQ(driver.targets.colorTargets[0].get(), nullptr);

    // Without clear, no clear.
    driver.clearRecords();
    light.drawShadowBuffer(&ctx, rect, casters, false);
    EXPECT_EQ(driver.count("clear"), 0);
}

TEST_F(OmniLightSoftShadowTest, CoveragePassConstantsAndBlock)
{
    COmniLight light;
    placeLight(light, CVector(1, 2, 3));
    // A quarter makes the reciprocal exact: the shader receives 1 / 0.25 = 4 in constant 1, which
    // can be compared without a tolerance.
    light.sourceRadius = 0.25f;
    CEdgeCaster* c = addInstance(light, CVector(0, 0, 0), true, true, false, 1);
    c->silhouette = {CVector(-1, -1, 5), CVector(1, -1, 5)};
    std::vector<CLightInfo*> casters{c->lightLinks};
    light.drawSoftShadowCoverage(&ctx, casters);

    const float eps = 1e-6f;
    // A factor just above one that depends on the target size: 0.9 / 640 adds about 0.0014 across
    // and 0.9 / 480 about 0.0019 down. The sizes are those of the fixture's driver settings, so
    // changing them there changes what is expected here.
    EXPECT_NEAR(driver.vertexConstants[4].x, 1.f + 0.9f / 640.f, eps);
    EXPECT_NEAR(driver.vertexConstants[4].y, 1.f + 0.9f / 480.f, eps);
    EXPECT_EQ(driver.vertexConstants[4].z, 0.f);
    EXPECT_EQ(driver.vertexConstants[4].w, 0.f);
    // The light in camera space (the camera sits at the origin).
    EXPECT_EQ(driver.pixelConstants[0], Util::CVector4(1, 2, 3, 1));
    EXPECT_EQ(driver.pixelConstants[1], Util::CVector4(4, 0, 0, 0));
    ASSERT_NE(driver.currentVertexShader, nullptr);
    EXPECT_EQ(driver.currentVertexShader->getDesc().source, "light_spheric_coverage.vs");
    EXPECT_TRUE(driver.currentVertexShader->getDesc().isFile);

    // The coverage draw's block: the program, the lookups, the positions.
    const Driver3D::CStateBlock* cover = nullptr;
    // The stencil draws have no pixel shader, so having one identifies a coverage block. The loop
    // keeps the last match, which belongs to the second, adding call. The pointer refers to the
    // driver's list, so nothing may be drawn while it is in use.
    for (const Driver3D::CStateBlock& s : driver.stateBlocks)
        if (s.pixelShader)
            cover = &s;
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->pixelShader->getDesc().source, "light_spheric_coverage.ps");
    EXPECT_TRUE(cover->pixelShader->getDesc().isFile);
    const char* names[3] = {"*ANGLE_LOOKUP_TEX", "*AREA_LOOKUP_TEX", "*FP6_8_PACKED_TEX"};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(cover->textures[i]);
        EXPECT_EQ(cover->textures[i]->getShareName(), names[i]);
        EXPECT_FALSE(cover->textures[i]->mipmaps) << names[i];
    }
    EXPECT_EQ(cover->textures[3].get(), ctx.viewSpaceCoordTarget.get());
    const Driver3D::CTexture& coords = *ctx.viewSpaceCoordTarget;
    // Each texel holds a position, and point sampling keeps it whole: filtering would mix the
    // positions of neighbouring pixels, and at an outline that gives a point on neither surface.
    EXPECT_EQ(coords.addressU, Driver3D::TADDRESS_CLAMP);
    EXPECT_EQ(coords.addressV, Driver3D::TADDRESS_CLAMP);
    EXPECT_EQ(coords.minFilter, Driver3D::TFILTER_POINT);
    EXPECT_EQ(coords.magFilter, Driver3D::TFILTER_POINT);
    EXPECT_TRUE(cover->isBlendingEnabled());
    EXPECT_EQ(cover->getSrcBlend(), 1);
    EXPECT_EQ(cover->getDstBlend(), 1);
    EXPECT_FALSE(cover->isDepthWriteEnabled());
    EXPECT_EQ(cover->zFunc, 3);
    // Two calls of one wedge each: subtract, then add.
    ASSERT_EQ(indexedDraws().size(), 6u);
}

TEST_F(OmniLightSoftShadowTest, WedgeOfOneEdgeInBothOrdersWithItsThreeDraws)
{
    const CVector l(0, 0, 1);
    // Seen from the light, the ends lie at about 4.12 and 6.10, clearly apart, so swapping them
    // must flip f. Their geometric mean is about 5.02, which puts W0 near (-0.82, 0.41, 5.93) in
    // either order.
    const CVector nearEnd(1, 0, 5), farEnd(-1, 0.5f, 7);
    // Fourteen triangles over nine vertices, list1 for a first end nearer the light and list0 for
    // a farther one. Six triangles differ. W0 stands in for the far end, so the corners of the
    // inner edge are vertices 1 and 0 in list1 but 0 and 2 in list0.
    const uint16_t list1[42] = {0, 2, 1, 1, 2, 4, 1, 4, 3, 1, 3, 5, 1, 5, 7, 0, 6, 2, 2, 6, 4,
                                0, 8, 6, 1, 7, 8, 1, 8, 0, 5, 3, 7, 3, 8, 7, 3, 4, 8, 4, 6, 8};
    const uint16_t list0[42] = {0, 2, 1, 1, 2, 4, 1, 4, 3, 0, 1, 5, 5, 1, 3, 0, 5, 7, 2, 6, 4,
                                2, 8, 6, 0, 7, 8, 0, 8, 2, 5, 3, 7, 3, 8, 7, 3, 4, 8, 4, 6, 8};
    Driver3D::CStateBlock block;
    // A named shader with no source of its own; it serves to recognise the coverage block by
    // pointer among the three recorded ones.
    block.pixelShader = new Driver3D::CPixelShader("coverage", false);
    for (const bool nearFirst : {true, false})
        for (const bool second : {false, true})
        {
            const std::string what =
                std::string(nearFirst ? "f = 1" : "f = 0") + (second ? ", second" : ", first");
            // The counts and block positions below are per combination, so whatever the previous
            // one recorded has to go first.
            driver.clearRecords();
            COmniLight light;
            placeLight(light, l);
            // With the caster at the origin, its silhouette points have the same numbers in local
            // and in world space.
            CEdgeCaster* c = addInstance(light, CVector(0, 0, 0), true, true, false, 1);
            const CVector a = nearFirst ? nearEnd : farEnd, b = nearFirst ? farEnd : nearEnd;
            c->silhouette = {a, b};
            std::vector<CLightInfo*> casters{c->lightLinks};
            light.drawPenumbraWedges(&ctx, casters, block, second);

            const auto draws = indexedDraws();
            ASSERT_EQ(draws.size(), 3u) << what;
            const CDrawCall& d = *draws[0];
            EXPECT_EQ(d.count, 14u);
            EXPECT_EQ(d.first, 0u);
            EXPECT_EQ(d.baseVertex, 0u);
            // The choice of list depends on the order of the ends alone; the second call keeps the
            // triangles and moves vertices 7 and 8 instead.
            const uint16_t* want = nearFirst ? list1 : list0;
            EXPECT_EQ(std::vector<uint16_t>(d.indices.begin(), d.indices.begin() + 42),
                      std::vector<uint16_t>(want, want + 42))
                << what;

            // W0: the farther end brought to the distance sqrt(dA dB).
            const float dA = (a - l).norm(), dB = (b - l).norm();
            const CVector w0 = vertexOf(d, 0);
            EXPECT_NEAR((w0 - l).norm(), std::sqrt(dA * dB), 1e-4f) << what;
            const CVector along = nearFirst ? b - l : a - l;
            // A zero cross product puts W0 on the line from the light through the far end, and the
            // length checked above says how far along it.
            expectNear(Util::cross(w0 - l, along), CVector(0, 0, 0), what + " W0 on its ray");
            // q and e are the inner edge on the side of a and of b, with W0 replacing whichever
            // end is farther. s runs along that edge with the length of the source radius. t is
            // perpendicular to s and to the direction from the light to the edge's middle, so +t
            // and -t point to the two sides of the plane through the light and the edge.
            const CVector q = nearFirst ? a : w0, e = nearFirst ? w0 : b;
            const CVector s = (q - e).normed() * light.sourceRadius;
            const CVector t = Util::cross(((q + e) * 0.5f - l).normed(), s);
            // This starts from p where vertices 3 and 4 start from the light: with k left out, it
            // reaches 151 times the distance from the light, against their 150.
            auto X = [&](const CVector& p, const CVector& k) { return p + (p - l + k) * 150.f; };
            const CVector expected[9] = {w0,
                                         a,
                                         b,
                                         l + (a - l) * 150.f,
                                         l + (b - l) * 150.f,
                                         X(q, s),
                                         X(e, -s),
                                         second ? X(q, s + t) : X(q, s - t),
                                         second ? X(e, -s + t) : X(e, -s - t)};
            // Starts at 1 because expected[0] is the drawn W0 itself, which has been checked by
            // length and direction above.
            for (uint32_t v = 1; v < 9; ++v)
                expectNear(vertexOf(d, v), expected[v], what + " W" + std::to_string(v));

            // The three draws' blocks: into the stencil, out of it, coverage.
            ASSERT_EQ(driver.stateBlocks.size(), 3u);
            const Driver3D::CStateBlock &enter = driver.stateBlocks[0], &leave = driver.stateBlocks[1],
                                        &cover = driver.stateBlocks[2];
            // The second call, for the other side of the edge, swaps the cull modes as well as the
            // blend operation. In both calls the first stencil draw and the coverage draw share a
            // cull mode, and the middle draw uses the opposite one.
            const int firstCull = second ? 0 : 1, otherCull = second ? 1 : 0;
            for (const Driver3D::CStateBlock* s : {&enter, &leave, &cover})
            {
                EXPECT_EQ(s->getBlendOp(), second ? 0 : 2) << what;
                EXPECT_TRUE(s->isStencilEnabled());
                EXPECT_EQ(s->stencilRef, 1);
            }
            EXPECT_EQ(enter.pixelShader, nullptr);
            EXPECT_EQ(enter.colorWriteMask, 0);
            EXPECT_EQ(enter.stencilFunc, 7);
            EXPECT_EQ(enter.stencilZFail, 7);
            EXPECT_EQ(enter.stencilPass, 1);
            EXPECT_EQ(enter.cullMode, firstCull);
            EXPECT_EQ(leave.pixelShader, nullptr);
            EXPECT_EQ(leave.colorWriteMask, 0);
            EXPECT_EQ(leave.stencilZFail, 6);
            EXPECT_EQ(leave.stencilPass, 0);
            EXPECT_EQ(leave.cullMode, otherCull);
            EXPECT_EQ(cover.pixelShader, block.pixelShader);
            EXPECT_EQ(cover.colorWriteMask, 15);
            EXPECT_EQ(cover.stencilFunc, 2);
            EXPECT_EQ(cover.stencilFail, 0);
            EXPECT_EQ(cover.stencilZFail, 0);
            EXPECT_EQ(cover.stencilPass, 0);
            EXPECT_EQ(cover.cullMode, firstCull);
            // The edge in camera space (the camera sits at the origin).
            EXPECT_EQ(driver.pixelConstants[3], Util::CVector4(a.x, a.y, a.z, 1.f));
            EXPECT_EQ(driver.pixelConstants[4], Util::CVector4(b.x, b.y, b.z, 1.f));
            // ... set before the coverage draw's block.
            const int coverBlock = driver.indexOf(
                "setStateBlock", driver.indexOf("setStateBlock", driver.indexOf("setStateBlock") + 1) + 1);
            EXPECT_LT(driver.indexOf("setPixelShaderConstant4f"), coverBlock);
        }
}

TEST_F(OmniLightSoftShadowTest, DegenerateEdgesGiveNoWedge)
{
    const CVector l(0, 0, 1);
    COmniLight light;
    placeLight(light, l);
    CEdgeCaster* c = addInstance(light, CVector(0, 0, 0), true, true, false, 1);
    const CVector d(0.2f, 0.1f, 1.f);
    // Points are taken in pairs, so these are four edges of which one can form a wedge. The bad
    // ones stand on both sides of it, which shows that skipping an edge neither stops the loop nor
    // shifts the pairs after it.
    c->silhouette = {
        CVector(1, 1, 5),
        CVector(1, 1, 5), // zero length
        l + d * 2.f,
        l + d * 4.f, // on a line through the light
        CVector(-1, 0, 5),
        CVector(1, 0, 5), // a proper edge
        l,
        CVector(2, 0, 5), // from the light's centre
    };
    std::vector<CLightInfo*> casters{c->lightLinks};
    light.drawPenumbraWedges(&ctx, casters, Driver3D::CStateBlock(), false);
    const auto draws = indexedDraws();
    ASSERT_EQ(draws.size(), 3u) << "one wedge, three draws";
    // Normalising a zero-length vector would give infinities or NaN, and one such vertex spoils
    // the whole wedge.
    for (uint32_t v = 0; v < 9; ++v)
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_TRUE(std::isfinite(draws[0]->vertexFloat(v, i))) << v;
    expectNear(vertexOf(*draws[0], 1), CVector(-1, 0, 5), "the proper edge's wedge");

    CVector out[9];
    // Starts at -1, a value that is neither of the two orders, so the final check proves that the
    // function wrote it.
    int f = -1;
    EXPECT_FALSE(COmniLight::buildPenumbraWedge(CVector(1, 1, 5), CVector(1, 1, 5), l, 0.5f, false, out, f));
    EXPECT_FALSE(COmniLight::buildPenumbraWedge(l + d, l + d * 3.f, l, 0.5f, true, out, f));
    EXPECT_TRUE(COmniLight::buildPenumbraWedge(CVector(-1, 0, 5), CVector(1, 0, 6), l, 0.5f, false, out, f));
    // The first end is sqrt(17) from the light and the second sqrt(26), so the first is nearer and
    // f is 1.
    EXPECT_EQ(f, 1);
}

TEST(OmniLightSoftShadowBatches, LargeCasterWedgesDrawInBatchesWhoseIndicesStayInRange)
{
    SoftShadowFixture<CLeanDriver> fx;
    COmniLight light;
    fx.placeLight(light, CVector(0, 0, 0));
    CEdgeCaster* c = fx.addInstance(light, CVector(0, 0, 0), true, true, false, 1);
    // 8000 wedges of nine vertices make 72000, more than a 16-bit index can address, so one batch
    // cannot hold them.
    const uint32_t edges = 8000;
    for (uint32_t e = 0; e < edges; ++e)
    {
        c->silhouette.push_back(CVector(float(e) * 0.001f, 0, 5));
        c->silhouette.push_back(CVector(float(e) * 0.001f + 0.0005f, 1, 5));
    }
    std::vector<CLightInfo*> casters{c->lightLinks};
    light.drawPenumbraWedges(&fx.ctx, casters, Driver3D::CStateBlock(), false);

    ASSERT_EQ(fx.driver.indexed.size(), 3u * edges);
    // The casts reach the fake buffers' raw contents, since the lean driver keeps no vertices per
    // draw. The positions are then read as tightly packed CVectors, which holds as long as a wedge
    // vertex is nothing but a position.
    auto* vb = dynamic_cast<Driver3DTest::CFakeVertexBuffer*>(light.volumeVertexBuffer);
    auto* ib = dynamic_cast<Driver3DTest::CFakeIndexBuffer*>(light.volumeIndexBuffer);
    ASSERT_TRUE(vb && ib);
    const auto* positions = reinterpret_cast<const CVector*>(vb->data.data());
    const size_t vertexCount = vb->data.size() / sizeof(CVector);
    std::set<uint32_t> bases;
    for (uint32_t w = 0; w < edges; ++w)
    {
        // Three draws are recorded per wedge, and + 2 takes the last, the coverage draw.
        const auto [first, triangles, base] = fx.driver.indexed[3 * w + 2];
        ASSERT_EQ(triangles, 14u);
        bases.insert(base);
        // Every index of the wedge, counted from its batch, reaches its own
        // nine vertices: the edge's ends are vertices 1 and 2.
        for (uint32_t k = 0; k < 42; ++k)
        {
            const uint32_t vertex = base + ib->data[first + k];
            ASSERT_LT(vertex, vertexCount);
            // Wedges lie in the vertex buffer in edge order, nine vertices each, also across the
            // batch border. Wedge 7281 opens the second batch: base 65529 plus index 0, divided by
            // 9, is 7281.
            ASSERT_EQ(vertex / 9, w) << "wedge " << w << " index " << k;
        }
        ASSERT_EQ(positions[base + ib->data[first + 2]], c->silhouette[2 * w]) << w; // triangle 0, 2, 1
        ASSERT_EQ(positions[base + ib->data[first + 1]], c->silhouette[2 * w + 1]) << w;
    }
    // 7281 wedges use indices up to 7281 x 9 - 1 = 65528. One more would reach 65537, past the
    // 16-bit limit of 65535, so the remaining 719 go into a second batch with its own base vertex.
    EXPECT_EQ(bases, (std::set<uint32_t>{0u, 7281u * 9u}));
}
