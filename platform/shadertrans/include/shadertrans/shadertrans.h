// Shader translation: Direct3D 9 programs to GLSL 4.50 core.
//
// Input is either a Direct3D 9 token stream (first word 0xFFFE0xxx for vertex,
// 0xFFFF0xxx for pixel programs) or our own HLSL container (first word
// `containerMagic`, never a version token; layout in platform/README.md,
// section "Shader container"). Output is a `Program`: the complete GLSL source
// of one stage plus what the device needs to bind it.
//
// Every program follows the conventions of glsl_interface.h (varyings by
// semantic, lf_in_* attributes, the register files, lf_s<R> samplers, the
// device's epilogues), shared with the device's fixed-function programs so any
// vertex side links with any pixel side.
#pragma once

#include "shadertrans/glsl_interface.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ShaderTrans
{

// First word of an HLSL container ("LFSH" in file byte order).
constexpr uint32_t containerMagic = 0x4853464Cu;
// Layout revision written by makeContainer; parse accepts only this one.
constexpr uint32_t containerRevision = 1;

// What one container may carry, in its words or its text form; the readers
// refuse more. The GLSL goes to the driver's compiler as it stands, so it is
// bounded far above what the HLSL compiler writes for any program a profile
// can run (platform/README.md, "Text form").
constexpr size_t containerMaxGlslBytes = size_t(16) << 20;
constexpr size_t containerMaxGlslLines = size_t(1) << 16;
constexpr size_t containerMaxTextBytes = size_t(32) << 20; // the whole text form
constexpr uint32_t containerMaxInputs = 64;
constexpr uint32_t containerMaxSamplers = 32;
constexpr uint32_t containerMaxConstants = 65536;

// Constant-table entries, with D3DX's numbering for sets, classes and types.
enum class RegisterSet : uint32_t
{
    Bool = 0,
    Int4 = 1,
    Float4 = 2,
    Sampler = 3,
};

enum class ParameterClass : uint32_t
{
    Scalar = 0,
    Vector = 1,
    MatrixRows = 2,
    MatrixColumns = 3,
    Object = 4,
    Struct = 5,
};

enum class ParameterType : uint32_t
{
    Void = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    Texture = 5,
    Texture1D = 6,
    Texture2D = 7,
    Texture3D = 8,
    TextureCube = 9,
    Sampler = 10,
    Sampler1D = 11,
    Sampler2D = 12,
    Sampler3D = 13,
    SamplerCube = 14,
};

// One top-level constant the program really reads.
struct Constant
{
    std::string name;
    RegisterSet set = RegisterSet::Float4;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 0;
    ParameterClass parameterClass = ParameterClass::Scalar;
    ParameterType type = ParameterType::Float;
    uint32_t rows = 1;
    uint32_t columns = 1;
    uint32_t elements = 1; // array length, 1 for a non-array
    uint32_t bytes = 0;    // size of the value as D3DX reports it (rows*columns*elements*4)
};

struct Program
{
    Stage stage = Stage::Vertex;
    uint32_t version = 0;            // D3D version token, e.g. 0xFFFE0101 (vs_1_1), 0xFFFF0200 (ps_2_0)
    std::string glsl;                // complete "#version 450 core" source of this stage
    std::vector<VertexInput> inputs; // vertex programs only
    std::vector<Sampler> samplers;   // ascending by register
    uint32_t floatRegisters = 0;     // highest float register read + 1
    uint32_t intRegisters = 0;       // highest int register read + 1
    uint32_t boolRegisters = 0;      // highest bool register read + 1
    std::vector<uint32_t> varyings;  // pixel programs: Varying slots read, ascending
    std::vector<Constant> constants; // constant table, sorted by name
};

// True if the first word of `code` is a vertex or pixel version token.
bool isVersionToken(uint32_t word);

// Translates a token stream or an HLSL container. `maxBytes` bounds how far
// `code` may be read (pass SIZE_MAX when only the end token delimits it).
// On failure returns false with a one-line reason in `error`; `out` is then
// unspecified.
bool translate(const void* code, size_t maxBytes, Program& out, std::string& error);

// The GLSL of a pixel program for the depth textures bound at the samplers of
// `mask` (bit R: sampler register R). A program compiled from HLSL that reads a
// 2D sampler projectively offers a form in which that sampler is a shadow
// sampler (a projected lookup compares z / w with the stored depth; the result
// fills all four channels). `offered` tells whether the program has the form
// for `mask`; when it has not, its plain form comes back.
std::string glslForDepthSamplers(const Program& program, uint32_t mask, bool& offered);

// Serialises a program into an HLSL container (deterministic: equal programs give
// equal words).
std::vector<uint32_t> makeContainer(const Program& program);

// Parses a container made by makeContainer. Returns false with a reason on a bad
// magic, revision, size or section.
bool parseContainer(const void* data, size_t maxBytes, Program& out, std::string& error);

// Size in bytes of the container or token stream at `code`, or 0 if it is neither
// or does not fit in `maxBytes`.
size_t programSize(const void* code, size_t maxBytes);

} // namespace ShaderTrans
