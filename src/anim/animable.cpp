/*
 * Maps an index to one of an object's animated values, with null for an index it lacks, and
 * detaches the object from its owner on destruction.
 */
#include "anim/animable.h"

#include "anim/anim_player.h"

namespace Anim
{
IAnimable::~IAnimable()
{
    // Derived parts are already gone here, so removeAnimable must not ask for animated values.
    if (owner)
        owner->removeAnimable(this);
}

CAnimed* CAnimablePos::getAnimatedValue(int index)
{
    return index == 0 ? &pos : nullptr;
}

CAnimed* CAnimablePosTarget::getAnimatedValue(int index)
{
    return index == 1 ? &targetPos : CAnimablePos::getAnimatedValue(index);
}

CAnimed* CAnimableTransform::getAnimatedValue(int index)
{
    switch (index)
    {
    case 0:
        return &pos;
    case 1:
        return &scale;
    case 2:
        return &rot;
    case 3:
        return &scaleRot;
    default:
        return nullptr;
    }
}
} // namespace Anim
