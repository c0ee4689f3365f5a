// The base of the cube and planar probe instances: an instance without model
// that is neither drawn nor lit, with the fields the scene's probe gathering
// uses, and the helpers both probe renders share.
//
// A probe does nothing by itself: the scene's probe update fills `users` with
// the (instance, part) pairs that sample the probe this frame, links the probe
// into its per-frame list, calls renderProbe and empties both afterwards.
#pragma once

#include "driver3d/driver_records.h"
#include "engine/instance.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Driver3D
{
class IDriver;
}

namespace Engine
{
// Replaces rect by its intersection with other and returns true; returns false
// and leaves rect unchanged when they do not overlap (rectangles that only
// touch do not overlap). The empty flags are not looked at.
bool intersectRect(CScreenRect& rect, const CScreenRect& other);

// Keeps the driver's render-target set from construction to destruction.
class CRenderTargetSetSaver
{
public:
    explicit CRenderTargetSetSaver(Driver3D::IDriver* driver);
    ~CRenderTargetSetSaver();
    CRenderTargetSetSaver(const CRenderTargetSetSaver&) = delete;
    CRenderTargetSetSaver& operator=(const CRenderTargetSetSaver&) = delete;

private:
    Driver3D::IDriver* m_driver;
    Driver3D::CRenderTargetSet m_targets;
};

class CProbeInstanceBase : public CInstance
{
public:
    std::vector<std::pair<CInstance*, int>> users; // (instance, part) of this frame
    CProbeInstanceBase* nextInFrame = nullptr;     // the frame's gather list; null when not listed
    // 0 planar, 1 cube (hides the instance's static kind, which probes leave at 0)
    int32_t kind = 2;
    uint8_t useReferenceMask = 0; // the target carries a validity alpha

    CProbeInstanceBase() : CInstance(nullptr) {}
    explicit CProbeInstanceBase(IModel* probeModel) : CInstance(probeModel) {}

    bool isRenderable() const override { return false; }
    bool receivesLight() const override { return false; }
    // The empty box at the world position: the scene reaches probes only
    // through their users.
    void computeWorldBBox(Util::CAABBox& box) override;
    // The instance record, then useReferenceMask.
    void serial(Util::IMStream& stream) override;

    // Re-renders the probe's target for this frame and lets its users draw
    // (the cube probe's updateEnvMap, the planar probe's updateReflection);
    // called by the scene's probe update. The base has nothing to render.
    virtual void renderProbe(CSceneRenderContext* ctx) {}

    // The hidden flag of every user (hidden instances are skipped by the
    // scene's passes, so a user never appears in its own probe).
    void setUsersHidden(bool hide);
    // The largest getMaterialFactor (ctx, reflection, refraction) of the
    // users, at least 0.
    float getUsersMargin(CSceneRenderContext* ctx, bool reflection, bool refraction) const;
    // Puts the two images into the context's reflection and refraction
    // textures, lets every user draw its part with the margin, then puts the
    // context's textures back.
    void drawUsers(CSceneRenderContext* ctx, Driver3D::CTexture* reflection, Driver3D::CTexture* refraction,
                   float margin);
};
} // namespace Engine
