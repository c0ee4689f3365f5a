/*
 * Holds an object's local matrix, hands out its inverse and world box from caches rebuilt on
 * demand, and tells listeners when the matrix changes. An optional animated transform combines
 * position, rotation, scale and scale rotation into a matrix and passes it to the owner's
 * setMatrix, so animation reaches listeners by the same path as a direct change. Names, default
 * tracks and values are looked up by index, and the tables for one kind of animation must keep the
 * same order.
 */
#include "engine/transformable.h"

#include "anim/track_const.h"
#include "util/matrix3.h"
#include "util/quat.h"
#include "util/stream.h"

#include <cmath>

namespace Engine
{
Util::CMatrix34 invertOrIdentity(const Util::CMatrix34& m)
{
    // Rejects a zero or NaN determinant and one too small to invert: a uniform scale of 1e-13
    // gives about 1e-39, whose reciprocal overflows a float. The fallback drops rotation and scale
    // and only undoes the translation, so callers get finite values for any finite input.
    const float det = m.m.det();
    if (det != 0.f && std::isfinite(1.f / det))
    {
        Util::CMatrix34 inv = m.inverted();
        bool finite = true;
        for (int i = 0; i < 9; ++i)
            finite = finite && std::isfinite(inv.m.m[i]);
        if (finite && std::isfinite(inv.t.x) && std::isfinite(inv.t.y) && std::isfinite(inv.t.z))
            return inv;
    }
    Util::CMatrix34 result = Util::CMatrix34::Identity;
    result.t = -m.t;
    return result;
}

CTransformable::~CTransformable()
{
    // Derived parts of the object are already destroyed here, so listeners may rely on no more
    // than the CTransformable part.
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->onTransformDestroyed(this);
    delete animation;
    animation = nullptr;
}

void CTransformable::setMatrix(const Util::CMatrix34& m)
{
    localMatrix = m;
    invDirty = 1;
    // Iterates over a copy so that a callback may add or remove listeners. One removed midway is
    // still called, so it must stay alive until the loop ends.
    const std::vector<ITransformListener*> copy = listeners;
    for (ITransformListener* listener : copy)
        listener->onTransformChanged(this);
}

void CTransformable::enableAnimation(bool on)
{
    if (on)
    {
        // Enabling twice keeps the existing animation and its values. A new one starts at identity
        // and leaves localMatrix alone until its update runs.
        if (!animation)
            animation = new CAnimTransform(this);
    }
    else
    {
        delete animation;
        animation = nullptr;
    }
}

void CTransformable::setName(const std::string& newName)
{
    name = newName;
}

const Util::CMatrix34& CTransformable::getInvMatrix()
{
    if (invDirty)
    {
        invMatrix = invertOrIdentity(localMatrix);
        invDirty = 0;
    }
    return invMatrix;
}

const Util::CAABBox& CTransformable::getWorldBBox()
{
    if (boxDirty)
    {
        computeWorldBBox(worldBBox);
        boxDirty = 0;
    }
    return worldBBox;
}

void CTransformable::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    // The temporaries serve both directions: they carry the current values out when writing, and
    // when reading the members change only after both reads have returned.
    Util::CMatrix34 matrix = localMatrix;
    std::string text = name;
    matrix.serial(stream);
    stream.serialString(text);
    if (stream.isReading())
    {
        localMatrix = matrix;
        name = text;
    }
}

// ---- animated transform

namespace
{
Util::CQuat identityQuat()
{
    return Util::CQuat::fromAngleAxis(0.f, Util::CVector(1.f, 0.f, 0.f));
}
} // namespace

CTransformable::CAnimTransform::CAnimTransform(CTransformable* owner) : transformOwner(owner)
{
    pos.value = Util::CVector(0.f, 0.f, 0.f);
    scale.value = Util::CVector(1.f, 1.f, 1.f);
    rot.value = identityQuat();
    scaleRot.value = identityQuat();
}

std::string CTransformable::CAnimTransform::getAnimatedValueName(int index) const
{
    return getTransformValueName(index);
}

Anim::CTrackBase* CTransformable::CAnimTransform::getDefaultTrack(int index)
{
    return getTransformDefaultTrack(index);
}

Anim::CAnimed* CTransformable::CAnimTransform::getAnimatedValue(int index)
{
    // The order 0 position, 1 rotation, 2 scale, 3 scale rotation must match getTransformValueName
    // and getTransformDefaultTrack.
    switch (index)
    {
    case 0:
        return &pos;
    case 1:
        return &rot;
    case 2:
        return &scale;
    case 3:
        return &scaleRot;
    default:
        return nullptr;
    }
}

Util::CMatrix34 CTransformable::CAnimTransform::computeMatrix() const
{
    const Util::CMatrix3 r = Util::CMatrix3::fromQuat(rot.value);
    const Util::CMatrix3 q = Util::CMatrix3::fromQuat(scaleRot.value);
    Util::CMatrix3 s;
    s.setScale(scale.value);
    // Read from right to left: turn into the scaling axes, scale, turn back, then rotate. With
    // scaleRot at 90 degrees about Z and scale (2, 1, 1), the object is stretched along its Y axis
    // instead of X. A uniform scale makes scaleRot cancel out.
    return Util::CMatrix34(r * q * s * q.inverse(), pos.value);
}

void CTransformable::CAnimTransform::update()
{
    if (transformOwner)
        transformOwner->setMatrix(computeMatrix());
}

// ---- descriptors

std::string getTransformValueName(int index)
{
    static const char* const names[4] = {"Pos", "Rot", "Scale", "ScaleQuat"};
    return index >= 0 && index < 4 ? names[index] : std::string();
}

Anim::CTrackBase* getTransformDefaultTrack(int index)
{
    // The tracks are static and shared by all callers, so a returned pointer must not be deleted,
    // and a change to one would alter the default everywhere.
    static Anim::CTrackConstVector pos(Util::CVector(0.f, 0.f, 0.f));
    static Anim::CTrackConstQuat rot(identityQuat());
    static Anim::CTrackConstVector scale(Util::CVector(1.f, 1.f, 1.f));
    static Anim::CTrackConstQuat scaleRot(identityQuat());
    switch (index)
    {
    case 0:
        return &pos;
    case 1:
        return &rot;
    case 2:
        return &scale;
    case 3:
        return &scaleRot;
    default:
        return nullptr;
    }
}

std::string getPosTargetValueName(int index)
{
    static const char* const names[4] = {"Pos", "TargetPos", "Roll", "FOV"};
    return index >= 0 && index < 4 ? names[index] : std::string();
}

Anim::CTrackBase* getPosTargetDefaultTrack(int index)
{
    static Anim::CTrackConstVector pos(Util::CVector(0.f, 0.f, 0.f));
    static Anim::CTrackConstVector target(Util::CVector(0.f, 0.f, 0.f));
    static Anim::CTrackConstFloat roll(0.f);
    static Anim::CTrackConstFloat fov(0.f);
    switch (index)
    {
    case 0:
        return &pos;
    case 1:
        return &target;
    case 2:
        return &roll;
    case 3:
        return &fov;
    default:
        return nullptr;
    }
}
Anim::CAnimed* CAnimPosTargetRollFov::getAnimatedValue(int index)
{
    switch (index)
    {
    case 0:
        return &pos;
    case 1:
        return &targetPos;
    case 2:
        return &roll;
    case 3:
        return &fov;
    default:
        return nullptr;
    }
}

Util::CMatrix34 CAnimPosTargetRollFov::lookAtFrame() const
{
    Util::CMatrix34 frame;
    // Roll is passed with its sign reversed; the field of view plays no part in the frame.
    frame.setLookAt(pos.value, targetPos.value, -roll.value, Util::CVector(0.f, 1.f, 0.f),
                    Util::CVector(0.f, 0.f, 1.f));
    return frame;
}
} // namespace Engine
