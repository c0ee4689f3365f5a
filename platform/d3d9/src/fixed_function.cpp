// Fixed-function program generation (see fixed_function.h).
#include "fixed_function.h"

#include <sstream>

namespace D3D9Impl
{
namespace FixedFunction
{
namespace
{
// The locations are a contract with makePixelProgram, which reads the colours at 0 and 1 and
// texture set n at 2 + n. Changing a number here without the other side breaks the link between
// the stages.
const char* kVaryingDecls = "layout(location = 0) out vec4 lf_COLOR0;\n"
                            "layout(location = 1) out vec4 lf_COLOR1;\n"
                            "layout(location = 2) out vec4 lf_TEXCOORD0;\n"
                            "layout(location = 3) out vec4 lf_TEXCOORD1;\n"
                            "layout(location = 4) out vec4 lf_TEXCOORD2;\n"
                            "layout(location = 5) out vec4 lf_TEXCOORD3;\n"
                            "layout(location = 6) out vec4 lf_TEXCOORD4;\n"
                            "layout(location = 7) out vec4 lf_TEXCOORD5;\n"
                            "layout(location = 8) out vec4 lf_TEXCOORD6;\n"
                            "layout(location = 9) out vec4 lf_TEXCOORD7;\n"
                            "layout(location = 10) out vec4 lf_FOG;\n";

// Returns the first match or null. The pointer refers into the caller's vector and is valid only
// while that stays unchanged.
const VertexElement* findElement(const std::vector<VertexElement>& elements, unsigned usage, unsigned index)
{
    for (const VertexElement& e : elements)
        if (e.usage == usage && e.usageIndex == index)
            return &e;
    return nullptr;
}

std::string argument(DWORD arg)
{
    // Yields a vec4 expression, whichever half it is used for; the caller picks rgb or alpha from
    // the finished operation.
    std::string base;
    switch (arg & D3DTA_SELECTMASK)
    {
    case D3DTA_TEXTURE:
        base = "tex";
        break;
    case D3DTA_TFACTOR:
        base = "lf_ff_textureFactor";
        break;
    case D3DTA_SPECULAR:
        base = "lf_COLOR1";
        break;
    default: // DIFFUSE, and CURRENT, which is the diffuse colour at stage 0
        base = "lf_COLOR0";
        break;
    }
    // Replication comes before the complement, so a texture argument with both flags becomes
    // (vec4(1.0) - tex.aaaa). The parentheses let the result stand as a factor in a product.
    if (arg & D3DTA_ALPHAREPLICATE)
        base = base + ".aaaa";
    if (arg & D3DTA_COMPLEMENT)
        base = "(vec4(1.0) - " + base + ")";
    return base;
}

std::string operation(DWORD op, DWORD arg1, DWORD arg2)
{
    // Both arguments are built even if the operation uses one. The 2X, 4X, add and subtract forms
    // can leave the range 0 to 1 and are clamped: 0.8 * 0.75 * 2 is 1.2 and becomes 1.
    const std::string a = argument(arg1), b = argument(arg2);
    switch (op)
    {
    // A disabled operation yields the diffuse colour, which is what CURRENT holds at the first
    // stage.
    case D3DTOP_DISABLE:
        return "lf_COLOR0";
    case D3DTOP_SELECTARG1:
        return a;
    case D3DTOP_SELECTARG2:
        return b;
    case D3DTOP_MODULATE2X:
        return "clamp(" + a + " * " + b + " * 2.0, 0.0, 1.0)";
    case D3DTOP_MODULATE4X:
        return "clamp(" + a + " * " + b + " * 4.0, 0.0, 1.0)";
    case D3DTOP_ADD:
        return "clamp(" + a + " + " + b + ", 0.0, 1.0)";
    case D3DTOP_ADDSIGNED:
        return "clamp(" + a + " + " + b + " - 0.5, 0.0, 1.0)";
    case D3DTOP_SUBTRACT:
        return "clamp(" + a + " - " + b + ", 0.0, 1.0)";
    default: // MODULATE, and the operations not generated yet
        return a + " * " + b;
    }
}
} // namespace

std::string vertexKey(const std::vector<VertexElement>& elements)
{
    // Only usage and index enter the key, the two fields makeVertexProgram looks at, so layouts
    // differing in anything else share a program. Element order does count: the same elements
    // listed differently give another key but equal source.
    std::ostringstream key;
    key << "vs";
    for (const VertexElement& e : elements)
        key << ':' << e.usage << '.' << e.usageIndex;
    return key.str();
}

ShaderTrans::Program makeVertexProgram(const std::vector<VertexElement>& elements)
{
    ShaderTrans::Program program;
    program.stage = ShaderTrans::Stage::Vertex;
    program.version = 0xFFFE0000u; // fixed function
    std::ostringstream src;
    src << "#version 450 core\n" << kVaryingDecls;
    src << "uniform mat4 lf_ff_worldViewProj;\n"
           "uniform vec4 lf_ff_viewport;\n"
           "uniform vec2 lf_ff_depthRange;\n"
           "void lf_vertexEpilogue();\n";
    uint32_t location = 0;
    // Adds the input to program.inputs and writes its declaration together, so the location in
    // both agrees. It writes straight into src and must therefore be called before main is opened.
    auto input = [&](unsigned usage, unsigned index)
    {
        ShaderTrans::VertexInput in;
        in.usage = usage;
        in.usageIndex = index;
        in.location = location++;
        program.inputs.push_back(in);
        src << "layout(location = " << in.location << ") in vec4 " << ShaderTrans::attributeName(usage, index)
            << ";\n";
    };
    // A transformed position takes precedence if both kinds are present. Without either, an
    // untransformed POSITION is still declared and read.
    const bool transformed = findElement(elements, D3DDECLUSAGE_POSITIONT, 0) != nullptr;
    input(transformed ? D3DDECLUSAGE_POSITIONT : D3DDECLUSAGE_POSITION, 0);
    const bool diffuse = findElement(elements, D3DDECLUSAGE_COLOR, 0) != nullptr;
    const bool specular = findElement(elements, D3DDECLUSAGE_COLOR, 1) != nullptr;
    if (diffuse)
        input(D3DDECLUSAGE_COLOR, 0);
    if (specular)
        input(D3DDECLUSAGE_COLOR, 1);
    // The sets found are remembered so that main copies exactly those declared; the others keep
    // the zero assigned at its start.
    std::vector<unsigned> texCoords;
    for (unsigned i = 0; i < 8; ++i)
        if (findElement(elements, D3DDECLUSAGE_TEXCOORD, i))
        {
            input(D3DDECLUSAGE_TEXCOORD, i);
            texCoords.push_back(i);
        }

    // Every output is written first because a varying left unassigned is undefined in the pixel
    // stage, and the code below sets only those the vertex supplies.
    src << "void main()\n{\n"
           "    lf_COLOR0 = vec4(0.0); lf_COLOR1 = vec4(0.0); lf_FOG = vec4(0.0);\n"
           "    lf_TEXCOORD0 = vec4(0.0); lf_TEXCOORD1 = vec4(0.0); lf_TEXCOORD2 = vec4(0.0);\n"
           "    lf_TEXCOORD3 = vec4(0.0); lf_TEXCOORD4 = vec4(0.0); lf_TEXCOORD5 = vec4(0.0);\n"
           "    lf_TEXCOORD6 = vec4(0.0); lf_TEXCOORD7 = vec4(0.0);\n";
    // The division by w is undone by multiplying again: p.w = 0.5 gives w = 2, and an ndc of 0.25
    // is written as 0.5, which GL divides back to 0.25.
    if (transformed)
        // Screen pixels back to clip space through the viewport; z is already
        // the final depth, so the viewport's depth range is undone too.
        src << "    vec4 p = lf_in_POSITIONT0;\n"
               "    float w = p.w != 0.0 ? 1.0 / p.w : 1.0;\n"
               "    vec2 ndc = vec2((p.x - lf_ff_viewport.x) / lf_ff_viewport.z * 2.0 - 1.0,\n"
               "                    1.0 - (p.y - lf_ff_viewport.y) / lf_ff_viewport.w * 2.0);\n"
               "    float range = lf_ff_depthRange.y - lf_ff_depthRange.x;\n"
               "    float z = range != 0.0 ? (p.z - lf_ff_depthRange.x) / range : p.z;\n"
               "    gl_Position = vec4(ndc * w, z * w, w);\n";
    else
        src << "    gl_Position = lf_ff_worldViewProj * vec4(lf_in_POSITION0.xyz, 1.0);\n";
    src << "    lf_COLOR0 = " << (diffuse ? "lf_in_COLOR0" : "vec4(1.0)") << ";\n";
    if (specular)
        src << "    lf_COLOR1 = lf_in_COLOR1;\n";
    for (unsigned i : texCoords)
        src << "    lf_TEXCOORD" << i << " = lf_in_TEXCOORD" << i << ";\n";
    // The epilogue is only declared in this source, so its body must be supplied for the program
    // to link. It runs last, when gl_Position and the varyings are final.
    src << "    lf_vertexEpilogue();\n}\n";
    program.glsl = src.str();
    return program;
}

std::string pixelKey(const PixelState& s)
{
    // The coordinate index is masked as in makePixelProgram, so states differing only in the
    // higher bits share one program: 0x10002 and 2 both give 2. A field that starts to affect the
    // source must be added here, or different states would get the same program.
    std::ostringstream key;
    key << "ps:" << s.colorOp << ',' << s.colorArg1 << ',' << s.colorArg2 << ',' << s.alphaOp << ','
        << s.alphaArg1 << ',' << s.alphaArg2 << ',' << (s.texCoordIndex & 7) << ',' << s.textureKind;
    return key.str();
}

ShaderTrans::Program makePixelProgram(const PixelState& s)
{
    ShaderTrans::Program program;
    program.stage = ShaderTrans::Stage::Pixel;
    program.version = 0xFFFF0000u; // fixed function
    // The low three bits select the set, 0 to 7; Direct3D keeps generation flags in the upper
    // bits, which would otherwise give a varying that does not exist.
    const unsigned coord = s.texCoordIndex & 7;
    std::ostringstream src;
    src << "#version 450 core\n"
           "layout(location = 0) in vec4 lf_COLOR0;\n"
           "layout(location = 1) in vec4 lf_COLOR1;\n";
    program.varyings = {ShaderTrans::VaryingColor0, ShaderTrans::VaryingColor1};
    // A negative kind means no texture: neither sampler nor coordinate is declared, and tex
    // becomes white below.
    if (s.textureKind >= 0)
    {
        src << "layout(location = " << (2 + coord) << ") in vec4 lf_TEXCOORD" << coord << ";\n";
        program.varyings.push_back(ShaderTrans::VaryingTexCoord0 + coord);
        // The order must follow the numeric values of ShaderTrans::SamplerKind, since textureKind
        // both indexes this table and is cast to that type. A kind above 2 would read past the
        // end.
        static const char* samplerTypes[3] = {"sampler2D", "samplerCube", "sampler3D"};
        src << "layout(binding = 0) uniform " << samplerTypes[s.textureKind] << " lf_s0;\n";
        ShaderTrans::Sampler sampler;
        sampler.reg = 0;
        sampler.kind = ShaderTrans::SamplerKind(s.textureKind);
        program.samplers.push_back(sampler);
    }
    src << "uniform vec4 lf_ff_textureFactor;\n"
           "layout(location = 0) out vec4 lf_FragColor0;\n"
           "vec4 lf_pixelEpilogue(vec4 c);\n"
           "void main()\n{\n";
    // A 2-D sampler takes two coordinates, cube and volume samplers three; the wrong swizzle would
    // not compile.
    if (s.textureKind == int(ShaderTrans::SamplerKind::Tex2D))
        src << "    vec4 tex = texture(lf_s0, lf_TEXCOORD" << coord << ".xy);\n";
    else if (s.textureKind >= 0)
        src << "    vec4 tex = texture(lf_s0, lf_TEXCOORD" << coord << ".xyz);\n";
    else
        src << "    vec4 tex = vec4(1.0);\n"; // no texture: the stage passes its other argument through
    // Colour and alpha are each computed as a full vec4 and joined at the end, rgb from one and a
    // from the other. With the alpha operation disabled, alpha is that of the diffuse colour.
    src << "    vec4 colour = " << operation(s.colorOp, s.colorArg1, s.colorArg2) << ";\n"
        << "    vec4 alpha = "
        << operation(s.alphaOp == D3DTOP_DISABLE ? DWORD(D3DTOP_DISABLE) : s.alphaOp, s.alphaArg1,
                     s.alphaArg2)
        << ";\n"
        << "    lf_FragColor0 = lf_pixelEpilogue(vec4(colour.rgb, alpha.a));\n}\n";
    program.glsl = src.str();
    return program;
}
} // namespace FixedFunction
} // namespace D3D9Impl
