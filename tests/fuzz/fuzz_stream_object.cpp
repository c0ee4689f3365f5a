// Fuzz target: the stream's polymorphic object read and the animation block.
//
// The first byte picks the way in: even reads one polymorphic pointer through
// the class registry (every registered class: tracks, textures, the located,
// every attribute maker with its nested makers), odd reads an animation block
// (CAnimSet). Textures are read into reference-counting pointers, as the
// system holds them; other objects are owned by the pointer read. An object
// that was read is written back, read again from what
// was written, cloned where it is a maker, and deleted.
#include "fuzz_support.h"

#include "anim/anim_set.h"
#include "anim/track.h"
#include "driver3d/driver_loader.h"
#include "driver3d/texture.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_register.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{
// The stream's documented refusals, and the class registry's "Unknow class".
template <class Read> void readCatching(Read read)
{
    try
    {
        read();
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
    catch (const std::runtime_error& error)
    {
        LF_FUZZ_CHECK(std::string(error.what()).rfind("Unknow class :", 0) == 0);
    }
}

// Writes the object and reads the bytes back: what was accepted must write and
// read again.
void roundTrip(Util::IStreamable* object)
{
    Util::CMemoryStream out;
    out.serialOwnedPtr(object);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    Util::IStreamable* again = nullptr;
    in.serialOwnedPtr(again);
    LF_FUZZ_CHECK(again != nullptr);
    LF_FUZZ_CHECK(again->getClassName() == object->getClassName());
    delete again;
}

// Textures are reference counted: the system reads them into smart pointers,
// which hold them while they read their own data (a face may name its cube).
void readTexture(Util::CMemoryStream& stream)
{
    Util::CSmartPtr<Driver3D::CTexture> texture;
    bool complete = false;
    readCatching(
        [&]
        {
            stream.serialPtr(texture);
            complete = true;
        });
    if (!complete || !texture.get())
        return;
    Util::CMemoryStream out;
    out.serialPtr(texture);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    Util::CSmartPtr<Driver3D::CTexture> again;
    in.serialPtr(again);
    LF_FUZZ_CHECK(again.get() && again->getClassName() == texture->getClassName());
}

// The class name that follows the id of a first occurrence, if any.
std::string leadingClassName(const uint8_t* data, size_t size)
{
    if (size < 12)
        return std::string();
    uint32_t length = 0;
    std::memcpy(&length, data + 8, 4);
    if (length > size - 12)
        return std::string();
    return std::string(reinterpret_cast<const char*>(data + 12), length);
}

void readObject(const uint8_t* data, size_t size)
{
    Util::CMemoryStream stream(false);
    stream.setBuffer(Fuzz::bytesOf(data, size));
    const std::string className = leadingClassName(data, size);
    if (className.find("Texture") != std::string::npos)
        return readTexture(stream);
    Util::IStreamable* object = nullptr;
    bool complete = false;
    readCatching(
        [&]
        {
            stream.serialOwnedPtr(object);
            complete = true;
        });
    std::unique_ptr<Util::IStreamable> owned(object);
    if (!complete || !object)
        return;
    roundTrip(object);
    if (auto* maker = dynamic_cast<FXLIB::CPSAttribMakerBase*>(object))
        delete maker->clone();
}

void readAnimationBlock(const uint8_t* data, size_t size)
{
    Util::CMemoryStream stream(false);
    stream.setBuffer(Fuzz::bytesOf(data, size));
    Anim::CAnimSet set;
    bool complete = false;
    readCatching(
        [&]
        {
            set.serial(stream);
            complete = true;
        });
    float start = 0.f, end = 0.f;
    set.getTimeRange(start, end);
    if (!complete)
        return;
    Util::CMemoryStream out;
    set.serial(out);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    Anim::CAnimSet again;
    again.serial(in);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    Anim::registerClasses();
    Driver3D::registerClasses();
    FXLIB::registerClasses();
    FXLIB::registerAttribMakers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        readObject(data + 1, size - 1);
    else
        readAnimationBlock(data + 1, size - 1);
    return 0;
}
