// Objects whose named values tracks drive.
//
// An animatable object exposes a fixed list of values (index 0 ..
// getNumAnimatedValues() - 1), each with a name, a holder the player writes
// into and a default track for when the animation set has none. After the
// player has written every value of a frame it calls update(), where the
// object copies the values into its owner. An object registered with a player
// unregisters itself when destroyed; a player destroyed first clears the
// owners of its objects.
#pragma once

#include "anim/animed.h"

#include <string>

namespace Anim
{
class CAnimPlayer;
class CTrackBase;

class IAnimable
{
public:
    IAnimable() = default;
    IAnimable(const IAnimable&) = delete;
    IAnimable& operator=(const IAnimable&) = delete;

    virtual int getNumAnimatedValues() const { return 0; }
    // The value's name without the object prefix.
    virtual std::string getAnimatedValueName(int index) const = 0;
    // A track of the value's own type, owned by the object's class (not by the
    // caller); typically a constant track.
    virtual CTrackBase* getDefaultTrack(int index) = 0;
    virtual CAnimed* getAnimatedValue(int index) = 0;
    virtual ~IAnimable();
    virtual void update() {}

    // The player this object is registered with, or null (set by the player).
    CAnimPlayer* owner = nullptr;
};

// One animated position.
class CAnimablePos : public IAnimable
{
public:
    CAnimedVector pos;

    int getNumAnimatedValues() const override { return 1; }
    CAnimed* getAnimatedValue(int index) override;
};

// An animated position and an animated target position.
class CAnimablePosTarget : public CAnimablePos
{
public:
    CAnimedVector targetPos;

    int getNumAnimatedValues() const override { return 2; }
    CAnimed* getAnimatedValue(int index) override;
};

// Position, scale, rotation and scale rotation of a transform, as values 0 to 3.
class CAnimableTransform : public IAnimable
{
public:
    CAnimedVector pos;
    CAnimedVector scale;
    CAnimedQuat rot;
    CAnimedQuat scaleRot;

    int getNumAnimatedValues() const override { return 4; }
    CAnimed* getAnimatedValue(int index) override;
};
} // namespace Anim
