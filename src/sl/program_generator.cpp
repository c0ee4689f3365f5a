// HLSL generation from shade trees: collection and numbering of the tree's
// generators, parameters and textures, the vertex and pixel program texts,
// their compiles through the device layer and the filling of a pass.
//
// Determinism: containers keyed by object identity are only looked up, never
// iterated while text is written; every list that drives text is in tree
// order.
#include "sl/shader_build.h"

#include "driver3d/driver.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/vertex_format.h"
#include "sl/code_gen_state.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/log.h"
#include "util/text_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace SL
{
namespace
{
// ---- collection and numbering

struct CTreeLists
{
    std::vector<CNode*> nodes; // pre-order, each node once
    bool colour0 = false, colour1 = false;
    // The raw lists hold borrowed pointers in tree order, duplicates included; number() folds
    // equal entries later. Generators contribute to the vertex program, node parameters and
    // textures to the pixel program.
    std::vector<CTexCoordGen*> rawGenerators;
    std::vector<CShaderParam*> rawVertexParams;
    std::vector<CShaderParam*> rawPixelParams;
    std::vector<CShaderTexture*> rawTextures;
};

// Pre-order, each node where it is first met. The inputs of a node met
// again were all met below its first meeting, so the walk does not go down
// again; it keeps its own stack.
std::vector<CNode*> collectNodes(CNode* root)
{
    std::vector<CNode*> nodes;
    std::set<const CNode*> seen;
    std::vector<std::pair<CNode*, size_t>> path; // a node and its next input
    if (root && seen.insert(root).second)
    {
        nodes.push_back(root);
        path.emplace_back(root, 0);
    }
    while (!path.empty())
    {
        CNode* node = path.back().first;
        // The index is advanced in place and both values are copied out first, because the
        // emplace_back below may move the stack's storage. A root with inputs A and B, where A
        // also uses B, gives root, A, B.
        const size_t next = path.back().second++;
        if (next >= node->inputs.size())
        {
            path.pop_back();
            continue;
        }
        CNode* input = node->inputs[next].node.get();
        if (input && seen.insert(input).second)
        {
            nodes.push_back(input);
            path.emplace_back(input, 0);
        }
    }
    return nodes;
}

CTreeLists collectTree(CNode* root)
{
    CTreeLists lists;
    lists.nodes = collectNodes(root);
    for (CNode* n : lists.nodes)
    {
        lists.colour0 |= n->kind == NODE_VERTEX_COLOR0;
        lists.colour1 |= n->kind == NODE_VERTEX_COLOR1;
        if (n->generator)
            lists.rawGenerators.push_back(n->generator.get());
        for (auto& p : n->params)
            if (p)
                lists.rawPixelParams.push_back(p.get());
        if (n->texture)
            lists.rawTextures.push_back(n->texture.get());
    }
    // Generator parameters come in a second pass, each generator's own list first and its matrix
    // after it. This order fixes the Param numbers of the vertex program.
    for (CTexCoordGen* gen : lists.rawGenerators)
    {
        for (auto& p : gen->params)
            if (p)
                lists.rawVertexParams.push_back(p.get());
        if (gen->matrixParam)
            lists.rawVertexParams.push_back(gen->matrixParam.get());
    }
    return lists;
}

std::string classNameOf(const CTexCoordGen* g)
{
    return g->getClassName();
}
std::string classNameOf(const CShaderParam* p)
{
    return p->getClassName();
}
std::string classNameOf(const CShaderTexture* t)
{
    return t->getClassName();
}

// Distinct entries in first-occurrence order and the index of every raw entry.
template <class T, class Equal>
void number(const std::vector<T*>& raw, Equal equal, std::vector<T*>& distinct,
            std::map<const T*, int>& index)
{
    // The first match wins, and the pointer test comes first so that an object met twice is not
    // compared with itself. For raw entries A, B, A', C with A' equal to A, distinct becomes A, B,
    // C and the index maps A to 0, B to 1, A' to 0 and C to 2.
    for (T* entry : raw)
    {
        int found = -1;
        for (size_t i = 0; i < distinct.size() && found < 0; ++i)
            if (distinct[i] == entry || equal(*entry, *distinct[i]))
                found = int(i);
        if (found < 0)
        {
            distinct.push_back(entry);
            found = int(distinct.size()) - 1;
        }
        else if (classNameOf(entry) != classNameOf(distinct[size_t(found)]))
            Util::debugPrintf("Equality between 2 objects with different classes : %s, %s",
                              classNameOf(entry).c_str(), classNameOf(distinct[size_t(found)]).c_str());
        // Every raw pointer gets an entry, also those folded into another object, since the code
        // writers look up the pointer their own node holds.
        index[entry] = found;
    }
}

// The numbering one pair of programs is written from: `state` leads from an object to its number,
// and the vectors lead back from a number to the object that represents it. The pointers are
// borrowed, so the tree has to outlive this.
struct CNumbering
{
    CTreeLists lists;
    CCodeGenState state;
    std::vector<CTexCoordGen*> generators;
    std::vector<CShaderParam*> vertexParams;
    std::vector<CShaderParam*> pixelParams;
    std::vector<CShaderTexture*> textures;
};

CNumbering numberTree(CNode* root, bool ps20)
{
    // Two generators may be equal under one pixel profile and not under the other, as isEqual
    // takes the flag; texts for ps_2_0 and ps_1_4 therefore each need their own numbering.
    CNumbering n;
    n.lists = collectTree(root);
    n.state.ps20 = ps20;
    // `a` is the raw entry, `b` the distinct entry it is compared with.
    number(
        n.lists.rawGenerators,
        [ps20](const CTexCoordGen& a, const CTexCoordGen& b) { return a.isEqual(b, ps20); }, n.generators,
        n.state.generators);
    auto sameParam = [](const CShaderParam& a, const CShaderParam& b) { return a.isEqual(b); };
    number(n.lists.rawVertexParams, sameParam, n.vertexParams, n.state.vertexParams);
    number(n.lists.rawPixelParams, sameParam, n.pixelParams, n.state.pixelParams);
    number(
        n.lists.rawTextures, [](const CShaderTexture& a, const CShaderTexture& b) { return a.isEqual(b); },
        n.textures, n.state.textures);
    return n;
}

// ---- the size of the pixel expression

// The pixel program writes the tree as one expression, each node inside the
// code of the node that uses it and written again at each use. The compiler
// refuses expressions nested past its bound (1024 levels; it counts brackets
// and signs). Counted here more coarsely (a bracket is two levels, a name
// beside it one), a node adds the levels of its own code (getKindCode and
// the modifiers of CNode::getCode) and its use at most 6 more
// (CNodeInput::getCode's two conversions); a tree whose deepest path adds up
// to more than the bound less the program around the expression is refused
// before it is written, and so is one whose shared nodes would be written out
// past reason: each node written is a call of a helper (and up to two
// conversions) that the compiler writes in, and the compiler's budget allows
// 2,048 calls and 1,024 branches a program (platform/README.md, "Shader
// limits"): the largest tree written stays within it (the demo's largest
// trees write under 300 nodes).
const int MAX_EXPRESSION_LEVELS = 1000;
const int INPUT_LEVELS = 6;
const uint64_t MAX_WRITTEN_NODES = 512;

int nodeLevels(const CNode& n)
{
    // Sums the levels the node's own text adds, its inputs apart; the modifiers mirror those of
    // CNode::getCode and have to change with them. A saturated rgb texture node with biasX2 counts
    // 6 + 3 + 3 + 3 = 15.
    int levels = 0;
    switch (n.kind)
    {
    case NODE_PARAM:
        levels = 1; // Param<n>
        break;
    case NODE_SINGLE:
        levels = 2; // (x)
        break;
    case NODE_OPERATOR:
    case NODE_VERTEX_COLOR0:
    case NODE_VERTEX_COLOR1:
        levels = 3; // op(x, ...), input.VertexColor0
        break;
    case NODE_TEXTURE:
    case NODE_TEX_LOOKUP:
    case NODE_TEX_LOOKUP_PROJ:
    case NODE_COMBINE:
        levels = 6; // tex2D(Sampler<n>, input.TexCoord<n>), toSeparateAlpha(toFloat3(toFloat3(x)), ...)
        break;
    case NODE_INTERPOLANT:
        levels = 12; // (toFloat4(input.TexCoord<n>) / input.TexCoord<n>.z)
        break;
    default:
        break;
    }
    if (n.scale > 0)
        levels += 4; // (1.f / 8.f) * x
    if (n.biasX2)
        levels += 3;
    if (n.negate)
        levels += 1;
    if (n.complement)
        levels += 6; // (1 - (x))
    if (n.saturate)
        levels += 3;
    if (n.valueType == VALUE_RGBA || n.valueType == VALUE_RGB)
        levels += 3; // toFloat4(x)
    return levels;
}

struct CTreeSize
{
    int levels = 0;       // expression levels of the deepest path
    uint64_t written = 0; // nodes written, a shared node at each use
};

// Measured with a stack of its own, and given up past either bound: the
// tree may come from a script and be of any depth (or, through a script's
// mistake, loop back on itself).
CTreeSize measureTree(CNode* root)
{
    // This is 1000 / 6 + 1 = 167 nodes. A path of 168 has 167 inputs on it, which alone cost 1002
    // levels, so it can be given up without measuring its nodes. This also ends the walk on a
    // loop, whose nodes never get finished and keep lengthening the path.
    const size_t deepestPath = size_t(MAX_EXPRESSION_LEVELS / INPUT_LEVELS) + 1;
    std::map<const CNode*, CTreeSize> measured;
    std::vector<std::pair<CNode*, size_t>> path; // a node and its next input
    if (root)
        path.emplace_back(root, 0);
    while (!path.empty())
    {
        // The result carries a level count of 1001, so isWritable refuses it and compile reports
        // the tree as too deep rather than too large.
        if (path.size() > deepestPath)
            return {MAX_EXPRESSION_LEVELS + 1, 0};
        CNode* node = path.back().first;
        const size_t next = path.back().second++;
        if (next < node->inputs.size())
        {
            CNode* input = node->inputs[next].node.get();
            // A node already measured is not walked again, so the time stays in step with the
            // number of links even where the written size doubles at each step.
            if (input && !measured.count(input))
                path.emplace_back(input, 0);
            continue;
        }
        // All inputs have been measured by now. `written` adds up per use: in a chain where each
        // node uses the next one twice, 9 nodes give 511, which is accepted, and 10 would give
        // 1023, stored as 513. Stopping the sum there keeps it from overflowing, however often it
        // doubles.
        CTreeSize size{0, 1};
        for (const CNodeInput& input : node->inputs)
            if (input.node)
            {
                const CTreeSize& in = measured[input.node.get()];
                size.levels = std::max(size.levels, in.levels + INPUT_LEVELS);
                size.written = std::min(size.written + in.written, MAX_WRITTEN_NODES + 1);
            }
        size.levels += nodeLevels(*node);
        measured[node] = size;
        path.pop_back();
    }
    return root ? measured[root] : CTreeSize();
}

// Whether the tree is written at all: one past either bound is drawn with
// the complex-shader tree instead.
bool isWritable(const CTreeSize& size)
{
    return size.levels <= MAX_EXPRESSION_LEVELS && size.written <= MAX_WRITTEN_NODES;
}

// ---- vertex program

std::string fmt(const char* format, int a)
{
    // The result is cut at 255 characters, so callers append names and generated code as strings
    // and use this only for short numbered lines.
    char text[256];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

std::string fmt(const char* format, int a, int b)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string fmt(const char* format, int a, int b, int c)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

const char* typeName(int rows)
{
    switch (rows)
    {
    case 1:
        return "float4";
    case 2:
        return "float2x4";
    case 3:
        return "float3x4";
    case 4:
        return "float4x4";
    default:
        return "";
    }
}

uint32_t vertexInputMask(const CNumbering& n, const CShaderBuildOptions& options)
{
    // The union over the distinct generators decides which vertex inputs the program declares.
    // vertexInputs returns the same mask, so it has to be asked with the options the program is
    // built with.
    uint32_t mask = 0;
    for (CTexCoordGen* gen : n.generators)
        mask |= gen->getVertexInputs(options.vertexStreamSetup, options.firstTexCoordSet);
    return mask;
}

// Goes into both programs: the vertex main returns this structure and the pixel main takes it.
// Both texts must be given the same numbering and fog flag, or the interpolants would no longer
// line up. Each distinct generator has one TEXCOORD, under the number CNode writes after
// `input.TexCoord`.
std::string outputStructure(const CNumbering& n, bool fog)
{
    std::string s = "struct VS_OUTPUT\n{\n    float4 Position  : POSITION;\n";
    if (fog)
        s += "    float\tFog  : FOG;\n";
    for (size_t i = 0; i < n.generators.size(); ++i)
        s += fmt("    float4 TexCoord%d : TEXCOORD%d; \n", int(i), int(i));
    if (n.lists.colour0)
        s += "    float4 VertexColor0  : COLOR0;\n";
    if (n.lists.colour1)
        s += "    float4 VertexColor1  : COLOR1;\n";
    return s + "};\n";
}

std::string vertexHeader(const CNumbering& n, bool fog, const CShaderBuildOptions& options)
{
    std::string s = "#pragma pack_matrix (row_major) \nfloat4x4 MVP; \n";
    for (const auto& named : options.preShaderParams)
    {
        unsigned ignored = 0;
        // A name such as Param3 could collide with the numbered parameters declared below. It is
        // only reported; the declaration is written all the same.
        if (Util::startsWith(named.first.c_str(), "Param") &&
            Util::parseUInt(Util::startsWith(named.first.c_str(), "Param"), ignored))
            Util::debugPrintf("Invalid pre shader param name : %s, should not be names Param#",
                              named.first.c_str());
        const CShaderParam* p = named.second.get();
        // A null parameter is declared as one row without an array. Three rows with an array size
        // of 60 and the name Bones give `float3x4 Bones[60];`.
        const int rows = p ? p->getNumRows() : 1, maxCount = p ? p->getMaxArraySize() : 1;
        s += fmt("float%ux4 ", rows) + named.first + (maxCount > 1 ? fmt("[%u];", maxCount) : ";") + "\n";
    }
    if (fog)
        s += "float4 FogGradient; \n";
    // Values taken from the vertex stream get no constant, and their numbers stay unused, so the
    // declared names may have gaps. rewriteGeneratorCode makes the same test and must agree with
    // this one, or it would name an undeclared constant.
    for (size_t i = 0; i < n.vertexParams.size(); ++i)
        if (!n.vertexParams[i]->isVertexStreamValue(options.vertexStreamSetup))
            s += typeName(n.vertexParams[i]->getNumRows()) + fmt(" Param%d;\n", int(i));
    return s;
}

// The same inputs written three ways: fields of VS_INPUT, arguments of main, and the assignments
// that copy one to the other. An input that generators are to read needs a line in each.
struct CInputPieces
{
    std::string structure, head, copies;
};

CInputPieces inputPieces(const CNumbering& n, uint32_t mask, const CShaderBuildOptions& options)
{
    CInputPieces p;
    p.structure = "struct VS_INPUT \n{\n";
    p.head = "VS_OUTPUT main( \n";
    p.copies = " VS_INPUT vertex;\n";
    p.head += "float4 position : POSITION\n";
    p.structure += "    float4 Position;\n";
    p.copies += "vertex.Position = position;\n";
    // Colours get no VS_INPUT field: the end of main copies the argument straight to the output.
    if (n.lists.colour0)
        p.head += ", float4 vertexColor0 : COLOR0\n";
    if (n.lists.colour1)
        p.head += ", float4 vertexColor1 : COLOR1\n";
    if (mask & VERTEX_INPUT_NORMAL)
    {
        p.head += ", float3 normal : NORMAL \n";
        p.structure += "    float3 Normal;\n";
        p.copies += "vertex.Normal = normal;\n";
    }
    if (options.skinning)
    {
        p.head += ", int4 skinPalette : BLENDINDICES \n";
        p.structure += "    int4 SkinPalette;\n";
        p.copies += "vertex.SkinPalette = skinPalette;\n";
        p.head += ", float3 skinWeight : BLENDWEIGHT \n";
        p.structure += "    float3 SkinWeight;\n";
        p.copies += "vertex.SkinWeight = skinWeight;\n";
    }
    // The tangent uses TEXCOORD0, so with tangents a texture set numbered 0 would claim the same
    // semantic.
    if (mask & VERTEX_INPUT_TANGENT)
    {
        p.head += ", float3 tangent : TEXCOORD0 \n";
        p.structure += "    float3 Tangent;\n";
        p.copies += "vertex.Tangent = tangent;\n";
    }
    const uint32_t sets = Driver3D::getNumTexCoordSets(options.texCoordFormat);
    for (int i = 0; i < 7; ++i)
    {
        if (!(mask & (VERTEX_INPUT_TEXCOORD0 << i)))
            continue;
        // `i` is the number the generators use, `set` the one in the vertex stream. With
        // firstTexCoordSet 1 and a three-component set, i = 0 gives the argument `float3 texCoord0
        // : TEXCOORD1` and the field TexCoord0. A set the format lacks is declared float2.
        const int set = options.firstTexCoordSet + i;
        const std::string type =
            set >= 0 && uint32_t(set) < sets
                ? fmt("float%d", int(Driver3D::getTexCoordDim(uint32_t(set), options.texCoordFormat)))
                : std::string("float2");
        p.head += ", " + type + fmt(" texCoord%d : TEXCOORD%d \n", i, set);
        p.structure += "   " + type + fmt(" TexCoord%d;\n", i);
        p.copies += fmt("vertex.TexCoord%d = texCoord%d;\n", i, i);
    }
    p.head += "\n)\n{\n";
    p.structure += "};\n";
    return p;
}

// The toVector4 overloads let a matrix of two, three or four rows fill a float4 interpolant: three
// rows end with w = 0, two rows with z = 0 and w = 1.
const char* const CONVERSIONS = "float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); } \n"
                                "float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 1);  } \n"
                                "float4 toVector4(float4 v) { return v;  } \n"
                                "float3 toVector3(float4 v) { return float3(v.x, v.y, v.z);  } \n"
                                "float4 toPoint4(float3 v) { return float4(v.x, v.y, v.z, 1);  } \n";

// The generator's code with its own "Param<n>" renamed to vertex indices (or
// replaced by vertex-stream expressions).
std::string rewriteGeneratorCode(const CTexCoordGen& gen, const CNumbering& n,
                                 const CShaderBuildOptions& options)
{
    // A generator numbers its parameters from 0 within its own list, while the program uses one
    // numbering for all. If own parameter 1 is vertex parameter 5, `Param1` becomes `Param5`.
    // Output goes to a separate string and is not scanned again, so a renamed parameter cannot be
    // renamed twice.
    std::string code;
    gen.getCode(code);
    std::string out;
    size_t at = 0;
    while (true)
    {
        const size_t found = code.find("Param", at);
        if (found == std::string::npos)
        {
            out.append(code, at, std::string::npos);
            break;
        }
        out.append(code, at, found - at);
        const size_t digits = found + 5;
        size_t end = digits;
        while (end < code.size() && std::isdigit(static_cast<unsigned char>(code[end])))
            ++end;
        if (end == digits)
        {
            out += "Param";
            at = digits;
            continue;
        }
        const unsigned own = unsigned(std::stoul(code.substr(digits, end - digits)));
        const CShaderParam* param = own < gen.params.size() ? gen.params[own].get() : nullptr;
        const int m = CCodeGenState::indexOf(n.state.vertexParams, param);
        if (m >= 0 && n.vertexParams[size_t(m)]->isVertexStreamValue(options.vertexStreamSetup))
            out += n.vertexParams[size_t(m)]->getVertexStreamExpression(options.vertexStreamSetup,
                                                                        options.firstTexCoordSet);
        else
            out += "Param" + std::to_string(m);
        at = end;
    }
    return out;
}

std::string vertexProgram(const CNumbering& n, bool fog, const CShaderBuildOptions& options)
{
    const uint32_t mask = vertexInputMask(n, options);
    const CInputPieces inputs = inputPieces(n, mask, options);
    std::string functions, lines;
    for (size_t k = 0; k < n.generators.size(); ++k)
    {
        const CTexCoordGen& gen = *n.generators[k];
        functions += fmt("float4 f%d(VS_INPUT vertex)\n", int(k)) + "{\n" + "   " +
                     rewriteGeneratorCode(gen, n, options) + "\n}\n";
        // A generator with a matrix returns the vector to transform; mul gives as many components
        // as the matrix has rows, and toVector4 fills up the rest.
        if (gen.matrixParam)
            lines += fmt("output.TexCoord%d = toVector4(mul(Param%d,  f%d(vertex)));\n", int(k),
                         CCodeGenState::indexOf(n.state.vertexParams, gen.matrixParam.get()), int(k));
        else
            lines += fmt("output.TexCoord%d = f%d(vertex);\n", int(k), int(k));
    }
    // Pre-shader code runs after the inputs are copied into `vertex` and before anything reads it,
    // so what it changes there reaches both the generators' functions and the position.
    std::string body = options.preShaderCode + "\nVS_OUTPUT output; \n" + lines +
                       "output.Position = mul(MVP, vertex.Position);\n";
    // Fog is taken from the transformed position, so this line has to follow the one that writes
    // output.Position.
    if (fog)
        body += "output.Fog = dot(output.Position, FogGradient);\n";
    if (n.lists.colour0)
        body += "output.VertexColor0 = vertexColor0;\n";
    if (n.lists.colour1)
        body += "output.VertexColor1 = vertexColor1;\n";
    body += "return output;\n}\n";
    return vertexHeader(n, fog, options) + outputStructure(n, fog) + inputs.structure + CONVERSIONS +
           functions + inputs.head + inputs.copies + body;
}

// ---- pixel program

const char* const PS_OUTPUT_TEXT =
    "struct PS_OUTPUT            \n\t\t\t    {                           \n\t\t\t\t    "
    "float4 color : COLOR0;  \n\t\t\t\t};                          \n";

// clang-format off
const char* const PRELUDE[] = {
    "float4 toSeparateAlpha(float3 rgb, float alpha) { return float4(rgb.x, rgb.y, rgb.z, alpha);  } \n",
    "float3 add(const float3 arg0, const float3 arg1) { return arg0 + arg1; } \n",
    "float3 mul(const float3 arg0, const float3 arg1) { return arg0 * arg1; } \n",
    "float3 sub(const float3 arg0, const float3 arg1) { return arg0 - arg1; } \n",
    "float3 mad(const float3 arg0, const float3 arg1, float3 arg2) { return arg0 * arg1 + arg2; } \n",
    "float4 add(const float4 arg0, const float4 arg1) { return arg0 + arg1; } \n",
    "float4 mul(const float4 arg0, const float4 arg1) { return arg0 * arg1; } \n",
    "float4 sub(const float4 arg0, const float4 arg1) { return arg0 - arg1; } \n",
    "float4 mad(const float4 arg0, const float4 arg1, float4 arg2) { return arg0 * arg1 + arg2; } \n",
    "float add(const float arg0, const float arg1) { return arg0 + arg1; } \n",
    "float mul(const float arg0, const float arg1) { return arg0 * arg1; } \n",
    "float sub(const float arg0, const float arg1) { return arg0 - arg1; } \n",
    "float mad(const float arg0, const float arg1, float arg2) { return arg0 * arg1 + arg2; } \n",
    "float cmp(const float arg0, const float arg1, float arg2) { return arg0 >= 0 ? arg1 : arg2; } \n",
    "float3 cmp(const float arg0, const float3 arg1, float3 arg2) { return arg0 >= 0 ? arg1 : arg2; } \n",
    "float4 cmp(const float arg0, const float4 arg1, float4 arg2) { return arg0 >= 0 ? arg1 : arg2; } \n",
    "float cmp(const float3 arg0, const float arg1, float arg2) { return float3(arg0.x >= 0 ? arg1 : arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2); } \n",
    "float3 cmp(const float3 arg0, const float3 arg1, float3 arg2) { return float3(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } \n",
    "float3 cmp(const float3 arg0, const float4 arg1, float4 arg2) { return float3(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } \n",
    "float4 cmp(const float4 arg0, const float arg1, float arg2) { return float4(arg0.x >= 0 ? arg1 : arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2, arg0.w>= 0 ? arg1 : arg2); } \n",
    "float4 cmp(const float4 arg0, const float4 arg1, float4 arg2) { return float4(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z, arg0.w>= 0 ? arg1.w : arg2.w); } \n",
    "float2 toFloat2(const float3 v) { return float2(v.x, v.y); } \n",
    "float2 toFloat2(const float4 v) { return float2(v.x, v.y); } \n",
    "float3 toFloat3(const float4 v) { return float3(v.x, v.y, v.z); } \n",
    "float3 toFloat3(const float3 v) { return v; }; \n",
    "float3 toFloat3(const float v) { return float3(v, v, v); } \n",
    "float4 toFloat4(const float4 v) { return v; }; \n",
    "float4 toFloat4(const float3 v) { return float4(v.x, v.y, v.z, 1); } \n",
    "float4 toFloat4(const float v) { return float4(v, v, v, 1); } \n",
    "float4 biasX2(const float4 v) { return 2 * (v - 0.5); } \n",
    "float3 biasX2(const float3 v) { return 2 * (v - 0.5); } \n",
};
// clang-format on

std::string pixelProgram(CNode* root, const CNumbering& n, bool fog, const CShaderBuildOptions& options)
{
    std::string s = outputStructure(n, fog) + PS_OUTPUT_TEXT;
    for (size_t j = 0; j < n.pixelParams.size(); ++j)
        s += typeName(n.pixelParams[j]->getNumRows()) + fmt(" Param%d;\n", int(j));
    for (size_t j = 0; j < n.textures.size(); ++j)
    {
        // The sampler's type has to suit the function CNode::getLookupCode picks from the same
        // texture type: tex2D or tex2Dproj, tex3D, or texCUBE.
        switch (n.textures[j]->getTextureType())
        {
        case Driver3D::TEXTURE_2D:
        case Driver3D::TEXTURE_2D_RENDER_TARGET:
            s += fmt("sampler2D Sampler%d;\n", int(j));
            break;
        case Driver3D::TEXTURE_VOLUME:
            s += fmt("sampler3D Sampler%d;\n", int(j));
            break;
        case Driver3D::TEXTURE_CUBE:
        case Driver3D::TEXTURE_CUBE_RENDER_TARGET:
            s += fmt("samplerCUBE Sampler%d;\n", int(j));
            break;
        default:
            break;
        }
    }
    // The arithmetic helpers are overloaded on one, three and four components, and HLSL picks the
    // version by argument type; this is why nodes convert with toFloat3 and toFloat4. Names such
    // as dot, lerp, min, max and normalize are not defined here because HLSL has them built in.
    for (const char* line : PRELUDE)
        s += line;
    s += "PS_OUTPUT main(VS_OUTPUT input) \n { \n";
    s += "PS_OUTPUT output;\n";
    s += "output.color = toFloat4(" + (root ? root->getCode(n.state) : std::string()) + ");\n";
    if (options.alphaFromColor)
        s += "output.color.w = toFloat3(output.color) == float3(0, 0, 0) ? 0 : 1;\n";
    s += "return output;\n";
    s += "} \n";
    return s;
}

// ---- compiling and filling the pass

std::string upper(std::string text)
{
    // The cast keeps bytes above 127 from reaching toupper as negative values, which it does not
    // accept.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Under ps_1_4 a projective interpolant is divided by w in its texcrd.
void rewriteTexcrd(std::string& assembly, const CNumbering& n)
{
    for (size_t k = 0; k < n.generators.size(); ++k)
    {
        if (!n.generators[k]->projective)
            continue;
        // The interpolants arrive in t0, t1 and so on by generator number. For a projective
        // generator 1, `texcrd r0.xyz, t1` becomes `texcrd r0.xy, t1_dw.xyw`; the changed line no
        // longer matches the pattern, so it is not changed again.
        for (size_t at = assembly.find("texcrd r"); at != std::string::npos;
             at = assembly.find("texcrd r", at + 1))
        {
            int reg = 0, coord = 0;
            if (std::sscanf(assembly.c_str() + at, "texcrd r%d.xyz, t%d", &reg, &coord) != 2 ||
                coord != int(k))
                continue;
            // sscanf also accepts other spacing or leading zeros. Rebuilding the text and
            // comparing it exactly makes sure the number of characters replaced is right.
            const std::string from = fmt("texcrd r%d.xyz, t%d", reg, coord);
            if (assembly.compare(at, from.size(), from) != 0)
                continue;
            assembly.replace(at, from.size(), fmt("texcrd r%d.xy, t%d_dw.xyw", reg, coord));
        }
    }
}

// The index N of "<prefix>N" when N names an entry of a list of `count`; -1
// for a name that does not parse or is out of range.
int indexIn(const std::string& name, const char* prefix, size_t count)
{
    const char* digits = Util::startsWith(name.c_str(), prefix);
    unsigned value = 0;
    const char* end = digits ? Util::parseUInt(digits, value) : nullptr;
    // With three textures, Sampler2 gives 2, while Sampler3 and Sampler2x give -1. The range test
    // also keeps the cast to int from seeing a huge value.
    return end && *end == '\0' && value < count ? int(value) : -1;
}

// Connects compiled registers to tree objects by name: the compiler reports constants and samplers
// under the names written in the text, and `n` leads from the number in the name to the object.
// The numbering must be the one the texts were written from.
void fillPass(CShaderPass& pass, const Driver3D::CShaderCacheEntry& vertex, const std::string& pixelAssembly,
              const Driver3D::CShaderCacheEntry& pixel, const CNumbering& n,
              const CShaderBuildOptions& options)
{
    pass.vertexShader.setSource(vertex.assembly);
    pass.stateBlock.pixelShader = new Driver3D::CPixelShader(pixelAssembly, false);

    pass.samplerTextures.clear();
    for (const std::string& name : pixel.samplerNames)
    {
        // An unknown name still takes a slot, with no texture, so the later entries keep their
        // positions in the sampler list.
        const int j = indexIn(name, "Sampler", n.textures.size());
        pass.samplerTextures.push_back(j >= 0 ? n.textures[size_t(j)] : nullptr);
    }

    // Stays -1 when the program has no FogGradient, as in the pass without fog.
    pass.fogRegister = -1;
    for (const auto& constant : vertex.constants)
    {
        const int32_t reg = constant.second.first;
        if (constant.first == "MVP")
            pass.mvpRegister = reg;
        else if (constant.first == "FogGradient")
            pass.fogRegister = reg;
        else
        {
            const int m = indexIn(constant.first, "Param", n.vertexParams.size());
            if (m >= 0)
                pass.vertexBindings.emplace_back(n.vertexParams[size_t(m)], reg);
        }
    }
    // Pre-shader parameters are found by their own names, and one the compiled program does not
    // list is left unbound. The pass gets a clone, separate from the object held in the options.
    for (const auto& named : options.preShaderParams)
    {
        auto found = vertex.constants.find(named.first);
        if (found != vertex.constants.end() && named.second)
            pass.vertexBindings.emplace_back(named.second->clone(), found->second.first);
    }
    for (const auto& constant : pixel.constants)
    {
        const int j = indexIn(constant.first, "Param", n.pixelParams.size());
        if (j >= 0)
            pass.pixelBindings.emplace_back(n.pixelParams[size_t(j)], constant.second.first);
    }

    pass.stateBlock.colorWriteMask = options.colorWriteMask;
    pass.stateBlock.enableAlphaTest(options.alphaTest != 0);
    pass.stateBlock.alphaFunc = Driver3D::CMP_GREATEREQUAL;
    pass.stateBlock.alphaRef = options.alphaRef;
}

bool hasAny(const std::string& error, std::initializer_list<const char*> codes)
{
    for (const char* code : codes)
        if (error.find(code) != std::string::npos)
            return true;
    return false;
}

// Runs the whole chain for one pass: measure, number, write and compile the vertex text, then the
// pixel text, then fill the pass. The result is true only when `root` itself was compiled; a pass
// that ends up with the complex-shader tree returns false and is told apart by pass.origin.
bool compile(CNode* root, CShaderPass& pass, Driver3D::IDriver* driver, bool fog,
             const CShaderBuildOptions& options, bool maySubstitute)
{
    // The substitute is tried once per pass: if it fails too, it is reported.
    auto substitute = [&]
    {
        Util::CSmartPtr<CNode> complex(buildComplexShadeTree());
        // The inner call marks success as ORIGIN_TREE, so the origin is overwritten afterwards; on
        // failure its ORIGIN_FAILED stays. Passing false for maySubstitute stops the recursion
        // after one step.
        if (compile(complex, pass, driver, fog, options, false))
            pass.origin = CShaderPass::ORIGIN_COMPLEX_TREE;
        return false;
    };
    // Measured first, as numbering compares entries pairwise and CNode::getCode recurses and
    // repeats shared nodes; neither is started on a tree past the bounds.
    const CTreeSize size = measureTree(root);
    if (!isWritable(size))
    {
        const std::string what = options.name.empty() ? std::string("a shader") : options.name;
        if (size.levels > MAX_EXPRESSION_LEVELS)
            Util::debugPrintf("Shade tree of %s is nested too deeply to be written (its expression would be "
                              "more than %d levels deep): drawn with the complex-shader tree",
                              what.c_str(), MAX_EXPRESSION_LEVELS);
        else
            Util::debugPrintf("Shade tree of %s is too large to be written (more than %d nodes written out): "
                              "drawn with the complex-shader tree",
                              what.c_str(), int(MAX_WRITTEN_NODES));
        pass.origin = CShaderPass::ORIGIN_FAILED;
        pass.standInLogged = false;
        return maySubstitute && substitute();
    }
    const CNumbering n = numberTree(root, options.ps20 != 0);
    const std::string pixelProfile = options.ps20 ? "ps_2_0" : "ps_1_4";
    const Driver3D::TDefineList macros = {
        {upper(Driver3D::getDriverTypeName(driver->getCaps().driverType)), "1"},
        {"VS_1_1", "1"},
        {upper(pixelProfile), "1"}};
    std::string error;
    // Captures `error` by reference, so it prints what the latest compile left there, after the
    // full program text.
    auto fail = [&](const std::string& profile, const std::string& text)
    {
        Util::debugPrintf("Shader program failed to compile (%s)", profile.c_str());
        Util::debugPrintf("%s", text.c_str());
        Util::debugPrintf("%s", error.c_str());
        pass.origin = CShaderPass::ORIGIN_FAILED;
        pass.standInLogged = false;
        return false;
    };

    const std::string vertexText = vertexProgram(n, fog, options);
    const Driver3D::CShaderCacheEntry* vertex =
        driver->compileShader(vertexText, false, macros, "vs_1_1", error);
    if (!vertex)
    {
        // Only the listed code leads to the substitute; other errors are logged and fail the pass.
        // In the substitute's own call maySubstitute is false, so there every error is logged.
        if (maySubstitute && hasAny(error, {" error X4502"}))
            return substitute();
        return fail("vs_1_1", vertexText);
    }
    const Driver3D::CShaderCacheEntry vertexResult = *vertex; // the next compile may move the cache

    const std::string pixelText = pixelProgram(root, n, fog, options);
    error.clear();
    const Driver3D::CShaderCacheEntry* pixel =
        driver->compileShader(pixelText, false, macros, pixelProfile, error);
    if (!pixel)
    {
        if (maySubstitute && hasAny(error, {"error X4500", "error X4510", "error X4502", "error X5608",
                                            "error X5500", "error X4507"}))
            return substitute();
        return fail(pixelProfile, pixelText);
    }
    // Copied because rewriteTexcrd edits the text, while the entry belongs to the driver.
    std::string pixelAssembly = pixel->assembly;
    if (!options.ps20)
        rewriteTexcrd(pixelAssembly, n);
    fillPass(pass, vertexResult, pixelAssembly, *pixel, n, options);
    pass.origin = CShaderPass::ORIGIN_TREE;
    pass.standInLogged = false;
    return true;
}
} // namespace

// Both texts come from one numbering, so their VS_OUTPUT structures agree. The size check is done
// by compile and not here: CNode::getCode recurses over the tree as given, which must not loop
// back on itself.
CGeneratedPrograms generatePrograms(CNode* root, bool fog, const CShaderBuildOptions& options)
{
    const CNumbering n = numberTree(root, options.ps20 != 0);
    return {vertexProgram(n, fog, options), pixelProgram(root, n, fog, options)};
}

uint32_t vertexInputs(CNode* root, const CShaderBuildOptions& options)
{
    // A tree that is not written is not numbered either (numbering compares
    // each parameter with the distinct ones before it): its pass gets the
    // complex-shader tree, whose inputs these are.
    if (!isWritable(measureTree(root)))
    {
        Util::CSmartPtr<CNode> complex(buildComplexShadeTree());
        return vertexInputMask(numberTree(complex, options.ps20 != 0), options);
    }
    return vertexInputMask(numberTree(root, options.ps20 != 0), options);
}

bool CNode::compilePass(CNode* root, CShaderPass& pass, Driver3D::IDriver* driver, bool fog,
                        const CShaderBuildOptions& options)
{
    return compile(root, pass, driver, fog, options, true);
}

bool CNode::buildShader(CNode* root, Util::CSmartPtr<CShader>& shader, Driver3D::IDriver* driver,
                        const CShaderBuildOptions& options)
{
    // The smart pointer takes the new object at once, so the caller has it even when a compile
    // fails. Both passes are compiled before the results are joined, since a failure of the first
    // must not keep the second from being filled. A substituted pass also makes the result false.
    CShaderShadeTree* tree = new CShaderShadeTree;
    shader = tree;
    const bool noFog = compilePass(root, tree->passes[CShaderShadeTree::PASS_NO_FOG], driver, false, options);
    const bool withFog = compilePass(root, tree->passes[CShaderShadeTree::PASS_FOG], driver, true, options);
    return noFog && withFog;
}
} // namespace SL
