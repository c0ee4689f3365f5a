// The cube probe instance: renders the scene around its world position into
// the six faces of a cube target for the materials of its users (reflection
// texture), optionally with a blur of each face and a reference mask (the
// refraction texture then carries a validity alpha: 255 where the reference
// instance covers the screen).
//
// A probe of a pooled model takes its cube from the render-target pool and
// redraws it on every update; otherwise the instance owns its cube ("#CM." +
// name + ".EnvMap") and redraws it only when the device lost its contents.
// Whatever the update changes on the context and the device (targets, scene
// begun, hidden users, probe depth, frustum, view rectangle, scissor) is put
// back on every way out, a thrown "Render target allocation failed !!"
// included.
#pragma once

#include "engine/probe_instance_base.h"
#include "util/obs_ptr.h"
#include "util/smart_ptr.h"
#include "util/vector.h"

#include <cstdint>
#include <string>

namespace Driver3D
{
class CPooledRenderTarget;
class CTexture;
class CTextureCubicRenderable;
} // namespace Driver3D

namespace Engine
{
class CCubicProbe;
class CFrustum;
class CSceneRenderContext;

// A face camera: local X = right, Y = up (forward x right), Z = forward.
struct CCubeFaceAxes
{
    Util::CVector forward;
    Util::CVector right;
    Util::CVector up;
};

class CCubicProbeInstance : public CProbeInstanceBase
{
public:
    static constexpr uint32_t Tag = 0x63627072; // bytes "rpbc"

    Util::CSmartPtr<Driver3D::CTextureCubicRenderable> envMap; // own cube; null until needed
    Util::CObsPtr<CInstance> referenceInstance;                // read by the link pass

    explicit CCubicProbeInstance(CCubicProbe* probe = nullptr);
    // Releases the cube and the reference.
    ~CCubicProbeInstance() override;

    std::string getClassName() const override { return "CCubicProbeInstance"; }
    // 'rpbc', then the probe's base record.
    void serial(Util::IMStream& stream) override;
    // The instance links, version byte (1), then the reference instance (null
    // allowed). Reading takes only an instance the stream has read before and
    // throws Util::EStreamFormat otherwise; version 0 has no reference.
    void serialLinks(Util::IMStream& stream) override;

    // Renders the cube for this frame (when it must be redrawn) and lets the
    // users draw with it. Throws "Render target allocation failed !!" when
    // the pool cannot give a target.
    void updateEnvMap(CSceneRenderContext* ctx);
    void renderProbe(CSceneRenderContext* ctx) override { updateEnvMap(ctx); }

    // The six faces in the Direct3D cube-face order (+X, -X, +Y, -Y, +Z, -Z).
    static const CCubeFaceAxes& getFaceAxes(int face);
    CCubicProbe* getProbeModel() const;

private:
    // Steps 4 to 7: the six faces, with or without blur.
    void renderFaces(CSceneRenderContext* ctx, const CCubicProbe& probe, Driver3D::CTexture* cube);
    void renderFacesBlurred(CSceneRenderContext* ctx, const CCubicProbe& probe, Driver3D::CTexture* cube,
                            Driver3D::CTexture* depth, CFrustum& faceFrustum);
    // Step 8: the validity alpha of the reference instance; null when nothing
    // was drawn.
    Driver3D::CTexture* renderReferenceMask(CSceneRenderContext* ctx, const CScreenRect& savedRect,
                                            Driver3D::CPooledRenderTarget& maskColour,
                                            Driver3D::CPooledRenderTarget& maskDepth);
};
} // namespace Engine
