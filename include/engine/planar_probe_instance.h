// The planar probe instance: re-renders the scene's reflection in its
// rectangle (local XZ plane, facing its local Y axis) when the scene's probe
// update asks. Completed by the probes.
#pragma once

#include "engine/probe_instance_base.h"

namespace Engine
{
class CSceneRenderContext;

class CPlanarProbeInstance : public CProbeInstanceBase
{
public:
    CPlanarProbeInstance() { kind = 0; }

    std::string getClassName() const override { return "CPlanarProbeInstance"; }
    // Renders the mirrored view restricted to the rectangle through
    // CScene::render (the context's depth raised by 1), then lets the users draw.
    void updateReflection(CSceneRenderContext* ctx);
    void renderProbe(CSceneRenderContext* ctx) override { updateReflection(ctx); }
};
} // namespace Engine
