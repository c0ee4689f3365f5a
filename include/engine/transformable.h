// Everything placed in a scene: a named object with a local 3x4 transform
// (column-vector convention, util/matrix34.h), a cached inverse, an optional
// animated transform and the 'xfrm' stored form.
//
// The inverse is recomputed only after the local matrix changed. A singular
// local matrix inverts to the identity 3x3 with translation -t, so that a
// transform animated to a zero scale spreads no NaN.
#pragma once

#include "anim/animable.h"
#include "anim/animed.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/obs_ptr.h"
#include "util/streamable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Anim
{
class CTrackBase;
}

namespace Engine
{
class CTransformable;

// Told when a transformable's local matrix changes and when it is destroyed.
// Not owned by the transformable.
class ITransformListener
{
public:
    virtual void onTransformChanged(CTransformable* object) = 0;
    virtual void onTransformDestroyed(CTransformable* object) = 0;
    virtual ~ITransformListener() = default;
};

// The inverse of m; a singular m gives the identity 3x3 with translation -t.
Util::CMatrix34 invertOrIdentity(const Util::CMatrix34& m);

class CTransformable : public Util::CObsPtrTarget, public Util::IStreamable
{
public:
    class CAnimTransform;

    static constexpr uint32_t Tag = 0x7866726D; // bytes "mrfx"

    uint8_t spareFlag = 0;
    uint8_t invDirty = 1;
    uint8_t boxDirty = 1; // worldBBox must be recomputed through computeWorldBBox
    Util::CAABBox worldBBox;
    Util::CMatrix34 localMatrix = Util::CMatrix34::Identity;
    Util::CMatrix34 invMatrix;
    std::vector<ITransformListener*> listeners;
    std::string name;
    // Owned: a CAnimTransform, or a camera's own animable; null when not animated.
    Anim::IAnimable* animation = nullptr;

    CTransformable() = default;
    CTransformable(const CTransformable&) = delete;
    CTransformable& operator=(const CTransformable&) = delete;

    // Listeners get the destroyed notice, then the animation is deleted.
    ~CTransformable() override;
    // Stores m, marks the inverse stale, then tells every listener (from a copy
    // of the list, so a listener may change it).
    virtual void setMatrix(const Util::CMatrix34& m);
    // On: creates the animated transform once; off: deletes it.
    virtual void enableAnimation(bool on);
    virtual void setName(const std::string& newName);
    virtual void computeWorldBBox(Util::CAABBox& box) = 0;

    // The 'xfrm' record: tag, the 3x3 part by rows, the translation, the name.
    // Reading stores straight into the fields (no notice, no dirty flag); a
    // short record throws Util::EStreamEndOfData and changes nothing.
    void serial(Util::IMStream& stream) override;

    const Util::CMatrix34& getMatrix() const { return localMatrix; }
    const Util::CMatrix34& getInvMatrix();
    const std::string& getName() const { return name; }
    Anim::IAnimable* getAnimation() const { return animation; }
    // The world box, recomputed first when boxDirty is set.
    const Util::CAABBox& getWorldBBox();
};

// The animated transform: values "Pos", "Rot", "Scale", "ScaleQuat". update
// builds R Q S Q^-1 with translation "Pos" and hands it to the owner's
// virtual setMatrix.
class CTransformable::CAnimTransform : public Anim::CAnimableTransform
{
public:
    explicit CAnimTransform(CTransformable* owner);

    int getNumAnimatedValues() const override { return 4; }
    std::string getAnimatedValueName(int index) const override;
    Anim::CTrackBase* getDefaultTrack(int index) override;
    Anim::CAnimed* getAnimatedValue(int index) override;
    void update() override;

    // The transform the current values give.
    Util::CMatrix34 computeMatrix() const;

    CTransformable* transformOwner;
};

// Shared descriptor of the engine's two animables (index outside 0-3: "" and
// null): the transform's names and program-wide constant default tracks.
std::string getTransformValueName(int index);
Anim::CTrackBase* getTransformDefaultTrack(int index);
// Position, target position, roll and field of view (cameras and spot lights).
std::string getPosTargetValueName(int index);
Anim::CTrackBase* getPosTargetDefaultTrack(int index);

// The animable of cameras and spot lights: position, target position, roll
// and field of view as values 0 to 3; `update` is the owner's.
class CAnimPosTargetRollFov : public Anim::CAnimablePosTarget
{
public:
    Anim::CAnimedFloat roll;
    Anim::CAnimedFloat fov;

    int getNumAnimatedValues() const override { return 4; }
    std::string getAnimatedValueName(int index) const override { return getPosTargetValueName(index); }
    Anim::CTrackBase* getDefaultTrack(int index) override { return getPosTargetDefaultTrack(index); }
    Anim::CAnimed* getAnimatedValue(int index) override;

    // The frame at the position looking at the target, rolled by the roll.
    Util::CMatrix34 lookAtFrame() const;
};
} // namespace Engine
