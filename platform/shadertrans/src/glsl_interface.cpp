// The one writer of the GLSL program interface (see glsl_interface.h).
#include "shadertrans/glsl_interface.h"

#include "shadertrans/shadertrans.h"

namespace ShaderTrans
{
namespace
{
// Builds the GLSL text that surrounds a translated program body: its declarations, the opening and
// closing of main, and the names both stages share. Declarations come from the register counts,
// inputs, varyings and samplers recorded in a Program, so those must be filled in first. Vertex
// outputs and pixel inputs take both location and name from the same slot number, which is what
// makes separately translated stages meet. The functions keep no state; the caller joins the
// pieces in order.
const char* samplerType(SamplerKind kind)
{
    switch (kind)
    {
    case SamplerKind::Cube:
        return "samplerCube";
    case SamplerKind::Volume:
        return "sampler3D";
    default:
        return "sampler2D";
    }
}

std::string location(uint32_t at)
{
    return "layout(location = " + std::to_string(at) + ") ";
}
} // namespace

// A colour name ends in the slot number itself, while texture coordinates count from
// VaryingTexCoord0, so VaryingTexCoord0 + 3 gives lf_TEXCOORD3. An unknown slot gives an empty
// string.
std::string varyingName(uint32_t slot)
{
    if (slot == VaryingColor0 || slot == VaryingColor1)
        return "lf_COLOR" + std::to_string(slot);
    if (slot >= VaryingTexCoord0 && slot < VaryingTexCoord0 + 8)
        return "lf_TEXCOORD" + std::to_string(slot - VaryingTexCoord0);
    if (slot == VaryingFog)
        return "lf_FOG";
    return std::string();
}

std::string usageName(uint32_t usage)
{
    // A name's position is its usage number, and usageNumber in the HLSL compiler searches this
    // table backwards, so the order must stay: 5 is TEXCOORD.
    static const char* const names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",     "PSIZE",
                                        "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                        "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
    return usage < sizeof names / sizeof names[0] ? names[usage] : "";
}

std::string attributeName(uint32_t usage, uint32_t usageIndex)
{
    return "lf_in_" + usageName(usage) + std::to_string(usageIndex);
}

std::vector<std::string> interfaceDeclarations(const Program& program, const InterfaceExtras& extras)
{
    std::vector<std::string> lines;
    const bool pixel = program.stage == Stage::Pixel;
    if (!pixel)
    {
        for (const VertexInput& in : program.inputs)
            lines.push_back(location(in.location) + "in " + (in.isInteger ? "ivec4 " : "vec4 ") +
                            attributeName(in.usage, in.usageIndex) + ";");
        // Every slot is declared, written or not, because clearedVaryings assigns them all.
        for (uint32_t slot = 0; slot < VaryingCount; ++slot)
            lines.push_back(location(slot) + "out vec4 " + varyingName(slot) + ";");
    }
    else
    {
        for (uint32_t slot : program.varyings)
            lines.push_back(location(slot) + "in vec4 " + varyingName(slot) + ";");
        for (uint32_t c : extras.colourOutputs)
            lines.push_back(location(c) + "out vec4 lf_FragColor" + std::to_string(c) + ";");
    }
    const std::string file = pixel ? "lf_p" : "lf_v";
    // A count of zero declares nothing, as GLSL has no zero-length arrays.
    if (program.floatRegisters)
        lines.push_back("uniform vec4 " + file + "c[" + std::to_string(program.floatRegisters) + "];");
    if (program.intRegisters)
        lines.push_back("uniform ivec4 " + file + "i[16];");
    if (program.boolRegisters)
        lines.push_back("uniform int " + file + "b[16];");
    // The HLSL path turns this off because SPIRV-Cross declares the samplers itself.
    if (extras.declareSamplers)
        for (const Sampler& s : program.samplers)
            lines.push_back("layout(binding = " + std::to_string(s.reg) + ") uniform " + samplerType(s.kind) +
                            " lf_s" + std::to_string(s.reg) + ";");
    if (pixel)
        lines.push_back("vec4 lf_pixelEpilogue(vec4 c);");
    else
    {
        lines.push_back("void lf_vertexEpilogue();");
        if (extras.eyeDepthEpilogue)
            lines.push_back("void lf_vertexEpilogueEyeDepth(float eyeDepth);");
    }
    return lines;
}

std::string interfaceHeader(const Program& program, const InterfaceExtras& extras)
{
    std::string s = "#version 450 core\n";
    for (const std::string& line : interfaceDeclarations(program, extras))
        s += line + "\n";
    return s;
}

std::string mainOpening()
{
    return "void main()\n{\n";
}

// Run before the body, so that a varying the program never writes reads as zero instead of
// undefined.
std::string clearedVaryings()
{
    std::string s;
    for (uint32_t slot = 0; slot < VaryingCount; ++slot)
        s += "    " + varyingName(slot) + " = vec4(0.0);\n";
    return s;
}

// Only output 0 passes through the epilogue; the others are assigned unchanged.
std::string colourOutput(uint32_t index, const std::string& value)
{
    return "    lf_FragColor" + std::to_string(index) + " = " +
           (index == 0 ? "lf_pixelEpilogue(" + value + ")" : value) + ";\n";
}

// The text already holds main's closing brace, so mainClosing must not follow it. A non-empty
// eyeDepth needs the prototype that extras.eyeDepthEpilogue adds.
std::string vertexClosing(const std::string& eyeDepth)
{
    return eyeDepth.empty() ? "    lf_vertexEpilogue();\n}\n"
                            : "    lf_vertexEpilogueEyeDepth(" + eyeDepth + ");\n}\n";
}

std::string mainClosing()
{
    return "}\n";
}

std::string fogDepthDeclaration(Stage stage)
{
    return location(fogDepthLocation) + (stage == Stage::Vertex ? "out" : "in") + " float lf_dev_fogDepth;\n";
}

} // namespace ShaderTrans
