// A loadable library that is not the device library: it has an export, but not
// the device library's creation function.
extern "C" __attribute__((visibility("default"))) int lfNotTheDeviceLibrary()
{
    return 42;
}
