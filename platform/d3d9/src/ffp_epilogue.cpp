// The device's epilogue stages (see ffp_epilogue.h).
#include "ffp_epilogue.h"

namespace D3D9Impl
{
namespace Ffp
{
const char* vertexEpilogueSource()
{
    return R"(#version 450 core
out float gl_ClipDistance[6];
layout(location = 11) out float lf_dev_fogDepth;
uniform vec2 lf_dev_halfPixel;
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

// Fog blends towards the fog colour by f = (end - d) / (end - start), clamped;
// the alpha test compares the 8-bit alpha with ALPHAREF exactly.
const char* pixelEpilogueSource()
{
    return R"(#version 450 core
layout(location = 11) in float lf_dev_fogDepth;
uniform vec4 lf_dev_fog;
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
} // namespace Ffp
} // namespace D3D9Impl
