// Ribbon tails: resets, age-sampled and ring-sampled updates, the level of
// detail, the points handed out, the particle notifications, the stored form
// and the values a file can hold that would divide by zero, overflow or hang.
#include "fxlib/ps_ribbon_base.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib_test_util.h"
#include "log_capture.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using FXLIB::CParticleSystem;
using FXLIB::CPSRibbonBase;
using Util::CVector;

namespace
{
// The tail part alone, joined to the renderer base.
class CTestTail : public CPSRibbonBase
{
public:
    using CPSRibbonBase::resetTail;
    std::string getClassName() const override { return "CTestTail"; }
    // Updates the tails at pass 0 and ignores the other passes. TailScene::update skips this
    // method and calls updateTails directly.
    void step(uint32_t pass) override
    {
        if (pass == 0)
            updateTails();
    }
    // Constant answers from here on, enough to make the class concrete; no test here calls them.
    bool drawsTransparent() const override { return true; }
    bool drawsOpaque() const override { return false; }
    bool queryFlagA() const override { return false; }
    bool queryFlagB() const override { return true; }
    uint32_t getTriangleCount() const override { return 0; }
    float queryAmount() const override { return 0.f; }
    void setColorFading(bool) override {}
    bool getColorFading() const override { return false; }
};

// One system, one group and one tail bound to that group. The group and the tail are created with
// new and passed on through attach and bind; the scene itself deletes neither.
struct TailScene
{
    // A tail passed in as `bound` keeps its own sampling mode, and the `ageSampling` argument is
    // then ignored.
    explicit TailScene(uint32_t capacity = 10, bool ageSampling = true, CTestTail* bound = nullptr)
    {
        group = new FXLIB::CPSLocated;
        system.attach(group);
        group->resize(capacity);
        tail = bound ? bound : new CTestTail;
        // Set while the tail is still unbound, so that the bind and all particles created later
        // meet the chosen mode.
        if (!bound)
            tail->ageSampling = ageSampling;
        EXPECT_TRUE(group->bind(tail));
    }
    // emissionStep is static and so shared by all systems: without this reset the next test would
    // start with the last step used here.
    ~TailScene() { CParticleSystem::emissionStep = 0.f; }
    // Returns the index of the new particle, which the callers compare with the one they expect.
    int add(const CVector& pos) { return group->newElement(pos, CVector(), nullptr, 0, 0, false); }
    // The handed-out points of particle i.
    std::vector<CVector> points(uint32_t i)
    {
        // n segments have n + 1 end points. nbOutputSegs is settled by updateLOD, so callers run
        // that first; with the defaults this makes 9 points.
        std::vector<CVector> out(tail->nbOutputSegs + 1);
        EXPECT_TRUE(tail->getTailPositions(i, out.data(), sizeof(CVector)));
        return out;
    }
    // One animation update at system date `date` with step `dt`.
    void update(float date, float dt)
    {
        // Both the date and the step must be in place before updateTails. Ring sampling dates its
        // newest sample date + dt, while age sampling counts up the steps and gets by with a date
        // that stands still.
        FXLIB::CParticleSystemTestAccess::setSystemDate(system, date);
        CParticleSystem::emissionStep = dt;
        tail->updateTails();
    }

    CParticleSystem system;
    FXLIB::CPSLocated* group = nullptr;
    CTestTail* tail = nullptr;
};
} // namespace

TEST(PSRibbonBase, Defaults)
{
    CTestTail tail;
    EXPECT_EQ(tail.tailNbSegs, 8u);
    EXPECT_FLOAT_EQ(tail.segDuration, 0.02f);
    EXPECT_EQ(tail.tailFrame, 3u);
    EXPECT_EQ(tail.interpolation, 1u);
    EXPECT_FLOAT_EQ(tail.tailLength, 1.f);
    // Derived, not stored on its own: tailLength / tailNbSegs = 1 / 8.
    EXPECT_FLOAT_EQ(tail.segLength, 0.125f);
    EXPECT_FLOAT_EQ(tail.lodDegradation, 1.f);
    EXPECT_TRUE(tail.ageSampling);
    // Without a group there are no particles to hold samples for.
    EXPECT_TRUE(tail.getSamples().empty());
}

TEST(PSRibbonBase, AgeSampledResetInterpolatesFromTheBirthPoint)
{
    TailScene scene;
    ASSERT_EQ(scene.add(CVector(10, 0, 0)), 0);
    const CVector birth(0, 0, 0), pos(10, 0, 0);
    // Age 0.05 with segments of 0.02 has passed two boundaries, at the ages 0.04 and 0.02. The
    // path from birth (u 0) to the present position (u 1) is sampled there: 0.04 / 0.05 = 0.8
    // gives x 8, and 0.02 / 0.05 = 0.4 gives x 4.
    scene.tail->resetTail(0, pos, birth, 0, 0.05f);
    const CPSRibbonBase::CTailRecord& r = scene.tail->getTailRecords()[0];
    EXPECT_EQ(r.boundary, 2u);
    const CVector* slots = scene.tail->getSamples().data();
    FxTest::expectNear(slots[0], pos, 0.f, "slot 0");
    FxTest::expectNear(slots[1], CVector(8, 0, 0), 1e-5f, "slot 1 at u 0.8");
    FxTest::expectNear(slots[2], CVector(4, 0, 0), 1e-5f, "slot 2 at u 0.4");
    // These slots would lie before the birth, so they are clamped to the birth point instead of
    // being extrapolated.
    for (int k = 3; k <= 8; ++k)
        FxTest::expectNear(slots[k], birth, 0.f, "slot " + std::to_string(k));

    // An age beyond tailNbSegs boundaries fills only tailNbSegs slots; an
    // absurd age saturates the boundary index.
    scene.tail->resetTail(0, pos, birth, 0, 1.f);
    // 1 / 0.02 = 50 boundaries passed, although the tail has only 8 segments: the index counts
    // from birth and is not limited by the slots.
    EXPECT_EQ(scene.tail->getTailRecords()[0].boundary, 50u);
    scene.tail->resetTail(0, pos, birth, 0, 1e30f);
    // 1e30 / 0.02 does not fit 32 bits, and converting such a float to an integer is undefined in
    // C++, hence the largest value.
    EXPECT_EQ(scene.tail->getTailRecords()[0].boundary, std::numeric_limits<uint32_t>::max());
}

TEST(PSRibbonBase, AgeSampledUpdateShiftsAtBoundaries)
{
    TailScene scene;
    scene.tail->setSegDuration(0.25f);
    ASSERT_EQ(scene.add(CVector(0, 0, 0)), 0);
    // The particle moves 1 along x per step of 0.125 s (dates exact in
    // binary); boundaries every 0.25 s, every second step.
    for (int pass = 1; pass <= 6; ++pass)
    {
        scene.group->getPos()[0] = CVector(float(pass), 0, 0);
        // The system date stays 0 on purpose: the age has to grow from the steps alone.
        scene.update(0.f, 0.125f);
    }
    const CPSRibbonBase::CTailRecord& r = scene.tail->getTailRecords()[0];
    // Six steps of 0.125 make an age of 0.75, and 0.75 / 0.25 = 3 boundaries.
    EXPECT_EQ(r.boundary, 3u);
    EXPECT_EQ(r.date, 0.75f);
    const CVector* slots = scene.tail->getSamples().data();
    // The last pass lands on a boundary, so slot 0 and slot 1 both hold x 6. Passes 4 and 2 ended
    // at 0.5 and 0.25, which gives x 4 and x 2 for the next slots.
    FxTest::expectNear(slots[0], CVector(6, 0, 0), 0.f, "current");
    // Slots at the boundary dates 0.75, 0.5, 0.25 hold the positions then.
    FxTest::expectNear(slots[1], CVector(6, 0, 0), 1e-3f, "slot 1");
    FxTest::expectNear(slots[2], CVector(4, 0, 0), 1e-3f, "slot 2");
    FxTest::expectNear(slots[3], CVector(2, 0, 0), 1e-3f, "slot 3");
    // Handed out: slots 0..7, then the end point by the end fraction.
    scene.tail->updateLOD();
    EXPECT_EQ(scene.tail->nbOutputSegs, 8u);
    EXPECT_EQ(scene.points(0).size(), 9u);
}

TEST(PSRibbonBase, RingSampledSlotsStartEverySecondPass)
{
    // segDuration 0.02 with steps of 0.01, in dates exact in binary: 0.25
    // with steps of 0.125.
    TailScene scene(4, false);
    scene.tail->setSegDuration(0.25f);
    ASSERT_EQ(scene.add(CVector(0, 0, 0)), 0);
    // Right after creation every sample is the position.
    scene.tail->updateLOD();
    for (const CVector& p : scene.points(0))
        FxTest::expectNear(p, CVector(0, 0, 0), 0.f, "new tail");

    std::vector<uint32_t> heads;
    for (int pass = 0; pass < 6; ++pass)
    {
        const float date = float(pass) * 0.125f;
        scene.group->getPos()[0] = CVector(float(pass), 0, 0);
        scene.update(date, 0.125f);
        heads.push_back(scene.tail->getRingHead());
        // The newest sample is dated at the end of the step, not at its start: pass 0 gives 0.125.
        EXPECT_EQ(scene.tail->getSampleDates()[0], date + 0.125f) << pass;
    }
    // 10 slots; a new one at the dates 0.25, 0.5, 0.75.
    EXPECT_EQ(heads, (std::vector<uint32_t>{0, 9, 9, 8, 8, 7}));
}

TEST(PSRibbonBase, HermiteAndLinearAgreeOnAStraightEvenPath)
{
    std::vector<CVector> byMode[2];
    for (uint32_t mode = 0; mode < 2; ++mode)
    {
        TailScene scene(2, false);
        scene.tail->setInterpolation(mode);
        ASSERT_EQ(scene.add(CVector(0, 0, 0)), 0);
        // Far more passes than the ring has slots, so the samples left from the creation at the
        // origin are all overwritten before the points are read.
        for (int pass = 0; pass < 40; ++pass)
        {
            scene.group->getPos()[0] = CVector(float(pass), 2.f * float(pass), 0);
            scene.update(float(pass) * 0.02f, 0.02f);
        }
        scene.tail->updateLOD();
        byMode[mode] = scene.points(0);
    }
    ASSERT_EQ(byMode[0].size(), 9u);
    // On a straight path walked at even speed the tangents equal the chords, so a Hermite curve
    // falls together with the straight line and the two modes must agree.
    for (size_t k = 0; k < byMode[0].size(); ++k)
        FxTest::expectNear(byMode[0][k], byMode[1][k], 1e-4f, "point " + std::to_string(k));
    // The tail runs back along the path, one sample per point.
    FxTest::expectNear(byMode[0][0], CVector(39, 78, 0), 1e-4f, "head");
    // Eight segments of one pass each behind pass 39: x 31 and y 2 * 31 = 62.
    FxTest::expectNear(byMode[0][8], CVector(31, 62, 0), 1e-3f, "end");
}

TEST(PSRibbonBase, LevelOfDetail)
{
    TailScene scene;
    scene.tail->lodDegradation = 0.5f;
    FXLIB::CParticleSystemTestAccess::setLODRatio(scene.system, 0.f);
    scene.tail->updateLOD();
    // At ratio 0 the degradation applies in full: 8 * 0.5 = 4 segments. Each then lasts twice as
    // long, so the tail still spans 4 * 0.04 = 8 * 0.02 = 0.32 s.
    EXPECT_EQ(scene.tail->nbOutputSegs, 4u);
    EXPECT_FLOAT_EQ(scene.tail->outSegDuration, 0.04f);
    FXLIB::CParticleSystemTestAccess::setLODRatio(scene.system, 1.f);
    scene.tail->updateLOD();
    // At ratio 1 the degradation has no effect, and both values return to the full ones.
    EXPECT_EQ(scene.tail->nbOutputSegs, 8u);
    EXPECT_FLOAT_EQ(scene.tail->outSegDuration, 0.02f);
}

TEST(PSRibbonBase, RemovingAParticleMovesTheLastTail)
{
    for (bool ageSampling : {true, false})
    {
        TailScene scene(10, ageSampling);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(scene.add(CVector(float(i), 0, 0)), i);
        const uint32_t block = scene.tail->getBlockSize();
        // Copied before the deletion, which moves the blocks. The samples of particle p start at p
        // * block.
        const std::vector<CVector> nine(scene.tail->getSamples().begin() + 9 * block,
                                        scene.tail->getSamples().begin() + 10 * block);
        scene.group->deleteElement(3);
        // Particle 9 takes over index 3, so its whole block must arrive there slot for slot;
        // otherwise the moved particle would trail the path of the deleted one.
        for (uint32_t k = 0; k < block; ++k)
            FxTest::expectNear(scene.tail->getSamples()[3 * block + k], nine[k], 0.f,
                               std::string(ageSampling ? "age" : "ring") + " slot " + std::to_string(k));
    }
}

TEST(PSRibbonBase, StoredForm)
{
    CTestTail written;
    // Mode 1 makes the tail length part of the stored form. The values set here differ from the
    // defaults, so a field lost on the way shows up.
    written.segmentMode = 1;
    written.tailLength = 2.f;
    written.tailNbSegs = 4;
    written.lodDegradation = 0.25f;
    written.tailFrame = 1;
    Util::CMemoryStream out;
    written.serial(out);
    CTestTail read;
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    read.serial(in);
    EXPECT_EQ(in.getBytesLeft(), 0u);
    EXPECT_EQ(read.segmentMode, 1u);
    EXPECT_EQ(read.tailNbSegs, 4u);
    // Worked out again after reading: 2 / 4 = 0.5.
    EXPECT_FLOAT_EQ(read.segLength, 0.5f);
    EXPECT_FLOAT_EQ(read.lodDegradation, 0.25f);
    EXPECT_EQ(read.tailFrame, 1u);

    // Version 2 (no ageSampling byte) reads with ageSampling on; time mode
    // holds no tail length.
    CTestTail base;
    Util::CMemoryStream head;
    // The qualified call writes the CPSParticle part alone, bypassing the tail's own serial, so
    // that the bytes of the tail part can be laid down by hand behind it.
    static_cast<FXLIB::CPSParticle&>(base).FXLIB::CPSParticle::serial(head);
    FxTest::Bytes v2;
    v2.raw(head.getBuffer().data(), head.getBuffer().size())
        .u8(2)
        .u32(0)
        .u32(0)
        .u32(6)
        .f32(0.05f)
        .f32(0.5f)
        .u32(0);
    CTestTail old;
    // Set against the expected result, so that the true found afterwards must come from the read
    // and not from the default.
    old.ageSampling = false;
    Util::CMemoryStream oldIn;
    FxTest::openForReading(oldIn, v2.get());
    old.serial(oldIn);
    EXPECT_EQ(oldIn.getBytesLeft(), 0u);
    EXPECT_TRUE(old.ageSampling);
    EXPECT_EQ(old.tailNbSegs, 6u);
    EXPECT_EQ(old.interpolation, 0u);
}

// The tail storage is the group's maximum size times the block size, two
// counts from the file: their product is capped on its own.
TEST(PSRibbonBase, FileTailsBeyondThePointCapAreRefused)
{
    TailScene scene(65535, true);
    Util::CMemoryStream head;
    head.setSequentialIds(true);
    head.recordObject(head.writeId(scene.group), scene.group); // the owner was written before: id 1
    static_cast<FXLIB::CPSParticle&>(*scene.tail).FXLIB::CPSParticle::serial(head);
    struct Case
    {
        uint32_t segs;
        bool refused;
    };
    // 65535 particles x (segments + 1) age-sampled points against 2^20.
    const Case cases[] = {{15, false}, {16, true}, {65535, true}};
    for (const Case& c : cases)
    {
        FxTest::Bytes b;
        b.raw(head.getBuffer().data(), head.getBuffer().size()).u8(3).u8(1);
        b.u32(0).u32(1).u32(c.segs).f32(0.02f).f32(1.f).u32(3);
        // Declared before `read`, so it is destroyed after the tail that refers to it.
        FXLIB::CPSLocated owner;
        owner.resize(65535);
        Util::CMemoryStream in;
        FxTest::openForReading(in, b.get());
        // The owner id 1 in the copied head resolves to this group, whose 65535 places supply the
        // other factor of the product.
        in.recordObject(1, &owner);
        CTestTail read;
        if (c.refused)
        {
            try
            {
                read.serial(in);
                ADD_FAILURE() << c.segs << " segments read";
            }
            catch (const Util::EStreamFormat& e)
            {
                EXPECT_EQ(std::string(e.what()),
                          "CPSRibbonBase: tails of " + std::to_string(c.segs + 1) +
                              " points for 65535 particles (at most 1048576 points in all)");
            }
            // The check comes before the allocation, so a refused file leaves no samples behind.
            EXPECT_TRUE(read.getSamples().empty()) << c.segs;
        }
        else
        {
            read.serial(in);
            EXPECT_EQ(read.getSamples().size(), size_t(65535) * (c.segs + 1));
        }
    }
}

TEST(PSRibbonBase, FileValuesThatWouldBreakTheTails)
{
    CTestTail base;
    Util::CMemoryStream head;
    static_cast<FXLIB::CPSParticle&>(base).FXLIB::CPSParticle::serial(head);
    // Builds a tail in time mode, without a tail length. Version 3 adds the ageSampling byte in
    // front, version 2 the last number.
    const auto file = [&head](uint8_t version, uint32_t segs, float duration, uint32_t interpolation)
    {
        FxTest::Bytes b;
        b.raw(head.getBuffer().data(), head.getBuffer().size()).u8(version);
        if (version >= 3)
            b.u8(1);
        b.u32(0).u32(interpolation).u32(segs).f32(duration).f32(1.f);
        if (version >= 2)
            b.u32(3);
        return b.get();
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t segs;
        float duration;
        // Text the log must contain; an empty string means that nothing may be logged.
        const char* log;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The order matters: each kind of bad value is logged the first time only, so the first
    // duration and the first zero count expect a message and those after them expect silence. NaN
    // has its own case because it compares false with everything and would slip past a plain test
    // for duration <= 0.
    const Case cases[] = {
        {"zero duration", file(3, 8, 0.f, 1), 8, 0.02f, "segment duration"},
        {"negative duration", file(3, 8, -1.f, 1), 8, 0.02f, ""},
        {"NaN duration", file(3, 8, nan, 1), 8, 0.02f, ""},
        {"infinite duration", file(3, 8, std::numeric_limits<float>::infinity(), 1), 8, 0.02f, ""},
        {"zero segments", file(3, 0, 0.02f, 1), 1, 0.02f, "0 segments"},
        {"zero segments again", file(3, 0, 0.02f, 1), 1, 0.02f, ""},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        auto* tail = new CTestTail;
        Util::CMemoryStream in;
        FxTest::openForReading(in, c.bytes);
        // Read before the bind, so the corrected values are in place when the tail joins its
        // group.
        tail->serial(in);
        TailScene scene(3, true, tail);
        ASSERT_EQ(scene.add(CVector(1, 2, 3)), 0);
        EXPECT_EQ(scene.tail->tailNbSegs, c.segs) << c.what;
        EXPECT_FLOAT_EQ(scene.tail->segDuration, c.duration) << c.what;
        if (*c.log)
            EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << ": " << log.text();
        else
            EXPECT_EQ(log.text(), "") << c.what << ": logged once only";
        // The tails still work.
        scene.update(0.f, 0.01f);
        scene.tail->updateLOD();
        // The particle stays where it was created, so each point must lie on it; a NaN from a bad
        // duration would show here.
        for (const CVector& p : scene.points(0))
            FxTest::expectNear(p, CVector(1, 2, 3), 1e-5f, c.what);
    }

    // Too many segments are refused before any storage is sized.
    CTestTail refused;
    Util::CMemoryStream tooMany;
    // One more than the largest count that gets as far as the product check above. This tail has
    // no group, so it is the count alone that is refused.
    FxTest::openForReading(tooMany, file(3, 65536, 0.02f, 1));
    EXPECT_THROW(refused.serial(tooMany), Util::EStreamFormat);
    // Still the default: the bad count was rejected before it reached the field.
    EXPECT_EQ(refused.tailNbSegs, 8u);
    EXPECT_TRUE(refused.getSamples().empty());

    // An interpolation above 1 hands out nothing.
    TailScene odd(3, false);
    ASSERT_EQ(odd.add(CVector(1, 2, 3)), 0);
    // The setter takes the value as it is; the refusal comes later, from getTailPositions.
    odd.tail->setInterpolation(2);
    odd.tail->updateLOD();
    // Filled with a marker, so that a partial write before the false return would be noticed.
    std::vector<CVector> out(odd.tail->nbOutputSegs + 1, CVector(7, 7, 7));
    EXPECT_FALSE(odd.tail->getTailPositions(0, out.data(), sizeof(CVector)));
    FxTest::expectNear(out[0], CVector(7, 7, 7), 0.f, "nothing written");
}
