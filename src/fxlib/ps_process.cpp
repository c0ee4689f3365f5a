/*
 * Keeps the owning particle system informed about a process: a change of owner moves the user
 * matrix usage count from the old system to the new one, and a change of frame mode reports both
 * modes.
 */
#include "fxlib/ps_process.h"

#include "fxlib/particle_system.h"

namespace FXLIB
{
void CParticleSystemProcess::setOwner(CParticleSystem* owner)
{
    if (owner == m_owner)
        return;
    // Going ownerless drops the references before the usage count below is taken.
    if (!owner)
        dropAllReferences();
    const uint32_t usage = getUserMatrixUsageCount();
    if (m_owner)
        m_owner->releaseUserMatrixUsers(usage);
    m_owner = owner;
    if (m_owner)
        m_owner->addUserMatrixUsers(usage);
}

void CParticleSystemProcess::setFrameModeRaw(int32_t mode)
{
    const int32_t oldMode = frameMode;
    frameMode = mode;
    if (m_owner)
        m_owner->matrixModeChanged(this, oldMode, mode);
}
} // namespace FXLIB
