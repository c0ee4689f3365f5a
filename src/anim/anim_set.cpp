/*
 * Keeps named animation tracks, finds them by name, reports the time span they cover and moves
 * them through a stream. The set owns its tracks, and one track may stand under several names, so
 * a track is deleted only once no name holds it. addTrack records the name's prefix and marks the
 * cached range stale; getTimeRange rebuilds the range on the next request. Reading replaces the
 * former contents and sends each track through addTrack.
 */
#include "anim/anim_set.h"

#include "anim/track.h"
#include "util/log.h"
#include "util/stream.h"

#include <set>

namespace Anim
{
// Ownership stays with the set: the pointer can dangle once the name gets another track or the set
// is cleared.
CTrackBase* CAnimSet::getTrack(const std::string& name) const
{
    auto found = m_tracks.find(name);
    return found == m_tracks.end() ? nullptr : found->second;
}

void CAnimSet::clear()
{
    // One stream object may stand under several names: delete each once.
    std::set<CTrackBase*> owned;
    for (auto& entry : m_tracks)
        owned.insert(entry.second);
    m_tracks.clear();
    for (CTrackBase* track : owned)
        delete track;
    m_prefixes.clear();
    m_rangeDirty = false;
    m_rangeStart = 0.f;
    m_rangeEnd = 0.f;
}

void CAnimSet::getTimeRange(float& start, float& end)
{
    if (m_rangeDirty)
    {
        // A set without tracks yields 0 to 0. Otherwise the first track sets both ends, so these
        // zeros cannot widen the result: tracks at 2 to 5 and 4 to 7 give 2 to 7.
        m_rangeStart = m_rangeEnd = 0.f;
        bool first = true;
        for (auto& entry : m_tracks)
        {
            float s, e;
            entry.second->getTimeRange(s, e);
            if (first)
            {
                m_rangeStart = s;
                m_rangeEnd = e;
                first = false;
                continue;
            }
            Util::debugPrintf("%s", entry.first.c_str());
            if (s < m_rangeStart)
                m_rangeStart = s;
            if (e > m_rangeEnd)
                m_rangeEnd = e;
        }
        m_rangeDirty = false;
    }
    start = m_rangeStart;
    end = m_rangeEnd;
}

bool CAnimSet::isOwned(const CTrackBase* track) const
{
    for (auto& entry : m_tracks)
        if (entry.second == track)
            return true;
    return false;
}

void CAnimSet::release(CTrackBase* track)
{
    if (!isOwned(track)) // may still be held under another name
        delete track;
}

void CAnimSet::addTrack(const std::string& name, CTrackBase* track)
{
    if (!track)
        return;
    CTrackBase*& slot = m_tracks[name];
    CTrackBase* previous = slot;
    // The slot is overwritten before the release, so isOwned can find the old track only under its
    // other names. In the reverse order it would be found here and leak.
    slot = track;
    if (previous && previous != track)
        release(previous);
    addPrefix(name);
    m_rangeDirty = true;
}

void CAnimSet::addPrefix(const std::string& name)
{
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
    {
        Util::debugPrintf("Can't find prefix for track with name %s", name.c_str());
        return;
    }
    // The dot stays in the prefix: "arm.pos" is stored as "arm.".
    m_prefixes.insert(name.substr(0, dot + 1));
}

void CAnimSet::serial(Util::IMStream& stream)
{
    if (stream.isReading())
        clear();
    stream.serialTag(Tag);
    if (stream.isWriting())
    {
        uint32_t count = static_cast<uint32_t>(m_tracks.size());
        stream.serial(count);
        for (auto& entry : m_tracks)
        {
            // Map keys are const and serialString also fills its argument when reading, so it gets
            // a copy.
            std::string name = entry.first;
            stream.serialString(name);
            stream.serialPtr(entry.second);
        }
        return;
    }

    uint32_t count = 0;
    stream.serial(count);
    // Each pair takes at least a 4-byte name length and an 8-byte id.
    stream.checkReadCount(count, 12);
    for (uint32_t i = 0; i < count; ++i)
    {
        std::string name;
        stream.serialString(name);
        CTrackBase* track = nullptr;
        try
        {
            stream.serialPtr(track);
        }
        catch (...)
        {
            // A track that failed half-way through its own data is new and
            // incomplete: drop it, keep the ones read before.
            if (track && !isOwned(track))
                delete track;
            m_rangeDirty = true;
            throw;
        }
        if (!track)
        {
            Util::debugPrintf("Null track for name %s ignored", name.c_str());
            continue;
        }
        addTrack(name, track);
    }
    m_rangeDirty = true;
}
} // namespace Anim
