// Particle-effect files written from a particle system built in code (the
// library's axes: Z up). The file is the shape pointer the effect model
// reads: the tag "SHAP", an 8-byte object id, the class name
// "CParticleSystemShape" and the shape (version 6), whose system bytes hold
// the system written with objects numbered 1, 2, ... in the order met.
// Textures travel as particle texture records, so they read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CParticleSystemShape;

namespace FXLIB
{
class CParticleSystem;
}

namespace FxWriter
{
// The file's bytes for `system`.
std::vector<uint8_t> writeEffect(FXLIB::CParticleSystem& system);
// Writes them to `path`; throws std::runtime_error when the file cannot be
// written.
void writeEffectFile(const std::string& path, FXLIB::CParticleSystem& system);
// Reads a file's bytes into `shape` (the stream's exceptions on bad data;
// std::runtime_error for another class name).
void readEffect(const std::vector<uint8_t>& bytes, CParticleSystemShape& shape);
} // namespace FxWriter
