// Effect files for the effect-model tests: the effect writer's bytes, and
// where the header's fields lie so that tests can damage them.
#pragma once

#include "fx_writer.h"
#include "fxlib/particle_system.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace FXTest
{
// Offsets in the header: tag, id, class name string (its length, then the 20
// characters of "CParticleSystemShape"), then the shape's version byte.
constexpr size_t TagOffset = 0;
constexpr size_t IdOffset = 4;
constexpr size_t ClassNameOffset = 16;
constexpr size_t ShapeVersionOffset = 4 + 8 + 4 + 20;

// The effect file of `system` (not consumed), by the effect writer.
inline std::vector<uint8_t> effectFileBytes(FXLIB::CParticleSystem* system)
{
    return FxWriter::writeEffect(*system);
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
