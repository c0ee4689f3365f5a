// Recording stand-ins for the bindable families the group and the system
// drive (emitter, zone, force, renderer), with just enough behaviour to
// check the calls they receive and to travel through a stream under their
// own registered class names.
#pragma once

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_zone.h"
#include "util/class_registry.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace FxTest
{
// How a particle was deleted, as a bindable heard it.
struct CDeletionSeen
{
    // age and pos keep these defaults when the deleted index cannot be looked up, so an age of 0
    // can also mean that nothing was copied.
    uint32_t index = 0;
    bool withTime = false; // the inside-the-loop form
    float time = 0.f;
    float age = 0.f;
    Util::CVector pos;
};

// Records the deletion the way the owner shows it during the call.
inline CDeletionSeen seeDeletion(const FXLIB::CPSLocated* owner, uint32_t index, bool withTime, float time)
{
    CDeletionSeen seen;
    seen.index = index;
    seen.withTime = withTime;
    seen.time = time;
    // Keeps the lookup inside the owner's live range: with 3 particles, index 2 is copied while
    // index 3, or a missing owner, leaves just the arguments recorded.
    if (owner && index < owner->getSize())
    {
        // Copied now rather than looked up later, because after the call the same index may hold
        // another particle.
        seen.age = owner->getTime()[index];
        seen.pos = owner->getPos()[index];
    }
    return seen;
}

// Logs the calls it gets in public vectors and can run a test's callback in the middle of an
// emission step. The link to the emitted group has two sides: m_emittedType here, and this emitter
// in that group's list of targeting bindables. Change it through setEmittedType so that both sides
// stay in step.
class CFakeEmitter : public FXLIB::CPSEmitter
{
public:
    // Shared by all instances and not reset in this header, so an emitter that outlives its test
    // still shows in the next one's count.
    static inline int liveCount = 0;

    // Called by the regular and single emission steps with the first index.
    std::function<void(CFakeEmitter&, uint32_t)> onRegular, onOnce;
    std::vector<uint32_t> regularFirsts, onceFirsts;
    std::vector<std::pair<uint32_t, uint32_t>> bursts; // (index, quantity)
    std::vector<CDeletionSeen> deletions;
    // Counts the calls that found the flag set, not all calls to processPendingBurst.
    int pendingBurstsDone = 0;

    // The default argument lets registerFakeClasses create an emitter without arguments.
    explicit CFakeEmitter(int32_t type = regular)
    {
        m_emissionType = type;
        ++liveCount;
    }
    ~CFakeEmitter() override
    {
        // The group holds a pointer to this emitter, so it must be unlisted before the object
        // goes. Nothing is left to do when onTargetRemoved has already cleared the link.
        if (m_emittedType)
            m_emittedType->removeTargetingBindable(this);
        --liveCount;
    }

    std::string getClassName() const override { return "CFakeEmitter"; }
    void serial(Util::IMStream& f) override
    {
        // Reading and writing share these calls, so their order is the stream format: base part,
        // version, four settings, then the emitted group.
        CPSLocatedBindable::serial(f);
        f.serialVersion(0);
        f.serial(m_emissionType);
        f.serial(m_period);
        f.serial(m_emissionDelay);
        f.serial(m_maxEmissionCount);
        // Passed through a local so that a read leaves m_emittedType alone until setEmittedType
        // has unlinked the old group.
        FXLIB::CParticleSystemProcess* emitted = m_emittedType;
        f.serialPtr(emitted);
        // The cast gives null when the stream holds another kind of process, and the emitter then
        // ends up with no emitted type.
        if (f.isReading())
            setEmittedType(dynamic_cast<FXLIB::CPSLocated*>(emitted));
    }

    void setEmittedType(FXLIB::CPSLocated* group)
    {
        // The old group is unlisted before the pointer changes, since afterwards nothing here
        // would remember it. Passing the same group again removes and re-adds the entry; null just
        // unlinks.
        if (m_emittedType)
            m_emittedType->removeTargetingBindable(this);
        m_emittedType = group;
        if (group)
            group->addTargetingBindable(this);
    }
    void setEmissionType(int32_t type) { m_emissionType = type; }
    void setTiming(float delay, float period, uint8_t maxCount)
    {
        m_emissionDelay = delay;
        m_period = period;
        m_maxEmissionCount = maxCount;
    }

    void step(uint32_t) override {}
    void computeEmission(const Util::CVector& source, uint32_t, Util::CVector& pos,
                         Util::CVector& speed) override
    {
        pos = source;
        speed = Util::CVector();
    }
    void processPendingBurst() override
    {
        // Clears this one bit and keeps the other flags, so a second call without a new request
        // counts nothing. The cast is needed because ~ widens its operand to int.
        if (m_flags & burstPending)
        {
            ++pendingBurstsDone;
            m_flags &= static_cast<uint8_t>(~burstPending);
        }
    }
    void stepRegularEmission(uint32_t first) override
    {
        // Logged before the callback runs, so a callback that looks at the vector finds its own
        // step at the back. An unset std::function tests false and is skipped, as calling it would
        // throw.
        regularFirsts.push_back(first);
        if (onRegular)
            onRegular(*this, first);
    }
    void stepOnceEmission(uint32_t first) override
    {
        onceFirsts.push_back(first);
        if (onOnce)
            onOnce(*this, first);
    }
    void emitBurst(uint32_t index, uint32_t quantity) override { bursts.emplace_back(index, quantity); }
    // Follows emitted types from here; true when they lead back to the owner.
    bool checkLoop() const override
    {
        if (!m_emittedType)
            return false;
        // Depth-first walk with an explicit stack. If A holds this emitter and emits B, and B
        // emits A, then B is popped, A is pushed, and popping A returns true.
        std::vector<FXLIB::CPSLocated*> stack{m_emittedType};
        std::set<FXLIB::CPSLocated*> visited;
        while (!stack.empty())
        {
            FXLIB::CPSLocated* group = stack.back();
            stack.pop_back();
            if (group == getOwner())
                return true;
            // Ends loops that do not pass through the owner: with B and C emitting each other, the
            // second visit to B is dropped and the walk finishes with false.
            if (!visited.insert(group).second)
                continue;
            for (uint32_t k = 0; k < group->getNumBindables(); ++k)
            {
                // The kind must be tested first, because the static_cast below does no check of
                // its own.
                if (group->getBindable(k)->getKind() != FXLIB::PSEmitter)
                    continue;
                auto* emitter = static_cast<FXLIB::CPSEmitter*>(group->getBindable(k));
                // An emitter with nothing to emit is left out, since a null on the stack would be
                // dereferenced when popped.
                if (emitter->getEmittedType())
                    stack.push_back(emitter->getEmittedType());
            }
        }
        return false;
    }
    bool testEmitForever() const override
    {
        if (!getOwner())
            return true;
        // A mortal owner settles the answer before the emission type is looked at.
        if (!getOwner()->isImmortal())
            return false;
        switch (m_emissionType)
        {
        case regular:
        case onBounce:
        case onTrigger:
            // A maximum of 0 counts as unlimited: 0 gives true, 5 gives false. The onDeath case
            // below ignores the maximum.
            return m_maxEmissionCount == 0;
        case onDeath:
            return true;
        default:
            return false;
        }
    }

    // Adds one phase per created particle; both deletion forms remove one, which keeps m_phases
    // parallel to the owner's particles.
    void onParticleCreated(const FXLIB::CPSNewParticleInfo&) override { m_phases.insert(0.f); }
    void onParticleDeleted(uint32_t index) override
    {
        deletions.push_back(seeDeletion(getOwner(), index, false, 0.f));
        m_phases.remove(index);
    }
    void onParticleDeleted(uint32_t index, float time) override
    {
        deletions.push_back(seeDeletion(getOwner(), index, true, time));
        m_phases.remove(index);
    }
    void onCapacityChanged(uint32_t capacity) override
    {
        m_phases.reserve(capacity);
        m_phases.setMaxSize(capacity);
    }
    void onTargetRemoved(FXLIB::CPSLocated* group) override
    {
        // Clears the pointer directly instead of through setEmittedType, which would call back
        // into the group that is reporting the removal.
        if (group == m_emittedType)
            m_emittedType = nullptr;
        CPSLocatedBindable::onTargetRemoved(group);
    }
    void dropReferenceTo(FXLIB::CParticleSystemProcess* process) override
    {
        // Here the group has not dropped the emitter itself, so the full unlinking of
        // setEmittedType is needed.
        if (process == m_emittedType)
            setEmittedType(nullptr);
    }
    void dropAllReferences() override { setEmittedType(nullptr); }
};

// A zone whose hits are scripted: each proposal is offered to the collision
// record of its particle when that particle is tested.
class CFakeZone : public FXLIB::CPSZone
{
public:
    static inline int liveCount = 0;
    struct CProposal
    {
        uint32_t index;
        float dist;
        Util::CVector pos;
        Util::CVector speed;
    };
    // Proposals are not used up: each test offers all that are in range again until the test
    // program changes the list.
    std::vector<CProposal> proposals;
    std::vector<std::pair<FXLIB::CPSLocated*, uint32_t>> tests; // (target, first index)

    CFakeZone() { ++liveCount; }
    ~CFakeZone() override { --liveCount; }

    std::string getClassName() const override { return "CFakeZone"; }
    void serial(Util::IMStream& f) override
    {
        // The scripted proposals are not part of the stream, so a zone that was read starts with
        // none.
        CPSTargetLocatedBindable::serial(f);
        f.serial(m_bounceFactor);
        f.serial(m_collisionBehaviour);
    }
    void addTarget(FXLIB::CPSLocated* group) override
    {
        CPSTargetLocatedBindable::addTarget(group);
        // Pairs with releaseTargetData: one query when a target is added, one release when its
        // data is given back.
        group->queryCollisionInfo();
    }
    void releaseTargetData(FXLIB::CPSLocated* group) override { group->releaseCollisionInfo(); }
    void testCollisions(FXLIB::CPSLocated* target, uint32_t first, const Util::CVector*,
                        const Util::CVector*) override
    {
        tests.emplace_back(target, first);
        for (const CProposal& p : proposals)
        {
            // With first 2 and 5 particles, proposals for 2, 3 and 4 are offered. The record is
            // fetched by index alone, without naming the group. Whether a proposal wins over
            // earlier ones is left to merge.
            if (p.index >= first && p.index < target->getSize())
                FXLIB::CPSLocated::getCollisionInfo(p.index).merge(p.dist, p.pos, p.speed, this);
        }
    }
    void step(uint32_t) override {}
    void onParticleCreated(const FXLIB::CPSNewParticleInfo&) override {}
    void onParticleDeleted(uint32_t) override {}
    void onCapacityChanged(uint32_t) override {}
};

// A force that adds `impulse` to every speed of each target it is asked to
// act on.
class CFakeForce : public FXLIB::CPSForce
{
public:
    static inline int liveCount = 0;
    // Added in full at each call, without scaling by the time step, so two calls change z by -2.
    Util::CVector impulse{0.f, 0.f, -1.f};
    std::vector<FXLIB::CPSLocated*> applied;

    CFakeForce() { ++liveCount; }
    ~CFakeForce() override { --liveCount; }

    std::string getClassName() const override { return "CFakeForce"; }
    // The impulse does not travel: a force that was read has the default one again.
    void serial(Util::IMStream& f) override { CPSTargetLocatedBindable::serial(f); }
    void applyForces(FXLIB::CPSLocated* target) override
    {
        applied.push_back(target);
        for (Util::CVector& speed : target->getSpeed())
            speed += impulse;
    }
    void step(uint32_t) override {}
    void onParticleCreated(const FXLIB::CPSNewParticleInfo&) override {}
    void onParticleDeleted(uint32_t) override {}
    void onCapacityChanged(uint32_t) override {}
};

// A renderer that keeps one value per particle (its x at creation), records
// what it hears and widens the owner's box by `grow`.
class CFakeRenderer : public FXLIB::CPSParticle
{
public:
    static inline int liveCount = 0;
    std::vector<float> values;
    std::vector<uint32_t> countsAtCreation;
    std::vector<CDeletionSeen> deletions;
    std::function<void(uint32_t)> onStep;
    float grow = 0.f;

    CFakeRenderer() { ++liveCount; }
    ~CFakeRenderer() override { --liveCount; }

    std::string getClassName() const override { return "CFakeRenderer"; }
    void serial(Util::IMStream& f) override { CPSLocatedBindable::serial(f); }
    // Needs an owner, unlike hasLiveParticles, which answers false without one.
    uint32_t getTriangleCount() const override { return 2 * getOwner()->getSize(); }
    bool drawsTransparent() const override { return false; }
    bool drawsOpaque() const override { return false; }
    bool queryFlagA() const override { return false; }
    bool queryFlagB() const override { return true; }
    float queryAmount() const override { return 0.f; }
    bool hasLiveParticles() const override { return getOwner() && getOwner()->getSize() != 0; }
    bool extendBoundingBox(Util::CAABBox& box) const override
    {
        // Exactly 0 means no widening and is reported as false. With grow 2, a box from 0 to 1 on
        // an axis becomes -2 to 3.
        if (grow == 0.f)
            return false;
        box.min -= Util::CVector(grow, grow, grow);
        box.max += Util::CVector(grow, grow, grow);
        return true;
    }
    void step(uint32_t pass) override
    {
        if (onStep)
            onStep(pass);
    }
    void onParticleCreated(const FXLIB::CPSNewParticleInfo&) override
    {
        const FXLIB::CPSLocated* owner = getOwner();
        // Keeps the owner's count as seen during the call, which tells whether the new particle
        // was already counted.
        countsAtCreation.push_back(owner->getSize());
        // Reads the slot just past the counted particles: with 3 counted and 4 positions stored,
        // slot 3 is taken. When no such slot exists the value is 0.
        values.push_back(owner->getSize() < owner->getPos().getSize() ? owner->getPos()[owner->getSize()].x
                                                                      : 0.f);
    }
    void onParticleDeleted(uint32_t index) override
    {
        deletions.push_back(seeDeletion(getOwner(), index, false, 0.f));
        removeValue(index);
    }
    void onParticleDeleted(uint32_t index, float time) override
    {
        deletions.push_back(seeDeletion(getOwner(), index, true, time));
        removeValue(index);
    }
    void onCapacityChanged(uint32_t) override {}

private:
    void removeValue(uint32_t index)
    {
        if (index >= values.size())
            return;
        // The last value fills the gap: removing index 0 from (a, b, c) leaves (c, b). The values
        // match the owner's particles as long as the owner closes its gaps the same way.
        values[index] = values.back();
        values.pop_back();
    }
};

// Registers the fakes under their class names (replacing earlier entries).
inline void registerFakeClasses()
{
    // The real group class is registered next to the fakes so that a stream can create the groups
    // its bindables refer to.
    Util::registerClass("CPSLocated", []() -> Util::IStreamable* { return new FXLIB::CPSLocated; });
    Util::registerClass("CFakeEmitter", []() -> Util::IStreamable* { return new CFakeEmitter; });
    Util::registerClass("CFakeZone", []() -> Util::IStreamable* { return new CFakeZone; });
    Util::registerClass("CFakeForce", []() -> Util::IStreamable* { return new CFakeForce; });
    Util::registerClass("CFakeRenderer", []() -> Util::IStreamable* { return new CFakeRenderer; });
}

// Every fake's live count, to see that a failed read freed what it made.
inline int liveFakes()
{
    // Groups are not part of the sum, as CPSLocated is not counted here.
    return CFakeEmitter::liveCount + CFakeZone::liveCount + CFakeForce::liveCount + CFakeRenderer::liveCount;
}
} // namespace FxTest
