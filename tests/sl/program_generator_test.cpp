// HLSL generation from shade trees: the texts (against the worked example
// written from its literal pieces), numbering, and compiling into passes
// through the recording fake with scripted compile results.
#include "sl/node.h"
#include "sl/register_classes.h"
#include "sl/shader.h"
#include "sl/shader_build.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"
#include "driver3d/vertex_format.h"

#include "log_capture.h"
#include "platform/shadertrans/generated_hlsl.h"
#include "recording_driver.h"
#include "shader_budget.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

using namespace SL;

namespace
{
// Registration runs once, before the first test of the suite, so the tests build trees without
// repeating it and none of them may rely on a fresh registration.
class ProgramGenerator : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerClasses(); }
};

// The worked example: a 2-D texture sampled at set 0, times one constant.
Util::CSmartPtr<CNode> workedExample()
{
    // Each call builds a new tree, and the smart pointer made from the root is what keeps it
    // alive. The operand order matters to other tests: the texture is input 0 of the product and
    // the constant input 1, and CompilePassBindsFromTheConstantTables reaches into both by
    // position.
    CNode* a = new CNode;
    a->kind = NODE_TEXTURE;
    a->valueType = VALUE_RGBA;
    a->texture = new CShaderTextureShadowMap; // any 2-D shader texture
    a->generator = new CTexCoordGenStd(1, 0);
    CNode* b = param(new CShaderParamConstant({0.5f, 1, 0.25f, 1}));
    return Util::CSmartPtr<CNode>(mul(a, b));
}

// The search resumes one character after each hit, not after the whole match, so overlapping
// matches count too: "aa" is found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Scripts a compile that succeeds. The map gives the register of each constant by name; a
// sampler's register is its position in the list, so an empty string can hold a place.
Driver3DTest::CRecordingDriver::CCompileOutcome success(const std::string& assembly,
                                                        std::map<std::string, int32_t> constants,
                                                        std::vector<std::string> samplers = {})
{
    Driver3DTest::CRecordingDriver::CCompileOutcome outcome;
    outcome.result.assembly = assembly;
    for (const auto& c : constants)
        outcome.result.constants[c.first] = {c.second, 1};
    outcome.result.samplerNames = samplers;
    // The index is built from the result itself, so this call has to come after the sampler names
    // are set.
    outcome.result.buildSamplerIndex();
    return outcome;
}

// Scripts a compile that fails. The error text is the part that counts: compilePass reads the code
// in it to choose between substituting the complex tree and giving up with a log.
Driver3DTest::CRecordingDriver::CCompileOutcome failure(const std::string& error)
{
    Driver3DTest::CRecordingDriver::CCompileOutcome outcome;
    outcome.succeeds = false;
    outcome.error = error;
    return outcome;
}
} // namespace

TEST_F(ProgramGenerator, WorkedExampleTexts)
{
    const CGeneratedPrograms programs = generatePrograms(workedExample(), false, CShaderBuildOptions());
    EXPECT_EQ(GeneratedHlsl::vertexProgram(), programs.vertex);
    EXPECT_EQ(GeneratedHlsl::workedExamplePixelProgram(), programs.pixel);

    // The same texts every time.
    const CGeneratedPrograms again = generatePrograms(workedExample(), false, CShaderBuildOptions());
    // The second tree is made of other objects, so equal texts also show that no address and no
    // numbering left from the first run gets into the output.
    EXPECT_EQ(programs.vertex, again.vertex);
    EXPECT_EQ(programs.pixel, again.pixel);

    // A one-float set 1 in the stream declares "float1".
    CShaderBuildOptions oneFloat;
    // With two sets in the format, set 1 is one the format describes, so its own width of one
    // float is written. A set beyond the count is declared "float2" instead, as
    // VertexParametersStreamsAndInputs checks.
    Driver3D::setNumTexCoordSets(oneFloat.texCoordFormat, 2);
    Driver3D::setTexCoordDim(1, 1, oneFloat.texCoordFormat);
    EXPECT_EQ(GeneratedHlsl::vertexProgram("float1"),
              generatePrograms(workedExample(), false, oneFloat).vertex);
}

TEST_F(ProgramGenerator, SingleParameterTree)
{
    Util::CSmartPtr<CNode> root(param(new CShaderParamConstant));
    const CGeneratedPrograms programs = generatePrograms(root, false, CShaderBuildOptions());
    EXPECT_NE(std::string::npos, programs.pixel.find(std::string("output.color = toFloat4(") + "\n" +
                                                     "toFloat4(" + "Param0" + ")" + "\n" + ");\n"));
    // A tree without a generator needs no interpolant: no generator function is written, no
    // coordinates are passed on, and main takes the position alone.
    EXPECT_EQ(std::string::npos, programs.vertex.find("float4 f0"));
    EXPECT_EQ(std::string::npos, programs.vertex.find("TexCoord"));
    EXPECT_NE(std::string::npos,
              programs.vertex.find("VS_OUTPUT main( \nfloat4 position : POSITION\n\n)\n{\n"));
}

TEST_F(ProgramGenerator, FogOnAndOff)
{
    const CGeneratedPrograms off = generatePrograms(workedExample(), false, CShaderBuildOptions());
    const CGeneratedPrograms on = generatePrograms(workedExample(), true, CShaderBuildOptions());
    // Fog needs three pieces that only work together: the plane constant, the output member and
    // the line that computes it. Each must appear exactly once with fog and not at all without it.
    for (const char* piece : {"float4 FogGradient; \n", "    float\tFog  : FOG;\n",
                              "output.Fog = dot(output.Position, FogGradient);\n"})
    {
        EXPECT_EQ(1u, occurrences(on.vertex, piece)) << piece;
        EXPECT_EQ(0u, occurrences(off.vertex, piece)) << piece;
    }
    EXPECT_EQ(1u, occurrences(on.pixel, "    float\tFog  : FOG;\n")) << "the output structure is shared";
}

TEST_F(ProgramGenerator, VertexParametersStreamsAndInputs)
{
    // Generator kind 2 reads Param0 (light position, streamed) and Param1 (a constant).
    CShaderBuildOptions options;
    // These two settings move the light position from a constant to the vertex stream, which
    // changes both what the generator reads and what is declared.
    options.vertexStreamSetup.enabled = 1;
    options.vertexStreamSetup.lightPosSet = 3;
    CNode* interpolant = new CNode;
    interpolant->kind = NODE_INTERPOLANT;
    interpolant->valueType = VALUE_RGB;
    CTexCoordGenStd* gen = new CTexCoordGenStd(2, 0);
    // The position in this list is the number in the text: the light position is Param0 and the
    // constant Param1.
    gen->params = {new CShaderParamLightPos, new CShaderParamConstant({1, 2, 3, 4})};
    interpolant->generator = gen;
    Util::CSmartPtr<CNode> root(interpolant);
    const CGeneratedPrograms programs = generatePrograms(root, false, options);
    EXPECT_EQ(std::string::npos, programs.vertex.find(" Param0;")) << "streamed: not declared";
    // The numbers are not closed up when a streamed parameter drops out. The constant stays
    // Param1, so a name in the compile result still leads to the same entry of the parameter list.
    EXPECT_NE(std::string::npos, programs.vertex.find("float4 Param1;\n")) << "keeps its index";
    // In place of Param0 the text takes x, y and z from the stream and supplies 1 for w. Stream
    // set 3 is named TexCoord2 here, one lower than its TEXCOORD3 semantic.
    EXPECT_NE(std::string::npos,
              programs.vertex.find(
                  "float4 delta =  vertex.Position - float4(vertex.TexCoord2.x, vertex.TexCoord2.y, "
                  "vertex.TexCoord2.z, 1.f); "))
        << programs.vertex;
    EXPECT_NE(std::string::npos, programs.vertex.find("float4(Param1.x, Param1.x, Param1.x, Param1.z)"));
    // Set 2 of the generator (stream set 3) is beyond the format's sets: "float2".
    EXPECT_NE(std::string::npos, programs.vertex.find(", float2 texCoord2 : TEXCOORD3 \n"));

    // A generator's own Param0 becomes its vertex index.
    CNode* second = new CNode;
    second->kind = NODE_INTERPOLANT;
    second->valueType = VALUE_RGB;
    CTexCoordGenStd* offset = new CTexCoordGenStd(13, 0);
    offset->params = {new CShaderParamMVPRow(1)};
    second->generator = offset;
    // The generator with the parameter comes second in the tree, yet its parameter is Param0 in
    // the vertex program: parameters are numbered on their own, not by the generator that owns
    // them.
    Util::CSmartPtr<CNode> both(add(vertexPosition(), second));
    const std::string vertex = generatePrograms(both, false, CShaderBuildOptions()).vertex;
    EXPECT_NE(std::string::npos, vertex.find("   return toVector4(vertex.Position) + Param0;\n")) << vertex;
    EXPECT_NE(std::string::npos, vertex.find("float4 Param0;\n"));
}

TEST_F(ProgramGenerator, ColoursAndSamplerTypes)
{
    // Colour 1 is put before colour 0 on purpose. The declarations, inputs and assignments below
    // must come out in colour order, whatever order the tree uses them in.
    Util::CSmartPtr<CNode> colours(add(vertexColor1(), vertexColor0()));
    const CGeneratedPrograms p = generatePrograms(colours, false, CShaderBuildOptions());
    const size_t c0 = p.vertex.find("    float4 VertexColor0  : COLOR0;\n");
    const size_t c1 = p.vertex.find("    float4 VertexColor1  : COLOR1;\n");
    ASSERT_NE(std::string::npos, c0);
    ASSERT_NE(std::string::npos, c1);
    EXPECT_LT(c0, c1);
    EXPECT_LT(p.vertex.find(", float4 vertexColor0 : COLOR0\n"),
              p.vertex.find(", float4 vertexColor1 : COLOR1\n"));
    EXPECT_NE(std::string::npos,
              p.vertex.find("output.VertexColor0 = vertexColor0;\noutput.VertexColor1 = vertexColor1;\n"));

    // The three lookups here share the same kind of coordinate, so the sampler keyword can only
    // come from the texture object.
    Util::CSmartPtr<CNode> cube(texLookup(texCoord(0), new CShaderTextureSpot));
    EXPECT_NE(std::string::npos,
              generatePrograms(cube, false, CShaderBuildOptions()).pixel.find("samplerCUBE Sampler0;\n"));
    // Built with 7, the texture has no matching sampler keyword, and the declaration is left out
    // altogether; built with 1 it gives sampler3D.
    Util::CSmartPtr<CNode> odd(texLookup(texCoord(0), new CShaderTextureReflect(7)));
    EXPECT_EQ(std::string::npos,
              generatePrograms(odd, false, CShaderBuildOptions()).pixel.find("Sampler0;\n"));
    Util::CSmartPtr<CNode> volume(texLookup(texCoord(0), new CShaderTextureReflect(1)));
    EXPECT_NE(std::string::npos,
              generatePrograms(volume, false, CShaderBuildOptions()).pixel.find("sampler3D Sampler0;\n"));
}

TEST_F(ProgramGenerator, NumberingByFirstOccurrence)
{
    // A shared sub-tree is written for each parent but numbered once.
    Util::CSmartPtr<CNode> shared(mul(texCoord(0), constant(1, 2, 3, 4)));
    // The shared product is reached once directly and once through negate. Writing it out twice
    // gives two uses of Param0, but its parameter and its generator are each declared a single
    // time.
    Util::CSmartPtr<CNode> root(add(shared, negate(shared)));
    CGeneratedPrograms p = generatePrograms(root, false, CShaderBuildOptions());
    EXPECT_EQ(1u, occurrences(p.pixel, " Param0;\n"));
    EXPECT_EQ(0u, occurrences(p.pixel, " Param1;\n"));
    EXPECT_EQ(2u, occurrences(p.pixel, "Param0)")) << "written for each parent";
    EXPECT_EQ(1u, occurrences(p.vertex, "float4 f0(")) << p.vertex;

    // Two distinct but equal generators share interpolant 0.
    Util::CSmartPtr<CNode> equal(add(texCoord(1), texCoord(1)));
    p = generatePrograms(equal, false, CShaderBuildOptions());
    // Generator functions are named f0, f1 and so on, so counting "float4 f" counts the
    // interpolants. Comparison is by value here: the two texCoord(1) nodes own separate generator
    // objects.
    EXPECT_EQ(1u, occurrences(p.vertex, "float4 f"));
    EXPECT_EQ(0u, occurrences(p.vertex, "TexCoord1 : TEXCOORD1"));

    // Projective and plain generators merge under ps_2_0 only.
    auto projected = []
    {
        CNode* n = texCoord(0);
        n->generator->projective = true;
        return n;
    };
    // Both nodes read the same set and differ in nothing but the projective flag, so the flag
    // alone decides whether they merge.
    Util::CSmartPtr<CNode> mixed(add(projected(), texCoord(0)));
    CShaderBuildOptions ps14;
    ps14.ps20 = 0;
    EXPECT_EQ(1u, occurrences(generatePrograms(mixed, false, CShaderBuildOptions()).vertex, "float4 f"));
    // Under ps_1_4 projection applies to a whole interpolant, because its texcrd lines are
    // rewritten by register number. A plain and a projective use therefore cannot share one. There
    // is no such rewrite under ps_2_0, where one function serves both.
    EXPECT_EQ(2u, occurrences(generatePrograms(mixed, false, ps14).vertex, "float4 f"));

    // Equal objects of different classes share an index after a log line.
    LogCapture log;
    // Both textures are of one class, so this part checks that the line stays away. The case of
    // two classes is in VertexBindingsPreShaderNamesAndMixedClasses.
    Util::CSmartPtr<CNode> reflects(add(texLookup(texCoord(0), new CShaderTextureReflect(0)),
                                        texLookup(texCoord(0), new CShaderTextureReflect(2))));
    generatePrograms(reflects, false, CShaderBuildOptions());
    EXPECT_EQ(std::string::npos, log.text().find("Equality between")) << "same class: no line";
}

TEST_F(ProgramGenerator, CompilePassBindsFromTheConstantTables)
{
    Driver3DTest::CRecordingDriver driver;
    CShaderBuildOptions options;
    options.colorWriteMask = 7;
    options.alphaTest = 1;
    options.alphaRef = 40;
    options.preShaderParams.push_back({"BoneMatrixArray", new CShaderParamBoneArray});
    // This name is missing from the scripted vertex constants below, so the parameter must get no
    // binding even though the options list it.
    options.preShaderParams.push_back({"Unused", new CShaderParamConstant});
    // Scripted outcomes are used up in call order, and the vertex program is compiled before the
    // pixel program. "Other" matches neither a built-in name nor a parameter and must be passed
    // over.
    driver.scriptedCompiles.push_back(
        success("vs asm", {{"MVP", 0}, {"FogGradient", 4}, {"BoneMatrixArray", 10}, {"Other", 50}}));
    driver.scriptedCompiles.push_back(success("ps asm", {{"Param0", 2}}, {"Sampler0"}));
    CShaderPass pass;
    Util::CSmartPtr<CNode> root = workedExample();
    ASSERT_TRUE(CNode::compilePass(root, pass, &driver, true, options));
    EXPECT_EQ(CShaderPass::ORIGIN_TREE, pass.origin);
    ASSERT_EQ(2u, driver.compileDefines.size());
    // The order is part of the check: the profile macro for the pixel program is the third entry,
    // which the ps_1_4 case below reads by index.
    const Driver3D::TDefineList macros = {{"DIRECT3D", "1"}, {"VS_1_1", "1"}, {"PS_2_0", "1"}};
    EXPECT_EQ(macros, driver.compileDefines[0]);
    EXPECT_EQ(macros, driver.compileDefines[1]);
    EXPECT_NE(std::string::npos, driver.calls[0].find(", vs_1_1)"));
    EXPECT_NE(std::string::npos, driver.calls[1].find(", ps_2_0)"));

    EXPECT_EQ("vs asm", pass.vertexShader.getDesc().source);
    ASSERT_TRUE(pass.stateBlock.pixelShader);
    EXPECT_EQ("ps asm", pass.stateBlock.pixelShader->getDesc().source);
    EXPECT_EQ(0, pass.mvpRegister);
    EXPECT_EQ(4, pass.fogRegister);
    ASSERT_EQ(1u, pass.vertexBindings.size()) << "the used pre-shader parameter only";
    EXPECT_EQ(10, pass.vertexBindings[0].firstRegister);
    // Pre-shader parameters belong to the options, so the pass takes a copy of its own. Parameters
    // of the tree are shared instead, which is why the pixel binding below is compared by address
    // and must be equal.
    EXPECT_NE(options.preShaderParams[0].second.get(), pass.vertexBindings[0].param.get()) << "a copy";
    ASSERT_EQ(1u, pass.pixelBindings.size());
    EXPECT_EQ(2, pass.pixelBindings[0].firstRegister);
    EXPECT_EQ(root->inputs[1].node->params[0].get(), pass.pixelBindings[0].param.get());
    ASSERT_EQ(1u, pass.samplerTextures.size());
    EXPECT_EQ(root->inputs[0].node->texture.get(), pass.samplerTextures[0].get());
    EXPECT_EQ(7, pass.stateBlock.colorWriteMask);
    EXPECT_TRUE(pass.stateBlock.isAlphaTestEnabled());
    // The comparison includes the reference value: with 40, a pixel of alpha 40 is kept and one of
    // 39 is dropped.
    EXPECT_EQ(Driver3D::CMP_GREATEREQUAL, pass.stateBlock.alphaFunc);
    EXPECT_EQ(40, pass.stateBlock.alphaRef);

    // ps_1_4 names its profile and macro.
    Driver3DTest::CRecordingDriver other;
    CShaderBuildOptions ps14;
    ps14.ps20 = 0;
    CShaderPass pass14;
    // Nothing is scripted for this driver, so the fake's default outcome, a success, is what gets
    // bound.
    EXPECT_TRUE(CNode::compilePass(root, pass14, &other, false, ps14));
    EXPECT_EQ("PS_1_4", other.compileDefines[1][2].first);
    // A register of -1 means the constant is not used. Zero could not say so, since it is a real
    // register and the one MVP has above.
    EXPECT_EQ(-1, pass14.fogRegister);
}

// Names in compile results that do not name an entry bind nothing.
TEST_F(ProgramGenerator, UnmatchedNamesBindNothing)
{
    Driver3DTest::CRecordingDriver driver;
    // The vertex side of this tree has no parameters, so even a well-formed Param3 is out of
    // range. "Param" lacks a number and "Param0x" has a character after it, so neither may be read
    // as an index.
    driver.scriptedCompiles.push_back(
        success("vs", {{"MVP", 0}, {"Param3", 5}, {"Param", 6}, {"Param0x", 7}}));
    // The tree has one pixel parameter and one texture, so only Param0 and Sampler0 match.
    // Param99999999999 does not fit in 32 bits and must not wrap round to a small index.
    driver.scriptedCompiles.push_back(success("ps", {{"Param0", 0}, {"Param1", 1}, {"Param99999999999", 2}},
                                              {"Sampler0", "", "Sampler7", "Other"}));
    CShaderPass pass;
    ASSERT_TRUE(CNode::compilePass(workedExample(), pass, &driver, false, CShaderBuildOptions()));
    EXPECT_TRUE(pass.vertexBindings.empty());
    ASSERT_EQ(1u, pass.pixelBindings.size());
    EXPECT_EQ(0, pass.pixelBindings[0].firstRegister);
    // Unmatched samplers keep an empty slot. Dropping them would shorten the list and move later
    // textures to the wrong register, since the position in the list is the register.
    ASSERT_EQ(4u, pass.samplerTextures.size());
    EXPECT_TRUE(pass.samplerTextures[0]);
    for (size_t j = 1; j < 4; ++j)
        EXPECT_FALSE(pass.samplerTextures[j]) << j;
    Driver3DTest::CRecordingDriver replay;
    CShadingContext ctx;
    // Setting up the pass has to cope with the three empty slots as well as the one real texture.
    pass.setup(&replay, ctx); // nothing indexes past a list
}

TEST_F(ProgramGenerator, ProfileLimitsFallBackToTheComplexTreeOnce)
{
    // The same code, X4502, is in both lists, but the vertex form has text and a blank before the
    // word "error", which the vertex check needs.
    const char* vertexCodes[] = {"x(1,1): error X4502: too many"};
    const char* pixelCodes[] = {"error X4500: a", "error X4510: b", "error X4502: c",
                                "error X5608: d", "error X5500: e", "error X4507: f"};
    // Queues the given outcomes and then two successes for the complex tree. A vertex failure
    // skips the pixel compile, so the third compile is the last; a pixel failure comes after a
    // vertex success, which makes four.
    auto check =
        [](const std::vector<Driver3DTest::CRecordingDriver::CCompileOutcome>& outcomes, const char* what)
    {
        SCOPED_TRACE(what);
        Driver3DTest::CRecordingDriver driver;
        for (const auto& o : outcomes)
            driver.scriptedCompiles.push_back(o);
        driver.scriptedCompiles.push_back(success("complex vs", {{"MVP", 0}}));
        driver.scriptedCompiles.push_back(success("complex ps", {{"Param0", 0}}, {"Sampler0", "Sampler1"}));
        Util::CSmartPtr<CShader> shader;
        CShaderBuildOptions options;
        Util::CSmartPtr<CNode> root = workedExample();
        // One pass through compilePass, as the lights do.
        CShaderPass pass;
        // False does not mean an empty pass. It says that the requested tree was not built, while
        // the pass holds the complex tree's programs and can be drawn.
        EXPECT_FALSE(CNode::compilePass(root, pass, &driver, false, options));
        EXPECT_EQ("complex vs", pass.vertexShader.getDesc().source);
        ASSERT_EQ(2u, pass.samplerTextures.size());
        auto* pattern = dynamic_cast<CShaderTextureFromPtr*>(pass.samplerTextures[1].get());
        ASSERT_NE(nullptr, pattern) << "the complex tree's pattern texture";
        // The share name tells the pattern texture from any other texture held by pointer, so it
        // proves which tree was bound.
        EXPECT_EQ("complex shader", pattern->getHeldTexture()->getShareName());
    };
    for (const char* code : vertexCodes)
        check({failure(code)}, code);
    for (const char* code : pixelCodes)
        check({success("vs", {}), failure(code)}, code);

    // buildShader: false, but a shader with both passes.
    Driver3DTest::CRecordingDriver driver;
    // Both the pass without fog and the pass with fog go through the whole fallback: two compiles
    // of the tree and two of the complex tree, so 2 * 4 = 8 in all.
    for (int pass = 0; pass < 2; ++pass)
    {
        driver.scriptedCompiles.push_back(success("vs", {}));
        driver.scriptedCompiles.push_back(failure("error X5608: too many constants"));
        driver.scriptedCompiles.push_back(success("complex vs", {}));
        driver.scriptedCompiles.push_back(success("complex ps", {}));
    }
    Util::CSmartPtr<CShader> shader;
    EXPECT_FALSE(CNode::buildShader(workedExample(), shader, &driver, CShaderBuildOptions()));
    ASSERT_TRUE(shader);
    auto* tree = dynamic_cast<CShaderShadeTree*>(shader.get());
    ASSERT_NE(nullptr, tree);
    EXPECT_TRUE(tree->passes[CShaderShadeTree::PASS_NO_FOG].hasProgram());
    EXPECT_TRUE(tree->passes[CShaderShadeTree::PASS_FOG].hasProgram());
    EXPECT_EQ(8, driver.count("compileShader"));

    // The vertex code counts only with its leading blank.
    Driver3DTest::CRecordingDriver noBlank;
    // Without a blank before "error" the text counts as an ordinary error, so no substitute is
    // tried and the single compile is the only one.
    noBlank.scriptedCompiles.push_back(failure("error X4502: at the start"));
    CShaderPass untouched;
    EXPECT_FALSE(CNode::compilePass(workedExample(), untouched, &noBlank, false, CShaderBuildOptions()));
    EXPECT_EQ(1, noBlank.count("compileShader"));
    EXPECT_FALSE(untouched.hasProgram());

    // A device that refuses everything: one substitute, then the texts are logged.
    Driver3DTest::CRecordingDriver refusing;
    // Four failures are queued but only two may be used: the vertex program of the tree and that
    // of the complex tree. A failing substitute is not replaced again, or this would never end.
    for (int i = 0; i < 4; ++i)
        refusing.scriptedCompiles.push_back(failure("(1,1): error X4502: never"));
    LogCapture log;
    CShaderPass pass;
    EXPECT_FALSE(CNode::compilePass(workedExample(), pass, &refusing, false, CShaderBuildOptions()));
    EXPECT_EQ(2, refusing.count("compileShader"));
    EXPECT_FALSE(pass.hasProgram());
    EXPECT_NE(std::string::npos, log.text().find("error X4502: never"));
    EXPECT_NE(std::string::npos, log.text().find("#pragma pack_matrix"));
    // Position 0 means that the headline comes first in the log, with nothing written before it,
    // not even by the first attempt.
    EXPECT_EQ(0u, log.text().find("Shader program failed to compile (vs_1_1)\n")) << log.text();
    EXPECT_EQ(CShaderPass::ORIGIN_FAILED, pass.origin);
}

TEST_F(ProgramGenerator, OtherErrorsLogBothTextsAndLeaveThePassEmpty)
{
    for (bool vertexFails : {true, false})
    {
        Driver3DTest::CRecordingDriver driver;
        if (!vertexFails)
            driver.scriptedCompiles.push_back(success("vs", {{"MVP", 0}}));
        // This code is not one of the profile limits, so the complex tree must not be tried: the
        // count below stops at the program that failed.
        driver.scriptedCompiles.push_back(failure("error X3004: undeclared identifier"));
        LogCapture log;
        CShaderPass pass;
        EXPECT_FALSE(CNode::compilePass(workedExample(), pass, &driver, false, CShaderBuildOptions()));
        // When the pixel program fails, the vertex program has already compiled. It must not stay
        // behind in the pass as half a shader.
        EXPECT_FALSE(pass.hasProgram());
        EXPECT_FALSE(pass.stateBlock.pixelShader);
        EXPECT_EQ(vertexFails ? 1 : 2, driver.count("compileShader"));
        EXPECT_NE(std::string::npos, log.text().find("error X3004: undeclared identifier"));
        EXPECT_NE(std::string::npos, log.text().find(vertexFails ? "VS_OUTPUT main(" : "PS_OUTPUT main("));
        EXPECT_NE(std::string::npos, log.text().find(std::string("Shader program failed to compile (") +
                                                     (vertexFails ? "vs_1_1" : "ps_2_0") + ")"))
            << log.text();
        EXPECT_EQ(CShaderPass::ORIGIN_FAILED, pass.origin);
    }
}

TEST_F(ProgramGenerator, Ps14RewriteOfProjectiveCoordinates)
{
    // Two generators: 0 plain, 1 projective.
    CNode* plain = texCoord(0);
    CNode* projective = texCoord(2);
    projective->generator->projective = true;
    // The generators read different sets, so they stay separate, and the order of the operands
    // makes the projective one number 1, hence register t1 in the assembly.
    Util::CSmartPtr<CNode> root(add(plain, projective));
    CShaderBuildOptions ps14;
    ps14.ps20 = 0;
    Driver3DTest::CRecordingDriver driver;
    driver.scriptedCompiles.push_back(success("vs", {}));
    // Two lines read the projective t1 and one reads the plain t0, to show that every use is
    // rewritten and that the choice is made by register.
    driver.scriptedCompiles.push_back(
        success("ps_1_4\ntexcrd r0.xyz, t1\ntexcrd r1.xyz, t0\ntexcrd r2.xyz, t1\n", {}));
    CShaderPass pass;
    ASSERT_TRUE(CNode::compilePass(root, pass, &driver, false, ps14));
    // For t1 the destination mask shrinks from xyz to xy and the source gains _dw and the xyw
    // swizzle; the t0 line between them is untouched.
    EXPECT_EQ("ps_1_4\ntexcrd r0.xy, t1_dw.xyw\ntexcrd r1.xyz, t0\ntexcrd r2.xy, t1_dw.xyw\n",
              pass.stateBlock.pixelShader->getDesc().source);

    // Not under ps_2_0.
    Driver3DTest::CRecordingDriver other;
    other.scriptedCompiles.push_back(success("vs", {}));
    other.scriptedCompiles.push_back(success("texcrd r0.xyz, t1\n", {}));
    CShaderPass pass20;
    ASSERT_TRUE(CNode::compilePass(root, pass20, &other, false, CShaderBuildOptions()));
    EXPECT_EQ("texcrd r0.xyz, t1\n", pass20.stateBlock.pixelShader->getDesc().source);
}

namespace
{
// A parameter that claims equality with every other one.
class CAgreeableParam : public CShaderParam
{
public:
    void getValue(CShadingContext&, Util::CVector4* out) const override { out[0] = Util::CVector4(); }
    CShaderClassId getClassId() const override { return CShaderClassId(1, 1); }
    bool isEqual(const CShaderParam&) const override { return true; }
    CShaderParam* clone() const override { return new CAgreeableParam; }
    // The log line checked in the next test contains this name.
    std::string getClassName() const override { return "CAgreeableParam"; }
};
} // namespace

TEST_F(ProgramGenerator, VertexBindingsPreShaderNamesAndMixedClasses)
{
    // A generator parameter bound from the vertex constant table.
    CNode* offset = new CNode;
    offset->kind = NODE_INTERPOLANT;
    offset->valueType = VALUE_RGB;
    CTexCoordGenStd* gen = new CTexCoordGenStd(13, 0);
    gen->params = {new CShaderParamMVPRow(1)};
    offset->generator = gen;
    Util::CSmartPtr<CNode> root(offset);
    Driver3DTest::CRecordingDriver driver;
    driver.scriptedCompiles.push_back(success("vs", {{"MVP", 0}, {"Param0", 8}}));
    driver.scriptedCompiles.push_back(success("ps", {}));
    CShaderPass pass;
    ASSERT_TRUE(CNode::compilePass(root, pass, &driver, false, CShaderBuildOptions()));
    ASSERT_EQ(1u, pass.vertexBindings.size());
    // The binding holds the generator's own parameter, not a copy, so it is compared by address.
    EXPECT_EQ(gen->params[0].get(), pass.vertexBindings[0].param.get());
    EXPECT_EQ(8, pass.vertexBindings[0].firstRegister);

    // A pre-shader parameter named like a generated one is logged and still declared.
    CShaderBuildOptions options;
    // The generator uses names of the form Param# for its own constants, so a caller's name of
    // that form could clash with one. It is reported but not refused.
    options.preShaderParams.push_back({"Param3", new CShaderParamBoneArray});
    LogCapture log;
    const std::string vertex = generatePrograms(root, false, options).vertex;
    EXPECT_NE(std::string::npos,
              log.text().find("Invalid pre shader param name : Param3, should not be names Param#"));
    EXPECT_NE(std::string::npos, vertex.find("float3x4 Param3[40];\n"));

    // Equal objects of different classes share an index after a log line.
    log.clear();
    // The constant is numbered first. The second parameter is then compared with it, claims to be
    // equal and takes its index, so Param1 never appears; the log names the newcomer before the
    // one it matched.
    Util::CSmartPtr<CNode> mixed(add(param(new CShaderParamConstant), param(new CAgreeableParam)));
    const std::string pixel = generatePrograms(mixed, false, CShaderBuildOptions()).pixel;
    EXPECT_NE(std::string::npos,
              log.text().find("Equality between 2 objects with different classes : CAgreeableParam, "
                              "CShaderParamConstant"))
        << log.text();
    EXPECT_EQ(std::string::npos, pixel.find(" Param1;"));
}

TEST_F(ProgramGenerator, VertexInputsOfATreeAreThoseItsVertexProgramDeclares)
{
    // Read from the tree's generators, they must agree with the input
    // structure of the generated text (skinning relies on it).
    const struct
    {
        const char* what;
        Util::CSmartPtr<CNode> root;
        // The flags are what both sides must report: the bits from vertexInputs and the members in
        // the input structure of the text.
        bool normal, tangent;
    } cases[] = {
        {"texture at set 0", workedExample(), false, false},
        {"normal", Util::CSmartPtr<CNode>(normalLookup(nullptr)), true, false},
        {"tangent", Util::CSmartPtr<CNode>(tangentLookup(nullptr)), false, true},
        {"both", Util::CSmartPtr<CNode>(mul(normalLookup(nullptr), tangentLookup(nullptr))), true, true},
        {"no tree", Util::CSmartPtr<CNode>(), false, false},
    };
    for (const auto& c : cases)
    {
        const CShaderBuildOptions options;
        // The last case passes a null root. Both functions must accept it and report neither
        // input.
        const uint32_t inputs = vertexInputs(c.root.get(), options);
        EXPECT_EQ((inputs & VERTEX_INPUT_NORMAL) != 0, c.normal) << c.what;
        EXPECT_EQ((inputs & VERTEX_INPUT_TANGENT) != 0, c.tangent) << c.what;
        const std::string vertex = generatePrograms(c.root.get(), false, options).vertex;
        EXPECT_EQ(vertex.find("float3 Normal;") != std::string::npos, c.normal) << c.what;
        EXPECT_EQ(vertex.find("float3 Tangent;") != std::string::npos, c.tangent) << c.what;
    }
}

// A tree whose 40 levels each use the level below twice has 41 nodes and 2^40
// paths: it is measured through its nodes, not its paths, and refused before
// any text is written (only the complex tree is compiled). The CPU bound is
// a guard against a walk of the paths (hours), far above the walk of the
// nodes (well under a millisecond).
TEST_F(ProgramGenerator, ASharedTreeOfFortyLevelsIsRefusedAtOnce)
{
    CNode* x = constant(0.5f, 0.5f, 0.5f, 1);
    // Both operands are the same node, so each round adds one node but doubles the number of
    // paths.
    for (int i = 0; i < 40; ++i)
        x = add(x, x);
    Util::CSmartPtr<CNode> root(x);
    Driver3DTest::CRecordingDriver driver;
    // Only the complex tree's two compiles are scripted. Had the shared tree been written and
    // compiled as well, the count of calls below would exceed 2.
    driver.scriptedCompiles.push_back(success("complex vs", {}));
    driver.scriptedCompiles.push_back(success("complex ps", {}));
    CShaderBuildOptions options;
    options.name = "the shared tree";
    CShaderPass pass;
    LogCapture log;
    // clock() measures processor time, not elapsed time, so a busy machine does not make the bound
    // fail.
    const std::clock_t start = std::clock();
    EXPECT_FALSE(CNode::compilePass(root, pass, &driver, false, options));
    const double cpuSeconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 2.0);
    // The origin separates the two kinds of false: here a substitute is in place, whereas
    // ORIGIN_FAILED would mean that the pass has no program.
    EXPECT_EQ(CShaderPass::ORIGIN_COMPLEX_TREE, pass.origin);
    EXPECT_EQ(2, driver.count("compileShader"));
    EXPECT_NE(std::string::npos, log.text().find("Shade tree of the shared tree is too large to be written"))
        << log.text();
}

// The vertex inputs of a tree far too large to be written, each node with a
// parameter of its own, are those of the complex-shader tree that takes its
// place: the tree is measured, not numbered (numbering compares each
// parameter with the distinct ones before it, minutes for this tree). The CPU
// bound guards against that; the measure takes a fraction of a second.
TEST_F(ProgramGenerator, VertexInputsOfATreeTooLargeToWriteAreTheComplexTreesAtOnce)
{
    CNode* x = constant(0.5f, 0.5f, 0.5f, 1);
    // The tree grows on its left side only, to a depth of 300000, so whatever walks or frees it
    // has to cope with that depth. A float holds each i exactly, so no two constants are equal and
    // none could be merged.
    for (int i = 0; i < 300000; ++i)
        x = add(x, constant(float(i), 1, 1, 1));
    Util::CSmartPtr<CNode> root(x);
    Util::CSmartPtr<CNode> complex(buildComplexShadeTree());
    const CShaderBuildOptions options;
    const std::clock_t start = std::clock();
    const uint32_t inputs = vertexInputs(root, options);
    const double cpuSeconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 5.0);
    // The complex tree measured by itself gives the expected value, so the test does not depend on
    // which inputs that tree happens to use.
    EXPECT_EQ(vertexInputs(complex, options), inputs);
}

// The largest tree the generator writes, of its heaviest nodes (a
// three-input operator with every modifier, each use converted), keeps its
// pixel program within the compiler's budget; the next size up is refused by
// the generator before it is written, with its named message.
TEST_F(ProgramGenerator, LargestWrittenTreeIsWithinTheCompilersBudget)
{
    // The written size follows w(n) = 2 * w(n - 1) + 2 from w(0) = 1, which gives 1, 4, 10 and so
    // on, or 3 * 2^n - 2. Sharing keeps the node count small, but the text grows with each
    // doubling.
    auto tree = [](int doublings)
    {
        CNode* leaf = constant(0.5f, 0.25f, 0.125f, 1);
        CNode* x = leaf;
        for (int i = 0; i < doublings; ++i)
        {
            // Written: twice the node below, the leaf and itself.
            CNode* n = makeOp3(6, CNodeInput(x, CHANNEL_AUTO), CNodeInput(x, CHANNEL_AUTO),
                               CNodeInput(leaf, CHANNEL_RGB), true);
            n->scale = 6;
            n->biasX2 = n->negate = n->complement = 1;
            x = n;
        }
        return Util::CSmartPtr<CNode>(x);
    };
    // 3 * 2^7 - 2 = 382 nodes written; 8 doublings write 766, past 512.
    const std::string pixel = generatePrograms(tree(7), false, CShaderBuildOptions()).pixel;
    // The generated text is split into tokens under the compiler's own default limit and then
    // checked from "main", so the generator's limit is held against the real budget and not a
    // copied number.
    const ShaderTrans::BudgetError e = ShaderTrans::checkProgramBudget(
        ShaderTrans::outlineTokens(pixel, ShaderTrans::ProgramBudget().maxTokens), "main");
    EXPECT_EQ(e.line, 0) << e.text;

    Driver3DTest::CRecordingDriver driver;
    CShaderPass pass;
    LogCapture log;
    Util::CSmartPtr<CNode> larger = tree(8);
    // The result is false because a substitute was needed. The message in the log shows that the
    // size limit was the reason, and not a failed compile.
    EXPECT_FALSE(CNode::compilePass(larger, pass, &driver, false, CShaderBuildOptions()));
    EXPECT_NE(log.text().find("too large to be written (more than 512 nodes written out)"), std::string::npos)
        << log.text();
}
