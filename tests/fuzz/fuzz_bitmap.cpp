// Fuzz target: the bitmap readers.
//
// The first byte picks the way in: 0 reads the bitmap serial ('pmtb') from a
// memory stream; 1, 2 and 3 load the rest as a ".tga", ".jpg" or ".bmp"
// memory file through CBitmap::load. Whatever is accepted must keep the level
// size invariant.
#include "fuzz_support.h"

#include "util/bitmap.h"
#include "util/file_stream.h"
#include "util/memory_stream.h"

#include <stdexcept>
#include <string>

namespace
{
void checkLevels(const Util::CBitmap& bitmap)
{
    for (const Util::CBitmap::CLevel& level : bitmap.getLevels())
        LF_FUZZ_CHECK(level.data.size() == static_cast<uint64_t>(level.width) * level.height *
                                               Util::CBitmap::getBytesPerPixel(level.pixelType));
}

void readSerial(const uint8_t* data, size_t size)
{
    Util::CMemoryStream stream(false);
    stream.setBuffer(Fuzz::bytesOf(data, size));
    Util::CBitmap bitmap;
    try
    {
        bitmap.serial(stream);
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
    checkLevels(bitmap);
}

void loadImage(const char* name, const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes = Fuzz::bytesOf(data, size);
    Util::addMemoryFile(name, &bytes);
    Util::CBitmap bitmap;
    try
    {
        bitmap.load(name);
        LF_FUZZ_CHECK(bitmap.isRGBA());
    }
    catch (const std::runtime_error&)
    {
        // "Bmp file loading failed : <path>", "Not enough memory while ...".
    }
    Util::addMemoryFile(name, nullptr);
    checkLevels(bitmap);
}
} // namespace

// The image library checks every allocation it makes and fails the load when
// one is refused; some damaged headers make it ask for absurd sizes, which the
// sanitizer must refuse with null as malloc does rather than report.
// (Exported: the shared sanitizer runtime looks it up in the executable.)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kNames[] = {"lf-fuzz-input.tga", "lf-fuzz-input.jpg", "lf-fuzz-input.bmp"};
    const uint8_t way = data[0] % 4;
    if (way == 0)
        readSerial(data + 1, size - 1);
    else
        loadImage(kNames[way - 1], data + 1, size - 1);
    return 0;
}
