// The animation set: tracks by full name ("<object>.<value>", compared byte by
// byte, so letter case matters) and the object prefixes ("<object>.") they
// use. Its serial form is the animation block that follows a scene in a .scn
// file: tag 'anim' (bytes m i n a), a uint32 count, then per track in name
// order its name and the track as a polymorphic pointer. No class version.
// The set owns its tracks (a track shared by two names is deleted once).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Util
{
class IMStream;
}

namespace Anim
{
class CTrackBase;

class CAnimSet
{
public:
    static constexpr uint32_t Tag = 0x616E696D;

    CAnimSet() = default;
    CAnimSet(const CAnimSet&) = delete;
    CAnimSet& operator=(const CAnimSet&) = delete;
    ~CAnimSet() { clear(); }

    // The track of that full name, or null.
    CTrackBase* getTrack(const std::string& name) const;
    // True when some track name starts with the prefix (which includes its final '.').
    bool hasPrefix(const std::string& prefix) const { return m_prefixes.count(prefix) != 0; }
    // Deletes every track; range back to (0, 0).
    void clear();
    // Union of the tracks' ranges, recomputed only after the set changed.
    void getTimeRange(float& start, float& end);

    // Takes ownership of the track under the name, replacing (and deleting) an
    // earlier one; adds the name's prefix.
    void addTrack(const std::string& name, CTrackBase* track);

    // Writing puts the animation block; reading clears the set first. A read
    // that fails keeps the tracks read completely before the failure.
    void serial(Util::IMStream& stream);

    const std::map<std::string, CTrackBase*>& getTracks() const { return m_tracks; }
    const std::set<std::string>& getPrefixes() const { return m_prefixes; }

private:
    void addPrefix(const std::string& name);
    bool isOwned(const CTrackBase* track) const;
    void release(CTrackBase* track);

    std::map<std::string, CTrackBase*> m_tracks;
    std::set<std::string> m_prefixes;
    bool m_rangeDirty = false;
    float m_rangeStart = 0.f;
    float m_rangeEnd = 0.f;
};
} // namespace Anim
