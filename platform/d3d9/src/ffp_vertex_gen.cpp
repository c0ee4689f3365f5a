// The fixed-function vertex program (see ffp_generator.h).
//
// Lighting follows Direct3D 9's per-vertex model, in view space (left-handed,
// the camera at the origin looking along +z):
//   colour0.rgb = Me + Ma * (Ga + sum La * att * spot) + Md * sum Ld * max(N.L, 0) * att * spot
//   colour0.a   = Md.a
//   colour1.rgb = Ms * sum Ls * (N.H)^P * att * spot   (N.L > 0, SPECULARENABLE only)
// with H = normalize(V + L), V towards the camera (LOCALVIEWER) or along -z,
// att = 1 / (a0 + a1 d + a2 d^2) within the range (1 for directional
// lights), and the spot factor of the inner/outer cone with its falloff.
#include "ffp_generator.h"

#include <sstream>

namespace D3D9Impl
{
namespace Ffp
{
namespace
{
const char* materialColour(MaterialSource source, const char* material)
{
    // The attribute names are valid GLSL only if the matching colour input was declared, which
    // depends on d.diffuse and d.specular. Nothing here checks that, so the key must not name a
    // vertex colour the vertex lacks.
    switch (source)
    {
    case MaterialSource::Diffuse:
        return "lf_in_COLOR0";
    case MaterialSource::Specular:
        return "lf_in_COLOR1";
    default:
        return material;
    }
}

// Texture coordinates widened the Direct3D way before a texture matrix: the
// first missing component is 1, the others 0, so a 2-D set is (u, v, 1, 0).
std::string widened(unsigned set, unsigned dims)
{
    // The 1 lands in the component whose matrix row then acts as the translation: for a 2-D set
    // that is the third row, not the fourth. Any dims outside 1 to 3 passes all four components
    // unchanged.
    const std::string in = "lf_in_TEXCOORD" + std::to_string(set);
    switch (dims)
    {
    case 1:
        return "vec4(" + in + ".x, 1.0, 0.0, 0.0)";
    case 2:
        return "vec4(" + in + ".xy, 1.0, 0.0)";
    case 3:
        return "vec4(" + in + ".xyz, 1.0)";
    default:
        return in;
    }
}
} // namespace

ShaderTrans::Program generateVertexProgram(const VertexKey& key)
{
    // The inputs are collected first because the interface header is built from them; the
    // uniforms, the body of main and the closing are then appended in the order GLSL needs.
    // d.lighting and texture transforms presuppose an untransformed position, as only that path
    // declares eye and the texture matrices.
    const VertexDesc d = describe(key);
    ShaderTrans::Program program;
    program.stage = ShaderTrans::Stage::Vertex;
    program.version = kVertexVersion;

    // Locations are handed out in call order, so program.inputs records which attribute sits
    // where: with a normal but no lighting, for instance, diffuse moves up to location 1.
    uint32_t location = 0;
    auto input = [&](unsigned usage, unsigned index)
    {
        ShaderTrans::VertexInput in;
        in.usage = usage;
        in.usageIndex = index;
        in.location = location++;
        program.inputs.push_back(in);
    };
    input(d.positionT ? D3DDECLUSAGE_POSITIONT : D3DDECLUSAGE_POSITION, 0);
    if (d.normal && d.lighting)
        input(D3DDECLUSAGE_NORMAL, 0);
    if (d.diffuse)
        input(D3DDECLUSAGE_COLOR, 0);
    if (d.specular)
        input(D3DDECLUSAGE_COLOR, 1);
    // Several stages may read the same set, so the sets are marked first and declared once each.
    // Stages 0 and 1 both using set 0 give a single TEXCOORD0 input. The index must stay below 8.
    bool setUsed[8] = {};
    for (unsigned stage = 0; stage < kStages; ++stage)
        if (d.texCoordFed[stage])
            setUsed[d.texCoordIndex[stage]] = true;
    for (unsigned set = 0; set < 8; ++set)
        if (setUsed[set])
            input(D3DDECLUSAGE_TEXCOORD, set);

    ShaderTrans::InterfaceExtras extras;
    extras.eyeDepthEpilogue = true;
    std::ostringstream src;
    // Must come after the last input() call, since the header is made from program as it stands at
    // this point.
    src << ShaderTrans::interfaceHeader(program, extras);
    if (d.positionT)
        src << "uniform vec4 lf_ff_viewport;\n"
               "uniform vec2 lf_ff_depthRange;\n";
    else
        src << "uniform mat4 lf_ff_worldView;\n"
               "uniform mat4 lf_ff_projection;\n"
               "uniform mat4 lf_ff_textureMatrix[8];\n";
    if (d.lighting)
    {
        src << "uniform mat3 lf_ff_normalMatrix;\n"
               "uniform vec4 lf_ff_material[5];\n"
               "uniform vec4 lf_ff_ambient;\n";
        // The array size is spelled out in the GLSL while uploadUniforms sends up to kLights
        // entries, so the two have to be changed together.
        if (d.lightCount)
            src << "uniform vec4 lf_ff_lightDiffuse[8];\n"
                   "uniform vec4 lf_ff_lightSpecular[8];\n"
                   "uniform vec4 lf_ff_lightAmbient[8];\n"
                   "uniform vec4 lf_ff_lightPosition[8];\n"
                   "uniform vec4 lf_ff_lightDirection[8];\n"
                   "uniform vec4 lf_ff_lightAttenuation[8];\n"
                   "uniform vec4 lf_ff_lightSpot[8];\n";
    }

    src << ShaderTrans::mainOpening() << ShaderTrans::clearedVaryings();
    // The w of a transformed vertex is the reciprocal of clip w. Multiplying by w again undoes
    // GL's own divide and keeps perspective-correct interpolation; a w of 0 counts as 1. In a
    // viewport 640 wide at x = 0, p.x = 160 gives 0.25 * 2 - 1 = -0.5. The y axis is flipped
    // because screen y grows downwards.
    if (d.positionT)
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
        src << "    vec4 eye = lf_ff_worldView * vec4(lf_in_POSITION0.xyz, 1.0);\n"
               "    gl_Position = lf_ff_projection * eye;\n";

    if (d.lighting)
    {
        src << "    vec4 md = " << materialColour(d.diffuseSource, "lf_ff_material[0]") << ";\n"
            << "    vec4 ma = " << materialColour(d.ambientSource, "lf_ff_material[1]") << ";\n"
            << "    vec4 ms = " << materialColour(d.specularSource, "lf_ff_material[2]") << ";\n"
            << "    vec4 me = " << materialColour(d.emissiveSource, "lf_ff_material[3]") << ";\n";
        // Without a normal n is zero, so N.L is 0 for every light and only the emissive and
        // ambient terms remain.
        src << "    vec3 n = " << (d.normal ? "lf_ff_normalMatrix * lf_in_NORMAL0.xyz" : "vec3(0.0)")
            << ";\n";
        // The length test keeps a zero normal at zero, where normalize would be undefined.
        if (d.normalizeNormals && d.normal)
            src << "    n = length(n) > 0.0 ? normalize(n) : n;\n";
        src << "    vec3 v = " << (d.localViewer ? "normalize(-eye.xyz)" : "vec3(0.0, 0.0, -1.0)") << ";\n"
            << "    vec3 ambientSum = vec3(0.0), diffuseSum = vec3(0.0), specularSum = vec3(0.0);\n";
        // The light loop is unrolled at generation time, with each light's type fixed by the key.
        // Braces around every light let the GLSL names l and att repeat. The C++ string n is the
        // index suffix, not the GLSL normal n.
        for (unsigned i = 0; i < d.lightCount; ++i)
        {
            const std::string n = "[" + std::to_string(i) + "]";
            src << "    {\n";
            if (d.lightTypes[i] == LightType::Directional)
                src << "        vec3 l = -lf_ff_lightDirection" << n << ".xyz;\n"
                    << "        float att = 1.0;\n";
            else
            {
                // Position.w is the range, beyond which the light gives nothing. With factors 1,
                // 0.5, 0.25 at distance 2, denom is 1 + 1 + 1 = 3 and att is 1/3. A denom of 0 or
                // less yields 1 rather than a division by zero.
                src << "        vec3 toLight = lf_ff_lightPosition" << n << ".xyz - eye.xyz;\n"
                    << "        float dist = length(toLight);\n"
                    << "        vec3 l = dist > 0.0 ? toLight / dist : vec3(0.0);\n"
                    << "        vec3 k = lf_ff_lightAttenuation" << n << ".xyz;\n"
                    << "        float denom = k.x + k.y * dist + k.z * dist * dist;\n"
                    << "        float att = dist > lf_ff_lightPosition" << n
                    << ".w ? 0.0 : (denom > 0.0 ? 1.0 / denom : 1.0);\n";
                // Between the cones the factor runs from 0 to 1: cosines 0.9 and 0.7 with rho =
                // 0.8 give 0.5, raised to the falloff. If both cosines are equal, one of the first
                // two cases applies and the zero divisor is never reached.
                if (d.lightTypes[i] == LightType::Spot)
                    src << "        float rho = dot(-l, lf_ff_lightDirection" << n << ".xyz);\n"
                        << "        vec2 cone = lf_ff_lightSpot" << n << ".xy; // cos(theta/2), cos(phi/2)\n"
                        << "        float spot = rho > cone.x ? 1.0 : (rho <= cone.y ? 0.0 :\n"
                        << "            pow(clamp((rho - cone.y) / (cone.x - cone.y), 0.0, 1.0), "
                           "lf_ff_lightDirection"
                        << n << ".w));\n"
                        << "        att *= spot;\n";
            }
            // Ambient light is added before the N.L test because it also reaches surfaces turned
            // away from the light; diffuse and specular do not.
            src << "        ambientSum += lf_ff_lightAmbient" << n << ".rgb * att;\n"
                << "        float nl = dot(n, l);\n"
                << "        if (nl > 0.0)\n        {\n"
                << "            diffuseSum += lf_ff_lightDiffuse" << n << ".rgb * nl * att;\n";
            // The nh test keeps pow away from a base of zero or less, for which GLSL may leave the
            // result undefined.
            if (d.specularEnable)
                src << "            float nh = dot(n, normalize(v + l));\n"
                    << "            if (nh > 0.0)\n"
                    << "                specularSum += lf_ff_lightSpecular" << n
                    << ".rgb * pow(nh, lf_ff_material[4].x) * att;\n";
            src << "        }\n    }\n";
        }
        src << "    lf_COLOR0 = vec4(clamp(me.rgb + ma.rgb * (lf_ff_ambient.rgb + ambientSum) + md.rgb * "
               "diffuseSum,"
               " 0.0, 1.0), clamp(md.a, 0.0, 1.0));\n";
        // Without specular lighting lf_COLOR1 is not assigned here, even when the vertex has a
        // specular colour, and keeps what clearedVaryings gave it.
        if (d.specularEnable)
            src << "    lf_COLOR1 = vec4(clamp(ms.rgb * specularSum, 0.0, 1.0), clamp(ms.a, 0.0, 1.0));\n";
    }
    else
    {
        // Unlit vertices pass their own colours through; white stands in for a missing diffuse so
        // that modulating with it changes nothing.
        src << "    lf_COLOR0 = " << (d.diffuse ? "lf_in_COLOR0" : "vec4(1.0)") << ";\n";
        if (d.specular)
            src << "    lf_COLOR1 = lf_in_COLOR1;\n";
    }

    for (unsigned stage = 0; stage < kStages; ++stage)
    {
        if (!d.texCoordFed[stage])
            continue;
        // The output is numbered by stage and the input by set: stage 1 reading set 0 writes
        // lf_TEXCOORD1 from lf_in_TEXCOORD0.
        const unsigned set = d.texCoordIndex[stage];
        const unsigned dims = d.texCoordDims[set];
        const std::string out = "lf_TEXCOORD" + std::to_string(stage);
        const unsigned count = d.transformCount[stage];
        if (count == 0)
            src << "    " << out << " = " << widened(set, dims) << ";\n";
        else
        {
            // Indexed by the transform count, 1 to 4; a larger count would read past the table.
            // Components beyond the count are zeroed, so a count of 2 keeps (x, y, 0, 0).
            static const char* keep[5] = {"", "vec4(t.x, 0.0, 0.0, 0.0)", "vec4(t.xy, 0.0, 0.0)",
                                          "vec4(t.xyz, 0.0)", "t"};
            src << "    {\n        vec4 t = lf_ff_textureMatrix[" << stage << "] * " << widened(set, dims)
                << ";\n"
                << "        " << out << " = " << keep[count] << ";\n    }\n";
        }
    }
    // eye exists only in the untransformed path, so a pretransformed vertex has to use the closing
    // without an eye depth.
    src << (d.positionT ? ShaderTrans::vertexClosing() : ShaderTrans::vertexClosing("eye.z"));
    program.glsl = src.str();
    return program;
}
} // namespace Ffp
} // namespace D3D9Impl
