/*
 * Latches a process-wide flag from an atexit handler so that releases can tell exit is under way.
 * Until watchExit has run, nothing sets the flag and exitBegun stays false.
 */
#include "exit_guard.h"

#include "d3d9_standin.h"
#include "gl_cache.h"

#include <cstdlib>

namespace D3D9Impl
{
namespace
{
bool g_exitBegun = false;

void markExit()
{
    g_exitBegun = true;
}
} // namespace

bool exitBegun()
{
    return g_exitBegun;
}

void watchExit()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    std::atexit(&markExit);
}
} // namespace D3D9Impl

namespace D3D9StandIn
{
bool exitBegun()
{
    return D3D9Impl::exitBegun();
}

unsigned long long glObjectsDeleted()
{
    return D3D9Impl::glObjectsDeleted;
}
} // namespace D3D9StandIn
