// The sub-step operations of a located group: creation (now or at the end of
// the sub-step), ageing, integration, collisions, batched deletion, the LOD
// count reduction and closed-form motion. Hot loops stay flat and allocate
// nothing once the arrays have their capacity.
#include "fxlib/ps_located.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_math.h"
#include "fxlib/ps_zone.h"
#include "ps_scratch.h"
#include "util/rand15.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace FXLIB
{
namespace PSScratch
{
std::vector<uint32_t>& killList()
{
    // One list serves all groups, and its entries are bare particle indices. It must therefore be
    // emptied by removeDeadParticles before another group starts to queue. Clearing it keeps the
    // capacity for the next use.
    static std::vector<uint32_t> list;
    return list;
}
std::vector<int32_t>& killIndex()
{
    // Maps a particle index to its place in the kill list, or -1 when it is not queued. With a
    // kill list of 4 and 9, entry 4 holds 0 and entry 9 holds 1.
    static std::vector<int32_t> table;
    return table;
}
std::deque<CPSCollisionInfo>& collisionTable()
{
    // A deque, because records are linked by address: adding at its end leaves existing records
    // where they are, while a growing vector could move them and break the chain.
    static std::deque<CPSCollisionInfo> table;
    return table;
}
CPSCollisionInfo*& hitListHead()
{
    // Start of the chain of records that have a hit, so that walking or resetting hits costs
    // nothing for particles without one.
    static CPSCollisionInfo* head = nullptr;
    return head;
}
std::vector<Util::CVector>& spawnPositions()
{
    static std::vector<Util::CVector> positions;
    return positions;
}
} // namespace PSScratch

namespace
{
// Stands in for 1 / lifetime when the lifetime is 0: the age then passes 1 after a ten-millionth
// of a second.
constexpr float lifeZeroIncrement = 1.0e7f;

void growKillIndex(uint32_t size)
{
    std::vector<int32_t>& table = PSScratch::killIndex();
    // Just the added entries become -1; the existing ones keep their places in the kill list.
    if (table.size() < size)
        table.resize(size, -1);
}

void growSpawnPositions(uint32_t size)
{
    std::vector<Util::CVector>& positions = PSScratch::spawnPositions();
    if (positions.size() < size)
        positions.resize(size);
}
} // namespace

// --- collision records ----------------------------------------------------

void CPSCollisionInfo::merge(float distance, const Util::CVector& pos, const Util::CVector& speed,
                             CPSZone* zone)
{
    // A distance of -1 marks a record without a hit. The first hit links the record into the
    // chain, and later ones replace it when strictly nearer: hits at 0.8, 0.3 and 0.5 leave 0.3.
    // Linking again on a later hit would turn the chain into a loop.
    if (dist == -1.f)
    {
        next = PSScratch::hitListHead();
        PSScratch::hitListHead() = this;
    }
    else if (!(distance < dist))
        return;
    dist = distance;
    newPos = pos;
    newSpeed = speed;
    collisionZone = zone;
}

void CPSLocated::resetCollisions(uint32_t count)
{
    CPSCollisionInfo*& head = PSScratch::hitListHead();
    for (CPSCollisionInfo* record = head; record;)
    {
        // Saved before the link is cleared, or the rest of the chain would be lost.
        CPSCollisionInfo* next = record->next;
        record->dist = -1.f;
        record->next = nullptr;
        record = next;
    }
    head = nullptr;
    std::deque<CPSCollisionInfo>& table = PSScratch::collisionTable();
    while (table.size() < count)
    {
        CPSCollisionInfo record;
        // A record's index equals its place in the table, which lets updateCollisions go from a
        // chained record back to its particle.
        record.index = static_cast<uint32_t>(table.size());
        table.push_back(record);
    }
}

CPSCollisionInfo& CPSLocated::getCollisionInfo(uint32_t index)
{
    std::deque<CPSCollisionInfo>& table = PSScratch::collisionTable();
    assert(index < table.size());
    return table[index];
}

// --- creation -----------------------------------------------------------------

Util::CVector CPSLocated::convertSpawnPosition(const CPSSpawnRequest& request) const
{
    // The position is given in the emitting group's frame; without an emitter it is taken to be in
    // this group's frame already and returned as it is.
    const int32_t source =
        request.info.emitterLocated ? request.info.emitterLocated->getFrameMode() : frameMode;
    const CParticleSystem* system = getOwner();
    if (source == frameMode || !system)
        return request.pos;
    const float t = request.timeOffset;
    // Converts by way of world space, from the source frame to world and then to this group's
    // frame. The offsets are those for the request's time offset, so a moving system places the
    // particle where it was at the emission instant. Modes 0 and 2 use the system and user
    // matrices; other values mean world. Going back, the offset is subtracted before the inverse
    // matrix is applied.
    Util::CVector world;
    switch (source)
    {
    case 0:
        world = system->getSysMat() * request.pos + system->getSystemPosOffsetAt(t);
        break;
    case 2:
        world = *system->getUserMatrix() * request.pos + system->getUserPosOffsetAt(t);
        break;
    default:
        world = request.pos;
        break;
    }
    switch (frameMode)
    {
    case 0:
        return system->getInvertedSysMat() * (world - system->getSystemPosOffsetAt(t));
    case 2:
        return system->getInvertedUserMatrix() * (world - system->getUserPosOffsetAt(t));
    default:
        return world;
    }
}

int32_t CPSLocated::createElement(const CPSSpawnRequest& request, bool emitOnce, float elapsed)
{
    CParticleSystem* system = getOwner();
    // A full group either grows or returns -1 with nothing inserted. The hard maximum stops growth
    // even when the system allows it.
    if (m_size >= m_maxSize)
    {
        const bool mayGrow =
            system && (system->getFlagsB() & CParticleSystem::AutoGrowLocated) && m_maxSize < maxLocatedSize;
        if (!mayGrow)
            return -1;
        const uint32_t oldMax = m_maxSize;
        // The first call asks for room up to a power of two, the second sets the maximum to one
        // more than before. From a maximum of 5, the calls are resize(8) and then resize(6).
        resize(std::min(nextPowerOfTwo(oldMax + 1), maxLocatedSize));
        resize(oldMax + 1);
        growSpawnPositions(oldMax + 1);
    }

    // 2-3: position and speed in this group's frame.
    const Util::CVector pos = convertSpawnPosition(request);
    Util::CVector speed = request.speed;
    // The speed has its own frame, which need not be the emitter's frame used for the position.
    if (request.speedFrameMode != frameMode && system)
        speed = system->getConversionMatrix(frameMode, request.speedFrameMode)->m * speed;
    // The new particle's index in every per-particle array. m_size is raised further down, after
    // the bindables have added their state, so callbacks before that still see the old count.
    const uint32_t index = m_size;
    m_pos.insert(pos);
    m_speed.insert(speed);

    // 4: inverse mass.
    const bool fromEmitter = request.info.emitterLocated != nullptr;
    // The makers compute from the emitter's data, so a particle created without an emitter takes
    // the constant, here and for the lifetime below.
    const float mass =
        (m_massMaker && fromEmitter) ? m_massMaker->valueForNewParticle(request.info) : m_initialMass;
    m_invMass.insert(1.f / mass);

    // 5: where the particle was emitted, for the collisions of new particles.
    if (CParticleSystem::insideSimLoop)
    {
        growSpawnPositions(index + 1);
        // Stored by particle index and before step 7 adds the movement since emission, so that a
        // collision test can cover the particle's whole path.
        PSScratch::spawnPositions()[index] = pos;
    }

    // 6: age and its increment.
    const float emissionRatio = CParticleSystem::emissionRatio;
    if (isImmortal())
    {
        // Immortal particles count their age in seconds; the others use a fraction of their
        // lifetime, reaching 1 at death.
        m_time.insert(emissionRatio * request.timeOffset);
        m_timeIncrement.insert(m_initialLife != 0.f ? 1.f / m_initialLife : 1.f);
    }
    else
    {
        const float lifetime =
            (m_lifeMaker && fromEmitter) ? m_lifeMaker->valueForNewParticle(request.info) : m_initialLife;
        const float increment = lifetime != 0.f ? 1.f / lifetime : lifeZeroIncrement;
        // The particle has already lived for the time offset. With a lifetime of 2 s, an offset of
        // 0.1 and a ratio of 1, the increment is 0.5 and the starting age 0.05.
        m_time.insert(increment * request.timeOffset * emissionRatio);
        m_timeIncrement.insert(increment);
    }

    // 7: start record, or the move done since the emission instant.
    if (isMotionAnalytic())
    {
        CPSParametricInfo info;
        info.startPos = pos;
        info.startSpeed = speed;
        const float systemDate = system ? system->getSystemDate() : 0.f;
        // The emission instant, counted back from the end of the step: with a system date of 3.0,
        // a step of 0.1, an offset of 0.04 and a ratio of 1, the start date is 3.06. Closed-form
        // motion works from this date, so the position is not moved here.
        info.startDate = systemDate + CParticleSystem::emissionStep - emissionRatio * request.timeOffset;
        m_parametricInfos.insert(info);
    }
    else
        m_pos[index] += speed * request.timeOffset;

    // 8: the bindables add their own state; emitters start their phase at
    // the emission instant.
    const float phaseShift = std::max(0.f, elapsed - request.timeOffset);
    for (CPSLocatedBindable* bindable : m_bindables)
    {
        bindable->onParticleCreated(request.info);
        if (bindable->getKind() == PSEmitter)
        {
            CPSValueArray<float>& phases = static_cast<CPSEmitter*>(bindable)->getPhases();
            if (index < phases.getSize())
                phases[index] -= phaseShift;
        }
    }

    // 10-11.
    if (m_nextPos)
        m_nextPos->insert(pos);
    ++m_size;

    // 9, after the count is raised: the new particle's `once` emitters fire
    // from it (and only from it).
    if (emitOnce)
    {
        // The bursts come last because they emit from this particle, which must be complete and
        // counted by then.
        for (CPSLocatedBindable* bindable : m_bindables)
        {
            if (bindable->getKind() != PSEmitter)
                continue;
            CPSEmitter* emitter = static_cast<CPSEmitter*>(bindable);
            if (emitter->getEmissionType() == CPSEmitter::once)
                emitter->emitBurst(index, 1);
        }
    }
    return static_cast<int32_t>(index);
}

int32_t CPSLocated::newElement(const Util::CVector& pos, const Util::CVector& speed, CPSLocated* emitter,
                               uint32_t emitterIndex, int32_t speedFrameMode, bool emitOnce)
{
    // Creates the particle at once. Its time offset is 0, so it starts with age 0 and no movement;
    // the result is its index, or -1 when the group is full and may not grow.
    CPSSpawnRequest request;
    request.info.emitterLocated = emitter;
    if (emitter)
    {
        request.info.pos = emitter->m_pos[emitterIndex];
        request.info.speed = emitter->m_speed[emitterIndex];
        request.info.invMass = emitter->m_invMass[emitterIndex];
        request.info.age = emitter->m_time[emitterIndex];
    }
    request.pos = pos;
    request.speed = speed;
    request.speedFrameMode = speedFrameMode;
    request.timeOffset = 0.f;
    return createElement(request, emitOnce, 0.f);
}

void CPSLocated::postNewElement(const Util::CVector& pos, const Util::CVector& speed, CPSLocated* emitter,
                                uint32_t emitterIndex, int32_t speedFrameMode, float timeOffset)
{
    // Queues the particle for processSpawnRequests in place of creating it now. The emitter's
    // state is taken at this moment, and requests from an emitter that was already dead at the
    // emission instant are dropped.
    const float emissionRatio = CParticleSystem::emissionRatio;
    CPSSpawnRequest request;
    request.info.emitterLocated = emitter;
    if (emitter)
    {
        // 1: the emitting particle's age at the emission instant.
        float age = emitter->m_time[emitterIndex];
        if (!emitter->isImmortal())
        {
            if (emitter->m_lifeMaker)
            {
                age -= timeOffset * emissionRatio * emitter->m_timeIncrement[emitterIndex];
                if (age >= 1.f)
                    return;
            }
            else
            {
                const float life = emitter->m_initialLife;
                // With a life of 2 s, an age of 1.02 and an offset of 0.1 at ratio 1, the emitter
                // was 1.94 s old and still emits, with age 0.97. With an offset of 0.01 it was
                // 2.03 s old and the request is dropped.
                const float seconds = age * life - timeOffset * emissionRatio;
                if (!(life > seconds))
                    return;
                // A constant life of 0 keeps the value in seconds, since dividing by it is not
                // possible.
                age = life != 0.f ? seconds / life : seconds;
            }
        }
        // 2: nothing is emitted from behind a surface the emitter bounced on.
        if (emitter->m_nextPos && emitterIndex < PSScratch::collisionTable().size())
        {
            // After integrateSingle, m_pos holds the unclipped end of the move until
            // updateCollisions corrects it. The vector from the hit point to it therefore points
            // through the surface, and a positive dot product puts the new particle on that far
            // side.
            const CPSCollisionInfo& hit = PSScratch::collisionTable()[emitterIndex];
            if (hit.dist != -1.f &&
                Util::dot(pos - hit.newPos, emitter->m_pos[emitterIndex] - hit.newPos) > 0.f)
                return;
        }
        request.info.pos = emitter->m_pos[emitterIndex];
        request.info.speed = emitter->m_speed[emitterIndex];
        request.info.invMass = emitter->m_invMass[emitterIndex];
        request.info.age = age;
    }

    // 3: a full list (or a group at the hard maximum) takes nothing more.
    CParticleSystem::CSpawnVect& list = CParticleSystem::getSpawnList(getIndex());
    const CParticleSystem* system = getOwner();
    const bool mayGrow = system && (system->getFlagsB() & CParticleSystem::AutoGrowLocated);
    // Automatic growth lifts the limit of the list but not the hard maximum of the group.
    if ((!mayGrow && list.requests.size() >= list.maxSize) || m_maxSize >= maxLocatedSize)
        return;

    request.pos = pos;
    request.speed = speed;
    request.speedFrameMode = speedFrameMode;
    request.timeOffset = timeOffset;
    list.requests.push_back(request);
}

void CPSLocated::processSpawnRequests()
{
    CParticleSystem::CSpawnVect& list = CParticleSystem::getSpawnList(getIndex());
    if (list.requests.empty())
        return;
    const CParticleSystem* system = getOwner();
    size_t taken = list.requests.size();
    if (!(system && (system->getFlagsB() & CParticleSystem::AutoGrowLocated)))
    {
        growSpawnPositions(m_maxSize);
        // Takes as many as there are free places: a maximum of 100 with 97 particles and 5
        // requests takes 3. The comparison keeps the unsigned subtraction from wrapping.
        taken = std::min<size_t>(taken, m_maxSize > m_size ? m_maxSize - m_size : 0);
    }
    for (size_t k = 0; k < taken; ++k)
    {
        const int32_t index = createElement(list.requests[k], false, CParticleSystem::integrationStep);
        if (index < 0)
            continue;
        // A short-lived particle may have reached the end of its life between its emission and the
        // end of the step. It is created all the same, so that its deletion goes through the usual
        // path and the bindables hear of both.
        if (!isImmortal() && m_time[static_cast<uint32_t>(index)] >= 1.f)
            queueForDeletion(static_cast<uint32_t>(index));
    }
    // Also drops the requests that found no place; they are not carried over to the next step.
    list.requests.clear();
}

// --- ageing and integration -----------------------------------------------------

void CPSLocated::queueForDeletion(uint32_t index)
{
    growKillIndex(index + 1);
    int32_t& entry = PSScratch::killIndex()[index];
    if (entry != -1)
        return; // already queued: deleting it twice would delete another particle
    std::vector<uint32_t>& list = PSScratch::killList();
    // The list size before the push is the place the index is about to get.
    entry = static_cast<int32_t>(list.size());
    list.push_back(index);
}

void CPSLocated::updateLife()
{
    // Adds one step to the ages and queues the particles that reach 1. Nothing is deleted here, so
    // indices stay valid during the loops.
    if (m_size == 0)
        return;
    const float emissionStep = CParticleSystem::emissionStep;
    float* age = m_time.data();
    if (isImmortal())
    {
        addToAll(age, emissionStep, m_size);
        return;
    }
    if (m_lifeMaker)
    {
        const float* increment = m_timeIncrement.data();
        for (uint32_t i = 0; i < m_size; ++i)
        {
            // Each particle has its own lifetime, so its own increment turns the step into a
            // fraction of it.
            age[i] += emissionStep * increment[i];
            if (age[i] >= 1.f)
                queueForDeletion(i);
        }
        return;
    }
    if (m_initialLife == 0.f)
    {
        // A constant lifetime of 0 kills every particle in the step, whatever its age.
        for (uint32_t i = 0; i < m_size; ++i)
            queueForDeletion(i);
        return;
    }
    const float inc = emissionStep / m_initialLife;
    const float systemDate = getOwner() ? getOwner()->getSystemDate() : 0.f;
    // When the system is still much younger than the lifetime, no particle can have reached its
    // end and the per-particle test is skipped. With a life of 10, a step of 0.1 and a date of 2,
    // 9.9 is above 2.12 and the ages are just added to; at date 9.9 the limit is 10.02 and the
    // ages are tested.
    if (m_initialLife - emissionStep > 2.f * inc + systemDate + 0.1f)
    {
        addToAll(age, inc, m_size);
        return;
    }
    for (uint32_t i = 0; i < m_size; ++i)
    {
        age[i] += inc;
        if (age[i] >= 1.f)
            queueForDeletion(i);
    }
}

void CPSLocated::integrateSingle()
{
    const float step = CParticleSystem::integrationStep;
    if (m_nextPos)
    {
        if (m_nextPos->getSize() != m_size)
            m_nextPos->resize(m_size);
        // The vectors are handled as one flat run of floats, three per particle, which relies on a
        // vector being exactly x, y and z.
        addScaledVectors(&m_nextPos->data()->x, &m_pos.data()->x, &m_speed.data()->x, step, 3 * m_size);
        // Needs both the old and the new positions, so it comes before the swap. The swap then
        // makes the new positions current without copying, and m_nextPos is left with the old
        // ones.
        computeCollisions(0, m_pos.data(), m_nextPos->data());
        m_pos.swap(*m_nextPos);
        return;
    }
    float* pos = &m_pos.data()->x;
    addScaledVectors(pos, pos, &m_speed.data()->x, step, 3 * m_size);
}

void CPSLocated::processEmitters(uint32_t firstIndex, bool newOnly)
{
    const CParticleSystem* system = getOwner();
    // A group without a system is treated as being on its first step.
    const bool firstStep = !system || system->getSystemDate() == 0.f;
    for (CPSLocatedBindable* bindable : m_bindables)
    {
        if (bindable->getKind() != PSEmitter || !bindable->isActive())
            continue;
        CPSEmitter* emitter = static_cast<CPSEmitter*>(bindable);
        // Fires a burst requested by a death trigger, whatever the emission type, before the
        // emitter's usual work.
        emitter->processPendingBurst();
        switch (emitter->getEmissionType())
        {
        case CPSEmitter::regular:
            emitter->stepRegularEmission(firstIndex);
            break;
        case CPSEmitter::once:
            // Once-emitters run on the system's first step, or when the caller passes newOnly.
            if (firstStep || newOnly)
                emitter->stepOnceEmission(firstIndex);
            break;
        default:
            break;
        }
    }
}

void CPSLocated::applyForces()
{
    // A force may leave the list while acting (it never should): walk a copy.
    const std::vector<CPSLocatedBindable*> targeting = m_targetingBindables;
    for (CPSLocatedBindable* bindable : targeting)
    {
        if (bindable->getKind() == PSForce)
            static_cast<CPSForce*>(bindable)->applyForces(this);
    }
}

void CPSLocated::computeCollisions(uint32_t firstIndex, const Util::CVector* oldPos,
                                   const Util::CVector* newPos)
{
    const std::vector<CPSLocatedBindable*> targeting = m_targetingBindables;
    for (CPSLocatedBindable* bindable : targeting)
    {
        if (bindable->getKind() == PSZone)
            static_cast<CPSZone*>(bindable)->testCollisions(this, firstIndex, oldPos, newPos);
    }
}

// --- collisions -------------------------------------------------------------

float CPSLocated::getTimeToNextStep(uint32_t index, float ageInSeconds) const
{
    const CPSCollisionInfo& hit = PSScratch::collisionTable()[index];
    const float speed = hit.newSpeed.norm();
    // Without speed no travel time can be worked out, and the division below would fail.
    if (speed == 0.f)
        return 0.f;
    const float emissionStep = CParticleSystem::emissionStep;
    const float b = emissionStep > ageInSeconds ? emissionStep - ageInSeconds : 0.f;
    const float ratio = CParticleSystem::emissionRatio;
    // Time left in the step after the hit: the step, less the part before the particle existed,
    // less the travel time to the hit. With both steps 0.1, an age of 0.06, a ratio of 1, a
    // distance of 0.2 and a speed of 10, that is 0.1 - 0.04 - 0.02 = 0.04. Rounding below zero is
    // cut to 0.
    const float result =
        CParticleSystem::integrationStep - (ratio != 0.f ? b / ratio : 0.f) - hit.dist / speed;
    return std::max(0.f, result);
}

void CPSLocated::updateCollisions()
{
    const float emissionRatio = CParticleSystem::emissionRatio;
    for (CPSCollisionInfo* hit = PSScratch::hitListHead(); hit; hit = hit->next)
    {
        const uint32_t i = hit->index;
        // The records are indexed by particle, so one past the current count has no particle to
        // correct.
        if (i >= m_size || hit->dist == -1.f)
            continue;
        float ageSeconds = m_time[i];
        if (!isImmortal())
        {
            const float age = m_time[i];
            const float speed = m_speed[i].norm();
            const float travelled = speed != 0.f ? hit->dist / speed : 0.f;
            if (age >= 1.f && age / m_timeIncrement[i] - travelled * emissionRatio >= 1.f)
            {
                hit->dist = -1.f; // dead before the hit
                continue;
            }
            ageSeconds = m_lifeMaker ? age / m_timeIncrement[i] : age * m_initialLife;
        }
        m_pos[i] = hit->newPos;
        // Gives the particle its speed after the bounce and leaves the incoming speed in the
        // record. The swap must come before getTimeToNextStep, which divides the distance to the
        // hit by the speed in the record.
        std::swap(m_speed[i], hit->newSpeed);
        const float timeLeft = getTimeToNextStep(i, ageSeconds);
        for (CPSLocatedBindable* bindable : m_bindables)
            bindable->onParticleBounced(i, timeLeft);
        // Mortal particles with an age of 1 or more are left out here; updateLife queues those
        // itself.
        if (hit->collisionZone && hit->collisionZone->destroysParticles() &&
            (isImmortal() || m_time[i] < 1.f))
            queueForDeletion(i);
    }
}

// --- deletion -------------------------------------------------------------------

void CPSLocated::fixKillIndex(uint32_t last, uint32_t freed)
{
    // Deletion fills the freed place with the last particle, so a queued last particle must be
    // found under its new index. With 10 particles and a kill list of 3 and 9, deleting 3 moves
    // particle 9 there: the second list entry becomes 3, table entry 3 becomes 1 and entry 9
    // becomes -1.
    std::vector<int32_t>& table = PSScratch::killIndex();
    growKillIndex(std::max(last, freed) + 1);
    // The last particle itself was deleted, so nothing has moved.
    if (last == freed)
    {
        table[freed] = -1;
        return;
    }
    const int32_t entry = table[last];
    table[freed] = entry;
    if (entry != -1)
        PSScratch::killList()[static_cast<uint32_t>(entry)] = freed;
    table[last] = -1;
}

void CPSLocated::removeDeadParticles()
{
    std::vector<uint32_t>& list = PSScratch::killList();
    // Turns seconds of ageing into seconds of movement, as the two steps can differ; 1 is used
    // when the ageing step is 0.
    const float d = CParticleSystem::emissionStep != 0.f
                        ? CParticleSystem::integrationStep / CParticleSystem::emissionStep
                        : 1.f;
    const CParticleSystem* system = getOwner();
    for (size_t k = 0; k < list.size(); ++k)
    {
        const uint32_t i = list[k];
        if (i >= m_size)
            continue;
        // Taken before the deletion lowers m_size, because fixKillIndex needs the index the moved
        // particle came from.
        const uint32_t last = m_size - 1;
        float time = 0.f;
        const bool hasHit = m_nextPos && i < PSScratch::collisionTable().size() &&
                            PSScratch::collisionTable()[i].dist != -1.f;
        if (!isImmortal())
        {
            const float age = m_time[i];
            // How far the age has overshot its end. With a life of 2 s, an age of 1.05 means 0.1 s
            // too much.
            const float excess = age - 1.f;
            const float seconds = m_lifeMaker ? excess / m_timeIncrement[i] : excess * m_initialLife;
            if (m_nextPos && !hasHit)
            {
                if (age > 1.f)
                {
                    // Takes the particle back along its speed to where it died, so that whatever
                    // the bindables do on its death happens there.
                    m_pos[i] -= m_speed[i] * (seconds * d);
                    // Just under 1, because postNewElement refuses to emit from a particle whose
                    // age has reached 1.
                    m_time[i] = 0.9999f;
                    time = seconds;
                }
            }
            else if (m_nextPos)
            {
                const float ageSeconds = m_lifeMaker ? age / m_timeIncrement[i] : age * m_initialLife;
                time = getTimeToNextStep(i, ageSeconds);
                const float life = m_initialLife != 0.f ? m_initialLife : 1.f;
                // Winds the age back to the moment of the hit by taking off the time that was left
                // after it; the next line keeps the result between 0 and 1.
                float newAge = m_lifeMaker ? age - time * m_timeIncrement[i] : age - time / life;
                m_time[i] = std::min(1.f, std::max(0.f, newAge));
            }
            else if (isMotionAnalytic())
            {
                if (age > 1.f)
                {
                    // The date of death on the system's clock: with a date of 5, a step of 0.1 and
                    // 0.03 s too much, 5.07. The position is computed for that date, since
                    // integrable forces may curve the path and stepping back along the speed would
                    // miss it.
                    const float date =
                        CParticleSystem::emissionStep + (system ? system->getSystemDate() : 0.f) - seconds;
                    computeParametricPos(date, 0.f, 1, i, &m_pos[i], sizeof(Util::CVector));
                    m_time[i] = 0.9999f;
                    time = seconds * d;
                }
            }
            else if (age > 1.f)
            {
                const float s = seconds * d;
                m_pos[i] -= m_speed[i] * s;
                m_time[i] = 0.9999f;
                time = s;
            }
            deleteElement(i, time);
        }
        else if (hasHit)
            deleteElement(i, getTimeToNextStep(i, m_time[i]));
        else
            deleteElement(i);
        fixKillIndex(last, i);
    }
    // Entries of particles deleted above are -1 already; clear the rest.
    for (uint32_t i : list)
    {
        if (i < PSScratch::killIndex().size())
            PSScratch::killIndex()[i] = -1;
    }
    list.clear();
}

void CPSLocated::deleteElement(uint32_t index)
{
    assert(index < m_size);
    // The bindables are told before the group's arrays change, so index still names the dying
    // particle.
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->onParticleDeleted(index);
    deleteElementBase(index);
}

void CPSLocated::deleteElement(uint32_t index, float timeToNextStep)
{
    assert(index < m_size);
    // As above, but passes on the time between the death and the end of the step, so that
    // bindables can account for it.
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->onParticleDeleted(index, timeToNextStep);
    deleteElementBase(index);
}

void CPSLocated::deleteElementBase(uint32_t index)
{
    // Removes the particle from the group's own arrays without telling the bindables; callers must
    // do that first. The arrays must lose the same index together, or the values of different
    // particles would be mixed.
    m_invMass.remove(index);
    m_pos.remove(index);
    m_speed.remove(index);
    m_time.remove(index);
    m_timeIncrement.remove(index);
    if (m_nextPos && index < m_nextPos->getSize())
        m_nextPos->remove(index);
    if (isMotionAnalytic() && index < m_parametricInfos.getSize())
        m_parametricInfos.remove(index);
    --m_size;

    if ((m_flags & TriggerOnDeath) && getOwner())
    {
        CParticleSystem* system = getOwner();
        const uint32_t count = system->getNumBindablesWithID(m_triggerID);
        for (uint32_t n = 0; n < count; ++n)
        {
            CPSLocatedBindable* bindable = system->getBindableByID(m_triggerID, n);
            // Marks the emitters just as pending; processEmitters fires the burst later, so no
            // particle is created in the middle of a deletion. Bindables of other kinds under the
            // same ID are ignored.
            if (bindable && bindable->getKind() == PSEmitter)
                static_cast<CPSEmitter*>(bindable)->setBurstPending();
        }
    }
}

void CPSLocated::resize(uint32_t maxSize)
{
    maxSize = std::min(maxSize, maxLocatedSize);
    if (maxSize < m_size)
    {
        // Goes from the last particle down, so no surviving particle changes its index: shrinking
        // from 5 to 3 deletes 4 and then 3.
        for (uint32_t i = m_size; i-- > maxSize;)
        {
            for (CPSLocatedBindable* bindable : m_bindables)
                bindable->onParticleDeleted(i);
            deleteElementBase(i);
        }
        m_size = maxSize;
    }
    m_maxSize = maxSize;
    auto reserveArray = [maxSize](auto& array)
    {
        array.reserve(maxSize);
        array.setMaxSize(maxSize);
    };
    reserveArray(m_invMass);
    reserveArray(m_pos);
    reserveArray(m_speed);
    reserveArray(m_time);
    reserveArray(m_timeIncrement);
    if (isMotionAnalytic())
        reserveArray(m_parametricInfos);
    if (m_nextPos)
        reserveArray(*m_nextPos);
    // Comes after the surplus particles are gone, so the bindables already hold no more entries
    // than the new maximum.
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->onCapacityChanged(maxSize);
}

void CPSLocated::reduceParticleCountForLOD()
{
    const CParticleSystem* system = getOwner();
    // Particles are not thinned out when the step is zero or negative.
    if (!system || !(CParticleSystem::integrationStep > 0.f))
        return;
    // The number of particles to keep, rounded down: a ratio of 0.25 with a maximum of 50 keeps
    // 12. The ratio applies to the maximum, not to the present count.
    const uint32_t n = static_cast<uint32_t>(system->getLODRatio() * static_cast<float>(m_maxSize));
    if (n >= m_size)
        return;
    uint32_t a = 0, b = 0;
    if (n != 0)
    {
        // A random start and stride, both below n, spread the deletions over the group without
        // drawing a number for each one.
        a = static_cast<uint32_t>(Util::rand15()) % n;
        b = static_cast<uint32_t>(Util::rand15()) % n;
    }
    while (m_size > n)
    {
        for (CPSLocatedBindable* bindable : m_bindables)
            bindable->onParticleDeleted(a);
        deleteElementBase(a);
        // Since a and b are below n, one subtraction brings the sum back in range: with n 10, a 7
        // and b 5 the indices run 7, 2, 7. The index stays below n and so below m_size while the
        // loop runs. With n 0 both stay 0 and the group is emptied from the front.
        a += b;
        if (a >= n)
            a -= n;
    }
}

// --- parametric motion ----------------------------------------------------------

void CPSLocated::enableParametricMotion()
{
    if (isMotionAnalytic())
        return;
    const float date = getOwner() ? getOwner()->getSystemDate() : 0.f;
    m_parametricInfos.clear();
    m_parametricInfos.reserve(m_maxSize);
    m_parametricInfos.setMaxSize(m_maxSize);
    // The start records take the present positions, speeds and date, so the motion goes on from
    // where the particles are now.
    for (uint32_t i = 0; i < m_size; ++i)
    {
        CPSParametricInfo info;
        info.startPos = m_pos[i];
        info.startSpeed = m_speed[i];
        info.startDate = date;
        m_parametricInfos.insert(info);
    }
    m_flags |= ParametricMotion;
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->onMotionModeChanged(true);
}

void CPSLocated::disableParametricMotion()
{
    if (!isMotionAnalytic())
        return;
    // Swapping with an empty temporary gives the memory back, which clearing need not do. The
    // particles keep their last positions and speeds.
    CPSValueArray<CPSParametricInfo>().swap(m_parametricInfos);
    m_flags &= static_cast<uint8_t>(~ParametricMotion);
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->onMotionModeChanged(false);
}

void CPSLocated::moveAnalytically(float date)
{
    // Without a start record for every particle nothing is moved, as the loops below would read
    // past the records.
    if (m_size == 0 || m_parametricInfos.getSize() < m_size)
        return;
    if (m_integrableForces.empty())
    {
        for (uint32_t i = 0; i < m_size; ++i)
        {
            const CPSParametricInfo& info = m_parametricInfos[i];
            // Computed from the start each time and not added to the last position, so rounding
            // errors do not build up over the steps.
            m_pos[i] = info.startPos + info.startSpeed * (date - info.startDate);
        }
        return;
    }
    // The flag is false for the first force and true for those after it, so that the first result
    // replaces the old positions and the others add to it.
    bool accumulate = false;
    for (const CPSForce* force : m_integrableForces)
    {
        force->integrateRange(date, this, 0, m_size, &m_pos.data()->x, &m_speed.data()->x, accumulate,
                              sizeof(Util::CVector), sizeof(Util::CVector));
        accumulate = true;
    }
}

void CPSLocated::computeParametricPos(float firstDate, float dateStep, uint32_t count, uint32_t index,
                                      Util::CVector* dest, uint32_t stride) const
{
    if (index >= m_parametricInfos.getSize())
        return;
    if (m_integrableForces.empty())
    {
        const CPSParametricInfo& info = m_parametricInfos[index];
        // The stride is in bytes, so the results can be written into a field of larger records. If
        // there is no start record for the index, dest is left untouched.
        uint8_t* out = reinterpret_cast<uint8_t*>(dest);
        for (uint32_t m = 0; m < count; ++m, out += stride)
        {
            // The date is worked out from m each time: a first date of 5.0, a step of 0.1 and a
            // count of 3 give 5.0, 5.1 and 5.2.
            const float date = firstDate + static_cast<float>(m) * dateStep;
            *reinterpret_cast<Util::CVector*>(out) =
                info.startPos + info.startSpeed * (date - info.startDate);
        }
        return;
    }
    bool accumulate = false;
    for (const CPSForce* force : m_integrableForces)
    {
        // The cast is needed because integrateOne takes a non-const group while this method is
        // const.
        force->integrateOne(firstDate, dateStep, count, const_cast<CPSLocated*>(this), index, &dest->x,
                            accumulate, stride);
        accumulate = true;
    }
}
} // namespace FXLIB
