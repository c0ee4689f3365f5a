/*
 * Keeps a list of target groups in step with the groups' own record of the bindables that target
 * them. Adding a target registers this bindable with the group, and a removal started here
 * unregisters it. Data held for a target is released through releaseTargetData before its entry
 * goes; the destructor only unlinks, so that release belongs to prepareForDeletion, which leaves
 * the links in place.
 */
#include "fxlib/ps_target_located_bindable.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

#include <algorithm>

namespace FXLIB
{
CPSTargetLocatedBindable::~CPSTargetLocatedBindable()
{
    for (CPSLocated* target : m_targets)
        target->removeTargetingBindable(this);
    m_targets.clear();
}

void CPSTargetLocatedBindable::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSLocated* owner = getOwner();
    CParticleSystem::serialOwnerPtr(f, owner, "CPSTargetLocatedBindable: the owner group");
    if (f.isReading())
        setOwnerRaw(owner);
    std::string name = getName();
    f.serialString(name);
    if (f.isReading())
        setName(name);

    uint32_t count = static_cast<uint32_t>(m_targets.size());
    f.serial(count);
    if (f.isWriting())
    {
        for (CPSLocated* target : m_targets)
        {
            CParticleSystemProcess* process = target;
            f.serialPtr(process);
        }
        return;
    }

    // The count comes from the stream, so it is checked before the present targets are dropped.
    // Null pointers are skipped below, which can leave fewer targets than count.
    f.checkReadCount(count, 8);
    for (CPSLocated* target : m_targets)
    {
        releaseTargetData(target);
        target->removeTargetingBindable(this);
    }
    m_targets.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        CParticleSystemProcess* process = nullptr;
        f.serialPtr(process);
        if (!process)
            continue;
        CPSLocated* group = dynamic_cast<CPSLocated*>(process);
        if (!group)
            throw Util::EStreamFormat("A bindable's target is not a located group");
        m_targets.push_back(group);
        group->addTargetingBindable(this);
    }
}

void CPSTargetLocatedBindable::prepareForDeletion()
{
    for (CPSLocated* target : m_targets)
        releaseTargetData(target);
    CPSLocatedBindable::prepareForDeletion();
}

// Unlike dropReferenceTo, this does not call removeTargetingBindable on the group; it only
// releases the data and erases the entry.
void CPSTargetLocatedBindable::onTargetRemoved(CPSLocated* group)
{
    auto found = std::find(m_targets.begin(), m_targets.end(), group);
    if (found != m_targets.end())
    {
        releaseTargetData(group);
        m_targets.erase(found);
    }
    CPSLocatedBindable::onTargetRemoved(group);
}

void CPSTargetLocatedBindable::dropReferenceTo(CParticleSystemProcess* process)
{
    auto found = std::find(m_targets.begin(), m_targets.end(), process);
    if (found == m_targets.end())
        return;
    CPSLocated* group = *found;
    releaseTargetData(group);
    group->removeTargetingBindable(this);
    m_targets.erase(found);
}

void CPSTargetLocatedBindable::dropAllReferences()
{
    for (CPSLocated* target : m_targets)
    {
        releaseTargetData(target);
        target->removeTargetingBindable(this);
    }
    m_targets.clear();
}

// Makes both sides of the link. Duplicates are not looked for, so a group passed twice is listed
// twice.
void CPSTargetLocatedBindable::addTarget(CPSLocated* group)
{
    m_targets.push_back(group);
    group->addTargetingBindable(this);
}
} // namespace FXLIB
