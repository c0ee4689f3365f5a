/*
 * Ties a bindable to the group that owns it and, through that group, to the particle system. The
 * system is looked up through m_owner on each use, so a bindable without a group, or whose group
 * has no system, skips registration and matrix counting. Changing the owner gives the user-matrix
 * count back to the old system and adds it to the new one. Reading restores the owner first,
 * because the external ID read later is registered with the system found through it.
 */
#include "fxlib/ps_located_bindable.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

#include <cassert>

namespace FXLIB
{
CPSLocatedBindable::~CPSLocatedBindable()
{
    if (m_externalID != 0)
    {
        if (CParticleSystem* system = getOwnerSystem())
            system->unregisterExternalID(this);
    }
}

CParticleSystem* CPSLocatedBindable::getOwnerSystem() const
{
    return m_owner ? m_owner->getOwner() : nullptr;
}

void CPSLocatedBindable::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(4);
    CParticleSystem::serialOwnerPtr(f, m_owner, "CPSLocatedBindable: the owner group");
    if (version >= 2)
        f.serial(m_lod);
    if (version >= 3)
    {
        // Stored for tools; the name read is not kept.
        std::string name = m_name;
        f.serialString(name);
    }
    if (version >= 4)
    {
        uint32_t id = m_externalID;
        f.serial(id);
        if (f.isReading())
            setExternalID(id);
    }
}

void CPSLocatedBindable::prepareForDeletion()
{
    if (CParticleSystem* system = getOwnerSystem())
        system->releaseUserMatrixUsers(getUserMatrixUsageCount());
}

void CPSLocatedBindable::onTargetRemoved(CPSLocated* group)
{
    group->removeTargetingBindable(this);
}

void CPSLocatedBindable::setOwner(CPSLocated* group)
{
    if (group == m_owner)
        return;
    if (!group)
    {
        // References go first, then the per-particle state, both while m_owner still names the old
        // group.
        dropAllReferences();
        if (m_owner)
        {
            // Empty the per-particle state the way the group would, one
            // particle at a time from the front.
            for (uint32_t n = m_owner->getSize(); n > 0; --n)
                onParticleDeleted(0);
        }
    }
    // Must run before m_owner changes, since getOwnerSystem would otherwise find the new system.
    if (CParticleSystem* oldSystem = getOwnerSystem())
        oldSystem->releaseUserMatrixUsers(getUserMatrixUsageCount());
    m_owner = group;
    if (CParticleSystem* newSystem = getOwnerSystem())
        newSystem->addUserMatrixUsers(getUserMatrixUsageCount());
}

void CPSLocatedBindable::setExternalID(uint32_t id)
{
    if (id == m_externalID)
        return;
    CParticleSystem* system = getOwnerSystem();
    if (system)
    {
        // m_externalID still holds the old ID during both calls; without a system the ID is just
        // stored.
        system->unregisterExternalID(this);
        if (id != 0)
            system->registerExternalID(id, this);
    }
    m_externalID = id;
}

const Util::CMatrix34& CPSLocatedBindable::getViewMatrix() const
{
    CParticleSystem* system = getOwnerSystem();
    assert(system);
    return system->getViewMat();
}

void CPSLocatedBindable::setupDriverModelMatrix() const
{
    assert(m_owner);
    m_owner->setupDriverModelMatrix();
}
} // namespace FXLIB
