#include "engine/lens_flare_instance.h"

#include "driver3d/driver.h"
#include "engine/scene_render_context.h"

namespace Engine
{
void CLensFlareInstance::beginFlares(CSceneRenderContext* ctx)
{
    ctx->driver->setVertexShader(nullptr);
    ctx->setupIdentityWorldMatrix();
}
} // namespace Engine
