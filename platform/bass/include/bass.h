// BASS audio stand-in. There is no audio device here: streams are opened and
// checked for real (BASS_StreamCreateFile fails when the file cannot be read or
// the offset lies past its end) but nothing is played. Every call is recorded
// so tests can see what the system asked for (bass_standin.h).
#pragma once

#include <cstdint>

typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
typedef DWORD HSTREAM;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define BASS_OK 0
#define BASS_ERROR_FILEOPEN 2
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_ILLPARAM 20
#define BASS_UNICODE 0x80000000
#define BASS_STREAM_PRESCAN 0x20000

extern "C"
{
    // `mem` FALSE: `file` is a path; `offset` bytes are skipped; `length` 0 means to
    // the end. Returns a non-zero handle, or 0 (see BASS_ErrorGetCode).
    HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
    BOOL BASS_StreamFree(HSTREAM handle);
    BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
    BOOL BASS_ChannelStop(DWORD handle);
    BOOL BASS_Stop();
    BOOL BASS_Free();
    int BASS_ErrorGetCode();
}
