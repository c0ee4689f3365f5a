// Lens flares against the recording fake: the model's stored form, the
// visibility state machine driven by scripted query results and frame
// numbers, the colour and distance fade, the placement of the elements, and
// the life of the occlusion queries.
#include "engine/lens_flare.h"
#include "engine/lens_flare_instance.h"

#include "driver3d/driver_loader.h"
#include "driver3d/texture_2d_file.h"
#include "engine/frustum.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/memory_stream.h"

#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using Util::CVector;

namespace
{
const int kWidth = 640;
const int kHeight = 480;
const float kNear = 1.f;
const float kFar = 101.f;

struct FlareTest : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CFrustum frustum;
    CScene scene;
    CLensFlare* flare = new CLensFlare("flare");
    std::unique_ptr<CLensFlareInstance> instance{new CLensFlareInstance(flare)};
    Util::CSmartPtr<Driver3D::CTexture> texture{
        new Driver3D::CTexture2DFile("flare.tga", Driver3D::CTexture2DFile::RGBA)};

    FlareTest()
    {
        driver.settings.width = kWidth;
        driver.settings.height = kHeight;
        ctx.setDriver(&driver);
        // A 90 x 73.7 degree view along +Z from the origin.
        frustum.init(-1.f, 1.f, 0.75f, -0.75f, kNear, kFar);
        ctx.frustum = &frustum;
        ctx.currentScene = &scene;
        ctx.currentPassRecord = &ctx.passRecords[0];
        ctx.flareQuadBuffer = driver.createVertexBuffer(0x800081, 6, Driver3D::BUFFER_DYNAMIC);
        ctx.flarePointBuffer = driver.createVertexBuffer(1, 1, Driver3D::BUFFER_DYNAMIC);
        ctx.flareStateBlock.setModulatedColor(Util::CRGBA(255, 255, 255, 255));
        ctx.flareStateBlock.setAdditiveBlending();
        ctx.occlusionStateBlock.setColorWriteMask(0);
        flare->textures[0] = texture;
        flare->fadeTime = 1.f;
        setPosition(CVector(0.f, 0.f, 10.f));
    }

    void setPosition(const CVector& p) { instance->worldMatrix.t = p; }

    // One frame of one pass as the scene render runs it: the flare, then the
    // queries of the flares that swapped.
    void frame(uint64_t number, int pollResult, double dt = 0.25, bool queries = true)
    {
        CRecordingDriver* current = static_cast<CRecordingDriver*>(ctx.driver);
        current->frameCount = number;
        current->queryPollResult = pollResult;
        ctx.shadingContext.frameTimeStep = dt;
        instance->renderTransparent(&ctx);
        std::vector<CInstance*>& late = ctx.currentPassRecord->lateInstances;
        if (!queries)
            late.clear();
        if (!late.empty())
            CLensFlareInstance::beginFlares(&ctx);
        for (CInstance* i : late)
            i->renderLate(&ctx);
        late.clear();
    }

    // Three consecutive visible frames with an immediate fade: visibility 1.
    void makeVisible(uint64_t first = 100)
    {
        flare->fadeTime = 0.f;
        for (uint64_t f = first; f < first + 3; ++f)
            frame(f, Driver3D::QUERY_VISIBLE);
    }

    // The draws of flare elements, in order.
    std::vector<Driver3DTest::CDrawCall> elementDraws() const
    {
        std::vector<Driver3DTest::CDrawCall> out;
        for (const auto& d : driver.draws)
            if (d.name == "drawTriList" && d.format == 0x800081)
                out.push_back(d);
        return out;
    }
    // The last block sent for a flare element (the query block writes no colour).
    const Driver3D::CStateBlock* lastFlareBlock() const
    {
        for (auto it = driver.stateBlocks.rbegin(); it != driver.stateBlocks.rend(); ++it)
            if (it->colorWriteMask != 0)
                return &*it;
        return nullptr;
    }
    int flareDraws() const { return flareDraws(driver); }
    static int flareDraws(const CRecordingDriver& on)
    {
        int n = 0;
        for (const auto& d : on.draws)
            n += d.name == "drawTriList" && d.format == 0x800081;
        return n;
    }

    // Screen pixel of a camera-space point (camera at the origin along +Z).
    static void toPixel(const CVector& p, float& x, float& y)
    {
        x = kWidth / 2.f + p.x * kNear / p.z / 2.f * kWidth;
        y = kHeight / 2.f - p.y * kNear / p.z / 1.5f * kHeight;
    }
};

float viewVisibility(CLensFlareInstance& instance, int passId)
{
    return instance.findViewState(passId).visibility;
}
} // namespace

TEST(LensFlareModel, DefaultsAndScaleColor)
{
    CLensFlare flare("f");
    EXPECT_EQ(flare.getName(), "f");
    EXPECT_EQ(flare.getClassName(), "CLensFlare");
    EXPECT_EQ(flare.color, Util::CRGBA(255, 255, 255, 255));
    EXPECT_EQ(flare.secondColor, Util::CRGBA(0, 0, 0, 255));
    for (int i = 0; i < CLensFlare::ELEMENT_COUNT; ++i)
    {
        EXPECT_EQ(flare.sizes[i], 1.f);
        EXPECT_FLOAT_EQ(flare.positions[i], 0.1f * float(i));
        EXPECT_EQ(flare.textures[i].get(), nullptr);
    }
    EXPECT_EQ(flare.fadeTime, 1.f);
    EXPECT_EQ(flare.axisScale, 1.f);
    EXPECT_EQ(flare.distanceFadeLimit, 1.f);
    EXPECT_EQ(flare.billboard, 1);
    EXPECT_EQ(flare.useDistanceFade | flare.constantScreenSize | flare.hasSecondColor | flare.lerpMainSize,
              0);
    EXPECT_FALSE(flare.hasVertexBuffer());

    EXPECT_EQ(scaleColor(Util::CRGBA(200, 100, 50, 255), 256), Util::CRGBA(200, 100, 50, 255));
    EXPECT_EQ(scaleColor(Util::CRGBA(200, 100, 50, 255), 128), Util::CRGBA(100, 50, 25, 127));
    EXPECT_EQ(scaleColor(Util::CRGBA(255, 255, 255, 255), 0), Util::CRGBA(0, 0, 0, 0));
}

TEST(LensFlareModel, RoundTripWithOptionalFields)
{
    Driver3D::registerClasses();
    struct Case
    {
        uint8_t distanceFade, secondColor;
        size_t expectedSize;
    };
    // colour 4, two floats 8, byte 1 (+4), byte 1, 10 x (8-byte id + 8) + the
    // texture's own record, byte 1 (+8), byte + 2 floats + byte 10, name 4 + 1.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 4}, Case{0, 1, 8}, Case{1, 1, 12}})
    {
        CLensFlare flare("sun");
        flare.color = Util::CRGBA(10, 20, 30, 40);
        flare.fadeTime = 0.5f;
        flare.axisScale = 1.5f;
        flare.useDistanceFade = c.distanceFade;
        flare.distanceFadeLimit = 0.75f;
        flare.constantScreenSize = 1;
        flare.textures[0] = new Driver3D::CTexture2DFile("main.tga", Driver3D::CTexture2DFile::RGBA);
        flare.textures[3] = flare.textures[0];
        flare.sizes[3] = 2.5f;
        flare.positions[9] = -0.5f;
        flare.hasSecondColor = c.secondColor;
        flare.secondColor = Util::CRGBA(1, 2, 3, 4);
        flare.secondValue = 7.f;
        flare.lerpMainSize = 1;
        flare.hiddenMainSize = 0.25f;
        flare.hiddenRotation = 45.f;
        flare.billboard = 0;
        const std::vector<uint8_t> bytes = EngineTest::writeBytes(flare);
        // The first bytes are the colour in R, G, B, A order: no tag, no version.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
                  (std::vector<uint8_t>{10, 20, 30, 40}));

        CLensFlare back("");
        EngineTest::readBytes(back, bytes);
        EXPECT_EQ(back.getName(), "sun");
        EXPECT_EQ(back.color, flare.color);
        EXPECT_EQ(back.fadeTime, 0.5f);
        EXPECT_EQ(back.axisScale, 1.5f);
        EXPECT_EQ(back.distanceFadeLimit, c.distanceFade ? 0.75f : 1.f);
        EXPECT_EQ(back.constantScreenSize, 1);
        ASSERT_NE(back.textures[0].get(), nullptr);
        EXPECT_EQ(back.textures[0]->getFileName(), "main.tga");
        EXPECT_EQ(back.textures[3].get(), back.textures[0].get()); // one object, two slots
        EXPECT_EQ(back.textures[1].get(), nullptr);
        EXPECT_EQ(back.sizes[3], 2.5f);
        EXPECT_EQ(back.positions[9], -0.5f);
        EXPECT_EQ(back.secondColor, c.secondColor ? flare.secondColor : Util::CRGBA(0, 0, 0, 255));
        EXPECT_EQ(back.secondValue, c.secondColor ? 7.f : 0.f);
        EXPECT_EQ(back.lerpMainSize, 1);
        EXPECT_EQ(back.hiddenMainSize, 0.25f);
        EXPECT_EQ(back.hiddenRotation, 45.f);
        EXPECT_EQ(back.billboard, 0);
        EXPECT_EQ(EngineTest::writeBytes(back).size(), bytes.size());

        // The optional fields change the size by what they hold.
        CLensFlare plain("sun");
        plain.textures[0] = flare.textures[0];
        plain.textures[3] = flare.textures[0];
        plain.useDistanceFade = c.distanceFade;
        plain.hasSecondColor = c.secondColor;
        CLensFlare none("sun");
        none.textures[0] = flare.textures[0];
        none.textures[3] = flare.textures[0];
        EXPECT_EQ(EngineTest::writeBytes(plain).size() - EngineTest::writeBytes(none).size(), c.expectedSize);
    }
}

TEST_F(FlareTest, InstanceAnswers)
{
    setPosition(CVector(1.f, -2.f, 3.f));
    Util::CAABBox box;
    instance->computeWorldBBox(box);
    EXPECT_EQ(box.min, CVector(1.f, -2.f, 3.f));
    EXPECT_EQ(box.max, CVector(1.f, -2.f, 3.f));
    EXPECT_FALSE(instance->isLight());
    EXPECT_TRUE(instance->isRenderable());
    EXPECT_FALSE(instance->receivesLight());
    EXPECT_TRUE(instance->hasStaticGeometry());
    EXPECT_TRUE(instance->isTransparent());
    std::unique_ptr<CInstance> made(flare->createInstance(&scene));
    EXPECT_NE(dynamic_cast<CLensFlareInstance*>(made.get()), nullptr);
    EXPECT_EQ(made->model.get(), flare);

    CLensFlareInstance::CViewState& state = instance->findViewState(7);
    EXPECT_EQ(state.visibility, 0.f);
    EXPECT_EQ(state.newQuery, nullptr);
    EXPECT_EQ(state.oldQuery, nullptr);
    EXPECT_EQ(state.firstFrame, -2);
    EXPECT_EQ(state.lastFrame, -2);
}

TEST_F(FlareTest, PreloadUploadsEveryTexture)
{
    flare->textures[4] = new Driver3D::CTexture2DFile("b.tga", Driver3D::CTexture2DFile::RGBA);
    flare->preloadResources(&ctx);
    EXPECT_EQ(driver.count("uploadTexture"), 2);
}

TEST_F(FlareTest, EmitQuadWritesTwoTrianglesWithCornerCoordinates)
{
    float data[30] = {};
    float* cursor = data;
    CLensFlareInstance::emitQuad(cursor, CVector(1, 1, 0), CVector(1, -1, 0), CVector(-1, -1, 0),
                                 CVector(-1, 1, 0));
    EXPECT_EQ(cursor, data + 30);
    const float expected[6][5] = {{1, 1, 0, 1, 0}, {1, -1, 0, 1, 1},  {-1, -1, 0, 0, 1},
                                  {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {-1, 1, 0, 0, 0}};
    for (int v = 0; v < 6; ++v)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(data[v * 5 + i], expected[v][i]) << "vertex " << v << " float " << i;
}

// The visibility state machine over one pass: runs of consecutive frames,
// gaps, query results not ready, hidden and visible, the exchange of the two
// queries and the fade by dt / fadeTime (1 s here, dt 0.25 s).
TEST_F(FlareTest, VisibilityStateMachine)
{
    const int NR = Driver3D::QUERY_NOT_READY, HID = Driver3D::QUERY_HIDDEN, VIS = Driver3D::QUERY_VISIBLE;
    struct Step
    {
        uint64_t frame;
        int poll;
        float visibility;
        bool swapped; // joined the late list (and issued a query)
        int64_t firstFrame;
    } steps[] = {
        {10, VIS, 0.f, true, 10},   // a new run: nothing to poll yet
        {11, VIS, 0.f, true, 10},   // first query two frames old only next frame
        {12, VIS, 0.25f, true, 10}, // result: fade in by 0.25
        {13, NR, 0.25f, false, 10}, // not ready: no swap, no new query
        {14, VIS, 0.5f, true, 10},  // ready again
        {15, VIS, 0.75f, true, 10}, //
        {16, VIS, 1.f, true, 10},   //
        {17, VIS, 1.f, true, 10},   // stops at the target
        {18, HID, 0.75f, true, 10}, // no pixel drawn: fade out
        {20, VIS, 0.f, true, 20},   // gap: the run restarts at 0
        {21, VIS, 0.f, true, 20},   //
        {22, HID, 0.f, true, 20},   // hidden at 0 stays 0
        {23, VIS, 0.25f, true, 20}, //
    };
    int created = 0;
    for (const Step& s : steps)
    {
        driver.clearRecords();
        frame(s.frame, s.poll);
        created += driver.count("createOcclusionQuery");
        const CLensFlareInstance::CViewState& state = instance->findViewState(int(scene.passId));
        EXPECT_FLOAT_EQ(state.visibility, s.visibility) << "frame " << s.frame;
        EXPECT_EQ(driver.count("drawPointList"), s.swapped ? 1 : 0) << "frame " << s.frame;
        EXPECT_EQ(state.firstFrame, s.firstFrame) << "frame " << s.frame;
        EXPECT_EQ(state.lastFrame, int64_t(s.frame));
        EXPECT_EQ(flareDraws(), s.visibility > 0.f ? 1 : 0) << "frame " << s.frame;
        EXPECT_NE(state.newQuery, state.oldQuery);
    }
    // Two queries are enough: they take turns.
    EXPECT_EQ(created, 2);
    instance.reset();
    EXPECT_EQ(driver.count("destroyOcclusionQuery"), 2);
}

TEST_F(FlareTest, FadeTimeZeroSwitchesAtOnce)
{
    flare->fadeTime = 0.f;
    frame(1, Driver3D::QUERY_VISIBLE);
    frame(2, Driver3D::QUERY_VISIBLE);
    frame(3, Driver3D::QUERY_VISIBLE);
    EXPECT_EQ(viewVisibility(*instance, int(scene.passId)), 1.f);
    frame(4, Driver3D::QUERY_HIDDEN);
    EXPECT_EQ(viewVisibility(*instance, int(scene.passId)), 0.f);
}

TEST_F(FlareTest, BehindTheNearPlaneNothingIsDrawnOrQueried)
{
    for (float z : {-5.f, 0.f, kNear})
    {
        setPosition(CVector(0.f, 0.f, z));
        frame(1, Driver3D::QUERY_VISIBLE);
        EXPECT_EQ(driver.count("drawPointList"), 0) << z;
        EXPECT_EQ(driver.count("createOcclusionQuery"), 0) << z;
    }
}

TEST_F(FlareTest, EachPassKeepsItsOwnVisibility)
{
    const int mainPass = int(scene.passId);
    const int probePass = int(scene.allocPassId());
    for (uint64_t f = 1; f <= 4; ++f)
    {
        scene.setPassId(uint32_t(mainPass));
        frame(f, Driver3D::QUERY_VISIBLE);
        if (f >= 3)
        {
            // The probe's sub-render of the same frames starts its own run.
            scene.setPassId(uint32_t(probePass));
            frame(f, Driver3D::QUERY_VISIBLE);
        }
    }
    EXPECT_FLOAT_EQ(viewVisibility(*instance, mainPass), 0.5f);
    EXPECT_FLOAT_EQ(viewVisibility(*instance, probePass), 0.f);
    EXPECT_NE(instance->findViewState(mainPass).oldQuery, instance->findViewState(probePass).oldQuery);
    EXPECT_EQ(driver.count("createOcclusionQuery"), 4);
}

// A flare left of or above the centre fades with its distance like its mirror
// image right of or below it; the factor is (1 - d / limit) x 256 with d in
// half screen widths.
TEST_F(FlareTest, DistanceFadeIsSymmetric)
{
    flare->useDistanceFade = 1;
    flare->distanceFadeLimit = 1.f;
    flare->color = Util::CRGBA(200, 200, 200, 255);
    struct Case
    {
        CVector position;  // camera space, z 10
        int pixelDistance; // from the centre
    } cases[] = {
        {CVector(2.f, 0.f, 10.f), 64},   {CVector(-2.f, 0.f, 10.f), 64}, {CVector(0.f, 1.5f, 10.f), 48},
        {CVector(0.f, -1.5f, 10.f), 48}, {CVector(4.f, 3.f, 10.f), 160}, {CVector(-4.f, -3.f, 10.f), 160},
    };
    uint64_t f = 100;
    for (const Case& c : cases)
    {
        instance.reset(new CLensFlareInstance(flare));
        setPosition(c.position);
        driver.clearRecords();
        makeVisible(f);
        f += 10;
        ASSERT_NE(lastFlareBlock(), nullptr);
        const float d = float(c.pixelDistance) / (kWidth / 2);
        const int factor = int(std::trunc((1.f - d) * 256.f));
        EXPECT_EQ(lastFlareBlock()->textureFactor, scaleColor(flare->color, factor))
            << c.position.x << ", " << c.position.y;
    }
}

// Every early stop after the fog was switched off gives it back (and draws
// nothing): beyond the fade limit, a limit of 0, a black colour even with
// alpha; the fog stays off when it was off.
TEST_F(FlareTest, StoppedFlaresDrawNothingAndKeepTheFog)
{
    struct Case
    {
        const char* what;
        uint8_t distanceFade;
        float limit;
        Util::CRGBA colour;
        CVector position;
    } cases[] = {
        {"beyond the limit", 1, 0.1f, Util::CRGBA(255, 255, 255, 255), CVector(4.f, 0.f, 10.f)},
        {"limit 0", 1, 0.f, Util::CRGBA(255, 255, 255, 255), CVector(0.f, 0.f, 10.f)},
        {"black with alpha", 0, 1.f, Util::CRGBA(0, 0, 0, 255), CVector(0.f, 0.f, 10.f)},
    };
    for (const Case& c : cases)
        for (bool fogOn : {true, false})
        {
            instance.reset(new CLensFlareInstance(flare));
            flare->useDistanceFade = c.distanceFade;
            flare->distanceFadeLimit = c.limit;
            flare->color = c.colour;
            setPosition(c.position);
            driver.fog.enabled = fogOn;
            driver.clearRecords();
            makeVisible();
            EXPECT_EQ(instance->findViewState(int(scene.passId)).visibility, 1.f) << c.what;
            EXPECT_EQ(flareDraws(), 0) << c.what;
            EXPECT_EQ(driver.isFogEnabled(), fogOn) << c.what;
            // Only the last frame reaches the fog: off, then on again when it was on.
            EXPECT_EQ(driver.count("setFog"), fogOn ? 2 : 1) << c.what; // the fake logs enableFog as setFog
        }
}

TEST_F(FlareTest, DrawnFlareRestoresFogAndSetsItsState)
{
    driver.fog.enabled = true;
    flare->color = Util::CRGBA(100, 150, 200, 255);
    makeVisible();
    EXPECT_TRUE(driver.isFogEnabled());
    EXPECT_EQ(flareDraws(), 1);
    ASSERT_NE(lastFlareBlock(), nullptr);
    const Driver3D::CStateBlock& block = *lastFlareBlock();
    EXPECT_EQ(block.textures[0].get(), texture.get());
    EXPECT_EQ(block.textureFactor, Util::CRGBA(100, 150, 200, 255));
    EXPECT_TRUE(block.isBlendingEnabled());
    // Billboard: identity world matrix, fixed-function vertices.
    EXPECT_EQ(driver.world, Util::CMatrix34::Identity);
    EXPECT_EQ(driver.currentVertexShader, nullptr);
}

// At the screen centre the secondary elements sit on the main element; off
// the centre element i sits positions[i] of the way to the centre (at axis
// scale 1), and the main element is centred on the flare.
TEST_F(FlareTest, SecondaryElementsFollowTheFlareAxis)
{
    for (int i = 1; i < CLensFlare::ELEMENT_COUNT; ++i)
        flare->textures[i] = texture;
    struct Case
    {
        CVector position;
    } cases[] = {{CVector(0.f, 0.f, 10.f)}, {CVector(5.f, 2.5f, 10.f)}, {CVector(-3.f, -1.f, 20.f)}};
    uint64_t f = 100;
    for (const Case& c : cases)
    {
        instance.reset(new CLensFlareInstance(flare));
        setPosition(c.position);
        driver.draws.clear();
        makeVisible(f);
        f += 10;
        const std::vector<Driver3DTest::CDrawCall> draws = elementDraws();
        ASSERT_EQ(draws.size(), size_t(CLensFlare::ELEMENT_COUNT));
        float fx, fy;
        toPixel(c.position, fx, fy);
        for (int i = 0; i < CLensFlare::ELEMENT_COUNT; ++i)
        {
            const auto& d = draws[i];
            // Vertices 0 and 2 are opposite corners: their middle is the centre.
            const CVector centre((d.vertexFloat(0, 0) + d.vertexFloat(2, 0)) / 2,
                                 (d.vertexFloat(0, 1) + d.vertexFloat(2, 1)) / 2,
                                 (d.vertexFloat(0, 2) + d.vertexFloat(2, 2)) / 2);
            float px, py;
            toPixel(centre, px, py);
            const float t = flare->positions[i];
            // Pixel positions are truncated to integers: 1 pixel of tolerance.
            EXPECT_NEAR(px, fx + (kWidth / 2 - fx) * t, 1.f) << "element " << i;
            EXPECT_NEAR(py, fy + (kHeight / 2 - fy) * t, 1.f) << "element " << i;
            if (i > 0)
            {
                EXPECT_NEAR(centre.z, (kNear + kFar) / 2, 1e-3f) << "element " << i;
            }
        }
    }
}

TEST_F(FlareTest, LocalPlaneMainElementUsesTheWorldMatrixAndRotation)
{
    flare->billboard = 0;
    flare->hiddenRotation = 90.f;
    flare->fadeTime = 1.f;
    for (uint64_t f = 1; f <= 3; ++f)
        frame(f, Driver3D::QUERY_VISIBLE, 0.5, f < 3); // visibility 0.5: rotated by 45 degrees
    EXPECT_EQ(driver.world, instance->worldMatrix);
    const auto& d = driver.draws.back();
    // p1 = (a1 + a2) s with a1 = (cos, 0, sin), a2 = (-sin, 0, cos) at 45 degrees.
    const float c = std::cos(3.14159265f / 4);
    EXPECT_NEAR(d.vertexFloat(0, 0), c - c, 1e-5f);
    EXPECT_NEAR(d.vertexFloat(0, 1), 0.f, 1e-5f);
    EXPECT_NEAR(d.vertexFloat(0, 2), c + c, 1e-5f);
}

TEST_F(FlareTest, QueriesAreDestroyedWithTheInstanceAndForgottenOnANewDriver)
{
    for (uint64_t f = 1; f <= 3; ++f)
        frame(f, Driver3D::QUERY_VISIBLE);
    EXPECT_EQ(driver.count("createOcclusionQuery"), 2);

    // Another driver: the first one keeps its handles, the records forget them.
    CLensFlareInstance::CViewState& state = instance->findViewState(int(scene.passId));
    std::unique_ptr<Driver3D::IOcclusionQuery> first(state.newQuery), second(state.oldQuery);
    CRecordingDriver other;
    other.settings = driver.settings;
    ctx.driver = &other;
    driver.clearRecords();
    frame(4, Driver3D::QUERY_VISIBLE);
    ctx.driver = &driver;
    EXPECT_EQ(driver.count("destroyOcclusionQuery"), 0);
    EXPECT_EQ(other.count("createOcclusionQuery"), 1);
    EXPECT_EQ(instance->queryDriver.get(), &other);

    instance.reset();
    EXPECT_EQ(other.count("destroyOcclusionQuery"), 1);
    EXPECT_EQ(driver.count("destroyOcclusionQuery"), 0);
}

TEST_F(FlareTest, QueriesOfADriverThatIsGoneAreLeftAlone)
{
    auto other = std::make_unique<CRecordingDriver>();
    other->settings = driver.settings;
    ctx.driver = other.get();
    for (uint64_t f = 1; f <= 3; ++f)
        frame(f, Driver3D::QUERY_VISIBLE);
    ctx.driver = &driver;
    CLensFlareInstance::CViewState& state = instance->findViewState(int(scene.passId));
    // The fake leaves its queries to their holder; the device would release them.
    std::unique_ptr<Driver3D::IOcclusionQuery> first(state.newQuery), second(state.oldQuery);
    ASSERT_TRUE(first && second);
    other.reset();
    EXPECT_EQ(instance->queryDriver.get(), nullptr);
    instance.reset(); // nothing to destroy: their driver is gone
}

TEST_F(FlareTest, FailedQueryCreationStillDrawsFromTheCurrentVisibility)
{
    makeVisible(100);
    CLensFlareInstance::CViewState& state = instance->findViewState(int(scene.passId));
    std::unique_ptr<Driver3D::IOcclusionQuery> first(state.newQuery), second(state.oldQuery);
    // A driver without queries, continuing the frame numbers: the records
    // forget the old handles and cannot make new ones.
    CRecordingDriver other;
    other.settings = driver.settings;
    other.occlusionQueriesSupported = false;
    ctx.driver = &other;
    frame(103, Driver3D::QUERY_VISIBLE);
    frame(104, Driver3D::QUERY_VISIBLE);
    ctx.driver = &driver;
    EXPECT_EQ(state.visibility, 1.f);
    EXPECT_EQ(flareDraws(other), 2);
    EXPECT_EQ(other.count("createOcclusionQuery"), 2);
    EXPECT_EQ(other.count("drawPointList"), 0);
}
