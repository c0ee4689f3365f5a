// The volume-fog light: a closed mesh volume filled with coloured fog whose
// density grows with the depth of fog the eye looks through. Its fog amount
// is accumulated in destination alpha through a 1 x 128 ramp texture.
// Completed by the lights; the ramp texture is shared with the render
// context's fog material.
#pragma once

#include "driver3d/texture_2d_proc.h"
#include "engine/light.h"

namespace Engine
{
class CVolumeFogLight : public CLight
{
public:
    // Ramp of the fog amount: (0, 0, 0, trunc(v x 255)); u is not used.
    class CRampTexFunc : public Driver3D::I2DTexFn
    {
    public:
        void eval(Util::CRGBA& colour, float u, float v) override;
    };

    // A new 1 x 128 procedural texture "fog_volume_ramp" over CRampTexFunc,
    // clamped in U and V; owned by the caller (reference counted).
    static Driver3D::CTexture* createRampTexture();
};
} // namespace Engine
