#include "fxlib/ps_located.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located_bindable.h"
#include "driver3d/driver.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace FXLIB
{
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
        bindable->prepareForDeletion();
        delete bindable;
    }
    m_bindables.clear();

    delete m_massMaker;
    delete m_lifeMaker;
}

// --- process operations -----------------------------------------------------

void CPSLocated::step(uint32_t pass)
{
    if (m_size == 0)
        return;
    const CParticleSystem* system = getOwner();
    const uint32_t systemLOD = (pass != 0 && system) ? system->getLOD() : 0;
    for (CPSLocatedBindable* bindable : m_bindables)
    {
        if (!bindable->isActive())
            continue;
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
    for (const CPSLocatedBindable* bindable : m_bindables)
    {
        if (!bindable->contributesToBoundingBox())
            continue;
        Util::CAABBox extra;
        if (bindable->extendBoundingBox(extra))
        {
            Util::CAABBox merged;
            positions.computeUnion(extra, merged);
            positions = merged;
        }
    }
    box = positions;
    return true;
}

float CPSLocated::getAgeInSeconds(uint32_t index) const
{
    return m_time[index] / m_timeIncrement[index];
}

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

// --- frame and view queries ---------------------------------------------------

const Util::CMatrix34* CPSLocated::getFrameMatrix() const
{
    const CParticleSystem* system = getOwner();
    assert(system);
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
    if (right.x == 0.f && right.y == 0.f)
        return Util::CVector();
    const float length = std::sqrt(right.x * right.x + right.y * right.y);
    return viewAxis(Util::CVector(right.x / length, right.y / length, 0.f));
}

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
    driver->setWorldMatrix(toEngineMatrix(*getFrameMatrix()));
}
} // namespace FXLIB
