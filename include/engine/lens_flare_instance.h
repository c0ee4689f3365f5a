// The lens-flare instance: a transparent instance that queues itself on the
// pass record's late list and draws there. Completed by the lens flares.
#pragma once

#include "engine/instance.h"

namespace Engine
{
class CSceneRenderContext;

class CLensFlareInstance : public CInstance
{
public:
    // Before the late flare draws of a render: no vertex shader and an
    // identity world matrix.
    static void beginFlares(CSceneRenderContext* ctx);
};
} // namespace Engine
