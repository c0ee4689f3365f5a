// Emitter base: a bindable whose owner particles create particles in another
// group, its emitted type. The located group drives emission through the
// operations below (pending burst, regular and single emission, bursts of
// particles created outside the sub-step loop); deaths and bounces reach the
// emitter through the bindable notifications. The concrete kinds place and
// launch each new particle (computeEmission).
//
// Per-particle state, in step with the owner's arrays: one phase per owner
// particle (seconds since its last regular emission) and, while a maximum
// emission count is set, the regular emissions done so far.
//
// Ownership: the emitter owns its period and generation-count makers; it is
// listed in its emitted type's targeting list (not owned either way), so that
// the emitted type's removal clears it.
#pragma once

#include "fxlib/ps_located.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_value_array.h"

#include <algorithm>
#include <cstdint>

namespace FXLIB
{
template <class T> class CPSAttribMaker;

class CPSEmitter : public CPSLocatedBindable
{
public:
    enum TEmissionType : int32_t
    {
        regular = 0,
        onDeath = 1,
        once = 2,
        onBounce = 3,
        onTrigger = 4,
    };
    enum TFlag : uint8_t
    {
        emitAlongOwnerSpeed = 1 << 0,
        spreadEmission = 1 << 1,
        ignoreSystemLOD = 1 << 2,
        useEmissionFrame = 1 << 3,
        burstPending = 1 << 4,
    };
    // Largest generation count honoured (no group holds more particles).
    static constexpr uint32_t maxGenerationCount = 65535;

    CPSEmitter();
    // Deletes the makers, leaves the emitted type's targeting list.
    ~CPSEmitter() override;

    // Version 6 (reading accepts 0 to 6): the bindable part, the emitted type,
    // the phases, the timing, the generation count and the flags.
    void serial(Util::IMStream& f) override;
    uint32_t getKind() const override { return PSEmitter; }
    uint32_t getPriority() const override { return 500; }
    // Pass 3 calls onToolPass; emission is driven by the owner group.
    void step(uint32_t pass) override;
    void onTargetRemoved(CPSLocated* group) override;
    void dropReferenceTo(CParticleSystemProcess* process) override;
    void dropAllReferences() override;
    uint32_t getUserMatrixUsageCount() const override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    // Inside the sub-step loop: an onDeath emitter posts its particles with
    // the time left to the end of the step.
    void onParticleDeleted(uint32_t index, float timeToNextStep) override;
    // Outside the loop: an onDeath emitter creates its particles now.
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;
    void onParticleBounced(uint32_t index, float timeToNextStep) override;
    void setOwner(CPSLocated* group) override;

    // Whether the owner holds at least one particle.
    virtual bool hasEmittingParticles() const;
    virtual void onToolPass() {}
    // Position and speed of one new particle emitted from owner particle
    // `index` standing at `sourcePos` (owner frame).
    virtual void computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                                 Util::CVector& speed) = 0;

    // Sets the group that receives the new particles; refused (logged, the
    // previous one kept) when it would make the system run for ever.
    bool setEmittedType(CPSLocated* group);
    // Whether this emitter emits for as long as its owner lives.
    virtual bool testEmitForever() const;
    // Whether following emitted types from here leads back to the owner.
    virtual bool checkLoop() const;

    // Called first in the owner's emission step of every sub-step.
    virtual void processPendingBurst();
    // Regular emission from owner particles firstIndex to the end.
    virtual void stepRegularEmission(uint32_t firstIndex);
    // Single emission from owner particles firstIndex to the end.
    virtual void stepOnceEmission(uint32_t firstIndex);
    // One emission of (generation count x quantity) particles from owner
    // particle `index`, created now.
    virtual void emitBurst(uint32_t index, uint32_t quantity);

    // The three kernels: spawn requests at the end of the step (time offset
    // 0 or the given one, from `sourcePos`), or creation now.
    void emitFromParticle(uint32_t index, uint32_t count);
    void emitFromParticleNow(uint32_t index, uint32_t count);
    void emitFromParticleAt(const Util::CVector& sourcePos, uint32_t index, uint32_t count, float timeOffset);

    // Forgets owner particle `index` (makers, phases, counts).
    void removeParticleState(uint32_t index);
    // One zero count per owner particle while a maximum count is set.
    void resizeEmissionCounts();

    CPSLocated* getEmittedType() const { return m_emittedType; }
    int32_t getEmissionType() const { return m_emissionType; }
    void setEmissionType(int32_t type) { m_emissionType = type; }
    float getPeriod() const { return m_period; }
    void setPeriod(float seconds);
    // The period maker (owned), null when the constant period applies.
    CPSAttribMaker<float>* getPeriodMaker() const { return m_periodMaker; }
    void setPeriodMaker(CPSAttribMaker<float>* maker);
    uint32_t getGenerationCount() const { return m_generationCount; }
    void setGenerationCount(uint32_t count);
    CPSAttribMaker<uint32_t>* getGenerationCountMaker() const { return m_generationCountMaker; }
    void setGenerationCountMaker(CPSAttribMaker<uint32_t>* maker);
    float getEmissionDelay() const { return m_emissionDelay; }
    void setEmissionDelay(float seconds) { m_emissionDelay = seconds; }
    uint8_t getMaxEmissionCount() const { return m_maxEmissionCount; }
    void setMaxEmissionCount(uint8_t count);
    float getSpeedInheritance() const { return m_speedInheritance; }
    void setSpeedInheritance(float factor) { m_speedInheritance = factor; }
    int32_t getEmissionFrame() const { return m_emissionFrame; }
    void setEmissionFrame(int32_t mode) { m_emissionFrame = mode; }
    uint8_t getFlags() const { return m_flags; }
    void setFlag(uint8_t bit, bool on);
    bool isBurstPending() const { return (m_flags & burstPending) != 0; }
    // Asks for one emission from every owner particle at the next step.
    void setBurstPending() { m_flags |= burstPending; }

    // One entry per owner particle: seconds since its last regular emission.
    CPSValueArray<float>& getPhases() { return m_phases; }
    const CPSValueArray<float>& getPhases() const { return m_phases; }
    const CPSValueArray<uint8_t>& getEmissionCounts() const { return m_emissionCounts; }

protected:
    // The level-of-detail factor of the emission counts and phases.
    float getLODFactor() const;
    // Generation count of owner particle `index` (at most 65535).
    uint32_t getGenerationCountOf(uint32_t index) const;
    // Brings a per-particle array read from a file to one entry per owner
    // particle (new entries `fill`, extra ones dropped), with the owner's
    // capacity as maximum.
    template <class T> void fitToOwner(CPSValueArray<T>& array, const T& fill) const;

    CPSLocated* m_emittedType = nullptr;
    CPSValueArray<float> m_phases;
    CPSValueArray<uint8_t> m_emissionCounts;
    float m_speedInheritance = 0.f;
    int32_t m_emissionType = regular;
    float m_period = 0.02f;
    CPSAttribMaker<float>* m_periodMaker = nullptr;
    uint32_t m_generationCount = 1;
    CPSAttribMaker<uint32_t>* m_generationCountMaker = nullptr;
    float m_emissionDelay = 0.f;
    uint8_t m_maxEmissionCount = 0;
    uint8_t m_flags = spreadEmission;
    int32_t m_emissionFrame = 0;

private:
    template <class T> void replaceMaker(CPSAttribMaker<T>*& slot, CPSAttribMaker<T>* maker);
    enum TCreation
    {
        postAtEnd,
        postWithOffset,
        createNow,
    };
    void emitKernel(const Util::CVector* sourcePos, uint32_t index, uint32_t count, TCreation creation,
                    float timeOffset);
    // Periods of owner particles first .. first + count - 1 (count <= 512).
    const float* fetchPeriods(uint32_t first, uint32_t count, float* buffer) const;
    void stepRegular(uint32_t first, uint32_t end, float dt);
    void stepRegularScaled(uint32_t first, uint32_t end, float dt, float f);
    void stepRegularSpread(uint32_t first, uint32_t end, float dt, float f);
    // Where owner particle `index` was `d0 + j x spacing` seconds before the
    // end of the step, for j < the returned count.
    uint32_t computePathPositions(uint32_t index, uint32_t n, float d0, float spacing);
};

template <class T> void CPSEmitter::fitToOwner(CPSValueArray<T>& array, const T& fill) const
{
    const CPSLocated* owner = getOwner();
    if (!owner)
        return;
    const uint32_t count = owner->getSize();
    if (array.getSize() > count)
        array.resize(count);
    array.reserve(owner->getMaxSize());
    array.setMaxSize(owner->getMaxSize());
    while (array.getSize() < count)
    {
        array.resize(array.getSize() + 1);
        array[array.getSize() - 1] = fill;
    }
}
} // namespace FXLIB
