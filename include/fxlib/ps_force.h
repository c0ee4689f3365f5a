// Force base: a target bindable whose owner particles are force sources; it
// changes the speeds of the particles of its targets. A target group calls
// applyForces with itself once per integration step for every force that
// targets it. Forces with a closed form (isAnalytic) may drive a target's
// parametric motion through integrateRange and integrateOne.
#pragma once

#include "fxlib/ps_target_located_bindable.h"

#include <cstdint>

namespace FXLIB
{
class CPSForce : public CPSTargetLocatedBindable
{
public:
    uint32_t getKind() const override { return PSForce; }
    uint32_t getPriority() const override { return 4000; }

    // Changes the speeds of every particle of `target` for one integration
    // step.
    virtual void applyForces(CPSLocated* target) = 0;
    virtual bool isAnalytic() const { return false; }
    // Closed-form positions and speeds (either may be null) of particles
    // first .. first + count - 1 of `located` at `date`; strides in bytes.
    // `accumulate` adds to what the outputs hold instead of writing.
    virtual void integrateRange(float date, CPSLocated* located, uint32_t first, uint32_t count,
                                float* positions, float* speeds, bool accumulate, uint32_t posStride,
                                uint32_t speedStride) const
    {
    }
    // Closed-form positions of particle `index` at dates firstDate + m x
    // dateStep (m < count), written `stride` bytes apart.
    virtual void integrateOne(float firstDate, float dateStep, uint32_t count, CPSLocated* located,
                              uint32_t index, float* positions, bool accumulate, uint32_t stride) const
    {
    }
};
} // namespace FXLIB
