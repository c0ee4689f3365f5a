// Render-state block of the particle renderers: one Driver3D::CStateBlock set
// up for one of four blend modes (add, modulate, alpha blend, alpha test).
//
// Construction: the block's defaults, stage 0 colour and alpha = texture x
// diffuse, stage 1 off, additive blending (one, one), depth writes off. The
// depth compare stays the block's less-or-equal until a stored material of
// version 2 or 3 says less (test on) or always (test off).
#pragma once

#include "driver3d/state_block.h"
#include "driver3d/texture_2d_proc.h"

#include <cstdint>

namespace Util
{
class IMStream;
}

namespace FXLIB
{
class CPSMaterial
{
public:
    enum TBlendMode : int32_t
    {
        add = 0,
        modulate = 1,
        alphaBlend = 2,
        alphaTest = 3,
    };

    // Opaque white for every texel: the "*1x1WhiteTex*" texture.
    class CWhiteTexFn : public Driver3D::I2DTexFn
    {
    public:
        void eval(Util::CRGBA& colour, float u, float v) override;
    };

    CPSMaterial();
    virtual ~CPSMaterial() = default;

    // 0 add (one, one), 1 modulate (zero, source colour), 2 alpha blend
    // (source alpha, inverse source alpha): blending on, depth writes off;
    // 3 alpha test: blending off, depth writes and alpha test on. Any other
    // value changes nothing.
    void setBlendMode(int32_t mode);
    // Read back from the block: blending off or an unknown factor pair gives 3.
    int32_t getBlendMode() const;

    // Version 3: int32 blend mode; version 2: byte depth test; version 3:
    // byte flags (bit 0 depth test; bit 1: an int32 follows, read and
    // discarded). Throws Util::EVersionException above version 3.
    void serialMaterial(Util::IMStream& f);

    // Stages 0 to n - 1 without a texture get one new 1 x 1 white procedural
    // texture (one object per call); the textures of stages n to 3 are
    // dropped.
    void useWhiteTextureStages(uint32_t n);
    // Releases the stage-1 texture.
    void dropStage1Texture();

    const Driver3D::CStateBlock& getStateBlock() const { return m_block; }
    Driver3D::CStateBlock& getStateBlock() { return m_block; }

protected:
    Driver3D::CStateBlock m_block;
};
} // namespace FXLIB
