// Translated programs run on OpenGL (Mesa) with the conventions the device uses:
// the arithmetic of shader model 1 programs, register packing of HLSL
// constants and semantic-placed inputs give hand-computed pixels.
#include "gl_harness.h"

#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"

#include "generated_hlsl.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ShaderTrans;

namespace
{

// Assembles to shader tokens, then translates those to GLSL. The checks are EXPECT because gtest's
// ASSERT macros need a void function; after a failure the caller still receives p.
Program fromAssembly(const char* text)
{
    std::vector<uint32_t> code;
    std::string messages, error;
    Program p;
    EXPECT_TRUE(assembleShader(text, "", {}, code, messages)) << messages;
    // translate() takes the size in bytes, and a token is four bytes.
    EXPECT_TRUE(translate(code.data(), code.size() * 4, p, error)) << error;
    return p;
}

Program fromHlsl(const std::string& src, const char* profile)
{
    Program p;
    std::string messages;
    EXPECT_TRUE(compileHlsl(src, "", {}, "main", profile, p, messages)) << messages;
    return p;
}

// Corners in triangle-strip order: bottom left, top left, bottom right, top right. They fill clip
// space at depth 0.5, and quadCoords puts v = 0 at the top.
const std::vector<float> quadPositions = {-1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 1, -1, 0.5f, 1, 1, 1, 0.5f, 1};
const std::vector<float> quadCoords = {0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1};
const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Clamps before scaling, as an 8-bit target does: 0.5 gives 127.5, rounded to 128, and 1.25 gives
// 255.
int to8(double v)
{
    return int(std::lround(std::min(1.0, std::max(0.0, v)) * 255));
}

// 8-bit results: one unit for the texel's and the target's rounding.
const int tolerance = 1;

} // namespace

class GlTranslation : public testing::Test
{
protected:
    // gtest builds a new fixture for each test, so textures and constants do not carry over. A
    // failed assertion in SetUp() skips the test body.
    GlHarness gl;
    void SetUp() override { ASSERT_TRUE(gl.ok()) << gl.error(); }
};

TEST_F(GlTranslation, BloomProgramScalesTheTexelAndClampsItsConstants)
{
    Program vs = fromAssembly("vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n");
    Program ps = fromAssembly("ps.1.4\ntexld r0, t0\nmad_x4 r0.rgb, r0, c0.x, c0.y\n+mov r0.a, c0.z\n");
    gl.texture(0, 64, 32, 16, 255);
    struct Case
    {
        float c0[4];
        double scale; // c0.x as the program sees it, clamped to [-1, 1]
    };
    // In 255ths the bias 0.05 is 12.75. With scale 0.5, red is 4 * (32 + 12.75) = 179. In the
    // second case c0.x = 2 has to act as 1, and blue shows it: 4 * (16 + 12.75) = 115, where an
    // unclamped constant would give 179.
    const Case cases[] = {{{0.5f, 0.05f, 0.75f, 0}, 0.5}, {{2.0f, 0.05f, 0.75f, 0}, 1.0}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(gl.draw(vs, ps, {{0, 0, quadPositions}, {5, 0, quadCoords}}, 4, identity,
                            std::vector<float>(c.c0, c.c0 + 4)))
            << gl.error();
        const int texel[3] = {64, 32, 16};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(gl.pixel(16, 16)[k], to8(4 * (c.scale * texel[k] / 255.0 + 0.05)), tolerance) << k;
        EXPECT_NEAR(gl.pixel(16, 16)[3], to8(0.75), tolerance);
    }
}

TEST_F(GlTranslation, BrightPassSumsSaturatedTapsAcrossThePhase)
{
    Program vs = fromAssembly("vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n"
                              "mov oT1, v1\nmov oT2, v1\nmov oT3, v1\nmov oT4, v1\n");
    Program ps =
        fromAssembly("ps.1.4\ntexld r0, t0\ntexld r1, t1\ntexld r2, t2\ntexld r3, t3\ntexld r4, t4\n"
                     "mad_x8_sat r0.rgb, r0, c1.x, c1.y\nmad_x8_sat r1.rgb, r1, c1.x, c1.y\n"
                     "mad_x8_sat r2.rgb, r2, c1.x, c1.y\nmad_x8_sat r3.rgb, r3, c1.x, c1.y\n"
                     "mad_x8_sat r4.rgb, r4, c1.x, c1.y\nphase\n"
                     "add r0.rgb, r1, r0\nadd r0.rgb, r2, r0\nadd r0.rgb, r3, r0\nadd r0.rgb, r4, r0\n"
                     "mul r0.rgb, c0, r0\n+mov r0.a, c1.z\n");
    // Five equal texels make the sum simply five times one tap.
    for (int unit = 0; unit < 5; ++unit)
        gl.texture(unit, 64, 32, 200, 255);
    const float pc[8] = {0.25f, 0.25f, 0.25f, 0, 0.5f, -0.05f, 0.6f, 0};
    ASSERT_TRUE(gl.draw(vs, ps, {{0, 0, quadPositions}, {5, 0, quadCoords}}, 4, identity,
                        std::vector<float>(pc, pc + 8)))
        << gl.error();
    const int texel[3] = {64, 32, 200};
    for (int k = 0; k < 3; ++k)
    {
        // Red: 8 * (32 - 12.75) = 154 in 255ths, times 5 * 0.25 gives 192.5. The sum before the
        // last multiply is about 3, so clamping it to 1 would leave red near 64. Blue would reach
        // 698 and tests the _sat clamp of the tap.
        double tap = std::min(1.0, std::max(0.0, 8 * (texel[k] / 255.0 * 0.5 - 0.05)));
        EXPECT_NEAR(gl.pixel(5, 20)[k], to8(5 * tap * 0.25), tolerance) << k;
    }
    EXPECT_NEAR(gl.pixel(5, 20)[3], to8(0.6), tolerance);
}

TEST_F(GlTranslation, WorkedExampleHonoursRowMajorPackingAndSemantics)
{
    Program vs = fromHlsl(GeneratedHlsl::vertexProgram(), "vs_1_1");
    Program ps = fromHlsl(GeneratedHlsl::workedExamplePixelProgram(), "ps_2_0");
    gl.texture(0, 200, 100, 50, 255);
    // MVP (row-major, column vectors): x' = 0.5 x + 0.5: the quad covers the right half.
    const std::vector<float> mvp = {0.5f, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A different factor per channel exposes swapped components: 200, 100 and 50 become 100, 100
    // and 12.5.
    const std::vector<float> param0 = {0.5f, 1.0f, 0.25f, 1.0f};
    // The coordinate set is read as TEXCOORD1; give TEXCOORD0 junk to prove it.
    std::vector<float> junk(16, 7.0f);
    ASSERT_TRUE(gl.draw(vs, ps, {{0, 0, quadPositions}, {5, 1, quadCoords}, {5, 0, junk}}, 4, mvp, param0))
        << gl.error();
    // Pixel 4 has its centre at clip x = -0.72, outside the quad's 0..1, and pixel 28 at 0.78,
    // inside it. Were the matrix read transposed, the quad would start at x = -1 and cover the
    // left pixel too.
    const uint8_t* left = gl.pixel(4, 16);
    const uint8_t* right = gl.pixel(28, 16);
    EXPECT_EQ(left[0] + left[1] + left[2], 0) << "left half untouched";
    EXPECT_NEAR(right[0], to8(200 / 255.0 * 0.5), tolerance);
    EXPECT_NEAR(right[1], to8(100 / 255.0 * 1.0), tolerance);
    EXPECT_NEAR(right[2], to8(50 / 255.0 * 0.25), tolerance);
}

TEST_F(GlTranslation, ColumnMajorMatrixMatchesTheCpuProduct)
{
    // HLSL's default packing keeps a column per register: mul(p, M) with the
    // registers holding the columns of M reproduces p * M on the CPU.
    Program vs = fromHlsl(
        "float4x4 M;\nfloat4 V;\nstruct OUT { float4 pos : POSITION; float4 c : COLOR0; };\n"
        "OUT main(float4 p : POSITION)\n{\n    OUT o;\n    o.pos = p;\n"
        "    float4 r = mul(V, M);\n    o.c = float4(r.xyz / r.w * 0.5 + 0.5, 1);\n    return o;\n}\n",
        "vs_2_0");
    Program ps = fromHlsl("float4 main(float4 c : COLOR0) : COLOR\n{\n    return c;\n}\n", "ps_2_0");
    const float m[4][4] = {{0.5f, 0.1f, 0.0f, 0.05f},
                           {-0.2f, 0.4f, 0.1f, 0.0f},
                           {0.3f, 0.0f, 0.6f, 0.1f},
                           {0.1f, -0.3f, 0.2f, 1.0f}};
    const float v[4] = {0.7f, -0.4f, 0.9f, 1.0f};
    // The row vector times the matrix, in double: r[0] = 0.35 + 0.08 + 0.27 + 0.1 = 0.8 and r[3] =
    // 1.125. After the divide and the mapping to 0..1, red is 0.856, or 218.
    double r[4] = {};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            r[j] += double(v[i]) * m[i][j];
    // Registers by the table: M and V in declaration order.
    const Constant* cm = nullptr;
    const Constant* cv = nullptr;
    // Whatever is not named M is taken as V, which holds while the table lists just these two.
    for (const Constant& c : vs.constants)
        (c.name == "M" ? cm : cv) = &c;
    ASSERT_TRUE(cm && cv);
    // Room for five registers, four for M and one for V, so both have to be placed within c0 to
    // c4.
    std::vector<float> regs(4 * 5, 0.0f);
    // A register takes one column: m[0][1] = 0.1 goes to component 0 of M's second register.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            regs[size_t(cm->registerIndex + col) * 4 + row] = m[row][col];
    for (int i = 0; i < 4; ++i)
        regs[size_t(cv->registerIndex) * 4 + i] = v[i];
    ASSERT_TRUE(gl.draw(vs, ps, {{0, 0, quadPositions}}, 4, regs, {})) << gl.error();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(gl.pixel(16, 16)[k], to8(r[k] / r[3] * 0.5 + 0.5), tolerance) << k;
}

TEST_F(GlTranslation, EntryPointsOfAnyNameRunAsTheStagesMain)
{
    // Whatever the entry point is called, it is the body our main runs between
    // the copies of the inputs and the outputs.
    Program vs, ps;
    std::string messages;
    ASSERT_TRUE(compileHlsl("float4 Tint;\nstruct OUT { float4 pos : POSITION; float4 c : COLOR0; };\n"
                            "OUT VertexMain(float4 p : POSITION)\n{\n    OUT o;\n    o.pos = p;\n"
                            "    o.c = Tint;\n    return o;\n}\n",
                            "", {}, "VertexMain", "vs_2_0", vs, messages))
        << messages;
    ASSERT_TRUE(compileHlsl("float4 PixelMain(float4 c : COLOR0) : COLOR\n{\n    return c * 0.5;\n}\n", "",
                            {}, "PixelMain", "ps_2_0", ps, messages))
        << messages;
    // The braces are Tint, the only vertex constant; the position passes through without a matrix.
    ASSERT_TRUE(gl.draw(vs, ps, {{0, 0, quadPositions}}, 4, {1.0f, 0.5f, 0.25f, 1.0f}, {})) << gl.error();
    const double want[4] = {0.5, 0.25, 0.125, 0.5};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(gl.pixel(16, 16)[k], to8(want[k]), tolerance) << k;
}

TEST_F(GlTranslation, UnrolledLoopRunsEveryIteration)
{
    // ps_2_0 has no loop instructions: the loop is unrolled, and each of its 20
    // iterations adds Step.
    Program vs = fromAssembly("vs.1.1\ndcl_position v0\nmov oPos, v0\n");
    Program ps = fromHlsl(GeneratedHlsl::loopProgram(true, 20), "ps_2_0");
    // The loop uses all four constants, so a different count would mean pc below no longer lines
    // up with the registers.
    ASSERT_EQ(ps.floatRegisters, 4u);
    const float step = 1.0f / 64;
    // Registers in order: Start, Scale = 1, Step (no alpha), Limit = 1. Red ends at 20 / 64 =
    // 0.3125, or 80; one iteration fewer would give 76, outside the tolerance. Limit is not
    // reached in the colour channels, so the minimum does not hide a wrong count.
    const std::vector<float> pc = {0, 0.25f, 0, 1, 1, 1, 1, 1, step, step, step, 0, 1, 1, 1, 1};
    ASSERT_TRUE(gl.draw(vs, ps, {{0, 0, quadPositions}}, 4, {}, pc)) << gl.error();
    EXPECT_NEAR(gl.pixel(16, 16)[0], to8(20 * step), tolerance);
    EXPECT_NEAR(gl.pixel(16, 16)[1], to8(0.25 + 20 * step), tolerance);
    EXPECT_NEAR(gl.pixel(16, 16)[2], to8(20 * step), tolerance);
    EXPECT_NEAR(gl.pixel(16, 16)[3], 255, tolerance);
}
