/*
 * Polls the modification times of registered files and tells a file's watcher when its time moves
 * forward. update() does nothing until more than intervalMs has passed since the last check.
 */
#include "util/file_watch.h"

#include "util/file_util.h"
#include "util/log.h"
#include "util/timer.h"

namespace Util
{
void CFileWatch::addFile(const std::string& fileName, IWatcher* watcher)
{
    if (!fileExists(fileName))
    {
        debugPrintf("File %s not found, not added to file watch", fileName.c_str());
        return;
    }
    m_entries[fileName] = Entry{watcher, getFileTime(fileName)};
}

void CFileWatch::update(uint64_t intervalMs)
{
    if (getTimeMs() - m_lastCheck <= intervalMs)
        return;
    m_lastCheck = getTimeMs();
    for (auto& entry : m_entries)
    {
        const int64_t time = getFileTime(entry.first);
        // A deleted file reads as time 0, which is not newer, so it triggers no call and the
        // stored time stays.
        if (time > entry.second.time)
        {
            entry.second.time = time;
            if (entry.second.watcher)
                entry.second.watcher->onFileChanged(entry.first);
        }
    }
}
} // namespace Util
