// Serial forms of the particle system, its groups and the effect shape: stored
// fixtures of each version, round trips with sequential ids, and bad data
// (each refused with a clear error, nothing kept, nothing leaked).
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib_test_util.h"
#include "log_capture.h"
#include "maker2_test_util.h"
#include "util/memory_stream.h"
#include "ps_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FxTest::Bytes;
using FxTest::CFakeEmitter;
using FxTest::CFakeForce;
using FxTest::CFakeRenderer;
using FxTest::CFakeZone;
using Util::CVector;

// Base of the tests below. Each test must end with as many live fakes as it began with: more means
// that a read leaked one, fewer that one was destroyed that should remain. Registration runs
// before each test, so it has to bear being repeated.
class ParticleSerial : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FxTest::registerFakeClasses();
        FXLIB::registerAttribMakers();
        m_fakesBefore = FxTest::liveFakes();
    }
    void TearDown() override { EXPECT_EQ(FxTest::liveFakes(), m_fakesBefore) << "a fake was leaked or lost"; }

private:
    int m_fakesBefore = 0;
};

// --- fixtures -------------------------------------------------------------------

struct GroupFixture
{
    // 7 is the newest version the reader accepts. The number decides which of the trailing fields
    // groupBytes writes.
    int version = 7;
    // Version of the nested process data: 1 stores the frame as a byte, 2 as a 32-bit mode.
    int processVersion = 2;
    // Refers to the system that systemBytes writes under id 1; 0 stands for no owner.
    int64_t ownerId = 1;
    std::vector<uint8_t> ownerBody; // the owner system's data when met here first
    // Stated separately from entries, so that a fixture can claim more particles than its arrays
    // hold.
    uint32_t count = 2;
    uint32_t maxSize = 8;
    uint32_t entries = 2; // in each particle array
    uint32_t arrayMax = 8;
    uint8_t immortal = 0;
    // An id written below version 7; a nonzero one is followed by an array that the reader must
    // step over.
    int64_t obsolete = 0;
    uint8_t parametric = 0;
    uint32_t targetingCount = 0;
    std::vector<uint8_t> targeting;
    uint32_t bindableCount = 0;
    std::vector<uint8_t> bindables;
};

// Writes a group's data field by field in stored order. Nothing in the stream marks where a field
// begins, so a field left out or added here shifts all that the reader takes after it.
Bytes groupBytes(const GroupFixture& g)
{
    Bytes b;
    b.u8(uint8_t(g.version)).u8(uint8_t(g.processVersion)).i64(g.ownerId);
    // An object met for the first time has its data after its id, so the owner's bytes go here;
    // they are empty when the id was met before.
    b.raw(g.ownerBody.data(), g.ownerBody.size());
    if (g.processVersion == 1)
        b.u8(0); // 0: world frame
    else if (g.processVersion >= 2)
        b.i32(1);
    b.str("group");
    auto floats = [&](auto value)
    {
        b.u8(5).u32(g.arrayMax).u32(g.entries);
        for (uint32_t i = 0; i < g.entries; ++i)
            b.f32(value(i));
    };
    auto vectors = [&](auto value)
    {
        b.u8(5).u32(g.arrayMax).u32(g.entries);
        for (uint32_t i = 0; i < g.entries; ++i)
        {
            const CVector v = value(i);
            b.f32(v.x).f32(v.y).f32(v.z);
        }
    };
    // In order: inverse masses 1 and 0.5, positions (1,2,3) and (2,2,3), speeds (0,0,0) and
    // (0,0,1). GroupFixturesOfEachVersion checks the second entry of each.
    floats([](uint32_t i) { return 1.f / float(i + 1); });
    vectors([](uint32_t i) { return CVector(float(i + 1), 2, 3); });
    vectors([](uint32_t i) { return CVector(0, 0, float(i)); });
    floats([](uint32_t i) { return 3.f + float(i); }); // ages: read as 0
    floats([](uint32_t) { return 0.5f; });
    b.u32(g.count).u32(g.maxSize).u8(g.immortal);
    // Only groups below version 7 have this block. The array has a maximum of 4 and a count of 1,
    // followed by a u32 and six floats, 28 bytes to skip.
    if (g.version < 7)
    {
        b.i64(g.obsolete);
        if (g.obsolete != 0)
            b.u8(5).u32(4).u32(1).u32(9).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    }
    b.u32(0);         // collision users
    b.u8(0).f32(2.f); // life
    b.u8(0).f32(4.f); // mass
    if (g.version < 7)
        b.u32(0);
    b.u32(g.targetingCount).raw(g.targeting.data(), g.targeting.size());
    if (g.version < 7)
        b.u32(0).u8(0);
    b.u32(g.bindableCount).raw(g.bindables.data(), g.bindables.size());
    // Each step adds trailing fields, so version 1 ends with the bindables while versions 4 to 7
    // have them all.
    if (g.version >= 2)
        b.u8(1);
    if (g.version >= 3)
        b.u8(g.parametric);
    if (g.version >= 4)
        b.u8(1).u32(77);
    return b;
}

// A polymorphic group pointer met for the first time.
Bytes groupPointer(int64_t id, const GroupFixture& g)
{
    // The class name follows the id because the reader has to create the object by name; a later
    // mention of the same object is the id alone.
    Bytes b;
    b.i64(id).str("CPSLocated");
    const Bytes body = groupBytes(g);
    return b.raw(body.get().data(), body.get().size());
}

// A fake renderer met for the first time, owned by group `ownerId` (whose data
// follows its id when given).
Bytes rendererPointer(int64_t id, int64_t ownerId, const std::vector<uint8_t>& ownerBody = {})
{
    Bytes b;
    b.i64(id).str("CFakeRenderer").u8(4).i64(ownerId).raw(ownerBody.data(), ownerBody.size());
    return b.i32(0).str("").u32(0);
}

struct SystemFixture
{
    int version = 19;
    float threshold = 0.1f;
    uint32_t maxSteps = 3;
    // Bit k says that a name for user parameter k follows, so names needs one string for each set
    // bit.
    uint8_t mask = 0x01;
    std::vector<std::string> names = {"wind"};
    uint32_t preset = 5;
    uint8_t bypass = 0;
    uint32_t processCount = 0;
    std::vector<uint8_t> processes;
};

// The system bytes of a shape: id 1, then the system.
std::vector<uint8_t> systemBytes(const SystemFixture& s)
{
    Bytes b;
    // Id 1 is what the default ownerId of GroupFixture points back to.
    b.i64(1).u8(uint8_t(s.version));
    // Twelve floats with ones at 0, 4 and 8: the rows of a 3 x 3 identity and then three zeros.
    // Version 19 has no such block.
    if (s.version < 19)
        for (int k = 0; k < 12; ++k)
            b.f32(k % 4 == 0 ? 1.f : 0.f);
    b.i64(5).u32(s.processCount).raw(s.processes.data(), s.processes.size());
    if (s.version >= 2)
        b.str("fx");
    // The view distance is stored as its inverse: 1/200 here reads back as 200.
    if (s.version >= 3)
        b.u8(1).u8(0).f32(s.threshold).u32(s.maxSteps).f32(1.f / 200.f).f32(0.4f);
    if (s.version >= 4)
        b.u8(1);
    if (s.version >= 5)
        b.u8(1).u32(1).f32(2.5f);
    if (s.version >= 6)
        b.u8(1);
    // An exact test, not a lower bound: version 7 has a single byte where later versions have a
    // 32-bit word. The values differ, 1 and 2, so that SystemFixturesOfEachVersion can tell which
    // was read.
    if (s.version == 7)
        b.u8(1);
    if (s.version >= 8)
        b.u32(2).u32(s.preset);
    if (s.version >= 9)
        b.u8(0).u8(1).f32(0.2f).u8(2).u8(1).u8(1).i64(0);
    if (s.version >= 11)
        b.u8(0);
    if (s.version >= 12)
    {
        b.u8(s.mask);
        for (const std::string& name : s.names)
            b.str(name);
    }
    if (s.version >= 13)
        b.f32(0.125f);
    if (s.version >= 14)
        b.u8(0);
    if (s.version >= 15)
        b.u8(s.bypass);
    if (s.version >= 17)
        b.u8(1);
    if (s.version >= 18)
        b.u8(0);
    return b.get();
}

std::unique_ptr<CParticleSystem> readSystem(const std::vector<uint8_t>& bytes)
{
    // Goes through CParticleSystemShape, so the limits and checks of createSystem apply. The
    // caller owns the result, which is null when the stored id is 0.
    CParticleSystemShape shape;
    shape.setSystemBytes(bytes);
    return std::unique_ptr<CParticleSystem>(shape.createSystem());
}

// --- stored versions ----------------------------------------------------------------

TEST_F(ParticleSerial, SystemFixturesOfEachVersion)
{
    // The versions lie on both sides of the format steps checked below: 7 comes before the steps
    // at 8, 9 and 12, 12 before those at 13 and 17, and 18 before 19.
    for (int version : {7, 12, 18, 19})
    {
        SCOPED_TRACE(version);
        SystemFixture fixture;
        fixture.version = version;
        std::unique_ptr<CParticleSystem> s = readSystem(systemBytes(fixture));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->getDrawDate(), 5u);
        EXPECT_FLOAT_EQ(s->getTimeThreshold(), 0.1f);
        EXPECT_EQ(s->getMaxNumIntegrationSteps(), 3u);
        EXPECT_FALSE(s->getFlagsA() & CParticleSystem::KeepEllapsedTimeForLife);
        EXPECT_FLOAT_EQ(s->getMaxViewDist(), 200.f);
        EXPECT_FLOAT_EQ(s->getLODRatioThreshold(), 0.4f);
        EXPECT_TRUE(s->getFlagsA() & CParticleSystem::PresetFlag1);
        EXPECT_TRUE(s->getFlagsA() & CParticleSystem::PresetFlag2);
        EXPECT_EQ(s->getPresetWord1(), 1);
        // Version 7 stores no preset number, so the 5 is the reader's own value there, while the
        // other fixtures store it.
        EXPECT_EQ(s->getPresetBehaviour(), 5);
        EXPECT_EQ(s->getPresetWord2(), version == 7 ? 1 : 2);
        EXPECT_EQ((s->getFlagsA() & CParticleSystem::AutoLOD) != 0, version >= 9);
        EXPECT_EQ((s->getFlagsB() & CParticleSystem::EmitThreshold) != 0, version >= 9);
        EXPECT_EQ(s->getGlobalValueName(0), version >= 12 ? "wind" : "");
        // 0.05 is the value a system has when the file is too old to store one.
        EXPECT_FLOAT_EQ(s->getMinAutoLODRatio(), version >= 13 ? 0.125f : 0.05f);
        EXPECT_EQ((s->getFlagsB() & CParticleSystem::ForceGlobalColorLighting) != 0, version >= 17);
        // Before 18 the duration is forgotten and re-evaluated automatically.
        EXPECT_EQ((s->getFlagsB() & CParticleSystem::AutoComputeDelayBeforeDeathTest) != 0, version < 18);
        EXPECT_EQ(s->getDuration(), version < 18 ? -1.f : 2.5f);
    }
}

TEST_F(ParticleSerial, GroupFixturesOfEachVersion)
{
    for (int version = 1; version <= 7; ++version)
    {
        SCOPED_TRACE(version);
        GroupFixture fixture;
        fixture.version = version;
        // The group is read by itself, so its owner must be null; id 1 would need the data of a
        // system after it.
        fixture.ownerId = 0;
        fixture.obsolete = version == 6 ? 1 : 0; // an obsolete array to skip
        fixture.parametric = version == 3 ? 1 : 0;
        fixture.processVersion = version == 5 ? 1 : 2;
        const Bytes bytes = groupBytes(fixture);
        CPSLocated group;
        Util::CMemoryStream in;
        FxTest::openForReading(in, bytes.get());
        group.serial(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_EQ(group.getName(), "");
        // Both stored forms end as mode 1: the byte 0 of process version 1 means the world frame,
        // and later versions store the 1 itself.
        EXPECT_EQ(group.getFrameMode(), 1);
        ASSERT_EQ(group.getSize(), 2u);
        EXPECT_EQ(group.getMaxSize(), 8u);
        EXPECT_EQ(group.getPos()[1], CVector(2, 2, 3));
        EXPECT_EQ(group.getSpeed()[1], CVector(0, 0, 1));
        EXPECT_EQ(group.getInvMass()[1], 0.5f);
        EXPECT_EQ(group.getTime()[0], 0.f); // stored ages load as 0
        EXPECT_EQ(group.getTime()[1], 0.f);
        EXPECT_EQ(group.getPos().getMaxSize(), 8u);
        EXPECT_FALSE(group.isImmortal());
        EXPECT_EQ(group.getInitialLife(), 2.f);
        EXPECT_EQ(group.getInitialMass(), 4.f);
        EXPECT_EQ((group.getFlags() & CPSLocated::LODCountReduction) != 0, version >= 2);
        EXPECT_EQ(group.isMotionAnalytic(), version == 3);
        if (version == 3)
        {
            // A parametric group needs a start position for each particle, which the fixture does
            // not store; it must be taken from the position just read.
            EXPECT_EQ(group.getParametricInfos()[1].startPos, CVector(2, 2, 3));
        }
        EXPECT_EQ((group.getFlags() & CPSLocated::TriggerOnDeath) != 0, version >= 4);
        EXPECT_EQ(group.getTriggerID(), version >= 4 ? 77u : CPSLocated::defaultTriggerID);
    }
}

TEST_F(ParticleSerial, ShapeVersionsOneToSix)
{
    FxTest::SystemWithGroup unused; // keeps the library's statics warm
    CParticleSystem system;
    auto* group = new CPSLocated;
    group->resize(4);
    system.attach(group);
    CParticleSystemShape source;
    source.setSystem(&system);
    const std::vector<uint8_t>& systemPart = source.getSystemBytes();

    for (int version = 0; version <= 7; ++version)
    {
        SCOPED_TRACE(version);
        Bytes b;
        b.u8(uint8_t(version)).u32(uint32_t(systemPart.size())).raw(systemPart.data(), systemPart.size());
        if (version >= 2)
            for (int k = 0; k < 4; ++k)
                b.u8(1).u32(2);
        if (version >= 3)
        {
            for (int k = 0; k < 3; ++k)
                b.u8(1).f32(1).f32(2).f32(3);
            b.u32(4);
        }
        if (version >= 4)
            b.f32(7.f).u8(0).u8(0);
        if (version >= 5)
            b.u8(1).f32(-1).f32(-2).f32(-3).f32(1).f32(2).f32(3);
        if (version >= 6)
            b.u8(0);
        CParticleSystemShape shape;
        Util::CMemoryStream in;
        FxTest::openForReading(in, b.get());
        // Version 7 is written like 6 with one number changed, so it must be refused on the
        // version alone.
        if (version == 7)
        {
            EXPECT_THROW(shape.serial(in), Util::EVersionException);
            continue;
        }
        shape.serial(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
        EXPECT_EQ(shape.getKeptFloat(), version >= 4 ? 7.f : 1000.f);
        EXPECT_EQ(shape.hasBox(), version >= 5);
        if (version >= 5)
        {
            EXPECT_EQ(shape.getBoxMin(), CVector(-1, -2, -3));
        }

        // Two systems of one shape share nothing but the process order.
        std::unique_ptr<CParticleSystem> a(shape.createSystem());
        std::unique_ptr<CParticleSystem> b2(shape.createSystem());
        ASSERT_TRUE(a && b2);
        ASSERT_EQ(a->getNumProcesses(), 1u);
        ASSERT_EQ(b2->getNumProcesses(), 1u);
        auto* groupA = static_cast<CPSLocated*>(a->getProcess(0));
        auto* groupB = static_cast<CPSLocated*>(b2->getProcess(0));
        EXPECT_NE(groupA, groupB);
        EXPECT_EQ(groupA->getOwner(), a.get());
        // A particle added to the first system must not appear in the second, which shows that
        // each has a group of its own.
        groupA->newElement(CVector(), CVector(), nullptr, 0, 0, false);
        EXPECT_EQ(groupB->getSize(), 0u);
    }
}

TEST_F(ParticleSerial, AZeroIdGivesNoSystem)
{
    CParticleSystemShape shape;
    // A null system is written as the id 0 and nothing more, eight zero bytes, and reading that
    // gives null without an exception.
    shape.setSystem(nullptr);
    EXPECT_EQ(shape.getSystemBytes(), Bytes().i64(0).get());
    EXPECT_EQ(shape.createSystem(), nullptr);
}

// Three groups whose bindables point across: the zone of `sparks` targets
// `source` (so it is written first inside source's targeting list, with its
// owner), the emitter of `source` emits into `sparks`, the force of `sparks`
// targets `smoke`.
struct RichSystem
{
    CParticleSystem system;
    CPSLocated* source = new CPSLocated;
    CPSLocated* sparks = new CPSLocated;
    CPSLocated* smoke = new CPSLocated;
    // Attaching all groups first fixes the process order source, sparks, smoke, which the tests
    // use to find them again in a copy by index.
    RichSystem()
    {
        for (CPSLocated* g : {source, sparks, smoke})
        {
            g->resize(16);
            system.attach(g);
        }
        auto* emitter = new CFakeEmitter;
        source->bind(emitter);
        emitter->setEmittedType(sparks);
        emitter->setTiming(0.25f, 0.5f, 3);
        emitter->setExternalID(42);
        auto* zone = new CFakeZone;
        sparks->bind(zone);
        // Targeting source also raises its collision user count to 1, and a copy is checked for
        // the same count.
        zone->addTarget(source);
        sparks->bind(new CFakeRenderer);
        auto* force = new CFakeForce;
        sparks->bind(force);
        force->addTarget(smoke);
        smoke->bind(new CFakeRenderer);
        sparks->setLifeMaker(new FXLIB::CPSFloatBlender(0.5f, 1.5f, 1.f));
        smoke->setInitialLife(3.f);
        smoke->setInitialMass(2.f);
        // source and smoke get particles and sparks stays empty, so the image holds filled and
        // empty arrays alike.
        for (int i = 0; i < 3; ++i)
        {
            source->newElement(CVector(float(i), 0, 0), CVector(0, 1, 0), nullptr, 0, 0, false);
            smoke->newElement(CVector(0, float(i), 0), CVector(), nullptr, 0, 0, false);
        }
        system.bindGlobalValueToUserParam("wind", 2);
    }
};

std::vector<uint8_t> writeShape(CParticleSystem* system)
{
    CParticleSystemShape shape;
    // Sequential ids number objects in the order they are met, so equal systems give equal bytes;
    // ids taken from addresses would differ between a system and its copy.
    shape.setSystem(system);
    return shape.getSystemBytes();
}

TEST_F(ParticleSerial, ASystemWrittenWithSequentialIdsReadsBackToTheSameBytes)
{
    RichSystem rich;
    const std::vector<uint8_t> first = writeShape(&rich.system);
    std::unique_ptr<CParticleSystem> copy = readSystem(first);
    ASSERT_TRUE(copy);
    // Writing the copy again compares everything that is stored, including fields no getter shows.
    EXPECT_EQ(writeShape(copy.get()), first);

    ASSERT_EQ(copy->getNumProcesses(), 3u);
    auto* source = static_cast<CPSLocated*>(copy->getProcess(0));
    auto* sparks = static_cast<CPSLocated*>(copy->getProcess(1));
    auto* smoke = static_cast<CPSLocated*>(copy->getProcess(2));
    ASSERT_EQ(source->getNumBindables(), 1u);
    auto* emitter = static_cast<CFakeEmitter*>(source->getBindable(0));
    EXPECT_EQ(emitter->getEmittedType(), sparks);
    EXPECT_EQ(copy->getBindableByID(42, 0), emitter);
    ASSERT_EQ(sparks->getNumBindables(), 3u);
    // sparks bound its zone first, yet it is expected at index 1: the position in a group is not
    // the order of binding.
    auto* zone = static_cast<CFakeZone*>(sparks->getBindable(1));
    EXPECT_EQ(zone->getOwner(), sparks);
    EXPECT_EQ(zone->getTarget(0), source);
    EXPECT_EQ(source->getCollisionUsers(), 1u);
    EXPECT_NE(sparks->getLifeMaker(), nullptr);
    EXPECT_EQ(smoke->getSize(), 3u);
    EXPECT_EQ(smoke->getInitialMass(), 2.f);
    EXPECT_EQ(copy->getGlobalValueName(2), "wind");
    // Emission ends after 0.25 + 3 x 0.5 s, and sparks live up to 1.5 s more.
    EXPECT_FLOAT_EQ(copy->evalDuration(), 3.25f);
}

TEST_F(ParticleSerial, AStoredPresetTwoBypassesOnlyAFiniteSystem)
{
    for (bool finite : {true, false})
    {
        CParticleSystem system;
        auto* group = new CPSLocated;
        system.attach(group);
        if (!finite)
            group->bind(new CFakeRenderer); // immortal and drawn
        system.activatePresetBehaviour(2);
        const std::vector<uint8_t> bytes = writeShape(&system);
        LogCapture log;
        // The bypass that goes with preset 2 is decided anew on reading. The group with no
        // renderer is accepted; the immortal drawn group cannot finish, so the flag is refused
        // with a log line, yet the system loads and keeps its preset number.
        std::unique_ptr<CParticleSystem> copy = readSystem(bytes);
        EXPECT_EQ((copy->getFlagsB() & CParticleSystem::BypassIntegrationStepLimit) != 0, finite);
        EXPECT_EQ(log.text().find("Can't set flag to true") != std::string::npos, !finite);
        EXPECT_EQ(copy->getPresetBehaviour(), 2);
    }
}

// Groups each emitting into the next nest two objects deeper per group (the
// group, then its emitter, whose emitted group is met first inside it).
struct ChainedGroups
{
    CParticleSystem system;
    explicit ChainedGroups(int count)
    {
        CPSLocated* previous = nullptr;
        for (int k = 0; k < count; ++k)
        {
            auto* group = new CPSLocated;
            system.attach(group);
            // The last group gets no emitter, so count groups have count - 1 emitters between
            // them.
            if (previous)
            {
                auto* emitter = new CFakeEmitter;
                previous->bind(emitter);
                emitter->setEmittedType(group);
            }
            previous = group;
        }
    }
};

TEST_F(ParticleSerial, TheWriterRefusesTheNestingTheReaderRefuses)
{
    // 32 chained groups reach depth 64: written, and read back whole.
    {
        // The depth counts the system too: 1 system, 32 groups and 31 emitters make 64.
        ChainedGroups chain(32);
        std::unique_ptr<CParticleSystem> copy = readSystem(writeShape(&chain.system));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->getNumProcesses(), 32u);
    }
    // One more is refused by the writer, with the reader's limit in the text.
    ChainedGroups chain(33);
    try
    {
        writeShape(&chain.system);
        ADD_FAILURE() << "33 chained groups were written";
    }
    catch (const Util::EStreamFormat& e)
    {
        EXPECT_STREQ(e.what(), "Can't write objects nested deeper than 64 levels: a reader refuses them");
    }
    // Written past the limit, the reader would have refused those bytes.
    Util::CMemoryStream out;
    out.setSequentialIds(true);
    // 33 groups need 1 + 33 + 32 = 66 levels, so raising this writer's limit to 66 just lets the
    // image through. The shape that reads it still uses 64.
    out.setMaxReadDepth(66);
    CParticleSystem* written = &chain.system;
    out.serialPtr(written);
    CParticleSystemShape shape;
    shape.setSystemBytes(out.getBuffer());
    try
    {
        delete shape.createSystem();
        ADD_FAILURE() << "33 chained groups were read";
    }
    catch (const Util::EStreamFormat& e)
    {
        EXPECT_STREQ(e.what(), "Objects nested deeper than 64 levels in stream");
    }
}

// --- bad data -------------------------------------------------------------------

enum TOutcome
{
    formatError,
    endOfData,
    versionError,
    unknownClass,
};

struct CBadCase
{
    const char* what;
    std::vector<uint8_t> bytes;
    TOutcome outcome;
    // The text is compared as a prefix, so the empty default accepts any message.
    const char* message = ""; // start of the exception's text, when checked
};

// The system has id 1 and its only process id 2; the objects that badCases adds take ids from 3 up
// or refer back to these.
std::vector<uint8_t> oneGroup(const GroupFixture& g)
{
    SystemFixture s;
    s.processCount = 1;
    s.processes = groupPointer(2, g).get();
    return systemBytes(s);
}

std::vector<CBadCase> badCases()
{
    std::vector<CBadCase> cases;
    // Each case starts from a sound fixture and damages one thing, which is why g is reset before
    // it is used again; a change left over could cause the expected error for the wrong reason.
    GroupFixture g;
    g.count = 3;
    cases.push_back({"count above the arrays' entries", oneGroup(g), formatError,
                     "CPSLocated: a particle array holds 2 entries for a count of 3"});
    g = GroupFixture();
    g.count = 3;
    // The arrays are raised to 3 entries as well, so that only the maximum of 2 is exceeded and
    // the check of the first case does not fire.
    g.entries = 3;
    g.maxSize = 2;
    cases.push_back({"count above the maximum", oneGroup(g), formatError});
    g = GroupFixture();
    g.maxSize = 70000;
    cases.push_back({"maximum above 65535", oneGroup(g), formatError});
    g = GroupFixture();
    g.arrayMax = 70000;
    cases.push_back({"array maximum above 65535", oneGroup(g), formatError});
    g = GroupFixture();
    // About 268 million entries are claimed with only a few bytes behind them. The read must stop
    // with an end-of-data error that names the list.
    g.bindableCount = 0x10000000;
    cases.push_back({"bindable count beyond the data", oneGroup(g), endOfData, "CPSLocated: bindables: "});
    g = GroupFixture();
    g.targetingCount = 0x10000000;
    cases.push_back(
        {"targeting count beyond the data", oneGroup(g), endOfData, "CPSLocated: targeting bindables: "});
    {
        SystemFixture s;
        s.processCount = 0x10000000;
        cases.push_back(
            {"process count beyond the data", systemBytes(s), endOfData, "CParticleSystem: processes: "});
    }
    {
        SystemFixture s;
        s.processCount = 2;
        Bytes p = groupPointer(2, GroupFixture());
        // An id seen before stands for the same object, so this second entry names group 2 again.
        p.i64(2);
        s.processes = p.get();
        cases.push_back({"a process listed twice", systemBytes(s), formatError,
                         "CParticleSystem: a process is listed twice"});
    }
    {
        g = GroupFixture();
        g.bindableCount = 2;
        Bytes r = rendererPointer(3, 2);
        r.i64(3);
        g.bindables = r.get();
        cases.push_back({"a bindable listed twice by its group", oneGroup(g), formatError});
    }
    {
        GroupFixture a;
        a.bindableCount = 1;
        a.bindables = rendererPointer(3, 2).get();
        // Group 4 lists renderer 3 by id alone, after group 2, its owner, has already listed it.
        GroupFixture b;
        b.bindableCount = 1;
        b.bindables = Bytes().i64(3).get();
        SystemFixture s;
        s.processCount = 2;
        Bytes p = groupPointer(2, a);
        const Bytes second = groupPointer(4, b);
        p.raw(second.get().data(), second.get().size());
        s.processes = p.get();
        cases.push_back({"a bindable listed by two groups", systemBytes(s), formatError});
    }
    {
        // A force whose target is a group the system does not list.
        GroupFixture orphan;
        // Group 9 names system 1 as its owner, but the system's own list has only group 2.
        const Bytes target = groupPointer(9, orphan);
        g = GroupFixture();
        g.bindableCount = 1;
        Bytes f;
        f.i64(3)
            .str("CFakeForce")
            .u8(1)
            .i64(2)
            .str("force")
            .u32(1)
            .raw(target.get().data(), target.get().size());
        g.bindables = f.get();
        cases.push_back({"a group reached only through a pointer", oneGroup(g), formatError});
    }
    {
        g = GroupFixture();
        g.bindableCount = 1;
        // Its owner is a group of its own, met first through its pointer.
        g.bindables = rendererPointer(3, 7, groupBytes(GroupFixture()).get()).get();
        cases.push_back({"a bindable listed by a group that does not own it", oneGroup(g), formatError});
    }
    {
        // Group 2 lists, as acting on it, a renderer of group 4 that does not.
        GroupFixture other;
        other.bindableCount = 1;
        other.bindables = Bytes().i64(3).get();
        GroupFixture listing;
        listing.targetingCount = 1;
        listing.targeting = rendererPointer(3, 4, groupBytes(other).get()).get();
        SystemFixture s;
        s.processCount = 2;
        Bytes p = groupPointer(2, listing);
        // Group 4 was written inside the targeting list of group 2, so its entry as second process
        // is the id alone.
        p.i64(4);
        s.processes = p.get();
        cases.push_back({"a targeting bindable that does not act on the group", systemBytes(s), formatError,
                         "CPSLocated: a targeting bindable does not act on the group"});
    }
    {
        g = GroupFixture();
        g.ownerId = 5; // a second system, met first through the group's owner
        const std::vector<uint8_t> other = systemBytes(SystemFixture());
        // groupBytes writes owner id 5 itself, so the 8 bytes of the image's own id, 1, are cut
        // off.
        g.ownerBody.assign(other.begin() + 8, other.end());
        cases.push_back({"a process of another system", oneGroup(g), formatError});
    }
    {
        SystemFixture s;
        s.version = 20;
        cases.push_back({"a system version above 19", systemBytes(s), versionError});
        g = GroupFixture();
        g.version = 8;
        cases.push_back({"a group version above 7", oneGroup(g), versionError});
        g = GroupFixture();
        g.bindableCount = 1;
        // The name is all that is needed: creating the object fails before any of its data is
        // read.
        g.bindables = Bytes().i64(3).str("CNoSuchBindable").get();
        cases.push_back({"an unknown class", oneGroup(g), unknownClass});
    }
    return cases;
}

// Only E is caught. An exception of an unrelated type leaves the function and fails the test, so a
// case cannot pass with the wrong kind of error.
template <class E> void expectError(CParticleSystemShape& shape, const CBadCase& c)
{
    try
    {
        shape.createSystem();
        ADD_FAILURE() << c.what << ": no error";
    }
    catch (const E& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
    }
}

void expectOutcome(CParticleSystemShape& shape, const CBadCase& c)
{
    const TOutcome outcome = c.outcome;
    const char* what = c.what;
    switch (outcome)
    {
    case formatError:
        expectError<Util::EStreamFormat>(shape, c);
        break;
    case endOfData:
        expectError<Util::EStreamEndOfData>(shape, c);
        break;
    case versionError:
        EXPECT_THROW(shape.createSystem(), Util::EVersionException) << what;
        break;
    case unknownClass:
        // The class lookup throws a plain runtime_error, so the whole text is compared to tell it
        // from other errors of that base.
        try
        {
            shape.createSystem();
            ADD_FAILURE() << what;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "Unknow class :CNoSuchBindable");
        }
        break;
    }
}

TEST_F(ParticleSerial, BadFilesAreRefusedAndFreed)
{
    for (const CBadCase& c : badCases())
    {
        CParticleSystemShape shape;
        shape.setSystemBytes(c.bytes);
        // Taken before the reads: renderers created before the error is met must be destroyed
        // again by the time it reaches the caller.
        const int renderers = CFakeRenderer::liveCount;
        expectOutcome(shape, c);
        expectOutcome(shape, c); // the shape is left as it was
        EXPECT_EQ(CFakeRenderer::liveCount, renderers) << c.what;
    }
}

TEST_F(ParticleSerial, BadSettingsAreMendedAndLogged)
{
    struct Case
    {
        float threshold;
        uint32_t maxSteps;
        float expectedThreshold;
        uint32_t expectedSteps;
        bool logged;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Zero, negative, NaN and infinite thresholds become 0.15 and are logged. A maximum of 0 steps
    // becomes 1 without a log line, and sound values pass unchanged.
    const Case cases[] = {
        {0.f, 2, 0.15f, 2, true}, {-1.f, 2, 0.15f, 2, true}, {std::nanf(""), 2, 0.15f, 2, true},
        {inf, 2, 0.15f, 2, true}, {0.2f, 0, 0.2f, 1, false}, {0.2f, 5, 0.2f, 5, false},
    };
    for (const Case& c : cases)
    {
        SystemFixture s;
        s.threshold = c.threshold;
        s.maxSteps = c.maxSteps;
        LogCapture log;
        std::unique_ptr<CParticleSystem> system = readSystem(systemBytes(s));
        EXPECT_EQ(system->getTimeThreshold(), c.expectedThreshold) << c.threshold;
        EXPECT_EQ(system->getMaxNumIntegrationSteps(), c.expectedSteps) << c.threshold;
        EXPECT_EQ(log.text().find("Bad time threshold") != std::string::npos, c.logged) << c.threshold;
        system->step(0, 1.f, nullptr); // ends: at most the cap of sub-steps
    }

    // Bits 4 to 7 of the user-parameter mask name parameters that do not exist.
    SystemFixture s;
    // 0x31 sets bits 0, 4 and 5, so three names follow. All three must be read to reach the next
    // field, but only the first is bound.
    s.mask = 0x31;
    s.names = {"wind", "x", "y"};
    LogCapture log;
    std::unique_ptr<CParticleSystem> system = readSystem(systemBytes(s));
    EXPECT_EQ(system->getGlobalValueName(0), "wind");
    EXPECT_EQ(log.text(), "<CParticleSystem::serial> Bindings of user parameters 4 to 7 in file ignored\n");
}

// Settings that would make one animation pass run for minutes or for ever:
// each file is read, then stepped one frame, and the sub-steps of that frame
// are counted (the group's renderer hears one pass-0 step per sub-step).
TEST_F(ParticleSerial, EffectFilesThatWouldFreezeAFrameStepWithinBounds)
{
    const uint32_t cap = CParticleSystem::maxFileIntegrationSteps;
    struct Case
    {
        const char* what;
        float threshold;
        uint32_t maxSteps;
        uint8_t bypass;
        uint8_t immortal; // an immortal drawn group cannot finish
        float elapsed;
        float expectedThreshold;
        uint32_t expectedMax;
        bool expectedBypass;
        uint32_t expectedSubSteps;
        const char* logged;
    };
    // A frame needs elapsed time over threshold sub-steps, rounded up, limited by the maximum
    // unless the bypass is on. In the second row 1/32 s at 0.001 s gives 31.25, so 32 sub-steps
    // despite a maximum of 2; in the last, 0.2 / 0.15 gives 2. One second at 0.001 s would need
    // about 1000, so those rows stop at the cap.
    const Case cases[] = {
        {"a tiny threshold with an unbounded maximum", 1e-7f, 0xFFFFFFFFu, 0, 0, 1.f,
         CParticleSystem::minFileTimeThreshold, cap, false, cap, "Maximum of 4294967295 integration steps"},
        {"a threshold of 1e-30 with the bypass on a finite system", 1e-30f, 2, 1, 0, 1.f / 32.f,
         CParticleSystem::minFileTimeThreshold, 2, true, 32, "Time threshold 1e-30 in file below 0.001 s"},
        {"the bypass on a system that cannot finish", 1e-7f, 0xFFFFFFFFu, 1, 1, 1.f,
         CParticleSystem::minFileTimeThreshold, cap, false, cap, "Can't set flag to true"},
        {"the largest maximum kept", 0.001f, cap, 0, 0, 1.f, 0.001f, cap, false, cap, ""},
        {"a sound file", 0.15f, 2, 1, 0, 0.2f, 0.15f, 2, true, 2, ""},
    };
    for (const Case& c : cases)
    {
        GroupFixture g;
        g.immortal = c.immortal;
        g.bindableCount = 1;
        // The renderer does two jobs: it counts the sub-steps, and together with an immortal group
        // it makes the system one that cannot finish.
        g.bindables = rendererPointer(3, 2).get();
        SystemFixture s;
        s.threshold = c.threshold;
        s.maxSteps = c.maxSteps;
        s.bypass = c.bypass;
        s.processCount = 1;
        s.processes = groupPointer(2, g).get();
        LogCapture log;
        std::unique_ptr<CParticleSystem> system = readSystem(systemBytes(s));
        ASSERT_TRUE(system) << c.what;
        EXPECT_EQ(system->getTimeThreshold(), c.expectedThreshold) << c.what;
        EXPECT_EQ(system->getMaxNumIntegrationSteps(), c.expectedMax) << c.what;
        EXPECT_EQ((system->getFlagsB() & CParticleSystem::BypassIntegrationStepLimit) != 0, c.expectedBypass)
            << c.what;
        EXPECT_EQ(system->getPresetBehaviour(), 5) << c.what;
        if (*c.logged)
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << ": " << log.text();
        else
            EXPECT_EQ(log.text(), "") << c.what;

        auto* group = static_cast<CPSLocated*>(system->getProcess(0));
        ASSERT_EQ(group->getNumBindables(), 1u);
        auto* renderer = static_cast<CFakeRenderer*>(group->getBindable(0));
        uint32_t subSteps = 0;
        // The counter is captured by reference. Only pass 0 counts, so further passes within one
        // sub-step do not add to it.
        renderer->onStep = [&subSteps](uint32_t pass) { subSteps += pass == 0 ? 1 : 0; };
        system->step(0, c.elapsed, nullptr);
        EXPECT_EQ(subSteps, c.expectedSubSteps) << c.what;
    }
}

TEST_F(ParticleSerial, EveryTruncationIsRefusedWithoutKeepingAnything)
{
    std::vector<uint8_t> bytes;
    {
        // The inner block destroys the source system with its fakes, so that the loop can demand a
        // live count of 0.
        RichSystem rich;
        bytes = writeShape(&rich.system);
    }
    const int makers = FxTest::CFakeMaker<float>::liveCount;
    // Every proper prefix is tried, from no bytes to one byte short, and must fail as end of data
    // and not as another error.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        CParticleSystemShape shape;
        shape.setSystemBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
        EXPECT_THROW(shape.createSystem(), Util::EStreamEndOfData) << length;
        // ASSERT stops at the first leak; with EXPECT each longer prefix would report it again.
        ASSERT_EQ(FxTest::liveFakes(), 0) << length;
    }
    EXPECT_EQ(FxTest::CFakeMaker<float>::liveCount, makers);
    // Shows that the failures above came from the cut alone.
    EXPECT_TRUE(readSystem(bytes)); // the whole still reads
}
} // namespace
