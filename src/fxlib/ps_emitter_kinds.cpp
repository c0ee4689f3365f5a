/*
 * Gives particle emitters their starting positions and velocities: from a point in random, fixed,
 * radial or conic directions, from a sphere's surface, or from an oriented rectangle. In each
 * kind, computeEmission combines random draws with the emitter's shape data and multiplies the
 * resulting direction by speedFor, which reads either a constant or an owned attribute maker.
 * Particle creation, deletion and capacity changes go to the base emitter first, then to the maker
 * if it keeps per-particle state, then to the shape's own arrays, so that one index means the same
 * particle everywhere. Serial methods read and write through the same calls, so their order is the
 * stream format.
 */
#include "fxlib/ps_emitter_kinds.h"

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "util/class_registry.h"
#include "util/rand15.h"

namespace FXLIB
{
namespace
{
// Draws mapped to [-1, 1]: r x 2 / 32767 - 1.
float signedDraw()
{
    // No draw gives exactly 0: 16383 maps to about -0.00003 and 16384 to about 0.00003. A vector
    // built from these draws therefore always has a length to normalize.
    return static_cast<float>(Util::rand15()) * 2.f / 32767.f - 1.f;
}

// Three draws, for z, y and x in that order.
Util::CVector vectorOfDraws(float (*draw)())
{
    // Separate statements fix the draw order; as constructor arguments the calls could run in any
    // order, and the same random sequence would give different vectors.
    Util::CVector v;
    v.z = draw();
    v.y = draw();
    v.x = draw();
    return v;
}

float omniDraw()
{
    // The remainder less 500 runs from -500 to 499, so results go from -1 to 0.998 in steps of
    // 0.002.
    return static_cast<float>(Util::rand15() % 1000 - 500) * 0.002f;
}

float rectangleDraw()
{
    // Remainders 0 to 31999 map to -1 up to 0.9999375, so the upper end is never quite reached.
    return static_cast<float>(Util::rand15() % 32000) * 0.0000625f - 1.f;
}

void serialDirection(Util::IMStream& f, Util::CVector& direction)
{
    f.serial(direction.x);
    f.serial(direction.y);
    f.serial(direction.z);
}

template <class T> Util::IStreamable* create()
{
    return new T;
}
} // namespace

// --- the speed mix-in -------------------------------------------------------------

CPSModulatedEmitter::~CPSModulatedEmitter()
{
    delete m_emitSpeedMaker;
}

// Dropping the maker is what makes the constant take effect, since speedFor prefers a maker
// whenever one is set.
void CPSModulatedEmitter::setEmitSpeed(float speed)
{
    delete m_emitSpeedMaker;
    m_emitSpeedMaker = nullptr;
    m_emitSpeed = speed;
}

// Takes ownership of the maker. Passing null goes back to the constant m_emitSpeed.
void CPSModulatedEmitter::setEmitSpeedMaker(CPSAttribMaker<float>* maker)
{
    // Without this check, setting the current maker again would delete it and then keep the
    // dangling pointer.
    if (maker == m_emitSpeedMaker)
        return;
    delete m_emitSpeedMaker;
    m_emitSpeedMaker = maker;
    // A maker with per-particle state may arrive when particles already exist, so it is told the
    // owner's capacity and count at once. With no owner yet, this is skipped.
    const CPSLocated* owner = getModulatedEmitterOwner();
    if (maker && maker->hasParticleState && owner)
        maker->onCapacityChanged(owner->getMaxSize(), owner->getSize());
}

float CPSModulatedEmitter::speedFor(uint32_t index) const
{
    return m_emitSpeedMaker ? m_emitSpeedMaker->valueForParticle(getModulatedEmitterOwner(), index)
                            : m_emitSpeed;
}

void CPSModulatedEmitter::serialEmitSpeed(Util::IMStream& f)
{
    // The flag says which one of the two follows, maker or constant. On reading, the stream
    // overwrites it, so the branch below follows the stored data and not the current state.
    uint8_t hasMaker = m_emitSpeedMaker ? 1 : 0;
    f.serial(hasMaker);
    if (f.isReading())
    {
        // The old maker has to go even when a constant follows, or it would keep overriding the
        // loaded speed.
        delete m_emitSpeedMaker;
        m_emitSpeedMaker = nullptr;
    }
    if (hasMaker != 0)
        f.serialOwnedPtr(m_emitSpeedMaker);
    else
        f.serial(m_emitSpeed);
}

// addInstance adds the shape's own entry for the new particle, which removeInstance later takes
// out by index.
void CPSModulatedEmitterKind::onParticleCreated(const CPSNewParticleInfo& info)
{
    CPSEmitter::onParticleCreated(info);
    if (m_emitSpeedMaker && m_emitSpeedMaker->hasParticleState)
        m_emitSpeedMaker->onParticleCreated(info);
    addInstance();
}

void CPSModulatedEmitterKind::onParticleDeleted(uint32_t index, float timeToNextStep)
{
    CPSEmitter::onParticleDeleted(index, timeToNextStep);
    forgetSpeedMakerParticle(index);
}

void CPSModulatedEmitterKind::onParticleDeleted(uint32_t index)
{
    CPSEmitter::onParticleDeleted(index);
    forgetSpeedMakerParticle(index);
}

// Shared end of both deletion overloads. Besides updating the maker, it removes the shape's
// per-particle entry, whether or not a maker is set.
void CPSModulatedEmitterKind::forgetSpeedMakerParticle(uint32_t index)
{
    if (m_emitSpeedMaker && m_emitSpeedMaker->hasParticleState)
        m_emitSpeedMaker->onParticleDeleted(index);
    removeInstance(index);
}

void CPSModulatedEmitterKind::onCapacityChanged(uint32_t capacity)
{
    CPSEmitter::onCapacityChanged(capacity);
    // Without an owner the particle count is passed as 0.
    if (m_emitSpeedMaker && m_emitSpeedMaker->hasParticleState)
        m_emitSpeedMaker->onCapacityChanged(capacity, getOwner() ? getOwner()->getSize() : 0);
    reserveInstances(capacity);
}

// --- omni, directional, radial, conic ------------------------------------------------

void CPSEmitterOmni::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSEmitter::serial(f);
    serialEmitSpeed(f);
}

void CPSEmitterOmni::computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                                     Util::CVector& speed)
{
    Util::CVector u = vectorOfDraws(&omniDraw);
    u.normalize();
    pos = sourcePos;
    speed = u * speedFor(index);
}

void CPSEmitterDirectionnal::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSEmitter::serial(f);
    serialEmitSpeed(f);
    serialDirection(f, m_direction);
}

void CPSEmitterDirectionnal::computeEmission(const Util::CVector& sourcePos, uint32_t index,
                                             Util::CVector& pos, Util::CVector& speed)
{
    pos = sourcePos;
    // The direction is not normalized here, so its length scales the result: length 2 with speed 3
    // emits at 6.
    speed = m_direction * speedFor(index);
}

// Writes its own version number ahead of the parent's complete block, which carries a version of
// its own.
void CPSRadialEmitter::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSEmitterDirectionnal::serial(f);
}

void CPSRadialEmitter::computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                                       Util::CVector& speed)
{
    const Util::CVector v = vectorOfDraws(&signedDraw);
    // Subtracting the part along m_direction leaves a vector perpendicular to it, provided
    // m_direction has unit length. With direction (0, 0, 1), v = (0.6, 0, 0.8) becomes (0.6, 0,
    // 0), then (1, 0, 0) once normalized.
    Util::CVector u = v - m_direction * Util::dot(v, m_direction);
    u.normalize();
    pos = sourcePos;
    speed = u * speedFor(index);
}

void CPSEmitterConic::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSEmitterDirectionnal::serial(f);
    f.serial(m_coneRadius);
}

void CPSEmitterConic::computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                                      Util::CVector& speed)
{
    Util::CVector r = vectorOfDraws(&signedDraw);
    r.normalize();
    r = r * m_coneRadius;
    // Only the part of r perpendicular to the axis is added, so for a unit direction m_coneRadius
    // is the tangent of the widest half-angle. With direction (0, 0, 1), radius 1 and r = (0.6, 0,
    // 0.8), w is (0.6, 0, 1), about 31 degrees off the axis; the limit is 45.
    Util::CVector w = m_direction + (r - m_direction * Util::dot(r, m_direction));
    w.normalize();
    pos = sourcePos;
    speed = w * speedFor(index);
}

// --- spherical ---------------------------------------------------------------------------

void CPSSphericalEmitter::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSEmitter::serial(f);
    serialEmitSpeed(f);
    m_radii.serial(f);
    if (f.isReading())
        fitToOwner(m_radii, 1.f);
}

void CPSSphericalEmitter::computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                                          Util::CVector& speed)
{
    Util::CVector u = vectorOfDraws(&signedDraw);
    u.normalize();
    // The particle starts on the surface, not inside, and moves straight outwards: with radius 3
    // and u = (0, 1, 0) it starts 3 above the centre along Y.
    pos = sourcePos + u * m_radii[index];
    speed = u * speedFor(index);
}

Util::CVector CPSSphericalEmitter::getScale(uint32_t index) const
{
    const float r = m_radii[index];
    return Util::CVector(r, r, r);
}

// Only the translation is kept. A sphere has no orientation to store, so getMatrix returns an
// identity rotation.
void CPSSphericalEmitter::setMatrix(uint32_t index, const Util::CMatrix34& matrix)
{
    getOwner()->getPos()[index] = matrix.t;
}

Util::CMatrix34 CPSSphericalEmitter::getMatrix(uint32_t index) const
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = getOwner()->getPos()[index];
    return m;
}

void CPSSphericalEmitter::removeInstance(uint32_t index)
{
    if (index < m_radii.getSize())
        m_radii.remove(index);
}

void CPSSphericalEmitter::reserveInstances(uint32_t capacity)
{
    m_radii.reserve(capacity);
    m_radii.setMaxSize(capacity);
}

// --- rectangle -----------------------------------------------------------------------------

void CPSEmitterRectangle::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSEmitter::serial(f);
    serialEmitSpeed(f);
    m_bases.serial(f);
    m_widths.serial(f);
    m_heights.serial(f);
    serialDirection(f, m_direction);
    // Runs after the arrays are loaded, passing a basis built from the Z axis and sizes of 1 as
    // the defaults.
    if (f.isReading())
    {
        fitToOwner(m_bases, CPlaneBasis(Util::CVector(0.f, 0.f, 1.f)));
        fitToOwner(m_widths, 1.f);
        fitToOwner(m_heights, 1.f);
    }
}

void CPSEmitterRectangle::computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                                          Util::CVector& speed)
{
    // The first draw goes to the height axis and the second to the width axis; swapping them
    // changes the result for a given random sequence.
    const float b = rectangleDraw();
    const float a = rectangleDraw();
    const CPlaneBasis& basis = m_bases[index];
    const Util::CVector n = Util::cross(basis.X, basis.Y);
    // Widths and heights act as half-extents, because a and b span -1 to 1: a width of 4 with a =
    // 0.5 moves the point 2 along X, and the full side is about 8.
    pos = sourcePos + basis.X * (a * m_widths[index]) + basis.Y * (b * m_heights[index]);
    // m_direction is expressed in the rectangle's own frame, so (0, 0, 1) emits along its normal X
    // x Y however the rectangle is turned.
    speed = (basis.X * m_direction.x + basis.Y * m_direction.y + n * m_direction.z) * speedFor(index);
}

// The z component is ignored, as a rectangle has no depth; getScale reports 1 for it.
void CPSEmitterRectangle::setScale(uint32_t index, const Util::CVector& scale)
{
    m_widths[index] = scale.x;
    m_heights[index] = scale.y;
}

void CPSEmitterRectangle::setUniformScale(uint32_t index, float scale)
{
    m_widths[index] = scale;
    m_heights[index] = scale;
}

Util::CVector CPSEmitterRectangle::getScale(uint32_t index) const
{
    return Util::CVector(m_widths[index], m_heights[index], 1.f);
}

void CPSEmitterRectangle::setMatrix(uint32_t index, const Util::CMatrix34& matrix)
{
    getOwner()->getPos()[index] = matrix.t;
    m_bases[index] = CPlaneBasis(matrix.m.getI(), matrix.m.getJ());
}

Util::CMatrix34 CPSEmitterRectangle::getMatrix(uint32_t index) const
{
    const CPlaneBasis& basis = m_bases[index];
    Util::CMatrix34 m;
    m.setRot(basis.X, basis.Y, Util::cross(basis.X, basis.Y));
    m.t = getOwner()->getPos()[index];
    return m;
}

// The three arrays must grow together, since computeEmission reads all of them at the same index.
void CPSEmitterRectangle::addInstance()
{
    m_bases.insert(CPlaneBasis(Util::CVector(0.f, 0.f, 1.f)));
    m_widths.insert(1.f);
    m_heights.insert(1.f);
}

void CPSEmitterRectangle::removeInstance(uint32_t index)
{
    if (index < m_bases.getSize())
        m_bases.remove(index);
    if (index < m_widths.getSize())
        m_widths.remove(index);
    if (index < m_heights.getSize())
        m_heights.remove(index);
}

void CPSEmitterRectangle::reserveInstances(uint32_t capacity)
{
    for (auto* array : {&m_widths, &m_heights})
    {
        array->reserve(capacity);
        array->setMaxSize(capacity);
    }
    m_bases.reserve(capacity);
    m_bases.setMaxSize(capacity);
}

// Pairs each concrete emitter with a factory that allocates a new one. The names are plain
// literals, so renaming a class does not change the name it is registered under.
void registerEmitters()
{
    Util::registerClass("CPSEmitterOmni", &create<CPSEmitterOmni>);
    Util::registerClass("CPSEmitterDirectionnal", &create<CPSEmitterDirectionnal>);
    Util::registerClass("CPSEmitterRectangle", &create<CPSEmitterRectangle>);
    Util::registerClass("CPSEmitterConic", &create<CPSEmitterConic>);
    Util::registerClass("CPSSphericalEmitter", &create<CPSSphericalEmitter>);
    Util::registerClass("CPSRadialEmitter", &create<CPSRadialEmitter>);
}
} // namespace FXLIB
