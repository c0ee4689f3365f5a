// Collision zones: the zone part and the five kinds' kernels, arrays, movers
// and serial forms.
#include "fxlib/ps_zone.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_zone_kinds.h"
#include "util/class_registry.h"

#include <cmath>

namespace FXLIB
{
namespace
{
// Corrected positions are placed this far off the surface. It is larger than planeTolerance, so
// with a unit normal a corrected particle starts its next move clearly in front of the plane.
constexpr float surfaceOffset = 0.01f;
// Slack on both sides of a plane, so that a particle resting on it within rounding still counts as
// touching.
constexpr float planeTolerance = 0.005f;
constexpr float smallestNormal = 1.1754944e-38f;

// Brings an array read from a file to one entry per owner particle (new
// entries `fill`, extra ones dropped), with the owner's capacity as maximum.
template <class T> void fitToOwner(CPSValueArray<T>& array, const CPSLocated* owner, const T& fill)
{
    // Without an owner there is no particle count to match, and the array stays as it was read.
    if (!owner)
        return;
    const uint32_t count = owner->getSize();
    if (array.getSize() > count)
        array.resize(count);
    // Capacity is set before growing, so the loop fills room that is already reserved. With an
    // owner of 5 particles and a maximum of 8, an array of 3 entries gains two copies of fill.
    array.reserve(owner->getMaxSize());
    array.setMaxSize(owner->getMaxSize());
    while (array.getSize() < count)
    {
        array.resize(array.getSize() + 1);
        array[array.getSize() - 1] = fill;
    }
}

template <class T> void removeEntry(CPSValueArray<T>& array, uint32_t index)
{
    // An index past the end is ignored, which covers an array shorter than the owner's particle
    // list.
    if (index < array.getSize())
        array.remove(index);
}

template <class T> void reserveEntries(CPSValueArray<T>& array, uint32_t capacity)
{
    array.reserve(capacity);
    array.setMaxSize(capacity);
}

// What every kernel needs: the conversion from the owner's frame to the
// target's, and the owner's positions.
struct CZoneFrame
{
    // Stays the identity when the zone has no owner or no system.
    Util::CMatrix34 toTarget = Util::CMatrix34::Identity;
    const CPSLocated* owner = nullptr;

    // The matrix is looked up once per test call, so the kernels work entirely in the target's
    // frame and the target's particles need no conversion.
    CZoneFrame(const CPSZone& zone, const CPSLocated* target) : owner(zone.getOwner())
    {
        const CParticleSystem* system = zone.getOwnerSystem();
        if (system && owner)
            toTarget = *system->getConversionMatrix(target->getFrameMode(), owner->getFrameMode());
    }
    // Zero without an owner keeps the kernel loops from running, and centre() relies on that
    // because it dereferences owner unchecked.
    uint32_t instances() const { return owner ? owner->getSize() : 0; }
    Util::CVector centre(uint32_t k) const { return toTarget * owner->getPos()[k]; }
    // Uses the 3x3 part alone, since a direction must not pick up the translation. The result is
    // not normalised.
    Util::CVector axis(const Util::CVector& v) const { return toTarget.m * v; }
};

Util::CVector reflect(const Util::CVector& v, const Util::CVector& n)
{
    // Mirrors v only when n has unit length: v = (1, 0, -2) and n = (0, 0, 1) give a dot product
    // of -2 and a result of (1, 0, 2). Using -n gives the same result.
    return v - n * (2.f * Util::dot(n, v));
}

// The planar kernels: t along the move, or false. `accept` tests the hit.
template <class Accept>
void testPlanar(CPSZone& zone, CPSLocated* target, uint32_t first, const Util::CVector* current,
                const Util::CVector* next, const Util::CVector& n, const Util::CVector& p, Accept accept)
{
    // With this d, dot(n, x) + d is the signed distance of x from the plane for a unit n, positive
    // on the side the normal points to.
    const float d = -Util::dot(n, p);
    // Particles below first are left out, so a caller can test just the tail of the group; current
    // and next are indexed like the group itself.
    for (uint32_t i = first; i < target->getSize(); ++i)
    {
        const Util::CVector& oldPos = current[i];
        const float sOld = Util::dot(n, oldPos) + d;
        // Planes are one-sided: a particle that starts behind by more than the tolerance passes
        // through freely.
        if (sOld < -planeTolerance)
            continue;
        const float sNew = Util::dot(n, next[i]) + d;
        if (sNew > planeTolerance)
            continue;
        const float diff = sOld - sNew;
        // Going from 0.3 in front to 0.1 behind gives 0.3 / 0.4 = 0.75 of the move. A move
        // parallel to the plane has no difference to divide by and counts as a hit at the old
        // position.
        const float t = std::fabs(diff) > smallestNormal ? sOld / diff : 0.f;
        const Util::CVector move = (next[i] - oldPos) * t;
        const Util::CVector hit = oldPos + move;
        const Util::CVector corrected = hit + n * surfaceOffset;
        // The shape test receives both points because the disc measures from the corrected one and
        // the rectangle from the hit.
        if (!accept(hit, corrected))
            continue;
        // The bounce factor scales the whole reflected speed, so motion along the surface is
        // damped as well as motion away from it.
        const Util::CVector speed = reflect(target->getSpeed()[i], n) * zone.getBounceFactor();
        // Collision slots are static and indexed by particle, not held per zone. The distance
        // travelled to the hit is handed over with the result, as several zones may report the
        // same particle.
        CPSLocated::getCollisionInfo(i).merge(move.norm(), corrected, speed, &zone);
    }
}

Util::CMatrix34 basisMatrix(const CPlaneBasis& basis, const Util::CVector& pos)
{
    Util::CMatrix34 m;
    // The third axis is rebuilt as X x Y, because a plane basis stores just two.
    m.setRot(basis.X, basis.Y, Util::cross(basis.X, basis.Y));
    m.t = pos;
    return m;
}

template <class T> Util::IStreamable* create()
{
    return new T;
}
} // namespace

// --- the zone part ---------------------------------------------------------------

void CPSZone::serial(Util::IMStream& f)
{
    // The order of the calls below is the file layout: target list, then the located part, then
    // the zone's own two fields.
    f.serialVersion(1);
    CPSTargetLocatedBindable::serial(f);
    CPSLocatedBindable::serial(f);
    f.serial(m_collisionBehaviour);
    f.serial(m_bounceFactor);
    if (f.isReading())
    {
        // Targets restored from a stream need the same force reference that addTarget takes, since
        // releaseTargetData gives one back for the group it is passed.
        for (uint32_t k = 0; k < getNumTargets(); ++k)
            getTarget(k)->addNonIntegrableForceRef();
    }
}

void CPSZone::step(uint32_t pass)
{
    // Collision work belongs to pass 3; a zone does nothing in other passes.
    if (pass == 3)
        onPass3();
}

void CPSZone::addTarget(CPSLocated* group)
{
    // The two references taken after registration are returned in releaseTargetData; a change to
    // one of the methods has to be matched in the other.
    CPSTargetLocatedBindable::addTarget(group);
    group->queryCollisionInfo();
    group->addNonIntegrableForceRef();
}

void CPSZone::releaseTargetData(CPSLocated* group)
{
    group->releaseCollisionInfo();
    group->releaseNonIntegrableForceRef();
}

// --- plane ---------------------------------------------------------------------------

void CPSZonePlane::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSZone::serial(f);
    m_normals.serial(f);
    // The normals are kept parallel to the owner's particles, so a stream with too few or too many
    // is adjusted at once, with +Z for new entries.
    if (f.isReading())
        fitToOwner(m_normals, getOwner(), Util::CVector(0.f, 0.f, 1.f));
}

void CPSZonePlane::testCollisions(CPSLocated* target, uint32_t first, const Util::CVector* current,
                                  const Util::CVector* next)
{
    const CZoneFrame frame(*this, target);
    // Bounded by both counts, so a particle without a normal is skipped and not read past the end.
    // The shape test accepts any hit because the plane has no edge.
    for (uint32_t k = 0; k < frame.instances() && k < m_normals.getSize(); ++k)
        testPlanar(*this, target, first, current, next, frame.axis(m_normals[k]), frame.centre(k),
                   [](const Util::CVector&, const Util::CVector&) { return true; });
}

void CPSZonePlane::onParticleCreated(const CPSNewParticleInfo&)
{
    // Must add exactly one entry per new owner particle, so that index k means the same particle
    // in both arrays.
    m_normals.insert(Util::CVector(0.f, 0.f, 1.f));
}

void CPSZonePlane::onParticleDeleted(uint32_t index)
{
    removeEntry(m_normals, index);
}

void CPSZonePlane::onCapacityChanged(uint32_t capacity)
{
    reserveEntries(m_normals, capacity);
}

void CPSZonePlane::setMatrix(uint32_t index, const Util::CMatrix34& matrix)
{
    // Only the K axis is kept, so rotation about the normal is lost. The position lives in the
    // owner's particle, not in the zone.
    m_normals[index] = matrix.m.getK();
    getOwner()->getPos()[index] = matrix.t;
}

Util::CMatrix34 CPSZonePlane::getMatrix(uint32_t index) const
{
    Util::CMatrix34 m = makeBasisMatrix(m_normals[index]);
    m.t = getOwner()->getPos()[index];
    return m;
}

// --- disc -----------------------------------------------------------------------------

void CPSZoneDisc::serial(Util::IMStream& f)
{
    // The disc has no version number of its own: the plane's data, including its version, comes
    // first and the radii follow directly.
    CPSZonePlane::serial(f);
    m_radii.serial(f);
    if (f.isReading())
        fitToOwner(m_radii, getOwner(), CPSRadius::of(1.f));
}

void CPSZoneDisc::testCollisions(CPSLocated* target, uint32_t first, const Util::CVector* current,
                                 const Util::CVector* next)
{
    const CZoneFrame frame(*this, target);
    for (uint32_t k = 0; k < frame.instances() && k < m_normals.getSize() && k < m_radii.getSize(); ++k)
    {
        const Util::CVector p = frame.centre(k);
        // The radius is used as stored and does not pass through the frame conversion.
        const float r2 = m_radii[k].radius2;
        // The edge test uses the corrected point, 0.01 off the plane. For a radius of 1 and a unit
        // normal, a hit therefore has to lie within sqrt(1 - 0.0001), about 0.99995, of the
        // centre.
        testPlanar(*this, target, first, current, next, frame.axis(m_normals[k]), p,
                   [&](const Util::CVector&, const Util::CVector& corrected)
                   { return (corrected - p).norm2() < r2; });
    }
}

void CPSZoneDisc::onParticleCreated(const CPSNewParticleInfo& info)
{
    // The plane part adds its normal first; both arrays have to grow together because the kernel
    // indexes them with the same k.
    CPSZonePlane::onParticleCreated(info);
    m_radii.insert(CPSRadius::of(1.f));
}

void CPSZoneDisc::onParticleDeleted(uint32_t index)
{
    // Both arrays drop the same index, which keeps normal and radius paired.
    CPSZonePlane::onParticleDeleted(index);
    removeEntry(m_radii, index);
}

void CPSZoneDisc::onCapacityChanged(uint32_t capacity)
{
    CPSZonePlane::onCapacityChanged(capacity);
    reserveEntries(m_radii, capacity);
}

Util::CVector CPSZoneDisc::getScale(uint32_t index) const
{
    const float r = m_radii[index].radius;
    return Util::CVector(r, r, r);
}

// --- rectangle ------------------------------------------------------------------------

void CPSZoneRectangle::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSZone::serial(f);
    m_bases.serial(f);
    m_halfWidths.serial(f);
    m_halfHeights.serial(f);
    if (f.isReading())
    {
        // The three arrays are fitted separately, since a stream can hold a different count for
        // each. New rectangles face +Z and reach 1 from the centre in both directions.
        fitToOwner(m_bases, getOwner(), CPlaneBasis(Util::CVector(0.f, 0.f, 1.f)));
        fitToOwner(m_halfWidths, getOwner(), 1.f);
        fitToOwner(m_halfHeights, getOwner(), 1.f);
    }
}

void CPSZoneRectangle::testCollisions(CPSLocated* target, uint32_t first, const Util::CVector* current,
                                      const Util::CVector* next)
{
    const CZoneFrame frame(*this, target);
    // The shortest of the arrays sets the limit, so each index used below is valid in all of them.
    const uint32_t instances =
        std::min({frame.instances(), m_bases.getSize(), m_halfWidths.getSize(), m_halfHeights.getSize()});
    for (uint32_t k = 0; k < instances; ++k)
    {
        const Util::CVector p = frame.centre(k);
        const Util::CVector x = frame.axis(m_bases[k].X);
        const Util::CVector y = frame.axis(m_bases[k].Y);
        const float hw = m_halfWidths[k];
        const float hh = m_halfHeights[k];
        // The normal X' x Y' is not renormalised.
        testPlanar(*this, target, first, current, next, Util::cross(x, y), p,
                   [&](const Util::CVector& hit, const Util::CVector&) {
                       // Projects the hit onto both axes and compares with the half sizes, edges
                       // excluded. With half width 2 and half height 1, a hit at (1.5, 0.9) counts
                       // and one at (1.5, 1) does not.
                       return std::fabs(Util::dot(x, hit - p)) < hw && std::fabs(Util::dot(y, hit - p)) < hh;
                   });
    }
}

void CPSZoneRectangle::onParticleCreated(const CPSNewParticleInfo&)
{
    m_bases.insert(CPlaneBasis(Util::CVector(0.f, 0.f, 1.f)));
    m_halfWidths.insert(1.f);
    m_halfHeights.insert(1.f);
}

void CPSZoneRectangle::onParticleDeleted(uint32_t index)
{
    removeEntry(m_bases, index);
    removeEntry(m_halfWidths, index);
    removeEntry(m_halfHeights, index);
}

void CPSZoneRectangle::onCapacityChanged(uint32_t capacity)
{
    reserveEntries(m_bases, capacity);
    reserveEntries(m_halfWidths, capacity);
    reserveEntries(m_halfHeights, capacity);
}

void CPSZoneRectangle::setScale(uint32_t index, const Util::CVector& scale)
{
    // These are half sizes, so a scale of 2 gives a rectangle 4 wide. scale.z is ignored, and
    // getScale reports 1 for it.
    m_halfWidths[index] = scale.x;
    m_halfHeights[index] = scale.y;
}

void CPSZoneRectangle::setUniformScale(uint32_t index, float scale)
{
    m_halfWidths[index] = scale;
    m_halfHeights[index] = scale;
}

Util::CVector CPSZoneRectangle::getScale(uint32_t index) const
{
    return Util::CVector(m_halfWidths[index], m_halfHeights[index], 1.f);
}

void CPSZoneRectangle::setMatrix(uint32_t index, const Util::CMatrix34& matrix)
{
    m_bases[index] = CPlaneBasis(matrix.m.getI(), matrix.m.getJ());
    getOwner()->getPos()[index] = matrix.t;
}

Util::CMatrix34 CPSZoneRectangle::getMatrix(uint32_t index) const
{
    return basisMatrix(m_bases[index], getOwner()->getPos()[index]);
}

// --- sphere ----------------------------------------------------------------------------

void CPSZoneSphere::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSZone::serial(f);
    m_radii.serial(f);
    if (f.isReading())
        fitToOwner(m_radii, getOwner(), CPSRadius::of(1.f));
}

void CPSZoneSphere::testCollisions(CPSLocated* target, uint32_t first, const Util::CVector* current,
                                   const Util::CVector* next)
{
    const CZoneFrame frame(*this, target);
    for (uint32_t k = 0; k < frame.instances() && k < m_radii.getSize(); ++k)
    {
        const float r = m_radii[k].radius;
        if (r == 0.f)
            continue; // no surface: the normal would divide by 0
        // The squared radius is stored beside the radius, so both must be updated together to keep
        // the surface and the normal consistent.
        const float r2 = m_radii[k].radius2;
        const Util::CVector p = frame.centre(k);
        for (uint32_t i = first; i < target->getSize(); ++i)
        {
            const Util::CVector& oldPos = current[i];
            // A hit needs a start strictly outside and an end inside or on the surface. A particle
            // already inside is left alone. The negated comparisons also skip positions that are
            // not a number.
            if (!((oldPos - p).norm2() > r2) || !((next[i] - p).norm2() <= r2))
                continue;
            const Util::CVector dv = next[i] - oldPos;
            const float a = Util::dot(dv, dv);
            // Coefficients of |oldPos + t * dv - p|^2 = r^2. With r = 1, a centre at the origin
            // and a move from x = 3 to x = 0, a = 9, b = -18 and c = 8, so disc = 36.
            const float b = 2.f * Util::dot(dv, oldPos - p);
            const float c = (oldPos - p).norm2() - r2;
            const float disc = b * b - 4.f * a * c;
            if (disc <= 0.f)
                continue;
            // The smaller root is the point of entry; in the example it is (18 - 6) / 18 = 2/3,
            // which puts the hit at x = 1. The start is outside and the end is not, so the move
            // has length and a is above zero.
            const float t = (-b - std::sqrt(disc)) / (2.f * a);
            const Util::CVector move = dv * t;
            const Util::CVector hit = oldPos + move;
            // The hit lies one radius from the centre, so dividing by r gives a unit normal
            // without a square root.
            const Util::CVector n = (hit - p) * (1.f / r);
            const Util::CVector speed = reflect(target->getSpeed()[i], n) * m_bounceFactor;
            CPSLocated::getCollisionInfo(i).merge(move.norm(), hit + n * surfaceOffset, speed, this);
        }
    }
}

void CPSZoneSphere::onParticleCreated(const CPSNewParticleInfo&)
{
    m_radii.insert(CPSRadius::of(1.f));
}

void CPSZoneSphere::onParticleDeleted(uint32_t index)
{
    removeEntry(m_radii, index);
}

void CPSZoneSphere::onCapacityChanged(uint32_t capacity)
{
    reserveEntries(m_radii, capacity);
}

Util::CVector CPSZoneSphere::getScale(uint32_t index) const
{
    const float r = m_radii[index].radius;
    return Util::CVector(r, r, r);
}

void CPSZoneSphere::setMatrix(uint32_t index, const Util::CMatrix34& matrix)
{
    // A sphere has no orientation, so the rotation in the matrix is dropped and getMatrix returns
    // an identity rotation.
    getOwner()->getPos()[index] = matrix.t;
}

Util::CMatrix34 CPSZoneSphere::getMatrix(uint32_t index) const
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = getOwner()->getPos()[index];
    return m;
}

// --- cylinder ---------------------------------------------------------------------------

void CPSZoneCylinder::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSZone::serial(f);
    m_bases.serial(f);
    m_dimensions.serial(f);
    if (f.isReading())
    {
        fitToOwner(m_bases, getOwner(), CPlaneBasis(Util::CVector(0.f, 0.f, 1.f)));
        // The dimensions hold the two radii in x and y and the half height in z.
        fitToOwner(m_dimensions, getOwner(), Util::CVector(1.f, 1.f, 1.f));
    }
}

void CPSZoneCylinder::testCollisions(CPSLocated* target, uint32_t first, const Util::CVector* current,
                                     const Util::CVector* next)
{
    const CZoneFrame frame(*this, target);
    const uint32_t instances = std::min({frame.instances(), m_bases.getSize(), m_dimensions.getSize()});
    for (uint32_t k = 0; k < instances; ++k)
    {
        const Util::CVector p = frame.centre(k);
        const Util::CVector xAxis = frame.axis(m_bases[k].X);
        const Util::CVector yAxis = frame.axis(m_bases[k].Y);
        // The cross product is taken in the owner's frame and then converted, whereas the
        // rectangle crosses axes that are already converted.
        const Util::CVector zAxis = frame.axis(Util::cross(m_bases[k].X, m_bases[k].Y));
        // The radii are squared separately, so the section may be an ellipse.
        const float rx2 = m_dimensions[k].x * m_dimensions[k].x;
        const float ry2 = m_dimensions[k].y * m_dimensions[k].y;
        const float h = m_dimensions[k].z;
        // Strict on every side, so a point exactly on the surface counts as outside. With radii 2
        // and 1, the point (1, 0.5) gives 0.25 + 0.25 = 0.5 and is within the section.
        auto inside = [&](const Util::CVector& q)
        {
            const Util::CVector d = q - p;
            const float x = Util::dot(xAxis, d), y = Util::dot(yAxis, d), z = Util::dot(zAxis, d);
            return -h < z && z < h && x * x / rx2 + y * y / ry2 < 1.f;
        };
        for (uint32_t i = first; i < target->getSize(); ++i)
        {
            const Util::CVector& oldPos = current[i];
            // Only moves from outside to inside are handled; particles that start inside may leave
            // freely.
            if (inside(oldPos) || !inside(next[i]))
                continue;
            const Util::CVector dv = next[i] - oldPos;
            const Util::CVector rel = oldPos - p;
            const float zOld = Util::dot(zAxis, rel);
            const float hz = Util::dot(zAxis, dv);
            // Parameters run from 0 at the old position to 1 at the new one, and 1 also serves as
            // the value for a surface that is not met.
            float tTop = 1.f, tBottom = 1.f;
            // A move that barely changes height would divide by almost nothing, so both caps keep
            // the default.
            if (std::fabs(hz) >= 0.01f)
            {
                // With h = 1, a start at height 3 and hz = -2.5, the top plane is met at (1 - 3) /
                // -2.5 = 0.8 and the bottom one at 1.6.
                tTop = (h - zOld) / hz;
                tBottom = (-h - zOld) / hz;
                // A negative value means that the plane lies behind the start of the move.
                if (tTop < 0.f)
                    tTop = 1.f;
                if (tBottom < 0.f)
                    tBottom = 1.f;
            }
            const float xo = Util::dot(xAxis, rel), yo = Util::dot(yAxis, rel);
            const float xd = Util::dot(xAxis, dv), yd = Util::dot(yAxis, dv);
            // Coefficients for meeting the side in coordinates divided by the radii, where the
            // ellipse becomes a unit circle and height plays no part.
            const float a = xd * xd / rx2 + yd * yd / ry2;
            const float b = 2.f * (xd * xo / rx2 + yd * yo / ry2);
            const float c = xo * xo / rx2 + yo * yo / ry2 - 1.f;
            const float disc = b * b - 4.f * a * c;
            float tSide = 1.f;
            // A move along the axis has a = 0 and b = 0, so disc is 0 and this test also prevents
            // the division by 2 * a.
            if (!(disc < 0.01f))
            {
                const float root = std::sqrt(disc);
                const float t1 = (-b - root) / (2.f * a);
                const float t2 = (-b + root) / (2.f * a);
                if (t1 >= 0.f && t2 >= 0.f)
                    tSide = std::min(t1, t2);
                else if (t1 >= 0.f)
                    tSide = t1;
                else if (t2 >= 0.f)
                    tSide = t2;
            }
            float t;
            Util::CVector n, corrected;
            if (tTop < tBottom && tSide > tTop)
            {
                t = tTop;
                n = zAxis;
                corrected = oldPos + dv * t + zAxis * surfaceOffset;
            }
            else if (tSide > tBottom)
            {
                t = tBottom;
                // The reflection is the same for zAxis and -zAxis, so the sign matters only in the
                // correction below, which pushes the particle downwards.
                n = zAxis;
                corrected = oldPos + dv * t - zAxis * surfaceOffset;
            }
            else
            {
                t = tSide;
                const Util::CVector hitRel = rel + dv * t;
                // Gradient of the ellipse equation, not the direction from the axis. With radii 2
                // and 1, a hit at (1.414, 0.707) gives (0.354, 0.707), leaning towards the flatter
                // side; it needs normalising before use.
                n = xAxis * (Util::dot(xAxis, hitRel) / rx2) + yAxis * (Util::dot(yAxis, hitRel) / ry2);
                n.normalize();
                corrected = oldPos + dv * t + n * surfaceOffset;
            }
            // The cylinder reflects without the bounce factor.
            const Util::CVector speed = reflect(target->getSpeed()[i], n);
            CPSLocated::getCollisionInfo(i).merge((dv * t).norm(), corrected, speed, this);
        }
    }
}

void CPSZoneCylinder::onParticleCreated(const CPSNewParticleInfo&)
{
    m_bases.insert(CPlaneBasis(Util::CVector(0.f, 0.f, 1.f)));
    m_dimensions.insert(Util::CVector(1.f, 1.f, 1.f));
}

void CPSZoneCylinder::onParticleDeleted(uint32_t index)
{
    removeEntry(m_bases, index);
    removeEntry(m_dimensions, index);
}

void CPSZoneCylinder::onCapacityChanged(uint32_t capacity)
{
    reserveEntries(m_bases, capacity);
    reserveEntries(m_dimensions, capacity);
}

void CPSZoneCylinder::setUniformScale(uint32_t index, float scale)
{
    // One value sets both radii and the half height, so the result is a round cylinder twice as
    // tall as its radius.
    m_dimensions[index] = Util::CVector(scale, scale, scale);
}

void CPSZoneCylinder::setMatrix(uint32_t index, const Util::CMatrix34& matrix)
{
    m_bases[index] = CPlaneBasis(matrix.m.getI(), matrix.m.getJ());
    getOwner()->getPos()[index] = matrix.t;
}

Util::CMatrix34 CPSZoneCylinder::getMatrix(uint32_t index) const
{
    return basisMatrix(m_bases[index], getOwner()->getPos()[index]);
}

void registerZones()
{
    // The name string is separate from the C++ identifier, so renaming a class does not change the
    // registered name. A new zone kind needs its own line here.
    Util::registerClass("CPSZonePlane", &create<CPSZonePlane>);
    Util::registerClass("CPSZoneSphere", &create<CPSZoneSphere>);
    Util::registerClass("CPSZoneDisc", &create<CPSZoneDisc>);
    Util::registerClass("CPSZoneRectangle", &create<CPSZoneRectangle>);
    Util::registerClass("CPSZoneCylinder", &create<CPSZoneCylinder>);
}
} // namespace FXLIB
