// Fuzz target: the probe and lens-flare records of scene files: the cube probe
// model ('bpbc'), the planar probe model ('bplp'), the lens-flare model (with
// its ten texture pointers) and the probe instances ('rpbc', 'brpp') read as
// polymorphic pointers with their links.
//
// The first byte picks the reader (modulo 4, in that order). The readers'
// documented failures are the stream's errors (end of data, format, version)
// and the class registry's unknown-class error.
#include "fuzz_support.h"

#include "driver3d/driver_loader.h"
#include "engine/cubic_probe.h"
#include "engine/instance.h"
#include "engine/lens_flare.h"
#include "engine/planar_probe.h"
#include "engine/register_classes.h"
#include "util/aabbox.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{
// A model read in place, then asked for an instance (probes build their
// rectangle from what was read).
template <class TModel> void readModel(Util::CMemoryStream& in)
{
    Util::CSmartPtr<TModel> model(new TModel(""));
    model->serial(in);
    std::unique_ptr<Engine::CInstance> instance(model->createInstance(nullptr));
    if (instance)
    {
        instance->updateWorldMatrix();
        Util::CAABBox box = instance->getWorldBBox();
        (void)box;
    }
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
    Driver3D::registerClasses();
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
        switch (data[0] % 4)
        {
        case 0:
            readModel<Engine::CCubicProbe>(in);
            break;
        case 1:
            readModel<Engine::CPlanarProbe>(in);
            break;
        case 2:
            readModel<Engine::CLensFlare>(in);
            break;
        default:
            readInstanceAndLinks(in);
            break;
        }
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
