// The procedural lookup textures the render context's materials share with
// the lights: the volume-fog ramp and the packed spot-depth ramp.
#include "engine/omni_light.h"
#include "engine/volume_fog_light.h"

#include "driver3d/texture_2d_proc.h"

namespace Engine
{
namespace
{
uint8_t truncateToByte(float value)
{
    // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer would
    // be undefined.
    if (!(value > 0.f))
        return 0;
    return value >= 255.f ? uint8_t(255) : uint8_t(value);
}

void clampAddressing(Driver3D::CTexture* texture)
{
    texture->addressU = 0;
    texture->addressV = 0;
    texture->addressChanged = true;
}
} // namespace

void CVolumeFogLight::CRampTexFunc::eval(Util::CRGBA& colour, float u, float v)
{
    (void)u;
    // The ramp sits in alpha alone: v = 0.5 gives 127.5, stored as 127.
    colour = Util::CRGBA(0, 0, 0, truncateToByte(v * 255.f));
}

Driver3D::CTexture* CVolumeFogLight::createRampTexture()
{
    Driver3D::CTexture* texture = new Driver3D::CTexture2DProc(new CRampTexFunc, 1, 128, "fog_volume_ramp");
    clampAddressing(texture);
    return texture;
}

void COmniLight::CZRampPackedTexFn::eval(Util::CRGBA& colour, float u, float v)
{
    (void)v;
    int depth = u > 0.f ? int(u * 2047.f) : 0; // 11 bits
    if (depth > 2047)
        depth = 2047;
    // Red takes the low 8 bits, and the top 3 bits of green take bits 8 to 10. For u = 0.5, depth
    // is 1023, red 255 and green 96; red + 8 * green gives 1023 back.
    colour = Util::CRGBA(depth & 255, (depth >> 3) & 0xE0, 0, 0);
}

Driver3D::CTexture* createZRampPackedTexture()
{
    Driver3D::CTexture* texture =
        new Driver3D::CTexture2DProc(new COmniLight::CZRampPackedTexFn, 2048, 1, "*Z_RAMP_PACKED_AS_RGB");
    clampAddressing(texture);
    return texture;
}
} // namespace Engine
