// Shader translation: Direct3D 9 programs to GLSL 4.50 core.
//
// Input is either a Direct3D 9 token stream (first word 0xFFFE0xxx for vertex,
// 0xFFFF0xxx for pixel programs) or our own HLSL container (first word
// `containerMagic`, never a version token; layout in platform/README.md,
// section "Shader container"). Output is a `Program`: the complete GLSL source
// of one stage plus what the device needs to bind it.
//
// Every translated program follows one set of conventions, shared with the
// device's fixed-function programs so any vertex side links with any pixel side:
//  - varyings are vec4, named by D3D semantic at fixed locations (lf_COLOR0 0,
//    lf_COLOR1 1, lf_TEXCOORD0..7 2..9, lf_FOG 10); a vertex program writes all
//    eleven (zero unless set), a pixel program declares only what it reads;
//  - vertex attributes are `lf_in_<USAGE><index>` (ivec4 for integer ones);
//  - constants live in register files lf_vc/lf_vi/lf_vb (vertex) and
//    lf_pc/lf_pi/lf_pb (pixel), owned and uploaded by the device;
//  - samplers are `lf_s<R>` at binding R;
//  - the vertex program writes gl_Position in D3D clip space and then calls
//    lf_vertexEpilogue(); a pixel program passes colour output 0 through
//    lf_pixelEpilogue() and writes lf_FragColor<i>. Both epilogues are only
//    declared here; the device defines them.
#pragma once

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

enum class Stage : uint32_t
{
    Vertex = 0,
    Pixel = 1,
};

// Fixed varying slots; the value is the GLSL location.
enum Varying : uint32_t
{
    VaryingColor0 = 0,
    VaryingColor1 = 1,
    VaryingTexCoord0 = 2, // .. VaryingTexCoord0 + 7
    VaryingFog = 10,
    VaryingCount = 11,
};

// "lf_COLOR0", "lf_TEXCOORD3", "lf_FOG"; empty for an out-of-range slot.
std::string varyingName(uint32_t slot);

// Vertex input bound by (usage, usageIndex); usage numbers are D3DDECLUSAGE's
// (POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2, NORMAL 3, PSIZE 4, TEXCOORD 5,
// TANGENT 6, BINORMAL 7, TESSFACTOR 8, POSITIONT 9, COLOR 10, FOG 11, DEPTH 12,
// SAMPLE 13).
struct VertexInput
{
    uint32_t usage = 0;
    uint32_t usageIndex = 0;
    uint32_t location = 0;  // GLSL attribute location
    bool isInteger = false; // declared ivec4 instead of vec4
};

// "lf_in_POSITION0", "lf_in_TEXCOORD1"; usage names as D3DDECLUSAGE spells them.
std::string attributeName(uint32_t usage, uint32_t usageIndex);
// "POSITION", "TEXCOORD", ...; empty for an unknown usage.
std::string usageName(uint32_t usage);

enum class SamplerKind : uint32_t
{
    Tex2D = 0,
    Cube = 1,
    Volume = 2,
};

struct Sampler
{
    uint32_t reg = 0; // sampler register = texture stage = GL texture unit
    SamplerKind kind = SamplerKind::Tex2D;
};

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
