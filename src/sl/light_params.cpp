/*
 * Two shader parameters that each write one vector, computed from the shading context, into
 * out[0].
 */
#include "sl/light_params.h"

#include "util/stream.h"

namespace SL
{
void CShaderParamLocalLight::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = Util::CVector4(ctx.localLight.x, ctx.localLight.y, ctx.localLight.z, 1.f);
}

void CShaderParamLocalLight::serial(Util::IMStream& stream)
{
    stream.serialTag(SHADER_PARAM_TAG);
}

void CShaderParamBiasedProjection::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    const float width = float(uint32_t(ctx.backBufferWidth));
    const float height = float(uint32_t(ctx.backBufferHeight));
    // A back buffer of 900 by 450 gives (2, 1, 1.001, 1.002).
    out[0] = Util::CVector4(2.f, 1.f, 0.9f / width + 1.f, 0.9f / height + 1.f);
}
} // namespace SL
