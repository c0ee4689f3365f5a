// Direct3D 9 assembly programs of the system through the assembler and the
// token-stream translator: inputs bound by their declarations, partial writes,
// shader model 1 pixel rules, and disassembly that assembles back to the same
// program.
#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"

#include "generated_hlsl.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>

using namespace ShaderTrans;

namespace
{

// Takes assembly text through assembleShader, translate and checkGlsl, and hands back the Program
// for the caller to inspect. The three steps use EXPECT, so a failure is reported with its
// messages and the source or GLSL, yet the function still returns whatever Program it has; callers
// therefore assert sizes before they index into it. translate takes its size in bytes, hence the
// times 4. Tests of malformed programs build the token words by hand and call translate directly.
Program assembleAndTranslate(const std::string& text)
{
    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_TRUE(assembleShader(text, "", {}, code, messages)) << messages << "\n" << text;
    Program p;
    std::string error;
    EXPECT_TRUE(translate(code.data(), code.size() * 4, p, error)) << error;
    std::string log;
    EXPECT_TRUE(checkGlsl(p.glsl, p.stage, log)) << log << "\n" << p.glsl;
    return p;
}

// A plain substring match, so the expected fragments depend on the exact spacing, parentheses and
// number format of the generated GLSL.
bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// A two-phase ps.1.4 filter. Before "phase" each of five samples becomes sample * c1.x + c1.y,
// times 8, saturated; after it the five are summed in r0 and scaled by c0. The last line is a
// co-issued pair, the "+" joining an alpha write to the colour write before it. Several tests
// share this text, so a change here alters what each of them covers.
const char* const brightPass =
    "ps.1.4\n"
    "texld r0, t0\ntexld r1, t1\ntexld r2, t2\ntexld r3, t3\ntexld r4, t4\n"
    "mad_x8_sat r0.rgb, r0, c1.x, c1.y\nmad_x8_sat r1.rgb, r1, c1.x, c1.y\n"
    "mad_x8_sat r2.rgb, r2, c1.x, c1.y\nmad_x8_sat r3.rgb, r3, c1.x, c1.y\n"
    "mad_x8_sat r4.rgb, r4, c1.x, c1.y\n"
    "phase\n"
    "add r0.rgb, r1, r0\nadd r0.rgb, r2, r0\nadd r0.rgb, r3, r0\nadd r0.rgb, r4, r0\n"
    "mul r0.rgb, c0, r0\n+mov r0.a, c1.z\n";

} // namespace

TEST(BytecodeTranslation, VertexInputsAreBoundByTheirDeclarations)
{
    // usages and locations run in parallel, one entry per input, and must have the same length:
    // the loop below indexes both with the same i.
    struct Case
    {
        const char* text;
        std::vector<std::pair<uint32_t, uint32_t>> usages; // (usage, index) by register order
        std::vector<uint32_t> locations;
        std::vector<const char*> glslParts;
    };
    // The first program declares v0, v7, v8, v5, but the inputs are expected sorted by register,
    // 0, 5, 7, 8, with each location equal to its register number. It also crosses its coordinates
    // (v7 to oT1, v8 to oT0), so a translator that paired them by number would fail. The second
    // writes oT0 one component at a time; its highest constant is c[5], which makes the uniform
    // array 6 long.
    const Case cases[] = {
        {"vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   dcl_color0 v5   "
         "m4x4   oPos, v0, c[0]  mov    oT1, v7  mov    oT0, v8  mul    oD0, c[4], v5",
         {{0, 0}, {10, 0}, {5, 0}, {5, 1}},
         {0, 5, 7, 8},
         {"lf_TEXCOORD1 = (lf_in_TEXCOORD0);", "lf_TEXCOORD0 = (lf_in_TEXCOORD1);", "lf_vc[4] * lf_in_COLOR0",
          "gl_Position = lf_oPos;", "lf_vertexEpilogue();"}},
        {"vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\nmov    oT0.x, c[5].x\ndp4    oT0.y, c[4], v0\n",
         {{0, 0}},
         {0},
         {"lf_TEXCOORD0.x = ", "lf_TEXCOORD0.y = ", "(lf_vc[5]).xxxx", "uniform vec4 lf_vc[6];"}},
    };
    for (const Case& c : cases)
    {
        Program p = assembleAndTranslate(c.text);
        EXPECT_EQ(p.stage, Stage::Vertex);
        // "vs.1.1" written with dots must give the ordinary version token for vertex shader 1.1.
        EXPECT_EQ(p.version, 0xFFFE0101u);
        // This must be an ASSERT: the loop below would read past p.inputs if fewer inputs came
        // back.
        ASSERT_EQ(p.inputs.size(), c.usages.size()) << c.text;
        for (size_t i = 0; i < c.usages.size(); ++i)
        {
            EXPECT_EQ(p.inputs[i].usage, c.usages[i].first) << c.text;
            EXPECT_EQ(p.inputs[i].usageIndex, c.usages[i].second) << c.text;
            EXPECT_EQ(p.inputs[i].location, c.locations[i]) << c.text;
        }
        for (const char* part : c.glslParts)
            EXPECT_TRUE(contains(p.glsl, part)) << part << "\n" << p.glsl;
        // Every varying is declared and cleared by a vertex program.
        for (uint32_t slot = 0; slot < VaryingCount; ++slot)
            EXPECT_TRUE(contains(p.glsl, "    " + varyingName(slot) + " = vec4(0.0);")) << slot;
    }
}

TEST(BytecodeTranslation, PixelShaderModel1KeepsItsRangesAndCoIssue)
{
    Program p = assembleAndTranslate(brightPass);
    EXPECT_EQ(p.stage, Stage::Pixel);
    // ps.1.4 has no sampler declarations. The destination register of texld picks the sampler, so
    // r0 to r4 give samplers 0 to 4, and each is expected to be a 2D one.
    ASSERT_EQ(p.samplers.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(p.samplers[i].reg, i);
        EXPECT_EQ(p.samplers[i].kind, SamplerKind::Tex2D);
    }
    // The coordinate sets t0 to t4 take the consecutive varying slots 2 to 6, listed in ascending
    // order.
    EXPECT_EQ(p.varyings, (std::vector<uint32_t>{2, 3, 4, 5, 6}));
    // The count is the highest constant register used plus one: the program reads c0 and c1, so 2.
    EXPECT_EQ(p.floatRegisters, 2u);
    // Constants read clamped to [-1, 1]; results to [-8, 8]; _x8 then _sat.
    EXPECT_TRUE(contains(p.glsl, "clamp(lf_pc[1], -1.0, 1.0)"));
    EXPECT_TRUE(contains(p.glsl, "clamp(R1 + R0, -8.0, 8.0)"));
    // The order matters: a mad result of 0.2 becomes 1.6 and is then stored as 1. Clamping before
    // the scale would let 1.6 through.
    EXPECT_TRUE(contains(p.glsl, ") * 8.0, 0.0, 1.0)"));
    // The co-issued pair computes both values before either store.
    size_t first = p.glsl.find("vec4 lf_co0 = ");
    size_t second = p.glsl.find("vec4 lf_co1 = ");
    size_t store = p.glsl.find("R0.xyz = lf_co0.xyz;");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(store, std::string::npos);
    // Both halves of a co-issued pair read the registers as they stood before the pair. If the
    // colour were stored before the second value was computed, an alpha half that reads r0 would
    // see the new colour.
    EXPECT_LT(second, store);
    // Shader model 1 has no colour output register; what r0 holds at the end is the pixel's
    // colour.
    EXPECT_TRUE(contains(p.glsl, "lf_FragColor0 = lf_pixelEpilogue(R0);"));
}

TEST(BytecodeTranslation, ShaderModel2PixelProgramsUseTheirDeclarations)
{
    Program p =
        assembleAndTranslate("ps_2_0\ndcl t0.xy\ndcl t3\ndcl v1\ndcl_2d s0\ndcl_cube s2\ndcl_volume s3\n"
                             "def c5, 1, 0.5, -2, 0.25\n"
                             "texld r0, t0, s0\ntexld r1, t3, s2\ntexldp r2, t3, s3\n"
                             "mad r0, r1, c5, r0\nmul r0, r0, v1\nadd r0, r0, r2\nmov oC0, r0\n");
    // The list is compact and not indexed by register: s0, s2 and s3 are declared, so entry 1 is
    // register 2 and entry 2 is register 3.
    ASSERT_EQ(p.samplers.size(), 3u);
    EXPECT_EQ(p.samplers[1].reg, 2u);
    EXPECT_EQ(p.samplers[1].kind, SamplerKind::Cube);
    EXPECT_EQ(p.samplers[2].kind, SamplerKind::Volume);
    // Varyings come in slot order, not declaration order: v1 is declared last but stands first,
    // ahead of t0 and t3.
    EXPECT_EQ(p.varyings, (std::vector<uint32_t>{VaryingColor1, VaryingTexCoord0, VaryingTexCoord0 + 3}));
    EXPECT_TRUE(contains(p.glsl, "vec4(1.0, 0.5, -2.0, 0.25)")) << "def replaces the register";
    // c5 is the only constant and def gives its value inside the program, so it needs no register
    // from outside and the count stays 0.
    EXPECT_EQ(p.floatRegisters, 0u);
    EXPECT_FALSE(contains(p.glsl, "-8.0")) << "no shader model 1 clamps";
}

TEST(BytecodeTranslation, SamplersReadOnlyByTexldpOfferAComparingFormForDepthTextures)
{
    // s0 is read by texldp only; s1 by texld too, which carries no reference
    // depth; s2 is a cube.
    const Program p = assembleAndTranslate("ps_2_0\n"
                                           "dcl t0\ndcl t1\n"
                                           "dcl_2d s0\ndcl_2d s1\ndcl_cube s2\n"
                                           "texldp r0, t0, s0\n"
                                           "texldp r1, t1, s0\n"
                                           "texldp r2, t0, s1\n"
                                           "texld r3, t1, s1\n"
                                           "texldp r4, t1, s2\n"
                                           "mul r0, r0, r1\nmul r0, r0, r2\nmul r0, r0, r3\nmul r0, r0, r4\n"
                                           "mov oC0, r0\n");
    // Bit n of the mask asks for sampler sn to be a depth texture, so 1 to 7 covers each non-empty
    // choice of s0, s1 and s2. One unsuitable sampler refuses the whole mask: 3 asks for s0 and s1
    // and is turned down although s0 alone would do.
    for (uint32_t mask = 1; mask < 8; ++mask)
    {
        bool offered = false;
        const std::string glsl = glslForDepthSamplers(p, mask, offered);
        EXPECT_EQ(offered, mask == 1) << mask;
        if (!offered)
            continue;
        std::string log;
        // The comparing form is a different text from p.glsl, which assembleAndTranslate has
        // checked already, so it has to be compiled on its own.
        EXPECT_TRUE(checkGlsl(glsl, Stage::Pixel, log)) << log << "\n" << glsl;
        EXPECT_TRUE(contains(glsl, "uniform sampler2DShadow lf_s0;")) << glsl;
    }
}

TEST(BytecodeTranslation, RefusesWhatItCannotTranslate)
{
    const std::vector<uint32_t> cases[] = {
        {0xFFFE0101u, 0x0000FFFFu},                                        // no oPos written
        {0xFFFE0101u, 0x00000001u, 0xC00F0000u, 0x90E40003u, 0x0000FFFFu}, // v3 never declared
        {0xFFFF0200u, 0x00000099u, 0x800F0000u, 0x0000FFFFu},              // unknown opcode
        {0xFFFE0401u, 0x0000FFFFu},                                        // no such version
    };
    for (const auto& code : cases)
    {
        Program p;
        std::string error;
        // A refusal has two parts, a false return and a reason in error; a caller that prints the
        // reason relies on both.
        EXPECT_FALSE(translate(code.data(), code.size() * 4, p, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(BytecodeTranslation, FlowControlOnAnUndeclaredInputIsRefused)
{
    // vs_2_0: mov oPos, c0; if v5 (never declared); endif. The branch once
    // came out as "if (().x != 0.0)" and the translation passed.
    const std::vector<uint32_t> code = {0xFFFE0200u, 0x02000001u, 0xC00F0000u, 0xA0E40000u,
                                        0x01000028u, 0x90E40005u, 0x0000002Bu, 0x0000FFFFu};
    Program p;
    std::string error;
    EXPECT_FALSE(translate(code.data(), code.size() * 4, p, error)) << p.glsl;
    // The message names the register by the number in the low bits of its token: 0x90E40005 gives
    // v5.
    EXPECT_EQ(error, "vertex input v5 used without a declaration");
}

// Flow control whose scopes do not nest is a malformed program (found by
// fuzzing: "rep, endloop, else" closed the rep as if it were a loop and the
// else then took the indentation below zero, which ended the process). Each
// row is a vs_2_0 program, "mov oPos, c0" and then the ops named, refused with
// the reason given or, without one, translated into GLSL that compiles.
TEST(BytecodeTranslation, FlowControlScopesMustNest)
{
    // Each entry is an opcode token followed by its parameters. In shader model 2 bits 24 to 27 of
    // the opcode token count the parameters, so loop, 0x0200001B, must be followed by two words.
    // For ifc and breakc the 1 in bits 16 to 18 selects "greater than". A wrong count here would
    // shift every token after it.
    const std::map<std::string, std::vector<uint32_t>> ops = {
        {"if", {0x01000028u, 0xE0E40800u}},               // if b0
        {"ifc", {0x02010029u, 0xA0E40000u, 0xA0E40000u}}, // ifc_gt c0, c0
        {"else", {0x0000002Au}},
        {"endif", {0x0000002Bu}},
        {"rep", {0x01000026u, 0xF0E40000u}}, // rep i0
        {"endrep", {0x00000027u}},
        {"loop", {0x0200001Bu, 0xF0E40800u, 0xF0E40000u}}, // loop aL, i0
        {"endloop", {0x0000001Du}},
        {"break", {0x0000002Cu}},
        {"breakc", {0x0201002Du, 0xA0E40000u, 0xA0E40000u}}, // breakc_gt c0, c0
        {"mov", {0x02000001u, 0x800F0000u, 0xA0E40000u}},    // mov r0, c0
    };
    // Each word is followed by a space, so two results can be joined with + and still split into
    // separate words.
    auto repeat = [](const std::string& words, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += words + " ";
        return out;
    };
    // A closing op must match the innermost open scope, and an if takes one else only. break needs
    // a loop or rep somewhere around it, not directly: "rep if break" passes while "if breakc"
    // fails. The depth limit is tried from both sides, 64 nested ifs accepted and 65 refused. The
    // 65 are never closed either, but the depth error comes first because it is met at the 65th
    // if, before the end of the program.
    const struct
    {
        std::string program;
        std::string error; // empty: translated
    } cases[] = {
        {"rep endloop else", "endloop outside a loop"},
        {"else", "else outside an if"},
        {"if else else endif", "else outside an if"},
        {"rep else endrep", "else outside an if"},
        {"if rep endrep else endloop", "endloop outside a loop"},
        {"endif", "endif outside an if"},
        {"rep endif", "endif outside an if"},
        {"if endrep", "endrep outside a rep"},
        {"loop endrep", "endrep outside a rep"},
        {"if endloop", "endloop outside a loop"},
        {"rep endrep endrep", "endrep outside a rep"},
        {"if", "if left open at the end of the program"},
        {"if else", "if left open at the end of the program"},
        {"rep if endif", "rep left open at the end of the program"},
        {"loop", "loop left open at the end of the program"},
        {"break", "break outside a loop"},
        {"if breakc endif", "break outside a loop"},
        {"rep endrep break", "break outside a loop"},
        {repeat("if", 65), "flow control nested deeper than 64"},
        {"rep if break else mov endif endrep", ""},
        {"loop ifc breakc endif endloop rep loop mov endloop endrep", ""},
        {repeat("if", 64) + repeat("endif", 64), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.program);
        // The leading words are the vs_2_0 version and "mov oPos, c0". Without a write to oPos a
        // vertex program is refused for that reason, which would hide the nesting error under
        // test.
        std::vector<uint32_t> code = {0xFFFE0200u, 0x02000001u, 0xC00F0000u, 0xA0E40000u};
        std::istringstream words(c.program);
        // ops.at throws on a word missing from the table, so a misspelt row fails instead of being
        // skipped.
        for (std::string word; words >> word;)
            code.insert(code.end(), ops.at(word).begin(), ops.at(word).end());
        code.push_back(0x0000FFFFu);
        Program p;
        std::string error;
        const bool translated = translate(code.data(), code.size() * 4, p, error);
        EXPECT_EQ(translated, c.error.empty()) << p.glsl;
        // For rows that translate, this also requires that error is left empty on success.
        EXPECT_EQ(error, c.error);
        std::string log;
        if (translated)
        {
            EXPECT_TRUE(checkGlsl(p.glsl, p.stage, log)) << log << "\n" << p.glsl;
        }
    }
}

TEST(Disassembly, RoundTripsBuildTheSameProgram)
{
    // Assembly programs: the token streams translate to the same GLSL.
    const char* const assembly[] = {
        brightPass,
        "ps.1.4\ntexld r0, t0\nmad_x4 r0.rgb, r0, c0.x, c0.y\n+mov r0.a, c0.z\n",
        "vs.1.1\ndcl_position v0\ndcl_texcoord0 v7\nm4x4 oPos, v0, c[0]\nmov oT0, v7\nmov oD0, c[4]\n",
        "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n",
    };
    // Assembles, disassembles, assembles again, and compares the GLSL of both streams rather than
    // their words, so a harmless difference in encoding would not fail the test. brightPass is in
    // the list because its phase marker, modifiers and co-issue must all survive as text.
    for (const char* text : assembly)
    {
        std::vector<uint32_t> code, again;
        std::string messages, dis, error;
        ASSERT_TRUE(assembleShader(text, "", {}, code, messages)) << messages;
        ASSERT_TRUE(disassembleShader(code.data(), code.size() * 4, dis, error)) << error;
        ASSERT_TRUE(assembleShader(dis, "", {}, again, messages)) << messages << "\n" << dis;
        Program a, b;
        ASSERT_TRUE(translate(code.data(), code.size() * 4, a, error));
        ASSERT_TRUE(translate(again.data(), again.size() * 4, b, error));
        EXPECT_EQ(a.glsl, b.glsl) << dis;
    }

    // HLSL-compiled programs: the container's text form carries everything.
    const std::pair<std::string, const char*> hlsl[] = {
        {GeneratedHlsl::vertexProgram(), "vs_1_1"},
        {GeneratedHlsl::workedExamplePixelProgram(), "ps_2_0"},
    };
    // Here the words themselves are compared, which is stricter than for the assembly programs. It
    // works because makeContainer gives the same bytes for the same Program, so any field lost in
    // the text form shows up as a difference.
    for (const auto& h : hlsl)
    {
        Program compiled;
        std::string messages, dis, error;
        ASSERT_TRUE(compileHlsl(h.first, "", {}, "main", h.second, compiled, messages)) << messages;
        std::vector<uint32_t> code = makeContainer(compiled), again;
        ASSERT_TRUE(disassembleShader(code.data(), code.size() * 4, dis, error)) << error;
        EXPECT_EQ(dis.find("texcrd"), std::string::npos);
        ASSERT_TRUE(assembleShader(dis, "", {}, again, messages)) << messages;
        EXPECT_EQ(again, code) << "same GLSL, table and semantic map";
        std::vector<Constant> table;
        ASSERT_TRUE(constantTable(again.data(), again.size() * 4, table, error));
        EXPECT_EQ(table.size(), compiled.constants.size());
    }
}

// A constant table whose 4,096 entries all name one string of 40 KB: the
// names are read up to a bound (4096 bytes) instead of copied 4,096 times
// over and sorted. A name of that length is still read.
TEST(Disassembly, ConstantNamesAreReadUpToABound)
{
    // Builds a ps_2_0 stream holding a constant table in a comment token and nothing else but the
    // end token. Every entry points at the same name and the same type, so a small program can
    // claim a large amount of text.
    auto program = [](size_t nameBytes, uint32_t entries)
    {
        // The table, its offsets from its start: header, entries, one type, the name.
        std::vector<uint8_t> table(28 + 20 * size_t(entries) + 16 + nameBytes + 1, 0);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&table[at], &v, 4); };
        auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&table[at], &v, 2); };
        // With 2 entries the type starts at 28 + 40 = 68 and the name at 84. Offsets inside the
        // table count from its first byte, not from the start of the program.
        const uint32_t typeAt = 28 + 20 * entries, nameAt = typeAt + 16;
        put32(0, 28);
        put32(8, 0xFFFF0200u);
        put32(12, entries);
        put32(16, 28);
        for (uint32_t i = 0; i < entries; ++i)
        {
            // An entry takes 20 bytes: name offset, register set, first register, register count,
            // type offset and default value offset. Fields not written here stay zero from the
            // vector's construction.
            const size_t e = 28 + 20 * size_t(i);
            put32(e, nameAt);
            put16(e + 4, 2); // float4 registers
            put16(e + 6, uint16_t(i));
            put16(e + 8, 1);
            put32(e + 12, typeAt);
        }
        put16(typeAt, 1);     // a vector
        put16(typeAt + 2, 3); // of floats
        put16(typeAt + 4, 1);
        put16(typeAt + 6, 4);
        put16(typeAt + 8, 1);
        // Fills exactly nameBytes; the extra byte reserved in the table stays zero and ends the
        // string.
        std::memset(&table[nameAt], 'k', nameBytes);
        table.resize((table.size() + 3) / 4 * 4, 0);
        // The comment token carries its length in words from bit 16 up, counting the tag word as
        // well as the table, hence the 1 +. That field has 15 bits, so it ends at 32767: the
        // larger program below needs 30493, which leaves little room for more entries or a longer
        // name.
        std::vector<uint32_t> words = {0xFFFF0200u, 0xFFFEu | uint32_t(1 + table.size() / 4) << 16,
                                       0x42415443u};
        words.resize(3 + table.size() / 4);
        std::memcpy(&words[3], table.data(), table.size());
        words.push_back(0x0000FFFFu);
        return words;
    };
    std::vector<Constant> table;
    std::string error;
    // 4,096 copies of a 40,000 byte name would come to about 164 MB. The call still succeeds;
    // constants whose name is over the bound are left out, so the table comes back empty.
    const std::vector<uint32_t> longName = program(40000, 4096);
    ASSERT_TRUE(constantTable(longName.data(), longName.size() * 4, table, error)) << error;
    EXPECT_TRUE(table.empty());
    // A name of exactly 4096 bytes is inside the bound. The same table object is passed again.
    const std::vector<uint32_t> boundName = program(4096, 2);
    ASSERT_TRUE(constantTable(boundName.data(), boundName.size() * 4, table, error)) << error;
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name, std::string(4096, 'k'));
}

// An instruction cut short before the end token (found by fuzzing): the
// disassembler reads a defi's five parameters because the opcode says so, so
// with none in the stream it read past the program. The program here ends
// where an unreadable page begins, as a file's bytes may.
TEST(Disassembly, InstructionShortOfItsParametersDoesNotReadPastTheProgram)
{
    // defi takes a destination and four integers, but only the end token follows it here.
    const uint32_t words[] = {0xFFFE0101u, 0x00000030u /* defi */, 0x0000FFFFu};
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    // The second page becomes unreadable, so a read of even one byte past the program faults and
    // ends the test run instead of passing unnoticed.
    ASSERT_EQ(mprotect(static_cast<uint8_t*>(base) + page, page, PROT_NONE), 0);
    // Puts the program's last byte right against the guarded page: with 4096-byte pages its 12
    // bytes start at offset 4084. The start stays aligned to 4 bytes, as token words need.
    uint8_t* program = static_cast<uint8_t*>(base) + page - sizeof words;
    std::memcpy(program, words, sizeof words);

    std::string text, error;
    if (disassembleShader(program, sizeof words, text, error))
        EXPECT_NE(text.find("add"), std::string::npos) << text;
    else
        EXPECT_FALSE(error.empty());
    munmap(base, 2 * page);
}

TEST(Disassembly, DamagedContainerTextIsRefused)
{
    Program compiled;
    std::string messages, error;
    ASSERT_TRUE(compileHlsl(GeneratedHlsl::vertexProgram(), "", {}, "main", "vs_1_1", compiled, messages));
    const std::string good = containerToText(compiled);
    // Each edit damages one thing in a text that is otherwise good: the version, a register count,
    // the closing line, a usage name.
    const std::pair<std::string, std::string> edits[] = {{"vs_1_1", "vs_9_9"},
                                                         {"registers 4", "registers x"},
                                                         {"\nend\n", "\n"},
                                                         {"input POSITION", "input NOWHERE"}};
    for (const auto& e : edits)
    {
        std::string text = good;
        size_t at = text.find(e.first);
        // If the text form changes so that a pattern no longer occurs, the test stops here;
        // otherwise it would go on with undamaged text.
        ASSERT_NE(at, std::string::npos) << e.first;
        text.replace(at, e.first.size(), e.second);
        std::vector<uint32_t> code;
        std::string msg;
        EXPECT_FALSE(assembleShader(text, "cache", {}, code, msg)) << e.first;
        // rfind with position 0 tests for a prefix: the message has to open with the source name
        // passed to assembleShader, followed by a position in parentheses.
        EXPECT_EQ(msg.rfind("cache(", 0), 0u) << msg;
    }
}

TEST(BytecodeTranslation, EverySystemAssemblyProgramTranslates)
{
    // The fixed vs.1.1 programs (particles, volume fog, light passes) and the
    // ps.1.4 filters, written as the system writes them.
    const char* const programs[] = {
        "vs.1.1  dcl_position v0   m4x4   oPos, v0, c[0]  mov    oD0, c[4]",
        "vs.1.1  dcl_position v0   dcl_texcoord0 v7   m4x4   oPos, v0, c[0]  mov    oT0, v7  mov    oD0, "
        "c[4]",
        "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   m4x4   oPos, v0, c[0]  mov    oT0, "
        "v7  "
        "mov    oT1, v8  mov    oD0, c[4]",
        "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   m4x4   oPos, v0, c[0]  mov    oT1, "
        "v7  "
        "mov    oT0, v8  mov    oD0, c[4]",
        "vs.1.1  dcl_position v0   dcl_color0 v5   m4x4   oPos, v0, c[0]  mul    oD0, c[4], v5",
        "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_color0 v5   m4x4   oPos, v0, c[0]  mov    oT0, v7  "
        "mul    oD0, c[4], v5",
        "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   dcl_color0 v5   m4x4   oPos, v0, "
        "c[0]  "
        "mov    oT0, v7  mov    oT1, v8  mul    oD0, c[4], v5",
        "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   dcl_color0 v5   m4x4   oPos, v0, "
        "c[0]  "
        "mov    oT1, v7  mov    oT0, v8  mul    oD0, c[4], v5",
        "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\nmov    oT0.x, c[5].x\ndp4    oT0.y, c[4], v0\n",
        "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\n",
        "ps.1.4\ntexld r0, t0\ntexld r1, t1\ntexld r2, t2\ntexld r3, t3\ntexld r4, t4\nadd r0, r1, r0\n"
        "add r0, r2, r0\nadd r0, r3, r0\nadd r0, r4, r0\nmul r0, c0, r0\n",
        brightPass,
        "ps.1.4\ntexld r0, t0\nmad_x4 r0.rgb, r0, c0.x, c0.y\n+mov r0.a, c0.z\n",
    };
    for (const char* text : programs)
    {
        // The checks that matter are inside assembleAndTranslate, down to compiling the GLSL. Many
        // of these programs stand on a single line with only spaces between instructions, so the
        // assembler must find where each one starts without the help of line breaks.
        Program p = assembleAndTranslate(text);
        EXPECT_FALSE(p.glsl.empty()) << text;
    }
}
