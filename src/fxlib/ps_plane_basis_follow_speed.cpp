/*
 * Derives a particle's plane basis from its speed, computed on demand from the located's speed
 * array rather than stored. The bulk fills all run through fill, which converts each speed with
 * basisOfSpeed and writes the result one or more times into a strided buffer. The single-value
 * queries build the basis directly, taking the speed as the normal.
 */
#include "fxlib/ps_plane_basis_follow_speed.h"

#include "fxlib/ps_located.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace FXLIB
{
Util::IStreamable* CPSPlaneBasisFollowSpeed::createInstance()
{
    return new CPSPlaneBasisFollowSpeed;
}

bool CPSPlaneBasisFollowSpeed::basisOfSpeed(int32_t plane, const Util::CVector& s, CPlaneBasis& out)
{
    // The basis laid in a coordinate plane, from the speed's two components
    // (a, b) in that plane: X = g (a, b), Y = g (-b, a).
    auto inPlane = [](float a, float b, float& xa, float& xb, float& ya, float& yb)
    {
        const float n = std::sqrt(a * a + b * b);
        // A speed with no component in the plane gives zero vectors instead of a division by zero.
        // For (3, 4), n = 5 and g = 0.2, so X = (0.6, 0.8) and Y = (-0.8, 0.6).
        const float g = n == 0.f ? 0.f : 1.f / n;
        xa = g * a;
        xb = g * b;
        ya = -xb;
        yb = xa;
    };
    switch (plane)
    {
    case NoProjection:
        out = CPlaneBasis(s);
        return true;
    case XY:
        // Resets the whole basis first, because inPlane writes only two components of each vector.
        out = CPlaneBasis();
        inPlane(s.x, s.y, out.X.x, out.X.y, out.Y.x, out.Y.y);
        return true;
    case XZ:
        out = CPlaneBasis();
        inPlane(s.x, s.z, out.X.x, out.X.z, out.Y.x, out.Y.z);
        return true;
    case YZ:
        out = CPlaneBasis();
        inPlane(s.y, s.z, out.X.y, out.X.z, out.Y.y, out.Y.z);
        return true;
    default:
        // An unknown plane leaves out untouched; fill relies on this result to stop early.
        return false;
    }
}

void CPSPlaneBasisFollowSpeed::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(2);
    // Streams before version 2 hold no plane, so any earlier setting is reset.
    if (version >= 2)
        f.serial(m_projectionPlane);
    else
        m_projectionPlane = NoProjection;
}

CPlaneBasis CPSPlaneBasisFollowSpeed::valueForNewParticle(const CPSNewParticleInfo& info) const
{
    return CPlaneBasis(info.speed);
}

CPlaneBasis CPSPlaneBasisFollowSpeed::valueForParticle(CPSLocated* located, uint32_t index) const
{
    // Needs a valid located and the index of a live particle.
    assert(located && index < located->getSize());
    return CPlaneBasis(located->getSpeed()[index]);
}

void CPSPlaneBasisFollowSpeed::fill(CPSLocated* located, int32_t plane, uint32_t firstIndex, void* dest,
                                    uint32_t stride, uint32_t count, uint32_t repeat, uint32_t srcStep) const
{
    if (count == 0 || repeat == 0)
        return;
    // Tries the plane once with a zero speed, so an unknown value returns before anything is
    // written and the loop need not check again.
    CPlaneBasis probe;
    if (!basisOfSpeed(plane, Util::CVector(), probe))
        return;
    assert(located);
    const Util::CVector* speeds = located->getSpeed().data();
    uint8_t* out = static_cast<uint8_t*>(dest);
    // The walk picks the source particles from firstIndex and srcStep, while the output always
    // advances by stride.
    CPSFillIndexWalk walk(firstIndex, srcStep);
    for (uint32_t k = 0; k < count; ++k)
    {
        CPlaneBasis basis;
        basisOfSpeed(plane, speeds[walk.next()], basis);
        // Copies of one basis are consecutive: count = 2 and repeat = 4 write eight entries, four
        // per particle. The buffer must have room for count * repeat strides.
        for (uint32_t m = 0; m < repeat; ++m, out += stride)
            std::memcpy(out, &basis, sizeof basis);
    }
}

void* CPSPlaneBasisFollowSpeed::fillValues(CPSLocated* located, uint32_t firstIndex, void* dest,
                                           uint32_t stride, uint32_t count, bool, uint32_t srcStep,
                                           bool) const
{
    fill(located, m_projectionPlane, firstIndex, dest, stride, count, 1, srcStep);
    return dest;
}

void CPSPlaneBasisFollowSpeed::fillValues4(CPSLocated* located, uint32_t firstIndex, void* dest,
                                           uint32_t stride, uint32_t count, uint32_t srcStep) const
{
    fill(located, NoProjection, firstIndex, dest, stride, count, 4, srcStep);
}

void CPSPlaneBasisFollowSpeed::fillValuesN(CPSLocated* located, uint32_t firstIndex, void* dest,
                                           uint32_t stride, uint32_t count, uint32_t numCopies,
                                           uint32_t srcStep) const
{
    fill(located, NoProjection, firstIndex, dest, stride, count, numCopies, srcStep);
}
} // namespace FXLIB
