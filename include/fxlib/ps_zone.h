// Collision zone base: a target bindable whose owner particles are instances
// of a shape. During a sub-step a target group asks each zone that targets it
// to test the moves of its particles (current -> next positions, both in the
// target's frame) and each hit is offered to the library's collision record
// of that particle (CPSCollisionInfo::merge), which keeps the nearest one.
#pragma once

#include "fxlib/ps_target_located_bindable.h"
#include "util/vector.h"

#include <cstdint>

namespace FXLIB
{
class CPSZone : public CPSTargetLocatedBindable
{
public:
    enum TCollisionBehaviour : int32_t
    {
        bounce = 0,
        destroy = 1,
    };

    uint32_t getKind() const override { return PSZone; }
    uint32_t getPriority() const override { return 3500; }
    // The zone part: version (at most 1), the target part, the bindable part,
    // int32 behaviour, float bounce factor. Reading counts a non-integrable
    // force on each target.
    void serial(Util::IMStream& f) override;
    // Pass 3 calls onPass3.
    void step(uint32_t pass) override;
    // The target keeps next positions for the zone and leaves closed-form
    // motion.
    void addTarget(CPSLocated* group) override;
    void releaseTargetData(CPSLocated* group) override;
    virtual void onPass3() {}

    // Tests the moves of target particles firstIndex to the end.
    virtual void testCollisions(CPSLocated* target, uint32_t firstIndex, const Util::CVector* currentPos,
                                const Util::CVector* nextPos) = 0;

    float getBounceFactor() const { return m_bounceFactor; }
    void setBounceFactor(float factor) { m_bounceFactor = factor; }
    int32_t getCollisionBehaviour() const { return m_collisionBehaviour; }
    void setCollisionBehaviour(int32_t behaviour) { m_collisionBehaviour = behaviour; }
    // Behaviour 1 removes the particle on impact; any other value bounces.
    bool destroysParticles() const { return m_collisionBehaviour == destroy; }

protected:
    float m_bounceFactor = 1.f;
    int32_t m_collisionBehaviour = bounce;
};
} // namespace FXLIB
