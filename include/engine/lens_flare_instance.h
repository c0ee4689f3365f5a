// The lens-flare instance: a transparent instance at a glowing point that
// draws its model's flare (CLensFlare) in the transparent pass and queues
// itself on the pass record's late list for its occlusion query.
//
// Visibility is measured with occlusion queries, one per frame and per render
// pass (the scene's pass id: the main view and every planar-probe sub-render
// keep their own record), read back two frames after they were issued; the
// flare fades towards the last result over the model's fade time. Queries
// belong to the driver that made them: a new driver makes the records forget
// their handles, and the destructor destroys them only while their driver
// lives.
#pragma once

#include "engine/instance.h"
#include "engine/lens_flare.h"
#include "util/obs_ptr.h"

#include <cstdint>
#include <unordered_map>

namespace Driver3D
{
class CTexture;
class IDriver;
class IOcclusionQuery;
} // namespace Driver3D

namespace Engine
{
class CSceneRenderContext;

class CLensFlareInstance : public CInstance
{
public:
    // What one render pass knows of the flare.
    struct CViewState
    {
        float visibility = 0.f;                        // 0 to 1
        Driver3D::IOcclusionQuery* newQuery = nullptr; // issued in this frame
        Driver3D::IOcclusionQuery* oldQuery = nullptr; // polled in this frame
        int64_t firstFrame = -2; // device frame at which the current run of frames began
        int64_t lastFrame = -2;  // device frame of the last processing
    };

    explicit CLensFlareInstance(CLensFlare* flare);
    // Destroys the queries while their driver exists.
    ~CLensFlareInstance() override;

    // The empty box at the world position.
    void computeWorldBBox(Util::CAABBox& box) override;
    bool isLight() const override { return false; }
    bool isRenderable() const override { return true; }
    bool receivesLight() const override { return false; }
    bool hasStaticGeometry() const override { return true; }
    bool isTransparent() const override { return true; }
    // Updates the visibility of the scene's current pass from the query
    // issued two frames earlier and draws the flare; a flare that swapped its
    // queries joins the pass record's late list.
    void renderTransparent(CSceneRenderContext* ctx) override;
    // Issues this frame's occlusion query of the current pass.
    void renderLate(CSceneRenderContext* ctx) override;

    // Fixed-function vertex path and identity world matrix, once before the
    // queries of a pass.
    static void beginFlares(CSceneRenderContext* ctx);
    // Six vertices (position, u, v): triangles (p1, p2, p3) and (p1, p3, p4),
    // with (u, v) = (1, 0), (1, 1), (0, 1), (0, 0) at p1 to p4; advances the cursor.
    static void emitQuad(float*& cursor, const Util::CVector& p1, const Util::CVector& p2,
                         const Util::CVector& p3, const Util::CVector& p4);

    // The record of that pass, made when missing.
    CViewState& findViewState(int passId);
    CLensFlare* getFlare() const { return static_cast<CLensFlare*>(model.get()); }

    Util::CObsPtr<Driver3D::IDriver> queryDriver; // the driver the queries belong to
    std::unordered_map<int, CViewState> viewStates;

private:
    // Steps after the visibility: colour, then the main and secondary elements.
    void drawFlare(CSceneRenderContext* ctx, const CViewState& state, int sx, int sy);
    void drawElement(CSceneRenderContext* ctx, Driver3D::CTexture* texture, const Util::CVector& centre,
                     const Util::CVector& a1, const Util::CVector& a2, float halfSize);
};
} // namespace Engine
