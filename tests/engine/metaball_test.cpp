// Metaballs: the case table and the marching-cubes output it gives, the
// field of one and two balls, the once-per-frame polygonisation and its
// draw, automatic balls from a seed, and the refusals of unusable sizes.
#include "engine/layout.h"
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "recording_driver.h"
#include "util/memory_stream.h"
#include "util/rand15.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using Util::CAABBox;
using Util::CVector;

namespace
{
// Opens the one-cube step to the test.
class CCubeSystem : public CMetaballSystem
{
public:
    using CMetaballSystem::polygoniseCube;
};

// The edges in three groups of four, along x, y and z. The two corners of an edge differ in one
// bit of their index: bit 0 for x, bit 1 for y, bit 2 for z, as in cornerOffset().
const int Edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

CVector cornerOffset(int c)
{
    // The bits of the corner index are its coordinates in the unit cube: corner 5, binary 101,
    // gives (1, 0, 1).
    return CVector(float(c & 1), float(c >> 1 & 1), float(c >> 2 & 1));
}

// Corner values of configuration `config`: inside corners between 0.6 and
// 1.0, outside ones between 0.0 and 0.4, all different.
float cornerValue(int config, int c)
{
    // 5 and 8 share no factor, so the eight corners get the eight remainders 0 to 7, each once,
    // and the spread runs from 0 to 0.35. No value equals the threshold 0.5, which leaves no doubt
    // about which side a corner is on. For config 1, corner 0 gets 0.6 + 1/20 = 0.65 and corner 1
    // gets 6/20 = 0.3.
    const float spread = float((c * 5 + config) % 8) / 20.f;
    return (config >> c & 1) ? 0.6f + spread : spread;
}

// A scene with a recording driver in place of a device. Tests build systems and balls through the
// two helpers and set driver.frameCount themselves to say when a new frame begins.
struct SystemFixture : ::testing::Test
{
    // Declared before ctx, which is given its address: members are destroyed in reverse order, so
    // the driver outlives the context.
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CScene scene;
    SystemFixture()
    {
        Engine::registerClasses();
        ctx.setDriver(&driver);
        scene.setInstanceLayout(new CLinearLayout);
        scene.setLightLayout(new CLinearLayout);
    }
    // A system over `box` with `n` samples per axis, placed at the origin.
    template <class T = CMetaballSystem> T* addSystem(const CAABBox& box, int n)
    {
        // T can be a derived system, as the automatic balls test uses; the pointer comes back with
        // that type, so its own fields can be set. An `n` of 0 makes a system without a grid.
        T* system = new T;
        system->bounds = box;
        system->setGridSize(n);
        scene.addInstance(system);
        system->updateWorldMatrix();
        return system;
    }
    // `at` is in the system's space, as the ball becomes its child. The ball is added to the scene
    // as well as attached to the system.
    CMetaball* addBall(CMetaballSystem* system, const CVector& at, float radius)
    {
        auto* ball = new CMetaball;
        ball->radius = radius;
        ball->localMatrix.t = at;
        scene.addInstance(ball);
        system->attachChild(ball);
        // Comes after the attachment, so that the world matrix takes in the parent's. A test that
        // moves the ball later must call this again before the move shows.
        ball->updateWorldMatrix();
        return ball;
    }
};

// Connected pieces of a triangle soup, triangles joined where they share a
// vertex position (to 1e-4).
int countSurfaces(const std::vector<CMetaballSystem::CVertex>& vertices)
{
    // Union-find over triangles: each starts as its own piece, and pieces are merged when they
    // meet at a position. An empty soup gives 0.
    const size_t triangles = vertices.size() / 3;
    std::vector<size_t> parent(triangles);
    std::iota(parent.begin(), parent.end(), size_t(0));
    // Follows the parents to the root and points every triangle on the way straight at it, which
    // keeps later searches short.
    std::function<size_t(size_t)> find = [&](size_t i)
    { return parent[i] == i ? i : parent[i] = find(parent[i]); };
    // The first triangle seen at each position; later ones at that position are joined to its
    // piece.
    std::map<std::tuple<long, long, long>, size_t> owner;
    for (size_t v = 0; v < vertices.size(); ++v)
    {
        const CVector& p = vertices[v].position;
        // Rounded to whole multiples of 1e-4, because a map needs exact keys while the same point
        // may come out of two cubes with slightly different floats.
        const auto key =
            std::make_tuple(std::lround(p.x * 1e4), std::lround(p.y * 1e4), std::lround(p.z * 1e4));
        auto found = owner.find(key);
        if (found == owner.end())
            owner.emplace(key, v / 3);
        else
            parent[find(v / 3)] = find(found->second);
    }
    // Each piece has one root, so the number of different roots is the number of surfaces.
    std::set<size_t> roots;
    for (size_t t = 0; t < triangles; ++t)
        roots.insert(find(t));
    return int(roots.size());
}
} // namespace

TEST(MetaballCases, EveryConfigurationMatchesAndMirrorsFlip)
{
    // The table is indexed by an 8-bit configuration in which bit c is set when corner c is
    // inside, hence 256 entries.
    const CMetaballSystem::CCase* table = CMetaballSystem::getCaseTable();
    for (int config = 0; config < 256; ++config)
    {
        const CMetaballSystem::CCase& entry = table[config];
        ASSERT_GE(entry.baseCase, 0) << config;
        ASSERT_LE(entry.baseCase, 22) << config;
        // The corner map is a permutation that carries the configuration
        // onto its base configuration.
        std::set<int> corners(entry.cornerMap, entry.cornerMap + 8);
        // A set drops repeats, so eight elements mean that no corner is used twice.
        EXPECT_EQ(corners.size(), 8u) << config;
    }
    // The two ends of the table: no corner inside is the first base case, all eight inside the
    // last.
    EXPECT_EQ(table[0].baseCase, 0);
    EXPECT_EQ(table[255].baseCase, 22);
    EXPECT_EQ(table[1].baseCase, 1);
    EXPECT_EQ(table[1].flip, 0);
    // Corner 1 alone is corner 0 mirrored in X: found with the mirror, flipped.
    CMetaballSystem::CCase mirrored;
    // Configuration 2 has just bit 1 set, so corner 1 is the one inside. This call and the one
    // below differ in the last argument alone, which shows that the mirror is what makes the
    // match.
    ASSERT_TRUE(CMetaballSystem::findCase(2, 0, 0, 0, 1, mirrored));
    EXPECT_EQ(mirrored.baseCase, 1);
    EXPECT_EQ(mirrored.flip, 1);
    // The map goes from base corner to actual corner: the inside corner 0 of base case 1 is played
    // by corner 1 here.
    EXPECT_EQ(mirrored.cornerMap[0], 1);
    CMetaballSystem::CCase none;
    EXPECT_FALSE(CMetaballSystem::findCase(2, 0, 0, 0, 0, none));
}

// Runs each configuration through one cube and checks every vertex and triangle by geometry alone,
// without using the case table, so a wrong table entry can't confirm itself.
TEST(MetaballCases, AllConfigurationsGiveVerticesOnCrossingEdgesWoundOutwards)
{
    CCubeSystem system;
    system.bounds = CAABBox(CVector(0, 0, 0), CVector(4, 4, 4));
    system.setGridSize(4);
    // Set by hand because polygoniseCube() is called directly, without polygonise(). With unit
    // cells and bounds starting at 0, vertex positions equal grid coordinates.
    system.cellSize = CVector(1, 1, 1);
    int outward = 0, inward = 0;
    for (int config = 0; config < 256; ++config)
    {
        // Clears the corners of the previous configuration; 0 is below the threshold, so all
        // samples around the cube are outside.
        std::fill(system.field.begin(), system.field.end(), 0.f);
        for (int c = 0; c < 8; ++c)
        {
            const CVector o = cornerOffset(c);
            // Samples are stored with x running fastest, then y, then z. The cube starts at (1, 1,
            // 1), which leaves a sample on every side of it: corner 0 is at index (1 * 4 + 1) * 4
            // + 1 = 21 and corner 7 at (2 * 4 + 2) * 4 + 2 = 42.
            system.field[(size_t(1 + o.z) * 4 + size_t(1 + o.y)) * 4 + size_t(1 + o.x)] =
                cornerValue(config, c);
        }
        system.vertices.clear();
        system.polygoniseCube(1, 1, 1);
        const size_t expectedEmpty = config == 0 || config == 255;
        // With all corners on one side no edge crosses the surface, so these two configurations
        // alone give no triangles.
        EXPECT_EQ(system.vertices.empty(), expectedEmpty) << config;
        ASSERT_EQ(system.vertices.size() % 3, 0u);

        for (size_t t = 0; t < system.vertices.size(); t += 3)
        {
            CVector outwards;
            for (size_t k = 0; k < 3; ++k)
            {
                // Back to unit-cube coordinates, where cornerOffset() and Edges apply.
                const CVector p = system.vertices[t + k].position - CVector(1, 1, 1);
                // Find the cube edge the vertex lies on.
                int onEdge = -1;
                for (int e = 0; e < 12 && onEdge < 0; ++e)
                {
                    const CVector a = cornerOffset(Edges[e][0]), b = cornerOffset(Edges[e][1]);
                    const CVector d = b - a;
                    // Edges have length 1, so this projection is directly the fraction of the way
                    // from a to b. The check below wants it between 0 and 1 and the vertex on the
                    // line itself.
                    const float s = Util::dot(p - a, d);
                    if (s >= -1e-6f && s <= 1.f + 1e-6f && (a + d * s - p).norm() < 1e-5f)
                        onEdge = e;
                }
                ASSERT_GE(onEdge, 0) << "config " << config << " vertex off every edge";
                const int i = Edges[onEdge][0], j = Edges[onEdge][1];
                // One end must be inside and the other outside; a vertex on any other edge means
                // the table names the wrong edge.
                const bool insideI = config >> i & 1, insideJ = config >> j & 1;
                ASSERT_NE(insideI, insideJ)
                    << "config " << config << " edge " << i << "-" << j << " not crossing";
                // The linear field along the edge is the threshold there.
                const float s = Util::dot(p - cornerOffset(i), cornerOffset(j) - cornerOffset(i));
                // For config 1 on edge 0-1 the ends are 0.65 and 0.3, so the vertex has to sit at
                // s = 0.15 / 0.35 = 0.43 for the value to come out as 0.5.
                const float value =
                    cornerValue(config, i) + (cornerValue(config, j) - cornerValue(config, i)) * s;
                EXPECT_NEAR(value, 0.5f, 1e-5f) << config;
                const CVector in = insideI ? cornerOffset(i) : cornerOffset(j);
                const CVector out = insideI ? cornerOffset(j) : cornerOffset(i);
                // Adds up the inside-to-outside directions of the three crossed edges, which gives
                // a rough outward direction to judge the winding by, independent of the vertex
                // normals.
                outwards += out - in;
            }
            const CVector& v0 = system.vertices[t].position;
            const CVector n =
                Util::cross(system.vertices[t + 1].position - v0, system.vertices[t + 2].position - v0);
            // Positive when the winding faces out. Zero would mean a triangle without area or one
            // edge-on to the outward direction, and counts as a failure.
            const float side = Util::dot(n, outwards);
            if (side > 0.f)
                ++outward;
            else if (side < 0.f)
                ++inward;
            else
                ADD_FAILURE() << "config " << config << ": degenerate triangle";
        }
    }
    // One winding throughout: (v1 - v0) x (v2 - v0) points out of the surface.
    EXPECT_GT(outward, 0);
    // A single inward triangle fails the test: mirrored cases must have their vertex order
    // reversed, or they would end up here.
    EXPECT_EQ(inward, 0);
}

TEST_F(SystemFixture, FieldOfOneBallAndItsSurface)
{
    // One cell per unit: grid coordinates equal local ones.
    CMetaballSystem* system = addSystem(CAABBox(CVector(0, 0, 0), CVector(8, 8, 8)), 8);
    // A ball adds (1 - d² / r²)³ to a base field of 0.375 while d < r. At its centre that is 0.375
    // + 1 = 1.375; sample (0, 0, 0), about 6.9 away with r = 3, keeps the base value.
    addBall(system, CVector(4, 4, 4), 3.f);
    system->polygonise(&driver);
    EXPECT_FLOAT_EQ(system->sample(4, 4, 4), 1.375f);
    EXPECT_FLOAT_EQ(system->sample(0, 0, 0), 0.375f);
    EXPECT_FLOAT_EQ(system->sample(7, 4, 4), 0.375f); // d = r: no contribution
    // Two units from the centre: k = 1 - 4/9 = 5/9, and its cube is about 0.171. The surface is
    // where the cube makes up the missing 0.5 - 0.375 = 0.125, so k = 1/2 and d = r / sqrt(2).
    const float k = 1.f - 4.f / 9.f;
    EXPECT_NEAR(system->sample(6, 4, 4), 0.375f + k * k * k, 1e-6f);

    // A finer grid: the surface lies at r / sqrt(2) within half a cell.
    CMetaballSystem* fine = addSystem(CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1)), 24);
    // Moved away from the origin to show that vertices are in the system's own space: below they
    // are compared with the ball's local position, without the 10.
    fine->localMatrix.t = CVector(10, 0, 0);
    fine->updateWorldMatrix();
    addBall(fine, CVector(0.05f, -0.1f, 0.f), 0.6f);
    fine->polygonise(&driver);
    ASSERT_FALSE(fine->vertices.empty());
    // The box is 2 wide with 24 cells, so half a cell is about 0.042, against an expected surface
    // radius of about 0.424.
    const float halfCell = 0.5f * 2.f / 24.f;
    for (const CMetaballSystem::CVertex& v : fine->vertices)
    {
        const CVector d = v.position - CVector(0.05f, -0.1f, 0.f);
        EXPECT_NEAR(d.norm(), 0.6f / std::sqrt(2.f), halfCell);
        // The normal points away from the centre.
        EXPECT_GT(Util::dot(v.normal, d), 0.9f * d.norm());
    }
    EXPECT_EQ(countSurfaces(fine->vertices), 1);
}

TEST_F(SystemFixture, OverlappingBallsMergeIntoOneSurface)
{
    CMetaballSystem* system = addSystem(CAABBox(CVector(-2, -1, -1), CVector(2, 1, 1)), 24);
    // Alone, each ball's surface has radius 0.42, more than its distance of 0.3 from the midpoint,
    // so the two overlap.
    CMetaball* a = addBall(system, CVector(-0.3f, 0, 0), 0.6f);
    CMetaball* b = addBall(system, CVector(0.3f, 0, 0), 0.6f);
    system->polygonise(&driver);
    EXPECT_EQ(countSurfaces(system->vertices), 1);
    // Between them the contributions add up: the midpoint is inside.
    const CVector mid = system->worldToGrid * CVector(0, 0, 0);
    EXPECT_GT(system->sample(int(std::lround(mid.x)), int(std::lround(mid.y)), int(std::lround(mid.z))),
              0.5f);

    // Far apart they are two.
    a->localMatrix.t = CVector(-1.2f, 0, 0);
    // The centres are now 2.4 apart, twice the sum of the radii, so no sample gets a share from
    // both balls. Each still lies within the box, reaching to 1.8 of 2.
    b->localMatrix.t = CVector(1.2f, 0, 0);
    a->updateWorldMatrix();
    b->updateWorldMatrix();
    // A surface is kept for the whole of a device frame, so the count has to move on before the
    // new positions can show.
    ++driver.frameCount;
    system->polygonise(&driver);
    EXPECT_EQ(countSurfaces(system->vertices), 2);
}

TEST_F(SystemFixture, PolygonisesOncePerDeviceFrameAndDrawsTheTriangles)
{
    CMetaballSystem* system = addSystem(CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1)), 12);
    CMetaball* ball = addBall(system, CVector(0, 0, 0), 0.7f);
    driver.frameCount = 5;
    system->render(&ctx);
    // A copy, since later frames refill system->vertices and the comparisons below need the old
    // contents.
    const std::vector<CMetaballSystem::CVertex> first = system->vertices;
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(driver.draws.size(), 1u);
    EXPECT_EQ(driver.draws[0].name, "drawTriList");
    EXPECT_EQ(driver.draws[0].first, 0u);
    // The draw is counted in triangles, not vertices.
    EXPECT_EQ(driver.draws[0].count, first.size() / 3);
    EXPECT_EQ(driver.draws[0].format, 0x11u);
    EXPECT_EQ(driver.draws[0].vertexFloat(0, 0), first[0].position.x);
    // A vertex is laid out as floats with the position first and the normal from float 3 on, so
    // float 4 is normal.y.
    EXPECT_EQ(driver.draws[0].vertexFloat(0, 4), first[0].normal.y);

    // Same frame: the moved ball changes nothing yet.
    ball->localMatrix.t = CVector(0.3f, 0, 0);
    ball->updateWorldMatrix();
    system->render(&ctx);
    EXPECT_EQ(system->vertices.size(), first.size());
    EXPECT_EQ(system->vertices[0].position, first[0].position);
    // The surface is reused but still drawn: the second render() adds a draw.
    EXPECT_EQ(driver.draws.size(), 2u);
    // Next frame it does.
    driver.frameCount = 6;
    system->render(&ctx);
    EXPECT_NE(system->vertices[0].position, first[0].position);

    // Without balls nothing is drawn; a system without a grid neither.
    scene.removeInstance(ball);
    driver.frameCount = 7;
    const size_t draws = driver.draws.size();
    system->render(&ctx);
    EXPECT_TRUE(system->vertices.empty());
    // A grid size of 0 is accepted and makes render() do nothing. The draw count from before both
    // calls must still hold.
    CMetaballSystem* empty = addSystem(CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1)), 0);
    empty->render(&ctx);
    EXPECT_EQ(driver.draws.size(), draws);
    EXPECT_EQ(system->getVertexFormat(), 0x11u);
    EXPECT_FALSE(system->hasStaticGeometry());
    EXPECT_TRUE(system->receivesLight());
}

// The passes of a frame draw the same triangles: the vertices reach the
// device once per polygonisation, and again only when the device no longer
// holds them.
TEST_F(SystemFixture, SendsTheVerticesOncePerPolygonisation)
{
    CMetaballSystem* system = addSystem(CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1)), 12);
    CMetaball* ball = addBall(system, CVector(0, 0, 0), 0.7f);
    driver.frameCount = 5;
    // Three passes within one frame: three draws are expected, but a single lock of the buffer.
    for (int pass = 0; pass < 3; ++pass)
        system->render(&ctx);
    ASSERT_EQ(driver.draws.size(), 3u);
    // The fake buffer counts its locks; the cast gives null if the driver handed out some other
    // kind, which the next line catches.
    auto* buffer = dynamic_cast<Driver3DTest::CFakeVertexBuffer*>(driver.draws[0].vertexBuffer);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->lockCalls, 1);
    for (const Driver3DTest::CDrawCall& draw : driver.draws)
    {
        EXPECT_EQ(draw.vertexBuffer, buffer);
        EXPECT_EQ(draw.vertices, driver.draws[0].vertices);
        EXPECT_EQ(draw.count, system->vertices.size() / 3);
    }
    EXPECT_EQ(driver.draws[0].vertexFloat(0, 0), system->vertices[0].position.x);

    // The ball moved: the next frame's surface is sent once, and drawn.
    ball->localMatrix.t = CVector(0.3f, 0, 0);
    ball->updateWorldMatrix();
    driver.frameCount = 6;
    system->render(&ctx);
    system->render(&ctx);
    // Two passes in the new frame add one lock, from 1 to 2; draws 3 and 4 are theirs.
    EXPECT_EQ(buffer->lockCalls, 2);
    ASSERT_EQ(driver.draws.size(), 5u);
    EXPECT_NE(driver.draws[3].vertices, driver.draws[0].vertices);
    EXPECT_EQ(driver.draws[3].vertexFloat(0, 0), system->vertices[0].position.x);
    EXPECT_EQ(driver.draws[4].vertices, driver.draws[3].vertices);

    // The device lost the range (its ring restarted): sent again, unchanged.
    buffer->keepsLastLock = false;
    system->render(&ctx);
    EXPECT_EQ(buffer->lockCalls, 3);
    EXPECT_EQ(driver.draws.back().vertices, driver.draws[3].vertices);
}

TEST_F(SystemFixture, AutomaticBallsFollowTheSeed)
{
    // Builds one system from fixed settings. Called twice, it gives two independent systems whose
    // balls must agree.
    auto make = [&]
    {
        auto* system = addSystem<CMetaballSystemAuto>(CAABBox(CVector(-2, -2, -2), CVector(2, 2, 2)), 16);
        system->ballCount = 3;
        system->seed = 1234;
        system->radiusRange[0] = 0.2f, system->radiusRange[1] = 0.6f;
        system->frequencyRange[0] = 0.1f, system->frequencyRange[1] = 0.5f;
        system->amplitudeRange[0] = 0.3f, system->amplitudeRange[1] = 1.2f;
        // Set before polygonise(), which places the balls for this time.
        system->currentTime = 2.5;
        // Polygonising works without a driver. With none there is no frame count to move on, and
        // the later calls in this test each take effect at once.
        system->polygonise(nullptr);
        return system;
    };
    CMetaballSystemAuto* a = make();
    CMetaballSystemAuto* b = make();
    ASSERT_EQ(a->motions.size(), 3u);
    ASSERT_EQ(a->children.size(), 3u);

    // The draws in their order: q1 radius; q2-q4 frequency z, y, x; q5-q7
    // phase y, x, z; q8-q10 amplitude z, y, x.
    Util::srand15(1234);
    // One element more than needed, so that the indices match the q1 to q10 above; q[0] stays
    // unused.
    float q[11];
    // 32767 is the largest 15-bit number, so each q is between 0 and 1, both ends included.
    for (int i = 1; i <= 10; ++i)
        q[i] = float(Util::rand15()) / 32767.f;
    auto lerp = [](float lo, float hi, float t) { return (1.f - t) * lo + t * hi; };
    const CMetaballSystemAuto::CBallMotion& m = a->motions[0];
    EXPECT_FLOAT_EQ(m.ball.get()->radius, lerp(0.2f, 0.6f, q[1]));
    EXPECT_FLOAT_EQ(m.frequency.x, lerp(0.1f, 0.5f, q[4]));
    EXPECT_FLOAT_EQ(m.frequency.y, lerp(0.1f, 0.5f, q[3]));
    EXPECT_FLOAT_EQ(m.frequency.z, lerp(0.1f, 0.5f, q[2]));
    EXPECT_FLOAT_EQ(m.phase.x, float(2 * M_PI * q[6]));
    EXPECT_FLOAT_EQ(m.phase.y, float(2 * M_PI * q[5]));
    EXPECT_FLOAT_EQ(m.phase.z, float(2 * M_PI * q[7]));
    EXPECT_FLOAT_EQ(m.amplitude.x, lerp(0.3f, 1.2f, q[10]));
    EXPECT_FLOAT_EQ(m.amplitude.y, lerp(0.3f, 1.2f, q[9]));
    EXPECT_FLOAT_EQ(m.amplitude.z, lerp(0.3f, 1.2f, q[8]));
    const CVector at = m.ball.get()->getMatrix().t;
    // Each axis swings on its own: cos(2 pi * frequency * time + phase) * amplitude, in the
    // system's space. The time is the 2.5 set in make().
    EXPECT_NEAR(at.x, std::cos(2 * M_PI * m.frequency.x * 2.5 + m.phase.x) * m.amplitude.x, 1e-5);
    EXPECT_NEAR(at.y, std::cos(2 * M_PI * m.frequency.y * 2.5 + m.phase.y) * m.amplitude.y, 1e-5);
    EXPECT_NEAR(at.z, std::cos(2 * M_PI * m.frequency.z * 2.5 + m.phase.z) * m.amplitude.z, 1e-5);

    // Same seed, same balls and paths.
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a->motions[i].ball.get()->radius, b->motions[i].ball.get()->radius) << i;
        EXPECT_EQ(a->motions[i].ball.get()->getMatrix().t, b->motions[i].ball.get()->getMatrix().t) << i;
    }
    EXPECT_EQ(a->vertices.size(), b->vertices.size());

    // Moving on in time moves the same balls; a new count makes new ones and
    // the old ones leave the scene.
    CMetaball* firstBall = a->motions[0].ball.get();
    // The count is unchanged, so the balls are kept and just moved; comparing the pointer shows
    // that they weren't made anew.
    a->currentTime = 3.0;
    a->polygonise(nullptr);
    EXPECT_EQ(a->motions[0].ball.get(), firstBall);
    const size_t before = scene.instances.size();
    a->ballCount = 1;
    a->polygonise(nullptr);
    EXPECT_EQ(a->motions.size(), 1u);
    EXPECT_EQ(a->children.size(), 1u);
    // Three balls leave and one new one arrives, so the scene ends up with two instances fewer.
    EXPECT_EQ(scene.instances.size(), before - 2);
}

TEST(MetaballSerial, RoundTripsOfBallSystemAndAutomaticSystem)
{
    Engine::registerClasses();
    CMetaball ball;
    ball.name = "b";
    ball.radius = 0.75f;
    CMetaball ballCopy;
    EngineTest::readBytes(ballCopy, EngineTest::writeBytes(ball));
    EXPECT_EQ(ballCopy.name, "b");
    EXPECT_EQ(ballCopy.radius, 0.75f);
    EXPECT_FALSE(ballCopy.isRenderable());
    // Set directly, as this ball has no parent or scene. The box is the centre plus and minus the
    // radius on each axis: 1 - 0.75 = 0.25 up to 1 + 0.75 = 1.75 in x.
    ballCopy.worldMatrix.t = CVector(1, 2, 3);
    CAABBox box;
    ballCopy.computeWorldBBox(box);
    EXPECT_EQ(box.min, CVector(0.25f, 1.25f, 2.25f));
    EXPECT_EQ(box.max, CVector(1.75f, 2.75f, 3.75f));

    CMetaballSystemAuto system;
    system.bounds = CAABBox(CVector(-3, -2, -1), CVector(1, 2, 3));
    system.setGridSize(10);
    system.ballCount = 4;
    system.seed = 99;
    system.radiusRange[1] = 2.f;
    system.frequencyRange[0] = 0.5f;
    system.amplitudeRange[1] = 3.f;
    const std::vector<uint8_t> bytes = EngineTest::writeBytes(system);
    // Keeps the subtraction below from wrapping around, since sizes are unsigned.
    ASSERT_GE(bytes.size(), 34u);
    // The system part ends with the bounds and gridSize; then versions 1 and 0.
    const size_t tail = bytes.size() - 32 - 2;
    EXPECT_EQ(bytes[tail], 1);
    EXPECT_EQ(bytes[tail + 1], 0);
    CMetaballSystemAuto copy;
    EngineTest::readBytes(copy, bytes);
    EXPECT_EQ(copy.bounds.min, CVector(-3, -2, -1));
    EXPECT_EQ(copy.gridSize, 10);
    // The samples aren't just left to the caller: reading also sizes the field, 10 * 10 * 10 =
    // 1000.
    EXPECT_EQ(copy.field.size(), 1000u);
    EXPECT_EQ(copy.ballCount, 4);
    EXPECT_EQ(copy.seed, 99u);
    EXPECT_EQ(copy.radiusRange[1], 2.f);
    EXPECT_EQ(copy.frequencyRange[0], 0.5f);
    EXPECT_EQ(copy.amplitudeRange[1], 3.f);
    EXPECT_EQ(copy.getClassName(), "CMetaballSystemAuto");
}

TEST_F(SystemFixture, UnusableSizesAreRefusedAndStrayBallsSkipped)
{
    struct Case
    {
        const char* what;
        int32_t gridSize;
        int32_t ballCount;
        CAABBox bounds;
    } cases[] = {
        {"grid -1", -1, 0, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"grid 129", 129, 0, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"ball count 1025", 8, 1025, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"ball count -1", 8, -1, CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1))},
        {"flat box", 8, 0, CAABBox(CVector(-1, 0, -1), CVector(1, 0, 1))},
        {"NaN box", 8, 0, CAABBox(CVector(-1, -1, -1), CVector(1, std::nanf(""), 1))},
    };
    for (const Case& c : cases)
    {
        CMetaballSystemAuto bad;
        bad.bounds = c.bounds;
        // Assigned directly, not through setGridSize(), so that the bad value reaches the bytes.
        // Writing does not refuse it; reading has to.
        bad.gridSize = c.gridSize;
        bad.ballCount = c.ballCount;
        const std::vector<uint8_t> bytes = EngineTest::writeBytes(bad);
        CMetaballSystemAuto system;
        // Gives the target a known state. After the throw it must still have this grid size, and
        // the ball count and bounds it was constructed with, so a refused stream leaves these
        // values as they were.
        system.setGridSize(4);
        EXPECT_THROW(EngineTest::readBytes(system, bytes), Util::EStreamFormat) << c.what;
        EXPECT_EQ(system.gridSize, 4) << c.what;
        EXPECT_EQ(system.ballCount, 0) << c.what;
        EXPECT_EQ(system.bounds.max, CVector(1, 1, 1)) << c.what;
    }
    // The largest accepted sizes read.
    CMetaballSystemAuto largest;
    // 128 and 1024 are the last values accepted; one more of either is refused above.
    largest.setGridSize(128);
    largest.ballCount = 1024;
    CMetaballSystemAuto read;
    EngineTest::readBytes(read, EngineTest::writeBytes(largest));
    EXPECT_EQ(read.gridSize, 128);
    EXPECT_EQ(read.ballCount, 1024);

    // Balls far outside the grid or at no number leave the base field alone.
    CMetaballSystem* system = addSystem(CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1)), 8);
    // Distances from such places are huge, infinite or not a number, and must neither reach a
    // sample nor be turned into a grid index.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CVector places[] = {CVector(1e30f, 0, 0), CVector(-1e30f, 0, 0), CVector(nan, 0, 0),
                              CVector(0, 0, std::numeric_limits<float>::infinity())};
    for (const CVector& at : places)
        addBall(system, at, 0.5f);
    addBall(system, CVector(0, 0, 0), 1e30f); // its square overflows
    addBall(system, CVector(0, 0, 0), nan);
    system->polygonise(&driver);
    // Compared exactly, because nothing at all may have been added; even one NaN share would make
    // a sample unequal.
    for (float value : system->field)
        ASSERT_EQ(value, 0.375f);
    EXPECT_TRUE(system->vertices.empty());
    // A ball reaching out of the grid is clamped to it.
    addBall(system, CVector(0.9f, 0, 0), 1.5f);
    ++driver.frameCount;
    system->polygonise(&driver);
    EXPECT_GT(system->sample(7, 4, 4), 0.375f);
    EXPECT_GT(system->sample(2, 4, 4), 0.375f);
    EXPECT_EQ(system->sample(1, 4, 4), 0.375f);
}
