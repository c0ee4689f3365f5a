// lumenfold_demo. It takes no arguments but --help (the platform reads its own
// settings from the environment, see demo_entry.h).
#include "demo_entry.h"

int main(int argc, char** argv)
{
    const int refused = demoArguments(argc, argv);
    if (refused >= 0)
        return refused;
    return lumenfoldMain();
}
