/*
 * Keeps one process-wide state behind the audio calls: a table of open streams, a log of calls and
 * the last error code. A handle made by BASS_StreamCreateFile is the key for the later play, stop
 * and free calls, which look it up, set the error code and log a line ending in their result. The
 * BassStandIn functions read or clear the same state under the same lock.
 */
#include "bass.h"
#include "bass_standin.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace
{

struct Stream
{
    bool playing = false;
};

struct State
{
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<HSTREAM, Stream> streams;
    HSTREAM next = 1;
    int error = BASS_OK;
};

// Built on first use, and thread-safely, so a call made from another file's static initialiser
// already finds the lock and tables ready.
State& state()
{
    static State s;
    return s;
}

// The caller must already hold s.lock; the mutex is not recursive, so this function must not lock
// it again.
void record(State& s, const std::string& line)
{
    s.calls.push_back(line);
}

} // namespace

extern "C" HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    char tail[96];
    // At most 53 characters: two numbers of up to 20 digits, 8 hex digits and 5 characters of
    // spaces and prefix.
    std::snprintf(tail, sizeof tail, " %llu %llu 0x%x", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(length), flags);
    std::string what = mem ? std::string("<memory>") : file ? static_cast<const char*>(file) : "<null>";
    HSTREAM handle = 0;
    if (mem || !file || (flags & BASS_UNICODE))
        s.error = BASS_ERROR_ILLPARAM;
    else if (FILE* f = std::fopen(static_cast<const char*>(file), "rb"))
    {
        // The file must be readable from the offset on.
        bool ok = std::fseek(f, 0, SEEK_END) == 0;
        long size = ok ? std::ftell(f) : -1;
        std::fclose(f);
        // For a 1000-byte file, offset 200 with length 800 passes and length 801 fails; offset
        // 1000 with length 0 still passes.
        if (size < 0 || offset > QWORD(size) || (length && offset + length > QWORD(size)))
            s.error = BASS_ERROR_FILEOPEN;
        else
        {
            // Numbering starts at 1, which leaves 0 to mean failure, and BASS_Free does not
            // restart it.
            handle = s.next++;
            s.streams[handle] = Stream();
            s.error = BASS_OK;
        }
    }
    else
        s.error = BASS_ERROR_FILEOPEN;
    record(s, "BASS_StreamCreateFile " + what + tail + " -> " + std::to_string(handle));
    return handle;
}

extern "C" BOOL BASS_StreamFree(HSTREAM handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    BOOL ok = s.streams.erase(handle) ? TRUE : FALSE;
    s.error = ok ? BASS_OK : BASS_ERROR_HANDLE;
    record(s, "BASS_StreamFree " + std::to_string(handle) + " -> " + std::to_string(ok));
    return ok;
}

extern "C" BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.streams.find(handle);
    BOOL ok = it != s.streams.end() ? TRUE : FALSE;
    if (ok)
        it->second.playing = true;
    s.error = ok ? BASS_OK : BASS_ERROR_HANDLE;
    // The restart flag has no effect beyond this line, where any non-zero value is written as 1.
    record(s, "BASS_ChannelPlay " + std::to_string(handle) + " " + std::to_string(restart ? 1 : 0) + " -> " +
                  std::to_string(ok));
    return ok;
}

extern "C" BOOL BASS_ChannelStop(DWORD handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.streams.find(handle);
    BOOL ok = it != s.streams.end() ? TRUE : FALSE;
    if (ok)
        it->second.playing = false;
    s.error = ok ? BASS_OK : BASS_ERROR_HANDLE;
    record(s, "BASS_ChannelStop " + std::to_string(handle) + " -> " + std::to_string(ok));
    return ok;
}

extern "C" BOOL BASS_Stop()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& st : s.streams)
        st.second.playing = false;
    s.error = BASS_OK;
    record(s, "BASS_Stop -> 1");
    return TRUE;
}

extern "C" BOOL BASS_Free()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.streams.clear();
    s.error = BASS_OK;
    record(s, "BASS_Free -> 1");
    return TRUE;
}

extern "C" int BASS_ErrorGetCode()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Reading neither resets the code nor adds to the log, so it can be repeated until another
    // call overwrites it.
    return s.error;
}

namespace BassStandIn
{

std::vector<std::string> calls()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls;
}

// Empties the log alone; open streams, the next handle and the error code stay.
void clearCalls()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
}

size_t openStreams()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.streams.size();
}

bool isPlaying(HSTREAM handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.streams.find(handle);
    return it != s.streams.end() && it->second.playing;
}

} // namespace BassStandIn
