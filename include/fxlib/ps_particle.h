// Particle renderer base: the bindable that draws its owner's particles in the
// draw passes and reports how many triangles that takes.
#pragma once

#include "fxlib/ps_located_bindable.h"

#include <cstdint>

namespace FXLIB
{
class CPSParticle : public CPSLocatedBindable
{
public:
    uint32_t getKind() const override { return PSParticle; }
    uint32_t getPriority() const override { return 1000; }
    // Triangles drawn for the owner's current particles.
    virtual uint32_t getTriangleCount() const = 0;
};
} // namespace FXLIB
