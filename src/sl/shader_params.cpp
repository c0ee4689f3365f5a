/*
 * Computes shader parameter values from the shading context at draw time. Each getValue writes one
 * or more four-component rows to a buffer supplied by the caller, which must be large enough for
 * the whole value. Two light parameters can also be expressed as shader source text that reads a
 * vertex stream instead. Equality and cloning work on the parameter objects, not on the values
 * they produce.
 */
#include "sl/shader_params.h"

#include "c_locale_format.h"
#include "sl/shading_context.h"
#include "util/matrix4.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>

namespace SL
{
namespace
{
// The four rows of a column-vector matrix.
void writeRows(const Util::CMatrix4& m, Util::CVector4* out)
{
    for (int r = 0; r < 4; ++r)
        out[r] = Util::CVector4(m(r, 0), m(r, 1), m(r, 2), m(r, 3));
}

// The three rows of a transform: (m[i][0..2], t[i]).
void writeRows(const Util::CMatrix34& m, Util::CVector4* out)
{
    float rows[12];
    m.toRows(rows);
    for (int r = 0; r < 3; ++r)
        out[r] = Util::CVector4(rows[4 * r], rows[4 * r + 1], rows[4 * r + 2], rows[4 * r + 3]);
}

// The w of 1 makes a matrix product include the translation.
Util::CVector4 point(const Util::CVector& p)
{
    return Util::CVector4(p.x, p.y, p.z, 1.f);
}

bool isRowIndex(int32_t row)
{
    return row >= 0 && row < 4;
}

// The shadow map's size in texels; false without one.
bool shadowMapSize(CShadingContext& ctx, float& width, float& height)
{
    // On failure width and height stay untouched, so callers must preset them.
    Driver3D::CTexture* map = ctx.shadowMap.get();
    if (!map)
        return false;
    width = float(map->getWidth());
    height = float(map->getHeight());
    return true;
}
} // namespace

CShaderParam::~CShaderParam() = default;

// Makes a deep copy. Null entries stay null at the same index, so positions in both lists still
// match.
void cloneParamList(const TParamList& source, TParamList& destination)
{
    destination.resize(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        destination[i] = source[i] ? source[i]->clone() : nullptr;
}

void CShaderParamConstant::serial(Util::IMStream& stream)
{
    value.serial(stream);
}

void CShaderParamNormalModelRow::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = ctx.getNormalModelRow(row);
}

void CShaderParamNormalModelViewRow::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = ctx.getNormalModelViewRow(row);
}

void CShaderParamMVPRow::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // A row outside 0 to 3 gives a default vector instead of reading past mvpRows.
    out[0] = isRowIndex(row) ? ctx.mvpRows[row] : Util::CVector4();
}

void CShaderParamLocalViewer::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = point(ctx.localViewer);
}

void CShaderParamLocalViewer::serial(Util::IMStream& stream)
{
    stream.serialTag(SHADER_PARAM_TAG);
}

void CShaderParamLightPos::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = point(ctx.localLight);
}

std::string CShaderParamLightPos::getVertexStreamExpression(const CVertexStreamSetup& setup,
                                                            int firstTexCoordSet) const
{
    // Set numbers are relative to the first one: lightPosSet 9 with firstTexCoordSet 8 reads
    // vertex.TexCoord1. The w is written as 1 because CShaderParamLightAtten uses that channel of
    // the same set.
    const std::string set = "vertex.TexCoord" + std::to_string(setup.lightPosSet - firstTexCoordSet);
    return "float4(" + set + ".x, " + set + ".y, " + set + ".z, 1.f)";
}

void CShaderParamLightAtten::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // The light radius is a divisor here and must not be zero.
    out[0] = Util::CVector4(scale / ctx.lightRadius, bias, 1.f, 0.f);
}

std::string CShaderParamLightAtten::getVertexStreamExpression(const CVertexStreamSetup& setup,
                                                              int firstTexCoordSet) const
{
    // The stream's w stands where getValue has 1 / lightRadius, so it must carry that reciprocal
    // for both forms to agree.
    return "float4(" + formatFixed(scale) + " * vertex.TexCoord" +
           std::to_string(setup.lightPosSet - firstTexCoordSet) + ".w, " + formatFixed(bias) + ", 1.0, 0.0)";
}

void CShaderParamColorBlender::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // The product is taken in double, which keeps more of the fraction when the time grows large.
    const double t = double(speed) * (useLocalTime ? ctx.localTime : ctx.time);
    double d;
    if (!repeat)
        d = t <= 1.0 ? t : 1.0;
    else if (!pingPong)
        d = t - std::floor(t); // in [0, 1) for negative times too
    else
    {
        // Folds t into a period of 2, then mirrors the upper half: 2.3 gives 0.3, 1.4 gives 0.6,
        // and -0.3 becomes 1.7 and then 0.3.
        d = t - 2.0 * std::floor(t / 2.0);
        if (d > 1.0)
            d = 2.0 - d;
    }
    out[0] = Util::lerp(colorA, colorB, float(d));
}

bool CShaderParamColorBlender::hasSameFields(const CShaderParamColorBlender& other) const
{
    // secondValue takes part in the comparison although getValue does not read it.
    return speed == other.speed && secondValue == other.secondValue && colorA == other.colorA &&
           colorB == other.colorB && pingPong == other.pingPong && repeat == other.repeat &&
           useLocalTime == other.useLocalTime;
}

void CShaderParamMultiply::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // Stays the result if an operand is missing, too large or empty.
    out[0] = Util::CVector4();
    if (!a || !b)
        return;
    // Each operand writes its whole value; only its first row is used.
    Util::CVector4 rows[MAX_VALUE_ROWS];
    const CShaderParam* operands[2] = {a.get(), b.get()};
    Util::CVector4 first[2];
    for (int i = 0; i < 2; ++i)
    {
        const CShaderParam& operand = *operands[i];
        // Must come before getValue: the size test uses the largest possible value because the
        // buffer is fixed, and an empty operand would leave the other operand's row in place.
        if (operand.getNumRows() * operand.getMaxArraySize() > MAX_VALUE_ROWS ||
            std::min(operand.getArraySize(ctx), operand.getMaxArraySize()) < 1)
            return;
        operand.getValue(ctx, rows);
        first[i] = rows[0];
    }
    out[0] = Util::CVector4(first[0].x * first[1].x, first[0].y * first[1].y, first[0].z * first[1].z,
                            first[0].w * first[1].w);
}

bool CShaderParamMultiply::isEqual(const CShaderParam& other) const
{
    if (&other == this)
        return true;
    const CShaderParamMultiply* same =
        hasSameClass(other) ? dynamic_cast<const CShaderParamMultiply*>(&other) : nullptr;
    if (!same || !a || !b || !same->a || !same->b)
        return false;
    // The product does not depend on operand order, so a swapped pair also counts as equal. Two
    // distinct objects with a missing operand never do.
    return (a->isEqual(*same->a) && b->isEqual(*same->b)) || (a->isEqual(*same->b) && b->isEqual(*same->a));
}

int CShaderParamBoneArray::getArraySize(CShadingContext& ctx) const
{
    // Not cut to MAX_BONES, so that CShaderPass::evaluate can see and log a count above the
    // declared maximum.
    return int(ctx.boneMatrices.size());
}

void CShaderParamBoneArray::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // Limits the write to what the buffer is sized for. Each bone takes three rows, so bone 2
    // starts at out[6].
    const size_t count = std::min(ctx.boneMatrices.size(), size_t(MAX_BONES));
    for (size_t i = 0; i < count; ++i)
        writeRows(ctx.boneMatrices[i], out + 3 * i);
}

void CShaderParamLocalToSpotCubeMap::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    writeRows(ctx.spotMatrix * ctx.modelMatrix, out);
}

void CShaderParamLocalToSpotShadowMapRGB::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    const Util::CMatrix34 m = ctx.spotMatrix * ctx.modelMatrix;
    // With no shadow map both sizes stay 1, which keeps the divisions below defined.
    float width = 1.f, height = 1.f;
    shadowMapSize(ctx, width, height);
    // After the divide by w, the 1 becomes the 0.5 that centres the coordinate and 0.9 / width
    // becomes a shift of 0.45 texel.
    const float dx = 0.9f / width + 1.f, dy = 0.9f / height + 1.f;

    Util::CVector r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = Util::CVector(m.m(i, 0), m.m(i, 1), m.m(i, 2));
    Util::CVector t = m.t;
    // Builds x + z, z - y and 2z, so that dividing by 2z maps -1..1 to 0..1 with y flipped. Rows 0
    // and 1 need the old row 2, so its doubling must come last; the same holds for t.z.
    r[0] = r[0] + r[2] * dx;
    t.x = t.x + t.z;
    r[1] = r[2] * dy - r[1];
    t.y = t.z - t.y;
    r[2] = r[2] * 2.f;
    t.z = 2.f * t.z;

    out[0] = Util::CVector4(r[0].x, r[0].y, r[0].z, t.x);
    out[1] = Util::CVector4(r[1].x, r[1].y, r[1].z, t.y);
    out[2] = Util::CVector4(r[2].x, r[2].y, r[2].z, t.z);
    // The fourth row repeats 2z to serve as the divisor of the projection.
    out[3] = out[2];
}

void CShaderParamLocalToSpotShadowMapHW::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    Util::CMatrix4 model;
    // The model transform becomes a 4x4 first, so that the product has four rows to write.
    model.setTransposed(ctx.modelMatrix);
    writeRows(ctx.shadowMapMatrixHW * model, out);
}

void CShadowMapOffset::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    float width = 0.f, height = 0.f;
    if (!shadowMapSize(ctx, width, height))
    {
        out[0] = Util::CVector4();
        return;
    }
    // Turns an offset in texels into texture coordinates: x = 1 on a map 512 wide gives about
    // 0.00195.
    out[0] = Util::CVector4(float(x) / width, float(y) / height, 0.f, 0.f);
}
} // namespace SL
