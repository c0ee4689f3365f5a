/*
 * Manages a set of particles together with the bindables attached to it, and forwards stepping,
 * messages and queries to them in list order. bind keeps that list sorted by priority, and the
 * bindables in it are deleted with this object unless unbind hands them back first. A second list
 * holds bindables that merely target this object, which are notified but never deleted here. The
 * frame mode selects the matrix the particles live in, and together with the registered forces it
 * decides whether parametric motion has to be turned off. Changes to life settings or bindables
 * also invalidate the duration cached by the owning system.
 */
#include "fxlib/ps_located.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_math.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_zone.h"
#include "driver3d/driver.h"
#include "util/log.h"
#include "util/rand15.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <deque>
#include <set>

namespace FXLIB
{
// Swaps the Y and Z of the transformed result, while input coordinates keep their meaning. With an
// identity matrix, the point (1, 2, 3) comes out as (1, 3, 2). The translation needs the same swap
// to stay consistent with the rows.
Util::CMatrix34 toEngineMatrix(const Util::CMatrix34& matrix)
{
    Util::CMatrix34 result = matrix;
    for (int column = 0; column < 3; ++column)
        std::swap(result.m(1, column), result.m(2, column));
    std::swap(result.t.y, result.t.z);
    return result;
}

CPSLocated::CPSLocated() = default;

CPSLocated::~CPSLocated()
{
    // Targeting bindables take themselves off the list while being told.
    const std::vector<CPSLocatedBindable*> targeting = m_targetingBindables;
    for (CPSLocatedBindable* bindable : targeting)
        bindable->onTargetRemoved(this);
    m_targetingBindables.clear();

    for (CPSLocatedBindable* bindable : m_bindables)
    {
        // Runs while the bindable is still a complete object and this one still has its particle
        // arrays.
        bindable->prepareForDeletion();
        delete bindable;
    }
    m_bindables.clear();

    // The makers are owned by this object; deleting a null one does nothing.
    delete m_massMaker;
    delete m_lifeMaker;
}

// --- process operations -----------------------------------------------------

void CPSLocated::step(uint32_t pass)
{
    // With no particles, no bindable is stepped at all, whatever its kind.
    if (m_size == 0)
        return;
    const CParticleSystem* system = getOwner();
    const uint32_t systemLOD = (pass != 0 && system) ? system->getLOD() : 0;
    for (CPSLocatedBindable* bindable : m_bindables)
    {
        if (!bindable->isActive())
            continue;
        // Pass 0 ignores the level of detail. In other passes a bindable with LOD 0 runs at every
        // level and the rest only at their own: with the system at 2, bindables marked 0 and 2 run
        // and one marked 1 is skipped.
        if (pass == 0 || bindable->getLOD() == 0 || static_cast<uint32_t>(bindable->getLOD()) == systemLOD)
            bindable->step(pass);
    }
}

void CPSLocated::dropReferenceTo(CParticleSystemProcess* process)
{
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->dropReferenceTo(process);
    for (CPSLocatedBindable* bindable : m_targetingBindables)
    {
        if (bindable->getOwner() == process)
        {
            bindable->onTargetRemoved(this);
            break;
        }
    }
}

void CPSLocated::dropAllReferences()
{
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->dropAllReferences();
    // Iterates over a copy for the same reason as the destructor: the calls may shrink the
    // original list.
    const std::vector<CPSLocatedBindable*> targeting = m_targetingBindables;
    for (CPSLocatedBindable* bindable : targeting)
        bindable->onTargetRemoved(this);
    m_targetingBindables.clear();
}

bool CPSLocated::hasLiveParticles() const
{
    return std::any_of(m_bindables.begin(), m_bindables.end(),
                       [](const CPSLocatedBindable* b)
                       { return b->getKind() == PSParticle && b->hasLiveParticles(); });
}

bool CPSLocated::hasActiveEmitters() const
{
    return std::any_of(m_bindables.begin(), m_bindables.end(),
                       [](const CPSLocatedBindable* b)
                       { return b->getKind() == PSEmitter && b->hasActiveEmitters(); });
}

void CPSLocated::resyncWithSystemDate()
{
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->resyncWithSystemDate();
}

uint32_t CPSLocated::getUserMatrixUsageCount() const
{
    // This object counts as one user of the matrix when its own frame is the user matrix; the
    // bindables add theirs.
    uint32_t count = frameMode == 2 ? 1u : 0u;
    for (const CPSLocatedBindable* bindable : m_bindables)
        count += bindable->getUserMatrixUsageCount();
    return count;
}

void CPSLocated::broadcastToBindables(int32_t message)
{
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->onBroadcast(message);
}

// Returns false and leaves box untouched when there are no particles or when no bindable
// contributes.
bool CPSLocated::computeBoundingBox(Util::CAABBox& box) const
{
    if (m_size == 0)
        return false;
    const bool anyContributes =
        std::any_of(m_bindables.begin(), m_bindables.end(),
                    [](const CPSLocatedBindable* b) { return b->contributesToBoundingBox(); });
    if (!anyContributes)
        return false;

    Util::CAABBox positions(m_pos[0], m_pos[0]);
    for (const Util::CVector& p : m_pos)
    {
        positions.min.setMin(p);
        positions.max.setMax(p);
    }
    // Each contributing bindable widens a copy of the positions' box (a zero
    // box would pull the result towards the origin).
    Util::CAABBox result = positions;
    for (const CPSLocatedBindable* bindable : m_bindables)
    {
        if (!bindable->contributesToBoundingBox())
            continue;
        // Starting again from the bare positions keeps the margins from adding up. If two
        // bindables each widen 0..10 by 1, the result is -1..11 and not -2..12.
        Util::CAABBox extended = positions;
        if (bindable->extendBoundingBox(extended))
        {
            Util::CAABBox merged;
            result.computeUnion(extended, merged);
            result = merged;
        }
    }
    box = result;
    return true;
}

float CPSLocated::getAgeInSeconds(uint32_t index) const
{
    // m_timeIncrement acts as the growth of m_time per second, so an age of 0.5 with an increment
    // of 0.25 means 2 seconds.
    return m_time[index] / m_timeIncrement[index];
}

// A bindable is listed at most once, so one removeTargetingBindable call is enough to take it off.
void CPSLocated::addTargetingBindable(CPSLocatedBindable* bindable)
{
    if (std::find(m_targetingBindables.begin(), m_targetingBindables.end(), bindable) ==
        m_targetingBindables.end())
        m_targetingBindables.push_back(bindable);
}

void CPSLocated::removeTargetingBindable(CPSLocatedBindable* bindable)
{
    auto found = std::find(m_targetingBindables.begin(), m_targetingBindables.end(), bindable);
    if (found != m_targetingBindables.end())
        m_targetingBindables.erase(found);
}

void CPSLocated::collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver)
{
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->collectTextures(textures, driver);
}

uint32_t CPSLocated::getTriangleCount() const
{
    if (m_size == 0)
        return 0;
    uint32_t count = 0;
    for (const CPSLocatedBindable* bindable : m_bindables)
    {
        if (bindable->getKind() == PSParticle)
            count += static_cast<const CPSParticle*>(bindable)->getTriangleCount();
    }
    return count;
}

void CPSLocated::setFrameMode(int32_t mode)
{
    if (mode == frameMode)
        return;
    // The bindables are told before the mode is stored, so they can still compare the old mode
    // with the new one.
    for (CPSLocatedBindable* bindable : m_bindables)
        bindable->onFrameModeChanged(mode);
    setFrameModeRaw(mode);
    // Every force's frame is compared with this object's, so a new mode can change the outcome for
    // all of them.
    recountIntegrableForcesInOtherFrame();
}

// --- bindables ------------------------------------------------------------------

bool CPSLocated::bind(CPSLocatedBindable* bindable)
{
    assert(bindable && !bindable->getOwner());
    const uint32_t priority = bindable->getPriority();
    // Inserting before the first entry of equal or higher priority keeps the list sorted, and puts
    // the newest first among equals. Adding priority 3 to 1, 3, 3 places it at index 1.
    auto position =
        std::find_if(m_bindables.begin(), m_bindables.end(),
                     [priority](const CPSLocatedBindable* b) { return b->getPriority() >= priority; });
    position = m_bindables.insert(position, bindable);
    // The owner must be set before the callbacks below, which may need to query it.
    bindable->setOwner(this);
    bindable->onCapacityChanged(m_maxSize);

    // The bindable builds its per-particle state as if each particle were
    // created now (the count reads the index being created).
    const uint32_t count = m_size;
    for (uint32_t i = 0; i < count; ++i)
    {
        m_size = i;
        bindable->onParticleCreated(CPSNewParticleInfo());
    }
    // Restores the real count that the loop lowered; the motion mode is announced only after this.
    m_size = count;
    if (isMotionAnalytic())
        bindable->onMotionModeChanged(true);

    CParticleSystem* system = getOwner();
    if (system)
    {
        // The check runs after insertion so that canFinish takes the new bindable into account.
        if ((system->getFlagsB() & CParticleSystem::BypassIntegrationStepLimit) && !system->canFinish())
        {
            // The returned pointer is dropped, not deleted, so after a false result the caller
            // still owns the bindable.
            unbind(getIndexOf(bindable));
            Util::debugPrintf("<CPSLocated::bind> Can't bind the located : this causes the system to last "
                              "forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. Located "
                              "is not bound.");
            return false;
        }
        if (bindable->getExternalID() != 0)
            system->registerExternalID(bindable->getExternalID(), bindable);
        system->invalidateDuration();
    }
    return true;
}

// Hands ownership back to the caller. Later bindables move down by one index, and the priority
// order is preserved.
CPSLocatedBindable* CPSLocated::unbind(uint32_t index)
{
    assert(index < m_bindables.size());
    CPSLocatedBindable* bindable = m_bindables[index];
    if (bindable->getExternalID() != 0 && getOwner())
        getOwner()->unregisterExternalID(bindable);
    bindable->setOwner(nullptr);
    m_bindables.erase(m_bindables.begin() + index);
    return bindable;
}

// Returns 0 both for the first bindable and for one that is not in the list, so the caller must
// know that it is bound.
uint32_t CPSLocated::getIndexOf(const CPSLocatedBindable* bindable) const
{
    auto found = std::find(m_bindables.begin(), m_bindables.end(), bindable);
    return found == m_bindables.end() ? 0u : static_cast<uint32_t>(found - m_bindables.begin());
}

// --- life and mass ----------------------------------------------------------------

void CPSLocated::setInitialLife(float seconds)
{
    m_flags &= static_cast<uint8_t>(~Immortal);
    m_initialLife = seconds;
    // A maker would take precedence over the fixed value in getMaxLife, so it has to go.
    delete m_lifeMaker;
    m_lifeMaker = nullptr;
    for (float& age : m_time)
        age = 0.f;
    if (getOwner())
        getOwner()->invalidateDuration();
}

void CPSLocated::setLifeMaker(CPSAttribMaker<float>* maker)
{
    // Without this test, setting the current maker again would delete it and keep a dangling
    // pointer.
    if (maker == m_lifeMaker)
        return;
    delete m_lifeMaker;
    // Takes ownership. A null maker brings m_initialLife back into use but does not clear the
    // immortal flag. Unlike setInitialLife, the ages of existing particles are kept.
    m_lifeMaker = maker;
    if (maker)
        m_flags &= static_cast<uint8_t>(~Immortal);
    if (getOwner())
        getOwner()->invalidateDuration();
}

void CPSLocated::setImmortal(bool immortal)
{
    if (immortal == isImmortal())
        return;
    if (immortal)
    {
        m_flags |= Immortal;
        // The maker is lost for good: making the particles mortal again falls back to
        // m_initialLife.
        delete m_lifeMaker;
        m_lifeMaker = nullptr;
    }
    else
        m_flags &= static_cast<uint8_t>(~Immortal);
    for (float& age : m_time)
        age = 0.f;
    if (getOwner())
        getOwner()->invalidateDuration();
}

// A negative result means there is no limit, so callers must test for it before treating the value
// as a duration.
float CPSLocated::getMaxLife() const
{
    if (isImmortal())
        return -1.f;
    return m_lifeMaker ? m_lifeMaker->getMaxValue() : m_initialLife;
}

void CPSLocated::setInitialMass(float mass)
{
    delete m_massMaker;
    m_massMaker = nullptr;
    m_initialMass = mass;
}

void CPSLocated::setMassMaker(CPSAttribMaker<float>* maker)
{
    // As with the life maker, the same pointer must not be deleted and then stored again.
    if (maker == m_massMaker)
        return;
    delete m_massMaker;
    m_massMaker = maker;
}

void CPSLocated::setTriggerOnDeath(bool on)
{
    m_flags = on ? (m_flags | TriggerOnDeath) : (m_flags & static_cast<uint8_t>(~TriggerOnDeath));
}

void CPSLocated::setLODCountReduction(bool on)
{
    m_flags = on ? (m_flags | LODCountReduction) : (m_flags & static_cast<uint8_t>(~LODCountReduction));
}

// --- zones and forces bookkeeping -------------------------------------------------

void CPSLocated::queryCollisionInfo()
{
    // The predicted positions exist only while someone uses them. The first user allocates the
    // array, sized like the current particles, and later ones only raise the count.
    if (m_collisionUsers++ == 0)
    {
        m_nextPos = std::make_unique<CPSValueArray<Util::CVector>>();
        m_nextPos->reserve(m_maxSize);
        m_nextPos->setMaxSize(m_maxSize);
        m_nextPos->resize(m_size);
    }
}

void CPSLocated::releaseCollisionInfo()
{
    // A surplus release is ignored rather than taking the count below zero. With two users, the
    // first release keeps the array and the second frees it.
    if (m_collisionUsers == 0)
        return;
    if (--m_collisionUsers == 0)
        m_nextPos.reset();
}

void CPSLocated::registerIntegrableForce(CPSForce* force)
{
    m_integrableForces.push_back(force);
    const CPSLocated* owner = force->getOwner();
    // Parametric motion is given up as soon as one integrable force lives in another frame. A
    // force without an owner has no frame to compare and is not counted.
    if (owner && owner->getFrameMode() != frameMode)
    {
        ++m_integrableForcesInOtherFrame;
        disableParametricMotion();
    }
}

void CPSLocated::unregisterIntegrableForce(CPSForce* force)
{
    auto found = std::find(m_integrableForces.begin(), m_integrableForces.end(), force);
    if (found == m_integrableForces.end())
        return;
    m_integrableForces.erase(found);
    // The removed force may have been one of those in another frame, so the count is rebuilt from
    // the remaining list.
    recountIntegrableForcesInOtherFrame();
}

void CPSLocated::addNonIntegrableForceRef()
{
    ++m_nonIntegrableForces;
    disableParametricMotion();
}

// Only lowers the count; parametric motion is not switched back on here.
void CPSLocated::releaseNonIntegrableForceRef()
{
    if (m_nonIntegrableForces != 0)
        --m_nonIntegrableForces;
}

void CPSLocated::integrableForceBasisChanged(int32_t mode)
{
    if (mode != frameMode)
    {
        ++m_integrableForcesInOtherFrame;
        disableParametricMotion();
    }
    else if (m_integrableForcesInOtherFrame != 0)
        --m_integrableForcesInOtherFrame;
}

// Rebuilds the count from the list, so it is right whatever its previous value was. It can disable
// parametric motion but does not enable it again.
void CPSLocated::recountIntegrableForcesInOtherFrame()
{
    uint16_t count = 0;
    for (const CPSForce* force : m_integrableForces)
    {
        const CPSLocated* owner = force->getOwner();
        if (owner && owner->getFrameMode() != frameMode)
            ++count;
    }
    m_integrableForcesInOtherFrame = count;
    if (count != 0)
        disableParametricMotion();
}

// --- frame and view queries ---------------------------------------------------

const Util::CMatrix34* CPSLocated::getFrameMatrix() const
{
    const CParticleSystem* system = getOwner();
    assert(system);
    // Any mode other than 0 and 2 leaves positions in world space. The pointer refers to a matrix
    // held elsewhere, so the caller must not delete it.
    switch (frameMode)
    {
    case 0:
        return &system->getSysMat();
    case 2:
        return system->getUserMatrix();
    default:
        return &Util::CMatrix34::Identity;
    }
}

// Brings a world direction into the particles' frame using only the 3x3 part, so no translation
// enters. With a system uniformly scaled by 2, mode 0 shrinks the vector by half through the
// inverse and doubles it again, while the world case simply returns it twice as long.
Util::CVector CPSLocated::viewAxis(const Util::CVector& v) const
{
    const CParticleSystem* system = getOwner();
    assert(system);
    // The system's scale along its x axis, applied in every frame mode.
    const float s = std::sqrt(Util::dot(system->getSysMat().m.getI(), system->getSysMat().m.getI()));
    switch (frameMode)
    {
    case 0:
        return (system->getInvertedSysMat().m * s) * v;
    case 2:
        return (system->getInvertedUserMatrix().m * s) * v;
    default:
        return v * s;
    }
}

Util::CVector CPSLocated::getViewRightAxis() const
{
    return viewAxis(getOwner()->getInvertedViewMat().m.getI());
}

Util::CVector CPSLocated::getViewDepthAxis() const
{
    return viewAxis(getOwner()->getInvertedViewMat().m.getJ());
}

Util::CVector CPSLocated::getViewUpAxis() const
{
    return viewAxis(getOwner()->getInvertedViewMat().m.getK());
}

Util::CVector CPSLocated::getHorizontalViewRightAxis() const
{
    const Util::CVector right = getOwner()->getInvertedViewMat().m.getI();
    // When the right axis is vertical it has no horizontal direction, and a zero vector is
    // returned instead of dividing by zero.
    if (right.x == 0.f && right.y == 0.f)
        return Util::CVector();
    // Rescales the flattened axis to unit length: (0.6, 0, 0.8) has a horizontal length of 0.6 and
    // becomes (1, 0, 0) before the frame conversion.
    const float length = std::sqrt(right.x * right.x + right.y * right.y);
    return viewAxis(Util::CVector(right.x / length, right.y / length, 0.f));
}

// World up is Z here, unlike in the driver's space, where toEngineMatrix exchanges Y and Z.
Util::CVector CPSLocated::getWorldUpAxis() const
{
    return viewAxis(Util::CVector(0.f, 0.f, 1.f));
}

void CPSLocated::computeViewDepthPlane(Util::CVector& v, float& offset, int32_t mode) const
{
    assert(getOwner());
    getOwner()->computeViewDepthPlane(v, offset, mode);
}

float CPSLocated::getUserParameter(uint32_t index) const
{
    assert(getOwner());
    // The index comes from maker data: never read past the four parameters.
    return getOwner()->getUserParam(std::min<uint32_t>(index, 3));
}

Driver3D::IDriver* CPSLocated::getDriver() const
{
    assert(getOwner());
    return getOwner()->getDriver();
}

void CPSLocated::setupDriverModelMatrix() const
{
    Driver3D::IDriver* driver = getDriver();
    assert(driver);
    // In mode 2 the user matrix must be set, because the pointer from getFrameMatrix is
    // dereferenced without a test.
    driver->setWorldMatrix(toEngineMatrix(*getFrameMatrix()));
}
} // namespace FXLIB
