// Fuzz target: the device layer's shader cache file.
//
// The bytes are read into a CShaderCache the way the layer reads a cache file
// (CShaderCache::serial on a stream), without a device. The stream's
// exceptions are the cache's documented refusals. What was read is written
// and read back.
#include "fuzz_support.h"

#include "shader_cache.h"
#include "util/memory_stream.h"
#include "util/stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Util::CMemoryStream stream(false);
    stream.setBuffer(Fuzz::bytesOf(data, size));
    Driver3D::CShaderCache cache;
    bool complete = false;
    try
    {
        cache.serial(stream);
        complete = true;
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
    if (!complete)
        return 0;
    Util::CMemoryStream out;
    cache.serial(out);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    Driver3D::CShaderCache again;
    again.serial(in);
    return 0;
}
