// A shared object the viewer tests load under the name "tallowpane.dlu": the
// viewer reads its configuration from the directory of that module.
extern "C" int lfTallowpaneModuleMarker()
{
    return 1;
}
