/*
 * Turns a particle system built in code into the bytes of an effect file, and such bytes back into
 * a shape. Both directions run through one header function before the shape serialises itself, so
 * the field order cannot differ between them. The file variant stores the same bytes on disk.
 */
#include "fx_writer.h"

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "util/memory_stream.h"

#include <fstream>
#include <stdexcept>

namespace FxWriter
{
namespace
{
const char shapeClassName[] = "CParticleSystemShape";

// Tag, object id and class name, in either direction.
void serialHeader(Util::IMStream& f, std::string& className)
{
    uint8_t tag[4] = {'S', 'H', 'A', 'P'};
    for (uint8_t& c : tag)
        f.serial(c);
    int64_t id = 1;
    f.serial(id);
    f.serialString(className);
}
} // namespace

std::vector<uint8_t> writeEffect(FXLIB::CParticleSystem& system)
{
    CParticleSystemShape shape;
    shape.setSystem(&system);
    Util::CMemoryStream out;
    std::string className = shapeClassName;
    serialHeader(out, className);
    shape.serial(out);
    return out.getBuffer();
}

void writeEffectFile(const std::string& path, FXLIB::CParticleSystem& system)
{
    // The bytes are complete before the file is opened, because opening truncates it: an exception
    // while serialising leaves an existing file untouched.
    const std::vector<uint8_t> bytes = writeEffect(system);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("can't write the effect file " + path);
}

void readEffect(const std::vector<uint8_t>& bytes, CParticleSystemShape& shape)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    std::string className;
    serialHeader(in, className);
    // Compared before the shape reads on, so the data of another class is not parsed as a shape.
    if (className != shapeClassName)
        throw std::runtime_error("not a particle effect: " + className);
    shape.serial(in);
}
} // namespace FxWriter
