// The shade-tree builders: what node each makes, the value types of operator
// nodes, the composites and the error trees.
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/sl_util.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_2d_proc.h"
#include "util/rgba.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace SL;

namespace
{
// The class ids of a generator's parameters, in order.
std::vector<CShaderClassId> paramIds(const CTexCoordGen& gen)
{
    std::vector<CShaderClassId> ids;
    // A null parameter still adds an entry, a default class id, so the list keeps the generator's
    // length and positions. A missing parameter then shows up as a mismatch in place, not as a
    // shorter list.
    for (const auto& p : gen.params)
        ids.push_back(p ? p->getClassId() : CShaderClassId());
    return ids;
}

// The kind of the node's standard generator, or -1 both when it has no generator and when the
// generator is of another class; the cast yields null in either case. The leaf table uses -1 for
// the vertex colours.
int generatorKind(const CNode& n)
{
    auto* gen = dynamic_cast<CTexCoordGenStd*>(n.generator.get());
    return gen ? gen->kind : -1;
}

// Every node of the tree (pre-order, shared nodes once).
void collect(CNode* n, std::vector<CNode*>& nodes)
{
    // Inputs may be empty: combineChannels keeps a slot without a node when given null.
    if (!n)
        return;
    // Nodes are compared by address, so a subtree reached through two inputs is listed and
    // descended into once. The bare Fresnel square has this shape, with both of its inputs on one
    // node.
    for (CNode* seen : nodes)
        if (seen == n)
            return;
    nodes.push_back(n);
    // Only inputs are followed. Parameters held by a texture-coordinate generator are not nodes
    // and do not appear in the result.
    for (CNodeInput& input : n->inputs)
        collect(input.node.get(), nodes);
}

// Short names for the class ids, so that the parameter lists in the leaf table stay readable.
const CShaderClassId VIEWER = CShaderParamLocalViewer::CLASS_ID, LIGHT = CShaderParamLightPos::CLASS_ID,
                     NROW = CShaderParamNormalModelRow::CLASS_ID,
                     NVROW = CShaderParamNormalModelViewRow::CLASS_ID, MVPROW = CShaderParamMVPRow::CLASS_ID,
                     CONST = CShaderParamConstant::CLASS_ID, MULTIPLY = CShaderParamMultiply::CLASS_ID;
} // namespace

// A table runs each builder once and compares the node's kind, value type, generator, parameter
// classes and texture; the checks after the loop cover details the table has no column for.
TEST(BuildersTest, LeafBuilders)
{
    // Shared by several rows of the table, and changed by one of them: see the address mode check
    // after the loop.
    Util::CSmartPtr<Driver3D::CTexture> file(
        new Driver3D::CTexture2DFile("n.tga", Driver3D::CTexture2DFile::RGBA));
    Util::CSmartPtr<CShaderTexture> cube(new CShaderTextureSpot), scaleTexture(new CShaderTextureReflect(0));
    Util::CSmartPtr<CShaderParam> scale(new CShaderParamConstant({1, 1, 0, 0}));
    struct
    {
        const char* what;
        // The builder is called from the loop and not while the table is filled, so a failure
        // inside it is reported under the row's own trace.
        std::function<CNode*()> make;
        // In the rows that have a generator, a texture makes the node NODE_TEXTURE with
        // VALUE_RGBA, and no texture makes it NODE_INTERPOLANT with VALUE_RGB. normalLookup shows
        // both with the same generator, 9.
        int kind, valueType, generator;
        // Order matters as well as content. For example, tangentSpaceAxis with scale 1 has just
        // the normal row under generator 22, while scale 0.5 switches to generator 26 and appends
        // a constant after the row.
        std::vector<CShaderClassId> params;
        bool hasTexture;
    } const cases[] = {
        {"vertexColor0", [] { return vertexColor0(); }, NODE_VERTEX_COLOR0, VALUE_RGBA, -1, {}, false},
        {"vertexColor1", [] { return vertexColor1(); }, NODE_VERTEX_COLOR1, VALUE_RGBA, -1, {}, false},
        {"texCoord", [] { return texCoord(2); }, NODE_INTERPOLANT, VALUE_RGB, 1, {}, false},
        {"vertexPosition", [] { return vertexPosition(); }, NODE_INTERPOLANT, VALUE_RGB, 0, {}, false},
        {"normalLookup with", [&] { return normalLookup(file); }, NODE_TEXTURE, VALUE_RGBA, 9, {}, true},
        {"normalLookup without",
         [] { return normalLookup(nullptr); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         9,
         {},
         false},
        {"tangentLookup2",
         [] { return tangentLookup2(nullptr); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         10,
         {},
         false},
        {"refractCube",
         [&] { return refractCube(cube, 0.5f); },
         NODE_TEXTURE,
         VALUE_RGBA,
         20,
         {CONST, VIEWER, NROW, NROW, NROW},
         true},
        {"reflectCube",
         [&] { return reflectCube(cube); },
         NODE_TEXTURE,
         VALUE_RGBA,
         21,
         {VIEWER, NROW, NROW, NROW},
         true},
        {"tangentSpaceAxis 1",
         [] { return tangentSpaceAxis(1, 1.f); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         22,
         {NROW},
         false},
        {"tangentSpaceAxis 0.5",
         [] { return tangentSpaceAxis(1, 0.5f); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         26,
         {NROW, CONST},
         false},
        {"tangentSpaceViewAxis",
         [] { return tangentSpaceViewAxis(0, 1.f); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         22,
         {NVROW},
         false},
        {"normalizedViewVector",
         [] { return normalizedViewVector(16); },
         NODE_TEXTURE,
         VALUE_RGBA,
         23,
         {VIEWER, NROW, NROW, NROW},
         true},
        {"screenProjectTex",
         [&] { return screenProjectTex(scaleTexture, scale); },
         NODE_TEXTURE,
         VALUE_RGBA,
         24,
         {MVPROW, MVPROW, MVPROW, MVPROW, CONST},
         true},
        {"screenProjectTexPerturbed",
         [&] { return screenProjectTexPerturbed(scaleTexture, 0.1f, scale); },
         NODE_TEXTURE,
         VALUE_RGBA,
         30,
         {MVPROW, MVPROW, MVPROW, MVPROW, CONST, MULTIPLY, MULTIPLY},
         true},
        {"screenProjectTexCoord",
         [&] { return screenProjectTexCoord(scale); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         24,
         {MVPROW, MVPROW, MVPROW, MVPROW, CONST},
         false},
        {"tangentSpaceLightVector",
         [] { return tangentSpaceLightVector(nullptr); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         3,
         {LIGHT},
         false},
        {"tangentSpaceViewVector",
         [&] { return tangentSpaceViewVector(file); },
         NODE_TEXTURE,
         VALUE_RGBA,
         25,
         {VIEWER},
         true},
        {"tangentSpaceHalfVector",
         [&] { return tangentSpaceHalfVector(cube); },
         NODE_TEXTURE,
         VALUE_RGBA,
         6,
         {LIGHT, VIEWER},
         true},
        {"modelHalfVector",
         [] { return modelHalfVector(nullptr); },
         NODE_INTERPOLANT,
         VALUE_RGB,
         29,
         {LIGHT, VIEWER},
         false},
        {"lightVector", [] { return lightVector(nullptr); }, NODE_INTERPOLANT, VALUE_RGB, 7, {LIGHT}, false},
        {"lightingCoords",
         [&] { return lightingCoords(file); },
         NODE_TEXTURE,
         VALUE_RGBA,
         31,
         {LIGHT, VIEWER},
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The builders return a raw pointer; the smart pointer holds the node for the length of
        // this pass.
        Util::CSmartPtr<CNode> n(c.make());
        EXPECT_EQ(c.kind, n->kind);
        EXPECT_EQ(c.valueType, n->valueType);
        EXPECT_EQ(c.generator, generatorKind(*n));
        // The vertex colours have no generator to read parameters from; the kind check above
        // already expects -1 for them.
        if (n->generator)
        {
            EXPECT_EQ(c.params, paramIds(*n->generator));
        }
        EXPECT_EQ(c.hasTexture, bool(n->texture));
    }

    // Projection is a flag on the generator, apart from its kind, so the table's check of kind 24
    // does not cover it.
    Util::CSmartPtr<CNode> projected(screenProjectTexCoord(scale));
    EXPECT_TRUE(projected->generator->projective);
    Util::CSmartPtr<CNode> coords(texCoord(3));
    // The coordinate set goes into the generator's index while its kind stays 1, as the texCoord
    // row shows; that row also backs the unchecked cast here.
    EXPECT_EQ(3, static_cast<CTexCoordGenStd*>(coords->generator.get())->index);
    // This depends on the loop having run: the lightingCoords row was given this same texture
    // object and changed its address mode.
    EXPECT_EQ(Driver3D::TADDRESS_CLAMP, file->addressU) << "lightingCoords clamps its texture";
    Util::CSmartPtr<CNode> wrapped(normalLookup(file));
    // A plain driver texture is wrapped in a CShaderTextureFromPtr, which must hold the very
    // object passed in.
    EXPECT_EQ(file.get(), static_cast<CShaderTextureFromPtr*>(wrapped->texture.get())->getHeldTexture());
    Util::CSmartPtr<CNode> constantNode(constant(1, 2, 3, 4));
    EXPECT_EQ(NODE_PARAM, constantNode->kind);
    EXPECT_EQ(Util::CVector4(1, 2, 3, 4),
              static_cast<CShaderParamConstant*>(constantNode->params[0].get())->value);
}

// How the value type of an operator node follows from the operator and the types of its operands.
TEST(BuildersTest, OperatorValueTypes)
{
    // A leaf with a chosen value type. Its kind is the same whatever the type, so the operand
    // types are what varies between the rows for one operator.
    auto typed = [](int valueType)
    {
        CNode* n = new CNode;
        n->kind = NODE_VERTEX_COLOR0;
        n->valueType = valueType;
        return n;
    };
    const int A = VALUE_ALPHA, RGB = VALUE_RGB, RGBA = VALUE_RGBA;
    struct
    {
        // The operator matters as much as the operands: for RGB with RGBA, op 0 gives RGB but op 1
        // gives RGBA. Ops 3 and 4 narrow colour operands to alpha, and op 13 widens two alphas to
        // RGB.
        int op, a, b, expected;
    } const twos[] = {
        {0, A, RGB, RGB}, {1, A, RGB, RGB},     {3, A, RGB, A},     {4, RGBA, RGBA, A},
        {13, A, A, RGB},  {0, RGB, RGBA, RGB},  {0, RGBA, A, RGBA}, {0, RGBA, RGBA, RGBA},
        {2, A, A, A},     {1, RGB, RGBA, RGBA},
    };
    for (const auto& c : twos)
    {
        Util::CSmartPtr<CNode> n(op2(c.op, typed(c.a), typed(c.b)));
        EXPECT_EQ(c.expected, n->valueType) << "op " << c.op << " " << c.a << " " << c.b;
        EXPECT_EQ(NODE_OPERATOR, n->kind);
    }
    struct
    {
        // The widest operand does not simply win: op 9 over RGBA, alpha and RGB gives RGB, and op
        // 6 over RGB, RGBA and alpha gives RGB. Op 7 goes the other way, making RGBA out of three
        // alphas.
        int op, a, b, c, expected;
    } const threes[] = {
        {6, A, RGB, A, RGB},     {6, A, A, A, A},        {6, RGB, RGBA, A, RGB}, {5, RGB, RGB, A, RGB},
        {5, RGBA, RGB, A, RGBA}, {9, RGBA, A, RGB, RGB}, {9, A, A, A, A},        {7, A, A, A, RGBA},
    };
    for (const auto& c : threes)
    {
        // The last argument asks for saturation, which is checked below as the node's saturate
        // flag.
        Util::CSmartPtr<CNode> n(op3(c.op, typed(c.a), typed(c.b), typed(c.c), true));
        EXPECT_EQ(c.expected, n->valueType) << "op " << c.op;
        EXPECT_EQ(1, n->saturate);
    }
    // The saturated dot product is op 3 with the saturate flag set, not an operator of its own.
    Util::CSmartPtr<CNode> d(dot3Sat(typed(RGB), typed(RGB)));
    EXPECT_EQ(3, d->op);
    EXPECT_EQ(1, d->saturate);
}

TEST(BuildersTest, NodesOverNodes)
{
    Util::CSmartPtr<CNode> a(vertexColor0()), c(vertexColor1());
    // The null in the middle must keep its slot, or the third node would move from blue to green.
    Util::CSmartPtr<CNode> gap(combineChannels(a, nullptr, c));
    ASSERT_EQ(3u, gap->inputs.size());
    EXPECT_EQ(nullptr, gap->inputs[1].node.get());
    EXPECT_EQ(CHANNEL_RED, gap->inputs[0].channel);
    EXPECT_EQ(CHANNEL_GREEN, gap->inputs[1].channel);
    EXPECT_EQ(CHANNEL_BLUE, gap->inputs[2].channel);
    // The two-node form makes two inputs, unlike the gap above, which still counts as three.
    Util::CSmartPtr<CNode> two(combineChannels(a, c));
    EXPECT_EQ(2u, two->inputs.size());

    Util::CSmartPtr<CNode> rgb(texCoord(0));
    struct
    {
        const char* what;
        Util::CSmartPtr<CNode> n;
        // The first four builders carry over their source's type: RGB from the texture coordinate,
        // RGBA from the vertex colour. The last four give a single value; red, green and blue pick
        // it through the input's channel, while alpha leaves the channel at RGBA and relies on the
        // value type.
        int valueType, channel;
        // Not the factor itself: mul2 stores 1 here, and the builders that do not scale leave 0.
        int32_t scale;
        uint8_t negate, complement, biasX2;
    } const singles[] = {
        {"negate", negate(rgb), VALUE_RGB, CHANNEL_RGB, 0, 1, 0, 0},
        {"complement", complement(a), VALUE_RGBA, CHANNEL_RGBA, 0, 0, 1, 0},
        {"mul2", mul2(rgb), VALUE_RGB, CHANNEL_RGB, 1, 0, 0, 0},
        {"biasX2", biasX2(a), VALUE_RGBA, CHANNEL_RGBA, 0, 0, 0, 1},
        {"alpha", alpha(a), VALUE_ALPHA, CHANNEL_RGBA, 0, 0, 0, 0},
        {"red", red(a), VALUE_ALPHA, CHANNEL_RED, 0, 0, 0, 0},
        {"green", green(a), VALUE_ALPHA, CHANNEL_GREEN, 0, 0, 0, 0},
        {"blue", blue(a), VALUE_ALPHA, CHANNEL_BLUE, 0, 0, 0, 0},
    };
    for (const auto& s : singles)
    {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(NODE_SINGLE, s.n->kind);
        EXPECT_EQ(s.valueType, s.n->valueType);
        // Fatal, because the next check reads the first input.
        ASSERT_EQ(1u, s.n->inputs.size());
        EXPECT_EQ(s.channel, s.n->inputs[0].channel);
        EXPECT_EQ(s.scale, s.n->scale);
        EXPECT_EQ(s.negate, s.n->negate);
        EXPECT_EQ(s.complement, s.n->complement);
        EXPECT_EQ(s.biasX2, s.n->biasX2);
    }

    Util::CSmartPtr<CShaderTexture> shadow(new CShaderTextureShadowMap);
    Util::CSmartPtr<CNode> proj(texLookupProj(a, shadow));
    EXPECT_EQ(NODE_TEX_LOOKUP_PROJ, proj->kind);
    // The two separate coordinates are joined into one combine node, which becomes the lookup's
    // first input; a null texture does not prevent the node from being built.
    Util::CSmartPtr<CNode> lookup2D(texLookup2D(a, c, nullptr));
    EXPECT_EQ(NODE_TEX_LOOKUP, lookup2D->kind);
    EXPECT_EQ(NODE_COMBINE, lookup2D->inputs[0].node->kind);
    Util::CSmartPtr<CNode> norm(normalize(rgb));
    EXPECT_EQ(10, norm->op);
    EXPECT_EQ(VALUE_RGB, norm->valueType);
}

// The fresnel builder picks a different tree for each combination of weights and normal node,
// leaving out work that weights of 1 make needless.
TEST(BuildersTest, FresnelTerms)
{
    // With a normal node and (1, 1): the bare squared term, no constant anywhere.
    Util::CSmartPtr<CNode> bare(fresnel(1.f, 1.f, texCoord(0), 1.f));
    EXPECT_EQ(NODE_OPERATOR, bare->kind);
    EXPECT_EQ(0, bare->op);
    ASSERT_EQ(2u, bare->inputs.size());
    // The square is one node used for both operands, not two equal copies, so the term under it
    // exists once in the tree.
    EXPECT_EQ(bare->inputs[0].node.get(), bare->inputs[1].node.get());
    EXPECT_EQ(1, bare->inputs[0].node->complement);
    std::vector<CNode*> nodes;
    collect(bare, nodes);
    for (CNode* n : nodes)
        EXPECT_NE(NODE_PARAM, n->kind);

    // Weights other than (1, 1) bring in op 6 above the squared term.
    Util::CSmartPtr<CNode> weighted(fresnel(0.5f, 0.25f, texCoord(0), 1.f));
    EXPECT_EQ(6, weighted->op);

    // Without one: the looked-up term, scaled when the scale is not 1.
    Util::CSmartPtr<CNode> looked(fresnel(1.f, 1.f, nullptr, 1.f));
    EXPECT_EQ(NODE_SINGLE, looked->kind);
    EXPECT_EQ(VALUE_ALPHA, looked->valueType);
    CNode* lookup = looked->inputs[0].node.get();
    // The same generator that tangentSpaceViewVector uses: the term is read from a cube map along
    // the view direction.
    EXPECT_EQ(25, generatorKind(*lookup));
    auto* cube = dynamic_cast<CShaderTextureFromPtr*>(lookup->texture.get());
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ("fresnelCubeMap:128", cube->getHeldTexture()->getShareName());
    // With a second weight of 1 a plain product (op 0) is enough; the next case lowers it to 0.5
    // and needs op 6.
    Util::CSmartPtr<CNode> scaled(fresnel(0.6f, 1.f, nullptr, 1.f));
    EXPECT_EQ(0, scaled->op);
    Util::CSmartPtr<CNode> mixed(fresnel(0.6f, 0.5f, nullptr, 1.f));
    EXPECT_EQ(6, mixed->op);
}

// Both error trees have one shape and differ in name, pattern and the two colours blended, so one
// walk checks them both.
TEST(BuildersTest, ErrorTrees)
{
    struct
    {
        const char* name;
        Util::CSmartPtr<CNode> tree;
        Util::CVector4 a, b;
    } const trees[] = {
        {"null shader", buildNullShadeTree(), {1, 0, 0, 1}, {1, 0, 1, 1}},
        {"complex shader", buildComplexShadeTree(), {1, 1, 0, 1}, {0, 1, 0, 1}},
    };
    for (const auto& t : trees)
    {
        SCOPED_TRACE(t.name);
        // add(fresnel, mul(P, param(blender)))
        ASSERT_EQ(NODE_OPERATOR, t.tree->kind);
        EXPECT_EQ(1, t.tree->op);
        // The first input, the Fresnel part, is left to FresnelTerms; the walk goes on through the
        // second.
        CNode* product = t.tree->inputs[1].node.get();
        EXPECT_EQ(0, product->op);
        CNode* pattern = product->inputs[0].node.get();
        CNode* blend = product->inputs[1].node.get();
        EXPECT_EQ(NODE_TEXTURE, pattern->kind);
        EXPECT_EQ(16, generatorKind(*pattern));
        EXPECT_TRUE(pattern->generator->projective);
        ASSERT_EQ(4u, pattern->generator->params.size());
        // Taken as rows applied to a position (x, y, z, 1), with the last as divisor, they give u
        // = (40x + 40) / 2 and v = (40 - 40y) / 2. From x = -1 to 1, u runs from 0 to 40, and v
        // runs the opposite way to y.
        const Util::CVector4 rows[4] = {{40, 0, 0, 40}, {0, -40, 0, 40}, {0, 0, 0, 2}, {0, 0, 0, 2}};
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(rows[r],
                      static_cast<CShaderParamConstant*>(pattern->generator->params[r].get())->value);
        auto* texture = dynamic_cast<CShaderTextureFromPtr*>(pattern->texture.get());
        ASSERT_NE(nullptr, texture);
        // The tree's name is also the share name of its texture, so the two trees must not use the
        // same one.
        EXPECT_EQ(t.name, texture->getHeldTexture()->getShareName());
        EXPECT_EQ(8, texture->getHeldTexture()->getWidth());
        auto* blender = dynamic_cast<CShaderParamColorBlender*>(blend->params[0].get());
        ASSERT_NE(nullptr, blender);
        EXPECT_EQ(2.f, blender->speed);
        EXPECT_EQ(t.a, blender->colorA);
        EXPECT_EQ(t.b, blender->colorB);
        EXPECT_EQ(1, blender->pingPong);
        EXPECT_EQ(0, blender->repeat);
        EXPECT_EQ(0, blender->useLocalTime);
    }

    // The texture reads character trunc(7u) + 8 trunc(7v): (1, 1) is character 63.
    std::string pattern(64, '-');
    // Only the last character is marked, so a white result can come from no other place in the
    // pattern.
    pattern[63] = '*';
    Util::CSmartPtr<CNode> tree(buildErrorShadeTree(pattern, {0, 0, 0, 255}, {0, 0, 0, 255}, "only 63"));
    // The texture and its functor are borrowed as raw pointers from the tree, which has to stay
    // alive while they are used.
    auto* texture = static_cast<CShaderTextureFromPtr*>(tree->inputs[1].node->inputs[0].node->texture.get())
                        ->getHeldTexture();
    Driver3D::I2DTexFn* fn = static_cast<Driver3D::CTexture2DProc*>(texture)->getFunctor();
    Util::CRGBA colour;
    fn->eval(colour, 1.f, 1.f);
    EXPECT_EQ(Util::CRGBA(255, 255, 255, 255), colour);
    // 7 x 0.99 = 6.93 truncates to 6, and 6 + 8 x 6 = 54. Rounding would give 7 and land on the
    // marked character 63 instead.
    fn->eval(colour, 0.99f, 0.99f); // character 54
    EXPECT_EQ(Util::CRGBA(0, 0, 0, 255), colour);
    // The same coordinates are read again with character 54 marked: white now shows that the black
    // above came from the character there.
    pattern[54] = '*';
    Util::CSmartPtr<CNode> other(buildErrorShadeTree(pattern, {0, 0, 0, 255}, {0, 0, 0, 255}, "54 too"));
    static_cast<Driver3D::CTexture2DProc*>(
        static_cast<CShaderTextureFromPtr*>(other->inputs[1].node->inputs[0].node->texture.get())
            ->getHeldTexture())
        ->getFunctor()
        ->eval(colour, 0.99f, 0.99f);
    EXPECT_EQ(Util::CRGBA(255, 255, 255, 255), colour);
}

// Builders made out of other builders, checked by the operators and the shared nodes in the trees
// they return.
TEST(BuildersTest, Composites)
{
    Util::CSmartPtr<CNode> n(texCoord(0));
    Util::CSmartPtr<CNode> model(tangentToModel(n, 1.f));
    EXPECT_EQ(NODE_COMBINE, model->kind);
    ASSERT_EQ(3u, model->inputs.size());
    for (int i = 0; i < 3; ++i)
    {
        // Each output channel is a dot product (op 3) of one axis, from generator 22, with the
        // input vector.
        CNode* dot = model->inputs[size_t(i)].node.get();
        EXPECT_EQ(3, dot->op);
        EXPECT_EQ(22, generatorKind(*dot->inputs[0].node));
        // The three products must share the caller's node itself, not copies of it.
        EXPECT_EQ(n.get(), dot->inputs[1].node.get());
    }
    Util::CSmartPtr<CNode> view(tangentToViewXY(n, 0.5f));
    ASSERT_EQ(2u, view->inputs.size());
    // The second component is negated by a flag on its own node; the input vector is left as it
    // is.
    EXPECT_EQ(1, view->inputs[1].node->negate);
    Util::CSmartPtr<CNode> r(reflect(n, vertexPosition()));
    EXPECT_EQ(6, r->op);
    Util::CSmartPtr<CNode> l(lerp(vertexColor0(), vertexColor1(), constant(0, 0, 0, 0.5f)));
    // The interpolation is a sum (op 1) whose second term is a product (op 0), with an op 2 node
    // as that product's second factor; it does not use the three-operand op 6 that reflect ends
    // in.
    EXPECT_EQ(1, l->op);
    EXPECT_EQ(0, l->inputs[1].node->op);
    EXPECT_EQ(2, l->inputs[1].node->inputs[1].node->op);
}
