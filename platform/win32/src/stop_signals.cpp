// SIGINT and SIGTERM (win32_standin.h): the first asks the program to end
// through its message loop, a second ends the process at once.
//
// The handler only stores the signal and writes a fixed line with write(2),
// both safe in a signal handler; the message pump turns the stored signal into
// WM_QUIT. Handlers installed before SDL starts its events are kept by SDL
// (it installs its own only over the default action), so SDL's quit event,
// which nothing here reads, is never made for them.
#include "win32_standin.h"

#include "win32_state.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t g_signal = 0; // the first stop signal received; 0: none
std::atomic<bool> g_quitPosted{false};

void writeText(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

extern "C" void onStopSignal(int signal)
{
    if (g_signal != 0)
    {
        writeText("Stopped at once by a second signal\n");
        _exit(128 + signal);
    }
    g_signal = signal;
    writeText(signal == SIGINT ? "Interrupted: stopping after this frame (interrupt again to stop at once)\n"
                               : "Terminated: stopping after this frame (signal again to stop at once)\n");
}
} // namespace

namespace Win32State
{
void postStopRequest()
{
    const int signal = g_signal;
    if (signal == 0 || g_quitPosted.exchange(true))
        return;
    post(nullptr, WM_QUIT, WPARAM(128 + signal), 0);
}
} // namespace Win32State

namespace Win32StandIn
{
void installStopSignals()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       struct sigaction action = {};
                       action.sa_handler = onStopSignal;
                       sigemptyset(&action.sa_mask);
                       // A blocking call interrupted by the first signal goes on.
                       action.sa_flags = SA_RESTART;
                       for (int signal : {SIGINT, SIGTERM})
                       {
                           // A signal ignored by whoever started the process
                           // (nohup, a shell's background job) stays ignored.
                           struct sigaction previous = {};
                           if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                               continue;
                           sigaction(signal, &action, nullptr);
                       }
                   });
}

int stopSignal()
{
    return g_signal;
}
} // namespace Win32StandIn
