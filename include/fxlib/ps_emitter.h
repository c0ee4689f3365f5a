// Emitter base: a bindable whose owner particles create particles in another
// group, its emitted type. The located group drives emission through the
// operations below (pending burst, regular and single emission, bursts of
// particles created outside the sub-step loop); deaths and bounces reach the
// emitter through the bindable notifications.
//
// Per-particle state: one phase per owner particle (seconds since its last
// regular emission), in step with the owner's arrays.
#pragma once

#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_value_array.h"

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

    uint32_t getKind() const override { return PSEmitter; }
    uint32_t getPriority() const override { return 500; }

    // Called first in the owner's emission step of every sub-step.
    virtual void processPendingBurst() = 0;
    // Regular emission from owner particles firstIndex to the end.
    virtual void stepRegularEmission(uint32_t firstIndex) = 0;
    // Single emission from owner particles firstIndex to the end.
    virtual void stepOnceEmission(uint32_t firstIndex) = 0;
    // One emission of (generation count x quantity) particles from owner
    // particle `index`, created now.
    virtual void emitBurst(uint32_t index, uint32_t quantity) = 0;
    // Whether following emitted types from here leads back to the owner.
    virtual bool checkLoop() const = 0;
    // Whether this emitter emits for as long as its owner lives.
    virtual bool testEmitForever() const = 0;

    CPSLocated* getEmittedType() const { return m_emittedType; }
    int32_t getEmissionType() const { return m_emissionType; }
    float getPeriod() const { return m_period; }
    // The period maker (owned), null when the constant period applies.
    CPSAttribMaker<float>* getPeriodMaker() const { return m_periodMaker; }
    float getEmissionDelay() const { return m_emissionDelay; }
    uint8_t getMaxEmissionCount() const { return m_maxEmissionCount; }
    uint8_t getFlags() const { return m_flags; }
    bool isBurstPending() const { return (m_flags & burstPending) != 0; }
    // Asks for one emission from every owner particle at the next step.
    void setBurstPending() { m_flags |= burstPending; }

    // One entry per owner particle: seconds since its last regular emission.
    CPSValueArray<float>& getPhases() { return m_phases; }
    const CPSValueArray<float>& getPhases() const { return m_phases; }

protected:
    CPSLocated* m_emittedType = nullptr;
    CPSValueArray<float> m_phases;
    int32_t m_emissionType = regular;
    float m_period = 0.02f;
    CPSAttribMaker<float>* m_periodMaker = nullptr;
    float m_emissionDelay = 0.f;
    uint8_t m_maxEmissionCount = 0;
    uint8_t m_flags = spreadEmission;
};
} // namespace FXLIB
