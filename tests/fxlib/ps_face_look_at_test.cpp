// Camera-facing quads: corner geometry read back from the recorded vertices
// (angles, one and two sizes, motion blur with near-plane clipping, the
// motion-aligned frame, sub-sampling, batches), the stored forms, a memory
// maker as second size, and the mended angle conversions and rounding.
#include "fxlib/ps_face_look_at.h"

#include "fxlib/ps_memory_makers.h"
#include "fxlib/ps_register.h"
#include "fxlib/round_down_scope.h"
#include "quad_test_util.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using FXLIB::CPSFaceLookAt;
using QuadTest::CFunctionMaker;
using QuadTest::Scene;
using Util::CVector;

namespace
{
struct LookAtEnvironment : ::testing::Environment
{
    void SetUp() override { FXLIB::registerClasses(); }
};
const auto* const lookAtEnvironment = ::testing::AddGlobalTestEnvironment(new LookAtEnvironment);

const CVector P(2, 5, 3);
const float pi = 3.14159265358979f;

// With the identity view, right I = x, up K = z: the corners of a quad of
// half-width w and half-height h turned by `turns` of a full turn.
std::vector<CVector> turnedQuad(const CVector& p, float w, float h, double turns)
{
    const float c = float(std::cos(turns * 2 * pi)), s = float(std::sin(turns * 2 * pi));
    const CVector u(c, 0, s), v(-s, 0, c);
    return {p - w * u + h * v, p + w * u + h * v, p + w * u - h * v, p - w * u - h * v};
}

// Draws one particle at P with `setup` applied; the recorded draw.
Driver3DTest::CDrawCall drawOne(const std::function<void(CPSFaceLookAt&)>& setup, const CVector& speed = {})
{
    Scene scene;
    auto* quad = scene.bind(new CPSFaceLookAt);
    quad->setSize(1.f);
    setup(*quad);
    scene.add(P, speed);
    scene.drawPass();
    EXPECT_EQ(scene.driver.draws.size(), 1u);
    return scene.driver.draws.empty() ? Driver3DTest::CDrawCall() : scene.driver.draws[0];
}
} // namespace

TEST(PSFaceLookAt, CornerTable)
{
    for (int i : {0, 1, 64, 100, 255})
    {
        const double a = i * pi / 128;
        const float c = float(std::cos(a)), s = float(std::sin(a));
        const float* t = CPSFaceLookAt::cornerTable[i];
        EXPECT_NEAR(t[0], -c - s, 1e-6f) << i;
        EXPECT_NEAR(t[1], c - s, 1e-6f) << i;
        EXPECT_NEAR(t[2], c - s, 1e-6f) << i;
        EXPECT_NEAR(t[3], c + s, 1e-6f) << i;
    }
}

TEST(PSFaceLookAt, AnglesAndSizes)
{
    struct Case
    {
        const char* what;
        float angle;
        bool perParticle, twoSizes;
        double turns;
        float h;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        // Corner order against the fixed coordinates (0, 1), (1, 1), (1, 0),
        // (0, 0): top left, top right, bottom right, bottom left.
        {"angle 0", 0.f, false, false, 0.0, 1.f},
        {"angle 64 a quarter turn", 64.f, false, false, 0.25, 1.f},
        {"angle 256 as 0", 256.f, false, false, 0.0, 1.f},
        {"constant -0.5 truncates to 0", -0.5f, false, false, 0.0, 1.f},
        {"per-particle -0.5 floors to 255", -0.5f, true, false, 255.0 / 256, 1.f},
        {"per-particle 64.9 floors to 64", 64.9f, true, false, 0.25, 1.f},
        {"two sizes", 0.f, false, true, 0.0, 2.f},
        {"two sizes, angle 64", 64.f, false, true, 0.25, 2.f},
        {"two sizes, per-particle -0.5 truncates", -0.5f, true, true, 0.0, 2.f},
        {"two sizes, per-particle -1.5 truncates to 255", -1.5f, true, true, 255.0 / 256, 2.f},
        // Fault: out-of-range and NaN angles saturate (NaN as 0) before the
        // low 8 bits are taken.
        {"constant 1e30 saturates to 255", 1e30f, false, false, 255.0 / 256, 1.f},
        {"constant -1e30 saturates to 0", -1e30f, false, false, 0.0, 1.f},
        {"constant NaN is 0", std::nanf(""), false, true, 0.0, 2.f},
        {"constant infinity saturates", inf, false, true, 255.0 / 256, 2.f},
        {"per-particle 1e30, two sizes", 1e30f, true, true, 255.0 / 256, 2.f},
        {"per-particle NaN, two sizes", std::nanf(""), true, true, 0.0, 2.f},
    };
    for (const Case& c : cases)
    {
        const Driver3DTest::CDrawCall draw = drawOne(
            [&c](CPSFaceLookAt& quad)
            {
                if (c.perParticle)
                    quad.setAngleMaker(new CFunctionMaker<float>([&c](uint32_t) { return c.angle; }));
                else
                    quad.setAngle(c.angle);
                if (c.twoSizes)
                {
                    quad.independentSizes = true;
                    quad.getSecondSize().setSize(2.f);
                }
            });
        QuadTest::expectQuad(draw, 0, turnedQuad(P, 1.f, c.h, c.turns), 1e-5f, c.what);
    }
}

TEST(PSFaceLookAt, OutOfRangePerParticleAnglesWithOneSizeDrawFiniteQuads)
{
    for (float angle : {1e30f, -1e30f, std::nanf(""), std::numeric_limits<float>::infinity()})
    {
        const Driver3DTest::CDrawCall draw =
            drawOne([angle](CPSFaceLookAt& quad)
                    { quad.setAngleMaker(new CFunctionMaker<float>([angle](uint32_t) { return angle; })); });
        for (uint32_t v = 0; v < 4; ++v)
        {
            const CVector corner = QuadTest::corner(draw, v);
            EXPECT_TRUE(std::isfinite(corner.x) && std::isfinite(corner.z)) << angle;
            // Some turn of the unit square: every corner sqrt(2) from P.
            EXPECT_NEAR((corner - P).norm(), std::sqrt(2.f), 1e-5f) << angle;
        }
    }
}

TEST(PSFaceLookAt, RoundingModeRestoredAfterPerParticleAngles)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    drawOne([](CPSFaceLookAt& quad)
            { quad.setAngleMaker(new CFunctionMaker<float>([](uint32_t i) { return 0.5f * float(i); })); });
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    // Inside an outer bracket the outer mode is the one restored.
    {
        FXLIB::CRoundDownScope outer;
        drawOne([](CPSFaceLookAt& quad)
                { quad.setAngleMaker(new CFunctionMaker<float>([](uint32_t) { return 3.f; })); });
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(PSFaceLookAt, BatchesOf800AskTheMakersFromTheBatchStart)
{
    Scene scene(801);
    auto* quad = scene.bind(new CPSFaceLookAt);
    auto* sizes = new CFunctionMaker<float>([](uint32_t i) { return 1.f + float(i); });
    auto* angles = new CFunctionMaker<float>([](uint32_t) { return 0.f; });
    quad->setSizeMaker(sizes);
    quad->setAngleMaker(angles);
    for (int i = 0; i < 801; ++i)
        scene.add(CVector(float(i), 5, 0));
    scene.drawPass();
    ASSERT_EQ(scene.driver.draws.size(), 2u);
    EXPECT_EQ(scene.driver.draws[0].count, 800u);
    EXPECT_EQ(scene.driver.draws[1].count, 1u);
    ASSERT_EQ(sizes->fills.size(), 2u);
    EXPECT_EQ(sizes->fills[1].first, 800u);
    EXPECT_EQ(sizes->fills[1].count, 1u);
    ASSERT_EQ(angles->fills.size(), 2u);
    EXPECT_EQ(angles->fills[1].first, 800u);
    // Particle 800 of size 801 in the second batch's quad 0.
    QuadTest::expectQuad(scene.driver.draws[1], 0, turnedQuad(CVector(800, 5, 0), 801.f, 801.f, 0.0), 1e-2f,
                         "particle 800");
}

TEST(PSFaceLookAt, SubSampledDrawWalksEveryOtherParticle)
{
    Scene scene(1000);
    auto* quad = scene.bind(new CPSFaceLookAt);
    auto* sizes = new CFunctionMaker<float>([](uint32_t i) { return float(i); });
    quad->setSizeMaker(sizes);
    for (int i = 0; i < 1000; ++i)
        scene.add(CVector(float(i), 5, 0));
    scene.system.setFlagsA(FXLIB::CParticleSystem::AutoLOD | FXLIB::CParticleSystem::SharingLOD, true);
    scene.system.setFlagsB(FXLIB::CParticleSystem::AutoLODSkipParticles, true);
    scene.system.setLODStartRatio(0.25f);
    FXLIB::CParticleSystemTestAccess::setLODRatio(scene.system, 0.375f);
    quad->draw(false);
    ASSERT_EQ(scene.driver.draws.size(), 1u);
    EXPECT_EQ(scene.driver.draws[0].count, 500u);
    ASSERT_EQ(sizes->fills.size(), 1u);
    EXPECT_EQ(sizes->fills[0].step, 0x20000u);
    for (uint32_t k : {0u, 1u, 249u, 499u})
        QuadTest::expectQuad(scene.driver.draws[0], k,
                             turnedQuad(CVector(float(2 * k), 5, 0), 2.f * k, 2.f * k, 0), 1e-3f,
                             "drawn particle " + std::to_string(k));
}

TEST(PSFaceLookAt, MotionBlur)
{
    const auto blur = [](CPSFaceLookAt& quad) { quad.motionBlurCoeff = 2.f; };
    const CVector A(1, 0, 1), B(-1, 0, 1); // K + I, K - I
    {
        // At rest: the plain quad in the blur loop's own (mirrored) order.
        const Driver3DTest::CDrawCall draw = drawOne(blur);
        QuadTest::expectQuad(draw, 0, {P - B, P + A, P + B, P - A}, 1e-6f, "at rest");
    }
    {
        // Fast along x: the streak stops growing at the threshold 0.5, its
        // tail 1 + 2 x 0.25 behind the particle on screen.
        const Driver3DTest::CDrawCall draw = drawOne(blur, CVector(100, 0, 0));
        const CVector n(-1, 0, 0), w(0, 0, 1); // motion back to the particle; J x N
        QuadTest::expectQuad(draw, 0, {P - w, P + 1.5f * n, P + w, P - n}, 1e-5f, "fast");
    }
    {
        // Behind the camera, in front one second later: the near position is
        // clipped to depth 0.0001 first, so the streak points up the screen
        // (unclipped, the projection through negative depth points down).
        Scene scene;
        auto* quad = scene.bind(new CPSFaceLookAt);
        quad->setSize(1.f);
        quad->motionBlurCoeff = 2.f;
        const CVector p(0, -1, 0);
        scene.add(p, CVector(0, 3, 1));
        scene.drawPass();
        ASSERT_EQ(scene.driver.draws.size(), 1u);
        const CVector n(0, 0, 1), w(1, 0, 0);
        QuadTest::expectQuad(scene.driver.draws[0], 0, {p - w, p + 1.5f * n, p + w, p - n}, 1e-5f, "clipped");
    }
    {
        // Both positions behind the near plane: the plain quad.
        const CVector behind(0, -2, 0);
        Scene scene;
        auto* quad = scene.bind(new CPSFaceLookAt);
        quad->setSize(1.f);
        quad->motionBlurCoeff = 2.f;
        scene.add(behind, CVector(5, 1, 0));
        scene.drawPass();
        QuadTest::expectQuad(scene.driver.draws[0], 0, {behind - B, behind + A, behind + B, behind - A},
                             1e-6f, "behind");
    }
}

TEST(PSFaceLookAt, MotionAlignedFrame)
{
    const auto align = [](CPSFaceLookAt& quad) { quad.alignOnMotion = true; };
    // Along x: the frame is the screen's own; along z: a quarter turn.
    QuadTest::expectQuad(drawOne(align, CVector(3, 0, 0)), 0, turnedQuad(P, 1, 1, 0), 1e-6f, "along x");
    QuadTest::expectQuad(drawOne(align, CVector(0, 0, 2)), 0, turnedQuad(P, 1, 1, 0.25), 1e-6f, "along z");
    // Straight at the camera (along depth): the quad shrinks to a point.
    QuadTest::expectQuad(drawOne(align, CVector(0, -4, 0)), 0, {P, P, P, P}, 1e-6f, "toward the camera");
    // Half along depth: U0 and V0 are not renormalised.
    const float g = std::sqrt(0.5f);
    const Driver3DTest::CDrawCall draw = drawOne(align, CVector(1, 1, 0));
    QuadTest::expectQuad(draw, 0, turnedQuad(P, g, g, 0), 1e-6f, "diagonal");
}

TEST(PSFaceLookAt, StoredForms)
{
    CPSFaceLookAt written;
    written.setAngle(12.f);
    written.motionBlurCoeff = 0.f;
    written.motionBlurThreshold = 0.9f;
    Util::CMemoryStream out;
    written.serial(out);
    std::vector<uint8_t> bytes = out.getBuffer();
    ASSERT_EQ(bytes[0], 4);
    // Version 4 ends with coeff, independentSizes, alignOnMotion, lockUpToZ:
    // the zero coefficient holds no threshold.
    {
        CPSFaceLookAt read;
        read.motionBlurThreshold = 0.7f;
        read.alignOnMotion = true;
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes);
        read.serial(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_EQ(read.motionBlurThreshold, 0.7f);
        EXPECT_FALSE(read.alignOnMotion);
        EXPECT_EQ(read.getAngle(), 12.f);
    }
    // Version 1: no switches; the fields keep their values.
    {
        std::vector<uint8_t> v1(bytes.begin(), bytes.end() - 3);
        v1[0] = 1;
        CPSFaceLookAt read;
        Util::CMemoryStream in;
        FxTest::openForReading(in, v1);
        read.serial(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_FALSE(read.independentSizes);
        EXPECT_FALSE(read.alignOnMotion);
        EXPECT_FALSE(read.lockUpToZ);
    }
    // Everything set round-trips.
    {
        written.motionBlurCoeff = 0.25f;
        written.independentSizes = true;
        written.getSecondSize().setSize(4.f);
        written.lockUpToZ = true;
        Util::CMemoryStream again;
        written.serial(again);
        CPSFaceLookAt read;
        Util::CMemoryStream in;
        FxTest::openForReading(in, again.getBuffer());
        read.serial(in);
        EXPECT_EQ(read.motionBlurCoeff, 0.25f);
        EXPECT_EQ(read.motionBlurThreshold, 0.9f);
        EXPECT_TRUE(read.independentSizes);
        EXPECT_EQ(read.getSecondSize().getSize(), 4.f);
        EXPECT_TRUE(read.lockUpToZ);
    }
    // A newer version is refused.
    {
        bytes[0] = 5;
        CPSFaceLookAt read;
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes);
        EXPECT_THROW(read.serial(in), Util::EVersionException);
    }
}

TEST(PSFaceLookAt, MemoryMakerAsSecondSizeKeepsOneValuePerParticle)
{
    Scene scene(4);
    auto* quad = scene.bind(new CPSFaceLookAt);
    quad->setSize(1.f);
    quad->independentSizes = true;
    // Particles made without an emitter take the memory's default value.
    auto* memory = new FXLIB::CPSFloatMemory;
    quad->getSecondSize().setSizeMaker(memory);
    for (int i = 0; i < 3; ++i)
    {
        memory->setDefaultValue(float(i + 1));
        ASSERT_GE(scene.group->newElement(CVector(float(10 * i), 5, 0), CVector(), nullptr, 0, 0, false), 0);
    }
    const auto heights = [&scene]()
    {
        std::vector<float> h;
        for (uint32_t q = 0; q < scene.driver.draws.back().count; ++q)
            h.push_back(QuadTest::corner(scene.driver.draws.back(), 4 * q).z);
        return h;
    };
    scene.drawPass();
    EXPECT_EQ(heights(), (std::vector<float>{1, 2, 3}));
    scene.group->deleteElement(0);
    scene.drawPass();
    EXPECT_EQ(heights(), (std::vector<float>{3, 2}));
    scene.group->resize(2);
    ASSERT_GE(scene.group->newElement(CVector(), CVector(), nullptr, 0, 0, false), -1);
    scene.drawPass();
    EXPECT_EQ(heights(), (std::vector<float>{3, 2}));
}

TEST(PSFaceLookAt, PreparesBuffersBeforeLookingForParticles)
{
    Scene scene;
    scene.bind(new CPSFaceLookAt);
    FXLIB::releaseVertexBuffers();
    scene.bind(new CPSFaceLookAt)->draw(false);
    EXPECT_TRUE(scene.driver.draws.empty());
    EXPECT_EQ(FXLIB::CPSQuad::getHolder(2)->getCopy().size(), 3200u * 20u);
}
