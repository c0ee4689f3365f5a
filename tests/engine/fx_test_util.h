// Effect files for the effect-model tests: a system written through its own
// serial into a shape, behind the effect-file header, with every header
// field open to damage.
#pragma once

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "util/memory_stream.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace FXTest
{
constexpr uint32_t ShapeTag = 0x50414853; // bytes "SHAP"
// Offset of the shape's version byte: tag, id, then the class name string.
constexpr size_t ShapeVersionOffset = 4 + 8 + 4 + 20;

struct CHeader
{
    uint32_t tag = ShapeTag;
    uint64_t id = 1;
    std::string className = "CParticleSystemShape";
};

// The effect file of `system` (not consumed).
inline std::vector<uint8_t> effectFileBytes(FXLIB::CParticleSystem* system, const CHeader& header = CHeader())
{
    CParticleSystemShape shape;
    shape.setSystem(system);
    Util::CMemoryStream out(true);
    uint32_t tag = header.tag;
    uint64_t id = header.id;
    std::string className = header.className;
    out.serial(tag);
    out.serial(id);
    out.serialString(className);
    shape.serial(out);
    return out.getBuffer();
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Replaces every occurrence of `from` by `to` (same length) in the bytes.
inline void replaceText(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to)
{
    for (size_t i = 0; i + from.size() <= bytes.size(); ++i)
        if (std::equal(from.begin(), from.end(), bytes.begin() + long(i)))
            std::copy(to.begin(), to.end(), bytes.begin() + long(i));
}
} // namespace FXTest
