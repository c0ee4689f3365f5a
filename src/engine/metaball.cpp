/*
 * Streams a ball's radius after the base instance data and bounds the ball in world space, where
 * radius ignores worldMatrix's scale.
 */
#include "engine/metaball.h"

#include "util/stream.h"

namespace Engine
{
void CMetaball::serial(Util::IMStream& stream)
{
    CInstance::serial(stream);
    stream.serial(radius);
}

void CMetaball::computeWorldBBox(Util::CAABBox& box)
{
    const Util::CVector half(radius, radius, radius);
    box.min = worldMatrix.t - half;
    box.max = worldMatrix.t + half;
}
} // namespace Engine
