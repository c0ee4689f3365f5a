/* Frame times of a replay, taken the way the demo takes its own
 * (LF_FRAME_TIMES): after each swap, glFinish, then a time stamp; a frame's
 * time is the gap since the previous stamp (the first since this library was
 * loaded). scripts/bench.sh builds it and preloads it into eglretrace, which
 * swaps through waffle (libwaffle-1), so the hook is waffle_window_swap_buffers.
 *
 * BENCH_FRAME_TIMES=path: one line per swap, "frame microseconds" (frames from
 * 1). Without it the library does nothing but pass the swap on.
 *
 * Build: cc -O2 -shared -fPIC -o bench_frame_times.so bench_frame_times.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

struct waffle_window;
typedef bool (*SwapFn)(struct waffle_window*);
typedef void* (*ProcFn)(const char*);
typedef void (*FinishFn)(void);

static FILE* g_out;
static unsigned g_frame;
static unsigned long long g_last;

static unsigned long long nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned long long)t.tv_sec * 1000000000ull + (unsigned long long)t.tv_nsec;
}

__attribute__((constructor)) static void start(void)
{
    const char* path = getenv("BENCH_FRAME_TIMES");
    if (!path || !*path)
        return;
    g_out = fopen(path, "w");
    if (!g_out)
    {
        fprintf(stderr, "bench_frame_times: unable to open %s for writing\n", path);
        exit(1);
    }
    g_last = nowNs();
}

bool waffle_window_swap_buffers(struct waffle_window* window)
{
    static SwapFn swap;
    static FinishFn finish;
    if (!swap)
        swap = (SwapFn)dlsym(RTLD_NEXT, "waffle_window_swap_buffers");
    if (!swap)
    {
        fprintf(stderr, "bench_frame_times: no waffle_window_swap_buffers after this library\n");
        abort();
    }
    const bool ok = swap(window);
    if (!g_out)
        return ok;
    if (!finish)
    {
        ProcFn proc = (ProcFn)dlsym(RTLD_DEFAULT, "waffle_get_proc_address");
        finish = proc ? (FinishFn)proc("glFinish") : NULL;
        if (!finish)
        {
            fprintf(stderr, "bench_frame_times: no glFinish\n");
            abort();
        }
    }
    finish();
    const unsigned long long now = nowNs();
    fprintf(g_out, "%u %llu\n", ++g_frame, (now - g_last) / 1000ull);
    fflush(g_out);
    g_last = now;
    return ok;
}
