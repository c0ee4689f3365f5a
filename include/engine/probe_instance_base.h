// The base of the cube and planar probe instances: an instance without model
// that is neither drawn nor lit, with the fields the scene's probe gathering
// uses. The probes complete it.
#pragma once

#include "engine/instance.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Engine
{
class CProbeInstanceBase : public CInstance
{
public:
    std::vector<std::pair<CInstance*, int>> users; // (instance, part) of this frame
    CProbeInstanceBase* nextInFrame = nullptr;     // the frame's gather list; null when not listed
    // 0 planar, 1 cube (hides the instance's static kind, which probes leave at 0)
    int32_t kind = 2;
    uint8_t useReferenceMask = 0; // the target carries a validity alpha

    CProbeInstanceBase() : CInstance(nullptr) {}

    bool isRenderable() const override { return false; }
    bool receivesLight() const override { return false; }

    // Re-renders the probe's target for this frame and lets its users draw
    // (the cube probe's updateEnvMap, the planar probe's updateReflection);
    // called by the scene's probe update. The base has nothing to render.
    virtual void renderProbe(CSceneRenderContext* ctx) {}
};
} // namespace Engine
