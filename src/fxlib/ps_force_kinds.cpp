/*
 * Turns each kind of force into speed changes on the particles of a target, once per integration
 * step. Each applyForces shown here converts its sources from the owner's frame to the target's
 * with conversionTo, then adds every source's effect to the target's speed array. The effect is
 * scaled by the step length, so it is an impulse rather than an acceleration. The vortex also
 * keeps an axis and a radius per source, and its creation, deletion and capacity callbacks must
 * keep those arrays aligned with the owner's particles. registerForces supplies the factories that
 * let the class registry create these types by name.
 */
#include "fxlib/ps_force_kinds.h"

#include "fxlib/ps_located.h"
#include "fxlib/ps_plane_basis.h"
#include "util/class_registry.h"

#include <algorithm>
#include <cmath>

namespace FXLIB
{
namespace
{
// What the per-source loops of the forces read of their target: positions,
// speeds, inverse masses, the particle count and the integration step.
struct CTargetArrays
{
    // The pointers are taken once, so an instance must not be used after the target's arrays have
    // been resized or reallocated.
    explicit CTargetArrays(CPSLocated& target)
        : invMass(target), pos(target.getPos().data()), speed(target.getSpeed().data()), n(target.getSize())
    {
    }
    const float dt = CParticleSystem::integrationStep;
    const CPSInvMassRule invMass;
    const Util::CVector* pos;
    Util::CVector* speed;
    const uint32_t n;
};
} // namespace

// --- central gravity and spring -------------------------------------------------

void CPSCentralGravity::applyForces(CPSLocated* target)
{
    // The sources are the owner's particles, so a force that is not bound to anything has no
    // effect.
    const CPSLocated* owner = getOwner();
    if (!owner)
        return;
    const Util::CMatrix34 m = conversionTo(target);
    const CTargetArrays t(*target);
    for (uint32_t i = 0; i < owner->getSize(); ++i)
    {
        // Everything that depends only on the source is computed outside the inner loop.
        const float k = intensityOf(i) * t.dt;
        const Util::CVector c = m * owner->getPos()[i];
        for (uint32_t j = 0; j < t.n; ++j)
        {
            // d is not normalised: dividing it by its squared length leaves a pull of 1/distance.
            // For d = (2, 0, 0), q is 4 and d / q is (0.5, 0, 0), so doubling the distance halves
            // the pull.
            const Util::CVector d = c - t.pos[j];
            const float q = Util::dot(d, d);
            // A particle sitting on the source would otherwise divide by zero. The limit applies
            // to the squared distance, so it corresponds to about 0.003 units.
            if (q > 0.00001f)
                t.speed[j] += d * (k * t.invMass[j] / q);
        }
    }
}

// Works like the central gravity, but the pull grows in proportion to the distance and there is no
// rest length. With an intensity of 2, a step of 0.1, an inverse mass of 1 and an offset of 3, the
// speed changes by 0.6. Nothing is divided by the distance, so no lower limit is needed.
void CPSSpring::applyForces(CPSLocated* target)
{
    const CPSLocated* owner = getOwner();
    if (!owner)
        return;
    const Util::CMatrix34 m = conversionTo(target);
    const CTargetArrays t(*target);
    for (uint32_t i = 0; i < owner->getSize(); ++i)
    {
        const float k = intensityOf(i) * t.dt;
        const Util::CVector c = m * owner->getPos()[i];
        for (uint32_t j = 0; j < t.n; ++j)
            t.speed[j] += (c - t.pos[j]) * (k * t.invMass[j]);
    }
}

// --- directional and magnetic forces --------------------------------------------

void CPSDirectionnalForce::useGlobalVector(const std::string& name)
{
    // An empty name drops the handle, which makes applyForces fall back to m_direction.
    if (name.empty())
        m_globalVector = CGlobalValueHandle<Util::CVector>();
    else
        m_globalVector = CParticleSystem::getGlobalVectorValueHandle(name);
}

// Mirrors useGlobalVector: an empty result means that no global vector is in use.
std::string CPSDirectionnalForce::getGlobalVectorName() const
{
    return m_globalVector.isValid() ? m_globalVector.getName() : std::string();
}

void CPSDirectionnalForce::serial(Util::IMStream& f)
{
    // Version 1 holds just a direction. Later data starts with a flag byte that tells whether a
    // global vector's name or a direction follows, so the order of these reads is part of the
    // format.
    const int version = f.serialVersion(2);
    f.serialVersion(1);
    CPSForce::serial(f);
    serialIntensity(f);
    if (version == 1)
    {
        serialElement(f, m_direction);
        if (f.isReading())
            useGlobalVector(std::string());
    }
    else
    {
        // When writing, this describes the current state; when reading, the stream overwrites it
        // and selects the branch below.
        uint8_t global = m_globalVector.isValid() ? 1 : 0;
        f.serial(global);
        if (global)
        {
            std::string name = getGlobalVectorName();
            f.serialString(name);
            if (f.isReading())
                useGlobalVector(name);
        }
        else
        {
            serialElement(f, m_direction);
            if (f.isReading())
                useGlobalVector(std::string());
        }
    }
    // Registration comes last, when the targets, intensity and direction have all been read.
    if (f.isReading())
        registerWithTargets();
}

void CPSDirectionnalForce::applyForces(CPSLocated* target)
{
    const CPSLocated* owner = getOwner();
    if (!owner)
        return;
    const Util::CMatrix34 m = conversionTo(target);
    const CTargetArrays t(*target);
    for (uint32_t i = 0; i < owner->getSize(); ++i)
    {
        // A global vector takes precedence over m_direction, and its value is fetched during the
        // step, so changes to it take effect without touching the force.
        const Util::CVector u = m_globalVector.isValid() ? m_globalVector.get() : m_direction;
        // Only the 3x3 part of the conversion is applied, because a direction must not pick up the
        // translation between frames.
        const Util::CVector v = m.m * (u * (intensityOf(i) * t.dt));
        for (uint32_t j = 0; j < t.n; ++j)
            t.speed[j] += v * t.invMass[j];
    }
}

void CPSMagneticForce::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSDirectionnalForce::serial(f);
}

void CPSMagneticForce::applyForces(CPSLocated* target)
{
    const CPSLocated* owner = getOwner();
    if (!owner)
        return;
    const Util::CMatrix34 m = conversionTo(target);
    const CTargetArrays t(*target);
    // The field direction is shared by all sources, so it is converted once, again without
    // translation.
    const Util::CVector b = m.m * m_direction;
    for (uint32_t i = 0; i < owner->getSize(); ++i)
    {
        const float k = intensityOf(i) * t.dt;
        // The push is perpendicular to the current speed, so it bends the path. With speed (1, 0,
        // 0), b = (0, 0, 1) and a combined factor of 0.1, the speed becomes (1, -0.1, 0). Each
        // further source works on the speed already bent by the previous ones.
        for (uint32_t j = 0; j < t.n; ++j)
            t.speed[j] += Util::cross(t.speed[j], b) * (k * t.invMass[j]);
    }
}

// --- cylindric vortex -----------------------------------------------------------

CPSCylindricVortex::CPSCylindricVortex() = default;

// Layout: class, helper and force versions (1), target and bindable parts,
// intensity part, axes (vector array), radii (float array), radial then
// tangential viscosity.
void CPSCylindricVortex::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    f.serialVersion(1);
    CPSForce::serial(f);
    serialIntensity(f);
    m_axes.serial(f);
    m_radii.serial(f);
    f.serial(radialViscosity);
    f.serial(tangentialViscosity);
    if (f.isReading())
    {
        // The arrays come from the stream with their own sizes, so they are fitted to the owner
        // before any target can use the force.
        resyncWithOwner();
        registerWithTargets();
    }
}

// Trims surplus entries, then pads with the same defaults that onParticleCreated uses: a Z axis
// and a radius of 1. If the owner has 5 particles and 3 radii were read, two radii of 1 are
// appended. The owner's capacity is restored at the end.
void CPSCylindricVortex::resyncWithOwner()
{
    const CPSLocated* owner = getOwner();
    const uint32_t count = owner ? owner->getSize() : 0;
    const uint32_t capacity = owner ? owner->getMaxSize() : 1;
    if (m_axes.getSize() > count)
        m_axes.resize(count);
    if (m_radii.getSize() > count)
        m_radii.resize(count);
    m_axes.setMaxSize(0); // appending below never refuses
    m_radii.setMaxSize(0);
    while (m_axes.getSize() < count)
        m_axes.insert(Util::CVector(0.f, 0.f, 1.f));
    while (m_radii.getSize() < count)
        m_radii.insert(1.f);
    m_axes.setMaxSize(capacity);
    m_radii.setMaxSize(capacity);
}

void CPSCylindricVortex::applyForces(CPSLocated* target)
{
    const CPSLocated* owner = getOwner();
    if (!owner)
        return;
    const Util::CMatrix34 m = conversionTo(target);
    const float dt = CParticleSystem::integrationStep;
    const Util::CVector* pos = target->getPos().data();
    Util::CVector* speed = target->getSpeed().data();
    const uint32_t n = target->getSize();
    // Taking the smallest of the three sizes keeps the index valid in every array, even if they
    // differ.
    const uint32_t sources = std::min({owner->getSize(), m_axes.getSize(), m_radii.getSize()});
    for (uint32_t i = 0; i < sources; ++i)
    {
        const float intensity = intensityOf(i);
        const float r = m_radii[i];
        const Util::CVector a = m.m * m_axes[i];
        const Util::CVector c = m * owner->getPos()[i];
        // The source's intensity scales only the tangential term; radial damping depends on the
        // viscosity alone.
        const float radial = dt * radialViscosity;
        const float tangential = intensity * dt * tangentialViscosity;
        for (uint32_t j = 0; j < n; ++j)
        {
            const Util::CVector v = pos[j] - c;
            // Removing the part along the axis leaves the offset from the axis line. This relies
            // on a having unit length.
            const Util::CVector vPerp = v - a * Util::dot(v, a);
            const float q = Util::dot(vPerp, vPerp);
            // Only the distance to the axis is tested, so the vortex is a cylinder without ends.
            // The lower limit protects the division by dist, and the negated form also skips a q
            // that is not a number.
            if (!(q < r * r && q > 0.00001f))
                continue;
            const float dist = std::sqrt(q);
            const Util::CVector nrm = vPerp * (1.f / dist);
            // Both corrections below use this copy, so the tangential one does not see the radial
            // one.
            const Util::CVector s = speed[j];
            const Util::CVector t = Util::cross(a, nrm);
            speed[j] -= nrm * (radial * Util::dot(s, nrm));
            // Pulls the tangential speed towards 1 - dist / r, which is 1 near the axis and 0 at
            // the rim. For r = 2 and dist = 0.5 the goal is 0.75; a particle at 0.25 with a factor
            // of 0.1 gains 0.05.
            speed[j] -= t * (tangential * (Util::dot(s, t) - (1.f - dist / r)));
        }
    }
}

void CPSCylindricVortex::onParticleCreated(const CPSNewParticleInfo& info)
{
    intensityParticleCreated(info);
    m_axes.insert(Util::CVector(0.f, 0.f, 1.f));
    m_radii.insert(1.f);
}

// Uses the owner's particle index for all three arrays. The size checks tolerate an axis or radius
// array shorter than the owner's.
void CPSCylindricVortex::onParticleDeleted(uint32_t index)
{
    intensityParticleDeleted(index);
    if (index < m_axes.getSize())
        m_axes.remove(index);
    if (index < m_radii.getSize())
        m_radii.remove(index);
}

void CPSCylindricVortex::onCapacityChanged(uint32_t capacity)
{
    intensityCapacityChanged(capacity);
    m_axes.reserve(capacity);
    m_axes.setMaxSize(capacity);
    m_radii.reserve(capacity);
    m_radii.setMaxSize(capacity);
}

Util::CVector CPSCylindricVortex::getScale(uint32_t index) const
{
    const float r = m_radii[index];
    return Util::CVector(r, r, r);
}

// Keeps only the K column and the position, so any rotation about the axis is lost and getMatrix
// derives the other two columns afresh. Both methods need an owner, since the position lives
// there.
void CPSCylindricVortex::setMatrix(uint32_t index, const Util::CMatrix34& matrix)
{
    m_axes[index] = matrix.m.getK();
    getOwner()->getPos()[index] = matrix.t;
}

Util::CMatrix34 CPSCylindricVortex::getMatrix(uint32_t index) const
{
    Util::CMatrix34 frame = makeBasisMatrix(m_axes[index]);
    frame.t = getOwner()->getPos()[index];
    return frame;
}

// --- registration ---------------------------------------------------------------

namespace
{
// Gives the registry a plain function pointer per type. The object is allocated with new, so
// whoever receives it must release it.
template <class T> Util::IStreamable* create()
{
    return new T;
}
} // namespace

// The strings are the names under which the registry finds each class, so they must keep their
// exact spelling, including the double n.
void registerForces()
{
    Util::registerClass("CPSSpring", &create<CPSSpring>);
    Util::registerClass("CPSDirectionnalForce", &create<CPSDirectionnalForce>);
    Util::registerClass("CPSGravity", &create<CPSGravity>);
    Util::registerClass("CPSBrownianForce", &create<CPSBrownianForce>);
    Util::registerClass("CPSCentralGravity", &create<CPSCentralGravity>);
    Util::registerClass("CPSFluidFriction", &create<CPSFluidFriction>);
    Util::registerClass("CPSTurbul", &create<CPSTurbul>);
    Util::registerClass("CPSCylindricVortex", &create<CPSCylindricVortex>);
    Util::registerClass("CPSMagneticForce", &create<CPSMagneticForce>);
    CPSBrownianForce::buildTables();
}
} // namespace FXLIB
