// The omni light's passes against the recording fake: screen rectangles of
// camera-space boxes, the stencil shadow volumes (blocks, vertices, indices
// and the batching of large casters), the stencil clears of consecutive
// mode-1 lights, the debug view after the probes and render-block gathering.
#include "driver3d/driver_loader.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

#include "engine_test_util.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CDrawCall;
using Driver3DTest::CRecordingDriver;

namespace
{
using CCaster = EngineTest::CSilhouetteCaster;

// Fixture whose tests drive the light code and then read back what the driver recorded: call
// strings, state blocks and draws with their vertices and indices. Members are destroyed in
// reverse order, so the scene, the frustum and the context go before the driver the context was
// given.
struct OmniLightPassesTest : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFrustum frustum;
    CScene scene;

    // Runs once before the first test of the suite, so both libraries' classes are registered
    // before a fixture or a light is built.
    static void SetUpTestSuite()
    {
        Engine::registerClasses();
        Driver3D::registerClasses();
    }
    OmniLightPassesTest()
    {
        ctx.setDriver(&driver);
        ctx.pixelShaderLevel = 1;
        // The half extent 0.1 at near distance 0.1 gives a 90 degree view: a point is inside when
        // |x| and |y| do not exceed z. The driver's projection below takes the same numbers,
        // because the rectangle test compares results from the frustum with points the driver
        // projects.
        frustum.set(CFrustumValues{-0.1f, 0.1f, 0.1f, -0.1f, 0.1f, 100.f});
        ctx.frustum = &frustum; // camera at the origin looking along +z
        ctx.currentScene = &scene;
        driver.setPerspectiveOffCenter(0.1f, 0.1f, 0.1f, 100.f);
        scene.renderCounter = 7;
    }
    // A caster in the scene at `at`, linked to `light`, visible this frame.
    CCaster* addCaster(COmniLight& light, const Util::CVector& at, int staticKind = 0)
    {
        return EngineTest::addLinkedCaster(scene, light, at, staticKind);
    }
    // Puts the light at a point with a radius of 20, wide enough to reach the casters the tests
    // place near it, and with stencil shadows on. Only the translation of the world matrix is
    // written. Tests that need another lighting or caster mode override it after this call.
    void placeLight(COmniLight& light, const Util::CVector& at)
    {
        light.worldMatrix.t = at;
        light.radius = 20.f;
        light.lightingMode = 1;
        light.staticCasterMode = 1; // every link dynamic: its casters count in the union rectangle
        light.scene = &scene;
    }
    std::vector<const CDrawCall*> indexedDraws() const { return driver.drawsNamed("drawIndexedTriList"); }
    // Counts recorded clears whose flags are exactly the given value. The comma in the prefix
    // matters: "clear(2," matches neither a call with flags 23 nor one that clears several buffers
    // under a combined value.
    int clears(int flags) const
    {
        const std::string prefix = "clear(" + std::to_string(flags) + ",";
        return int(std::count_if(driver.calls.begin(), driver.calls.end(),
                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

TEST_F(OmniLightPassesTest, ProjectedBoxBoundsItsCornersAndNearBoxesAreEmpty)
{
    // The boxes all start beyond the near distance of 0.1, so each must give a rectangle. They
    // need not fit the view: the second has a corner at x = 3, z = 0.5, a slope of 6 where the
    // view ends at 1.
    const Util::CAABBox boxes[] = {
        {Util::CVector(-1, -0.5f, 2), Util::CVector(0.5f, 1, 5)},
        {Util::CVector(0.2f, 0.3f, 0.5f), Util::CVector(3, 2, 40)},
        {Util::CVector(-4, -3, 1), Util::CVector(-2, 3, 2)},
    };
    for (const Util::CAABBox& box : boxes)
    {
        CScreenRect r;
        projectBoxToScreenRect(frustum, &driver, box, r);
        ASSERT_FALSE(r.empty);
        // The three bits of i choose max or min per axis, so 0 to 7 visits every corner; i = 5
        // (binary 101) takes max x, min y, max z.
        for (int i = 0; i < 8; ++i)
        {
            Util::CVector p;
            driver.projectPoint(Util::CVector((i & 4) ? box.max.x : box.min.x,
                                              (i & 2) ? box.max.y : box.min.y,
                                              (i & 1) ? box.max.z : box.min.z),
                                p);
            // Converts from -1..1 with y up to the rectangle's 0..1 with y down: a projected
            // (-0.5, 0.5) becomes (0.25, 0.25).
            const float x = (p.x + 1.f) * 0.5f, y = (1.f - p.y) * 0.5f;
            const float eps = 1e-5f; // float rounding of the projection
            EXPECT_GE(x, r.x - eps);
            EXPECT_LE(x, r.x + r.width + eps);
            EXPECT_GE(y, r.y - eps);
            EXPECT_LE(y, r.y + r.height + eps);
        }
    }
    CScreenRect r;
    // This box runs from behind the camera to z = 0.1, exactly the near distance, so no part of it
    // lies beyond the near plane and the result must be marked empty.
    projectBoxToScreenRect(frustum, &driver,
                           Util::CAABBox(Util::CVector(-1, -1, -3), Util::CVector(1, 1, 0.1f)), r);
    EXPECT_TRUE(r.empty);
}

TEST_F(OmniLightPassesTest, VolumeBlocksVerticesAndIndices)
{
    COmniLight light;
    const Util::CVector l(0, 0, 1);
    placeLight(light, l);
    CCaster* c = addCaster(light, Util::CVector(0, 0, 0), 1); // static: world = object space
    const Util::CVector a(1, 0, 5), b(0, 1, 5), d(-1, 0, 5);
    // The silhouette is a flat list of point pairs, one pair per edge: a-b and b-d. The shared
    // point b is listed twice.
    c->silhouette = {a, b, b, d};
    c->cap = {0, 1, 2};
    std::vector<CLightInfo*> casters{c->lightLinks};
    CScreenRect rect{0.f, 0.f, 1.f, 1.f, 0};
    light.drawStencilShadowVolumes(&ctx, rect, casters, false);

    // V+ then V-: no colour, stencil on, depth less, no depth writes.
    std::vector<Driver3D::CStateBlock> volumes;
    // The zero colour mask picks out the volume passes from the other state blocks the call sets;
    // their recorded order is kept, so index 0 is V+ and index 1 is V-.
    for (const Driver3D::CStateBlock& s : driver.stateBlocks)
        if (s.colorWriteMask == 0)
            volumes.push_back(s);
    // Stops the test here if a pass is absent, since the next lines index both entries.
    ASSERT_GE(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].stencilZFail, 6);
    EXPECT_EQ(volumes[1].stencilZFail, 7);
    for (const auto& v : volumes)
    {
        EXPECT_TRUE(v.isStencilEnabled());
        EXPECT_FALSE(v.isDepthWriteEnabled());
        EXPECT_FALSE(v.isBlendingEnabled());
        EXPECT_EQ(v.zFunc, 1);
        EXPECT_EQ(v.stencilFunc, 7);
    }
    // The two passes cull opposite sides, matching their different depth-fail operations above;
    // swapping one pair without the other would reverse the count.
    EXPECT_EQ(volumes[0].cullMode, 1);
    EXPECT_EQ(volumes[1].cullMode, 0);

    const auto draws = indexedDraws();
    ASSERT_FALSE(draws.empty());
    const CDrawCall& sides = *draws[0];
    EXPECT_EQ(sides.count, 4u); // two edges, two triangles each
    // Each edge has four vertices of its own: its two points, then the same points pushed away
    // from the light to 150 times their distance. For a, a - l = (1, 0, 4), so the far point is
    // (150, 0, 601). Edges share no vertices, which is why b and its far point appear twice.
    const Util::CVector expected[8] = {a, b, l + (a - l) * 150.f, l + (b - l) * 150.f,
                                       b, d, l + (b - l) * 150.f, l + (d - l) * 150.f};
    for (uint32_t v = 0; v < 8; ++v)
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(sides.vertexFloat(v, i), (&expected[v].x)[i], 1e-3f) << v << " " << i;
    // Per edge the triangles are (2, 1, 0) and (2, 3, 1), which share the diagonal 1-2; the second
    // edge repeats them with 4 added. A changed order would flip the winding that the two cull
    // modes depend on.
    const std::vector<uint16_t> pattern = {2, 1, 0, 2, 3, 1, 6, 5, 4, 6, 7, 5};
    EXPECT_EQ(
        std::vector<uint16_t>(sides.indices.begin() + sides.first, sides.indices.begin() + sides.first + 12),
        pattern);
    // The caps follow the edge indices unchanged.
    EXPECT_EQ(std::vector<uint16_t>(sides.indices.begin() + 12, sides.indices.begin() + 15), c->cap);
    // The silhouette is computed once per link.
    light.drawStencilShadowVolumes(&ctx, rect, casters, false);
    EXPECT_EQ(c->geometryCalls, 1);
}

TEST_F(OmniLightPassesTest, LargeCasterDrawsInBatchesWhoseIndicesStayInRange)
{
    COmniLight light;
    placeLight(light, Util::CVector(0, 0, 1));
    // The small caster comes first so that the big one does not start at vertex 0: its single edge
    // takes 4 vertices, and the base vertices of the big batches must include that offset.
    CCaster* small = addCaster(light, Util::CVector(0, 0, 0), 1);
    small->silhouette = {Util::CVector(0, 0, 3), Util::CVector(1, 0, 3)};
    CCaster* big = addCaster(light, Util::CVector(0, 0, 0), 1);
    // 20000 edges at 4 vertices each need 80000 vertices, more than a 16-bit index can address.
    // One batch holds at most 16384 edges, whose 65536 vertices use indices 0 to 65535.
    const uint32_t edges = 20000;
    for (uint32_t e = 0; e < edges; ++e)
    {
        big->silhouette.push_back(Util::CVector(float(e), 0, 4));
        big->silhouette.push_back(Util::CVector(float(e), 1, 4));
    }
    std::vector<CLightInfo*> casters{small->lightLinks, big->lightLinks};
    // With both caps off, the recorded indexed draws are the volume sides alone, which keeps the
    // draw count below exact.
    ctx.drawVolumeBackCaps() = 0;
    ctx.drawVolumeFrontCaps() = 0;
    light.drawStencilShadowVolumes(&ctx, CScreenRect{0.f, 0.f, 1.f, 1.f, 0}, casters, false);

    // V+ pass: the small caster, then the big one in two batches.
    const auto draws = indexedDraws();
    // The six draws are three for V+ and the same three for V-. The big caster splits into 16384
    // and 3616 edges, or 32768 and 7232 triangles.
    ASSERT_EQ(draws.size(), 6u); // three draws per block
    EXPECT_EQ(draws[0]->count, 2u);
    EXPECT_EQ(draws[1]->count, 2u * 16384u);
    EXPECT_EQ(draws[2]->count, 2u * (edges - 16384u));
    // Rebuild the big caster's triangles from its batches: they are those of
    // one unbatched draw (edge e: 4e+2, 4e+1, 4e and 4e+2, 4e+3, 4e+1).
    std::vector<uint32_t> triangles;
    for (int k = 1; k <= 2; ++k)
    {
        const CDrawCall& d = *draws[size_t(k)];
        for (uint32_t i = 0; i < d.count * 3; ++i)
        {
            const uint16_t index = d.indices[d.first + i];
            EXPECT_LT(uint32_t(index) + 0u, 65536u);
            // Undoes the batching to get a vertex number within the big caster. In the second
            // batch the base is 65540, so index 2 gives 65540 + 2 - 4 = 65538, which is 4 * 16384
            // + 2, the first index of edge 16384.
            triangles.push_back(d.baseVertex + index - 4u); // past the small caster's 4 vertices
        }
    }
    // Must hold before the loop below, which reads six entries per edge without checking the end.
    ASSERT_EQ(triangles.size(), size_t(edges) * 6);
    bool same = true;
    // Stops at the first wrong edge, so a broken batch reports one failure and not thousands.
    for (uint32_t e = 0; e < edges && same; ++e)
    {
        const uint32_t want[6] = {4 * e + 2, 4 * e + 1, 4 * e, 4 * e + 2, 4 * e + 3, 4 * e + 1};
        same = std::equal(want, want + 6, triangles.begin() + 6 * e);
        EXPECT_TRUE(same) << "edge " << e;
    }
    EXPECT_EQ(draws[2]->baseVertex, 4u + 65536u);
}

TEST_F(OmniLightPassesTest, OnlyTheSecondModeOneLightClearsTheStencilInItsRectangle)
{
    COmniLight first, second;
    placeLight(first, Util::CVector(0, 2, 5));
    placeLight(second, Util::CVector(0, -2, 5));
    for (COmniLight* light : {&first, &second})
    {
        CCaster* c = addCaster(*light, Util::CVector(0, 0, 6));
        c->silhouette = {Util::CVector(0, 0, 0), Util::CVector(1, 0, 0)};
    }
    // The flag lives in the context and is shared by the lights drawn with it. The first light
    // finds 0, skips the clear and leaves 1; the second finds 1 and has to clear what the first
    // one wrote.
    ctx.stencilUsed() = 0;
    first.renderLight(&ctx, false);
    EXPECT_EQ(clears(2), 0);
    EXPECT_EQ(ctx.stencilUsed(), 1);
    // Remembers a position by count, since iterators into the call list may not survive the calls
    // the second light adds.
    const size_t before = driver.calls.size();
    second.renderLight(&ctx, false);
    EXPECT_EQ(clears(2), 1);
    // The clear happens inside the receivers' rectangle set as the scissor.
    const auto clearAt = std::find_if(driver.calls.begin() + before, driver.calls.end(),
                                      [](const std::string& c) { return c.rfind("clear(2,", 0) == 0; });
    // Searches backwards from the clear for the nearest earlier scissor call, which is the one in
    // force when the clear runs.
    const auto scissor = std::find_if(std::make_reverse_iterator(clearAt), driver.calls.rend(),
                                      [](const std::string& c) { return c.rfind("setScissor(", 0) == 0; });
    ASSERT_NE(scissor, driver.calls.rend());
    // The rectangle 0, 0, 1, 1 is the whole screen, so this shows that the clear was confined to a
    // part of it.
    EXPECT_NE(*scissor, "setScissor(0, 0, 1, 1)");
    // Both lights drew their volumes.
    EXPECT_GE(indexedDraws().size(), 4u);
}

TEST_F(OmniLightPassesTest, AfterProbesDrawsColouredVolumesAndWireOnlyAbovePixelShader14)
{
    for (bool ps14 : {false, true})
    {
        // Both rounds use the same driver, so the records of the previous one must go before
        // anything is counted.
        driver.clearRecords();
        driver.caps.pixelShaderMajor = ps14 ? 1 : 2;
        driver.caps.pixelShaderMinor = ps14 ? 4 : 0;
        COmniLight light;
        placeLight(light, Util::CVector(0, 0, 5));
        CCaster* c = addCaster(light, Util::CVector(0, 0, 6));
        c->silhouette = {Util::CVector(0, 0, 0), Util::CVector(1, 0, 0)};
        light.renderLight(&ctx, true);
        int coloured = 0, wire = 0, stencil = 0;
        for (const Driver3D::CStateBlock& s : driver.stateBlocks)
        {
            // The three counters sort state blocks by kind. A zero colour mask marks a stencil
            // volume pass, as in the volume test above, and none may occur in the debug view.
            coloured += s.isBlendingEnabled() && s.zFunc == 3;
            wire += s.fillMode == 1;
            stencil += s.colorWriteMask == 0;
        }
        EXPECT_GT(coloured, 0);
        EXPECT_EQ(wire > 0, !ps14);
        EXPECT_EQ(stencil, 0);
        // A mode-4 light draws nothing after the probes.
        driver.clearRecords();
        light.lightingMode = 4;
        light.renderLight(&ctx, true);
        EXPECT_TRUE(driver.draws.empty());
    }
}

TEST_F(OmniLightPassesTest, EmptyReceiverRectangleDrawsNoVolumes)
{
    COmniLight light;
    placeLight(light, Util::CVector(0, 0, 5));
    CCaster* c = addCaster(light, Util::CVector(0, 0, 6));
    c->silhouette = {Util::CVector(0, 0, 0), Util::CVector(1, 0, 0)};
    // The only linked instance still casts and has a silhouette, but nothing receives shadows. The
    // receivers' rectangle is therefore empty, and both the volumes and the stencil clear are
    // skipped.
    c->receivesShadows() = 0;
    light.renderLight(&ctx, false);
    EXPECT_TRUE(indexedDraws().empty());
    EXPECT_EQ(clears(2), 0);
}

TEST_F(OmniLightPassesTest, GatherRenderBlocksAnswersForAllStaticLights)
{
    COmniLight light;
    placeLight(light, Util::CVector(0, 0, 5));
    CCaster* c = addCaster(light, Util::CVector(0, 0, 6), 1);
    c->receivesShadows() = 0;
    Util::CSmartPtr<CLightMap> map = new CLightMap;
    map->instance = c;
    light.lightMaps.push_back(map);
    CRenderBlockRows rows;
    CRowLists lists;
    // The row lists are prepared before the light is asked to gather into them.
    rows.prepareRowLists(lists);
    light.hasMovingInstance = 0;
    light.hasNonStaticInstance = 0;
    // With a static instance and no movement the light can be drawn entirely as blocks. The call
    // then stamps the instance and writes the frame counter into the map, the same mark the "drawn
    // as blocks" case below sets by hand.
    EXPECT_TRUE(light.gatherRenderBlocks(&ctx, &rows, lists));
    EXPECT_TRUE(c->hasStampA());
    EXPECT_EQ(map->values[0], int32_t(scene.frameCounter));
    // This flag alone turns the answer to false; the rest of the set-up is unchanged.
    light.hasMovingInstance = 1;
    EXPECT_FALSE(light.gatherRenderBlocks(&ctx, &rows, lists));
    // A shadow receiver under dynamic shadows stays with the light's passes.
    light.hasMovingInstance = 0;
    light.hasMovingCaster = 1;
    c->receivesShadows() = 1;
    EXPECT_FALSE(light.gatherRenderBlocks(&ctx, &rows, lists));
}
// Runs one instance per case through renderLight and compares which lists its link ended up in,
// written as one letter per entry.
TEST_F(OmniLightPassesTest, LinksGoToTheirListsByKindVisibilityAndUse)
{
    // Lists: a ambientOnly, b ambientAndLight, l lightOnly, c casters, r receivers.
    struct Case
    {
        const char* name;
        int mode;
        bool visible, drawnAsBlocks, animated;
        int staticKind, lightUse;
        bool stampB, receives;
        const char* staticLists;
        const char* dynamicLists;
    };
    // A positive lightUse adds the ambient part, unless stamp B says it is already drawn or the
    // instance is of a static kind. Ambient and light normally share one pass (b), but a receiver
    // in mode 1 needs two (a and l), as the stencil masks only the light term. Hidden instances
    // and those drawn as blocks remain casters, since their shadows can still fall on others.
    const Case cases[] = {
        {"plain", 0, true, false, false, 0, 0, false, false, "cl", ""},
        {"ambient", 0, true, false, false, 0, 1, false, false, "cb", ""},
        {"ambient, receives, mode 0", 0, true, false, false, 0, 1, false, true, "crb", ""},
        {"ambient, receives, mode 1", 1, true, false, false, 0, 1, false, true, "cral", ""},
        {"ambient already drawn", 0, true, false, false, 0, 1, true, false, "cl", ""},
        {"static kind", 1, true, false, false, 1, 1, false, true, "crl", ""},
        {"hidden this frame", 0, false, false, false, 0, 1, false, true, "c", ""},
        {"drawn as blocks", 0, true, true, false, 0, 1, false, true, "c", ""},
        {"animated", 0, true, false, true, 0, 0, false, false, "", "cl"},
    };
    auto lettersOf = [](COmniLight::CLitInstanceLists& lists)
    {
        std::string out;
        const std::pair<char, std::vector<CLightInfo*>*> named[] = {{'c', &lists.casters},
                                                                    {'r', &lists.receivers},
                                                                    {'a', &lists.ambientOnly},
                                                                    {'b', &lists.ambientAndLight},
                                                                    {'l', &lists.lightOnly}};
        // Appends one letter per entry, so a link filed twice in a list shows up as a doubled
        // letter. The fixed order c, r, a, b, l is the order the expected strings must use.
        for (const auto& [letter, list] : named)
            out.append(list->size(), letter);
        return out;
    };
    for (const Case& c : cases)
    {
        COmniLight light;
        placeLight(light, Util::CVector(0, 0, 5));
        // Replaces the value from placeLight, which would make every link dynamic and leave the
        // static lists empty.
        light.staticCasterMode = 0;
        light.lightingMode = c.mode;
        CCaster* i = addCaster(light, Util::CVector(0, 0, 6), c.staticKind);
        i->lightUseCount = c.lightUse;
        i->receivesShadows() = c.receives;
        if (!c.visible)
            i->visibleStamp = CInstance::NoStamp;
        if (c.stampB)
            i->setStampB();
        if (c.animated)
            i->enableAnimation(true);
        Util::CSmartPtr<CLightMap> map = new CLightMap;
        if (c.drawnAsBlocks)
        {
            map->values[0] = int32_t(scene.frameCounter);
            i->lightLinks->staticEntry = map;
        }
        light.renderLight(&ctx, false);
        // Detaches the link while the map still exists: the local map pointer is declared after
        // the light and so is released before it.
        i->lightLinks->staticEntry = nullptr;
        // The lists belong to the class, not to one light, and still hold the result after
        // renderLight returns. Each call has to start them afresh, or entries from the previous
        // case would appear here as extra letters.
        EXPECT_EQ(lettersOf(COmniLight::staticLists()), c.staticLists) << c.name;
        EXPECT_EQ(lettersOf(COmniLight::dynamicLists()), c.dynamicLists) << c.name;
    }
}
} // namespace
