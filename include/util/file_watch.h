// Watches the modification times of a list of files and, when polled, tells each
// file's watcher about every file whose time has moved forward.
//
// Polling is cheap when nothing is due: files are examined only when more than
// the interval has passed since the last check (millisecond clock of timer.h).
// Times are the seconds of getFileTime; a time that goes backwards, or a file
// that disappears (time 0), notifies nothing and keeps the stored time.
// Watchers are not owned. One thread; notifications happen inside update only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Util
{
class CFileWatch
{
public:
    class IWatcher
    {
    public:
        virtual ~IWatcher() = default;
        virtual void onFileChanged(const std::string& fileName) = 0;
    };

    CFileWatch() = default;

    // Remembers the file's current time for this watcher (replacing an earlier
    // entry of the same name). A missing file logs
    // "File %s not found, not added to file watch" and is not watched.
    void addFile(const std::string& fileName, IWatcher* watcher);

    // When more than `intervalMs` has passed since the last check, examines
    // every file in name order and notifies the changed ones.
    void update(uint64_t intervalMs);

private:
    struct Entry
    {
        IWatcher* watcher;
        int64_t time;
    };
    std::map<std::string, Entry> m_entries;
    // All bits set: the first update's wrapped difference is "now + 1".
    uint64_t m_lastCheck = ~uint64_t(0);
};
} // namespace Util
