// Plain records that the located groups exchange with their bindables and
// attribute makers. Positions and speeds are in the frame mode of the group
// they belong to (0 system, 1 world, 2 user matrix) unless a field says
// otherwise.
#pragma once

#include "util/vector.h"

#include <cstdint>

namespace FXLIB
{
class CPSLocated;
class CPSZone;

// The particle that emits a new one, as it was at the emission instant. A
// particle made without an emitter has a null located, zero position and
// speed, inverse mass 1 and age 0 (the default record).
struct CPSNewParticleInfo
{
    CPSLocated* emitterLocated = nullptr;
    Util::CVector pos;
    Util::CVector speed;
    float invMass = 1.f;
    float age = 0.f;
};

// A particle queued for creation at the end of the current sub-step.
struct CPSSpawnRequest
{
    CPSNewParticleInfo info;
    // In the emitting located's frame mode (the receiving group's when none).
    Util::CVector pos;
    // In speedFrameMode.
    Util::CVector speed;
    int32_t speedFrameMode = 0;
    // Seconds between the emission instant and the end of the sub-step.
    float timeOffset = 0.f;
};

// The nearest hit that a zone found for one particle during a sub-step.
struct CPSCollisionInfo
{
    CPSCollisionInfo* next = nullptr;
    // Distance travelled along the move up to the hit; -1 when there is none.
    float dist = -1.f;
    Util::CVector newPos;
    Util::CVector newSpeed;
    CPSZone* collisionZone = nullptr;
    uint32_t index = 0;

    // A zone proposes a hit: a record without one links itself at the head of
    // the sub-step's hit list and takes it; otherwise only a strictly nearer
    // hit replaces the kept one.
    void merge(float distance, const Util::CVector& pos, const Util::CVector& speed, CPSZone* zone);
};

// Start state of a particle in closed-form (parametric) motion.
struct CPSParametricInfo
{
    Util::CVector startPos;
    Util::CVector startSpeed;
    // System date at which the particle started.
    float startDate = 0.f;

    bool operator==(const CPSParametricInfo& o) const
    {
        return startPos == o.startPos && startSpeed == o.startSpeed && startDate == o.startDate;
    }
};
} // namespace FXLIB
