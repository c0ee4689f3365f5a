// The demo's program entry with a Direct3D 9 stand-in hook set first, run as a
// child process by demo_run_test:
//   demo_probe ps14 <dir>   the device reports pixel shader 1.4
// The entry runs with <dir> as the current directory.
#include "demo_entry.h"

#include <d3d9.h>
#include <d3d9_standin.h>

#include <unistd.h>

#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 || std::string(argv[1]) != "ps14")
        return 2;
    if (::chdir(argv[2]) != 0)
        return 3;
    D3D9StandIn::TestHooks hooks;
    hooks.pixelShaderVersion = D3DPS_VERSION(1, 4);
    D3D9StandIn::setTestHooks(hooks);
    return lumenfoldMain();
}
