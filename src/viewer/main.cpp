// lumenfold_demo. It takes no arguments and reads no environment of its own
// (the platform layer reads its own settings).
#include "demo_entry.h"

int main()
{
    return lumenfoldMain();
}
