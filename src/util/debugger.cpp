/*
 * Detects a tracer through the TracerPid line of /proc/self/status, which is nonzero while one is
 * attached. The breakpoint trap is raised only then, because SIGTRAP's default action would end an
 * untraced process.
 */
#include "util/debugger.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace Util
{
bool isDebuggerPresent()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof(line), status))
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            int pid = 0;
            std::sscanf(line + 10, "%d", &pid);
            traced = pid != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

void debugBreak()
{
    if (isDebuggerPresent())
        std::raise(SIGTRAP);
}
} // namespace Util
