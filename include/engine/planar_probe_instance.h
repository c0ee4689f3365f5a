// The planar probe instance: renders the reflection of the scene in its
// rectangle (local XZ plane, facing its local Y axis) and, when a user wants
// it, the scene seen through the rectangle, for the materials of its users.
// Both images are drawn through the current view restricted to the rectangle
// (widened by the users' margin, then into 512 x 512 targets; screen-sized
// targets without margin), with user clip plane 0 on the rectangle's plane,
// under the probe's own pass id (allocated once) so that pass-keyed state such
// as lens-flare visibility stays apart from the main view.
//
// Whatever the update changes on the context and the device (probe depth,
// frustum, view rectangle, scissor, targets, scene begun, clip plane 0,
// hidden users, mirror flag, pass id) is put back on every way out, a thrown
// "Render target allocation failed !!" included.
#pragma once

#include "engine/probe_instance_base.h"
#include "util/vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Engine
{
class CPlanarProbe;
class CSceneRenderContext;

class CPlanarProbeInstance : public CProbeInstanceBase
{
public:
    static constexpr uint32_t Tag = 0x70707262; // bytes "brpp"

    std::vector<Util::CVector> polygon; // four corners in local space
    int32_t passId = -1;                // allocated on the first sub-render

    explicit CPlanarProbeInstance(CPlanarProbe* probe = nullptr);

    std::string getClassName() const override { return "CPlanarProbeInstance"; }
    // 'brpp', version 0, then the probe's base record.
    void serial(Util::IMStream& stream) override;

    // The corners (-a, 0, b), (a, 0, b), (a, 0, -b), (-a, 0, -b).
    void setRectangle(float a, float b);

    // Renders the reflection and refraction for this frame and lets the users
    // draw with them. Throws "Render target allocation failed !!" when the
    // pool cannot give a target.
    void updateReflection(CSceneRenderContext* ctx);
    void renderProbe(CSceneRenderContext* ctx) override { updateReflection(ctx); }

private:
    // The scene rendered under the probe's pass id.
    void renderWithPassId(CSceneRenderContext* ctx);
};
} // namespace Engine
