// A camera: an instance without model that owns a frustum following its world
// placement, animated by position, target position, roll and field of view.
// Stored as the instance record followed by 'came' (left, right, bottom, top,
// near, far: bottom before top).
#pragma once

#include "engine/frustum.h"
#include "engine/instance.h"

namespace Engine
{
class CCamera : public CInstance
{
public:
    class CAnimCamera;

    static constexpr uint32_t Tag = 0x63616D65; // bytes "emac"

    CFrustum frustum;

    CCamera();
    ~CCamera() override;

    void enableAnimation(bool on) override;
    // Zero extent, at the world position.
    void computeWorldBBox(Util::CAABBox& box) override;
    bool isRenderable() const override { return false; }
    bool receivesLight() const override { return false; }
    // The instance's operation, then the frustum's volume takes the world matrix.
    void updateWorldMatrix() override;

    std::string getClassName() const override { return "CCamera"; }
    // The instance record, then 'came'. A short record throws
    // Util::EStreamEndOfData and leaves the frustum as it was.
    void serial(Util::IMStream& stream) override;

    void setFrustum(const CFrustumValues& values) { frustum.set(values); }
};

// "Pos", "TargetPos", "Roll", "FOV"; update sets the look-at frame from Pos
// to TargetPos with up (0, 1, 0), fallback (0, 0, 1) and roll -Roll. FOV is
// stored, not applied.
class CCamera::CAnimCamera : public CAnimPosTargetRollFov
{
public:
    CCamera* cameraOwner;

    explicit CAnimCamera(CCamera* owner) : cameraOwner(owner) {}

    void update() override;
};
} // namespace Engine
