/*
 * A scene instance that carries a view frustum and can be driven by an optional animation. When
 * the world matrix is updated, the frustum volume follows it; the animation's update sets the
 * camera's matrix from its look-at frame.
 */
#include "engine/camera.h"

#include "util/stream.h"

namespace Engine
{
CCamera::CCamera() : CInstance(nullptr)
{
    frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 1000.f);
}

CCamera::~CCamera() = default;

void CCamera::enableAnimation(bool on)
{
    if (on)
    {
        if (!animation)
            animation = new CAnimCamera(this);
    }
    else
    {
        delete animation;
        animation = nullptr;
    }
}

void CCamera::computeWorldBBox(Util::CAABBox& box)
{
    // The box is a single point, the camera's position.
    box.min = box.max = worldMatrix.t;
}

void CCamera::updateWorldMatrix()
{
    CInstance::updateWorldMatrix();
    frustum.volume.setMatrix(worldMatrix);
}

void CCamera::serial(Util::IMStream& stream)
{
    CInstance::serial(stream);
    stream.serialTag(Tag);
    float values[6] = {frustum.left, frustum.right, frustum.bottom, frustum.top, frustum.near, frustum.far};
    for (float& value : values)
        stream.serial(value);
    // The stream holds bottom before top, while init takes top first, hence values[3] before
    // values[2].
    if (stream.isReading())
        frustum.init(values[0], values[1], values[3], values[2], values[4], values[5]);
}

void CCamera::CAnimCamera::update()
{
    if (!cameraOwner)
        return;
    cameraOwner->setMatrix(lookAtFrame());
}
} // namespace Engine
