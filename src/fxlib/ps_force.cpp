/*
 * Applies forces to the particles of target groups in one of two ways. In stepwise mode
 * applyForces adds a speed change per integration step for each particle of the force's owner; in
 * closed form integrateRange and integrateOne compute states directly from a particle's start
 * data. isAnalytic() decides how a target is registered, so a change of intensity kind has to move
 * the registrations as well. Gravity and Brownian motion implement both ways, and the Brownian one
 * reads static tables that buildTables must have filled beforehand.
 */
#include "fxlib/ps_force.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "util/rand15.h"

#include <cmath>

namespace FXLIB
{
// --- CPSForce ------------------------------------------------------------------

CPSForce::~CPSForce()
{
    for (uint32_t k = 0; k < getNumTargets(); ++k)
        getTarget(k)->unregisterIntegrableForce(this);
}

void CPSForce::step(uint32_t pass)
{
    if (pass == 3)
        onToolPass();
}

// A target holds either a registration of this force or a counted reference saying it cannot be
// integrated. releaseTargetData undoes whichever isAnalytic() selects at that time, so the answer
// must not change in between without moving the targets over.
void CPSForce::addTarget(CPSLocated* group)
{
    CPSTargetLocatedBindable::addTarget(group);
    if (isAnalytic())
        group->registerIntegrableForce(this);
    else
        group->addNonIntegrableForceRef();
}

void CPSForce::releaseTargetData(CPSLocated* group)
{
    if (isAnalytic())
        group->unregisterIntegrableForce(this);
    else
        group->releaseNonIntegrableForceRef();
}

void CPSForce::onFrameModeChanged(int32_t mode)
{
    // Forces that are not analytic were never registered for integration, so their targets have
    // nothing to update.
    if (!isAnalytic())
        return;
    for (uint32_t k = 0; k < getNumTargets(); ++k)
        getTarget(k)->integrableForceBasisChanged(mode);
}

// Loading does not register the force with its targets. The derived serial calls
// registerWithTargets once the intensity is known.
void CPSForce::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSTargetLocatedBindable::serial(f);
    CPSLocatedBindable::serial(f);
}

void CPSForce::registerWithTargets()
{
    for (uint32_t k = 0; k < getNumTargets(); ++k)
    {
        CPSLocated* group = getTarget(k);
        if (isAnalytic())
            group->registerIntegrableForce(this);
        else
            group->addNonIntegrableForceRef();
    }
}

// Gives the transform from the owner's frame mode to the target's, or identity while the force has
// no system or owner.
Util::CMatrix34 CPSForce::conversionTo(const CPSLocated* target) const
{
    const CParticleSystem* system = getOwnerSystem();
    if (!system || !getOwner())
        return Util::CMatrix34::Identity;
    return *system->getConversionMatrix(target->getFrameMode(), getOwner()->getFrameMode());
}

// Keeps a raw pointer into the target's inverse masses, so build it for one pass over the target,
// as applyForces does, and do not hold it across a resize.
CPSInvMassRule::CPSInvMassRule(const CPSLocated& target)
    : m_invMass(target.getInvMass().data()), m_constant(1.f / target.getInitialMass()),
      m_perParticle(target.getMassMaker() != nullptr)
{
}

// --- CPSForceIntensity ---------------------------------------------------------

CPSForceIntensity::~CPSForceIntensity()
{
    delete m_intensityMaker;
}

void CPSForceIntensity::setConstantIntensity(float value)
{
    delete m_intensityMaker;
    m_intensityMaker = nullptr;
    m_intensity = value;
}

void CPSForceIntensity::setIntensityMaker(CPSAttribMaker<float>* maker)
{
    // Setting the current maker again must return early; otherwise it would be deleted and then
    // stored.
    if (maker == m_intensityMaker)
        return;
    delete m_intensityMaker;
    m_intensityMaker = maker;
    CPSLocated* owner = getIntensityOwner();
    // A maker with per-particle state has to be sized for the particles the owner already has,
    // since it missed their creation.
    if (maker && owner && maker->hasParticleState)
        maker->onCapacityChanged(owner->getMaxSize(), owner->getSize());
}

// index refers to a particle of the force's owner, not to one of the target.
float CPSForceIntensity::intensityOf(uint32_t index) const
{
    return m_intensityMaker ? m_intensityMaker->valueForParticle(getIntensityOwner(), index) : m_intensity;
}

void CPSForceIntensity::serialIntensity(Util::IMStream& f)
{
    f.serialVersion(1);
    // The flag byte is 1 for a constant and 0 for a maker; when reading, the stored value replaces
    // it and selects the branch below.
    uint8_t constant = m_intensityMaker ? 0 : 1;
    f.serial(constant);
    if (f.isReading())
    {
        // The old maker is owned here, so it is freed before the stream supplies another or a
        // constant takes over.
        delete m_intensityMaker;
        m_intensityMaker = nullptr;
    }
    if (constant)
        f.serial(m_intensity);
    else
        f.serialOwnedPtr(m_intensityMaker);
}

void CPSForceIntensity::intensityParticleCreated(const CPSNewParticleInfo& info)
{
    if (m_intensityMaker && m_intensityMaker->hasParticleState)
        m_intensityMaker->onParticleCreated(info);
}

void CPSForceIntensity::intensityParticleDeleted(uint32_t index)
{
    if (m_intensityMaker && m_intensityMaker->hasParticleState)
        m_intensityMaker->onParticleDeleted(index);
}

void CPSForceIntensity::intensityCapacityChanged(uint32_t capacity)
{
    if (m_intensityMaker && m_intensityMaker->hasParticleState)
    {
        const CPSLocated* owner = getIntensityOwner();
        m_intensityMaker->onCapacityChanged(capacity, owner ? owner->getSize() : 0);
    }
}

// --- CPSForceIntensityHelper ---------------------------------------------------

void CPSForceIntensityHelper::serialHelperLayout(Util::IMStream& f)
{
    // Two version numbers are stored in a row and both have to be read, or the fields after them
    // would shift.
    f.serialVersion(1); // the class
    f.serialVersion(1); // the helper
    CPSForce::serial(f);
    serialIntensity(f);
    // Registration comes last because the intensity just read can decide whether the force counts
    // as analytic.
    if (f.isReading())
        registerWithTargets();
}

// --- CPSAnalyticForce ----------------------------------------------------------

void CPSAnalyticForce::setConstantIntensity(float value)
{
    // Without a maker the force is already in constant mode, so the registrations stay as they
    // are.
    if (!m_intensityMaker)
    {
        m_intensity = value;
        return;
    }
    // The maker is dropped before the targets are registered, because the closed forms read
    // m_intensity and never a maker.
    CPSForceIntensity::setConstantIntensity(value);
    const int32_t ownerMode = getOwner() ? getOwner()->getFrameMode() : 0;
    for (uint32_t k = 0; k < getNumTargets(); ++k)
    {
        CPSLocated* group = getTarget(k);
        // Targets in another frame mode keep their current state: the closed forms apply no frame
        // conversion.
        if (group->getFrameMode() != ownerMode)
            continue;
        group->registerIntegrableForce(this);
        group->releaseNonIntegrableForceRef();
    }
}

void CPSAnalyticForce::setIntensityMaker(CPSAttribMaker<float>* maker)
{
    // The switch is needed just when going from a constant to a maker. Replacing one maker by
    // another leaves the targets on the stepwise path, and the targets are unregistered while the
    // constant is still in force.
    if (!m_intensityMaker && maker)
    {
        const int32_t ownerMode = getOwner() ? getOwner()->getFrameMode() : 0;
        for (uint32_t k = 0; k < getNumTargets(); ++k)
        {
            CPSLocated* group = getTarget(k);
            if (group->getFrameMode() != ownerMode)
                continue;
            group->unregisterIntegrableForce(this);
            group->addNonIntegrableForceRef();
        }
    }
    CPSForceIntensity::setIntensityMaker(maker);
}

// --- closed-form helpers -------------------------------------------------------

namespace
{
// Number of the dates d0 + m h (m < n) that fall before the start date.
uint32_t datesBeforeStart(float d0, float h, uint32_t n, float start)
{
    // Example: d0 = 0, h = 1, n = 10 and start = 3.5 give end = 10 and trunc(6.5) = 6 dates after
    // the start, so 10 - 6 = 4 dates (0 to 3) lie before it.
    if (d0 >= start)
        return 0;
    const float end = d0 + h * static_cast<float>(n);
    // Also covers h = 0 with d0 before the start, so the division below is not reached with a zero
    // step.
    if (start > end)
        return n;
    const double after = std::trunc((static_cast<double>(end) - start) / h);
    if (!(after > 0.0))
        return n;
    // Keeps rounding from making the unsigned subtraction below wrap.
    if (after >= n)
        return 0;
    return n - static_cast<uint32_t>(after);
}

// The stride is in bytes, so results can be written straight into interleaved records.
Util::CVector& vectorAt(float* base, uint32_t index, uint32_t stride)
{
    return *reinterpret_cast<Util::CVector*>(reinterpret_cast<uint8_t*>(base) + size_t(index) * stride);
}

Util::CVector brownianImpulses[CPSBrownianForce::impulseCount];
Util::CVector brownianPath[CPSBrownianForce::pathCount];
Util::CVector brownianPathSpeed[CPSBrownianForce::pathCount];
} // namespace

// --- CPSGravity ----------------------------------------------------------------

void CPSGravity::serial(Util::IMStream& f)
{
    serialHelperLayout(f);
}

void CPSGravity::applyForces(CPSLocated* target)
{
    const CPSLocated* owner = getOwner();
    if (!owner || target->getSize() == 0)
        return;
    const Util::CMatrix34 m = conversionTo(target);
    const float dt = CParticleSystem::integrationStep;
    Util::CVector* speed = target->getSpeed().data();
    const uint32_t n = target->getSize();
    // Each particle of the owner acts as a separate source, and their speed changes add up. Mass
    // plays no part, as gravity accelerates all bodies alike.
    for (uint32_t i = 0; i < owner->getSize(); ++i)
    {
        const float g = intensityOf(i);
        const Util::CVector v = m.m * Util::CVector(0.f, 0.f, -g * dt);
        // When the converted vector is still vertical, x and y would gain nothing, so just z is
        // updated.
        if (v.x == 0.f && v.y == 0.f)
        {
            for (uint32_t j = 0; j < n; ++j)
                speed[j].z += v.z;
        }
        else
        {
            for (uint32_t j = 0; j < n; ++j)
                speed[j] += v;
        }
    }
}

// Output slot k belongs to particle first + k. Without accumulate the full motion from the start
// data is written; with it just this force's share is added. Of several forces on one target,
// exactly one may write the full motion, or the starting motion would be lost or counted twice.
void CPSGravity::integrateRange(float date, CPSLocated* located, uint32_t first, uint32_t count,
                                float* positions, float* speeds, bool accumulate, uint32_t posStride,
                                uint32_t speedStride) const
{
    if (!positions && !speeds)
        return;
    const float g = m_intensity;
    const CPSValueArray<CPSParametricInfo>& infos = located->getParametricInfos();
    for (uint32_t k = 0; k < count; ++k)
    {
        const CPSParametricInfo& info = infos[first + k];
        const float delta = date - info.startDate;
        if (positions)
        {
            Util::CVector& p = vectorAt(positions, k, posStride);
            // For g = 10 and delta = 2 the drop is 20 and the vertical speed falls by 20.
            const float drop = g * delta * delta * 0.5f;
            if (accumulate)
                p.z -= drop;
            else
                p = info.startPos + info.startSpeed * delta - Util::CVector(0.f, 0.f, drop);
        }
        if (speeds)
        {
            Util::CVector& s = vectorAt(speeds, k, speedStride);
            if (accumulate)
                s.z -= g * delta;
            else
                s = Util::CVector(info.startSpeed.x, info.startSpeed.y, info.startSpeed.z - g * delta);
        }
    }
}

// Evaluates a single particle at count dates, while integrateRange evaluates many particles at a
// single date.
void CPSGravity::integrateOne(float firstDate, float dateStep, uint32_t count, CPSLocated* located,
                              uint32_t index, float* positions, bool accumulate, uint32_t stride) const
{
    const CPSParametricInfo& info = located->getParametricInfos()[index];
    const uint32_t before = datesBeforeStart(firstDate, dateStep, count, info.startDate);
    const float g = m_intensity;
    if (!accumulate)
    {
        // Before its start date a particle is held at its start position. When accumulating, those
        // slots are left alone, since the force has not acted yet.
        for (uint32_t m = 0; m < before; ++m)
            vectorAt(positions, m, stride) = info.startPos;
    }
    for (uint32_t m = before; m < count; ++m)
    {
        // The date is computed from m each time rather than summed, so rounding errors do not
        // build up along the dates.
        const float delta = firstDate + static_cast<float>(m) * dateStep - info.startDate;
        const float drop = g * delta * delta * 0.5f;
        Util::CVector& p = vectorAt(positions, m, stride);
        if (accumulate)
            p.z -= drop;
        else
            p = info.startPos + info.startSpeed * delta - Util::CVector(0.f, 0.f, drop);
    }
}

// --- CPSBrownianForce ----------------------------------------------------------

// Layout, written as version 3:
//   versions 1 and 2: 1 byte (ignored), version byte, target part, bindable
//     part, 1 byte (ignored), intensity part (a version-1 stream ends here);
//   versions 2 and 3: helper version, force part, intensity part, float32
//     parametricFactor.
void CPSBrownianForce::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(3);
    if (version <= 2)
    {
        uint8_t ignored = 0;
        f.serial(ignored);
        f.serialVersion(1);
        CPSTargetLocatedBindable::serial(f);
        CPSLocatedBindable::serial(f);
        f.serial(ignored);
        serialIntensity(f);
    }
    // A version 2 stream holds both parts, and the intensity read here replaces the one read
    // above.
    if (version >= 2)
    {
        f.serialVersion(1);
        CPSForce::serial(f);
        serialIntensity(f);
        f.serial(m_parametricFactor);
    }
    if (f.isReading())
        registerWithTargets();
}

void CPSBrownianForce::applyForces(CPSLocated* target)
{
    const CPSLocated* owner = getOwner();
    const uint32_t n = target->getSize();
    if (!owner || n == 0)
        return;
    const float dt = CParticleSystem::integrationStep;
    const CPSInvMassRule invMass(*target);
    Util::CVector* speed = target->getSpeed().data();
    for (uint32_t i = 0; i < owner->getSize(); ++i)
    {
        const float scale = dt * intensityOf(i);
        // One random number per source picks a place in the table and the targets take consecutive
        // entries from there. The mask wraps the index, which needs impulseCount to be a power of
        // two.
        const uint32_t start = static_cast<uint32_t>(Util::rand15()) & (impulseCount - 1);
        for (uint32_t j = 0; j < n; ++j)
            speed[j] += brownianImpulses[(start + j) & (impulseCount - 1)] * (scale * invMass[j]);
    }
}

// Converts an age into a path entry. With factor 1, scale 256 and delta 2.5 the product is 640,
// the middle of the third 256-entry segment. Values outside the int64 range are saturated first,
// because casting them would be undefined.
uint32_t CPSBrownianForce::pathIndex(float factor, float scale, float delta)
{
    const double x = std::trunc(static_cast<double>(factor * scale * delta));
    int64_t q = 0;
    if (std::isnan(x))
        q = 0;
    else if (x >= 9.2233720368547758e18)
        q = INT64_MAX;
    else if (x <= -9.2233720368547758e18)
        q = INT64_MIN;
    else
        q = static_cast<int64_t>(x);
    // pathCount must be a power of two for the mask to wrap. Negative values wrap as well: -1
    // gives the last entry.
    return static_cast<uint32_t>(q & (pathCount - 1));
}

void CPSBrownianForce::integrateRange(float date, CPSLocated* located, uint32_t first, uint32_t count,
                                      float* positions, float* speeds, bool accumulate, uint32_t posStride,
                                      uint32_t speedStride) const
{
    if (!positions && !speeds)
        return;
    const float intensity = m_intensity;
    // The position reads the path at a rate proportional to the parametric factor, so the speed is
    // scaled by that factor too.
    const float speedScale = m_parametricFactor * intensity;
    const CPSValueArray<CPSParametricInfo>& infos = located->getParametricInfos();
    for (uint32_t k = 0; k < count; ++k)
    {
        const CPSParametricInfo& info = infos[first + k];
        const float delta = date - info.startDate;
        const uint32_t q = pathIndex(m_parametricFactor, 8192.f, delta);
        if (positions)
        {
            Util::CVector& p = vectorAt(positions, k, posStride);
            if (accumulate)
                p += brownianPath[q] * intensity;
            else
                p = info.startPos + info.startSpeed * delta + brownianPath[q] * intensity;
        }
        if (speeds)
        {
            Util::CVector& s = vectorAt(speeds, k, speedStride);
            if (accumulate)
                s += brownianPathSpeed[q] * speedScale;
            else
                s = info.startSpeed + brownianPathSpeed[q] * speedScale;
        }
    }
}

void CPSBrownianForce::integrateOne(float firstDate, float dateStep, uint32_t count, CPSLocated* located,
                                    uint32_t index, float* positions, bool accumulate, uint32_t stride) const
{
    const CPSParametricInfo& info = located->getParametricInfos()[index];
    const uint32_t before = datesBeforeStart(firstDate, dateStep, count, info.startDate);
    const float intensity = m_intensity;
    if (!accumulate)
    {
        for (uint32_t m = 0; m < before; ++m)
            vectorAt(positions, m, stride) = info.startPos;
    }
    for (uint32_t m = before; m < count; ++m)
    {
        const float delta = firstDate + static_cast<float>(m) * dateStep - info.startDate;
        const uint32_t q = pathIndex(m_parametricFactor, 256.f, delta);
        Util::CVector& p = vectorAt(positions, m, stride);
        if (accumulate)
            p += brownianPath[q] * intensity;
        else
            p = info.startPos + info.startSpeed * delta + brownianPath[q] * intensity;
    }
}

// Fills the tables shared by all Brownian forces. The steps depend on each other: smoothing needs
// the whole path and the speeds need the smoothed one.
void CPSBrownianForce::buildTables()
{
    // 1. The path: 32 segments of 256 entries between random keys (the last
    // key is the origin).
    Util::CVector prev(0.f, 0.f, 0.f);
    for (uint32_t s = 0; s < 32; ++s)
    {
        Util::CVector key(0.f, 0.f, 0.f);
        // Starting and ending at the origin keeps the jump small when an index wraps from the last
        // entry to the first.
        if (s != 31)
        {
            // The draws go through named variables because C++ does not fix the order in which
            // arguments are evaluated. r1 becomes y and r2 becomes x, so reordering them would
            // change the tables for a given seed.
            const float r1 = static_cast<float>(Util::rand15());
            const float r2 = static_cast<float>(Util::rand15());
            const float r3 = static_cast<float>(Util::rand15());
            key = Util::CVector(2.f * (r2 / 32767.f - 0.5f), 2.f * (r1 / 32767.f - 0.5f),
                                2.f * (r3 / 32767.f - 0.5f));
        }
        float u = 0.f;
        for (uint32_t t = 0; t < 256; ++t)
        {
            // The entries move linearly from the previous key to the new one: t = 128 gives u =
            // 0.5, the midpoint.
            brownianPath[256 * s + t] = prev * (1.f - u) + key * u;
            u += 1.f / 256.f;
        }
        prev = key;
    }
    // 2. Smoothing in place: each entry takes the mean of its neighbours,
    // the left one already smoothed in this pass.
    for (uint32_t pass = 0; pass < 1024; ++pass)
    {
        // The first and last entries are left out because each lacks a neighbour, so they stay
        // fixed through the passes.
        for (uint32_t i = 1; i < pathCount - 1; ++i)
            brownianPath[i] = (brownianPath[i - 1] + brownianPath[i + 1]) * 0.5f;
    }
    // 3. Half the central difference; the ends stand still.
    brownianPathSpeed[0] = Util::CVector(0.f, 0.f, 0.f);
    brownianPathSpeed[pathCount - 1] = Util::CVector(0.f, 0.f, 0.f);
    for (uint32_t i = 1; i < pathCount - 1; ++i)
        brownianPathSpeed[i] = (brownianPath[i + 1] - brownianPath[i - 1]) * 0.5f;
    // 4. The impulses, from draws r1, r2, r3 taken as (r3, r2, r1).
    for (uint32_t i = 0; i < impulseCount; ++i)
    {
        const float r1 = static_cast<float>(Util::rand15());
        const float r2 = static_cast<float>(Util::rand15());
        const float r3 = static_cast<float>(Util::rand15());
        // Maps a draw of 0 to -1 and a draw of 32767 to 1 in each component.
        brownianImpulses[i] =
            Util::CVector(r3 * 2.f / 32767.f - 1.f, r2 * 2.f / 32767.f - 1.f, r1 * 2.f / 32767.f - 1.f);
    }
}

const Util::CVector* CPSBrownianForce::impulseTable()
{
    return brownianImpulses;
}

const Util::CVector* CPSBrownianForce::pathTable()
{
    return brownianPath;
}

const Util::CVector* CPSBrownianForce::pathSpeedTable()
{
    return brownianPathSpeed;
}
} // namespace FXLIB
