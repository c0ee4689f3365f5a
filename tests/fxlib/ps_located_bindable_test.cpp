/*
 * Exercises what a bindable does alone and through its group: registering external ids with the
 * particle system, following a change of owner, keeping target lists, being stepped by level of
 * detail, and being written and read. The tests built on CProbeForce act on a group, a system or a
 * target and then compare what the probe recorded; CPlainBindable covers the base serial form.
 * Ownership differs by test: a probe made with new is handed to a group, while one on the stack is
 * attached through setOwner and stays a local. The closing part asks the mover and direction
 * interfaces for their default answers.
 */
#include "fxlib/ps_located_bindable.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_direction.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_mover.h"
#include "fxlib/ps_target_located_bindable.h"
#include "fxlib_test_util.h"

#include <gtest/gtest.h>

namespace
{
using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FXLIB::CPSLocatedTestAccess;
using FxTest::Bytes;
using FxTest::CPlainBindable;
using FxTest::SystemWithGroup;

// Records what the group and the target bookkeeping tell it.
class CProbeForce : public FXLIB::CPSTargetLocatedBindable
{
public:
    // The journal is borrowed, not owned. The destructor writes to it, so it has to outlive the
    // probe; null means that nothing is noted.
    explicit CProbeForce(std::vector<std::string>* journal = nullptr) : m_journal(journal) {}
    // Runs before the base destructors. Once it has finished, a virtual call can no longer reach
    // the probe's releaseTargetData, so targets must be given back before this point to show up in
    // the journal.
    ~CProbeForce() override { note("destroyed"); }

    uint32_t getKind() const override { return FXLIB::PSForce; }
    uint32_t getPriority() const override { return 4000; }
    void step(uint32_t pass) override { steps.push_back(pass); }
    void onParticleCreated(const FXLIB::CPSNewParticleInfo&) override { ++created; }
    // Declaring this one-argument form hides the base class's two-argument form in the probe, so
    // the latter has to be called through a base reference.
    void onParticleDeleted(uint32_t index) override { deleted.push_back(index); }
    void onCapacityChanged(uint32_t capacity) override {}
    void releaseTargetData(CPSLocated* group) override
    {
        // Kept as an address to compare with, since the group may be in the middle of its own
        // destruction when this is called.
        released.push_back(group);
        note("released");
    }
    uint32_t getUserMatrixUsageCount() const override { return usesUserMatrix ? 1u : 0u; }

    std::vector<uint32_t> steps;
    std::vector<uint32_t> deleted;
    std::vector<CPSLocated*> released;
    int created = 0;
    bool usesUserMatrix = false;

private:
    void note(const char* what)
    {
        if (m_journal)
            m_journal->push_back(what);
    }
    std::vector<std::string>* m_journal;
};

// The probe overrides none of the queries asked here, so the answers are those of the base classes
// for a bindable without owner, id or LOD.
TEST(PSLocatedBindable, BaseAnswers)
{
    CProbeForce force;
    EXPECT_EQ(force.getClassName(), "");
    EXPECT_EQ(force.getOwner(), nullptr);
    EXPECT_EQ(force.getExternalID(), 0u);
    EXPECT_EQ(force.getLOD(), 0);
    EXPECT_TRUE(force.isActive());
    Util::CAABBox box;
    // Counting towards the box and having something to add are separate answers: extendBoundingBox
    // reports false although contributesToBoundingBox is true.
    EXPECT_FALSE(force.extendBoundingBox(box));
    EXPECT_TRUE(force.contributesToBoundingBox());
    EXPECT_FALSE(force.hasLiveParticles());
    EXPECT_FALSE(force.hasActiveEmitters());
    static_cast<FXLIB::CPSLocatedBindable&>(force).onParticleDeleted(4, 0.5f); // forwards the index
    EXPECT_EQ(force.deleted, std::vector<uint32_t>{4});
}

// An id leads to a list of bindables, read by position in the order of registration. Id 0 means no
// id and is never listed.
TEST(PSLocatedBindable, ExternalIds)
{
    SystemWithGroup s;
    auto* force = new CProbeForce;
    CPSLocatedTestAccess::addBindable(s.group, force);
    EXPECT_EQ(s.system.getNumBindablesWithID(0), 0u);
    force->setExternalID(7);
    // Setting the same id again must not add a second entry; the count below stays at 1.
    force->setExternalID(7);
    EXPECT_EQ(s.system.getNumBindablesWithID(7), 1u);
    EXPECT_EQ(s.system.getBindableByID(7, 0), force);
    // A position past the end of the list gives null rather than an error.
    EXPECT_EQ(s.system.getBindableByID(7, 1), nullptr);

    auto* other = new CProbeForce;
    CPSLocatedTestAccess::addBindable(s.group, other);
    other->setExternalID(7);
    EXPECT_EQ(s.system.getNumBindablesWithID(7), 2u);
    EXPECT_EQ(s.system.getBindableByID(7, 1), other);
    EXPECT_EQ(s.system.getBindableByID(7, 2), nullptr);

    // Changing an id takes the bindable out of the old list as well as adding it to the new one.
    // The entries behind it move up, so other goes from position 1 to position 0.
    force->setExternalID(9); // moves
    EXPECT_EQ(s.system.getNumBindablesWithID(7), 1u);
    EXPECT_EQ(s.system.getBindableByID(7, 0), other);
    other->setExternalID(0); // leaves
    EXPECT_EQ(s.system.getNumBindablesWithID(7), 0u);

    // A bindable without a system keeps its id and registers nothing.
    CProbeForce loose;
    loose.setExternalID(9);
    EXPECT_EQ(loose.getExternalID(), 9u);
    // The one entry is force, which took id 9 above; loose has the same id but no owner through
    // which to reach the system.
    EXPECT_EQ(s.system.getNumBindablesWithID(9), 1u);
}

TEST(PSLocatedBindable, DestroyingABindableUnregistersItsId)
{
    SystemWithGroup s;
    CProbeForce force;
    force.setOwner(&s.group);
    force.setExternalID(3);
    {
        // Destroyed at the closing brace while it still has its owner and id, so the destructor
        // itself has to take the entry out. Otherwise the system would keep a pointer to a dead
        // object.
        CProbeForce temporary;
        temporary.setOwner(&s.group);
        temporary.setExternalID(3);
        EXPECT_EQ(s.system.getNumBindablesWithID(3), 2u);
    }
    EXPECT_EQ(s.system.getNumBindablesWithID(3), 1u);
    EXPECT_EQ(s.system.getBindableByID(3, 0), &force);
    force.setOwner(nullptr);
    // After the detach the force no longer leads to the system, so the system is told directly.
    s.system.unregisterExternalID(&force);
}

// On leaving a group, a bindable is told of the deletion of each particle the group holds, so that
// its per-particle arrays end up empty.
TEST(PSLocatedBindable, DetachingEmptiesPerParticleState)
{
    CPSLocated group;
    for (int i = 0; i < 3; ++i)
        CPSLocatedTestAccess::appendParticle(group, Util::CVector(float(i), 0, 0));
    CProbeForce force;
    force.setOwner(&group);
    force.setOwner(&group); // unchanged: nothing
    // An empty list proves that the repeated call did not detach and attach again, which would
    // have reported three deletions.
    EXPECT_TRUE(force.deleted.empty());
    force.setOwner(nullptr);
    // Index 0 is reported three times, not 0, 1, 2: with the arrays shrinking from 3 to 2 to 1,
    // index 0 is valid at each call.
    EXPECT_EQ(force.deleted, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(force.getOwner(), nullptr);
}

// The system counts the user matrix uses of the bindables below it and has the block while that
// count is above zero. A change of owner must take the use from the old system and add it to the
// new one.
TEST(PSLocatedBindable, UserMatrixUsageMovesWithTheOwner)
{
    SystemWithGroup a, b;
    CProbeForce force;
    force.usesUserMatrix = true;
    force.setOwner(&a.group);
    EXPECT_EQ(a.system.getUserMatrixUsageCount(), 1u);
    // Goes straight from one group to the other without a detach between them; system a still has
    // to lose its use.
    force.setOwner(&b.group);
    EXPECT_FALSE(a.system.hasUserMatrixBlock());
    EXPECT_EQ(b.system.getUserMatrixUsageCount(), 1u);
    force.prepareForDeletion();
    EXPECT_FALSE(b.system.hasUserMatrixBlock());
    // The use was already given back by prepareForDeletion. With the flag cleared, the probe
    // reports 0 on the detach, so nothing is taken from b a second time.
    force.usesUserMatrix = false;
    force.setOwner(nullptr);
}

// Target and bindable know each other, so either side may end the link. Whichever does,
// releaseTargetData is called once per target and both lists lose their entry.
TEST(PSTargetLocatedBindable, TargetsGoingAwayAreReleasedOnce)
{
    // The group is destroyed under the force.
    {
        CProbeForce force;
        auto* target = new CPSLocated;
        force.addTarget(target);
        EXPECT_EQ(target->getNumTargetingBindables(), 1u);
        delete target;
        EXPECT_EQ(force.released, std::vector<CPSLocated*>{target});
        EXPECT_EQ(force.getNumTargets(), 0u);
    }
    // The force drops one target, keeps the other.
    {
        CPSLocated first, second;
        CProbeForce force;
        force.addTarget(&first);
        force.addTarget(&second);
        force.dropReferenceTo(&first);
        // The second drop finds no such target and must not release it again; released still holds
        // one entry.
        force.dropReferenceTo(&first);
        EXPECT_EQ(force.released, std::vector<CPSLocated*>{&first});
        EXPECT_EQ(first.getNumTargetingBindables(), 0u);
        // Stops the test here if the list is empty, before getTarget(0) is asked for an element
        // that is not there.
        ASSERT_EQ(force.getNumTargets(), 1u);
        EXPECT_EQ(force.getTarget(0), &second);
        force.dropAllReferences();
        EXPECT_EQ(force.released, (std::vector<CPSLocated*>{&first, &second}));
        EXPECT_EQ(second.getNumTargetingBindables(), 0u);
    }
    // The force's own group drops its references: the targeted group tells
    // the force through its targeting list.
    {
        CPSLocated owner, target;
        auto* force = new CProbeForce;
        CPSLocatedTestAccess::addBindable(owner, force);
        force->addTarget(&target);
        // The argument is the group that owns the force, not the force itself. The target finds
        // the force by comparing owners in its targeting list.
        target.dropReferenceTo(&owner);
        EXPECT_EQ(force->released, std::vector<CPSLocated*>{&target});
        EXPECT_EQ(force->getNumTargets(), 0u);
    }
    // The force is deleted by its group first: it leaves its targets' lists
    // after giving back what it kept for them.
    {
        // Declared outside the inner scope so that it is still there when the probe's destructor
        // notes its end.
        std::vector<std::string> journal;
        CPSLocated target;
        {
            // Leaving the inner scope destroys the owner and the force it holds, while target
            // lives on and can be asked whether it still lists the force.
            CPSLocated owner;
            auto* force = new CProbeForce(&journal);
            CPSLocatedTestAccess::addBindable(owner, force);
            force->addTarget(&target);
        }
        EXPECT_EQ(journal, (std::vector<std::string>{"released", "destroyed"}));
        EXPECT_EQ(target.getNumTargetingBindables(), 0u);
    }
}

// Pass 0 reaches an active bindable whatever its LOD. Later passes reach it if its LOD is 0 or
// equals the system's current LOD; an inactive one gets no pass.
TEST(PSLocatedBindable, StepsFollowTheSystemLOD)
{
    SystemWithGroup s;
    CPSLocatedTestAccess::appendParticle(s.group, Util::CVector());
    auto* always = new CProbeForce;
    auto* far = new CProbeForce;
    auto* inactive = new CProbeForce;
    far->setLOD(2);
    inactive->setActive(false);
    for (auto* b : {always, far, inactive})
        CPSLocatedTestAccess::addBindable(s.group, b);

    // The system sits at the viewer: LOD 1.
    for (uint32_t pass : {0u, 1u, 2u})
        s.group.step(pass);
    EXPECT_EQ(always->steps, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(far->steps, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(inactive->steps.empty());

    const Util::CMatrix34 away(
        Util::CMatrix3(Util::CVector(1, 0, 0), Util::CVector(0, 1, 0), Util::CVector(0, 0, 1)),
        Util::CVector(0, 200, 0));
    s.system.setSystemMatrix(&away); // 200 along the depth axis: LOD 2
    s.group.step(1);
    // The new system matrix counts at once, with no system step in between: pass 1 now matches LOD
    // 2 and is added to the earlier pass 0.
    EXPECT_EQ(far->steps, (std::vector<uint32_t>{0, 1}));
}

TEST(PSLocatedBindable, SerialCarriesTheOwnerIdWithoutAClassName)
{
    CPSLocated group;
    const int64_t groupId = Util::IMStream::objectId(&group);
    CPlainBindable force;
    force.setOwner(&group);
    force.setLOD(2);
    force.setName("wind");
    force.setExternalID(0x11);

    Util::CMemoryStream out;
    out.recordObject(groupId, &group); // the group was written before
    force.serial(out);
    // The whole buffer is compared, so an extra field such as a class name would fail. In order:
    // version 4, owner id, LOD, name, external id.
    EXPECT_EQ(out.getBuffer(), Bytes().u8(4).i64(groupId).i32(2).str("wind").u32(0x11).get());

    CPSLocated other;
    CPlainBindable back;
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    // The same id is given to a different group, which shows that the owner is found by looking up
    // the id in the reading stream.
    in.recordObject(groupId, &other);
    back.serial(in);
    EXPECT_EQ(back.getOwner(), &other);
    EXPECT_EQ(back.getLOD(), 2);
    EXPECT_EQ(back.getName(), ""); // the stored name is not kept
    EXPECT_EQ(back.getExternalID(), 0x11u);

    // Older versions lack the later fields.
    Util::CMemoryStream v1;
    // Version 1 ends after the owner id. Reading must stop there and leave the LOD at its default
    // of 0.
    FxTest::openForReading(v1, Bytes().u8(1).i64(groupId).get());
    v1.recordObject(groupId, &other);
    CPlainBindable old;
    old.serial(v1);
    EXPECT_EQ(old.getOwner(), &other);
    EXPECT_EQ(old.getLOD(), 0);
    back.setOwner(nullptr);
    old.setOwner(nullptr);
    force.setOwner(nullptr);
}

// A group whose own data is one marker byte, to show where it starts.
// The owner is a pointer back to a group met before the bindable (a system
// writes its groups before their bindables): a bindable whose group was not
// written is refused by the writer, and an owner id not met before by the
// reader, before anything is made that nothing would own.
TEST(PSLocatedBindable, TheOwnerMustBeMetBeforeTheBindable)
{
    CPSLocated group;
    CPlainBindable force;
    force.setOwner(&group);
    // The group is left unrecorded on purpose; that is the condition for the refusal.
    Util::CMemoryStream out;
    try
    {
        force.serial(out);
        // Reached if nothing was thrown. The try block is used because the message is compared
        // too, not just the exception type.
        ADD_FAILURE() << "written";
    }
    catch (const Util::EStreamFormat& e)
    {
        EXPECT_STREQ(e.what(), "Can't write CPSLocatedBindable: the owner group: it was not written before");
    }
    force.setOwner(nullptr);

    Util::CMemoryStream in;
    FxTest::openForReading(in, Bytes().u8(4).i64(77).i32(0).str("").u32(0).get());
    CPlainBindable back;
    try
    {
        back.serial(in);
        ADD_FAILURE() << "read";
    }
    catch (const Util::EStreamFormat& e)
    {
        EXPECT_STREQ(e.what(), "CPSLocatedBindable: the owner group (id 77) was not read before");
    }
    EXPECT_EQ(back.getOwner(), nullptr);
    // The failed lookup must not have created a group for id 77 in the stream's table.
    EXPECT_TRUE(in.recordedObjectsOf<CPSLocated>().empty());
}

// Reading replaces the target list instead of adding to it, and goes through the same bookkeeping
// as addTarget: old targets are released and new ones list the force.
TEST(PSTargetLocatedBindable, SerialReplacesTheTargets)
{
    CPSLocated owner, a, b;
    CProbeForce force;
    force.setOwner(&owner);
    force.setName("vortex");
    Util::CMemoryStream out;
    // The groups are recorded as pointers to their process base class, yet reading must still
    // resolve owner and targets to CPSLocated.
    for (CPSLocated* g : {&owner, &a, &b})
        out.recordObject(Util::IMStream::objectId(g), static_cast<FXLIB::CParticleSystemProcess*>(g));
    force.addTarget(&a);
    force.addTarget(&b);
    force.serial(out);
    const int64_t ownerId = Util::IMStream::objectId(&owner);
    // Version 1 of this form stores the owner id, the name, the target count and then one id per
    // target, in the order they were added.
    EXPECT_EQ(out.getBuffer(), Bytes()
                                   .u8(1)
                                   .i64(ownerId)
                                   .str("vortex")
                                   .u32(2)
                                   .i64(Util::IMStream::objectId(&a))
                                   .i64(Util::IMStream::objectId(&b))
                                   .get());

    // Read into a force that targets `c`: c is released, a and b are targets.
    CPSLocated otherOwner, otherA, otherB, c;
    CProbeForce back;
    back.addTarget(&c);
    Util::CMemoryStream in;
    FxTest::openForReading(in, out.getBuffer());
    in.recordObject(ownerId, static_cast<FXLIB::CParticleSystemProcess*>(&otherOwner));
    in.recordObject(Util::IMStream::objectId(&a), static_cast<FXLIB::CParticleSystemProcess*>(&otherA));
    in.recordObject(Util::IMStream::objectId(&b), static_cast<FXLIB::CParticleSystemProcess*>(&otherB));
    back.serial(in);
    EXPECT_EQ(back.released, std::vector<CPSLocated*>{&c});
    EXPECT_EQ(c.getNumTargetingBindables(), 0u);
    ASSERT_EQ(back.getNumTargets(), 2u);
    EXPECT_EQ(back.getTarget(0), &otherA);
    EXPECT_EQ(back.getTarget(1), &otherB);
    EXPECT_EQ(otherA.getNumTargetingBindables(), 1u);
    EXPECT_EQ(back.getOwner(), &otherOwner);
    // Unlike the plain bindable above, this form keeps the stored name.
    EXPECT_EQ(back.getName(), "vortex");

    // A target count beyond the data is refused before reading.
    Util::CMemoryStream bad;
    // The data ends right after the count, while 1000000 ids of 8 bytes would need 8000000 more
    // bytes.
    FxTest::openForReading(bad, Bytes().u8(1).i64(0).str("").u32(1000000).get());
    CProbeForce refused;
    EXPECT_THROW(refused.serial(bad), Util::EStreamEndOfData);
}
} // namespace

namespace
{
// Only the abstract slots, so the interfaces' own answers show.
class CBareMover : public FXLIB::IPSMover
{
public:
    void setMatrix(uint32_t, const Util::CMatrix34&) override {}
    Util::CMatrix34 getMatrix(uint32_t) const override { return Util::CMatrix34::Identity; }
};

class CBareDirection : public FXLIB::CPSDirection
{
public:
    void setDirection(const Util::CVector& d) override { direction = d; }
    Util::CVector getDirection() const override { return direction; }
    Util::CVector direction;
};

TEST(PSInterfaces, BaseAnswersOfMoverAndDirection)
{
    CBareMover mover;
    EXPECT_FALSE(mover.supportsUniformScaling());
    EXPECT_FALSE(mover.supportsNonUniformScaling());
    // Both setters are accepted and ignored by a mover without scaling support, so the scale read
    // back is still 1 on each axis.
    mover.setScale(0, Util::CVector(2, 2, 2));
    mover.setUniformScale(0, 3.f);
    EXPECT_EQ(mover.getScale(0), Util::CVector(1, 1, 1));
    EXPECT_FALSE(mover.onlyStoresNormal());
    mover.setNormal(0, Util::CVector(0, 0, 1));
    EXPECT_EQ(mover.getNormal(0), Util::CVector());

    CBareDirection direction;
    EXPECT_FALSE(direction.supportsGlobalVectorValue());
    // Without support for global vectors the name is dropped, and the getter goes on answering
    // with an empty one.
    direction.useGlobalVector("Wind");
    EXPECT_EQ(direction.getGlobalVectorName(), "");
}
} // namespace
