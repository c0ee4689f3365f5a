// The located group's serial form and the ownership check of a whole
// system's read.
//
// Group layout, version 7: version byte; the process part; name; inverse
// masses, positions, speeds, ages, time increments (value arrays); count;
// maximum; immortal byte; (below 7: 8 bytes and an obsolete array when they
// are not 0); collision users; life (has-maker byte, then the maker or the
// constant); mass (the same); (below 7: uint32); targeting bindables (count
// and pointers); (below 7: uint32 and a byte); bindables (count and
// pointers); from 2 the LOD-reduction byte; from 3 the parametric byte; from
// 4 the trigger byte and the trigger id.
#include "fxlib/ps_located.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_target_located_bindable.h"
#include "ps_scratch.h"

#include <algorithm>
#include <set>
#include <string>

namespace FXLIB
{
namespace
{
// A record of an array older tools wrote and nothing reads any more.
struct CObsoleteRecord
{
    uint32_t id = 0;
    float values[6] = {};
};

void serialElement(Util::IMStream& f, CObsoleteRecord& v)
{
    f.serial(v.id);
    // The id takes 4 bytes and the six floats 24, the 28 that serialElementSize gives for this
    // record; change both together.
    for (float& value : v.values)
        f.serial(value);
}
} // namespace

template <> constexpr uint32_t serialElementSize<CObsoleteRecord>()
{
    return 28;
}

namespace
{
uint8_t readFlagByte(Util::IMStream& f, uint8_t flags, uint8_t bit)
{
    // Handles one flag as one byte. When writing, the value comes from the flags and they return
    // unchanged. When reading, a non-zero byte sets the bit and zero clears it, leaving the others
    // alone: flags 5 with bit 4 and a zero byte give 1.
    uint8_t value = (flags & bit) ? 1 : 0;
    f.serial(value);
    return value != 0 ? static_cast<uint8_t>(flags | bit) : static_cast<uint8_t>(flags & ~bit);
}

[[noreturn]] void throwGroupFormat(const std::string& what)
{
    throw Util::EStreamFormat("CPSLocated: " + what);
}

// A list of pointers (8 bytes each at least) must fit in the bytes left.
void checkPointerCount(Util::IMStream& f, uint32_t count, const char* field)
{
    try
    {
        f.checkReadCount(count, 8);
    }
    catch (const Util::EStreamEndOfData& e)
    {
        // Rethrown as the same type with the field's name in front, so the message tells which
        // list did not fit.
        throw Util::EStreamEndOfData(std::string("CPSLocated: ") + field + ": " + e.what());
    }
}
} // namespace

void CParticleSystemProcess::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(2);
    // Works on a copy, so m_owner is assigned just when reading.
    CParticleSystem* owner = m_owner;
    CParticleSystem::serialOwnerPtr(f, owner, "CParticleSystemProcess: the owner system");
    if (f.isReading())
        m_owner = owner;
    if (version == 1)
    {
        // Version 1 holds a yes/no byte in place of the mode: non-zero reads as frameMode 0 and
        // zero as 1, so a version 1 stream cannot give mode 2.
        uint8_t world = frameMode == 1 ? 0 : 1;
        f.serial(world);
        if (f.isReading())
            frameMode = world != 0 ? 0 : 1;
    }
    else if (version >= 2)
        f.serial(frameMode);
}

void CPSLocated::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(7);
    CParticleSystemProcess::serial(f);
    std::string name = m_name;
    f.serialString(name); // tools' name: not kept when reading
    // The three helpers run in the order of the bytes in the stream. The maximum read here also
    // sizes the parametric records built further down.
    serialParticleArrays(f, version);
    serialMakers(f);
    serialBindableLists(f, version);

    if (version >= 2)
        m_flags = readFlagByte(f, m_flags, LODCountReduction);
    if (version >= 3)
    {
        const bool wasParametric = isMotionAnalytic();
        uint8_t parametric = wasParametric ? 1 : 0;
        f.serial(parametric);
        if (f.isReading() && parametric != 0)
        {
            // enableParametricMotion returns at once when the flag is set, so the flag is cleared
            // first. That rebuilds the start records from the positions and speeds just read, and
            // the bindables, already listed by now, are told of the mode.
            m_flags &= static_cast<uint8_t>(~ParametricMotion);
            enableParametricMotion();
        }
    }
    if (version >= 4)
    {
        m_flags = readFlagByte(f, m_flags, TriggerOnDeath);
        f.serial(m_triggerID);
    }
}

void CPSLocated::serialParticleArrays(Util::IMStream& f, int version)
{
    m_invMass.serial(f);
    m_pos.serial(f);
    m_speed.serial(f);
    m_time.serial(f);
    m_timeIncrement.serial(f);
    f.serial(m_size);
    f.serial(m_maxSize);
    if (f.isReading())
    {
        // Every per-particle loop trusts these: the arrays must hold exactly
        // count entries within the maximum, as the system writes them.
        if (m_size > m_maxSize || m_maxSize > maxLocatedSize)
            throwGroupFormat("count " + std::to_string(m_size) + " and maximum " + std::to_string(m_maxSize) +
                             " out of bounds");
        // A later loop to m_size indexes these arrays together, so one shorter array would be read
        // past its end.
        const uint32_t sizes[] = {m_invMass.getSize(), m_pos.getSize(), m_speed.getSize(), m_time.getSize(),
                                  m_timeIncrement.getSize()};
        for (uint32_t size : sizes)
        {
            if (size != m_size)
                throwGroupFormat("a particle array holds " + std::to_string(size) +
                                 " entries for a count of " + std::to_string(m_size));
        }
        auto takeMax = [this](auto& array)
        {
            // The arrays were read with just their current entries; this gives them room up to the
            // group's maximum, so that new particles can be inserted.
            array.reserve(m_maxSize);
            array.setMaxSize(m_maxSize);
        };
        takeMax(m_invMass);
        takeMax(m_pos);
        takeMax(m_speed);
        takeMax(m_time);
        takeMax(m_timeIncrement);
        // The stored ages are read to keep the stream in step and then dropped: the particles
        // start again at age 0 with the time increments they were saved with.
        for (float& age : m_time)
            age = 0.f;
    }

    m_flags = readFlagByte(f, m_flags, Immortal);
    if (version < 7)
    {
        // Non-zero means that an array follows. It is read into a temporary and thrown away,
        // because the fields after it would otherwise be taken from the wrong bytes.
        int64_t obsolete = 0;
        f.serial(obsolete);
        if (obsolete != 0)
        {
            CPSValueArray<CObsoleteRecord> records;
            records.serial(f);
        }
    }

    uint32_t collisionUsers = m_collisionUsers;
    f.serial(collisionUsers);
    if (f.isReading())
    {
        m_collisionUsers = collisionUsers;
        // The next positions are not in the stream. The buffer exists when the group has collision
        // users, and the integration step takes its presence as the sign to test collisions, so it
        // must match the count just read.
        m_nextPos.reset();
        if (collisionUsers != 0)
        {
            m_nextPos = std::make_unique<CPSValueArray<Util::CVector>>();
            m_nextPos->reserve(m_maxSize);
            m_nextPos->setMaxSize(m_maxSize);
            m_nextPos->resize(m_size);
        }
    }
}

void CPSLocated::serialMakers(Util::IMStream& f)
{
    if (f.isReading())
    {
        // The old makers are freed and nulled before anything new is read, so a read that throws
        // leaves null pointers and not pointers to freed objects.
        delete m_lifeMaker;
        m_lifeMaker = nullptr;
        delete m_massMaker;
        m_massMaker = nullptr;
    }
    auto serialMaker = [&f](CPSAttribMaker<float>*& maker, float& constant)
    {
        // The byte decides what follows: a maker, or the constant. When reading, the byte from the
        // stream replaces the local value, so the branch follows the data. With a maker the
        // constant is not in the stream and keeps its present value.
        uint8_t hasMaker = maker ? 1 : 0;
        f.serial(hasMaker);
        if (hasMaker != 0)
            f.serialOwnedPtr(maker);
        else
            f.serial(constant);
    };
    serialMaker(m_lifeMaker, m_initialLife);
    serialMaker(m_massMaker, m_initialMass);
}

void CPSLocated::serialBindableLists(Util::IMStream& f, int version)
{
    if (version < 7)
    {
        // Older versions have four bytes here that must be consumed to reach the count.
        uint32_t unused = 0;
        f.serial(unused);
    }

    uint32_t count = static_cast<uint32_t>(m_targetingBindables.size());
    f.serial(count);
    if (f.isWriting())
    {
        for (CPSLocatedBindable* bindable : m_targetingBindables)
            f.serialPtr(bindable);
    }
    else
    {
        // Checked before the loop, so a damaged count fails here at once: a count of 1000 needs at
        // least 8000 bytes left.
        checkPointerCount(f, count, "targeting bindables");
        m_targetingBindables.clear();
        for (uint32_t i = 0; i < count; ++i)
        {
            // Null pointers are skipped, so the list may end up shorter than the stored count.
            CPSLocatedBindable* bindable = nullptr;
            f.serialPtr(bindable);
            if (bindable)
                addTargetingBindable(bindable);
        }
    }

    if (version < 7)
    {
        // Five more bytes, a uint32 and a byte, that versions below 7 have between the two lists.
        uint32_t unused = 0;
        uint8_t unusedByte = 0;
        f.serial(unused);
        f.serial(unusedByte);
    }

    count = static_cast<uint32_t>(m_bindables.size());
    f.serial(count);
    if (f.isWriting())
    {
        for (CPSLocatedBindable* bindable : m_bindables)
            f.serialPtr(bindable);
        return;
    }
    checkPointerCount(f, count, "bindables");
    for (CPSLocatedBindable* bindable : m_bindables)
    {
        // Gives the user-matrix count back to the system while the bindable's owner can still be
        // reached; the delete follows.
        bindable->prepareForDeletion();
        delete bindable;
    }
    m_bindables.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        // Listed once read; a failing read is freed from the stream's table.
        CPSLocatedBindable* bindable = nullptr;
        f.serialPtr(bindable);
        if (bindable)
            m_bindables.push_back(bindable);
    }
}

// --- ownership of a whole read ---------------------------------------------------

void CPSLocated::checkReadOwnership(Util::IMStream& f, CParticleSystem* system)
{
    // Throws unless the objects read form one consistent tree: one system, its processes listed
    // once, and every bindable in the list of the group it names as owner. Without this, deleting
    // the system could free an object twice or leave one behind. The object tables of the stream
    // are compared with the lists in both directions.
    const std::vector<CParticleSystem*> systems = f.recordedObjectsOf<CParticleSystem>();
    for (CParticleSystem* other : systems)
    {
        if (other != system)
            throw Util::EStreamFormat("CParticleSystem: a process refers to a second system");
    }
    std::set<CParticleSystemProcess*> listed;
    for (CParticleSystemProcess* process : system->m_processes)
    {
        // insert reports false for a pointer already in the set, which is how a second listing
        // shows.
        if (!listed.insert(process).second)
            throw Util::EStreamFormat("CParticleSystem: a process is listed twice");
    }
    for (CPSLocated* group : f.recordedObjectsOf<CPSLocated>())
    {
        // The opposite direction: a group that was read, through some pointer, but that the system
        // does not list would have nobody to delete it.
        if (!listed.count(group))
            throw Util::EStreamFormat("CParticleSystem: a group is not in the process list");
    }
    std::set<CPSLocatedBindable*> owned;
    for (CParticleSystemProcess* process : system->m_processes)
    {
        CPSLocated* group = dynamic_cast<CPSLocated*>(process);
        // Processes that are not located groups have no bindable lists to check.
        if (!group)
            continue;
        for (CPSLocatedBindable* bindable : group->m_bindables)
        {
            // The set is shared by all groups, so this catches a bindable listed twice in one
            // group as well as one listed by two groups.
            if (!owned.insert(bindable).second)
                throw Util::EStreamFormat("CPSLocated: a bindable is listed twice");
            // The list and the owner pointer must agree, because deletion follows the list while
            // system lookups follow the pointer.
            if (bindable->getOwner() != group)
                throw Util::EStreamFormat(
                    "CPSLocated: a bindable is listed by a group that is not its owner");
        }
    }
    for (CPSLocatedBindable* bindable : f.recordedObjectsOf<CPSLocatedBindable>())
    {
        if (!owned.count(bindable))
            throw Util::EStreamFormat("CPSLocated: a bindable is in no group's list");
    }
    // A group's targeting list names the bindables that act on it; one that
    // does not would be left dangling there when it is deleted.
    for (CParticleSystemProcess* process : system->m_processes)
    {
        CPSLocated* group = dynamic_cast<CPSLocated*>(process);
        if (!group)
            continue;
        for (CPSLocatedBindable* bindable : group->m_targetingBindables)
        {
            // What counts as acting on the group depends on the type: a target bindable must have
            // it among its targets, an emitter must emit into it. A bindable of another type fails
            // the check.
            bool targets = false;
            if (const auto* target = dynamic_cast<const CPSTargetLocatedBindable*>(bindable))
            {
                for (uint32_t k = 0; k < target->getNumTargets() && !targets; ++k)
                    targets = target->getTarget(k) == group;
            }
            else if (const auto* emitter = dynamic_cast<const CPSEmitter*>(bindable))
                targets = emitter->getEmittedType() == group;
            if (!targets)
                throw Util::EStreamFormat("CPSLocated: a targeting bindable does not act on the group");
        }
    }
}

void CPSLocated::discardRead(Util::IMStream& f, CParticleSystem* system) noexcept
{
    // Frees what a failed read has built. The same object may be known to the stream, to a list,
    // or to both, so the pointers are gathered first, the links cut next and the objects deleted
    // last. The system passed in survives, emptied of its processes.
    const std::vector<CParticleSystem*> systems = f.recordedObjectsOf<CParticleSystem>();
    const std::vector<CPSLocated*> groups = f.recordedObjectsOf<CPSLocated>();
    const std::vector<CPSLocatedBindable*> bindables = f.recordedObjectsOf<CPSLocatedBindable>();

    // 1. Cut every link between objects, so that no destructor below reaches
    // an object already gone.
    for (CPSLocatedBindable* bindable : bindables)
        bindable->dropAllReferences();
    // Without an owner, the bindable's destructor finds no system and does not try to unregister
    // its external ID.
    for (CPSLocatedBindable* bindable : bindables)
        bindable->setOwnerRaw(nullptr);
    for (CPSLocated* group : groups)
    {
        group->m_targetingBindables.clear();
        group->m_integrableForces.clear();
        group->setOwnerRaw(nullptr);
    }
    std::vector<CParticleSystemProcess*> processes;
    for (CParticleSystem* s : systems)
    {
        // Copied before clearing, because step 2 still needs these lists to find groups that the
        // stream did not record.
        processes.insert(processes.end(), s->m_processes.begin(), s->m_processes.end());
        s->m_processes.clear();
        s->m_externalIDs.clear();
        s->m_userMatrixBlock.reset();
    }
    // The system given may be missing from the stream's table, for instance when the read failed
    // early; it then gets the same treatment here.
    if (std::find(systems.begin(), systems.end(), system) == systems.end())
    {
        processes.insert(processes.end(), system->m_processes.begin(), system->m_processes.end());
        system->m_processes.clear();
        system->m_externalIDs.clear();
        system->m_userMatrixBlock.reset();
    }

    // 2. Each bindable is deleted once: by the first group listing it, or
    // alone when no group does.
    std::set<CPSLocatedBindable*> listed;
    // Starts from the recorded groups and adds listed ones not yet there, so that each pointer
    // appears once and is deleted once.
    std::vector<CPSLocated*> allGroups = groups;
    for (CParticleSystemProcess* process : processes)
    {
        CPSLocated* group = dynamic_cast<CPSLocated*>(process);
        if (group && std::find(allGroups.begin(), allGroups.end(), group) == allGroups.end())
            allGroups.push_back(group);
    }
    for (CPSLocated* group : allGroups)
    {
        std::vector<CPSLocatedBindable*> kept;
        for (CPSLocatedBindable* bindable : group->m_bindables)
        {
            // If groups A and B both list a bindable, A keeps it and B's entry is dropped, as are
            // null entries.
            if (bindable && listed.insert(bindable).second)
                kept.push_back(bindable);
        }
        group->m_bindables.swap(kept);
    }
    for (CPSLocatedBindable* bindable : bindables)
    {
        // In no group's list, so no group will free it.
        if (!listed.count(bindable))
            delete bindable;
    }
    for (CPSLocated* group : allGroups)
        delete group;
    for (CParticleSystem* s : systems)
    {
        // The caller still holds this system, so it is left alive.
        if (s != system)
            delete s;
    }
}
} // namespace FXLIB
