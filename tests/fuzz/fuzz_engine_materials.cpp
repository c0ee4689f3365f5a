// Fuzz target: the material records of scene files ('matl' with its 'matb'
// part, a null material's bare 'matb'), read as polymorphic pointers created
// by class name, as the meshes and single-material instances read them.
//
// The readers' documented failures are the stream's errors (end of data,
// format, version) and the class registry's unknown-class error.
#include "fuzz_support.h"

#include "driver3d/driver_loader.h"
#include "engine/material.h"
#include "engine/register_classes.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    Engine::registerClasses();
    Driver3D::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data, size));
    try
    {
        Util::CSmartPtr<Engine::CMaterialBase> material;
        in.serialPtr(material);
        if (material)
        {
            // What a reader does next: compare and copy the settings.
            Util::CSmartPtr<Engine::CMaterialBase> copy(material->clone());
            (void)material->hasSameSettings(*copy);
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
