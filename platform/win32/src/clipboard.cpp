// Global memory blocks and the clipboard.
//
// The clipboard is kept in process (so tests can read it headless) and, when a
// display exists, also handed to SDL as text. SetClipboardData takes ownership
// of the block; EmptyClipboard and the next SetClipboardData free it.
#include "win32_standin.h"

#include "win32_state.h"

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>

namespace
{
struct GlobalBlock
{
    uint32_t magic = 0x474C4F42; // "GLOB": catches handles that are not blocks
    SIZE_T size = 0;
    int locks = 0;
    unsigned char* bytes = nullptr;
};

// Tests the tag before a handle is used. A null handle and one with the wrong tag both come back
// as null, so callers need a single check.
GlobalBlock* block(HGLOBAL mem)
{
    auto* b = static_cast<GlobalBlock*>(mem);
    return (b && b->magic == 0x474C4F42) ? b : nullptr;
}

struct Clipboard
{
    HWND openedBy = nullptr;
    bool open = false;
    std::map<UINT, HGLOBAL> data;
};

// Allocated on first use and never deleted, so the clipboard can still be reached while static
// objects are being destroyed at exit.
Clipboard& clipboard()
{
    static Clipboard* c = new Clipboard;
    return *c;
}

// Blocks allocated and not yet freed, and the failure a test asked for.
std::atomic<long> g_liveBlocks{0};
// One-shot flag: set by failNextSetClipboardData, cleared by the call that it makes fail.
std::atomic<bool> g_failNextSetClipboardData{false};

// The caller must hold the state mutex. The map is cleared after the loop so that no freed handle
// stays reachable through it.
void freeAll(Clipboard& c)
{
    for (auto& entry : c.data)
        GlobalFree(entry.second);
    c.data.clear();
}
} // namespace

extern "C"
{

    // The returned handle points to the GlobalBlock header, not to the data, so callers must go
    // through GlobalLock to reach the bytes.
    HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
    {
        auto* b = new GlobalBlock;
        b->size = bytes;
        // calloc may return null for a zero-byte request, which would look like a failure. A
        // request for 0 therefore gets one byte, while size stays 0.
        b->bytes = static_cast<unsigned char*>(calloc(bytes ? bytes : 1, 1));
        if (!b->bytes)
        {
            delete b;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        (void)flags; // every block is zero-filled and movable in name only
        ++g_liveBlocks;
        return b;
    }

    // The bytes do not move while the block lives, so nested locks all return the same pointer.
    LPVOID WINAPI GlobalLock(HGLOBAL mem)
    {
        GlobalBlock* b = block(mem);
        if (!b)
            return nullptr;
        ++b->locks;
        return b->bytes;
    }

    BOOL WINAPI GlobalUnlock(HGLOBAL mem)
    {
        GlobalBlock* b = block(mem);
        if (!b || b->locks == 0)
            return FALSE;
        // With two locks held, the first unlock leaves 1 and returns TRUE, the second leaves 0 and
        // returns FALSE. FALSE thus also means a normal final unlock.
        return --b->locks > 0;
    }

    SIZE_T WINAPI GlobalSize(HGLOBAL mem)
    {
        GlobalBlock* b = block(mem);
        return b ? b->size : 0;
    }

    // Returns null on success and the handle itself when it is not a block. The lock count is not
    // consulted.
    HGLOBAL WINAPI GlobalFree(HGLOBAL mem)
    {
        GlobalBlock* b = block(mem);
        if (!b)
            return mem;
        b->magic = 0;
        --g_liveBlocks;
        free(b->bytes);
        delete b;
        return nullptr;
    }

    BOOL WINAPI OpenClipboard(HWND owner)
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        Clipboard& c = clipboard();
        if (c.open)
            return FALSE;
        c.open = true;
        c.openedBy = owner;
        return TRUE;
    }

    // Closing keeps the stored blocks; only the permission to change or fetch them ends.
    BOOL WINAPI CloseClipboard()
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        Clipboard& c = clipboard();
        if (!c.open)
            return FALSE;
        c.open = false;
        return TRUE;
    }

    BOOL WINAPI EmptyClipboard()
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        Clipboard& c = clipboard();
        if (!c.open)
            return FALSE;
        freeAll(c);
        return TRUE;
    }

    // On a null return the caller still owns the block and must free it.
    HANDLE WINAPI SetClipboardData(UINT format, HANDLE mem)
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        Clipboard& c = clipboard();
        GlobalBlock* b = block(mem);
        if (!c.open || !b)
            return nullptr;
        // exchange reads and clears the flag in one step. Calls already rejected above do not use
        // up the requested failure.
        if (g_failNextSetClipboardData.exchange(false))
            return nullptr;
        auto it = c.data.find(format);
        // Setting the same handle again for its format must not free it, or the map would hold a
        // dead block.
        if (it != c.data.end() && it->second != mem)
            GlobalFree(it->second);
        c.data[format] = mem;
        if (format == CF_TEXT && Win32State::state().sdlReady && !Win32State::state().headless)
        {
            // The block need not be zero-terminated: copy at most its size.
            std::string text(reinterpret_cast<const char*>(b->bytes),
                             strnlen((const char*)b->bytes, b->size));
            SDL_SetClipboardText(text.c_str());
        }
        return mem;
    }

    // The clipboard keeps ownership of the returned block, so the caller must not free it.
    HANDLE WINAPI GetClipboardData(UINT format)
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        Clipboard& c = clipboard();
        if (!c.open)
            return nullptr;
        auto it = c.data.find(format);
        return it == c.data.end() ? nullptr : it->second;
    }

    BOOL WINAPI IsClipboardFormatAvailable(UINT format)
    {
        std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
        return clipboard().data.count(format) != 0;
    }

} // extern "C"

namespace Win32StandIn
{
// Works whether or not the clipboard is open, and returns a copy that stays valid after the block
// is freed.
std::string clipboardText()
{
    std::lock_guard<std::recursive_mutex> lock(Win32State::state().mutex);
    Clipboard& c = clipboard();
    auto it = c.data.find(CF_TEXT);
    if (it == c.data.end())
        return std::string();
    GlobalBlock* b = block(it->second);
    if (!b)
        return std::string();
    return std::string(reinterpret_cast<const char*>(b->bytes), strnlen((const char*)b->bytes, b->size));
}
} // namespace Win32StandIn

namespace Win32StandIn
{
void failNextSetClipboardData()
{
    g_failNextSetClipboardData = true;
}

// Blocks held by the clipboard count too, until they are emptied or replaced.
long liveGlobalBlocks()
{
    return g_liveBlocks;
}
} // namespace Win32StandIn
