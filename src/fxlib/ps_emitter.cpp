// The emitter base: bookkeeping, the loop and for-ever checks, the three
// emission kernels, the pending burst, the four variants of the regular step,
// the single emission and the serial form.
#include "fxlib/ps_emitter.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_maker_numeric.h"
#include "fxlib/ps_plane_basis.h"
#include "util/log.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace FXLIB
{
namespace
{
// Takes the place of a period of 0 in fetchPeriods when the system carries EmissionKernelFlag.
constexpr float periodOfZero = 0.013333334f; // 1/75 s
// This and countBatch size the stack buffers for periods and generation counts. Larger groups are
// walked in slices, with no allocation for the values.
constexpr uint32_t regularBatch = 512;
constexpr uint32_t countBatch = 1024;

// The path positions of one emitting particle, shared by every emitter; only
// grows.
std::vector<Util::CVector>& pathPositions()
{
    // Each call of computePathPositions overwrites the buffer, so a caller must be done with its
    // positions before others are computed.
    static std::vector<Util::CVector> positions;
    return positions;
}

// A period read from data or a maker: negative or NaN counts as 0.
float sanePeriod(float period)
{
    // A comparison with NaN is false, which sends NaN to the 0 branch; a test for period < 0 would
    // let it through.
    return period >= 0.f ? period : 0.f;
}

// Rounds toward zero: 5 at 0.5 gives 2, and 1 at 0.5 gives 0. Callers put back a minimum of 1
// where something must still come out.
uint32_t truncScaled(uint32_t count, float f)
{
    return static_cast<uint32_t>(static_cast<float>(count) * f);
}
} // namespace

CPSEmitter::CPSEmitter()
{
    m_phases.setMaxSize(1);
    m_emissionCounts.setMaxSize(1);
}

CPSEmitter::~CPSEmitter()
{
    // The makers are owned and die here. The emitted group is not owned, but it must drop its link
    // to this emitter before the object goes.
    delete m_periodMaker;
    delete m_generationCountMaker;
    if (m_emittedType)
        m_emittedType->removeTargetingBindable(this);
}

void CPSEmitter::step(uint32_t pass)
{
    if (pass == 3)
        onToolPass();
}

// --- references ---------------------------------------------------------------

void CPSEmitter::onTargetRemoved(CPSLocated* group)
{
    // Clears the pointer without calling removeTargetingBindable, unlike setEmittedType. The
    // system's duration can depend on the lost link, so it is invalidated.
    if (group == m_emittedType)
    {
        m_emittedType = nullptr;
        if (CParticleSystem* system = getOwnerSystem())
            system->invalidateDuration();
    }
    CPSLocatedBindable::onTargetRemoved(group);
}

void CPSEmitter::dropReferenceTo(CParticleSystemProcess* process)
{
    if (m_emittedType && process == m_emittedType)
        onTargetRemoved(m_emittedType);
}

void CPSEmitter::dropAllReferences()
{
    if (m_emittedType)
        onTargetRemoved(m_emittedType);
}

// Gives 1 when the emission frame setting is on with mode 2 and emission along the owner's speed
// does not override it, otherwise 0.
uint32_t CPSEmitter::getUserMatrixUsageCount() const
{
    return (m_flags & useEmissionFrame) && !(m_flags & emitAlongOwnerSpeed) && m_emissionFrame == 2 ? 1u : 0u;
}

bool CPSEmitter::hasEmittingParticles() const
{
    return getOwner() && getOwner()->getSize() != 0;
}

// Moves the registration from the old group to the new one first, then asks the system whether it
// accepts the link now in place. A refusal puts the old group back and returns false; a null group
// is taken without this test.
bool CPSEmitter::setEmittedType(CPSLocated* group)
{
    if (m_emittedType)
        m_emittedType->removeTargetingBindable(this);
    if (group)
        group->addTargetingBindable(this);
    CPSLocated* old = m_emittedType;
    m_emittedType = group;
    CParticleSystem* system = getOwnerSystem();
    if (system && group)
    {
        const bool bypass = (system->getFlagsB() & CParticleSystem::BypassIntegrationStepLimit) != 0;
        // With the bypass flag the system as a whole must be able to finish; without it, it is
        // enough that no emitter emits for ever.
        const bool accepted = bypass ? system->canFinish() : !system->hasEmitterEmittingForever();
        if (!accepted)
        {
            setEmittedType(old);
            Util::debugPrintf(
                "<CPSLocated::setEmittedType> Can't set new emitted type : this causes the system "
                "to last forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. New "
                "emitted type is not set");
            return false;
        }
    }
    if (system)
        system->invalidateDuration();
    return true;
}

bool CPSEmitter::testEmitForever() const
{
    if (!getOwner())
    {
        Util::debugPrintf(
            "<CPSEmitter::testEmitForever> The emitter should be inserted in a CPSLocated instance "
            "for this call to work.");
        return true;
    }
    // Particles that die bound the emission, whatever its type.
    if (!getOwner()->isImmortal())
        return false;
    switch (m_emissionType)
    {
    case regular:
    case onBounce:
    case onTrigger:
        // A maximum of 0 means no limit, as in the stepping methods.
        return m_maxEmissionCount == 0;
    case onDeath:
        return true;
    default:
        return false;
    }
}

// Walks depth first from the emitted group through the emitters bound to each group, and reports a
// loop on reaching the owner. If A emits B and B emits A, the walk for an emitter of A starts at
// B, finds A there and returns true.
bool CPSEmitter::checkLoop() const
{
    if (!m_emittedType)
        return false;
    std::vector<const CPSLocated*> stack{m_emittedType};
    std::set<const CPSLocated*> visited;
    while (!stack.empty())
    {
        const CPSLocated* group = stack.back();
        stack.pop_back();
        if (group == getOwner())
            return true;
        // Without this set, a loop that does not pass through the owner would keep the walk going
        // for ever. Such a loop gives false here.
        visited.insert(group);
        for (uint32_t k = 0; k < group->getNumBindables(); ++k)
        {
            const auto* emitter = dynamic_cast<const CPSEmitter*>(group->getBindable(k));
            if (emitter && emitter->m_emittedType && !visited.count(emitter->m_emittedType))
                stack.push_back(emitter->m_emittedType);
        }
    }
    return false;
}

// --- per-particle state ---------------------------------------------------------

void CPSEmitter::onParticleCreated(const CPSNewParticleInfo& info)
{
    // The phase starts at 0, so with a period of 0.5 and a delay of 1 the first regular emission
    // comes when it reaches 1.5.
    m_phases.insert(0.f);
    // Counts are kept only under a maximum; setMaxEmissionCount rebuilds the array when that
    // changes.
    if (m_maxEmissionCount != 0)
        m_emissionCounts.insert(0);
    if (m_periodMaker && m_periodMaker->hasParticleState)
        m_periodMaker->onParticleCreated(info);
    if (m_generationCountMaker && m_generationCountMaker->hasParticleState)
        m_generationCountMaker->onParticleCreated(info);
}

void CPSEmitter::onParticleDeleted(uint32_t index, float timeToNextStep)
{
    // The emission must come before removeParticleState, while the index still leads to this
    // particle's position, speed and maker values.
    if (m_emissionType == onDeath && m_emittedType && isActive())
        emitFromParticleAt(getOwner()->getPos()[index], index, getGenerationCountOf(index), timeToNextStep);
    removeParticleState(index);
}

void CPSEmitter::onParticleDeleted(uint32_t index)
{
    // Without a time within the step, the new particles are created at once; the overload above
    // posts them with an offset.
    if (m_emissionType == onDeath && m_emittedType && isActive())
        emitFromParticleNow(index, getGenerationCountOf(index));
    removeParticleState(index);
}

void CPSEmitter::onCapacityChanged(uint32_t capacity)
{
    const uint32_t count = getOwner() ? getOwner()->getSize() : 0;
    if (m_periodMaker && m_periodMaker->hasParticleState)
        m_periodMaker->onCapacityChanged(capacity, count);
    if (m_generationCountMaker && m_generationCountMaker->hasParticleState)
        m_generationCountMaker->onCapacityChanged(capacity, count);
    m_phases.reserve(capacity);
    m_phases.setMaxSize(capacity);
    if (m_maxEmissionCount != 0)
    {
        m_emissionCounts.reserve(capacity);
        m_emissionCounts.setMaxSize(capacity);
    }
}

void CPSEmitter::onParticleBounced(uint32_t index, float timeToNextStep)
{
    if (m_emissionType == onBounce && m_emittedType)
        emitFromParticleAt(getOwner()->getPos()[index], index, getGenerationCountOf(index), timeToNextStep);
}

void CPSEmitter::setOwner(CPSLocated* group)
{
    CPSLocatedBindable::setOwner(group);
    // The counts are sized by the owner, so they are rebuilt for the new one and earlier counts
    // are lost.
    resizeEmissionCounts();
}

void CPSEmitter::removeParticleState(uint32_t index)
{
    if (m_periodMaker && m_periodMaker->hasParticleState)
        m_periodMaker->onParticleDeleted(index);
    if (m_generationCountMaker && m_generationCountMaker->hasParticleState)
        m_generationCountMaker->onParticleDeleted(index);
    // An index past the end is skipped, so an array shorter than the group does not upset the
    // deletion.
    if (index < m_phases.getSize())
        m_phases.remove(index);
    if (m_maxEmissionCount != 0 && index < m_emissionCounts.getSize())
        m_emissionCounts.remove(index);
}

// Under a maximum and with an owner, rebuilds the counts at the owner's size and drops those
// gathered so far. Otherwise the array is emptied, since the stepping methods read it only under a
// maximum.
void CPSEmitter::resizeEmissionCounts()
{
    if (m_maxEmissionCount != 0 && getOwner())
    {
        m_emissionCounts.reserve(getOwner()->getMaxSize());
        m_emissionCounts.setMaxSize(getOwner()->getMaxSize());
        m_emissionCounts.clear();
        m_emissionCounts.resize(getOwner()->getSize());
        return;
    }
    m_emissionCounts.clear();
    m_emissionCounts.setMaxSize(0);
}

// --- settings -------------------------------------------------------------------------

void CPSEmitter::setPeriod(float seconds)
{
    // A maker takes precedence over the constant wherever periods are fetched, so it has to go for
    // the new value to count.
    delete m_periodMaker;
    m_periodMaker = nullptr;
    m_period = seconds;
}

// Puts `maker` in `slot` (owned), sized to the owner's particles when it keeps
// a state per particle.
template <class T> void CPSEmitter::replaceMaker(CPSAttribMaker<T>*& slot, CPSAttribMaker<T>* maker)
{
    // Handing in the current maker again must not delete it. A null maker removes the current one
    // and brings the constant back into use.
    if (maker == slot)
        return;
    delete slot;
    slot = maker;
    if (maker && maker->hasParticleState && getOwner())
        maker->onCapacityChanged(getOwner()->getMaxSize(), getOwner()->getSize());
}

void CPSEmitter::setPeriodMaker(CPSAttribMaker<float>* maker)
{
    replaceMaker(m_periodMaker, maker);
}

void CPSEmitter::setGenerationCount(uint32_t count)
{
    delete m_generationCountMaker;
    m_generationCountMaker = nullptr;
    m_generationCount = count;
}

void CPSEmitter::setGenerationCountMaker(CPSAttribMaker<uint32_t>* maker)
{
    replaceMaker(m_generationCountMaker, maker);
}

void CPSEmitter::setMaxEmissionCount(uint8_t count)
{
    // Stored first, because resizeEmissionCounts reads it to decide whether counts are needed.
    m_maxEmissionCount = count;
    resizeEmissionCounts();
}

void CPSEmitter::setFlag(uint8_t bit, bool on)
{
    m_flags = on ? static_cast<uint8_t>(m_flags | bit) : static_cast<uint8_t>(m_flags & ~bit);
}

// 1 stands for full emission. Another factor can come back only when there is a system with
// AutoLOD on and SharingLOD off, and the emitter does not ignore its LOD.
float CPSEmitter::getLODFactor() const
{
    const CParticleSystem* system = getOwnerSystem();
    if (!system || (m_flags & ignoreSystemLOD))
        return 1.f;
    const uint8_t flags = system->getFlagsA();
    if ((flags & CParticleSystem::AutoLOD) && !(flags & CParticleSystem::SharingLOD))
        return system->getAutoLODDegradation();
    return 1.f;
}

uint32_t CPSEmitter::getGenerationCountOf(uint32_t index) const
{
    const uint32_t count = m_generationCountMaker
                               ? m_generationCountMaker->valueForParticle(getOwner(), index)
                               : m_generationCount;
    // Limits what a maker or a stream can ask for. processPendingBurst and stepOnceEmission apply
    // the same cap to the counts they fetch in batches.
    return std::min(count, maxGenerationCount);
}

// --- kernels --------------------------------------------------------------------------

void CPSEmitter::emitKernel(const Util::CVector* sourcePos, uint32_t index, uint32_t count,
                            TCreation creation, float timeOffset)
{
    // Each turn of the loop below asks computeEmission for a position and speed, adjusts the speed
    // and hands the particle to the emitted group. A null sourcePos stands for the emitting
    // particle's current position.
    CPSLocated* owner = getOwner();
    if (!m_emittedType || !owner || count == 0)
        return;
    // A copy, so the speed stays the same through the loop whatever the creations do to the
    // group's arrays.
    const Util::CVector ownerSpeed = owner->getSpeed()[index];
    Util::CMatrix34 frame;
    const bool alongSpeed = (m_flags & emitAlongOwnerSpeed) != 0;
    if (alongSpeed)
        frame = makeBasisMatrix(ownerSpeed);
    // The emitter's own frame counts only when the owner's speed plays no part in the result. If
    // the emission is turned along that speed or inherits from it, the owner's frame mode is used.
    const int32_t frameMode = (m_flags & useEmissionFrame) && !alongSpeed && m_speedInheritance == 0.f
                                  ? m_emissionFrame
                                  : owner->getFrameMode();
    for (uint32_t k = 0; k < count; ++k)
    {
        Util::CVector pos, speed;
        computeEmission(sourcePos ? *sourcePos : owner->getPos()[index], index, pos, speed);
        // The rotation comes before the inherited speed is added, so that the owner's share is not
        // turned by the basis.
        if (alongSpeed)
            speed = frame.m * speed;
        if (m_speedInheritance != 0.f)
            speed += ownerSpeed * m_speedInheritance;
        switch (creation)
        {
        case postAtEnd:
            m_emittedType->postNewElement(pos, speed, owner, index, frameMode, 0.f);
            break;
        case postWithOffset:
            m_emittedType->postNewElement(pos, speed, owner, index, frameMode, timeOffset);
            break;
        case createNow:
            m_emittedType->newElement(pos, speed, owner, index, frameMode, true);
            break;
        }
    }
}

void CPSEmitter::emitFromParticle(uint32_t index, uint32_t count)
{
    emitKernel(nullptr, index, count, postAtEnd, 0.f);
}

void CPSEmitter::emitFromParticleNow(uint32_t index, uint32_t count)
{
    emitKernel(nullptr, index, count, createNow, 0.f);
}

void CPSEmitter::emitFromParticleAt(const Util::CVector& sourcePos, uint32_t index, uint32_t count,
                                    float timeOffset)
{
    emitKernel(&sourcePos, index, count, postWithOffset, timeOffset);
}

void CPSEmitter::emitBurst(uint32_t index, uint32_t quantity)
{
    // Computed in 64 bits, because the product could wrap in 32 and slip under the cap as a small
    // number.
    const uint64_t count = static_cast<uint64_t>(getGenerationCountOf(index)) * quantity;
    emitFromParticleNow(index, static_cast<uint32_t>(std::min<uint64_t>(count, maxGenerationCount)));
}

void CPSEmitter::processPendingBurst()
{
    if (!(m_flags & burstPending))
        return;
    const float f = getLODFactor();
    // Read once, so the particles this burst adds do not emit in turn.
    const uint32_t size = getOwner() ? getOwner()->getSize() : 0;
    uint32_t counts[countBatch];
    for (uint32_t first = 0; first < size; first += countBatch)
    {
        const uint32_t batch = std::min(countBatch, size - first);
        if (m_generationCountMaker)
            m_generationCountMaker->fillValues(getOwner(), first, counts, 4, batch, false, 0x10000, false);
        for (uint32_t k = 0; k < batch; ++k)
        {
            const uint32_t generation =
                std::min(m_generationCountMaker ? counts[k] : m_generationCount, maxGenerationCount);
            const uint32_t n = truncScaled(generation, f);
            // A scaled count of 0 is raised to 1: 3 at a factor of 0.2 makes 0.6, which truncates
            // to 0, and one particle still comes out.
            emitFromParticle(first + k, n != 0 ? n : 1);
        }
    }
    m_flags &= static_cast<uint8_t>(~burstPending);
}

// --- regular emission -------------------------------------------------------------------

const float* CPSEmitter::fetchPeriods(uint32_t first, uint32_t count, float* buffer) const
{
    const CParticleSystem* system = getOwnerSystem();
    // Without this flag a period of 0 is kept, and the stepping methods then emit once per step
    // after the delay.
    const bool zeroRule = system && (system->getFlagsB() & CParticleSystem::EmissionKernelFlag);
    if (!m_periodMaker)
    {
        float period = sanePeriod(m_period);
        if (period == 0.f && zeroRule)
            period = periodOfZero;
        std::fill(buffer, buffer + count, period);
        return buffer;
    }
    // The maker may return an array other than buffer, so the values must be read through the
    // returned pointer.
    const float* periods = static_cast<const float*>(
        m_periodMaker->fillValues(getOwner(), first, buffer, 4, count, true, 0x10000, true));
    if (periods != buffer)
    {
        // The maker's own storage: read only; copy it to mend bad values.
        std::copy(periods, periods + count, buffer);
        for (uint32_t k = 0; k < count; ++k)
            buffer[k] = sanePeriod(buffer[k]);
        return buffer;
    }
    // A maker ranging from 0.5 to 2 cannot give 0 and is left alone; one ranging from 0 to 2 can,
    // and its zeros are replaced.
    const bool zeroPossible = m_periodMaker->getMinValue() <= 0.f && m_periodMaker->getMaxValue() >= 0.f;
    for (uint32_t k = 0; k < count; ++k)
    {
        buffer[k] = sanePeriod(buffer[k]);
        if (buffer[k] == 0.f && zeroRule && zeroPossible)
            buffer[k] = periodOfZero;
    }
    return buffer;
}

void CPSEmitter::stepRegularEmission(uint32_t firstIndex)
{
    const CPSLocated* owner = getOwner();
    const float dt = CParticleSystem::emissionStep;
    if (!m_emittedType || !owner || owner->getSize() == 0 || dt == 0.f)
        return;
    const uint32_t end = owner->getSize();
    const float f = getLODFactor();
    // Without spreadEmission a particle emits at most once per step, from where it stands; with
    // it, several emissions can be laid along its path.
    if (!(m_flags & spreadEmission))
    {
        if (f == 1.f)
            stepRegular(firstIndex, end, dt);
        else
            stepRegularScaled(firstIndex, end, dt, f);
        return;
    }
    // The spread variant divides the period by f, so 0 must not reach it.
    if (f == 0.f)
        return;
    stepRegularSpread(firstIndex, end, dt, f);
}

// Advances the phase of each particle and emits once when it reaches period plus delay. If several
// periods have passed, there is still one emission and the extra periods are dropped.
void CPSEmitter::stepRegular(uint32_t first, uint32_t end, float dt)
{
    float periods[regularBatch];
    const float* period = periods;
    const float delay = m_emissionDelay;
    const uint8_t maxCount = m_maxEmissionCount;
    for (uint32_t batchStart = first; batchStart < end; batchStart += regularBatch)
    {
        const uint32_t batch = std::min(regularBatch, end - batchStart);
        // A constant period fills the buffer once for every batch.
        if (m_periodMaker || batchStart == first)
            period = fetchPeriods(batchStart, m_periodMaker ? batch : regularBatch, periods);
        for (uint32_t k = 0; k < batch; ++k)
        {
            const uint32_t i = batchStart + k;
            if (maxCount != 0 && m_emissionCounts[i] >= maxCount)
                continue;
            float& phase = m_phases[i];
            phase += dt;
            const float p = period[k];
            if (phase >= p + delay)
            {
                // Removes whole periods and keeps the rest above the delay, which is thus served
                // only once. With p = 0.1, a delay of 1 and a phase of 1.25, floor(0.25 / 0.1) is
                // 2 and the phase becomes 1.05. A period of 0 has to skip the division.
                if (p != 0.f)
                    phase -= std::floor((phase - delay) / p) * p;
                emitFromParticle(i, getGenerationCountOf(i));
                // Counts emissions, not particles: a generation count of 5 adds 1, and so does one
                // of 0.
                if (maxCount != 0)
                    ++m_emissionCounts[i];
            }
        }
    }
}

void CPSEmitter::stepRegularScaled(uint32_t first, uint32_t end, float dt, float f)
{
    float periods[regularBatch];
    const float* period = periods;
    const float delay = m_emissionDelay;
    const uint8_t maxCount = m_maxEmissionCount;
    // The maximum shrinks with the factor but stays at least 1: 10 at 0.35 gives 3.
    const uint8_t scaledMax = static_cast<uint8_t>(std::max(1u, truncScaled(maxCount, f)));
    for (uint32_t batchStart = first; batchStart < end; batchStart += regularBatch)
    {
        const uint32_t batch = std::min(regularBatch, end - batchStart);
        // A constant period fills the buffer once for every batch.
        if (m_periodMaker || batchStart == first)
            period = fetchPeriods(batchStart, m_periodMaker ? batch : regularBatch, periods);
        for (uint32_t k = 0; k < batch; ++k)
        {
            const uint32_t i = batchStart + k;
            if (maxCount != 0 && m_emissionCounts[i] >= scaledMax)
            {
                // Jumps to the full maximum, so the particle stays finished even if the factor
                // rises later.
                m_emissionCounts[i] = maxCount;
                continue;
            }
            float& phase = m_phases[i];
            if (delay == 0.f)
                phase += dt * f;
            else if (phase < delay)
            {
                // The delay runs at full speed and only the time past it is scaled. With a delay
                // of 1, a phase of 0.95, dt = 0.1 and f = 0.5, the phase goes to 1.05 and then to
                // 1 + 0.05 * 0.5 = 1.025.
                phase += dt;
                if (phase < delay)
                    continue;
                phase = delay + (phase - delay) * f;
            }
            else
                phase += dt * f;
            const float p = period[k];
            if (phase >= p + delay)
            {
                if (p != 0.f)
                    phase -= std::floor((phase - delay) / p) * p;
                const uint32_t count = getGenerationCountOf(i);
                // A count of 0 emits nothing, while a positive one is not scaled below 1.
                if (count != 0)
                    emitFromParticle(i, std::max(1u, truncScaled(count, f)));
                if (maxCount != 0)
                    ++m_emissionCounts[i];
            }
        }
    }
}

// Emits once for each period completed in the step, at the point of the path where it fell due, so
// a fast particle leaves an even trail.
void CPSEmitter::stepRegularSpread(uint32_t first, uint32_t end, float dt, float f)
{
    // f is 1 for the plain variant; the scaled one differs as marked.
    const bool scaled = f != 1.f;
    float periods[regularBatch];
    const float* period = periods;
    const float delay = m_emissionDelay;
    const uint8_t maxCount = m_maxEmissionCount;
    const uint8_t testedMax =
        scaled ? static_cast<uint8_t>(std::max(1u, truncScaled(maxCount, f))) : maxCount;
    for (uint32_t batchStart = first; batchStart < end; batchStart += regularBatch)
    {
        const uint32_t batch = std::min(regularBatch, end - batchStart);
        // A constant period fills the buffer once for every batch.
        if (m_periodMaker || batchStart == first)
            period = fetchPeriods(batchStart, m_periodMaker ? batch : regularBatch, periods);
        for (uint32_t k = 0; k < batch; ++k)
        {
            const uint32_t i = batchStart + k;
            if (maxCount != 0 && m_emissionCounts[i] >= testedMax)
            {
                if (scaled)
                    m_emissionCounts[i] = maxCount;
                continue;
            }
            float& phase = m_phases[i];
            // The most phase one step can add, scaled where the factor applies; it bounds the
            // catch-up below.
            float advance = dt;
            if (!scaled)
                phase += dt;
            else if (delay == 0.f)
                phase += (advance = dt * f);
            else if (phase < delay)
            {
                phase += dt;
                if (phase < delay)
                    continue;
                phase = delay + (phase - delay) * f;
                advance = dt * f;
            }
            else
                phase += (advance = dt * f);
            const float p = period[k];
            const float t = p + delay;
            // Written as a negated >= so that a NaN phase or delay also skips the particle.
            if (!(phase >= t))
                continue;
            const uint32_t count = getGenerationCountOf(i);
            const uint32_t perEmission =
                scaled ? (count != 0 ? std::max(1u, truncScaled(count, f)) : 0) : count;
            // There is no spacing to lay along the path, so the particle emits once at its current
            // position.
            if (p == 0.f)
            {
                emitFromParticle(i, perEmission);
                if (maxCount != 0)
                    ++m_emissionCounts[i];
                continue;
            }
            // Limits the backlog when the phase has run far ahead. With p = 0.1, no delay, an
            // advance of 0.25 and a phase of 3.05, x is 0.35, which gives 3 emissions instead of
            // 30 and leaves a phase of 0.05.
            const float x = std::min(phase, t + advance);
            // Saturating: a tiny period read from a file gives a count
            // beyond any integer (the emissions are capped below).
            uint32_t n = saturatingFloor(double((x - delay) / p));
            phase = x - static_cast<float>(n) * p;
            // The phase left since the latest emission, used as the offset of the first position.
            // Rounding can push it just below 0, which max corrects.
            const float d0 = std::max(phase - delay, 0.f);
            if (maxCount != 0)
            {
                // In 64 bits: an 8-bit sum would wrap below the maximum, a
                // 32-bit one with a saturated count.
                const uint64_t sum = uint64_t(m_emissionCounts[i]) + n;
                // Cuts the emissions beyond the maximum: a count of 8, a maximum of 10 and n = 5
                // give a sum of 13, so n drops to 2 and the count ends at 10.
                if (sum > maxCount)
                    n -= uint32_t(sum - maxCount);
                m_emissionCounts[i] = static_cast<uint8_t>(std::min<uint64_t>(sum, maxCount));
            }
            // Tested after the phase and count are updated, so a particle that generates nothing
            // still uses up its emissions.
            if (perEmission == 0)
                continue;
            // The phase runs at f times real time, so a period of 0.1 at a factor of 0.5 puts the
            // emissions 0.2 s apart.
            const float spacing = scaled ? p / f : p;
            const uint32_t positions = computePathPositions(i, n, d0, spacing);
            for (uint32_t j = 0; j < positions; ++j)
                emitFromParticleAt(pathPositions()[j], i, perEmission, d0 + static_cast<float>(j) * spacing);
        }
    }
}

// Fills the shared buffer with positions going back in time from d0 before the end of the step,
// the latest emission first, and returns how many there are. That is n capped by the maximum size
// of the emitted group, but at least 1.
uint32_t CPSEmitter::computePathPositions(uint32_t index, uint32_t n, float d0, float spacing)
{
    uint32_t k = std::min(n, m_emittedType->getMaxSize());
    if (k == 0)
        k = 1;
    std::vector<Util::CVector>& path = pathPositions();
    if (path.size() < k)
        path.resize(k);
    const CPSLocated* owner = getOwner();
    if (owner->isMotionAnalytic())
    {
        const CParticleSystem* system = getOwnerSystem();
        const float endOfStep = (system ? system->getSystemDate() : 0.f) + CParticleSystem::emissionStep;
        // Analytic motion is evaluated at the dates themselves, so the positions follow the true
        // path; the negative spacing steps back in time.
        owner->computeParametricPos(endOfStep - d0, -spacing, k, index, path.data(), sizeof(Util::CVector));
        return k;
    }
    const Util::CVector pos = owner->getPos()[index];
    const Util::CVector speed = owner->getSpeed()[index];
    for (uint32_t j = 0; j < k; ++j)
        path[j] = pos - speed * (d0 + static_cast<float>(j) * spacing);
    return k;
}

// --- single emission ------------------------------------------------------------------

void CPSEmitter::stepOnceEmission(uint32_t firstIndex)
{
    // Each particle from firstIndex to the end emits once, so the caller chooses the index to
    // leave out those that have already had their turn.
    CPSLocated* owner = getOwner();
    if (!m_emittedType || !owner || (!m_generationCountMaker && m_generationCount == 0))
        return;
    const float f = getLODFactor();
    const float dt = CParticleSystem::integrationStep;
    const uint32_t end = owner->getSize();
    uint32_t counts[countBatch];
    for (uint32_t first = firstIndex; first < end; first += countBatch)
    {
        const uint32_t batch = std::min(countBatch, end - first);
        if (m_generationCountMaker)
            m_generationCountMaker->fillValues(owner, first, counts, 4, batch, false, 0x10000, false);
        for (uint32_t k = 0; k < batch; ++k)
        {
            const uint32_t i = first + k;
            const uint32_t generation =
                std::min(m_generationCountMaker ? counts[k] : m_generationCount, maxGenerationCount);
            uint32_t n = truncScaled(generation, f);
            if (n == 0)
            {
                // A maker's count that comes to 0 emits nothing, whereas a constant is raised to
                // 1; a constant of 0 has already returned above.
                if (m_generationCountMaker)
                    continue;
                n = 1;
            }
            n = std::min(n, m_emittedType->getMaxSize());
            // Emits from where the particle began: the recorded start for analytic motion,
            // otherwise one step back along its speed. Position 10, speed 4 and dt = 0.1 give 9.6.
            const Util::CVector source =
                owner->isMotionAnalytic() && i < owner->getParametricInfos().getSize()
                    ? owner->getParametricInfos()[i].startPos
                    : owner->getPos()[i] - owner->getSpeed()[i] * dt;
            // The particle reads age 0 while it emits.
            const float age = owner->getTime()[i];
            owner->getTime()[i] = 0.f;
            emitFromParticleAt(source, i, n, 0.f);
            // The true age must be put back, or the particle would start its life again.
            owner->getTime()[i] = age;
        }
    }
}

// --- serial --------------------------------------------------------------------------

void CPSEmitter::serial(Util::IMStream& f)
{
    // Later versions add fields: 3 the delay and maximum, 4 the spread flag, 5 the LOD flag and 6
    // the emission frame. When older data is read, the fields it lacks keep their current values,
    // except for the frame settings derived below.
    const int version = f.serialVersion(6);
    CPSLocatedBindable::serial(f);

    CParticleSystemProcess* emitted = m_emittedType;
    f.serialPtr(emitted);
    if (f.isReading())
    {
        CPSLocated* group = dynamic_cast<CPSLocated*>(emitted);
        if (emitted && !group)
            throw Util::EStreamFormat("CPSEmitter: the emitted type is not a located group");
        // The type test comes first, so a wrong object throws while the old link is still whole.
        // Then the registration moves to the new group.
        if (m_emittedType)
            m_emittedType->removeTargetingBindable(this);
        m_emittedType = group;
        if (group)
            group->addTargetingBindable(this);
    }
    m_phases.serial(f);
    // The stepping methods index the phases by particle, so they have to match the owner's group.
    if (f.isReading())
        fitToOwner(m_phases, 0.f);
    f.serial(m_speedInheritance);
    uint8_t along = (m_flags & emitAlongOwnerSpeed) ? 1 : 0;
    f.serial(along);
    if (f.isReading())
        setFlag(emitAlongOwnerSpeed, (along & 1) != 0);
    f.serial(m_emissionType);

    // The type is streamed just before, because it decides whether the period, delay and maximum
    // follow at all.
    if (m_emissionType == regular)
    {
        uint8_t hasMaker = m_periodMaker ? 1 : 0;
        f.serial(hasMaker);
        if (f.isReading())
        {
            // Deleted in both cases: a new maker replaces it, or the constant applies, which needs
            // the pointer to be null.
            delete m_periodMaker;
            m_periodMaker = nullptr;
        }
        if (hasMaker != 0)
            f.serialOwnedPtr(m_periodMaker);
        else
            f.serial(m_period);
        if (version >= 3)
        {
            f.serial(m_emissionDelay);
            f.serial(m_maxEmissionCount);
        }
        // The counts are not streamed, so they are rebuilt for the maximum just read.
        if (f.isReading())
            resizeEmissionCounts();
    }

    uint8_t hasCountMaker = m_generationCountMaker ? 1 : 0;
    f.serial(hasCountMaker);
    if (f.isReading())
    {
        delete m_generationCountMaker;
        m_generationCountMaker = nullptr;
    }
    if (hasCountMaker != 0)
        f.serialOwnedPtr(m_generationCountMaker);
    else
        f.serial(m_generationCount);

    // These versions hold one byte instead of the frame settings. Nonzero turns the emission frame
    // off; zero turns it on with mode 1 if the owner's mode is 0, and with mode 0 otherwise.
    if (f.isReading() && version >= 2 && version <= 5)
    {
        uint8_t sameFrame = 0;
        f.serial(sameFrame);
        if (sameFrame != 0)
        {
            setFlag(useEmissionFrame, false);
            m_emissionFrame = 0;
        }
        else
        {
            setFlag(useEmissionFrame, true);
            m_emissionFrame = getOwner() && getOwner()->getFrameMode() == 0 ? 1 : 0;
        }
    }
    auto serialFlag = [&](uint8_t bit)
    {
        uint8_t value = (m_flags & bit) ? 1 : 0;
        f.serial(value);
        if (f.isReading())
            setFlag(bit, (value & 1) != 0);
    };
    // The fields follow the order in which the versions added them, and moving one would put older
    // data out of step.
    if (version >= 4)
        serialFlag(spreadEmission);
    if (version >= 5)
        serialFlag(ignoreSystemLOD);
    if (version >= 6)
    {
        serialFlag(useEmissionFrame);
        f.serial(m_emissionFrame);
    }
}
} // namespace FXLIB
