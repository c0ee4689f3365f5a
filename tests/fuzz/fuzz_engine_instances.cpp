// Fuzz target: the instance records that scene files carry ('inst' with its
// 'xfrm' part, a camera's 'came') and the links read after them.
//
// The first byte picks the way in: 0 a camera read in place; 1 an instance
// read as a polymorphic pointer (created by class name), followed by its
// links. The readers' documented failures are the stream's errors (end of
// data, format, version) and the class registry's unknown-class error.
#include "fuzz_support.h"

#include "engine/camera.h"
#include "engine/instance.h"
#include "engine/register_classes.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{
void readCamera(Util::CMemoryStream& in)
{
    Engine::CCamera camera;
    camera.serial(in);
    camera.updateWorldMatrix();
    Util::CAABBox box = camera.getWorldBBox();
    (void)box;
}

void readInstanceAndLinks(Util::CMemoryStream& in)
{
    Engine::CInstance* instance = nullptr;
    try
    {
        in.serialPtr(instance);
        if (instance)
            instance->serialLinks(in);
    }
    catch (...)
    {
        delete instance;
        throw;
    }
    delete instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    Engine::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data + 1, size - 1));
    try
    {
        if (data[0] % 2 == 0)
            readCamera(in);
        else
            readInstanceAndLinks(in);
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const Util::EVersionException&)
    {
    }
    catch (const std::runtime_error& e)
    {
        LF_FUZZ_CHECK(std::strncmp(e.what(), "Unknow class :", 14) == 0);
    }
    return 0;
}
