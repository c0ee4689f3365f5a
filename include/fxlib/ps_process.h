// A process of a particle system: something the system owns, steps in its
// passes and writes with itself. The located group (CPSLocated) is the only
// kind.
//
// Invariant: while a process has an owner, the owner's user-matrix user count
// includes this process's getUserMatrixUsageCount(); setOwner and
// setFrameModeRaw keep it so.
#pragma once

#include "util/smart_ptr.h"
#include "util/stream.h"

#include <cstdint>
#include <vector>

namespace Driver3D
{
class CTexture;
class IDriver;
} // namespace Driver3D
namespace Util
{
class CAABBox;
}

namespace FXLIB
{
class CParticleSystem;
// Textures a system needs, gathered before its first draw.
using CPSTextureList = std::vector<Util::CSmartPtr<Driver3D::CTexture>>;

class CParticleSystemProcess : public Util::IStreamable
{
public:
    CParticleSystemProcess() = default;
    CParticleSystemProcess(const CParticleSystemProcess&) = delete;
    CParticleSystemProcess& operator=(const CParticleSystemProcess&) = delete;
    ~CParticleSystemProcess() override = default;

    // The process part: version (at most 2), the owner system as a typed
    // pointer, the frame mode. Reading stores the owner without the
    // user-matrix bookkeeping (the system rebuilds it after its read).
    void serial(Util::IMStream& f) override;
    // Runs one pass (0 animation, 1 opaque draw, 2 blended draw, 3 tools).
    virtual void step(uint32_t pass) = 0;
    // Box of the process in its own frame; false when it has none.
    virtual bool computeBoundingBox(Util::CAABBox& box) const = 0;
    // Drops every reference this process holds to `process`.
    virtual void dropReferenceTo(CParticleSystemProcess* process) = 0;
    // Drops every reference to other processes.
    virtual void dropAllReferences() = 0;
    virtual bool hasLiveParticles() const = 0;
    virtual bool hasActiveEmitters() const = 0;
    // Changes the frame mode, telling whatever depends on it.
    virtual void setFrameMode(int32_t mode) { setFrameModeRaw(mode); }
    virtual uint32_t getTriangleCount() const { return 0; }
    virtual bool isMotionAnalytic() const { return false; }
    // Closed-form positions for the system date `date`.
    virtual void moveAnalytically(float date) {}
    virtual void resyncWithSystemDate() {}
    virtual bool isLocated() const { return false; }
    // Users of the owner's user matrix that this process accounts for.
    virtual uint32_t getUserMatrixUsageCount() const { return frameMode == 2 ? 1u : 0u; }
    virtual void broadcastToBindables(int32_t message) {}
    virtual void collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver) {}

    CParticleSystem* getOwner() const { return m_owner; }
    // Moves this process's user-matrix usage from the old owner to the new
    // one; clearing the owner first drops all references. Nothing when
    // unchanged.
    void setOwner(CParticleSystem* owner);

    int32_t getFrameMode() const { return frameMode; }
    // Stores the mode; the owner's user-matrix count follows.
    void setFrameModeRaw(int32_t mode);

    uint32_t getIndex() const { return m_index; }
    void setIndex(uint32_t index) { m_index = index; }

protected:
    // Stores the owner without any bookkeeping (reading, discarding a read).
    void setOwnerRaw(CParticleSystem* owner) { m_owner = owner; }

    // 0 system frame, 1 world frame, 2 user-matrix frame.
    int32_t frameMode = 0;

private:
    CParticleSystem* m_owner = nullptr;
    uint32_t m_index = 0;
};
} // namespace FXLIB
