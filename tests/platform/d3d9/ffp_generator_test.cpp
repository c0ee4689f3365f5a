// Fixed-function program keys and generation: keys ignore what cannot change
// a program and separate what does; every generated program compiles and
// links (with the device's epilogues, and with hand-written programs of the
// translated kind for the mixed pipelines) under glslang.
#include "ffp_epilogue.h"
#include "ffp_generator.h"
#include "ffp_key.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace D3D9Impl;

namespace
{
// A device state to build keys from, at Direct3D's creation defaults.
struct State
{
    // Indexed directly by the D3DRS_ constants, the highest of which is 209, so 256 entries cover
    // them. States the constructor does not name stay zero.
    std::array<DWORD, 256> rs = {};
    // One row for each of the eight stages, indexed by the D3DTSS_ constants. The last of these,
    // D3DTSS_CONSTANT, is 32, hence 33 entries.
    std::array<std::array<DWORD, 33>, 8> ts = {};
    // Its pointers into rs and ts are filled in by v(). The texture kinds, light list and
    // vertexShader flag live only here, so tests write those fields directly.
    Ffp::StateView view;

    State()
    {
        rs[D3DRS_LIGHTING] = TRUE;
        rs[D3DRS_COLORVERTEX] = TRUE;
        rs[D3DRS_LOCALVIEWER] = TRUE;
        rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
        rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
        for (unsigned i = 0; i < 8; ++i)
        {
            // Stage 1 is disabled, which ends the cascade after stage 0. A test that wants more
            // stages has to enable them in order with stage().
            ts[i][D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            ts[i][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            ts[i][D3DTSS_COLORARG2] = D3DTA_CURRENT;
            ts[i][D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            ts[i][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            ts[i][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            // Each stage reads the coordinate set of its own number, so a layout with fewer sets
            // than stages leaves the later ones without a source.
            ts[i][D3DTSS_TEXCOORDINDEX] = i;
        }
    }
    // Sets the pointers on every call, so a copied State refers to its own arrays once v() has run
    // on the copy. The result is a reference to the member: it must not outlive the State, and
    // later changes show through it.
    const Ffp::StateView& v()
    {
        view.renderStates = rs.data();
        for (unsigned i = 0; i < 8; ++i)
            view.stageStates[i] = ts[i].data();
        return view;
    }
    // Sets the colour and alpha halves of one stage. Coordinate index, transform flags, ARG0 and
    // bump matrix keep their values, and a texture has to be bound separately through
    // view.textureKinds.
    void stage(unsigned i, DWORD op, DWORD a1, DWORD a2, DWORD aop, DWORD aa1, DWORD aa2)
    {
        ts[i][D3DTSS_COLOROP] = op;
        ts[i][D3DTSS_COLORARG1] = a1;
        ts[i][D3DTSS_COLORARG2] = a2;
        ts[i][D3DTSS_ALPHAOP] = aop;
        ts[i][D3DTSS_ALPHAARG1] = aa1;
        ts[i][D3DTSS_ALPHAARG2] = aa2;
    }
};

// Untransformed position, a normal and two-component coordinates in sets 0 to sets - 1. There are
// eight sets, so a larger argument would write past texCoordDims.
Ffp::VertexLayout xyzNormalTex(unsigned sets)
{
    Ffp::VertexLayout l;
    l.normal = true;
    for (unsigned i = 0; i < sets; ++i)
        l.texCoordDims[i] = 2;
    return l;
}

// glslang needs its process-wide initialisation before the first parse. The flag lets link() be
// called from any test, in any order, and still do it once.
std::once_flag glslangOnce;

// Compiles and links the given stages (several units per stage allowed);
// returns the logs of what failed, empty on success.
std::string link(const std::vector<std::pair<EShLanguage, std::string>>& units)
{
    std::call_once(glslangOnce, [] { glslang::InitializeProcess(); });
    // TProgram keeps raw pointers to its shaders, so they must live through the link. Declared
    // before the program, this vector is destroyed after it.
    std::vector<std::unique_ptr<glslang::TShader>> shaders;
    glslang::TProgram program;
    for (const auto& unit : units)
    {
        auto shader = std::make_unique<glslang::TShader>(unit.first);
        // setStrings stores the address of this pointer rather than copying the text, so both the
        // pointer and the unit's string must stay alive until parse() has returned.
        const char* text = unit.second.c_str();
        shader->setStrings(&text, 1);
        shader->setEnvInput(glslang::EShSourceGlsl, unit.first, glslang::EShClientNone, 0);
        // 450 applies only to text without a #version line. The default messages ask for no Vulkan
        // rules, so loose uniforms such as lf_vc are accepted outside a block. A failure returns
        // the source with the log, since generated text exists nowhere else.
        if (!shader->parse(GetDefaultResources(), 450, false, EShMsgDefault))
            return std::string("compile: ") + shader->getInfoLog() + "\n" + unit.second;
        program.addShader(shader.get());
        // Moving the unique_ptr leaves the shader at the same address, so the pointer already
        // given to the program remains valid.
        shaders.push_back(std::move(shader));
    }
    // Units of the same stage are merged here: a function only declared in one, such as
    // lf_vertexEpilogue, finds its body in another.
    if (!program.link(EShMsgDefault))
        return std::string("link: ") + program.getInfoLog();
    return "";
}

// Adds the matching epilogue to each stage as a second unit, so the programs need only declare the
// epilogue function and call it.
std::string linkPair(const std::string& vertex, const std::string& pixel)
{
    return link({{EShLangVertex, vertex},
                 {EShLangVertex, Ffp::vertexEpilogueSource()},
                 {EShLangFragment, pixel},
                 {EShLangFragment, Ffp::pixelEpilogueSource()}});
}

// The pixel key takes no layout, only the state. The State cannot be const because v() writes the
// pointers of its view.
std::string linkKeys(const Ffp::VertexLayout& layout, State& s)
{
    const Ffp::VertexKey vk = Ffp::makeVertexKey(layout, s.v());
    const Ffp::PixelKey pk = Ffp::makePixelKey(s.v());
    return linkPair(Ffp::generateVertexProgram(vk).glsl, Ffp::generatePixelProgram(pk).glsl);
}
} // namespace

TEST(FixedFunctionKey, IgnoresWhatCannotChangeTheProgram)
{
    State base;
    // Kind 0 already means a bound texture; unbound is the default value of the field. Without
    // this line stage 0 would pass CURRENT through and the cases on its arguments would prove
    // little.
    base.view.textureKinds[0] = 0;
    const Ffp::PixelKey reference = Ffp::makePixelKey(base.v());

    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(State&);
    };
    const Case cases[] = {
        {"a stage after the first DISABLE", [](State& s) { s.ts[2][D3DTSS_COLOROP] = D3DTOP_ADD; }},
        {"COLORARG0 (MULTIPLYADD and LERP read CURRENT)",
         [](State& s) { s.ts[0][D3DTSS_COLORARG0] = D3DTA_TFACTOR; }},
        {"the second argument of SELECTARG1", [](State& s) { s.ts[0][D3DTSS_ALPHAARG2] = D3DTA_TFACTOR; }},
        {"a texture on a stage past the cascade", [](State& s) { s.view.textureKinds[3] = 1; }},
        {"the texture factor value", [](State& s) { s.rs[D3DRS_TEXTUREFACTOR] = 0x12345678; }},
        {"the bump matrix", [](State& s) { s.ts[0][D3DTSS_BUMPENVMAT00] = 0x3F800000; }},
    };
    for (const Case& c : cases)
    {
        // A new State for each case keeps one change from hiding or cancelling another, so a
        // mismatch belongs to the case named in the message.
        State s;
        s.view.textureKinds[0] = 0;
        c.change(s);
        EXPECT_EQ(Ffp::makePixelKey(s.v()), reference) << c.what;
    }

    // Lighting off: light types and material sources do not matter.
    State unlit;
    unlit.rs[D3DRS_LIGHTING] = FALSE;
    // The key is a value taken now, so the changes made to the same State below cannot alter it.
    const Ffp::VertexKey unlitKey = Ffp::makeVertexKey(xyzNormalTex(1), unlit.v());
    unlit.view.lightCount = 2;
    unlit.view.lightTypes = {D3DLIGHT_SPOT, D3DLIGHT_POINT};
    unlit.rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_MATERIAL;
    EXPECT_EQ(Ffp::makeVertexKey(xyzNormalTex(1), unlit.v()), unlitKey);

    // A skinned layout only feeds positions: its other elements do not count.
    Ffp::VertexLayout skinned = xyzNormalTex(2);
    // This layout also has a normal, two coordinate sets and a diffuse colour, while bare has none
    // of them. Equal keys show that positionsOnly overrides all of these.
    skinned.positionsOnly = true;
    skinned.diffuse = true;
    Ffp::VertexLayout bare;
    bare.positionsOnly = true;
    EXPECT_EQ(Ffp::makeVertexKey(skinned, base.v()), Ffp::makeVertexKey(bare, base.v()));
}

TEST(FixedFunctionKey, StageWithoutItsTexturePassesCurrentThrough)
{
    // MODULATE(TEXTURE, DIFFUSE) and SELECTARG1(TEXTURE) with nothing bound
    // are the same program as a stage that selects CURRENT.
    State noTexture;
    // No texture kind is set, so stage 0 names a texture it does not have. The final 0 is
    // D3DTA_DIFFUSE, a second argument that SELECTARG1 does not read.
    noTexture.stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0);
    State passThrough;
    passThrough.stage(0, D3DTOP_SELECTARG1, D3DTA_CURRENT, 0, D3DTOP_SELECTARG1, D3DTA_CURRENT, 0);
    EXPECT_EQ(Ffp::makePixelKey(noTexture.v()), Ffp::makePixelKey(passThrough.v()));
    EXPECT_TRUE(Ffp::generatePixelProgram(Ffp::makePixelKey(noTexture.v())).samplers.empty());

    // With the texture bound it samples.
    noTexture.view.textureKinds[0] = 0;
    const ShaderTrans::Program p = Ffp::generatePixelProgram(Ffp::makePixelKey(noTexture.v()));
    // An assertion on the count stops the test here if the sampler is missing; the varyings are
    // compared afterwards.
    ASSERT_EQ(p.samplers.size(), 1u);
    // The comparison includes the order. In the hand-written programs further down, locations 0, 1
    // and 2 are COLOR0, COLOR1 and TEXCOORD0.
    EXPECT_EQ(p.varyings, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(FixedFunctionKey, TextureProjectionFollowsTheTransformFlags)
{
    struct Case
    {
        bool vertexShader;
        DWORD flags;
        unsigned divide; // component count, 0 for none
    };
    // In fixed function the count names the divisor: COUNT3 | PROJECTED is 3 + 256, so the third
    // component divides. PROJECTED alone has count 0 and divides nothing. With a vertex program
    // the same flag alone divides by the fourth component.
    const Case cases[] = {
        {true, D3DTTFF_PROJECTED, 4}, // what the device layer sends with a vertex program
        {true, D3DTTFF_DISABLE, 0},
        {false, D3DTTFF_COUNT2, 0},
        {false, D3DTTFF_COUNT3, 0},
        {false, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, 3},
        {false, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED, 4},
        {false, D3DTTFF_PROJECTED, 0},
    };
    for (const Case& c : cases)
    {
        State s;
        s.view.textureKinds[0] = 0;
        s.view.vertexShader = c.vertexShader;
        s.ts[0][D3DTSS_TEXTURETRANSFORMFLAGS] = c.flags;
        // describe() turns the key back into readable fields, so the test checks what the key
        // stores and not the generated text.
        EXPECT_EQ(Ffp::describe(Ffp::makePixelKey(s.v())).stages[0].projectDivide, c.divide)
            << "flags " << c.flags << (c.vertexShader ? " with" : " without") << " a vertex program";
    }
}

TEST(FixedFunctionKey, EveryOperationAndArgumentHasItsOwnProgram)
{
    // SELECTARG2 mirrors SELECTARG1 and is left out of the table.
    const DWORD ops[] = {
        D3DTOP_SELECTARG1,  D3DTOP_MODULATE,    D3DTOP_MODULATE2X,        D3DTOP_MODULATE4X,
        D3DTOP_ADD,         D3DTOP_ADDSIGNED,   D3DTOP_ADDSIGNED2X,       D3DTOP_SUBTRACT,
        D3DTOP_ADDSMOOTH,   D3DTOP_DOTPRODUCT3, D3DTOP_BLENDDIFFUSEALPHA, D3DTOP_BLENDCURRENTALPHA,
        D3DTOP_MULTIPLYADD, D3DTOP_LERP};
    // Eight arguments with fourteen operations give 112 programs. On stage 0 CURRENT holds the
    // diffuse colour, yet the two arguments must still give different text.
    const DWORD args[] = {D3DTA_DIFFUSE,
                          D3DTA_CURRENT,
                          D3DTA_TEXTURE,
                          D3DTA_TFACTOR,
                          D3DTA_SPECULAR,
                          D3DTA_TEMP,
                          D3DTA_TEXTURE | D3DTA_COMPLEMENT,
                          D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE};
    // Holds the whole GLSL text. insert() reports false in its second member when the text is
    // already there, which is how two pairs sharing a program are found.
    std::set<std::string> programs;
    for (DWORD op : ops)
        for (DWORD arg : args)
        {
            State s;
            s.view.textureKinds[0] = 0;
            // Colour and alpha get the same operation and first argument, and the second stays
            // DIFFUSE, so only the pair under test varies.
            s.stage(0, op, arg, D3DTA_DIFFUSE, op, arg, D3DTA_DIFFUSE);
            EXPECT_TRUE(programs.insert(Ffp::generatePixelProgram(Ffp::makePixelKey(s.v())).glsl).second)
                << "operation " << op << ", argument " << arg << " gives the program of another pair";
        }
}

TEST(FixedFunctionPrograms, CompileAndLinkWithTheEpilogues)
{
    struct Case
    {
        const char* what;
        Ffp::VertexLayout layout;
        void (*setup)(State&);
    };
    auto allOps = [](State& s)
    {
        const DWORD ops[] = {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2,       D3DTOP_MODULATE,
                             D3DTOP_MODULATE2X, D3DTOP_MODULATE4X,       D3DTOP_ADDSIGNED2X,
                             D3DTOP_ADDSMOOTH,  D3DTOP_BLENDCURRENTALPHA};
        for (unsigned i = 0; i < 8; ++i)
        {
            // The colour operations run forwards and the alpha operations backwards: stage 0 pairs
            // SELECTARG1 with BLENDCURRENTALPHA. The complement binds to SPECULAR only, so even
            // stages use inverted specular and odd ones plain CURRENT.
            s.stage(i, ops[i], D3DTA_TEXTURE, i % 2 ? D3DTA_CURRENT : D3DTA_SPECULAR | D3DTA_COMPLEMENT,
                    ops[7 - i], D3DTA_TFACTOR, D3DTA_TEXTURE);
            // Cycles through kinds 0, 1, 2, 0, 1, 2, 0, 1, so a single program mixes all three.
            s.view.textureKinds[i] = int(i % 3);
        }
    };
    Ffp::VertexLayout transformed;
    transformed.positionT = true;
    transformed.diffuse = true;
    transformed.texCoordDims[0] = 2;
    Ffp::VertexLayout coloured = xyzNormalTex(8);
    coloured.diffuse = coloured.specular = true;
    // Replaces the two-component sets from xyzNormalTex so that inputs of one, two, three and four
    // components all occur.
    coloured.texCoordDims = {1, 2, 3, 4, 2, 2, 2, 2};
    Ffp::VertexLayout skinned;
    skinned.positionsOnly = true;

    const Case cases[] = {
        {"creation defaults, untextured", xyzNormalTex(1), [](State&) {}},
        {"XYZRHW with a texture", transformed, [](State& s) { s.view.textureKinds[0] = 0; }},
        {"eight stages of mixed operations and kinds", coloured, allOps},
        {"the remaining operations", coloured,
         [](State& s)
         {
             s.stage(0, D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_TEXTURE,
                     D3DTA_DIFFUSE);
             // ARG0 is not set for MULTIPLYADD or LERP, here or on stage 2, because the key
             // ignores it and both operations read CURRENT in its place.
             s.stage(1, D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_LERP, D3DTA_TEXTURE,
                     D3DTA_TEMP);
             s.stage(2, D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SUBTRACT, D3DTA_TEXTURE,
                     D3DTA_DIFFUSE);
             s.stage(3, D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_ADDSIGNED,
                     D3DTA_TEXTURE, D3DTA_DIFFUSE);
             s.stage(4, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE4X, D3DTA_TEXTURE,
                     D3DTA_DIFFUSE);
             // All five stages need a texture: one that reads a missing texture becomes a
             // pass-through and its operation would never be compiled. Stage 5 is still disabled
             // and ends the cascade.
             for (unsigned i = 0; i < 5; ++i)
                 s.view.textureKinds[i] = 0;
             s.rs[D3DRS_SPECULARENABLE] = TRUE;
         }},
        {"bump mapping into a projected lookup", xyzNormalTex(2),
         [](State& s)
         {
             s.stage(0, D3DTOP_BUMPENVMAP, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0);
             s.stage(1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0);
             // Stage 1 combines the bump offset from stage 0 with a divide by the third component,
             // although its coordinate set supplies only two.
             s.ts[1][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT3 | D3DTTFF_PROJECTED;
             s.view.textureKinds[0] = s.view.textureKinds[1] = 0;
         }},
        {"texture matrices of every width", coloured,
         [](State& s)
         {
             for (unsigned i = 0; i < 4; ++i)
             {
                 // The flag values 1 to 4 are D3DTTFF_COUNT1 to COUNT4. With the sets reversed,
                 // stage 0 pairs COUNT1 with the four-component set 3, and stage 3 pairs COUNT4
                 // with the one-component set 0.
                 s.ts[i][D3DTSS_TEXTURETRANSFORMFLAGS] = i + 1;
                 s.ts[i][D3DTSS_TEXCOORDINDEX] = 3 - i;
             }
         }},
        {"three kinds of light, specular, material from the vertex colours", coloured,
         [](State& s)
         {
             // The default material sources are COLOR1 and COLOR2, and this layout carries both
             // colours, so lighting takes diffuse and specular from the vertex.
             s.rs[D3DRS_SPECULARENABLE] = s.rs[D3DRS_NORMALIZENORMALS] = TRUE;
             s.view.lightCount = 3;
             s.view.lightTypes = {D3DLIGHT_DIRECTIONAL, D3DLIGHT_POINT, D3DLIGHT_SPOT};
         }},
        {"eight lights, no local viewer, no normals", skinned,
         [](State& s)
         {
             s.rs[D3DRS_LOCALVIEWER] = FALSE;
             s.rs[D3DRS_SPECULARENABLE] = TRUE;
             s.view.lightCount = 9;
             s.view.lightTypes.fill(D3DLIGHT_POINT);
         }},
    };
    for (const Case& c : cases)
    {
        State s;
        c.setup(s);
        // link() returns its log and an empty string on success, so a failed comparison prints the
        // compiler's message beside the case name.
        EXPECT_EQ(linkKeys(c.layout, s), "") << c.what;
    }
}

TEST(FixedFunctionPrograms, LinkWithProgramsOfTheTranslatedKind)
{
    // A vs.1.1-style program writing oD0, oT0, oT1 drives fixed-function
    // stages; fixed-function XYZ vertices with five sets feed a ps.1.4-style
    // program reading t0-t4.
    const std::string vertexProgram = R"(#version 450 core
layout(location = 0) out vec4 lf_COLOR0;
layout(location = 1) out vec4 lf_COLOR1;
layout(location = 2) out vec4 lf_TEXCOORD0;
layout(location = 3) out vec4 lf_TEXCOORD1;
layout(location = 4) out vec4 lf_TEXCOORD2;
layout(location = 5) out vec4 lf_TEXCOORD3;
layout(location = 6) out vec4 lf_TEXCOORD4;
layout(location = 7) out vec4 lf_TEXCOORD5;
layout(location = 8) out vec4 lf_TEXCOORD6;
layout(location = 9) out vec4 lf_TEXCOORD7;
layout(location = 10) out vec4 lf_FOG;
layout(location = 0) in vec4 lf_in_POSITION0;
uniform vec4 lf_vc[6];
void lf_vertexEpilogue();
void main()
{
    lf_COLOR0 = vec4(0.0); lf_COLOR1 = vec4(0.0); lf_FOG = vec4(0.0);
    lf_TEXCOORD0 = vec4(0.0); lf_TEXCOORD1 = vec4(0.0); lf_TEXCOORD2 = vec4(0.0); lf_TEXCOORD3 = vec4(0.0);
    lf_TEXCOORD4 = vec4(0.0); lf_TEXCOORD5 = vec4(0.0); lf_TEXCOORD6 = vec4(0.0); lf_TEXCOORD7 = vec4(0.0);
    gl_Position = lf_in_POSITION0;
    lf_COLOR0 = clamp(lf_vc[4], 0.0, 1.0);
    lf_TEXCOORD0 = lf_vc[5];
    lf_TEXCOORD1 = lf_vc[5];
    lf_vertexEpilogue();
}
)";
    State stages;
    stages.view.vertexShader = true;
    stages.view.textureKinds[0] = stages.view.textureKinds[1] = 0;
    // Stage 0 keeps its creation defaults; enabling stage 1 makes the pixel side read the second
    // coordinate set as well, matching the oT1 output.
    stages.stage(1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                 D3DTA_CURRENT);
    // With vertexShader set, this flag alone makes stage 0 divide by the fourth component of
    // lf_TEXCOORD0.
    stages.ts[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_PROJECTED;
    EXPECT_EQ(linkPair(vertexProgram, Ffp::generatePixelProgram(Ffp::makePixelKey(stages.v())).glsl), "");

    const std::string pixelProgram = R"(#version 450 core
layout(location = 2) in vec4 lf_TEXCOORD0;
layout(location = 3) in vec4 lf_TEXCOORD1;
layout(location = 4) in vec4 lf_TEXCOORD2;
layout(location = 5) in vec4 lf_TEXCOORD3;
layout(location = 6) in vec4 lf_TEXCOORD4;
layout(binding = 0) uniform sampler2D lf_s0;
uniform vec4 lf_pc[1];
layout(location = 0) out vec4 lf_FragColor0;
vec4 lf_pixelEpilogue(vec4 c);
void main()
{
    vec4 r = texture(lf_s0, lf_TEXCOORD0.xy) + texture(lf_s0, lf_TEXCOORD1.xy) + texture(lf_s0, lf_TEXCOORD2.xy)
           + texture(lf_s0, lf_TEXCOORD3.xy) + texture(lf_s0, lf_TEXCOORD4.xy);
    lf_FragColor0 = lf_pixelEpilogue(r * lf_pc[0]);
}
)";
    State fixedVertices;
    // The layout below has neither normal nor colours, so lighting is turned off and position and
    // coordinates are the only inputs expected.
    fixedVertices.rs[D3DRS_LIGHTING] = FALSE;
    Ffp::VertexLayout fiveSets;
    for (unsigned i = 0; i < 5; ++i)
        fiveSets.texCoordDims[i] = 2;
    const ShaderTrans::Program vertex =
        Ffp::generateVertexProgram(Ffp::makeVertexKey(fiveSets, fixedVertices.v()));
    EXPECT_EQ(linkPair(vertex.glsl, pixelProgram), "");
    // Stages 5-7 name sets the layout does not have: their coordinates stay 0.
    EXPECT_EQ(vertex.glsl.find("lf_TEXCOORD5 = vec4(lf_in"), std::string::npos);
    // The sets are inputs bound by semantic: position and TEXCOORD0-4.
    ASSERT_EQ(vertex.inputs.size(), 6u);
    // The order is part of the check: position comes first, then the sets in ascending order, so
    // input 1 + i is TEXCOORD i. The size assertion above keeps these indices in range.
    EXPECT_EQ(vertex.inputs[0].usage, unsigned(D3DDECLUSAGE_POSITION));
    for (unsigned i = 0; i < 5; ++i)
    {
        EXPECT_EQ(vertex.inputs[1 + i].usage, unsigned(D3DDECLUSAGE_TEXCOORD));
        EXPECT_EQ(vertex.inputs[1 + i].usageIndex, i);
    }
}
