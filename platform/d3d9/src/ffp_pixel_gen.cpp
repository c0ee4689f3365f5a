// The fixed-function pixel program: the texture stage cascade (see
// ffp_generator.h).
//
// Each stage computes its colour (rgb) and alpha halves from up to three
// arguments and saturates the result into CURRENT, which the next stage reads;
// CURRENT starts as the diffuse colour. TEMP is never written and reads 0;
// MULTIPLYADD and LERP take arg0 = CURRENT. A BUMPENVMAP stage leaves CURRENT
// as it is and offsets the next stage's lookup by its texture's (du, dv)
// through its 2x2 matrix. With SPECULARENABLE the specular colour is added
// after the last stage.
#include "ffp_generator.h"

#include <sstream>

namespace D3D9Impl
{
namespace Ffp
{
namespace
{
std::string argument(DWORD arg, bool alpha, unsigned stage)
{
    std::string base;
    switch (arg & D3DTA_SELECTMASK)
    {
    case D3DTA_DIFFUSE:
        base = "lf_COLOR0";
        break;
    case D3DTA_CURRENT:
        base = "current";
        break;
    case D3DTA_TEXTURE:
        base = "tex" + std::to_string(stage);
        break;
    case D3DTA_TFACTOR:
        base = "lf_ff_textureFactor";
        break;
    case D3DTA_SPECULAR:
        base = "lf_COLOR1";
        break;
    default: // TEMP (never written by this system) and the per-stage constant
        base = "vec4(0.0)";
        break;
    }
    if (alpha || (arg & D3DTA_ALPHAREPLICATE))
        base += alpha ? ".a" : ".aaa";
    else
        base += ".rgb";
    if (arg & D3DTA_COMPLEMENT)
        base = (alpha ? "(1.0 - " : "(vec3(1.0) - ") + base + ")";
    return base;
}

// The value of an operation on arguments a0, a1, a2 (all vec3 or all float).
std::string operation(DWORD op, const std::string& a0, const std::string& a1, const std::string& a2,
                      bool alpha)
{
    const std::string half = alpha ? ".a" : ".rgb";
    switch (op)
    {
    case D3DTOP_SELECTARG1:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
        return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X:
        return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD:
        return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED:
        return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
        return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT:
        return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH:
        return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA:
        return "mix(" + a2 + ", " + a1 + ", lf_COLOR0.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + a2 + ", " + a1 + ", current.a)";
    case D3DTOP_DOTPRODUCT3:
        return alpha ? "4.0 * (" + a1 + " - 0.5) * (" + a2 + " - 0.5)"
                     : "vec3(4.0 * dot(" + a1 + " - 0.5, " + a2 + " - 0.5))";
    case D3DTOP_MULTIPLYADD:
        return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP:
        return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default: // BUMPENVMAP (and what the key normalised away): CURRENT passes
        return "current" + half;
    }
}

} // namespace

ShaderTrans::Program generatePixelProgram(const PixelKey& key)
{
    const PixelDesc d = describe(key);
    ShaderTrans::Program program;
    program.stage = ShaderTrans::Stage::Pixel;
    program.version = kPixelVersion;
    program.varyings = {ShaderTrans::VaryingColor0, ShaderTrans::VaryingColor1};

    bool bumpUsed = false;
    for (unsigned i = 0; i < d.stageCount; ++i)
    {
        const StageDesc& s = d.stages[i];
        if (s.textureKind < 0)
            continue;
        program.varyings.push_back(ShaderTrans::VaryingTexCoord0 + i);
        ShaderTrans::Sampler sampler;
        sampler.reg = i;
        sampler.kind = ShaderTrans::SamplerKind(s.textureKind);
        program.samplers.push_back(sampler);
        bumpUsed = bumpUsed || s.bumped;
    }
    ShaderTrans::InterfaceExtras extras;
    extras.colourOutputs = {0};
    std::ostringstream src;
    src << ShaderTrans::interfaceHeader(program, extras) << "uniform vec4 lf_ff_textureFactor;\n";
    if (bumpUsed)
        src << "uniform vec4 lf_ff_bumpEnv[8];\n";
    src << ShaderTrans::mainOpening() << "    vec4 current = lf_COLOR0;\n";
    for (unsigned i = 0; i < d.stageCount; ++i)
    {
        const StageDesc& s = d.stages[i];
        src << "    // stage " << i << "\n";
        if (s.textureKind >= 0)
        {
            const std::string n = std::to_string(i);
            src << "    vec4 coord" << n << " = lf_TEXCOORD" << n << ";\n";
            if (s.projectDivide >= 2)
            {
                static const char* component[5] = {"", "", ".y", ".z", ".w"};
                src << "    coord" << n << " /= coord" << n << component[s.projectDivide] << ";\n";
            }
            if (s.bumped)
            {
                const std::string m = "lf_ff_bumpEnv[" + std::to_string(i - 1) + "]";
                const std::string b = "tex" + std::to_string(i - 1) + ".rg";
                src << "    coord" << n << ".xy += vec2(dot(" << b << ", " << m << ".xz), dot(" << b << ", "
                    << m << ".yw));\n";
            }
            src << "    vec4 tex" << n << " = texture(lf_s" << n << ", coord" << n
                << (s.textureKind == 0 ? ".xy" : ".xyz") << ");\n";
        }
        auto args = [&](const std::array<DWORD, 3>& a, bool alpha)
        {
            return std::array<std::string, 3>{argument(a[0], alpha, i), argument(a[1], alpha, i),
                                              argument(a[2], alpha, i)};
        };
        const auto c = args(s.colorArgs, false);
        const auto a = args(s.alphaArgs, true);
        src << "    {\n"
            << "        vec3 rgb = " << operation(s.colorOp, c[0], c[1], c[2], false) << ";\n";
        if (s.colorOp == D3DTOP_DOTPRODUCT3) // the dot product fills alpha too
            src << "        float alpha = rgb.r;\n";
        else
            src << "        float alpha = " << operation(s.alphaOp, a[0], a[1], a[2], true) << ";\n";
        src << "        current = clamp(vec4(rgb, alpha), 0.0, 1.0);\n"
            << "    }\n";
    }
    if (d.specularEnable)
        src << "    current.rgb = clamp(current.rgb + lf_COLOR1.rgb, 0.0, 1.0);\n";
    src << ShaderTrans::colourOutput(0, "current") << ShaderTrans::mainClosing();
    program.glsl = src.str();
    return program;
}
} // namespace Ffp
} // namespace D3D9Impl
