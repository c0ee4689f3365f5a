// The device's epilogue stages (see ffp_epilogue.h).
#include "ffp_epilogue.h"

#include "shadertrans/glsl_interface.h"

namespace D3D9Impl
{
namespace Ffp
{
namespace
{
// The comparison of the alpha test, as GLSL on `a` and lf_dev_alphaRef;
// empty for ALWAYS (no test).
std::string alphaComparison(unsigned func)
{
    switch (func)
    {
    case 1: // NEVER
        return "false";
    case 2:
        return "a < lf_dev_alphaRef";
    case 3:
        return "a == lf_dev_alphaRef";
    case 4:
        return "a <= lf_dev_alphaRef";
    case 5:
        return "a > lf_dev_alphaRef";
    case 6:
        return "a != lf_dev_alphaRef";
    case 7:
        return "a >= lf_dev_alphaRef";
    // ALWAYS (8) lands here together with values outside 1 to 7. The keyed pixelEpilogueSource
    // takes the empty string as its sign to emit no alpha code.
    default:
        return "";
    }
}
} // namespace

std::string vertexEpilogueSource()
{
    // Clip distances are taken before the half-pixel shift changes gl_Position, otherwise the
    // planes would cut slightly off their place. A plane whose mask bit is clear writes 1.0, a
    // positive distance that clips nothing. The shift is multiplied by w because the perspective
    // divide takes w out again: at a width of 800 it moves x by 1/800 in normalised coordinates,
    // half of the 2/800 that one pixel spans.
    return "#version 450 core\nout float gl_ClipDistance[6];\n" +
           ShaderTrans::fogDepthDeclaration(ShaderTrans::Stage::Vertex) +
           R"(uniform vec2 lf_dev_halfPixel;
uniform vec4 lf_dev_clipPlanes[6];
uniform int lf_dev_clipMask;
void lf_vertexEpilogueEyeDepth(float eyeDepth)
{
    for (int i = 0; i < 6; ++i)
        gl_ClipDistance[i] = ((lf_dev_clipMask >> i) & 1) != 0 ? dot(gl_Position, lf_dev_clipPlanes[i]) : 1.0;
    lf_dev_fogDepth = eyeDepth;
    // Direct3D 9 puts pixel centres on integer coordinates, GL on .5.
    gl_Position.xy += lf_dev_halfPixel * gl_Position.w;
}
void lf_vertexEpilogue()
{
    lf_vertexEpilogueEyeDepth(gl_Position.w);
}
)";
}

// Both entry points stay in the text whatever the key holds, since a vertex side may call either
// one by name. Without fog the eyeDepth argument goes unused.
std::string vertexEpilogueSource(const EpilogueKey& key)
{
    std::string s = "#version 450 core\n";
    // This flag also guards the loop that uses these declarations; the two must change together or
    // the GLSL names undeclared uniforms.
    if (key.clip)
        s += "out float gl_ClipDistance[6];\nuniform vec4 lf_dev_clipPlanes[6];\nuniform int "
             "lf_dev_clipMask;\n";
    if (key.fog)
        s += ShaderTrans::fogDepthDeclaration(ShaderTrans::Stage::Vertex);
    s += "uniform vec2 lf_dev_halfPixel;\nvoid lf_vertexEpilogueEyeDepth(float eyeDepth)\n{\n";
    if (key.clip)
        s += "    for (int i = 0; i < 6; ++i)\n        gl_ClipDistance[i] = ((lf_dev_clipMask >> i) & 1) != "
             "0 ? "
             "dot(gl_Position, lf_dev_clipPlanes[i]) : 1.0;\n";
    if (key.fog)
        s += "    lf_dev_fogDepth = eyeDepth;\n";
    // Direct3D 9 puts pixel centres on integer coordinates, GL on .5.
    s += "    gl_Position.xy += lf_dev_halfPixel * gl_Position.w;\n}\n"
         "void lf_vertexEpilogue()\n{\n    lf_vertexEpilogueEyeDepth(gl_Position.w);\n}\n";
    return s;
}

// Fog blends towards the fog colour by f = (end - d) / (end - start), clamped;
// the alpha test compares the 8-bit alpha with ALPHAREF exactly.
std::string pixelEpilogueSource()
{
    // Fog changes only rgb, so the alpha test sees the alpha that was passed in. With start 10,
    // end 50 and depth 20, f is 30 / 40 = 0.75, which keeps three quarters of the pixel's colour.
    // When end is not beyond start, the division is skipped and fog becomes a step at end. Alpha
    // is rounded to a whole number so that equality tests can match: 0.5 gives floor(128.0) = 128.
    return "#version 450 core\n" + ShaderTrans::fogDepthDeclaration(ShaderTrans::Stage::Pixel) +
           R"(uniform vec4 lf_dev_fog;
uniform vec4 lf_dev_fogColor;
uniform int lf_dev_alphaFunc;
uniform float lf_dev_alphaRef;
vec4 lf_pixelEpilogue(vec4 c)
{
    if (lf_dev_fog.x != 0.0)
    {
        float range = lf_dev_fog.z - lf_dev_fog.y;
        float f = range > 0.0 ? clamp((lf_dev_fog.z - lf_dev_fogDepth) / range, 0.0, 1.0)
                              : (lf_dev_fogDepth < lf_dev_fog.z ? 1.0 : 0.0);
        c.rgb = mix(lf_dev_fogColor.rgb, c.rgb, f);
    }
    float a = floor(clamp(c.a, 0.0, 1.0) * 255.0 + 0.5);
    bool pass = true;
    switch (lf_dev_alphaFunc)
    {
    case 1: pass = false; break;
    case 2: pass = a < lf_dev_alphaRef; break;
    case 3: pass = a == lf_dev_alphaRef; break;
    case 4: pass = a <= lf_dev_alphaRef; break;
    case 5: pass = a > lf_dev_alphaRef; break;
    case 6: pass = a != lf_dev_alphaRef; break;
    case 7: pass = a >= lf_dev_alphaRef; break;
    default: break;
    }
    if (!pass)
        discard;
    return c;
}
)";
}

std::string pixelEpilogueSource(const EpilogueKey& key)
{
    const std::string comparison = alphaComparison(key.alphaFunc);
    std::string s = "#version 450 core\n";
    if (key.fog)
        s += ShaderTrans::fogDepthDeclaration(ShaderTrans::Stage::Pixel) +
             "uniform vec4 lf_dev_fog;\nuniform vec4 lf_dev_fogColor;\n";
    if (!comparison.empty())
        s += "uniform float lf_dev_alphaRef;\n";
    s += "vec4 lf_pixelEpilogue(vec4 c)\n{\n";
    if (key.fog)
        s += "    float range = lf_dev_fog.z - lf_dev_fog.y;\n"
             "    float f = range > 0.0 ? clamp((lf_dev_fog.z - lf_dev_fogDepth) / range, 0.0, 1.0)\n"
             "                          : (lf_dev_fogDepth < lf_dev_fog.z ? 1.0 : 0.0);\n"
             "    c.rgb = mix(lf_dev_fogColor.rgb, c.rgb, f);\n";
    // The comparison is the pass condition, so it is negated for the discard: function 5 gives !(a
    // > lf_dev_alphaRef), and NEVER gives !(false), which discards unconditionally.
    if (!comparison.empty())
        s += "    float a = floor(clamp(c.a, 0.0, 1.0) * 255.0 + 0.5);\n    if (!(" + comparison +
             "))\n        discard;\n";
    s += "    return c;\n}\n";
    return s;
}
} // namespace Ffp
} // namespace D3D9Impl
