// A shared library standing in for the device library: it has its own copy of
// the utility code and asks for the executable's text resources.
#include "util/text_resource.h"

extern "C" __attribute__((visibility("default"))) const char* lookupTextResource(const char* name,
                                                                                 const char* type)
{
    static std::string result;
    result = Util::getTextResource(name, type);
    return result.c_str();
}
