// The HLSL container: a program survives make -> translate unchanged, the bytes
// are deterministic, and damaged containers are refused instead of overread;
// in words and in the text form, what it carries is bounded.
#include "shadertrans/assembler.h"
#include "shadertrans/shadertrans.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

using namespace ShaderTrans;

namespace
{

Program samplePixelProgram()
{
    Program p;
    p.stage = Stage::Pixel;
    p.version = 0xFFFF0200u;
    p.glsl = "#version 450 core\nlayout(location = 2) in vec4 lf_TEXCOORD0;\n"
             "layout(location = 0) out vec4 lf_FragColor0;\nvec4 lf_pixelEpilogue(vec4 c);\n"
             "void main() { lf_FragColor0 = lf_pixelEpilogue(lf_TEXCOORD0); }\n"; // odd length
    p.samplers = {{0, SamplerKind::Tex2D}, {1, SamplerKind::Cube}, {2, SamplerKind::Volume}};
    p.floatRegisters = 5;
    p.intRegisters = 1;
    p.boolRegisters = 3;
    p.varyings = {VaryingColor0, VaryingTexCoord0, VaryingFog};
    Constant c;
    c.name = "Param0";
    c.set = RegisterSet::Float4;
    c.registerIndex = 4;
    c.registerCount = 1;
    c.parameterClass = ParameterClass::Vector;
    c.type = ParameterType::Float;
    c.rows = 1;
    c.columns = 4;
    c.bytes = 16;
    p.constants.push_back(c);
    c.name = "Sampler0";
    c.set = RegisterSet::Sampler;
    c.registerIndex = 0;
    c.parameterClass = ParameterClass::Object;
    c.type = ParameterType::Sampler2D;
    c.columns = 1;
    c.bytes = 4;
    p.constants.push_back(c);
    return p;
}

void expectSame(const Program& a, const Program& b)
{
    EXPECT_EQ(a.stage, b.stage);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.glsl, b.glsl);
    ASSERT_EQ(a.inputs.size(), b.inputs.size());
    for (size_t i = 0; i < a.inputs.size(); ++i)
    {
        EXPECT_EQ(a.inputs[i].usage, b.inputs[i].usage);
        EXPECT_EQ(a.inputs[i].usageIndex, b.inputs[i].usageIndex);
        EXPECT_EQ(a.inputs[i].location, b.inputs[i].location);
        EXPECT_EQ(a.inputs[i].isInteger, b.inputs[i].isInteger);
    }
    ASSERT_EQ(a.samplers.size(), b.samplers.size());
    for (size_t i = 0; i < a.samplers.size(); ++i)
    {
        EXPECT_EQ(a.samplers[i].reg, b.samplers[i].reg);
        EXPECT_EQ(a.samplers[i].kind, b.samplers[i].kind);
    }
    EXPECT_EQ(a.floatRegisters, b.floatRegisters);
    EXPECT_EQ(a.intRegisters, b.intRegisters);
    EXPECT_EQ(a.boolRegisters, b.boolRegisters);
    EXPECT_EQ(a.varyings, b.varyings);
    ASSERT_EQ(a.constants.size(), b.constants.size());
    for (size_t i = 0; i < a.constants.size(); ++i)
    {
        const Constant& x = a.constants[i];
        const Constant& y = b.constants[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.set, y.set);
        EXPECT_EQ(x.registerIndex, y.registerIndex);
        EXPECT_EQ(x.registerCount, y.registerCount);
        EXPECT_EQ(x.parameterClass, y.parameterClass);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.rows, y.rows);
        EXPECT_EQ(x.columns, y.columns);
        EXPECT_EQ(x.elements, y.elements);
        EXPECT_EQ(x.bytes, y.bytes);
    }
}

} // namespace

TEST(ShaderContainer, RoundTripsEveryField)
{
    Program pixel = samplePixelProgram();
    Program vertex;
    vertex.stage = Stage::Vertex;
    vertex.version = 0xFFFE0300u;
    vertex.glsl = "#version 450 core\nvoid lf_vertexEpilogue();\nvoid main() { lf_vertexEpilogue(); }\n";
    vertex.inputs = {{0, 0, 0, false}, {2, 0, 1, true}, {5, 3, 2, false}};
    vertex.floatRegisters = 256;

    for (const Program& p : {pixel, vertex})
    {
        std::vector<uint32_t> words = makeContainer(p);
        ASSERT_EQ(words[0], containerMagic);
        EXPECT_EQ(programSize(words.data(), words.size() * 4 + 100), words.size() * 4);
        Program back;
        std::string error;
        ASSERT_TRUE(translate(words.data(), words.size() * 4, back, error)) << error;
        expectSame(p, back);
        EXPECT_EQ(makeContainer(back), words) << "container bytes are deterministic";
    }
}

TEST(ShaderContainer, RefusesDamagedContainers)
{
    const std::vector<uint32_t> good = makeContainer(samplePixelProgram());
    struct Case
    {
        const char* what;
        void (*damage)(std::vector<uint32_t>&);
        size_t cutBytes; // bytes withheld from the reader
    };
    const Case cases[] = {
        {"revision", [](std::vector<uint32_t>& w) { w[1] = 99; }, 0},
        {"size past the buffer", [](std::vector<uint32_t>& w) { w[2] += 1; }, 0},
        {"size below the header", [](std::vector<uint32_t>& w) { w[2] = 2; }, 0},
        {"stage against version", [](std::vector<uint32_t>& w) { w[4] = uint32_t(Stage::Vertex); }, 0},
        {"not a version token", [](std::vector<uint32_t>& w) { w[3] = 0x12340200u; }, 0},
        {"section overrun", [](std::vector<uint32_t>& w) { w[6] = 0x7FFFFFF0u; }, 0},
        {"truncated buffer", [](std::vector<uint32_t>&) {}, 8},
        {"sampler kind",
         [](std::vector<uint32_t>& w)
         {
             // SAMP section: tag, length, count, then (reg, kind) pairs
             for (size_t i = 5; i + 4 < w.size(); ++i)
                 if (w[i] == 0x504D4153u)
                 {
                     w[i + 4] = 7;
                     return;
                 }
         },
         0},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> words = good;
        c.damage(words);
        Program out;
        std::string error;
        EXPECT_FALSE(translate(words.data(), words.size() * 4 - c.cutBytes, out, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(ShaderContainer, NamesFollowTheVaryingAndAttributeConventions)
{
    EXPECT_EQ(varyingName(VaryingColor1), "lf_COLOR1");
    EXPECT_EQ(varyingName(VaryingTexCoord0 + 7), "lf_TEXCOORD7");
    EXPECT_EQ(varyingName(VaryingFog), "lf_FOG");
    EXPECT_EQ(varyingName(VaryingCount), "");
    EXPECT_EQ(attributeName(0, 0), "lf_in_POSITION0");
    EXPECT_EQ(attributeName(5, 1), "lf_in_TEXCOORD1");
    EXPECT_EQ(attributeName(2, 0), "lf_in_BLENDINDICES0");
}

TEST(ShaderContainer, TokenStreamSizeStopsAtTheEndToken)
{
    // vs_1_1: dcl_position v0; m4x4 oPos, v0, c0; end; then trailing garbage
    const uint32_t vs[] = {0xFFFE0101u, 0x0000001Fu, 0x80000000u, 0x900F0000u, 0x00000014u,
                           0xC00F0000u, 0x90E40000u, 0xA0E40000u, 0x0000FFFFu, 0xDEADBEEFu};
    EXPECT_EQ(programSize(vs, sizeof vs), 9u * 4);
    EXPECT_EQ(programSize(vs, 8 * 4), 0u) << "no end token within the bound";
    const uint32_t junk[] = {0x01020304u, 0x0000FFFFu};
    EXPECT_EQ(programSize(junk, sizeof junk), 0u);
    Program out;
    std::string error;
    EXPECT_FALSE(translate(junk, sizeof junk, out, error));
}

namespace
{
// GLSL of `lines` lines and `bytes` bytes (bytes >= 2 * lines), each line
// ending in a newline.
std::string glslOf(size_t lines, size_t bytes)
{
    std::string glsl;
    glsl.reserve(bytes);
    const size_t longLine = bytes - 2 * (lines - 1) - 1; // the rest are "x\n"
    glsl.append(longLine, 'y');
    glsl += '\n';
    for (size_t i = 1; i < lines; ++i)
        glsl += "x\n";
    return glsl;
}

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}
} // namespace

// The GLSL a container carries goes to the driver's compiler as it stands: in
// words and in the text form, more than containerMaxGlslBytes or
// containerMaxGlslLines is refused, and as much is accepted whole.
TEST(ShaderContainer, CarriedGlslIsBoundedInWordsAndText)
{
    struct Case
    {
        const char* what;
        size_t lines, bytes;
        const char* refusal; // null: accepted
    };
    const Case cases[] = {
        {"at both bounds", containerMaxGlslLines, containerMaxGlslBytes, nullptr},
        {"one line too many", containerMaxGlslLines + 1, 3 * containerMaxGlslLines, "lines (at most 65536)"},
        {"one byte too many", 10, containerMaxGlslBytes + 1, "bytes (at most 16777216)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Program p = samplePixelProgram();
        p.glsl = glslOf(c.lines, c.bytes);
        ASSERT_EQ(p.glsl.size(), c.bytes);
        const std::vector<uint32_t> words = makeContainer(p);
        Program back;
        std::string error;
        const bool read = parseContainer(words.data(), words.size() * 4, back, error);
        const std::string text = containerToText(p);
        Program fromText;
        std::string textError;
        const bool readText = containerFromText(text, fromText, textError);
        if (!c.refusal)
        {
            ASSERT_TRUE(read) << error;
            ASSERT_TRUE(readText) << textError;
            expectSame(p, back);
            expectSame(p, fromText);
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_FALSE(readText);
        EXPECT_NE(textError.find(c.refusal), std::string::npos) << textError;
    }
}

// The text form as a whole is bounded before it is read, and its lines of
// inputs, samplers, varyings and constants by what the words may carry.
TEST(ShaderContainer, TextFormIsBoundedAndItsCountsAsInWords)
{
    const std::string good = containerToText(samplePixelProgram());
    // Comment lines before the first keyword are skipped: padded to the bound
    // the text is read, one byte past it refused on its first line.
    const std::string comment = "// padding\n";
    std::string padded(containerMaxTextBytes - good.size(), '\n');
    for (size_t at = 0; at + comment.size() <= padded.size(); at += comment.size())
        padded.replace(at, comment.size(), comment);
    padded += good;
    ASSERT_EQ(padded.size(), containerMaxTextBytes);
    Program p;
    std::string error;
    EXPECT_TRUE(containerFromText(padded, p, error)) << error;
    const std::string over = "\n" + padded;
    EXPECT_FALSE(containerFromText(over, p, error));
    EXPECT_EQ(error, "(1,1): container text of " + std::to_string(over.size()) + " bytes (at most 33554432)");
    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_FALSE(assembleShader(over, "big.lfsh", {}, code, messages));
    EXPECT_EQ(messages.rfind("big.lfsh(1,1): error X1000: container text of ", 0), 0u) << messages;

    struct Case
    {
        const char* line;
        size_t allowed;
        const char* refusal;
    };
    const Case cases[] = {
        {"input POSITION 0 0 float", containerMaxInputs, "more than 64 input lines"},
        {"sampler 0 2d", containerMaxSamplers, "more than 32 sampler lines"},
        {"varying lf_COLOR0", VaryingCount, "more than 11 varying lines"},
        {"constant c 2 0 1 1 3 1 4 1 16", containerMaxConstants, "more than 65536 constant lines"},
        {"registers 1 0 0", 1, "second registers line"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        for (size_t count : {c.allowed, c.allowed + 1})
        {
            std::string lines;
            for (size_t i = 0; i < count; ++i)
                lines += std::string(c.line) + "\n";
            const std::string text = "lfsh_container ps_2_0\n" + lines + "glsl 1\nvoid main() {}\nend\n";
            const bool read = containerFromText(text, p, error);
            if (count == c.allowed)
            {
                EXPECT_TRUE(read) << error;
                continue;
            }
            EXPECT_FALSE(read);
            EXPECT_EQ(error, "(" + std::to_string(count + 1) + ",1): " + c.refusal);
        }
    }
}

// Each line of the text form is looked at once: the costliest texts the bound
// lets through (every line blank or a comment, the most constant lines, the
// most GLSL) read in at most 0.2 s of CPU on a loaded machine. A guard against
// a reader gone quadratic (which would take hours on these millions of lines),
// not a speed figure: the bound is some 50 times what they take.
TEST(ShaderContainer, TextFormReadsInTimeLinearInItsSize)
{
    const std::string tail = "glsl 1\nvoid main() {}\nend\n";
    auto fill = [&](const std::string& line, const std::string& head)
    {
        std::string text = head;
        while (text.size() + line.size() + tail.size() <= containerMaxTextBytes)
            text += line;
        return text + tail;
    };
    std::string glslText = "lfsh_container ps_2_0\nglsl " + std::to_string(containerMaxGlslLines) + "\n";
    glslText += glslOf(containerMaxGlslLines, containerMaxGlslBytes) + "end\n";
    // As many constant lines as allowed, with names as long as fill the text.
    std::string constants = "lfsh_container ps_2_0\n";
    const std::string name(containerMaxTextBytes / containerMaxConstants - 40, 'c');
    for (uint32_t i = 0; i < containerMaxConstants; ++i)
        constants += "constant " + name + " 2 0 1 1 3 1 4 1 16\n";
    const std::pair<const char*, std::string> texts[] = {
        {"blank lines", fill("\n", "lfsh_container ps_2_0\n")},
        {"comment lines", fill("//\n", "lfsh_container ps_2_0\n")},
        {"constant lines", fill("\n", constants)},
        {"GLSL at its bounds", glslText},
    };
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.first);
        Program p;
        std::string error;
        const double start = cpuSeconds();
        EXPECT_TRUE(containerFromText(t.second, p, error)) << error;
        EXPECT_LT(cpuSeconds() - start, 10.0);
    }
}

// The words carry each section once: a second one would add to the counts the
// first was checked against.
TEST(ShaderContainer, RepeatedSectionIsRefused)
{
    std::vector<uint32_t> words = makeContainer(samplePixelProgram());
    // A second SAMP section holding one sampler, appended.
    const uint32_t samp = 0x504D4153u;
    words.insert(words.end(), {samp, 12, 1, 5, 0});
    words[2] = uint32_t(words.size());
    Program p;
    std::string error;
    EXPECT_FALSE(parseContainer(words.data(), words.size() * 4, p, error));
    EXPECT_EQ(error, "shader container repeats a section");
    // An unknown tag may come more than once.
    words = makeContainer(samplePixelProgram());
    words.insert(words.end(), {0x58585858u, 4, 7, 0x58585858u, 4, 8});
    words[2] = uint32_t(words.size());
    EXPECT_TRUE(parseContainer(words.data(), words.size() * 4, p, error)) << error;
}
