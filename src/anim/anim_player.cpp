/*
 * Plays named tracks into the animated values of registered objects. Changing the set or the
 * objects only marks the bindings dirty; the next update pairs each value with a track again, then
 * evaluates the pairs at the current time and lets the objects react. Objects, set and tracks are
 * held as plain pointers and not deleted here, so they must stay alive while in use.
 */
#include "anim/anim_player.h"

#include "anim/anim_set.h"
#include "anim/animable.h"
#include "anim/track.h"
#include "util/log.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace Anim
{
// Objects may outlive the player, so their back pointers are cleared.
CAnimPlayer::~CAnimPlayer()
{
    for (auto& entry : m_entries)
        entry.second->owner = nullptr;
}

void CAnimPlayer::setAnimSet(CAnimSet* set)
{
    m_set = set;
    m_bindingsDirty = true;
}

void CAnimPlayer::addAnimable(IAnimable* object, const std::string& prefix)
{
    assert(object);
    object->owner = this;
    m_entries.emplace_back(prefix, object);
    m_bindingsDirty = true;
}

void CAnimPlayer::removeAnimable(IAnimable* object)
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [object](const auto& entry) { return entry.second == object; });
    assert(found != m_entries.end() && "the object is not registered with this player");
    if (found == m_entries.end())
        return;
    object->owner = nullptr;
    m_entries.erase(found);
    m_bindingsDirty = true;
}

void CAnimPlayer::bind()
{
    if (!m_bindingsDirty)
        return;
    m_bindings.clear();
    for (auto& entry : m_entries)
    {
        IAnimable* object = entry.second;
        const int count = object->getNumAnimatedValues();
        for (int i = 0; i < count; ++i)
        {
            // The prefix keeps objects with equal value names apart: "arm." and "angle" look up
            // "arm.angle".
            const std::string name = entry.first + object->getAnimatedValueName(i);
            CAnimed* holder = object->getAnimatedValue(i);
            assert(holder);
            if (!holder)
                continue;
            CTrackBase* track = m_set ? m_set->getTrack(name) : nullptr;
            if (track && track->getValueType() != holder->getValueType())
            {
                // Evaluating it would write a value of the wrong type into the holder.
                Util::debugPrintf(
                    "Track %s does not match the type of its animated value, default track used",
                    name.c_str());
                track = nullptr;
            }
            if (!track)
                track = object->getDefaultTrack(i);
            // Default tracks come with the object's class: a missing or mistyped
            // one is a programming error.
            assert(track && track->getValueType() == holder->getValueType());
            if (!track || track->getValueType() != holder->getValueType())
                continue;
            m_bindings.emplace_back(track, holder);
        }
    }
    m_bindingsDirty = false;
}

void CAnimPlayer::update(uint32_t now)
{
    bind();
    // Unsigned subtraction survives the clock's wrap: start 0xFFFFFFF0 and now 0x10 give 32.
    const double elapsed = static_cast<double>(static_cast<uint32_t>(now - startTime));
    // Milliseconds become seconds, scaled by speed. At speed 1, 2500 ms is about 2.5, which a
    // range ending at 2 wraps to 0.5.
    double t = elapsed * static_cast<double>(speed) * static_cast<double>(0.001f);
    float rangeStart = 0.f, rangeEnd = 0.f;
    if (m_set)
        m_set->getTimeRange(rangeStart, rangeEnd);
    // A static set (range ending at or before 0) stays at time 0 instead of
    // taking a remainder by zero.
    const float time = rangeEnd > 0.f ? static_cast<float>(std::fmod(t, static_cast<double>(rangeEnd))) : 0.f;
    m_lastTime = time;
    for (auto& binding : m_bindings)
        binding.first->eval(time, *binding.second);
    // Runs after the evaluation loop, so an object sees its new values together.
    for (auto& entry : m_entries)
        entry.second->update();
}
} // namespace Anim
