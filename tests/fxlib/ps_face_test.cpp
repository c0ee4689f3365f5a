// Oriented faces: the basis precedence (shared basis, basis maker, constant)
// read back from the recorded corners, the shared bases (their random draws,
// their turning in the motion pass, the per-particle index upkeep) and the
// stored form with its bound on the shared-basis count.
#include "fxlib/ps_face.h"

#include "fxlib/ps_register.h"
#include "quad_test_util.h"
#include "util/memory_stream.h"
#include "util/rand15.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using FXLIB::CPlaneBasis;
using FXLIB::CPSFace;
using QuadTest::CFunctionMaker;
using QuadTest::Scene;
using Util::CVector;

namespace
{
struct FaceEnvironment : ::testing::Environment
{
    void SetUp() override { FXLIB::registerClasses(); }
};
const auto* const faceEnvironment = ::testing::AddGlobalTestEnvironment(new FaceEnvironment);

// The angle (radians) by which `to` is `from` turned about the unit axis a:
// the angle between their parts perpendicular to a.
float turnAbout(const CVector& from, const CVector& to, const CVector& a)
{
    const CVector f = (from - Util::dot(from, a) * a).normed(), t = (to - Util::dot(to, a) * a).normed();
    return std::acos(std::min(1.f, std::max(-1.f, Util::dot(f, t))));
}

// The draws the library makes for a random unit vector: z, y, x.
CVector randomUnit()
{
    CVector v;
    v.z = float(Util::rand15() % 20000 - 10000);
    v.y = float(Util::rand15() % 20000 - 10000);
    v.x = float(Util::rand15() % 20000 - 10000);
    return v.normed();
}
} // namespace

TEST(PSFace, BasisPrecedence)
{
    const CVector p(1, 5, 2);
    const float s = 2.f;
    {
        // The default constant: the square of the x and y axes.
        Scene scene;
        auto* face = scene.bind(new CPSFace);
        face->setSize(s);
        scene.add(p);
        scene.drawPass();
        ASSERT_EQ(scene.driver.draws.size(), 1u);
        const CVector x(1, 0, 0), y(0, 1, 0);
        QuadTest::expectQuad(scene.driver.draws[0], 0, {p + s * x, p + s * y, p - s * x, p - s * y}, 0.f,
                             "constant");
    }
    {
        // A maker takes over from the constant; shared bases from both.
        Scene scene;
        auto* face = scene.bind(new CPSFace);
        face->setSize(s);
        const CPlaneBasis fromMaker(CVector(0, 0, 1), CVector(1, 0, 0));
        face->setPlaneBasisMaker(
            new CFunctionMaker<CPlaneBasis>([fromMaker](uint32_t) { return fromMaker; }));
        scene.add(p);
        scene.drawPass();
        QuadTest::expectQuad(
            scene.driver.draws[0], 0,
            {p + s * fromMaker.X, p + s * fromMaker.Y, p - s * fromMaker.X, p - s * fromMaker.Y}, 0.f,
            "maker");

        face->setSharedRotation(1, 0.f, 0.f);
        scene.drawPass();
        const CPSFace::CSharedBasis& shared = face->getSharedBases().at(0);
        QuadTest::expectQuad(scene.driver.draws[1], 0,
                             {p + s * shared.X, p + s * shared.Y, p - s * shared.X, p - s * shared.Y}, 1e-6f,
                             "shared");
    }
}

TEST(PSFace, SharedBasesAreDrawnFromTheProjectGenerator)
{
    Scene scene(5);
    auto* face = scene.bind(new CPSFace);
    Util::srand15(7);
    face->setSharedRotation(2, 1.f, 3.f);
    Util::srand15(7);
    for (const CPSFace::CSharedBasis& record : face->getSharedBases())
    {
        const CPlaneBasis basis(randomUnit());
        FxTest::expectNear(record.X, basis.X, 0.f, "X");
        FxTest::expectNear(record.Y, basis.Y, 0.f, "Y");
        FxTest::expectNear(record.axis, randomUnit(), 0.f, "axis");
        const int r = Util::rand15() % 20000;
        EXPECT_FLOAT_EQ(record.angularSpeed, 1.f + (float(r) * 2.f) * 0.00005f);
    }
    // Then one pick per particle slot of the group.
    ASSERT_EQ(face->getBasisIndex().size(), 5u);
    for (uint32_t index : face->getBasisIndex())
        EXPECT_EQ(index, uint32_t(Util::rand15()) % 2u);

    float minSpeed, maxSpeed;
    face->clearSharedRotation();
    EXPECT_EQ(face->getSharedRotation(minSpeed, maxSpeed), 0u);
    EXPECT_FLOAT_EQ(minSpeed, 3.14159265f);
    EXPECT_FLOAT_EQ(maxSpeed, 3.14159265f);
    EXPECT_EQ(face->getBasisIndex().size(), 5u) << "count 0 keeps the entries";
}

TEST(PSFace, SharedBasesTurnAtTheirSpeedPerSecondOfStepTime)
{
    CPSFace face;
    face.setSharedRotation(4, 1.f, 1.f);
    const std::vector<CPSFace::CSharedBasis> before = face.getSharedBases();
    const float saved = FXLIB::CParticleSystem::integrationStep;
    FXLIB::CParticleSystem::integrationStep = 0.5f;
    face.step(0);
    FXLIB::CParticleSystem::integrationStep = saved;
    for (size_t k = 0; k < before.size(); ++k)
    {
        const CPSFace::CSharedBasis& b = before[k];
        const CPSFace::CSharedBasis& a = face.getSharedBases()[k];
        EXPECT_EQ(b.angularSpeed, 1.f);
        const CVector n0 = Util::cross(b.X, b.Y), n1 = Util::cross(a.X, a.Y);
        EXPECT_NEAR(turnAbout(n0, n1, b.axis), 0.5f, 1e-3f) << k;
        // A turn about the axis: the part along it stays.
        EXPECT_NEAR(Util::dot(n0, b.axis), Util::dot(n1, b.axis), 1e-5f) << k;
        // The new axes are the basis built from the turned normal.
        const CPlaneBasis fromNormal(n1);
        FxTest::expectNear(a.X, fromNormal.X, 1e-5f, "X " + std::to_string(k));
    }
}

TEST(PSFace, BasisIndexFollowsTheParticles)
{
    Scene scene(10);
    auto* face = scene.bind(new CPSFace);
    face->setSharedRotation(1000, 0.f, 1.f);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(scene.group->newElement(CVector(), CVector(), nullptr, 0, 0, false), i);
    std::vector<uint32_t> index(face->getBasisIndex().begin(), face->getBasisIndex().begin() + 10);
    scene.group->deleteElement(3);
    EXPECT_EQ(face->getBasisIndex()[3], index[9]);
    for (int i : {0, 1, 2, 4, 5, 6, 7, 8})
        EXPECT_EQ(face->getBasisIndex()[i], index[i]) << i;
    // Deleting the last particle leaves the others alone.
    index.assign(face->getBasisIndex().begin(), face->getBasisIndex().begin() + 9);
    scene.group->deleteElement(8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(face->getBasisIndex()[i], index[i]) << i;
}

TEST(PSFace, StoredForm)
{
    {
        // No shared bases: the count and no speeds.
        CPSFace face;
        Util::CMemoryStream out;
        face.serial(out);
        const std::vector<uint8_t>& bytes = out.getBuffer();
        ASSERT_GE(bytes.size(), 4u);
        uint32_t count = 1;
        std::memcpy(&count, bytes.data() + bytes.size() - 4, 4);
        EXPECT_EQ(count, 0u);
        CPSFace read;
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes);
        read.serial(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_TRUE(read.getSharedBases().empty());
    }
    // Shared bases: the count and the speeds, new random bases on reading.
    CPSFace face;
    face.setSharedRotation(3, 0.5f, 2.f);
    Util::CMemoryStream out;
    face.serial(out);
    CPSFace read;
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    read.serial(in);
    float minSpeed, maxSpeed;
    EXPECT_EQ(read.getSharedRotation(minSpeed, maxSpeed), 3u);
    EXPECT_EQ(minSpeed, 0.5f);
    EXPECT_EQ(maxSpeed, 2.f);
    for (const CPSFace::CSharedBasis& record : read.getSharedBases())
    {
        EXPECT_GE(record.angularSpeed, 0.5f);
        EXPECT_LT(record.angularSpeed, 2.f);
    }

    // A count above the group's limit is refused before anything is made.
    std::vector<uint8_t> bytes = out.getBuffer();
    const uint32_t tooMany = 65536;
    std::memcpy(bytes.data() + bytes.size() - 12, &tooMany, 4);
    CPSFace refused;
    Util::CMemoryStream bad;
    FxTest::openForReading(bad, bytes);
    EXPECT_THROW(refused.serial(bad), Util::EStreamFormat);
    EXPECT_TRUE(refused.getSharedBases().empty());

    bytes = out.getBuffer();
    bytes[0] = 2;
    Util::CMemoryStream newer;
    FxTest::openForReading(newer, bytes);
    EXPECT_THROW(refused.serial(newer), Util::EVersionException);
}
