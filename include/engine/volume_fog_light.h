// The volume-fog light: a closed mesh volume filled with coloured fog whose
// density grows with the depth of fog the eye looks through. It lights
// nothing; it is a light so that it has a world box and links to the
// instances standing inside its volume.
//
// Drawing (after the opaque passes): the fog amount is accumulated in the
// alpha channel of the colour target through a 1 x 128 ramp texture (back
// faces, then the linked geometry by MIN, then front faces by reverse
// subtract), and the fog colour is blended in by destination alpha. When the
// camera is inside the fog range the stencil marks the back faces (2) and
// the front faces (1) so that the near plane stands in for missing fronts.
//
// Serial form: tag "GOFV" (bytes 47 4F 46 56), the light record, fogColor
// (R, G, B, A bytes), fogDepth (float), the volume as a polymorphic model
// pointer. Reading refuses (Util::EStreamFormat) a volume of any class other
// than CMesh and keeps the light's values on any failure.
//
// A fog light without a volume draws nothing; its box is the empty box at
// its world position.
#pragma once

#include "driver3d/state_block.h"
#include "driver3d/texture_2d_proc.h"
#include "engine/light.h"
#include "util/plane.h"
#include "util/rgba.h"
#include "util/smart_ptr.h"
#include "util/vector.h"

#include <cstdint>

namespace Engine
{
class CMesh;

class CVolumeFogLight : public CLight
{
public:
    static constexpr uint32_t Tag = 0x56464F47; // bytes "GOFV"

    // Ramp of the fog amount: (0, 0, 0, trunc(v x 255)); u is not used.
    class CRampTexFunc : public Driver3D::I2DTexFn
    {
    public:
        void eval(Util::CRGBA& colour, float u, float v) override;
    };

    Util::CRGBA fogColor{255, 255, 255, 255};
    float fogDepth = 100.f;        // world units: half the depth over which the ramp goes from 0 to 1
    Util::CSmartPtr<CMesh> volume; // owned; null: the light draws nothing

    // Accumulation in destination alpha and the colour composite; built by
    // the first draw and kept for the program.
    static Driver3D::CStateBlock fogAlphaBlock;
    static Driver3D::CStateBlock fogCompositeBlock;

    CVolumeFogLight();
    ~CVolumeFogLight() override;

    std::string getClassName() const override { return "CVolumeFogLight"; }
    void serial(Util::IMStream& stream) override;
    // The volume's local box through the light's world matrix.
    void computeWorldBBox(Util::CAABBox& box) override;
    void render(CSceneRenderContext* ctx) override {}
    void renderAfterProbes(CSceneRenderContext* ctx) override {}
    void renderAfterOpaque(CSceneRenderContext* ctx) override { renderFog(ctx); }

    // Draws the fog of the volume for the context's view; false when nothing
    // was drawn (no volume, or off screen).
    bool renderFog(CSceneRenderContext* ctx);

    // View-space depth of the volume's centre along the camera's forward axis.
    float computeCentreDepth(CSceneRenderContext* ctx);
    // The world-space plane whose value is 0 at view depth d - fogDepth and 1
    // at d + fogDepth (scale 1 when fogDepth is 0).
    Util::CPlane computeFogGradient(CSceneRenderContext* ctx, float d) const;
    // The constant fog coordinate of the near plane when the camera is inside
    // the fog range; 1 when fogDepth is 0.
    float computeNearFogCoordinate(float nearDepth, float d) const;

    // A new 1 x 128 procedural texture "fog_volume_ramp" over CRampTexFunc,
    // clamped in U and V; owned by the caller (reference counted).
    static Driver3D::CTexture* createRampTexture();

private:
    // The shared blocks, once.
    static void createStateBlocks();
    // Vertex shader, the light's world matrix, the world-view-projection
    // constants and c4 = the gradient in the light's local space.
    void setupVertexStage(CSceneRenderContext* ctx, const Util::CPlane& gradient);
    // The linked instances that are not hidden, with the context's fog material.
    void drawLinkedInstances(CSceneRenderContext* ctx);
};
} // namespace Engine
