// Everything that attaches to a located group (emitters, particle renderers,
// forces, collision zones) is a bindable. The group owns its bindables, calls
// them in ascending priority and tells each of them about every particle
// creation, deletion and capacity change, so that per-particle state kept by
// a bindable stays aligned with the group's arrays: append on creation,
// remove entry i by moving the last entry into slot i, reserve on capacity
// change. During onParticleCreated the owner's count is the index of the
// particle being created.
//
// A non-zero external id is registered with the owner's system for as long as
// the bindable has that owner and id.
#pragma once

#include "fxlib/ps_process.h"
#include "fxlib/ps_records.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Driver3D
{
class CTexture;
class IDriver;
} // namespace Driver3D

namespace FXLIB
{
class CPSLocated;
class CParticleSystem;
class CParticleSystemProcess;

// Kinds of bindable (getKind).
enum TPSBindableKind : uint32_t
{
    PSForce = 0,
    PSParticle = 1,
    PSEmitter = 2,
    PSZone = 4,
};

class CPSLocatedBindable : public Util::IStreamable
{
public:
    CPSLocatedBindable() = default;
    CPSLocatedBindable(const CPSLocatedBindable&) = delete;
    CPSLocatedBindable& operator=(const CPSLocatedBindable&) = delete;
    // Unregisters the external id from the owner's system.
    ~CPSLocatedBindable() override;

    // Version 4: owner group (typed pointer, no class name), LOD, name,
    // external id.
    void serial(Util::IMStream& f) override;
    // Gives back this bindable's user-matrix usage to the owner's system.
    virtual void prepareForDeletion();
    virtual uint32_t getKind() const = 0;
    virtual uint32_t getPriority() const = 0;
    virtual void step(uint32_t pass) = 0;
    // The group is going away: stop referring to it.
    virtual void onTargetRemoved(CPSLocated* group);
    virtual void dropReferenceTo(CParticleSystemProcess* process) {}
    virtual void dropAllReferences() {}
    // Widens the owner's box; false when the bindable adds nothing.
    virtual bool extendBoundingBox(Util::CAABBox& box) const { return false; }
    virtual bool contributesToBoundingBox() const { return true; }
    virtual bool hasLiveParticles() const { return false; }
    virtual bool hasActiveEmitters() const { return false; }
    virtual void onFrameModeChanged(int32_t mode) {}
    virtual void onMotionModeChanged(bool parametric) {}
    // 1 when this bindable works in the user-matrix frame.
    virtual uint32_t getUserMatrixUsageCount() const { return 0; }
    virtual void collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver) {}
    virtual void onBroadcast(int32_t message) {}
    virtual void onParticleCreated(const CPSNewParticleInfo& info) = 0;
    // With the time left to the next step; the base forwards to the
    // index-only form.
    virtual void onParticleDeleted(uint32_t index, float timeToNextStep) { onParticleDeleted(index); }
    virtual void onParticleDeleted(uint32_t index) = 0;
    virtual void onCapacityChanged(uint32_t capacity) = 0;
    virtual void onParticleBounced(uint32_t index, float timeToNextStep) {}
    // Moves this bindable to another group (null detaches it: references are
    // dropped and per-particle state emptied); the user-matrix usage moves
    // with it.
    virtual void setOwner(CPSLocated* group);
    virtual void resyncWithSystemDate() {}

    CPSLocated* getOwner() const { return m_owner; }
    // The owner's system, null without an owner or when the owner has none.
    CParticleSystem* getOwnerSystem() const;

    uint32_t getExternalID() const { return m_externalID; }
    // Re-registers the bindable under the new id with the owner's system.
    void setExternalID(uint32_t id);

    int32_t getLOD() const { return m_lod; }
    void setLOD(int32_t lod) { m_lod = lod; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // The owner system's view matrix.
    const Util::CMatrix34& getViewMatrix() const;
    // Sets the device's world matrix for the owner's frame mode.
    void setupDriverModelMatrix() const;

protected:
    // Stores the owner without any bookkeeping (reading, and groups that
    // rebuild their lists).
    void setOwnerRaw(CPSLocated* group) { m_owner = group; }

private:
    friend class CPSLocated; // discarding a failed read clears owners raw

    CPSLocated* m_owner = nullptr;
    uint32_t m_externalID = 0;
    int32_t m_lod = 0;
    std::string m_name;
    bool m_active = true;
};
} // namespace FXLIB
