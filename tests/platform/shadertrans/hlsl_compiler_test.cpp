// The in-process HLSL compiler: the generator's programs compile, constants get
// Direct3D's registers, semantics place inputs and outputs, profile limits give
// the error codes the system falls back on.
#include "shadertrans/hlsl_compiler.h"

#include "bad_texts.h"
#include "shader_budget.h"
#include "generated_hlsl.h"
#include "hlsl_outline.h"
#include "stack_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>

using namespace ShaderTrans;

namespace
{

const std::vector<Macro> generatorMacros = {{"DIRECT3D", "1"}, {"VS_1_1", "1"}, {"PS_2_0", "1"}};

const Constant* findConstant(const Program& p, const std::string& name)
{
    for (const Constant& c : p.constants)
        if (c.name == name)
            return &c;
    return nullptr;
}

Program compileOk(const std::string& src, const std::string& profile)
{
    Program p;
    std::string messages;
    EXPECT_TRUE(compileHlsl(src, "", generatorMacros, "main", profile, p, messages)) << messages << "\n"
                                                                                     << src;
    std::string log;
    EXPECT_TRUE(checkGlsl(p.glsl, p.stage, log)) << log << "\n" << p.glsl;
    return p;
}

// A pixel program whose body holds `statement` on line 6.
std::string deep(const std::string& statement)
{
    return "float4 k;\nfloat f(float x) { return x; }\nfloat4 main() : COLOR\n{\n  float a = 1;\n" +
           statement + "\n  return a;\n}\n";
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(HlslCompiler, WorkedExampleCompilesWithItsConstantsAndSampler)
{
    Program vs = compileOk(GeneratedHlsl::vertexProgram(), "vs_1_1");
    EXPECT_EQ(vs.stage, Stage::Vertex);
    EXPECT_EQ(vs.version, 0xFFFE0101u);
    ASSERT_EQ(vs.constants.size(), 1u);
    const Constant& mvp = vs.constants[0];
    EXPECT_EQ(mvp.name, "MVP");
    EXPECT_EQ(mvp.set, RegisterSet::Float4);
    EXPECT_EQ(mvp.registerIndex, 0u);
    EXPECT_EQ(mvp.registerCount, 4u);
    EXPECT_EQ(mvp.parameterClass, ParameterClass::MatrixRows);
    EXPECT_EQ(vs.floatRegisters, 4u);
    // Inputs by semantic: POSITION and the coordinate set read as TEXCOORD1.
    ASSERT_EQ(vs.inputs.size(), 2u);
    EXPECT_EQ(vs.inputs[0].usage, 0u);
    EXPECT_EQ(vs.inputs[1].usage, 5u);
    EXPECT_EQ(vs.inputs[1].usageIndex, 1u);
    EXPECT_NE(vs.glsl.find("in vec4 lf_in_TEXCOORD1;"), std::string::npos);
    EXPECT_NE(vs.glsl.find("lf_vertexEpilogue();\n}"), std::string::npos);

    Program ps = compileOk(GeneratedHlsl::workedExamplePixelProgram(), "ps_2_0");
    ASSERT_EQ(ps.constants.size(), 2u) << "sorted by name: Param0, Sampler0";
    EXPECT_EQ(ps.constants[0].name, "Param0");
    EXPECT_EQ(ps.constants[0].set, RegisterSet::Float4);
    EXPECT_EQ(ps.constants[0].registerIndex, 0u);
    EXPECT_EQ(ps.constants[0].parameterClass, ParameterClass::Vector);
    EXPECT_EQ(ps.constants[1].name, "Sampler0");
    EXPECT_EQ(ps.constants[1].set, RegisterSet::Sampler);
    EXPECT_EQ(ps.constants[1].registerIndex, 0u);
    EXPECT_EQ(ps.constants[1].type, ParameterType::Sampler2D);
    ASSERT_EQ(ps.samplers.size(), 1u);
    EXPECT_EQ(ps.samplers[0].reg, 0u);
    // The pixel side reads only its coordinate; the unused POSITION input is gone.
    EXPECT_EQ(ps.varyings, std::vector<uint32_t>{VaryingTexCoord0});
    EXPECT_NE(ps.glsl.find("lf_pixelEpilogue("), std::string::npos);
    EXPECT_NE(ps.glsl.find("layout(binding = 0) uniform sampler2D lf_s0;"), std::string::npos);
}

TEST(HlslCompiler, OutputIsDeterministic)
{
    for (int i = 0; i < 2; ++i)
    {
        Program a = compileOk(GeneratedHlsl::workedExamplePixelProgram(), "ps_2_0");
        Program b = compileOk(GeneratedHlsl::workedExamplePixelProgram(), "ps_2_0");
        EXPECT_EQ(makeContainer(a), makeContainer(b));
    }
}

TEST(HlslCompiler, UnusedConstantsAndSamplersAreAbsent)
{
    std::string decl = "float4 Unused0;\nsampler2D SamplerUnused;\nfloat4 Param0;\nsampler2D Sampler0;\n"
                       "float4x4 UnusedMatrix;\n";
    std::string expr = "\ntoFloat4(mul(tex2D(Sampler0, input.TexCoord0), Param0))\n";
    Program ps = compileOk(GeneratedHlsl::pixelProgram(decl, expr), "ps_2_0");
    EXPECT_EQ(findConstant(ps, "Unused0"), nullptr);
    EXPECT_EQ(findConstant(ps, "UnusedMatrix"), nullptr);
    EXPECT_EQ(findConstant(ps, "SamplerUnused"), nullptr);
    ASSERT_NE(findConstant(ps, "Param0"), nullptr);
    EXPECT_EQ(findConstant(ps, "Param0")->registerIndex, 0u) << "unused constants take no register";
    ASSERT_NE(findConstant(ps, "Sampler0"), nullptr);
    EXPECT_EQ(findConstant(ps, "Sampler0")->registerIndex, 0u) << "samplers have no gaps";
    EXPECT_EQ(ps.floatRegisters, 1u);
}

TEST(HlslCompiler, ConstantTableFollowsDirect3DRules)
{
    struct Case
    {
        const char* declaration;
        const char* use; // a float4 expression
        RegisterSet set;
        uint32_t index, count;
        ParameterClass cls;
        ParameterType type;
        uint32_t rows, columns, elements;
    };
    const Case cases[] = {
        {"float v;", "float4(v, v, v, v)", RegisterSet::Float4, 0, 1, ParameterClass::Scalar,
         ParameterType::Float, 1, 1, 1},
        {"float2 v;", "v.xyxy", RegisterSet::Float4, 0, 1, ParameterClass::Vector, ParameterType::Float, 1, 2,
         1},
        {"float3 v;", "v.xyzz", RegisterSet::Float4, 0, 1, ParameterClass::Vector, ParameterType::Float, 1, 3,
         1},
        {"float4 v;", "v", RegisterSet::Float4, 0, 1, ParameterClass::Vector, ParameterType::Float, 1, 4, 1},
        {"float4x4 v;", "mul(p, v)", RegisterSet::Float4, 0, 4, ParameterClass::MatrixColumns,
         ParameterType::Float, 4, 4, 1},
        {"row_major float4x4 v;", "mul(p, v)", RegisterSet::Float4, 0, 4, ParameterClass::MatrixRows,
         ParameterType::Float, 4, 4, 1},
        {"float4x3 v;", "float4(mul(p, v), 1)", RegisterSet::Float4, 0, 3, ParameterClass::MatrixColumns,
         ParameterType::Float, 4, 3, 1},
        {"row_major float4x3 v;", "float4(mul(p, v), 1)", RegisterSet::Float4, 0, 4,
         ParameterClass::MatrixRows, ParameterType::Float, 4, 3, 1},
        {"row_major float3x4 v[40];", "float4(mul(v[(int)p.x], p), 1)", RegisterSet::Float4, 0, 120,
         ParameterClass::MatrixRows, ParameterType::Float, 3, 4, 40},
        {"float4 v[5];", "v[(int)p.x]", RegisterSet::Float4, 0, 5, ParameterClass::Vector,
         ParameterType::Float, 1, 4, 5},
        {"float v[3];", "float4(v[(int)p.x], 0, 0, 0)", RegisterSet::Float4, 0, 3, ParameterClass::Scalar,
         ParameterType::Float, 1, 1, 3},
        {"float4 v : register(c7);", "v", RegisterSet::Float4, 7, 1, ParameterClass::Vector,
         ParameterType::Float, 1, 4, 1},
        {"bool v;", "v ? p : -p", RegisterSet::Bool, 0, 1, ParameterClass::Scalar, ParameterType::Bool, 1, 1,
         1},
        {"bool v : register(b3);", "v ? p : -p", RegisterSet::Bool, 3, 1, ParameterClass::Scalar,
         ParameterType::Bool, 1, 1, 1},
        {"int v;", "p * v", RegisterSet::Int4, 0, 1, ParameterClass::Scalar, ParameterType::Int, 1, 1, 1},
        {"int4 v : register(i2);", "p * v.y", RegisterSet::Int4, 2, 1, ParameterClass::Vector,
         ParameterType::Int, 1, 4, 1},
    };
    for (const Case& c : cases)
    {
        std::string src =
            std::string(c.declaration) +
            "\nfloat4 Unused;\nfloat4 main(float4 p : POSITION) : POSITION\n{\n    return p + " + c.use +
            ";\n}\n";
        Program vs = compileOk(src, "vs_3_0");
        ASSERT_EQ(vs.constants.size(), 1u) << c.declaration;
        const Constant& k = vs.constants[0];
        EXPECT_EQ(k.name, "v") << c.declaration;
        EXPECT_EQ(k.set, c.set) << c.declaration;
        EXPECT_EQ(k.registerIndex, c.index) << c.declaration;
        EXPECT_EQ(k.registerCount, c.count) << c.declaration;
        EXPECT_EQ(k.parameterClass, c.cls) << c.declaration;
        EXPECT_EQ(k.type, c.type) << c.declaration;
        EXPECT_EQ(k.rows, c.rows) << c.declaration;
        EXPECT_EQ(k.columns, c.columns) << c.declaration;
        EXPECT_EQ(k.elements, c.elements) << c.declaration;
    }
}

TEST(HlslCompiler, IntegerRegistersAreReadAsThePreprocessorLeavesTheSource)
{
    // glslang drops `register(iN)`, so it is read from the source text: the
    // text the compiler sees, after comments, inactive branches and macros.
    const struct
    {
        const char* declaration;
        uint32_t index;
    } cases[] = {
        {"int4 v : register(i2); // int4 v : register(i5);", 2},
        {"/* int4 v : register(i5); */ int4 v : register(i2);", 2},
        {"#if 1\nint4 v : register(i1);\n#else\nint4 v : register(i6);\n#endif", 1},
        {"#define COUNT_REGISTER i3\nint4 v : register(COUNT_REGISTER);", 3},
        {"#ifdef NOT_DEFINED\nint4 v : register(i4);\n#else\nint4 v;\n#endif", 0},
    };
    for (const auto& c : cases)
    {
        const std::string src = std::string(c.declaration) +
                                "\nfloat4 main(float4 p : POSITION) : POSITION\n{\n    return p * v.y;\n}\n";
        Program vs = compileOk(src, "vs_3_0");
        ASSERT_EQ(vs.constants.size(), 1u) << c.declaration;
        EXPECT_EQ(vs.constants[0].set, RegisterSet::Int4) << c.declaration;
        EXPECT_EQ(vs.constants[0].registerIndex, c.index) << c.declaration;
    }
}

TEST(HlslCompiler, IntegerRegistersInEveryWrittenForm)
{
    const struct
    {
        const char* declaration;
        const char* read;
        uint32_t index;
    } cases[] = {
        {"int4 v : register( I2 );", "v.y", 2},
        {"int4 v\n    : register(i3);", "v.y", 3},
        {"int4 v[2] : register(i1);", "v[1].y", 1},
        {"int4 w : register(i4);\nint4 v : register(i5);", "v.y", 5},
    };
    for (const auto& c : cases)
    {
        const std::string src = std::string(c.declaration) +
                                "\nfloat4 main(float4 p : POSITION) : POSITION\n{\n    return p * " + c.read +
                                ";\n}\n";
        Program vs = compileOk(src, "vs_3_0");
        const Constant* v = findConstant(vs, "v");
        ASSERT_NE(v, nullptr) << c.declaration;
        EXPECT_EQ(v->registerIndex, c.index) << c.declaration;
    }
}

TEST(HlslCompiler, IntegerRegisterPastEveryFileIsRefused)
{
    // Numbers past 2^32 once wrapped round to a small register, and past 2^64
    // threw out of the compiler.
    for (const char* number : {"16", "4294967298", "99999999999999999999999"})
    {
        const std::string src =
            std::string("int4 v : register(i") + number +
            ");\nfloat4 main(float4 p : POSITION) : POSITION\n{\n    return p * v.y;\n}\n";
        Program p;
        std::string messages;
        EXPECT_FALSE(compileHlsl(src, "", {}, "main", "vs_3_0", p, messages)) << number;
        EXPECT_NE(messages.find("too many integer or boolean constants"), std::string::npos) << messages;
    }
}

TEST(HlslCompiler, PlacesConstantsInDeclarationOrderAroundExplicitRegisters)
{
    std::string src =
        "float4 a;\nfloat4x4 m;\nfloat4 fixedAt2 : register(c2);\nfloat4 b;\n"
        "float4 main(float4 p : POSITION) : POSITION\n{\n    return mul(m, p) + a + b + fixedAt2;\n}\n";
    Program vs = compileOk(src, "vs_2_0");
    ASSERT_EQ(vs.constants.size(), 4u);
    // a takes c0; m needs four registers and c2 is taken, so c3-c6; b the free c1.
    EXPECT_EQ(findConstant(vs, "a")->registerIndex, 0u);
    EXPECT_EQ(findConstant(vs, "fixedAt2")->registerIndex, 2u);
    EXPECT_EQ(findConstant(vs, "m")->registerIndex, 3u);
    EXPECT_EQ(findConstant(vs, "b")->registerIndex, 1u);
    EXPECT_EQ(vs.floatRegisters, 7u);
    std::vector<std::string> names;
    for (const Constant& c : vs.constants)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "fixedAt2", "m"}));
}

TEST(HlslCompiler, SamplersOfEachKindAtTheirRegisters)
{
    std::string src = "sampler2D flat;\nsamplerCUBE cube : register(s5);\nsampler3D volume;\n"
                      "float4 main(float4 t : TEXCOORD0, float4 q : TEXCOORD1) : COLOR\n{\n"
                      "    return tex2D(flat, t.xy) + texCUBE(cube, t.xyz) + tex3D(volume, t.xyz) + "
                      "tex2Dproj(flat, q);\n}\n";
    Program ps = compileOk(src, "ps_2_0");
    struct Expect
    {
        const char* name;
        uint32_t reg;
        ParameterType type;
        SamplerKind kind;
    };
    const Expect expected[] = {{"flat", 0, ParameterType::Sampler2D, SamplerKind::Tex2D},
                               {"volume", 1, ParameterType::Sampler3D, SamplerKind::Volume},
                               {"cube", 5, ParameterType::SamplerCube, SamplerKind::Cube}};
    ASSERT_EQ(ps.samplers.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const Constant* c = findConstant(ps, expected[i].name);
        ASSERT_NE(c, nullptr) << expected[i].name;
        EXPECT_EQ(c->set, RegisterSet::Sampler);
        EXPECT_EQ(c->parameterClass, ParameterClass::Object);
        EXPECT_EQ(c->registerIndex, expected[i].reg) << expected[i].name;
        EXPECT_EQ(c->type, expected[i].type) << expected[i].name;
        EXPECT_EQ(ps.samplers[i].reg, expected[i].reg);
        EXPECT_EQ(ps.samplers[i].kind, expected[i].kind);
    }
    EXPECT_NE(ps.glsl.find("uniform samplerCube lf_s5;"), std::string::npos);
    EXPECT_NE(ps.glsl.find("uniform sampler3D lf_s1;"), std::string::npos);
}

TEST(HlslCompiler, ProjectivelyReadTwoDSamplersOfferAComparingFormForDepthTextures)
{
    struct Case
    {
        const char* what;
        std::string body;
        std::vector<uint32_t> offered; // masks with a comparing form
    };
    const std::string head = "sampler2D a : register(s0);\nsampler2D b : register(s2);\n"
                             "float4 main(float4 t : TEXCOORD0, float4 q : TEXCOORD1) : COLOR\n{\n";
    const Case cases[] = {
        {"one projected lookup", "    return tex2Dproj(a, q);\n", {1}},
        {"two projected samplers, one form each", "    return tex2Dproj(a, q) * tex2Dproj(b, t);\n", {1, 4}},
        {"a plain lookup carries no reference depth", "    return tex2Dproj(a, q) + tex2D(a, t.xy);\n", {}},
        {"plain lookups only", "    return tex2D(a, t.xy) * tex2D(b, q.xy);\n", {}},
        {"projected and plain samplers", "    return tex2Dproj(a, q) * tex2D(b, t.xy);\n", {1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Program ps = compileOk(head + c.body + "}\n", "ps_2_0");
        std::string log;
        EXPECT_TRUE(checkGlsl(ps.glsl, Stage::Pixel, log)) << log; // the plain form, as it stands
        for (uint32_t mask = 1; mask < 8; ++mask)
        {
            bool offered = true;
            const std::string glsl = glslForDepthSamplers(ps, mask, offered);
            const bool expected = std::find(c.offered.begin(), c.offered.end(), mask) != c.offered.end();
            EXPECT_EQ(offered, expected) << "mask " << mask;
            if (!offered)
            {
                EXPECT_EQ(glsl, ps.glsl) << "mask " << mask;
                continue;
            }
            EXPECT_TRUE(checkGlsl(glsl, Stage::Pixel, log)) << "mask " << mask << "\n" << log;
            // The sampler compares with the lookup's z (moved next to x and y
            // with q last) and fills all four channels with the result.
            const std::string reg = mask == 1 ? "0" : "2";
            EXPECT_NE(glsl.find("uniform sampler2DShadow lf_s" + reg + ";"), std::string::npos) << glsl;
            EXPECT_NE(glsl.find("textureProj(lf_s" + reg + ", vec4("), std::string::npos) << glsl;
        }
    }
}

TEST(HlslCompiler, PlacesInputsAndOutputsBySemantic)
{
    // Outputs declared out of slot order, a one-float fog, a float2 coordinate.
    std::string vsSrc =
        "struct VS_OUTPUT {\n float2 Tex3 : TEXCOORD3;\n float4 Position : POSITION;\n"
        " float Fog : FOG;\n float4 Colour1 : COLOR1;\n};\n"
        "VS_OUTPUT main(float4 p : POSITION, int4 bones : BLENDINDICES, float3 n : NORMAL)\n{\n"
        " VS_OUTPUT o;\n o.Tex3 = n.xy;\n o.Position = p + bones.x;\n o.Fog = p.z;\n"
        " o.Colour1 = float4(n, 1);\n return o;\n}\n";
    Program vs = compileOk(vsSrc, "vs_1_1");
    EXPECT_NE(vs.glsl.find("lf_TEXCOORD3 = vec4("), std::string::npos);
    EXPECT_NE(vs.glsl.find("lf_FOG = vec4("), std::string::npos);
    EXPECT_NE(vs.glsl.find("lf_COLOR1 = clamp("), std::string::npos) << "vs_1_1 colours are saturated";
    EXPECT_NE(vs.glsl.find("gl_Position = "), std::string::npos);
    EXPECT_NE(vs.glsl.find("in ivec4 lf_in_BLENDINDICES0;"), std::string::npos);
    bool sawBones = false;
    for (const VertexInput& in : vs.inputs)
        if (in.usage == 2)
        {
            sawBones = true;
            EXPECT_TRUE(in.isInteger);
        }
    EXPECT_TRUE(sawBones);

    // The pixel side reuses the structure: POSITION and FOG unread, TEXCOORD3 read.
    std::string psSrc =
        "struct VS_OUTPUT {\n float2 Tex3 : TEXCOORD3;\n float4 Position : POSITION;\n"
        " float Fog : FOG;\n float4 Colour1 : COLOR1;\n};\n"
        "float4 main(VS_OUTPUT input) : COLOR0\n{\n return float4(input.Tex3, 0, 1) * input.Colour1;\n}\n";
    Program ps = compileOk(psSrc, "ps_2_0");
    EXPECT_EQ(ps.varyings, (std::vector<uint32_t>{VaryingColor1, VaryingTexCoord0 + 3}));
}

// SPIRV-Cross indexes a constant that is no array too: a matrix's column (the
// 3 x 3 part of a 4 x 4 matrix) or a vector's component. Such an index reads
// the member's value; an index into an array member picks the element, and an
// index may itself read constants.
TEST(HlslCompiler, IndexedConstantsThatAreNoArraysReadTheirValue)
{
    const std::string vs = "float4x4 World;\nfloat4 Pick;\nfloat4 Rows[4];\n"
                           "float4 main(float4 p : POSITION, float3 n : NORMAL) : POSITION\n"
                           "{\n    float3 m = mul((float3x3)World, n);\n"
                           "    return float4(m, 1) + Rows[(int)Pick[(int)p.w]] * Pick[(int)p.x];\n}\n";
    for (const char* profile : {"vs_1_1", "vs_2_0", "vs_3_0"})
    {
        SCOPED_TRACE(profile);
        const Program p = compileOk(vs, profile);
        EXPECT_EQ(p.glsl.find("lf_cb"), std::string::npos);
    }
}

TEST(HlslCompiler, OneFloatCoordinateSetsCompile)
{
    Program vs = compileOk(GeneratedHlsl::vertexProgram("float1"), "vs_1_1");
    EXPECT_NE(vs.glsl.find("lf_in_TEXCOORD1"), std::string::npos);
}

TEST(HlslCompiler, ProgramsOverTheProfileLimitsGiveTheFallBackCodes)
{
    // Pixel: 80 dependent multiply-adds exceed ps_2_0's 64 arithmetic slots.
    std::string expr = "tex2D(Sampler0, input.TexCoord0)";
    for (int i = 0; i < 80; ++i)
        expr = "mad(" + expr + ", Param0, Param0)";
    std::string src =
        GeneratedHlsl::pixelProgram("float4 Param0;\nsampler2D Sampler0;\n", "\n" + expr + "\n");
    Program p;
    std::string messages;
    EXPECT_FALSE(compileHlsl(src, "", generatorMacros, "main", "ps_2_0", p, messages));
    EXPECT_NE(messages.find(" error X5608"), std::string::npos) << messages;
    // The same program fits ps_3_0.
    EXPECT_TRUE(compileHlsl(src, "", generatorMacros, "main", "ps_3_0", p, messages)) << messages;

    // Pixel: 40 texture reads exceed ps_2_0's 32 texture slots.
    std::string taps = "float4(0, 0, 0, 0)";
    for (int i = 0; i < 40; ++i)
        taps += " + tex2D(Sampler0, input.TexCoord0 * " + std::to_string(i + 1) + ")";
    src = GeneratedHlsl::pixelProgram("sampler2D Sampler0;\n", taps);
    messages.clear();
    EXPECT_FALSE(compileHlsl(src, "", generatorMacros, "main", "ps_2_0", p, messages));
    EXPECT_NE(messages.find(" error X5608"), std::string::npos) << messages;

    // Vertex: 24 sines (8 slots each) exceed vs_1_1's 128 slots.
    std::string vsExpr = "p";
    for (int i = 0; i < 24; ++i)
        vsExpr = "sin(" + vsExpr + ") * k";
    std::string vsSrc =
        "float4 k;\nfloat4 main(float4 p : POSITION) : POSITION\n{\n return " + vsExpr + ";\n}\n";
    messages.clear();
    EXPECT_FALSE(compileHlsl(vsSrc, "", generatorMacros, "main", "vs_1_1", p, messages));
    EXPECT_NE(messages.find(" error X4502"), std::string::npos) << messages;

    // Too many constants for ps_2_0 (32 registers).
    src = GeneratedHlsl::pixelProgram("float4 Params[40];\n", "\nParams[39] + Params[0]\n");
    messages.clear();
    EXPECT_FALSE(compileHlsl(src, "", generatorMacros, "main", "ps_2_0", p, messages));
    EXPECT_NE(messages.find(" error X5608"), std::string::npos) << messages;
}

TEST(HlslCompiler, LoopsAreUnrolledAndCountedOnModelsWithoutLoopInstructions)
{
    // Profiles with no loop instructions count the unrolled loop: two slots per
    // iteration (a multiply-add and a minimum) against ps_1_4's 16 and ps_2_0's 64 arithmetic slots and
    // vs_1_1's 128 slots. Models with loops count the loop once.
    struct Case
    {
        const char* profile;
        int iterations;
        const char* error; // nullptr: compiles
    };
    const Case cases[] = {
        {"ps_2_0", 100, " error X5608"}, {"ps_2_0", 20, nullptr},  {"ps_1_4", 20, " error X5608"},
        {"ps_1_4", 4, nullptr},          {"ps_3_0", 100, nullptr}, {"vs_1_1", 100, " error X4502"},
        {"vs_1_1", 20, nullptr},         {"vs_2_0", 100, nullptr},
    };
    for (const Case& c : cases)
    {
        bool pixel = c.profile[0] == 'p';
        std::string src = GeneratedHlsl::loopProgram(pixel, c.iterations);
        Program p;
        std::string messages;
        bool ok = compileHlsl(src, "", {}, "main", c.profile, p, messages);
        SCOPED_TRACE(std::string(c.profile) + " x" + std::to_string(c.iterations));
        if (c.error)
        {
            EXPECT_FALSE(ok);
            EXPECT_NE(messages.find(c.error), std::string::npos) << messages;
            continue;
        }
        ASSERT_TRUE(ok) << messages;
        std::string log;
        EXPECT_TRUE(checkGlsl(p.glsl, p.stage, log)) << log << "\n" << p.glsl;
        // Unrolled where the model has no loops; kept where it has them.
        bool unrolled = std::string(c.profile) != "ps_3_0" && std::string(c.profile) != "vs_2_0";
        EXPECT_EQ(p.glsl.find("for (") == std::string::npos && p.glsl.find("while") == std::string::npos,
                  unrolled)
            << p.glsl;
    }
}

TEST(HlslCompiler, LoopsThatCannotBeUnrolledAreRefusedQuickly)
{
    // A trip count read from a constant, and loops far beyond what any target
    // could unroll (also nested), refused before any unrolling work: X3511, as
    // the real compiler reports it.
    const std::string head =
        "float4 Count;\nfloat4 main(float4 t : TEXCOORD0) : COLOR\n{\n    float4 c = t;\n";
    const std::string body = "        c = c * 0.5 + 0.1;\n";
    const std::string tail = "    return c;\n}\n";
    const std::string sources[] = {
        head + "    for (int i = 0; i < int(Count.x); ++i)\n" + body + tail,
        head + "    for (int i = 0; i < 2000000000; ++i)\n" + body + tail,
        head + "    for (int i = 0; i < 100; ++i)\n    for (int j = 0; j < 100; ++j)\n" + body + tail,
        head + "    for (int i = 10; i != 0; i += 3)\n" + body + tail,
    };
    for (const std::string& src : sources)
    {
        Program p;
        std::string messages;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(compileHlsl(src, "", {}, "main", "ps_2_0", p, messages)) << src;
        // Generous against a loaded machine: unrolling any of these would take
        // minutes or never end, refusing them takes milliseconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << src;
        EXPECT_NE(messages.find(" error X3511"), std::string::npos) << messages;
    }
    // A model with loop instructions keeps the loop.
    Program p;
    std::string messages;
    EXPECT_TRUE(compileHlsl(sources[0], "", {}, "main", "ps_3_0", p, messages)) << messages;

    // Counted loops of other shapes unroll.
    const std::string unrollable[] = {
        head + "    for (int i = 0; i < 3; ++i)\n    for (int j = 0; j < 3; ++j)\n" + body + tail,
        head + "    int n = 8;\n    while (n > 0)\n    {\n" + body + "        n -= 2;\n    }\n" + tail,
        head + "    for (uint i = 1; i <= 4; ++i)\n" + body + tail,
    };
    for (const std::string& src : unrollable)
    {
        messages.clear();
        EXPECT_TRUE(compileHlsl(src, "", {}, "main", "ps_2_0", p, messages)) << messages << src;
        EXPECT_EQ(p.glsl.find("for ("), std::string::npos) << p.glsl;
    }
}

TEST(HlslCompiler, ErrorsAndWarningsUseTheCompilerMessageForm)
{
    Program p;
    std::string messages;
    EXPECT_FALSE(compileHlsl("float4 main() : POSITION\n{\n  return undefinedThing;\n}\n", "shader.vsh", {},
                             "main", "vs_2_0", p, messages));
    EXPECT_TRUE(std::regex_search(messages, std::regex(R"(^shader\.vsh\(3,\d+\): error X\d{4}: )")))
        << messages;

    messages.clear();
    EXPECT_FALSE(
        compileHlsl("float4 main() : POSITION { return 0; }\n", "", {}, "main", "xs_9_9", p, messages));
    EXPECT_NE(messages.find("error X"), std::string::npos);

    // The matrix-size mismatch the generator causes is a warning, not an error.
    messages.clear();
    std::string truncating = "float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION\n{\n"
                             "  float3 v = mul(M, p);\n  return float4(v, 1);\n}\n";
    EXPECT_TRUE(compileHlsl(truncating, "", {}, "main", "vs_1_1", p, messages)) << messages;
    EXPECT_EQ(messages.find("error"), std::string::npos) << messages;
}

// A program without its entry point is refused, in the compiler's message
// form, instead of compiling to a program that does nothing; one that has it
// (under any name it is asked for) compiles.
TEST(HlslCompiler, AMissingEntryPointIsAnError)
{
    const struct
    {
        const char* what;
        const char* source;
        const char* entry;
        const char* message; // nullptr: compiles
    } cases[] = {
        {"empty", "", "main", "bad.psh(1,1): error X3501: 'main': entrypoint not found\n"},
        {"blanks and comments", "\n  // nothing\n/* here */\n", "main",
         "bad.psh(1,1): error X3501: 'main': entrypoint not found\n"},
        {"another function", "float4 other() : COLOR { return 0; }\n", "main",
         "bad.psh(1,1): error X3501: 'main': entrypoint not found\n"},
        {"only declared", "float4 main() : COLOR;\n", "main",
         "bad.psh(1,1): error X3501: 'main': entrypoint not found\n"},
        {"a variable of that name", "static float4 main = 0;\nfloat4 other() : COLOR { return main; }\n",
         "main", "bad.psh(1,1): error X3501: 'main': entrypoint not found\n"},
        {"another entry point asked for", "float4 main() : COLOR { return 0; }\n", "shade",
         "bad.psh(1,1): error X3501: 'shade': entrypoint not found\n"},
        {"the entry point asked for", "float4 shade() : COLOR { return 0; }\n", "shade", nullptr},
        {"after other functions", "float f() { return 1; }\nfloat4 main() : COLOR { return f(); }\n", "main",
         nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Program p;
        std::string messages;
        const bool ok = compileHlsl(c.source, "bad.psh", {}, c.entry, "ps_2_0", p, messages);
        EXPECT_EQ(ok, c.message == nullptr) << messages;
        if (c.message)
        {
            EXPECT_EQ(messages, c.message);
        }
    }
}

TEST(HlslCompiler, MacrosReachThePreprocessor)
{
    std::string src = "float4 main(float4 p : POSITION) : POSITION\n{\n#ifdef DIRECT3D\n return p;\n#else\n"
                      " return missing;\n#endif\n}\n";
    Program p;
    std::string messages;
    EXPECT_TRUE(compileHlsl(src, "", generatorMacros, "main", "vs_1_1", p, messages)) << messages;
    EXPECT_FALSE(compileHlsl(src, "", {}, "main", "vs_1_1", p, messages));
}

// Malformed programs on which glslang's HLSL parser dereferenced null (found
// by fuzzing) are refused with the original compiler's error, on the line
// where the fault is; the same constructs written soundly still compile.
TEST(HlslCompiler, ProgramsThatCrashedTheParserAreRefusedWithAnError)
{
    struct Case
    {
        std::string source;
        const char* profile;
        const char* message; // expected in the messages
    };
    const char* const tooDeep = "bad.psh(6,1): error X3000: expression nested too deeply";
    const char* const nestedControl =
        "bad.psh(6,1): error X5608: program too complex: more than 256 control statements nested in one another";
    const Case refused[] = {
        {"sampler2D d : register(s0);\nfloat4 tint;\nfloat4 d;\nfloat4 main() : COLOR { return tint; }\n",
         "ps_2_0", "bad.psh(3,1): error X3003: redefinition of 'd'"},
        {"struct VOut { float1 uv : TEXCOORD0; };\nfloat1 VOut;\nfloat4 main() : POSITION { return 0; }\n",
         "vs_1_1", "bad.psh(2,1): error X3003: redefinition of 'VOut'"},
        {"float4 k k[1];\nfloat4 main() : COLOR { return k[0]; }\n", "ps_2_0",
         "bad.psh(1,1): error X3003: redefinition of 'k'"},
        {"cbuffer b { float4 x; }\nfloat3 x;\nfloat4 main() : COLOR { return 0; }\n", "ps_2_0",
         "bad.psh(2,1): error X3003: redefinition of 'x'"},
        {"float4 main(float2 : TEXCOORD0) : COLOR\n{\n  return 0;\n}\n", "ps_2_0",
         "bad.psh(1,1): error X3000: syntax error: unexpected token ':'"},
        {"float4 main(float2) : COLOR { return 0; }\n", "ps_2_0",
         "error X3000: syntax error: unexpected token ')'"},
        {"float4 main(float2 uv[) : COLOR { return 0; }\n", "ps_2_0",
         "error X3000: syntax error: unexpected token ')'"},
        {"float4 main() : COLOR { return 0; }\nin\n", "ps_2_0",
         "bad.psh(2,1): error X3000: syntax error: unexpected end of file"},
        {"float4 main() : COLOR\n{\n  int i = 0 - - int - -;\n  return i;\n}\n", "ps_2_0",
         "bad.psh(3,1): error X3000: syntax error: unexpected token '-'"},
        {"float4x4 m;\nfloat4 main(float1 p : POSITION) : POSITION\n{\n  return mul(p, m);\n}\n", "vs_1_1",
         "bad.psh(4,1): error X3013: 'mul'"},
        {"float4 main() : COLOR { return 0; }\n#if\n", "ps_2_0",
         "bad.psh(2,1): error X1000: #if without an expression"},
        {"float4 c;\nfloat4 main() : COLOR { return c; \xf5 }\n", "ps_2_0", "error X3000"},
        {"float4 k[4] k;\nfloat4 main() : COLOR { return 0; }\n", "ps_2_0",
         "bad.psh(1,1): error X3000: syntax error: unexpected token 'k'"},
        {"float4 main() : COLOR\n{\n  int i = 0;\n  bool b = i < x++;\n  return 0;\n}\n", "ps_2_0",
         "bad.psh(4,1): error X3004: undeclared identifier 'x'"},
        // A postfix step on what cannot be written: glslang reported it and
        // then dereferenced the missing operand.
        {"float4 main() : COLOR { return 43 ++1; }\n", "ps_2_0",
         "bad.psh(1,1): error X3000: syntax error: unexpected token '++'"},
        {"float4 k[4];\nfloat4 main(float2 uv : TEXCOORD0) : COLOR\n"
         "{ float4 s = 0; for (int i = 0; i < 43 ++i) s += k[i] * uv.x; return s; }\n",
         "ps_2_0", "bad.psh(3,1): error X3000: syntax error: unexpected token '++'"},
        {deep("  a = a + 1.5--;"), "ps_2_0",
         "bad.psh(6,1): error X3000: syntax error: unexpected token '--'"},
        {deep("  a = 1---a;"), "ps_2_0", "bad.psh(6,1): error X3000: syntax error: unexpected token '--'"},
        {deep("  if ((a + 1)++) a = 2;"), "ps_2_0",
         "bad.psh(6,1): error X3000: syntax error: unexpected token"},
        {deep("  a = max(a, f(a)++);"), "ps_2_0",
         "bad.psh(6,1): error X3000: syntax error: unexpected token"},
        {deep("  a = a * float2(1, 2).x++;"), "ps_2_0",
         "bad.psh(6,1): error X3000: syntax error: unexpected"},
        {deep("  a = a + k.x++;"), "ps_2_0", "bad.psh(6,1): error X3025: l-value specifies const object"},
        {deep("  const float d = 1, e = 2;\n  return a + e--;"), "ps_2_0",
         "bad.psh(7,1): error X3025: l-value specifies const object"},
        // A name glslang keeps for its built-ins, declared.
        {"float4x4 gl_InstanceID;\nfloat4 main() : COLOR { return 0; }\n", "ps_2_0",
         "bad.psh(1,1): error X3000: 'gl_InstanceID': names beginning with gl_ are reserved"},
        // Two operands side by side in an array's size: when the second was
        // the array's own name glslang went on and dereferenced null.
        {"float4 k[t4 k];\nfloat4 main() : COLOR { return 0; }\n", "ps_2_0",
         "bad.psh(1,1): error X3000: syntax error: unexpected token 'k'"},
        {"float j[2];\nfloat k[2][j[1]\nk];\nfloat4 main() : COLOR { return 0; }\n", "ps_2_0",
         "bad.psh(3,1): error X3000: syntax error: unexpected token 'k'"},
        {"float4 main(float k[1 k] : COLOR) : COLOR { return 0; }\n", "ps_2_0",
         "bad.psh(1,1): error X3000: syntax error: unexpected token 'k'"},
        // Nesting past the bound, in every form the parser or the passes
        // after it recurse on, refused before glslang sees it.
        {deep("  a = " + repeat("(", 5000) + "a" + repeat(")", 5000) + ";"), "ps_2_0", tooDeep},
        {deep("  a = " + repeat("f(", 2000) + "a" + repeat(")", 2000) + ";"), "ps_2_0", tooDeep},
        {deep("  a = k" + repeat("[0", 2000) + repeat("]", 2000) + ".x;"), "ps_2_0", tooDeep},
        {deep("  " + repeat("{", 3000) + repeat("}", 3000)), "ps_2_0", tooDeep},
        {deep("  a = a" + repeat(" + a", 20000) + ";"), "ps_2_0", tooDeep},
        {deep("  a = " + repeat("-", 3000) + "a;"), "ps_2_0", tooDeep},
        {deep("  a = " + repeat("(float)", 3000) + "a;"), "ps_2_0", tooDeep},
        {deep("  a = " + repeat("a > 0 ? a : ", 1000) + "a;"), "ps_2_0", tooDeep},
        // Control statements nested past the budget's bound (shader_budget.h).
        {deep("  " + repeat("if (a > 0) ", 2000) + "a = 2;"), "ps_2_0", nestedControl},
        {deep("  if (a > 0) { a = 1; }" + repeat(" else if (a > 1) { a = 2; }", 1000)), "ps_2_0", nestedControl},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.source.substr(0, 200));
        Program p;
        std::string messages;
        EXPECT_FALSE(compileHlsl(c.source, "bad.psh", {}, "main", c.profile, p, messages));
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }

    const char* const compiled[] = {
        "#ifdef ONE\nfloat4 x;\n#else\nfloat3 x;\n#endif\nfloat4 main() : COLOR { return x.xyzz; }\n",
        "struct VOut { float4 pos : POSITION; float1 uv : TEXCOORD0; };\nfloat4x4 m;\n"
        "VOut main(float4 pos : POSITION, float1 uv : TEXCOORD0)\n"
        "{ VOut o; o.pos = mul(pos, m); o.uv = uv; return o; }\n",
        "float4 f(float2) { return 0; }\nfloat4 main(in float2 uv : TEXCOORD0, uniform float4 k) : COLOR\n"
        "{ return f(uv) + (float4)k.x + float4(uv, 0, 1); }\n",
        "float4 a < string name = \"a\"; >;\nstatic const float s = 2;\nfloat4 main() : COLOR { return a * "
        "s; }\n",
        // Steps on variables, and signs that only look like steps.
        "float4 k;\nstatic float g = 0;\nfloat4 main() : COLOR\n{ float e[2] = {1, 2}; float a = 1;\n"
        "  a = a + (a)++ + e[0]++ + (float)a-- + g++; a = a + + +a - - -a; return k * ++a; }\n",
    };
    const char* const loop = "float4 k[2];\nfloat4 main() : COLOR\n{ float4 s = 0; for (int i = 0; i < 2; "
                             "i++) s += k[i]; return s; }\n";
    compileOk(loop, "ps_2_0");
    for (const char* source : compiled)
    {
        SCOPED_TRACE(source);
        compileOk(source, std::strstr(source, "VOut") ? "vs_1_1" : "ps_2_0");
    }
}

// Every hostile text ends promptly, in little memory, as a program or as an
// error naming the line (bad_texts.h); the macros a caller gives are read the
// same way, and the "#pragma" the generator writes still reaches glslang.
TEST(HlslCompiler, HostileTextsEndPromptlyWithTheirLine)
{
    std::vector<BadTexts::Row> rows = BadTexts::sharedRows("float4 main() : POSITION { return v; }\n");
    rows.push_back({"a macro given by the caller naming itself", "float4 main() : POSITION { return X; }\n",
                    0, nullptr});
    std::string doubling = "#define F(x) x x\n#define D0 1\n";
    for (int i = 1; i <= 22; ++i)
        doubling += "#define D" + std::to_string(i) + " F(D" + std::to_string(i - 1) + ")\n";
    rows.push_back({"22 doubling macros", doubling + "float4 main() : POSITION { return D22; }\n", 25,
                    "macro expansion makes more than"});
    // Each raw "#line" copied counts against the output cap too.
    std::string lineDirectives;
    for (int i = 0; i < 1500000; ++i)
        lineDirectives += "#line 1\n";
    rows.push_back({"1.5 million #line directives",
                    lineDirectives + "float4 main() : POSITION { return v; }\n", 1,
                    "expanded text larger than 4194304 bytes", BadTexts::kSizeClassSeconds});
    // The outline's classes: each text ends in a step the outline refuses
    // after every one of its passes has read the text. The old passes
    // rescanned the rest of the text per word and would take 140 s and more
    // on each; the linear ones take a small part of a second. The outline is
    // run on them on its own (the compile refuses such a text earlier, at the
    // budget's token count, which these texts pass many times over).
    constexpr double outlineSeconds = 5;
    const std::string refusedMain = "float4 main() : POSITION { return 1++; }\n";
    std::vector<BadTexts::Row> outlineRows;
    auto outlineRow = [&](const char* what, const std::string& text)
    {
        const std::string whole = text + refusedMain;
        outlineRows.push_back({what, whole, int(std::count(whole.begin(), whole.end(), '\n')),
                               "syntax error: unexpected token '++'", outlineSeconds, "X3000"});
        rows.push_back(
            {what, whole, 0, "program too complex: more than 65536 tokens", outlineSeconds, "X4502"});
    };
    // 10,000 took 11.9 s (16 times as many pairs: over 3 minutes).
    std::string constParameters = "float h(";
    for (int i = 0; i < 40000; ++i)
        constParameters += (i ? ", const float " : "const float ") + BadTexts::numbered("a", i);
    outlineRow("a helper of 40,000 const parameters", constParameters + ") { return 0; }\n");
    // 30,000 took 8.8 s and 9.6 s (16 times as many pairs: over 2 minutes).
    std::string constWords, uniformWords;
    for (int i = 0; i < 120000; ++i)
    {
        constWords += "const ";
        uniformWords += "uniform ";
    }
    outlineRow("120,000 const words before a local",
               "float g() { " + constWords + "float x = 1; return x; }\n");
    outlineRow("120,000 uniform words before a global", uniformWords + "float4 k;\n");
    // 30,000 took 83 s (four times as many pairs: over 5 minutes). One a
    // line: a line holds at most 262,144 tokens.
    std::string declarators = "static float x = 0;\nstatic bool ";
    for (int i = 0; i < 60000; ++i)
        declarators += (i ? ",\n" : "") + BadTexts::numbered("b", i) + " = x < 1";
    outlineRow("one item of 60,000 declarators 'b = x < 1'", declarators + ";\n");
    // 10,000 took 14.2 s (16 times as many pairs: nearly 4 minutes).
    std::string items = "static float x = 0;\n";
    for (int i = 0; i < 40000; ++i)
        items += "static bool " + BadTexts::numbered("a", i) + " = x < 1;\n";
    outlineRow("40,000 file-scope items 'static bool a = x < 1;'", items);
    for (const BadTexts::Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::vector<Macro> macros = {{"X", "(X)"}};
        const BadTexts::Outcome outcome = BadTexts::runInChild(
            [&](std::string& messages)
            {
                Program p;
                return compileHlsl(row.text, "bad.vsh", macros, "main", "vs_2_0", p, messages);
            },
            BadTexts::kHangMs);
        BadTexts::expectEndsWell(row, outcome, "bad.vsh");
    }
    for (const BadTexts::Row& row : outlineRows)
    {
        SCOPED_TRACE(std::string("outline alone: ") + row.what);
        const BadTexts::Outcome outcome = BadTexts::runInChild(
            [&](std::string& messages)
            {
                const OutlineError e = checkHlslOutline(row.text, "main");
                if (e.line == 0)
                    return true;
                messages =
                    "bad.vsh(" + std::to_string(e.line) + ",1): error " + e.code + ": " + e.text + "\n";
                return false;
            },
            BadTexts::kHangMs);
        BadTexts::expectEndsWell(row, outcome, "bad.vsh");
    }

    // Row-major packing still comes from the generator's pragma.
    Program rowMajor, columnMajor;
    std::string messages;
    const std::string body =
        "float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(M, p); }\n";
    ASSERT_TRUE(
        compileHlsl("#pragma pack_matrix (row_major)\n" + body, "", {}, "main", "vs_2_0", rowMajor, messages))
        << messages;
    ASSERT_TRUE(compileHlsl(body, "", {}, "main", "vs_2_0", columnMajor, messages)) << messages;
    EXPECT_NE(rowMajor.glsl, columnMajor.glsl);
}

// The deepest program of each nesting form that the bound lets through
// compiles, also when the caller's own stack is small; one level more is
// refused. Nested statements and nested calls take the most stack.
TEST(HlslCompiler, DeepestAllowedExpressionsCompile)
{
    struct Form
    {
        const char* name;
        std::string (*program)(int);
    };
    const Form forms[] = {
        {"parentheses", [](int n) { return deep("  a = " + repeat("(", n) + "a" + repeat(")", n) + ";"); }},
        {"calls", [](int n) { return deep("  a = " + repeat("f(", n) + "a" + repeat(")", n) + ";"); }},
        {"operator chain", [](int n) { return deep("  a = a" + repeat(" + a", n) + ";"); }},
        {"statements", [](int n) { return deep("  " + repeat("if (a > 0) ", n) + "a = a + 1;"); }},
        {"else-if chain", [](int n)
         { return deep("  if (a > 0) { a = 1; }" + repeat(" else if (a > 1) { a = a + 2; }", n)); }},
    };
    for (const Form& form : forms)
    {
        SCOPED_TRACE(form.name);
        // The outline's nesting bound, or the budget's on nested control
        // statements where that is lower.
        auto passes = [&](int n)
        {
            const std::string text = form.program(n);
            return checkHlslOutline(text, "main").line == 0 &&
                   checkProgramBudget(outlineTokens(text, ProgramBudget().maxTokens), "main").line == 0;
        };
        int lo = 1, hi = 4 * maxExpressionDepth; // lo passes both checks, hi does not
        ASSERT_TRUE(passes(lo));
        ASSERT_FALSE(passes(hi));
        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;
            (passes(mid) ? lo : hi) = mid;
        }
        EXPECT_GT(lo, 100);
        bool ok = false;
        Program p;
        std::string messages;
        ASSERT_TRUE(runWithStack(
            256u << 10,
            [&] { ok = compileHlsl(form.program(lo), "deep.psh", {}, "main", "ps_3_0", p, messages); }));
        EXPECT_TRUE(ok) << messages;
        EXPECT_FALSE(compileHlsl(form.program(lo + 1), "deep.psh", {}, "main", "ps_3_0", p, messages));
        EXPECT_TRUE(messages.find("deep.psh(6,1): error X3000: expression nested too deeply") !=
                        std::string::npos ||
                    messages.find("deep.psh(6,1): error X5608: program too complex: more than 256 control") !=
                        std::string::npos)
            << messages;
    }
}
