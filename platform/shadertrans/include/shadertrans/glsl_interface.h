// The GLSL program interface: how every stage meets the device and the other
// stage, whichever front end made it (token-stream translator, HLSL compiler,
// fixed-function generators). This file and its .cpp are the only writers of
// the declarations below; the front ends describe their program (a `Program`
// and its colour outputs) and ask for the text, so any vertex side links with
// any pixel side.
//
//  - varyings are vec4, named by D3D semantic at fixed locations (lf_COLOR0 0,
//    lf_COLOR1 1, lf_TEXCOORD0..7 2..9, lf_FOG 10); a vertex program writes all
//    eleven (cleared to zero first), a pixel program declares only what it
//    reads. Location 11 carries the fog distance between the device's two
//    epilogues;
//  - vertex attributes are `lf_in_<USAGE><index>` (ivec4 for integer ones);
//  - constants live in register files lf_vc/lf_vi/lf_vb (vertex) and
//    lf_pc/lf_pi/lf_pb (pixel), owned and uploaded by the device; the integer
//    and bool files always have 16 entries;
//  - samplers are `lf_s<R>` at binding R;
//  - colour outputs are lf_FragColor<i> at location i;
//  - the vertex program writes gl_Position in D3D clip space and then calls
//    lf_vertexEpilogue() (generated fixed-function programs pass their eye
//    depth to lf_vertexEpilogueEyeDepth instead); a pixel program passes colour
//    output 0 through lf_pixelEpilogue(). The epilogues are only declared
//    here; the device defines them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ShaderTrans
{

struct Program;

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

// Location of the fog distance the vertex epilogue hands the pixel epilogue,
// after the semantic varyings.
constexpr uint32_t fogDepthLocation = VaryingCount;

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

// What the declarations need beyond the program's record.
struct InterfaceExtras
{
    std::vector<uint32_t> colourOutputs; // pixel: i of each lf_FragColor<i> written, ascending
    // False where someone else declares the samplers (SPIRV-Cross for the
    // HLSL compiler, a test's own text).
    bool declareSamplers = true;
    // Vertex: also declare lf_vertexEpilogueEyeDepth (generated programs).
    bool eyeDepthEpilogue = false;
};

// The interface declarations of `program`, one line each without its line
// break, in this order: attributes and the eleven varyings (vertex) or the
// varyings read and the colour outputs (pixel), the register files its
// register counts ask for, the samplers, the epilogue's declaration.
std::vector<std::string> interfaceDeclarations(const Program& program, const InterfaceExtras& extras);

// "#version 450 core" and the declarations above, each line ended.
std::string interfaceHeader(const Program& program, const InterfaceExtras& extras);

// Pieces of `main`, each ending its line:
// "void main()\n{\n".
std::string mainOpening();
// Every varying cleared to vec4(0.0), one line each (vertex programs, first
// thing in main).
std::string clearedVaryings();
// Colour output `index` set to `value`, through the pixel epilogue for output 0.
std::string colourOutput(uint32_t index, const std::string& value);
// The call of the vertex epilogue and the end of main; with `eyeDepth` (a GLSL
// float) the fixed-function epilogue's entry is called with it.
std::string vertexClosing(const std::string& eyeDepth = std::string());
// "}\n".
std::string mainClosing();

// The fog distance between the epilogues: "layout(location = 11) out float
// lf_dev_fogDepth;" for the vertex stage, "in" for the pixel stage (ended).
std::string fogDepthDeclaration(Stage stage);

} // namespace ShaderTrans
