// The animation player: binds the values of registered animatable objects to
// the tracks of a set (or to the objects' default tracks) and, each frame,
// evaluates every binding at the current time, then lets every object update.
// The set and the objects are not owned; objects outlive or unregister from
// the player. Time loops from 0 to the end of the set's range.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Anim
{
class CAnimSet;
class CAnimed;
class CTrackBase;
class IAnimable;

class CAnimPlayer
{
public:
    // Millisecond timer value at which the animation started; written by the owner.
    uint32_t startTime = 0;
    // Playback speed factor; written by the owner.
    float speed = 1.f;

    CAnimPlayer() = default;
    CAnimPlayer(const CAnimPlayer&) = delete;
    CAnimPlayer& operator=(const CAnimPlayer&) = delete;
    // Clears the owner of every registered object; the set is not deleted.
    ~CAnimPlayer();

    void setAnimSet(CAnimSet* set);
    CAnimSet* getAnimSet() const { return m_set; }
    // Registers the object under the prefix put verbatim in front of its value
    // names (a set prefix, so it ends in '.'; empty for bare value names).
    void addAnimable(IAnimable* object, const std::string& prefix);
    // The object must be registered with this player.
    void removeAnimable(IAnimable* object);

    // Rebuilds the bindings when registrations or the set changed. A set track
    // of another value type than the value is refused (logged) and the
    // object's default track bound instead.
    void bind();
    // One frame at `now` (millisecond timer): bind, t = (now - start) speed
    // 0.001 s wrapped by the set's range end (time 0 when the range ends at or
    // before 0), evaluate every binding, update every object.
    void update(uint32_t now);

    const std::vector<std::pair<std::string, IAnimable*>>& getEntries() const { return m_entries; }
    const std::vector<std::pair<CTrackBase*, CAnimed*>>& getBindings() const { return m_bindings; }
    // The time in seconds of the last update.
    float getLastTime() const { return m_lastTime; }

private:
    CAnimSet* m_set = nullptr;
    bool m_bindingsDirty = false;
    std::vector<std::pair<std::string, IAnimable*>> m_entries;
    std::vector<std::pair<CTrackBase*, CAnimed*>> m_bindings;
    float m_lastTime = 0.f;
};
} // namespace Anim
