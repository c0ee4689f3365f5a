// Instruction slots counted as Direct3D 9's compiler counts them: programs of
// known counts, each hand-counted from the Direct3D 9 instruction tables (the
// Direct3D instructions each row compiles to are written beside it), and the
// programs just over each limit failing with the codes the fall-backs read.
#include "shader_limits.h"
#include "shadertrans/hlsl_compiler.h"

#include "generated_hlsl.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ShaderTrans;

namespace
{

// The SPIR-V glslang's HLSL front end makes of `source`, in the compiler's
// Direct3D 9 mode (inlined and legalised, as the compiler hands it on).
std::vector<uint32_t> spirvOf(const std::string& source, bool pixel)
{
    // The function-local static runs glslang's process-wide set-up once, on the first call, before
    // any shader object exists; later calls skip it. The void cast keeps the otherwise unread
    // variable from raising a warning.
    static const bool initialised = glslang::InitializeProcess();
    (void)initialised;
    const EShLanguage stage = pixel ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(stage);
    // setStrings keeps this pointer and does not copy the text, so both `text` and `source` must
    // stay alive until parse has run.
    const char* text = source.c_str();
    shader.setStrings(&text, 1);
    shader.setEntryPoint("main");
    // Two names are set: the line above gives the entry point's name in the SPIR-V, this one the
    // function to look for in the HLSL source. Here both are main, so nothing is renamed.
    shader.setSourceEntryPoint("main");
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setHlslIoMapping(true);
    // The same flags go to parse and to link, so both stages apply the same rules. The DX9 flag
    // makes the front end take the old sampler2D and tex2D forms that these programs use.
    const EShMessages messages =
        EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);
    std::vector<uint32_t> spirv;
    // A failure is recorded without stopping, because a function that returns a value cannot use
    // gtest's ASSERT macros. The empty vector tells the caller that there is nothing to count.
    if (!shader.parse(GetDefaultResources(), 100, false, messages))
    {
        ADD_FAILURE() << shader.getInfoLog() << "\n" << source;
        return spirv;
    }
    glslang::TProgram program;
    // The program holds a pointer to the shader. Declaring `shader` first means it is destroyed
    // last, so that pointer stays valid for the program's whole life.
    program.addShader(&shader);
    if (!program.link(messages))
    {
        ADD_FAILURE() << program.getInfoLog();
        return spirv;
    }
    glslang::SpvOptions options;
    // The optimiser is off by default in SpvOptions and has to be switched on here: it is the step
    // that inlines and legalises HLSL, and the counts expected below are for that form.
    options.disableOptimizer = false;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &options);
    return spirv;
}

// A pixel program over the inputs t0..t7 (TEXCOORD0-7).
std::string pixel(const std::string& declarations, const std::string& body)
{
    // The body sees four inputs, t0 to t3, and must hold its own return statement. Whatever else
    // it reads, such as P0 or S, has to come in through `declarations`.
    return declarations +
           "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 t2 : TEXCOORD2, " +
           "float4 t3 : TEXCOORD3) : COLOR\n{\n" + body + "\n}\n";
}

// A vertex program writing the position from p (POSITION) and q (TEXCOORD0).
std::string vertex(const std::string& declarations, const std::string& body)
{
    return "#pragma pack_matrix (row_major)\n" + declarations +
           "float4 main(float4 p : POSITION, float4 q : TEXCOORD0, float3 n : NORMAL) : POSITION\n{\n" +
           body + "\n}\n";
}

// `steps` dependent multiply-adds: each one mad.
std::string madChain(int steps, const std::string& start, const std::string& add)
{
    // Each step wraps the one before: madChain(2, "t0", "P1") gives ((t0 * P0 + P1) * P0 + P1).
    // Since every step needs the previous result, no two can be merged, and the slot count rises
    // by exactly one per step. P0 is fixed in the text, so the caller must declare it.
    std::string e = start;
    for (int i = 0; i < steps; ++i)
        e = "(" + e + " * P0 + " + add + ")";
    return e;
}

// 22 saturated products of the input with constants, summed.
std::string saturatedSum()
{
    // Each product reads a different constant, so none is a repeat that could be shared. That
    // gives 22 multiplies and 21 adds, and with the final mov 44 slots. The caller declares P with
    // at least 22 elements.
    std::string sum;
    for (int i = 0; i < 22; ++i)
        sum += (i ? " + " : "") + std::string("saturate(t0 * P[") + std::to_string(i) + "])";
    return sum;
}

// `samples` reads through 16 samplers at t0..t3, summed.
std::string sampleSum(int samples)
{
    // The sampler changes with each read and the coordinate after every 16, so read 32 is
    // tex2D(S[0], t2.xy). No pair of sampler and coordinate repeats up to 64 reads, which matters
    // because an identical read would be counted once. Past 64 the text would name t4, which
    // pixel() does not declare.
    std::string sum;
    for (int i = 0; i < samples; ++i)
        sum += (i ? " + " : "") + std::string("tex2D(S[") + std::to_string(i % 16) + "], t" +
               std::to_string(i / 16) + ".xy)";
    return sum;
}

struct Row
{
    // Shown in the failure trace, so a wrong count appears beside the instructions it was expected
    // to come from.
    const char* what; // and how it was counted
    // The first letter also picks the stage: 'p' is compiled as a pixel program, anything else as
    // a vertex program.
    std::string profile;
    std::string source;
    // The two kinds are compared separately. A texkill goes under texture, and the closing mov to
    // oC0 under arithmetic.
    uint32_t arithmetic, texture;
};

uint32_t versionOf(const std::string& profile)
{
    return profileVersion(profile);
}

} // namespace

// Each row is tested twice: its slots are counted on SPIR-V built here by spirvOf, then the same
// source goes through the full compiler and its GLSL is checked. A wrong count and a refused
// program therefore show up as different failures.
TEST(ShaderLimits, CountsTheInstructionsDirect3DCompilesTo)
{
    const std::string p = "float4 P0;\nfloat4 P1;\n";
    const std::string s0 = "sampler2D S0;\n";
    // The expected number is the sum of the slots named in the row's text: sin is 3 for the range
    // reduction, 8 for sincos and 1 for the mov, so 12. Pixel rows on ps_2_0 end with that extra
    // mov, while vertex rows let the last instruction write oPos itself, so a chain of 20 mad is
    // 21 on ps_2_0 and 20 on vs_1_1.
    const Row rows[] = {
        {"texld; mul; mov oC0 (ps_2_0 writes oC0 with mov only)", "ps_2_0",
         GeneratedHlsl::workedExamplePixelProgram(), 2, 1},
        {"repeated sub-tree: the text holds tex2D(S0, t0) * P0 + P1 four times; texld and one mad, then "
         "e + e and (e + e) + (e + e): two adds; mov oC0",
         "ps_2_0",
         pixel(p + s0, "float4 e = tex2D(S0, t0.xy) * P0 + P1;\n"
                       "return ((tex2D(S0, t0.xy) * P0 + P1) + (tex2D(S0, t0.xy) * P0 + P1)) + (e + e);"),
         4, 1},
        {"repeated sub-tree in the generator's own form: the same mad(...) text in both operands of an add: "
         "one "
         "texld, one mad, one add, mov oC0",
         "ps_2_0",
         GeneratedHlsl::pixelProgram("float4 Param0;\nfloat4 Param1;\nsampler2D Sampler0;\n",
                                     "add(mad(tex2D(Sampler0, input.TexCoord0), Param0, Param1), "
                                     "mad(tex2D(Sampler0, input.TexCoord0), Param0, Param1))"),
         3, 1},
        {"saturate-heavy sum: 22 mul_sat (the `_sat` modifier is free), 21 add, mov oC0", "ps_2_0",
         pixel("float4 P[22];\n", "return " + saturatedSum() + ";"), 44, 0},
        {"saturate without the modifier (vs_1_1): mul, max, min", "vs_1_1",
         vertex(p, "return saturate(p * P0);"), 3, 0},
        {"mad chain: 20 mad, mov oC0", "ps_2_0", pixel(p, "return " + madChain(20, "t0", "P1") + ";"), 21, 0},
        {"negation is a source modifier: mad r0, -t0, c0, t1; mov oC0", "ps_2_0",
         pixel(p, "return -(t0 * P0) + t1;"), 2, 0},
        {"cmp of the generator's float4 form: four component selects against 0 are one cmp; mov oC0",
         "ps_2_0",
         GeneratedHlsl::pixelProgram("float4 Param0;\nfloat4 Param1;\n",
                                     "cmp(input.TexCoord0, Param0, Param1)"),
         2, 0},
        {"compare of two values: add (the difference), cmp; mov oC0", "ps_2_0",
         pixel(p, "return t0 >= t1 ? P0 : P1;"), 3, 0},
        {"equality with 0: mul (the square), cmp; mov oC0", "ps_2_0", pixel(p, "return t0.x == 0 ? P0 : P1;"),
         3, 0},
        {"select on a vertex model: sge, then add and mad to blend, straight to oPos", "vs_1_1",
         vertex("", "return p.x >= 0 ? p : q;"), 3, 0},
        {"lrp: two slots on ps_2_0; mov oC0", "ps_2_0", pixel(p, "return lerp(t0, t1, P0);"), 3, 0},
        {"lrp: one slot on ps_1_4, written straight to r0", "ps_1_4", pixel(p, "return lerp(t0, t1, P0);"), 1,
         0},
        {"nrm (three slots); mov r0.w, c (the 1); mov oC0", "ps_2_0",
         pixel("", "return float4(normalize(t0.xyz), 1);"), 5, 0},
        {"pow (three slots); the scalar spread over four components is a swizzle; mov oC0", "ps_2_0",
         pixel(p, "return pow(t0.x, P0.x);"), 4, 0},
        {"sin: range reduction (mad, frc, mad), sincos (eight slots); mov oC0", "ps_2_0",
         pixel("", "return sin(t0.x);"), 12, 0},
        {"division by a component: rcp, mul; mov oC0", "ps_2_0", pixel("", "return t0 / t1.x;"), 3, 0},
        {"abs: an instruction on ps_2_0; mov oC0", "ps_2_0", pixel("", "return abs(t0);"), 2, 0},
        {"abs: a source modifier on ps_3_0: mov oC0, |t0|", "ps_3_0", pixel("", "return abs(t0);"), 1, 0},
        {"crs (two slots); mov r0.w; mov oC0", "ps_2_0",
         pixel("", "return float4(cross(t0.xyz, t1.xyz), 0);"), 4, 0},
        {"dead code dropped, constants folded: t0 * 6 is one mul; mov oC0", "ps_2_0",
         pixel(p, "float4 unused = t1 * P0 * P1;\nreturn t0 * (2.0 * 3.0);"), 2, 0},
        {"the same sample twice is one texld: texld, add, mov oC0", "ps_2_0",
         pixel(s0, "return tex2D(S0, t0.xy) + tex2D(S0, t0.xy);"), 2, 1},
        {"clip: add (the difference), texkill (a texture slot), mov oC0", "ps_2_0",
         pixel(p, "clip(t0.x - P0.x);\nreturn t1;"), 2, 1},
        {"m4x4: four dp4 written straight to oPos", "vs_1_1",
         vertex("float4x4 MVP;\n", "return mul(MVP, p);"), 4, 0},
        {"m3x3: three dp3 into oPos.xyz, mov oPos.w", "vs_1_1",
         vertex("float4x4 World;\n", "return float4(mul((float3x3)World, n), 1);"), 4, 0},
        {"vertex mad chain: 20 mad, the last written to oPos", "vs_1_1",
         vertex(p, "return " + madChain(20, "p", "q") + ";"), 20, 0},
        {"vertex output read straight from an input: mov", "vs_1_1", vertex("", "return q;"), 1, 0},
        {"32 texld, 31 add, mov oC0", "ps_2_0", pixel("sampler2D S[16];\n", "return " + sampleSum(32) + ";"),
         32, 32},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.what) + " (" + row.profile + ")");
        const std::vector<uint32_t> spirv = spirvOf(row.source, row.profile[0] == 'p');
        // With no SPIR-V there is nothing to count, so this ends the test, including the rows
        // still to come. The count checks below let the loop go on.
        ASSERT_FALSE(spirv.empty());
        const SlotCount count = countSlots(spirv, versionOf(row.profile));
        EXPECT_EQ(row.arithmetic, count.arithmetic);
        EXPECT_EQ(row.texture, count.texture);
        // Every row fits its profile: the compiler takes it.
        Program program;
        std::string messages;
        // The empty name and empty braces mean no file name and no macro definitions.
        EXPECT_TRUE(compileHlsl(row.source, "", {}, "main", row.profile, program, messages)) << messages;
        std::string log;
        EXPECT_TRUE(checkGlsl(program.glsl, program.stage, log)) << log << "\n" << program.glsl;
    }
}

// Each case compiles a pair of programs that differ by one step, so the pair pins the limit from
// both sides: a limit set one too low refuses the first, one too high accepts the second.
TEST(ShaderLimits, ProgramsJustOverALimitFailWithTheFallBackCodes)
{
    const std::string p = "float4 P0;\nfloat4 P1;\n";
    struct Case
    {
        const char* what;
        std::string profile;
        // For ps_2_0 arithmetic, 63 mad and the mov make 64, which fits; 64 mad and the mov make
        // 65, which does not.
        std::string fits, over; // at the limit, one slot over it
        const char* message;    // the over program's message, after the code
    };
    // The pixel cases report arithmetic and texture slots apart, the vertex cases one total, hence
    // the two error codes. In the texture case 33 reads need 32 adds and a mov, 33 arithmetic
    // slots and well under 64, so the texture limit alone is broken.
    const Case cases[] = {
        {"ps_2_0 arithmetic: 63 or 64 mad, mov oC0", "ps_2_0",
         pixel(p, "return " + madChain(63, "t0", "P1") + ";"),
         pixel(p, "return " + madChain(64, "t0", "P1") + ";"),
         "error X5608: Compiled shader code uses too many arithmetic instruction slots (65). Max. allowed by "
         "the "
         "target (ps_2_0) is 64."},
        {"ps_2_0 texture: 32 or 33 texld (and 31 or 32 add, mov oC0)", "ps_2_0",
         pixel("sampler2D S[16];\n", "return " + sampleSum(32) + ";"),
         pixel("sampler2D S[16];\n", "return " + sampleSum(33) + ";"),
         "error X5608: Compiled shader code uses too many texture instruction slots (33). Max. allowed by "
         "the "
         "target (ps_2_0) is 32."},
        {"ps_1_4 arithmetic: 16 or 17 mad into r0", "ps_1_4",
         pixel(p, "return " + madChain(16, "t0", "P1") + ";"),
         pixel(p, "return " + madChain(17, "t0", "P1") + ";"),
         "error X5608: Compiled shader code uses too many arithmetic instruction slots (17). Max. allowed by "
         "the "
         "target (ps_1_4) is 16."},
        {"vs_1_1: 128 or 129 mad", "vs_1_1", vertex(p, "return " + madChain(128, "p", "q") + ";"),
         vertex(p, "return " + madChain(129, "p", "q") + ";"),
         "error X4502: program too complex: 129 instruction slots used, the target (vs_1_1) allows 128."},
        {"vs_2_0: 256 or 257 mad", "vs_2_0", vertex(p, "return " + madChain(256, "p", "q") + ";"),
         vertex(p, "return " + madChain(257, "p", "q") + ";"),
         "error X4502: program too complex: 257 instruction slots used, the target (vs_2_0) allows 256."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Program program;
        std::string messages;
        EXPECT_TRUE(compileHlsl(c.fits, "", {}, "main", c.profile, program, messages)) << messages;
        // Cleared so that text left by the first compile cannot satisfy the search below.
        messages.clear();
        EXPECT_FALSE(compileHlsl(c.over, "", {}, "main", c.profile, program, messages));
        // A search and not a comparison, so other text may stand around the message; the code, the
        // slot count and the limit must still match exactly.
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
}

// Programs the engine generates: the normal-mapped indirect-light shader (a
// normal map in the tangent basis, normalised, six saturated products; about
// 110 slots counted on its text) and the lit metaball (a spot light with its
// shadow map and the indirect sum; 67 on its text) fit ps_2_0.
TEST(ShaderLimits, EngineProgramsFitPixelShader20)
{
    // Each name is both the stem of a file in the test data folder and the source name given to
    // the compiler.
    for (const char* name : {"normal_mapped_indirect", "lit_metaball"})
    {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(LF_SHADERTRANS_TEST_DATA) + "/" + name + ".hlsl");
        // A missing data file ends the test here, before an empty source could be compiled and
        // reported as a shader error.
        ASSERT_TRUE(in);
        std::ostringstream source;
        source << in.rdbuf();
        const SlotCount count = countSlots(spirvOf(source.str(), true), versionOf("ps_2_0"));
        // These bounds are tighter than the profile's 64 and 32, so a counter that stops sharing
        // repeated work fails here first. The counts on the text, about 110 and 67, would both
        // break the limit of 64.
        EXPECT_LE(count.arithmetic, 40u);
        EXPECT_LE(count.texture, 4u);
        Program program;
        std::string messages;
        EXPECT_TRUE(compileHlsl(source.str(), name, {}, "main", "ps_2_0", program, messages)) << messages;
    }
}
