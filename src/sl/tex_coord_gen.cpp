/*
 * Holds the shader text of the texture coordinate generators and answers questions about it. A
 * CTexCoordGenStd has a kind, which picks a body from a fixed table, an index that fills in the
 * texture coordinate set, and a list of parameters that the body names by position.
 * getVertexInputs and isEqual work on the text that getCode returns and not on the kind, so a
 * changed body changes both the inputs reported and which generators count as equal.
 */
#include "sl/tex_coord_gen.h"

#include "sl/shader_params.h"
#include "util/stream.h"

#include <cstring>

namespace SL
{
namespace
{
// The bodies, byte for byte as the generated programs (and the shader caches
// keyed by their text) expect them.
// clang-format off
const char* const KIND0 = "return vertex.Position;";
// getCode puts the set number in place of %d, here and in kind 11.
const char* const KIND1 = "return toVector4(vertex.TexCoord%d);";
const char* const KIND2 = "float4 delta =  vertex.Position - Param0; \n\t\t\t\t   delta = delta * float4(Param1.x, Param1.x, Param1.x, Param1.z)\n\t\t\t\t          +       float4(Param1.y, Param1.y, Param1.y, Param1.z);\n\t\t\t\t   return delta; \n";
// Param0 is a position, and the unit vector towards it is returned in the tangent, binormal,
// normal frame. The binormal is rebuilt as cross(normal, tangent), so it needs no vertex input of
// its own.
const char* const KIND3 = "float3 L = normalize(toVector3(Param0 - vertex.Position));                 \n\t\t\t\t    float3 B = cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n";
const char* const KIND4 = "float3 L = toVector3(Param0 - vertex.Position);                            \n\t\t\t\t    float3 B = cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n";
const char* const KIND5 = "float3 L = normalize(toVector3(Param0 - vertex.Position));                 \n\t\t\t\t    float3 V = normalize(toVector3(Param1 - vertex.Position));                 \n\t\t\t\t\tfloat3 H = normalize(L + V);                                                \n\t\t\t\t    float3 B = cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn float4(dot(H, vertex.Tangent), dot(H, B), dot(H, vertex.Normal), 1); \n";
// H is left as the plain sum here, with a length from 0 for opposite L and V to 2 for equal ones;
// kind 5 normalises it.
const char* const KIND6 = "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    float3 V = normalize(toVector3(Param1 - vertex.Position));                  \n\t\t\t\t\tfloat3 H = L + V;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t    float3 B = cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn float4(dot(H, vertex.Tangent), dot(H, B), dot(H, vertex.Normal), 1); \n";
const char* const KIND7 = "return Param0 - vertex.Position; \n";
const char* const KIND8 = "return normalize(Param0 - vertex.Position); \n";
const char* const KIND9 = "return toVector4(vertex.Normal); \n";
const char* const KIND10 = "return toVector4(vertex.Tangent); \n";
const char* const KIND11 = "return toVector4(vertex.TexCoord%d) + Param0;\n";
const char* const KIND12 = "return toVector4(vertex.Position) * Param0;\n";
const char* const KIND13 = "return toVector4(vertex.Position) + Param0;\n";
const char* const KIND14 = "return toVector4(vertex.Position) * Param0 + Param1;\n";
const char* const KIND15 = "return float4(dot(vertex.Position, Param0),  \n\t\t\t\t                  dot(vertex.Position, Param1),  \n\t\t\t\t\t\t\t\t  dot(vertex.Position, Param2),  \n\t\t\t\t\t\t\t\t  dot(vertex.Position, Param3)); \n";
// MVP is named by the text itself and is not one of the parameters, so the four rows start at
// Param0.
const char* const KIND16 = "float4 outputPos = mul(MVP, vertex.Position); \n\t\t\t\t    return float4(dot(outputPos, Param0),   \n\t\t\t\t\t              dot(outputPos, Param1),   \n\t\t\t\t\t\t\t\t  dot(outputPos, Param2),   \n\t\t\t\t\t\t\t\t  dot(outputPos, Param3));  \n";
const char* const KIND17 = "return float4(dot(vertex.Normal, Param0),  \n\t\t\t\t                  dot(vertex.Normal, Param1),  \n\t\t\t\t\t\t\t\t  dot(vertex.Normal, Param2),  \n\t\t\t\t\t\t\t\t  dot(vertex.Normal, Param3)); \n";
const char* const KIND18 = "return float4(dot(vertex.Normal, Param0),  \n\t\t\t\t                  dot(vertex.Normal, Param1),  \n\t\t\t\t\t\t\t\t  0.f,                         \n\t\t\t\t\t\t\t\t  0.f);                        \n";
// Maps a dot product of -1, 0 or 1 to 0, 0.5 or 1, so that the result fits inside a texture.
const char* const KIND19 = "return float4(0.5 * dot(vertex.Normal, Param0) + 0.5,  \n\t\t\t\t                  0.5 * dot(vertex.Normal, Param1) + 0.5,  \n\t\t\t\t\t\t\t\t  0.f,                         \n\t\t\t\t\t\t\t\t  0.f);                        \n";
const char* const KIND20 = "float3 I = normalize(vertex.Position - toVector3(Param1)); \n\t\t\t\t    float3 IdotN = dot(I, vertex.Normal); \n\t\t\t\t\tfloat neta = Param0.y; \n\t\t\t\t\tfloat T = IdotN * IdotN; \n\t\t\t\t\tT = - Param0.z * T + Param0.w; \n\t\t\t\t\tT = sqrt(T); \n\t\t\t\t\tfloat3 k = neta * IdotN + T; \n\t\t\t\t\tfloat3 R = normalize(neta * I - k * vertex.Normal); \n\t\t\t\t\treturn float4(dot(R, toVector3(Param2)), dot(R, toVector3(Param3)), dot(R, toVector3(Param4)), 0.f); ";
const char* const KIND21 = "float3 r = reflect(normalize(vertex.Position - toVector3(Param0)), vertex.Normal); \n\t\t\t\t\treturn float4(dot(r, Param1), dot(r, Param2), dot(r, Param3), 0.f);";
// One generator yields one axis; three of them, with matrix rows 0 to 2 as Param0, make up the
// whole tangent frame.
const char* const KIND22 = "float3 B = cross(vertex.Normal, vertex.Tangent); \n\t\t\t\t    return float4(dot(vertex.Tangent, Param0), dot(B, Param0), dot(vertex.Normal, Param0), 0.f);";
const char* const KIND23 = "float4 L = toVector4(toVector3(Param0) - vertex.Position); \n\t\t\t\t    return float4(dot(L, Param1),  dot(L, Param2), dot(L, Param3), 0.f);";
// With Param4 = (1, 0.5, 0.5, 0.5), dividing by the returned w gives (0.5 v.x / v.w + 0.5, 0.5 -
// 0.5 v.y / v.w): the left edge of the screen is 0, the right edge 1, and the top edge 0.
const char* const KIND24 = "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param3)); \n\t\t\t\t  return float4(Param4.y * v.x + v.w * Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x);";
const char* const KIND26 = "float3 B = cross(vertex.Normal, vertex.Tangent); \n\t\t\t\t    return float4(dot(Param1.x * vertex.Tangent, Param0), dot(Param1.x * B, Param0), dot(vertex.Normal, Param0), 0.f);";
const char* const KIND27 = "return normalize(vertex.Position);";
const char* const KIND29 = "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    float3 V = normalize(toVector3(Param1 - vertex.Position));                  \n\t\t\t\t\tfloat3 H = normalize(L + V);\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t\treturn toVector4(H); \n";
// Kind 24 plus a shift along the normal. The shift is multiplied by proj.w so that the later
// division leaves exactly dot(normal, Param5), whatever the distance; y has the opposite sign
// because it is already flipped.
const char* const KIND30 = "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param3)); \n\t\t\t\t    float4 proj = float4(Param4.y * v.x + v.w * Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x); \n\t\t\t\t\tproj.x = proj.x - dot(vertex.Normal, Param5) * proj.w; \n\t\t\t\t\tproj.y = proj.y + dot(vertex.Normal, Param6) * proj.w; \n\t\t\t\t\treturn proj; \n\t\t\t\t  ";
const char* const KIND31 = "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    float3 V = normalize(toVector3(Param1 - vertex.Position));                  \n\t\t\t\t\tfloat3 H = normalize(L + V);\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t\treturn float4(dot(L, vertex.Normal), dot(H, vertex.Normal), 0, 1); \n";
const char* const KIND32 = "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t      dot(vertex.Position, Param1), \n\t\t\t\t\t\t\t\t\t  dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t  1); \n\t\t\t\t    return float4(dot(v, Param3), 0, 0, 1);";
const char* const KIND33 = "return float4(0, dot(vertex.Position, Param0), 0, 1);";
const char* const KIND34 = "return float4(mul(MVP, vertex.Position).z * Param0.x, 0, 0, 1);";
const char* const KIND35 = "return toVector4(cross(vertex.Normal, vertex.Tangent)); \n";

// The position in this table is the kind number that generators store, so a new entry belongs at
// the end, together with a larger KIND_COUNT. With too few entries the last ones would be null,
// and getCode would assign a null pointer to a string.
const char* const BODIES[CTexCoordGenStd::KIND_COUNT] = {
    KIND0,
    KIND1,
    KIND2,
    KIND3,
    KIND4,
    KIND5,
    KIND6,
    KIND7,
    KIND8,
    KIND9,
    KIND10,
    KIND11,
    KIND12,
    KIND13,
    KIND14,
    KIND15,
    KIND16,
    KIND17,
    KIND18,
    KIND19,
    KIND20,
    KIND21,
    KIND22,
    KIND23,
    KIND24,
    KIND3, // 25: the body of kind 3
    KIND26,
    KIND27,
    KIND4, // 28: the body of kind 4
    KIND29,
    KIND30,
    KIND31,
    KIND32,
    KIND33,
    KIND34,
    KIND35,
};
// clang-format on

// What follows "vertex." in a body, and the input it reads; tested in order,
// the first match wins.
struct CInputName
{
    const char* name;
    uint32_t bit;
};
// Shifting VERTEX_INPUT_TEXCOORD0 relies on the bits of the sets following one another. A name
// that is not listed adds no bit.
const CInputName INPUT_NAMES[] = {
    {"Position", VERTEX_INPUT_POSITION},        {"Normal", VERTEX_INPUT_NORMAL},
    {"Tangent", VERTEX_INPUT_TANGENT},          {"TexCoord0", VERTEX_INPUT_TEXCOORD0},
    {"TexCoord1", VERTEX_INPUT_TEXCOORD0 << 1}, {"TexCoord2", VERTEX_INPUT_TEXCOORD0 << 2},
    {"TexCoord3", VERTEX_INPUT_TEXCOORD0 << 3}, {"TexCoord4", VERTEX_INPUT_TEXCOORD0 << 4},
    {"TexCoord5", VERTEX_INPUT_TEXCOORD0 << 5}, {"TexCoord6", VERTEX_INPUT_TEXCOORD0 << 6},
};

bool sameParam(const CShaderParam* a, const CShaderParam* b)
{
    if (!a || !b)
        return a == b;
    return a == b || b->isEqual(*a);
}
} // namespace

CTexCoordGen::~CTexCoordGen()
{
    matrixParam = nullptr;
    params.clear();
}

void CTexCoordGen::serial(Util::IMStream& stream)
{
    // The order of these calls is the stored layout, so reordering them would break the reading of
    // existing data.
    stream.serialTag(SERIAL_TAG);
    stream.serialVector(params);
    stream.serialPtr(matrixParam);
    stream.serial(projective);
}

uint32_t CTexCoordGen::getVertexInputs(const CVertexStreamSetup& setup, int firstTexCoordSet) const
{
    // A parameter taken from a vertex stream brings an expression of its own, which may read
    // further inputs, so it is appended before the search.
    std::string text;
    getCode(text);
    for (const Util::CSmartPtr<CShaderParam>& param : params)
        if (param && param->isVertexStreamValue(setup))
            text += param->getVertexStreamExpression(setup, firstTexCoordSet);

    static const char VERTEX[] = "vertex.";
    uint32_t inputs = 0;
    for (size_t at = text.find(VERTEX); at != std::string::npos; at = text.find(VERTEX, at + 1))
    {
        // sizeof counts the terminating zero, hence the - 1. In "return vertex.Position;" the
        // match is at 7 and the name starts at 14.
        const size_t after = at + sizeof VERTEX - 1;
        for (const CInputName& input : INPUT_NAMES)
            if (text.compare(after, std::strlen(input.name), input.name) == 0)
            {
                inputs |= input.bit;
                break;
            }
    }
    return inputs;
}

bool CTexCoordGen::isEqual(const CTexCoordGen& other, bool ps20) const
{
    if (&other == this)
        return true;
    // With ps20 the projective flag is ignored. The size check must come before the loop, which
    // indexes both lists by the same i.
    if ((!ps20 && projective != other.projective) || params.size() != other.params.size())
        return false;
    std::string mine, theirs;
    // Comparing text and not kinds makes kinds 3 and 25 equal when their parameters are.
    getCode(mine);
    other.getCode(theirs);
    if (mine != theirs)
        return false;
    for (size_t i = 0; i < params.size(); ++i)
        if (!sameParam(params[i].get(), other.params[i].get()))
            return false;
    return sameParam(matrixParam.get(), other.matrixParam.get());
}

void CTexCoordGen::addConstantRows(const Util::CMatrix4& m)
{
    // The rows are appended, so for a body that reads them from Param0 the list must be empty
    // beforehand.
    for (int r = 0; r < 4; ++r)
        params.push_back(new CShaderParamConstant(Util::CVector4(m(r, 0), m(r, 1), m(r, 2), m(r, 3))));
}

void CTexCoordGenStd::getCode(std::string& code) const
{
    // An unknown kind leaves `code` as the caller passed it.
    if (kind < 0 || kind >= KIND_COUNT)
        return;
    code = BODIES[kind];
    // Only these two bodies hold %d: kind 1 with index 2 gives "return
    // toVector4(vertex.TexCoord2);". In another body find would fail and replace would throw, so a
    // new body with %d has to be added to this test.
    if (kind == 1 || kind == 11)
        code.replace(code.find("%d"), 2, std::to_string(index));
}

CTexCoordGen* CTexCoordGenStd::clone() const
{
    CTexCoordGenStd* copy = new CTexCoordGenStd(kind, index);
    if (matrixParam)
        copy->matrixParam = matrixParam->clone();
    cloneParamList(params, copy->params);
    return copy;
}
} // namespace SL
