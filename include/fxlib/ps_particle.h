// Particle renderer base: the bindable that draws its owner's particles in the
// draw passes (pass 1 opaque, pass 2 transparent) and reports how many
// triangles that takes, with the automatic level of detail (computeLOD).
//
// Concrete renderers join CPSParticle with the attribute mix-ins of
// ps_particle_mixins.h and forward the owner's particle notifications to the
// makers the mix-ins hold.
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
    // Pass 2: draw(false) when drawsTransparent; pass 1: draw(true) when
    // drawsOpaque; pass 3: onPass3; other passes nothing.
    void step(uint32_t pass) override;
    // The owner holds at least one particle.
    bool hasLiveParticles() const override;
    // Version 3: the bindable part, byte useModulatedGlobalColor (version
    // 3 on), byte disableAutoLOD (version 2 on).
    void serial(Util::IMStream& f) override;

    virtual bool drawsTransparent() const = 0;
    virtual bool drawsOpaque() const = 0;
    // Every concrete renderer answers false.
    virtual bool queryFlagA() const = 0;
    // Every concrete renderer answers true.
    virtual bool queryFlagB() const = 0;
    virtual void draw(bool opaque) {}
    virtual void onPass3() {}
    // Triangles drawn for the owner's current particles.
    virtual uint32_t getTriangleCount() const = 0;
    // Every concrete renderer answers 0.
    virtual float queryAmount() const = 0;

    // How many of the owner's particles to draw (`count`) and the 16.16 index
    // step between drawn particles: drawn particle k is particle
    // (k x step) >> 16.
    void computeLOD(uint32_t& step, uint32_t& count) const;

    bool disableAutoLOD = false;
    // Tint with the system's modulated global colour instead of its global
    // colour.
    bool useModulatedGlobalColor = false;
};
} // namespace FXLIB
