// Listener lists of the keyboard/focus feed (win32_input_feed.h).
#include "win32_input_feed.h"

#include "win32_state.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
// Keeps one list of key listeners, one of focus listeners and a queue of key changes, all guarded
// by a single mutex. A key change either goes to the listeners at once through notifyKey, or waits
// in the queue until flushKeyNotifications hands it to that same function. The mutex is held while
// a list is changed, copied or swapped out but not during a listener call, so a listener may add
// or remove listeners or defer a key without deadlocking.
struct Deferred
{
    HWND window;
    unsigned dik;
    bool down;
};

struct Feed
{
    std::mutex mutex;
    std::vector<Deferred> deferred;
    std::vector<std::pair<Win32Feed::KeyListener, void*>> keys;
    std::vector<std::pair<Win32Feed::FocusListener, void*>> focus;
};

// Never destroyed, so calls made during static destruction still find a valid mutex and lists.
Feed& feed()
{
    static Feed* f = new Feed;
    return *f;
}

// Function and user pointer together identify a listener: adding the same pair again changes
// nothing, but the same function with another pointer is a second entry.
template <typename List, typename Fn> void addTo(List& list, Fn fn, void* user)
{
    std::lock_guard<std::mutex> lock(feed().mutex);
    if (std::find(list.begin(), list.end(), std::make_pair(fn, user)) == list.end())
        list.emplace_back(fn, user);
}

template <typename List, typename Fn> void removeFrom(List& list, Fn fn, void* user)
{
    std::lock_guard<std::mutex> lock(feed().mutex);
    list.erase(std::remove(list.begin(), list.end(), std::make_pair(fn, user)), list.end());
}
} // namespace

namespace Win32Feed
{
void addKeyListener(KeyListener fn, void* user)
{
    addTo(feed().keys, fn, user);
}

void removeKeyListener(KeyListener fn, void* user)
{
    removeFrom(feed().keys, fn, user);
}

void addFocusListener(FocusListener fn, void* user)
{
    addTo(feed().focus, fn, user);
}

void removeFocusListener(FocusListener fn, void* user)
{
    removeFrom(feed().focus, fn, user);
}

bool isHeadless()
{
    // A failed SDL start counts as headless, without reading the flag.
    if (!Win32State::ensureSdl())
        return true;
    return Win32State::state().headless;
}
} // namespace Win32Feed

namespace Win32State
{
// Listeners are called from a copy of the list, so one may remove itself.
void notifyKey(HWND hwnd, unsigned dik, bool down)
{
    if (!dik)
        return;
    std::vector<std::pair<Win32Feed::KeyListener, void*>> copy;
    {
        std::lock_guard<std::mutex> lock(feed().mutex);
        copy = feed().keys;
    }
    // A listener removed during this loop is still called from the copy, so its user pointer must
    // stay valid until the loop ends.
    for (auto& l : copy)
        l.first(l.second, hwnd, dik, down);
}

void deferKeyNotification(HWND hwnd, unsigned dik, bool down)
{
    std::lock_guard<std::mutex> lock(feed().mutex);
    feed().deferred.push_back({hwnd, dik, down});
}

void flushKeyNotifications()
{
    std::vector<Deferred> due;
    {
        std::lock_guard<std::mutex> lock(feed().mutex);
        if (feed().deferred.empty())
            return;
        // Taking the whole queue leaves it empty, so keys deferred by a listener below wait for
        // the next flush.
        due.swap(feed().deferred);
    }
    for (const Deferred& d : due)
        notifyKey(d.window, d.dik, d.down);
}

void notifyFocus(HWND hwnd, bool active)
{
    std::vector<std::pair<Win32Feed::FocusListener, void*>> copy;
    {
        std::lock_guard<std::mutex> lock(feed().mutex);
        copy = feed().focus;
    }
    for (auto& l : copy)
        l.first(l.second, hwnd, active);
}
} // namespace Win32State
