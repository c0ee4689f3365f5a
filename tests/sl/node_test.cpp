// Shade-tree nodes: the expressions of inputs and nodes, copies, texture
// collection and the stored form (with the cycles and short input lists that
// scene files may hold).
#include "sl/node.h"
#include "sl/register_classes.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/tex_coord_gen.h"
#include "util/memory_stream.h"

#include "recording_driver.h"
#include "sl_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace SL;

namespace
{
// Small graphs of CNode objects are built by hand, and the checks look at what the nodes give
// back: the expression text from getCode, the trees made by clone, the textures gathered and
// prepared, and the bytes of the stored form. Helpers make a node of a given kind and value type,
// and write or read a whole tree through a memory stream. The expression tests fill a
// CCodeGenState first, since nodes look up their registers in it by object address. The SL classes
// are registered once, before the first test runs.
class Nodes : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerClasses(); }
};

// Inputs, parameters, texture and generator stay empty; a test adds only those that the kind under
// test reads. The caller owns the node through the returned pointer.
Util::CSmartPtr<CNode> makeNode(int kind, int valueType)
{
    Util::CSmartPtr<CNode> n(new CNode("test", 1));
    n->kind = kind;
    n->valueType = valueType;
    return n;
}

// Vertex colour 0 typed rgba, rgb or alpha: its code is "\n" + wrapper + "\n".
Util::CSmartPtr<CNode> colour(int valueType)
{
    return makeNode(NODE_VERTEX_COLOR0, valueType);
}

// The line breaks belong to the expected text: each node puts one before and one after its own
// expression, so they also turn up in the middle of a parent's expression. An alpha node has no
// conversion around it, which is why ALPHA_X is the bare input.
const std::string RGBA_X = "\ntoFloat4(input.VertexColor0)\n";
const std::string RGB_X = "\ntoFloat3(input.VertexColor0)\n";
const std::string ALPHA_X = "\ninput.VertexColor0\n";

// The root goes through serialPtr, so the bytes start with its id and the body follows. Tests that
// build streams by hand have to start the same way.
std::vector<uint8_t> writeTree(CNode* root)
{
    Util::CMemoryStream out(true);
    out.serialPtr(root);
    return out.getBuffer();
}

// An exception thrown by the stream while reading passes straight through to the caller, which the
// tests for damaged data depend on. On success the returned pointer is the only reference from
// outside the tree.
Util::CSmartPtr<CNode> readTree(const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    Util::CSmartPtr<CNode> root;
    in.serialPtr(root);
    return root;
}
} // namespace

TEST_F(Nodes, AutomaticChannelsAndInputTypes)
{
    EXPECT_EQ(CHANNEL_RGBA, CNodeInput(colour(VALUE_RGBA), CHANNEL_AUTO).channel);
    EXPECT_EQ(CHANNEL_RGB, CNodeInput(colour(VALUE_RGB), CHANNEL_AUTO).channel);
    EXPECT_EQ(CHANNEL_ALPHA, CNodeInput(colour(VALUE_ALPHA), CHANNEL_AUTO).channel);
    // CHANNEL_AUTO is resolved when the input is constructed, from the node's value type. Without
    // a node there is no type to follow and the result is rgb; with an unknown type the channel
    // stays CHANNEL_AUTO.
    EXPECT_EQ(CHANNEL_RGB, CNodeInput(nullptr, CHANNEL_AUTO).channel);
    EXPECT_EQ(CHANNEL_AUTO, CNodeInput(colour(7), CHANNEL_AUTO).channel) << "an unknown value type";
    // Indexed by channel number: 0 is rgba, 1 is rgb, and 2 to 5 are the single components red,
    // green, blue and alpha, which each count as an alpha value. The node plays no part, so null
    // will do.
    const int types[] = {VALUE_RGBA, VALUE_RGB, VALUE_ALPHA, VALUE_ALPHA, VALUE_ALPHA, VALUE_ALPHA};
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_EQ(types[channel], CNodeInput(nullptr, channel).getValueType()) << channel;
}

TEST_F(Nodes, InputCodeByChannelAndRequest)
{
    struct
    {
        // Two conversions are applied in turn: first the channel's, then the requested type's. An
        // rgb node read as rgba for an rgb request gives toFloat3(toFloat4(x)). A request for rgba
        // adds nothing, so the rgb channel stays at toFloat3(x). A single value has no component
        // to pick, so it is used without a suffix, and alpha taken from an rgb node gives empty
        // text.
        int nodeType, channel, requested;
        std::string code;
    } const cases[] = {
        {VALUE_RGBA, CHANNEL_RGBA, VALUE_RGBA, "toFloat4(" + RGBA_X + ")"},
        {VALUE_RGBA, CHANNEL_RGBA, VALUE_ALPHA, RGBA_X + ".w"},
        {VALUE_RGB, CHANNEL_RGBA, VALUE_RGB, "toFloat3(toFloat4(" + RGB_X + "))"},
        {VALUE_RGB, CHANNEL_RGB, VALUE_RGBA, "toFloat3(" + RGB_X + ")"},
        {VALUE_RGB, CHANNEL_RGB, VALUE_RGB, "toFloat3(toFloat3(" + RGB_X + "))"},
        {VALUE_RGBA, CHANNEL_RED, VALUE_ALPHA, RGBA_X + ".x"},
        {VALUE_RGBA, CHANNEL_GREEN, VALUE_ALPHA, RGBA_X + ".y"},
        {VALUE_RGB, CHANNEL_BLUE, VALUE_ALPHA, RGB_X + ".z"},
        {VALUE_ALPHA, CHANNEL_GREEN, VALUE_ALPHA, ALPHA_X},
        {VALUE_RGBA, CHANNEL_ALPHA, VALUE_ALPHA, RGBA_X + ".w"},
        {VALUE_ALPHA, CHANNEL_ALPHA, VALUE_ALPHA, ALPHA_X},
        {VALUE_RGB, CHANNEL_ALPHA, VALUE_ALPHA, ""},
        {VALUE_RGB, CHANNEL_ALPHA, VALUE_RGB, "toFloat3()"},
        {VALUE_ALPHA, CHANNEL_RED, VALUE_RGB, "toFloat3(" + ALPHA_X + ")"},
    };
    const CCodeGenState state;
    for (const auto& c : cases)
        EXPECT_EQ(c.code, CNodeInput(colour(c.nodeType), c.channel).getCode(state, c.requested))
            << "type " << c.nodeType << " channel " << c.channel << " requested " << c.requested;
    EXPECT_EQ("", CNodeInput(nullptr, CHANNEL_RGBA).getCode(state, VALUE_RGBA)) << "no node";
}

TEST_F(Nodes, NodeCodeByKind)
{
    CCodeGenState state;
    Util::CSmartPtr<CShaderParam> p(new CShaderParamConstant);
    // The maps are keyed by object address and hold register numbers: this entry makes the
    // parameter print as Param3. A node must therefore hold the very object entered here, not an
    // equal one.
    state.pixelParams[p.get()] = 3;
    Util::CSmartPtr<CTexCoordGenStd> gen(new CTexCoordGenStd(1, 0)), proj(new CTexCoordGenStd(24, 0));
    // The projective flag lives on the generator, not on the node. The same texture node writes
    // tex2D with one generator and tex2Dproj with the other.
    proj->projective = true;
    state.generators[gen.get()] = 1;
    state.generators[proj.get()] = 2;
    // The constructor argument selects 2-D (0), volume (1) or cube (2), while the sampler numbers
    // come from the map below. The two orders differ on purpose here: the cube texture, built with
    // 2, must print as Sampler1.
    Util::CSmartPtr<CShaderTexture> flat(new CShaderTextureReflect(0)), cube(new CShaderTextureReflect(2)),
        volume(new CShaderTextureReflect(1));
    state.textures[flat.get()] = 0;
    state.textures[cube.get()] = 1;
    state.textures[volume.get()] = 2;

    // Changes a node and hands it back, so that each row of the table can build its node within
    // one expression.
    auto with = [](Util::CSmartPtr<CNode> n, const std::function<void(CNode&)>& set)
    {
        set(*n);
        return n;
    };
    Util::CSmartPtr<CNode> a = colour(VALUE_RGBA), b = makeNode(NODE_VERTEX_COLOR1, VALUE_RGBA);
    const std::string A = RGBA_X, B = "\ntoFloat4(input.VertexColor1)\n";
    struct
    {
        const char* what;
        Util::CSmartPtr<CNode> node;
        // Matters for the projective interpolant: with it set, the coordinates are divided by
        // their z in the shader; without it they are only converted with toFloat3 and no division
        // is written.
        bool ps20;
        std::string code;
    } const cases[] = {
        {"constructed", Util::CSmartPtr<CNode>(new CNode), true, "\ntoFloat4()\n"},
        {"parameter", with(makeNode(NODE_PARAM, VALUE_RGBA), [&](CNode& n) { n.params.push_back(p); }), true,
         "\ntoFloat4(Param3)\n"},
        {"dot3",
         with(makeNode(NODE_OPERATOR, VALUE_ALPHA),
              [&](CNode& n)
              {
                  // Operator 3 is a dot product. The node's own type is alpha, yet its operands
                  // are requested as rgb: both inputs resolve to rgba, so each is converted to
                  // float4 by its channel and then to float3 by the request.
                  n.op = 3;
                  n.inputs = {CNodeInput(a, CHANNEL_AUTO), CNodeInput(b, CHANNEL_AUTO)};
              }),
         true, "\ndot(toFloat3(toFloat4(" + A + ")), toFloat3(toFloat4(" + B + ")))\n"},
        {"mad",
         with(makeNode(NODE_OPERATOR, VALUE_RGBA),
              [&](CNode& n)
              {
                  // Channel 5 gives the third operand as a single value. The request for rgba adds
                  // no conversion, so it stands in mad as plain .w beside two float4 operands.
                  n.op = 6;
                  n.inputs = {CNodeInput(a, 0), CNodeInput(b, 0), CNodeInput(a, 5)};
              }),
         true, "\ntoFloat4(mad(toFloat4(" + A + "), toFloat4(" + B + "), " + A + ".w))\n"},
        {"normalize reads one input",
         with(makeNode(NODE_OPERATOR, VALUE_RGB),
              [&](CNode& n)
              {
                  n.op = 10;
                  n.inputs = {CNodeInput(a, 0), CNodeInput(b, 0)};
              }),
         true, "\ntoFloat3(normalize(toFloat3(toFloat4(" + A + "))))\n"},
        {"unknown operator",
         with(makeNode(NODE_OPERATOR, VALUE_ALPHA),
              [&](CNode& n)
              {
                  // An operator number without a function name still writes its operands in
                  // parentheses, with nothing in front; getCode does not fail.
                  n.op = 99;
                  n.inputs = {CNodeInput(a, 0), CNodeInput(b, 0)};
              }),
         true, "\n(" + A + ".w, " + B + ".w)\n"},
        {"missing operand",
         with(makeNode(NODE_OPERATOR, VALUE_ALPHA),
              [&](CNode& n)
              {
                  // getCode leaves the place of a missing operand empty after the comma. Trees
                  // read from a stream never get that far, because the reader refuses an add with
                  // one input.
                  n.op = 1;
                  n.inputs = {CNodeInput(a, 0)};
              }),
         true, "\nadd(" + A + ".w, )\n"},
        {"2-D texture",
         with(makeNode(NODE_TEXTURE, VALUE_RGBA),
              [&](CNode& n)
              {
                  n.texture = flat;
                  n.generator = gen;
              }),
         true, "\ntoFloat4(tex2D(Sampler0, input.TexCoord1))\n"},
        {"projective 2-D texture",
         with(makeNode(NODE_TEXTURE, VALUE_RGBA),
              [&](CNode& n)
              {
                  n.texture = flat;
                  n.generator = proj;
              }),
         true, "\ntoFloat4(tex2Dproj(Sampler0, input.TexCoord2))\n"},
        {"cube texture",
         with(makeNode(NODE_TEXTURE, VALUE_RGBA),
              [&](CNode& n)
              {
                  n.texture = cube;
                  n.generator = gen;
              }),
         true, "\ntoFloat4(texCUBE(Sampler1, input.TexCoord1))\n"},
        {"volume texture",
         with(makeNode(NODE_TEXTURE, VALUE_RGBA),
              [&](CNode& n)
              {
                  n.texture = volume;
                  n.generator = gen;
              }),
         true, "\ntoFloat4(tex3D(Sampler2, input.TexCoord1))\n"},
        {"interpolant", with(makeNode(NODE_INTERPOLANT, VALUE_RGB), [&](CNode& n) { n.generator = gen; }),
         true, "\ntoFloat3(toFloat3(input.TexCoord1))\n"},
        {"projective interpolant",
         with(makeNode(NODE_INTERPOLANT, VALUE_RGBA), [&](CNode& n) { n.generator = proj; }), true,
         "\ntoFloat4((toFloat4(input.TexCoord2) / input.TexCoord2.z))\n"},
        {"interpolant, ps_1_4",
         with(makeNode(NODE_INTERPOLANT, VALUE_RGBA), [&](CNode& n) { n.generator = proj; }), false,
         "\ntoFloat4(toFloat3(input.TexCoord2))\n"},
        {"lookup at computed coordinates",
         with(makeNode(NODE_TEX_LOOKUP, VALUE_RGBA),
              [&](CNode& n)
              {
                  // The coordinates come from input 0 instead of a generator, and are requested as
                  // rgb for the cube lookup. The projective lookup below keeps all four
                  // components, since tex2Dproj divides by the last one.
                  n.texture = cube;
                  n.inputs = {CNodeInput(a, 0)};
              }),
         true, "\ntoFloat4(texCUBE(Sampler1, toFloat3(toFloat4(" + A + "))))\n"},
        {"projective lookup",
         with(makeNode(NODE_TEX_LOOKUP_PROJ, VALUE_RGBA),
              [&](CNode& n)
              {
                  n.texture = flat;
                  n.inputs = {CNodeInput(a, 0)};
              }),
         true, "\ntoFloat4(tex2Dproj(Sampler0, toFloat4(" + A + ")))\n"},
        {"combination of two",
         with(makeNode(NODE_COMBINE, VALUE_RGBA),
              [&](CNode& n) {
                  n.inputs = {CNodeInput(a, CHANNEL_RED), CNodeInput(b, CHANNEL_GREEN)};
              }),
         true, "\ntoFloat4(float4(" + A + ".x, " + B + ".y, 0.f, 0.f))\n"},
        {"combination with a gap",
         with(makeNode(NODE_COMBINE, VALUE_RGBA),
              [&](CNode& n)
              {
                  // An input without a node gives empty text, which would break the float4
                  // constructor, so 0.f takes its place. The position counts: blue still lands in
                  // the third component although green is absent.
                  n.inputs = {CNodeInput(a, CHANNEL_RED), CNodeInput(nullptr, CHANNEL_GREEN),
                              CNodeInput(b, CHANNEL_BLUE)};
              }),
         true, "\ntoFloat4(float4(" + A + ".x, 0.f, " + B + ".z, 0.f))\n"},
        {"separate alpha",
         with(makeNode(NODE_COMBINE, VALUE_RGBA),
              [&](CNode& n)
              {
                  // Red, green and blue of one and the same node are recognised as a plain rgb
                  // read. The node's expression is then written once through toFloat3 instead of
                  // three times, with the alpha of the other node joined on.
                  n.inputs = {CNodeInput(a, CHANNEL_RED), CNodeInput(a, CHANNEL_GREEN),
                              CNodeInput(a, CHANNEL_BLUE), CNodeInput(b, CHANNEL_ALPHA)};
              }),
         true, "\ntoFloat4(toSeparateAlpha(toFloat3(toFloat3(" + A + ")), " + B + ".w))\n"},
        {"single", with(makeNode(NODE_SINGLE, VALUE_ALPHA), [&](CNode& n) { n.inputs = {CNodeInput(a, 2)}; }),
         true, "\n(" + A + ".x)\n"},
        {"vertex colour 1", makeNode(NODE_VERTEX_COLOR1, VALUE_ALPHA), true, "\ninput.VertexColor1\n"},
    };
    for (const auto& c : cases)
    {
        // One state serves all rows, so the flag has to be set again before each getCode call.
        state.ps20 = c.ps20;
        EXPECT_EQ(c.code, c.node->getCode(state)) << c.what;
    }
}

TEST_F(Nodes, ModifiersApplyInOrderThenTheTypeThenTheScale)
{
    Util::CSmartPtr<CNode> n = colour(VALUE_RGBA);
    n->biasX2 = n->negate = n->complement = n->saturate = 1;
    n->scale = 1;
    // The order changes values. If the biased colour is 0.25, negate gives -0.25, complement 1.25,
    // saturate 1, and the scale then 2. Scaling before saturate would stop at 1, and complement
    // before negate would give -0.75 instead of 1.25.
    EXPECT_EQ("\n2.f * toFloat4(saturate((1 - (-biasX2(input.VertexColor0)))))\n",
              n->getCode(CCodeGenState()));
    // Codes 1 to 3 multiply by 2, 4 and 8, and codes 4 to 6 divide by the same amounts. Code 0,
    // and 7 which is outside the table, write no factor.
    const char* scales[] = {
        "", "2.f * ", "4.f * ", "8.f * ", "(1.f / 2.f) * ", "(1.f / 4.f) * ", "(1.f / 8.f) * ", ""};
    Util::CSmartPtr<CNode> plain = colour(VALUE_ALPHA);
    for (int s = 0; s < 8; ++s)
    {
        plain->scale = s;
        EXPECT_EQ("\n" + std::string(scales[s]) + "input.VertexColor0\n", plain->getCode(CCodeGenState()))
            << s;
    }
}

TEST_F(Nodes, CloneCopiesTheTreeButNotScaleNegateOrComplement)
{
    Util::CSmartPtr<CNode> shared = makeNode(NODE_PARAM, VALUE_RGBA);
    shared->params.push_back(new CShaderParamLightAtten(1.f, 0.f));
    Util::CSmartPtr<CNode> root = makeNode(NODE_OPERATOR, VALUE_RGB);
    root->op = 0;
    root->inputs = {CNodeInput(shared, 1), CNodeInput(shared, 2)};
    root->scale = 2;
    // All flags are set, so that a copied field (1) can be told from one that clone leaves at its
    // default (0).
    root->negate = root->complement = root->saturate = root->biasX2 = 1;
    root->generator = new CTexCoordGenStd(5, 0);
    root->texture = new CShaderTextureSpot;

    Util::CSmartPtr<CNode> copy(root->clone({}));
    EXPECT_EQ(NODE_OPERATOR, copy->kind);
    EXPECT_EQ(VALUE_RGB, copy->valueType);
    EXPECT_EQ(0, copy->scale);
    EXPECT_EQ(0, copy->negate);
    EXPECT_EQ(0, copy->complement);
    EXPECT_EQ(1, copy->saturate);
    EXPECT_EQ(1, copy->biasX2);
    EXPECT_EQ(root->texture.get(), copy->texture.get()) << "shared";
    ASSERT_TRUE(copy->generator);
    EXPECT_NE(root->generator.get(), copy->generator.get());
    ASSERT_EQ(2u, copy->inputs.size());
    EXPECT_EQ(2, copy->inputs[1].channel);
    // clone consults the map but does not enter the copies it makes. A node used by two inputs
    // therefore becomes two separate nodes, and sharing is lost unless the caller fills the map
    // first.
    EXPECT_NE(copy->inputs[0].node.get(), copy->inputs[1].node.get()) << "the map is only read";
    EXPECT_NE(shared.get(), copy->inputs[0].node.get());
    EXPECT_FALSE(copy->inputs[0].node->params[0]->isEqual(*shared->params[0])) << "parameters cloned";

    // A node put in the map beforehand is reused.
    std::map<const CNode*, CNode*> map = {{shared.get(), shared.get()}};
    // The map leads from an original to the node to use in its place. Here the shared node maps to
    // itself, so both inputs of the new root point at the original. The map holds plain pointers
    // and owns nothing; the smart pointer above keeps the node alive.
    Util::CSmartPtr<CNode> reusing(root->clone(map));
    EXPECT_EQ(shared.get(), reusing->inputs[0].node.get());
    EXPECT_EQ(shared.get(), reusing->inputs[1].node.get());
}

TEST_F(Nodes, TexturesArePreparedOncePerTree)
{
    Util::CSmartPtr<Driver3D::CTexture> file(new Driver3DTest::CFakeRenderTarget2D(1, 4, 4, "t"));
    Util::CSmartPtr<CShaderTexture> texture(new CShaderTextureFromPtr(file));
    Util::CSmartPtr<CNode> a = makeNode(NODE_TEXTURE, VALUE_RGBA), b = makeNode(NODE_TEXTURE, VALUE_RGBA);
    a->texture = b->texture = texture;
    Util::CSmartPtr<CNode> root = makeNode(NODE_OPERATOR, VALUE_RGBA);
    root->inputs = {CNodeInput(a, 0), CNodeInput(b, 0)};
    root->texture = new CShaderTextureSpot;
    std::set<CShaderTexture*> found;
    root->collectTextures(found);
    // Three nodes hold a texture but only two different textures exist, so the set ends with two
    // entries.
    EXPECT_EQ(2u, found.size());
    Driver3DTest::CRecordingDriver driver;
    root->prepareTextures(&driver);
    EXPECT_EQ(1, driver.count("uploadTexture"));
}

// Trees a script can build: one whose 40 levels each use the level below
// twice (2^40 paths through 41 nodes) and chains far deeper than the call
// stack could follow. Every walk visits a node once, and releasing a chain
// takes a stack of constant depth: a recursion would overflow here (under
// the sanitizers' larger frames too) and crash the test.
TEST_F(Nodes, SharedAndLongTreesAreWalkedOnceAndReleasedWithoutRecursion)
{
    Util::CSmartPtr<Driver3D::CTexture> file(new Driver3DTest::CFakeRenderTarget2D(1, 4, 4, "t"));
    Util::CSmartPtr<CShaderTexture> texture(new CShaderTextureFromPtr(file));
    auto leaf = [&]
    {
        // Each call makes a new node around the same texture. The texture's reference count thus
        // shows whether any of the nodes was left behind.
        Util::CSmartPtr<CNode> n = makeNode(NODE_TEXTURE, VALUE_RGBA);
        n->texture = texture;
        return n;
    };
    auto operation = [](CNode* a, CNode* b)
    {
        Util::CSmartPtr<CNode> n = makeNode(NODE_OPERATOR, VALUE_RGBA);
        n->op = 1;
        n->inputs = {CNodeInput(a, CHANNEL_AUTO), CNodeInput(b, CHANNEL_AUTO)};
        return n;
    };
    const struct
    {
        const char* what;
        int levels;
        bool shared;
        // Expected number of nodes visited. Sharing gives 40 operations plus one leaf, 41. A chain
        // adds an operation and a fresh leaf per level to the first leaf: 2 * 300,000 + 1 =
        // 600,001.
        size_t nodes;
    } cases[] = {
        {"add(x, x) forty times", 40, true, 41},
        {"a chain of 300,000 nodes", 300000, false, 600001},
        {"a chain of 200,000 nodes", 200000, false, 400001},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            // Declared in an inner block so that the whole tree is released before the reference
            // count is checked after it.
            Util::CSmartPtr<CNode> x = leaf();
            // The new operation takes its references to the old root and to the temporary leaf
            // before x is reassigned and the temporary ends, so neither is released too early.
            for (int i = 0; i < c.levels; ++i)
                x = operation(x, c.shared ? x.get() : leaf().get());
            std::set<CShaderTexture*> found;
            // collectTextures returns how many nodes it visited. A walk that followed every path
            // of the shared tree would not finish in any useful time.
            EXPECT_EQ(c.nodes, x->collectTextures(found));
            EXPECT_EQ(std::set<CShaderTexture*>{texture.get()}, found);
            Driver3DTest::CRecordingDriver driver;
            x->prepareTextures(&driver);
            EXPECT_EQ(1, driver.count("uploadTexture"));
        }
        // Every node went: the texture is held by the test alone again.
        EXPECT_EQ(1, texture->getRefCount());
    }
}

// A tree that uses one node twice reads back with one node referenced twice;
// what the stored form leaves out comes back at the constructor's values.
TEST_F(Nodes, StoredFormKeepsSharing)
{
    Util::CSmartPtr<CNode> leaf = makeNode(NODE_PARAM, VALUE_RGB);
    leaf->params.push_back(new CShaderParamMVPRow(2));
    leaf->negate = 1;
    Util::CSmartPtr<CNode> root = makeNode(NODE_OPERATOR, VALUE_RGBA);
    root->op = 6;
    root->saturate = 1;
    root->biasX2 = 1;
    root->scale = 3;
    // Operator 6 takes three operands, so three inputs are stored, and the last gets its node on
    // the next line. All three lead to one leaf, so its body is written once and later mentions
    // are ids only.
    root->inputs = {CNodeInput(leaf, 1), CNodeInput(leaf, 5), CNodeInput(nullptr, 0)};
    root->inputs[2].node = leaf;
    root->generator = new CTexCoordGenStd(0, 0);
    root->texture = new CShaderTextureShadowMap;

    const std::vector<uint8_t> bytes = writeTree(root);
    // id, kind, value type, operator, saturate, input count.
    SLTest::CByteReader reader(bytes);
    // Id 0 stands for a null pointer, so a stored root must have another value. The fields up to
    // the input count take 8 + 4 + 4 + 4 + 1 + 4 = 25 bytes, and the first input's channel follows
    // directly.
    EXPECT_NE(0, reader.read<int64_t>());
    EXPECT_EQ(NODE_OPERATOR, reader.read<int32_t>());
    EXPECT_EQ(VALUE_RGBA, reader.read<int32_t>());
    EXPECT_EQ(6, reader.read<int32_t>());
    EXPECT_EQ(1, reader.read<uint8_t>());
    EXPECT_EQ(3u, reader.read<uint32_t>());
    EXPECT_EQ(1, reader.read<int32_t>()) << "channel of input 0";

    Util::CSmartPtr<CNode> copy = readTree(bytes);
    ASSERT_TRUE(copy);
    EXPECT_EQ(6, copy->op);
    EXPECT_EQ(1, copy->saturate);
    EXPECT_EQ(1, copy->biasX2);
    EXPECT_EQ(0, copy->scale);
    EXPECT_EQ("", copy->sourceFile);
    ASSERT_EQ(3u, copy->inputs.size());
    EXPECT_EQ(5, copy->inputs[1].channel);
    EXPECT_EQ(copy->inputs[0].node.get(), copy->inputs[1].node.get());
    EXPECT_EQ(copy->inputs[0].node.get(), copy->inputs[2].node.get());
    EXPECT_EQ(3, copy->inputs[0].node->getRefCount()) << "three inputs and nothing else";
    EXPECT_EQ(0, copy->inputs[0].node->negate);
    ASSERT_EQ(1u, copy->inputs[0].node->params.size());
    EXPECT_TRUE(copy->inputs[0].node->params[0]->isEqual(*leaf->params[0]));
    ASSERT_TRUE(copy->generator);
    ASSERT_TRUE(copy->texture);
    EXPECT_EQ(CShaderTextureShadowMap::CLASS_ID, copy->texture->getClassId());

    // Equal trees write equal code.
    CCodeGenState state;
    // The tree read back holds its own parameter object, so both addresses are entered with the
    // same register. Otherwise the two texts could not match.
    state.pixelParams[leaf->params[0].get()] = 0;
    state.pixelParams[copy->inputs[0].node->params[0].get()] = 0;
    // Scale and negate are not stored, so the original must drop them before the comparison; its
    // text would otherwise carry a factor and a minus sign that the copy lacks.
    root->scale = 0;
    leaf->negate = 0;
    EXPECT_EQ(root->getCode(state), copy->getCode(state));
}

// Scene files may hold a node that leads back to itself, or one with fewer
// inputs than it reads: refused with the stream's format error, nothing leaks.
TEST_F(Nodes, CyclesAndShortInputListsAreRefused)
{
    // A node's body up to its input count; its id is written by whoever points at it.
    auto body = [](Util::CMemoryStream& out, int32_t kind, int32_t op, uint32_t count)
    {
        // The order and widths of these fields must match what the reader expects, since nothing
        // in the data marks where one field ends and the next begins.
        int32_t valueType = VALUE_RGBA;
        uint8_t saturate = 0;
        out.serial(kind);
        out.serial(valueType);
        out.serial(op);
        out.serial(saturate);
        out.serial(count);
    };
    // The part of a node after its inputs. Children are stored inside their parent, so a child's
    // tail has to be written before the parent's.
    auto tail = [](Util::CMemoryStream& out)
    {
        int64_t none = 0;
        uint8_t byte = 0;
        uint32_t zero = 0;
        out.serial(none); // texture
        out.serial(byte); // biasX2
        out.serial(zero); // parameters
        out.serial(none); // generator
    };
    auto input = [](Util::CMemoryStream& out, int64_t id)
    {
        // A non-zero id met for the first time must be followed by that node's body; an id already
        // met stands alone, and 0 means no node.
        int32_t channel = 0;
        out.serial(channel);
        out.serial(id);
    };
    auto root = [](Util::CMemoryStream& out)
    {
        int64_t id = 1;
        out.serial(id);
    };

    {
        // Node 1 (kind 7) whose input is itself.
        Util::CMemoryStream out(true);
        root(out);
        body(out, NODE_SINGLE, 0, 1);
        // Id 1 is already known, so no body follows. It names a node whose own reading has not
        // finished, and that is what makes it a cycle.
        input(out, 1);
        tail(out);
        EXPECT_THROW(readTree(out.getBuffer()), Util::EStreamFormat) << "direct cycle";
    }
    {
        // Node 1 -> node 2 -> node 1.
        Util::CMemoryStream out(true);
        root(out);
        body(out, NODE_SINGLE, 0, 1);
        input(out, 2);
        body(out, NODE_SINGLE, 0, 1);
        input(out, 1);
        // The first tail closes node 2, the second closes node 1.
        tail(out);
        tail(out);
        EXPECT_THROW(readTree(out.getBuffer()), Util::EStreamFormat) << "cycle through a child";
    }
    {
        // An add (two inputs) with one.
        Util::CMemoryStream out(true);
        root(out);
        // Operator 1 with an input count of 1. The data is complete and well ordered, so only the
        // comparison with the operator's operand count can refuse it.
        body(out, NODE_OPERATOR, 1, 1);
        input(out, 2);
        body(out, NODE_VERTEX_COLOR0, 0, 0);
        tail(out);
        tail(out);
        EXPECT_THROW(readTree(out.getBuffer()), Util::EStreamFormat) << "short input list";
    }
    {
        // A single-input node whose input has no node.
        Util::CMemoryStream out(true);
        root(out);
        body(out, NODE_SINGLE, 0, 1);
        // The count of 1 is what this kind needs, so checking the length of the list is not
        // enough; the node behind each input that is read must be present too.
        input(out, 0);
        tail(out);
        EXPECT_THROW(readTree(out.getBuffer()), Util::EStreamFormat) << "input without a node";
    }
    {
        // A node met twice but not inside itself is fine (shared, not cyclic).
        Util::CMemoryStream out(true);
        root(out);
        body(out, NODE_OPERATOR, 1, 2);
        input(out, 2);
        body(out, NODE_VERTEX_COLOR0, 0, 0);
        tail(out);
        // Node 2 was closed by the tail just above, so this second mention finds a finished node.
        // That separates sharing from the cycles earlier, where the node was still being read.
        input(out, 2);
        tail(out);
        Util::CSmartPtr<CNode> shared = readTree(out.getBuffer());
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->inputs[0].node.get(), shared->inputs[1].node.get());
    }

    // Every truncation of a good tree ends in the end-of-data error.
    Util::CSmartPtr<CNode> leaf = makeNode(NODE_PARAM, VALUE_RGBA);
    // Four values in a parameter make some of the cuts below fall inside an object nested in the
    // tree, not only between the fields of a node.
    leaf->params.push_back(new CShaderParamConstant({1, 2, 3, 4}));
    Util::CSmartPtr<CNode> single = makeNode(NODE_SINGLE, VALUE_RGBA);
    single->inputs = {CNodeInput(leaf, 0)};
    const std::vector<uint8_t> whole = writeTree(single);
    // Runs up to one byte short of the whole, so at least the last byte is always missing. The
    // error type matters: a cut must be reported as the end of the data, not as the format error
    // used for cycles and short input lists.
    for (size_t length = 1; length < whole.size(); ++length)
        EXPECT_THROW(readTree(std::vector<uint8_t>(whole.begin(), whole.begin() + long(length))),
                     Util::EStreamEndOfData)
            << length;
}
