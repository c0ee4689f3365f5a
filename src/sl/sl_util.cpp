/*
 * Builds shade trees: small functions allocate a CNode, fill in its kind, value type and operands,
 * and return it for use as an input of the next. Leaves read a vertex colour, a parameter or a
 * texture coordinate generator; inner nodes apply modifiers, operators or lookups to other nodes.
 * New nodes are returned as raw pointers, and a parent takes them through its inputs. Where a tree
 * uses one node several times, a CSmartPtr holds it so that it can't be freed while the tree is
 * half built.
 */
#include "sl/sl_util.h"

#include "c_locale_format.h"
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/texture.h"
#include "driver3d/texture_2d_proc.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/tex_coord_gen.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <cmath>
#include <string>

namespace SL
{
namespace
{
CNode* node(int kind, int valueType)
{
    CNode* n = new CNode(__FILE__, __LINE__);
    n->kind = kind;
    n->valueType = valueType;
    return n;
}

// A new standard generator of `kind` reading `params` in order.
CTexCoordGenStd* generator(int kind, std::initializer_list<CShaderParam*> params, int index = 0)
{
    // The order of `params` is a contract with the body chosen by `kind`, which names them Param0,
    // Param1 and so on. `index` matters only to kinds 1 and 11, whose text contains a texture
    // coordinate set.
    CTexCoordGenStd* gen = new CTexCoordGenStd(kind, index);
    for (CShaderParam* p : params)
        gen->params.push_back(p);
    return gen;
}

CShaderTexture* wrap(Driver3D::CTexture* texture)
{
    return texture ? new CShaderTextureFromPtr(texture) : nullptr;
}

// Kind 2 (rgba) sampling `texture` at the generator, or kind 3 (rgb) without one.
CNode* textureOrNone(CTexCoordGen* gen, CShaderTexture* texture)
{
    CNode* n = texture ? node(NODE_TEXTURE, VALUE_RGBA) : node(NODE_INTERPOLANT, VALUE_RGB);
    n->generator = gen;
    n->texture = texture;
    return n;
}

CNode* single(CNode* x, int valueType, int32_t channel = CHANNEL_AUTO)
{
    CNode* n = node(NODE_SINGLE, valueType);
    n->inputs.emplace_back(x, channel);
    return n;
}

CShaderParam* normalModelRows(int i)
{
    return new CShaderParamNormalModelRow(i);
}

// rgba when either is rgba, else rgb when either is rgb, else alpha.
int typeT(int x, int y)
{
    if (x == VALUE_RGBA || y == VALUE_RGBA)
        return VALUE_RGBA;
    if (x == VALUE_RGB || y == VALUE_RGB)
        return VALUE_RGB;
    return VALUE_ALPHA;
}

// The type of a product: an alpha factor keeps the other's type.
int typeM(int x, int y)
{
    if (x == VALUE_ALPHA)
        return y;
    if (y == VALUE_ALPHA)
        return x;
    if (x == VALUE_RGB || y == VALUE_RGB)
        return VALUE_RGB;
    return VALUE_RGBA;
}

CNode* alphaConstant(float s)
{
    return alpha(constant(0, 0, 0, s));
}

CNode* axis(bool view, int row, float bumpiness)
{
    auto rowParam = [view](int i) -> CShaderParam*
    {
        if (view)
            return new CShaderParamNormalModelViewRow(i);
        return new CShaderParamNormalModelRow(i);
    };
    // Both kinds return the tangent, binormal and normal, each dotted with one matrix row r. Kind
    // 26 also multiplies the first two by bumpiness: 2 gives (2 T.r, 2 B.r, N.r), and 0 leaves
    // only the normal's term. At exactly 1, kind 22 does the same with one parameter fewer.
    CTexCoordGenStd* gen =
        bumpiness == 1.f ? generator(22, {rowParam(row)})
                         : generator(26, {rowParam(row), new CShaderParamConstant({bumpiness, 0, 0, 0})});
    return textureOrNone(gen, nullptr);
}
} // namespace

CNode* vertexColor0()
{
    return node(NODE_VERTEX_COLOR0, VALUE_RGBA);
}

CNode* vertexColor1()
{
    return node(NODE_VERTEX_COLOR1, VALUE_RGBA);
}

CNode* texCoord(int set)
{
    return textureOrNone(generator(1, {}, set), nullptr);
}

CNode* vertexPosition()
{
    return textureOrNone(generator(0, {}), nullptr);
}

CNode* param(CShaderParam* parameter)
{
    CNode* n = node(NODE_PARAM, VALUE_RGBA);
    n->params.push_back(parameter);
    return n;
}

CNode* constant(float x, float y, float z, float w)
{
    return param(new CShaderParamConstant(Util::CVector4(x, y, z, w)));
}

CNode* normalLookup(Driver3D::CTexture* texture)
{
    return textureOrNone(generator(9, {}), wrap(texture));
}

CNode* tangentLookup(Driver3D::CTexture* texture)
{
    return textureOrNone(generator(10, {}), wrap(texture));
}

CNode* tangentLookup2(Driver3D::CTexture* texture)
{
    return tangentLookup(texture);
}

CNode* refractCube(CShaderTexture* texture, float ratio)
{
    CNode* n = node(NODE_TEXTURE, VALUE_RGBA);
    // Kind 20 reads y, z and w of the constant; a ratio of 0.5 gives (0, 0.5, 0.25, 0.75). The
    // viewer must come second and the rows last, as Param2 to Param4.
    n->generator = generator(20, {new CShaderParamConstant({0, ratio, ratio * ratio, 1 - ratio * ratio}),
                                  new CShaderParamLocalViewer, normalModelRows(0), normalModelRows(1),
                                  normalModelRows(2)});
    n->texture = texture;
    return n;
}

CNode* reflectCube(CShaderTexture* texture)
{
    CNode* n = node(NODE_TEXTURE, VALUE_RGBA);
    n->generator = generator(
        21, {new CShaderParamLocalViewer, normalModelRows(0), normalModelRows(1), normalModelRows(2)});
    n->texture = texture;
    return n;
}

CNode* tangentSpaceAxis(int row, float bumpiness)
{
    return axis(false, row, bumpiness);
}

CNode* tangentSpaceViewAxis(int row, float bumpiness)
{
    return axis(true, row, bumpiness);
}

CNode* normalizedViewVector(uint32_t size)
{
    CNode* n = node(NODE_TEXTURE, VALUE_RGBA);
    n->generator = generator(
        23, {new CShaderParamLocalViewer, normalModelRows(0), normalModelRows(1), normalModelRows(2)});
    n->texture = wrap(Driver3D::normalizerCubeMap(size));
    n->biasX2 = 1;
    return n;
}

CNode* screenProjectTex(CShaderTexture* texture, CShaderParam* scale)
{
    CNode* n = node(NODE_TEXTURE, VALUE_RGBA);
    // The MVP rows give the clip-space position and `scale` maps it to texture coordinates. The
    // body returns them still multiplied by w, so the generator has to be marked projective for
    // the division to follow.
    CTexCoordGenStd* gen = generator(24, {new CShaderParamMVPRow(0), new CShaderParamMVPRow(1),
                                          new CShaderParamMVPRow(2), new CShaderParamMVPRow(3), scale});
    gen->projective = true;
    n->generator = gen;
    n->texture = texture;
    return n;
}

CNode* screenProjectTexPerturbed(CShaderTexture* texture, float k, CShaderParam* scale)
{
    CNode* n = screenProjectTex(texture, scale);
    // The cast relies on screenProjectTex creating a CTexCoordGenStd. Kind 30 reads the same first
    // five parameters as kind 24, so the two scaled normal rows must be appended after them, as
    // Param5 and Param6.
    auto* gen = static_cast<CTexCoordGenStd*>(n->generator.get());
    gen->kind = 30;
    for (int i = 0; i < 2; ++i)
        gen->params.push_back(new CShaderParamMultiply(new CShaderParamNormalModelViewRow(i),
                                                       new CShaderParamConstant({k, k, k, 0})));
    return n;
}

CNode* screenProjectDriverTex(Driver3D::CTexture* texture, CShaderParam* scale)
{
    return screenProjectTex(wrap(texture), scale);
}

CNode* screenProjectTexCoord(CShaderParam* scale)
{
    CNode* n = screenProjectTex(nullptr, scale);
    n->kind = NODE_INTERPOLANT;
    n->valueType = VALUE_RGB;
    return n;
}

CNode* tangentSpaceLightVector(Driver3D::CTexture* texture)
{
    return textureOrNone(generator(3, {new CShaderParamLightPos}), wrap(texture));
}

CNode* tangentSpaceViewVector(Driver3D::CTexture* texture)
{
    return textureOrNone(generator(25, {new CShaderParamLocalViewer}), wrap(texture));
}

CNode* lightViewLookup(CShaderTexture* texture, int kind)
{
    // `kind` has to be one whose body takes the light as Param0 and the viewer as Param1, such as
    // 5, 6, 29 or 31.
    return textureOrNone(generator(kind, {new CShaderParamLightPos, new CShaderParamLocalViewer}), texture);
}

CNode* tangentSpaceHalfVector(CShaderTexture* texture)
{
    return lightViewLookup(texture, 6);
}

CNode* tangentSpaceHalfVectorDriverTex(Driver3D::CTexture* texture)
{
    return lightViewLookup(wrap(texture), 6);
}

CNode* modelHalfVector(Driver3D::CTexture* texture)
{
    return textureOrNone(generator(29, {new CShaderParamLightPos, new CShaderParamLocalViewer}),
                         wrap(texture));
}

CNode* lightVector(Driver3D::CTexture* texture)
{
    return textureOrNone(generator(7, {new CShaderParamLightPos}), wrap(texture));
}

CNode* lightingCoords(Driver3D::CTexture* texture)
{
    if (texture)
    {
        // The coordinates are the cosines N.L and N.H, which can be negative. Clamping keeps -0.25
        // at the edge texel, where wrapping would read 0.75. The modes are set on the texture
        // itself and so hold for its other users as well.
        texture->addressU = Driver3D::TADDRESS_CLAMP;
        texture->addressV = Driver3D::TADDRESS_CLAMP;
        texture->addressChanged = true;
    }
    return textureOrNone(generator(31, {new CShaderParamLightPos, new CShaderParamLocalViewer}),
                         wrap(texture));
}

CNode* combineChannels(CNode* a, CNode* b, CNode* c, CNode* d)
{
    CNode* n = node(NODE_COMBINE, VALUE_RGBA);
    CNode* given[4] = {a, b, c, d};
    int count = 0;
    // count is one past the last channel given. A null before that still takes its place, so the
    // later inputs keep their channels: (a, null, c) gives three inputs with the second empty.
    for (int i = 0; i < 4; ++i)
        if (given[i])
            count = i + 1;
    for (int i = 0; i < count; ++i)
        n->inputs.emplace_back(given[i], CHANNEL_RED + i);
    return n;
}

CNode* negate(CNode* x)
{
    CNode* n = single(x, x->valueType);
    n->negate = 1;
    return n;
}

CNode* complement(CNode* x)
{
    CNode* n = single(x, x->valueType);
    n->complement = 1;
    return n;
}

CNode* mul2(CNode* x)
{
    CNode* n = single(x, x->valueType);
    n->scale = 1;
    return n;
}

CNode* biasX2(CNode* x)
{
    CNode* n = single(x, x->valueType);
    n->biasX2 = 1;
    return n;
}

CNode* alpha(CNode* x)
{
    return single(x, VALUE_ALPHA);
}

CNode* red(CNode* x)
{
    return single(x, VALUE_ALPHA, CHANNEL_RED);
}

CNode* green(CNode* x)
{
    return single(x, VALUE_ALPHA, CHANNEL_GREEN);
}

CNode* blue(CNode* x)
{
    return single(x, VALUE_ALPHA, CHANNEL_BLUE);
}

CNode* texLookup(CNode* coordinates, CShaderTexture* texture)
{
    CNode* n = node(NODE_TEX_LOOKUP, VALUE_RGBA);
    n->inputs.emplace_back(coordinates, CHANNEL_AUTO);
    n->texture = texture;
    return n;
}

CNode* texLookupProj(CNode* coordinates, CShaderTexture* texture)
{
    CNode* n = texLookup(coordinates, texture);
    n->kind = NODE_TEX_LOOKUP_PROJ;
    return n;
}

CNode* texLookup2D(CNode* u, CNode* v, Driver3D::CTexture* texture)
{
    return texLookup(combineChannels(u, v), wrap(texture));
}

CNode* normalize(CNode* x)
{
    CNode* n = node(NODE_OPERATOR, VALUE_RGB);
    n->op = 10;
    n->inputs.emplace_back(x, CHANNEL_AUTO);
    return n;
}

CNode* makeOp2(int op, const CNodeInput& a, const CNodeInput& b, bool saturate)
{
    const int ta = a.getValueType(), tb = b.getValueType();
    // Starts from the wider type, which suits sums and differences. Ops 3 and 4 are typed alpha
    // and op 13 rgb; op 0 is a product, where rgba times rgb narrows to rgb.
    int type = typeT(ta, tb);
    if (op == 3 || op == 4)
        type = VALUE_ALPHA;
    else if (op == 13)
        type = VALUE_RGB;
    else if (op == 0)
        type = typeM(ta, tb);
    CNode* n = node(NODE_OPERATOR, type);
    n->op = op;
    n->saturate = saturate ? 1 : 0;
    n->inputs = {a, b};
    return n;
}

CNode* makeOp3(int op, const CNodeInput& a, const CNodeInput& b, const CNodeInput& c, bool saturate)
{
    const int ta = a.getValueType(), tb = b.getValueType(), tc = c.getValueType();
    // Op 6 is typed as a * b + c and op 5 as a * c + b * c. Op 9 takes its type from b and c
    // alone; other ops stay rgba.
    int type = VALUE_RGBA;
    if (op == 6)
        type = typeT(typeM(ta, tb), tc);
    else if (op == 5)
        type = typeT(typeM(ta, tc), typeM(tb, tc));
    else if (op == 9)
        type = typeM(tb, tc);
    CNode* n = node(NODE_OPERATOR, type);
    n->op = op;
    n->saturate = saturate ? 1 : 0;
    n->inputs = {a, b, c};
    return n;
}

CNode* op2(int op, CNode* a, CNode* b, bool saturate)
{
    return makeOp2(op, CNodeInput(a, CHANNEL_AUTO), CNodeInput(b, CHANNEL_AUTO), saturate);
}

CNode* op3(int op, CNode* a, CNode* b, CNode* c, bool saturate)
{
    return makeOp3(op, CNodeInput(a, CHANNEL_AUTO), CNodeInput(b, CHANNEL_AUTO), CNodeInput(c, CHANNEL_AUTO),
                   saturate);
}

CNode* add(CNode* a, CNode* b)
{
    return op2(1, a, b, false);
}

CNode* mul(CNode* a, CNode* b)
{
    return op2(0, a, b, false);
}

CNode* dot3Sat(CNode* a, CNode* b)
{
    return op2(3, a, b, true);
}

// tangentSpaceAxis(i) carries the tangent, binormal and normal along axis i, so its dot product
// with the tangent-space normal is component i of the result, which is not normalised. When `hold`
// lets go, n lives on through the inputs of the products.
CNode* tangentToModel(CNode* n, float bumpiness)
{
    // Three dot products share the normal node.
    Util::CSmartPtr<CNode> hold(n);
    CNode* result =
        combineChannels(op2(3, tangentSpaceAxis(0, bumpiness), n), op2(3, tangentSpaceAxis(1, bumpiness), n),
                        op2(3, tangentSpaceAxis(2, bumpiness), n));
    return result;
}

CNode* tangentToViewXY(CNode* n, float bumpiness)
{
    Util::CSmartPtr<CNode> hold(n);
    // Only x and y are made, and y changes sign: a view-space normal with x 0.3 and y 0.4 gives
    // (0.3, -0.4).
    return combineChannels(op2(3, tangentSpaceViewAxis(0, bumpiness), n),
                           negate(op2(3, tangentSpaceViewAxis(1, bumpiness), n)));
}

CNode* reflect(CNode* v, CNode* n)
{
    Util::CSmartPtr<CNode> holdV(v), holdN(n);
    // Computes 2(v.n)n - (n.n)v, which has the right direction for a non-zero n of any length;
    // only the result's length grows by n.n. For v = (0, 1, 1) and n = (0, 0, 2) it is (0, 0, 8) -
    // (0, 4, 4) = (0, -4, 4), four times the reflection (0, -1, 1).
    return op3(6, op2(3, n, n), negate(v), op2(0, mul2(op2(3, v, n)), n));
}

CNode* lerp(CNode* a, CNode* b, CNode* t)
{
    Util::CSmartPtr<CNode> holdA(a);
    // This is a + t(b - a): with a 2, b 6 and t 0.25 it gives 3. a appears twice, hence the hold.
    return add(a, mul(t, op2(2, b, a)));
}

CNode* fresnel(float scale, float weight, CNode* normal, float bumpiness)
{
    if (normal)
    {
        // c is 1 - N.V, with the dot product saturated so that a normal turned away from the
        // viewer gives 1 and no more.
        CNode* c = complement(op2(3, tangentToModel(normal, bumpiness), normalizedViewVector(128), true));
        Util::CSmartPtr<CNode> holdC(c);
        CNode* f = mul(c, c);
        if (scale == 1.f && weight == 1.f)
            return f;
        // The result runs from scale * (1 - weight) facing the viewer to scale at the rim: scale
        // 0.6 and weight 0.75 give 0.45 f + 0.15, so 0.15 to 0.6.
        return op3(6, f, alphaConstant(scale * weight), alphaConstant(scale * (1.f - weight)));
    }
    // Without a normal the term comes from a cube map read with the tangent-space view vector, and
    // bumpiness is not used.
    CNode* l = alpha(tangentSpaceViewVector(Driver3D::fresnelCubeMap(128)));
    if (weight == 1.f)
        return scale == 1.f ? l : mul(l, alphaConstant(scale));
    return op3(6, l, alphaConstant(scale * weight), alphaConstant(scale * (1.f - weight)));
}

Driver3D::CCubicTextureProc* specularCubeMap(uint32_t size, float power)
{
    class CMF : public Driver3D::ICubicTextureFn
    {
    public:
        explicit CMF(float power) : m_power(power) {}
        void eval(Util::CRGBA& colour, const Util::CVector& direction) override
        {
            // The early return also keeps a zero vector from being normalised and a negative base
            // out of pow.
            if (direction.z <= 0.f)
            {
                colour.set(0, 0, 0, 255);
                return;
            }
            const Util::CVector n = direction.normed();
            // Truncated to a whole number: direction (1, 0, 1) with power 2 gives about 0.5 * 255
            // = 127.5, stored as 127.
            const int v = int(std::pow(n.z, m_power) * 255.f);
            colour.set(v, v, v, 255);
        }
        bool isPure() const override { return true; }

    private:
        float m_power;
    };

    Driver3D::CCubicTextureProc* texture = new Driver3D::CCubicTextureProc(
        new CMF(power), size, "SpecCubeMap" + std::to_string(size) + ":" + formatFixed(power));
    texture->setCompressible(false);
    return texture;
}

CNode* buildErrorShadeTree(const std::string& pattern, const Util::CRGBA& a, const Util::CRGBA& b,
                           const std::string& name)
{
    class CTexContent : public Driver3D::I2DTexFn
    {
    public:
        explicit CTexContent(const std::string& pattern) : m_pattern(pattern) {}
        void eval(Util::CRGBA& colour, float u, float v) override
        {
            // u and v from 0 to 1 give columns and rows 0 to 7 of a pattern stored row by row: 0.5
            // and 0.5 give 3 + 8 * 3 = 27. Past the pattern's end the texel is black.
            const size_t at = size_t(int(7.f * u) + 8 * int(7.f * v));
            const bool on = at < m_pattern.size() && m_pattern[at] == '*';
            colour = on ? Util::CRGBA(255, 255, 255, 255) : Util::CRGBA(0, 0, 0, 255);
        }

    private:
        std::string m_pattern;
    };

    CNode* p = node(NODE_TEXTURE, VALUE_RGBA);
    CTexCoordGenStd* gen = new CTexCoordGenStd(16, 0);
    gen->projective = true;
    Util::CMatrix4 rows;
    // Four rows applied to the clip-space position: u = (40x + 40w) / 2w = 20 x/w + 20, which runs
    // from 0 to 40 across the screen. v does the same with y flipped.
    const float values[16] = {40, 0, 0, 40, 0, -40, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2};
    for (int i = 0; i < 16; ++i)
        rows.m[i] = values[i];
    gen->addConstantRows(rows);
    p->generator = gen;
    p->texture =
        new CShaderTextureFromPtr(new Driver3D::CTexture2DProc(new CTexContent(pattern), 8, 8, name));

    auto colour = [](const Util::CRGBA& c)
    { return Util::CVector4(float(c.R) / 255.f, float(c.G) / 255.f, float(c.B) / 255.f, 1.f); };
    CShaderParam* blender = new CShaderParamColorBlender(2.f, 0.f, colour(a), colour(b), 1, 0, 0);
    // Black texels add nothing, so the fresnel term alone shows there, and white ones add the
    // blended colour.
    return add(fresnel(0.6f, 1.f, nullptr, 1.f), mul(p, param(blender)));
}

CNode* buildNullShadeTree()
{
    // Each run of eight characters is one row of the 8 by 8 texture, so the string must keep its
    // 64 characters.
    return buildErrorShadeTree("----------****---**---*--*-*--*--*--*-*--*---**---****----------",
                               Util::CRGBA(255, 0, 0, 255), Util::CRGBA(255, 0, 255, 255), "null shader");
}

CNode* buildComplexShadeTree()
{
    return buildErrorShadeTree("-----------*--------*--------*------*------*--------------------",
                               Util::CRGBA(255, 255, 0, 255), Util::CRGBA(0, 255, 0, 255), "complex shader");
}
} // namespace SL
