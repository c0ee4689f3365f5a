// The cube probe instance: re-renders the scene into the six faces of its cube
// target when the scene's probe update asks. Completed by the probes.
#pragma once

#include "engine/probe_instance_base.h"

namespace Engine
{
class CSceneRenderContext;

class CCubicProbeInstance : public CProbeInstanceBase
{
public:
    CCubicProbeInstance() { kind = 1; }

    std::string getClassName() const override { return "CCubicProbeInstance"; }
    // Renders the six faces through CScene::render of the scene being drawn
    // (the context's depth raised by 1), then lets the users draw.
    void updateEnvMap(CSceneRenderContext* ctx);
    void renderProbe(CSceneRenderContext* ctx) override { updateEnvMap(ctx); }
};
} // namespace Engine
