/*
 * Computes the constant vectors that shaders receive from the engine. A parameter object holds its
 * own settings, and getValue combines them with the shading context of the moment and writes one
 * vector, or three for a 3x4 matrix, to an array the caller provides. Nothing is kept between
 * calls, so animation comes purely from the context's times. Matrices are written as rows for
 * column vectors, with the translation in the fourth component. The registration function at the
 * end ties class names to factories, so that parameter objects can be built by name.
 */
#include "engine/engine_shader_params.h"

#include "sl/shading_context.h"
#include "util/class_registry.h"
#include "util/matrix3.h"

#include <algorithm>
#include <cmath>

namespace SL
{
namespace
{
// Writes three vectors, so out must have room for them. Row i holds row i of the 3x3 part and then
// component i of the translation, so the dot product with (x, y, z, 1) gives one transformed
// coordinate.
void writeRows(const Util::CMatrix34& m, Util::CVector4* out)
{
    const float t[3] = {m.t.x, m.t.y, m.t.z};
    for (int i = 0; i < 3; ++i)
        out[i] = Util::CVector4(m.m(i, 0), m.m(i, 1), m.m(i, 2), t[i]);
}

// The offsets sit in the fourth component, so they take effect for coordinates whose last
// component is 1: u becomes u * uScale + du. The scale therefore does not multiply the offset.
void panRows(float du, float dv, float uScale, float vScale, Util::CVector4* out)
{
    out[0] = Util::CVector4(uScale, 0.f, 0.f, du);
    out[1] = Util::CVector4(0.f, vScale, 0.f, dv);
    out[2] = Util::CVector4(0.f, 0.f, 1.f, 1.f);
}

float pan(float speed, double time, uint8_t wrap)
{
    // The product is formed and wrapped in double before it is narrowed to float; at large times a
    // float product would lose the fraction that makes the movement smooth. Speed 0.25 at time 10
    // gives 2.5, or 0.5 when wrapped.
    const double d = double(speed) * time;
    return float(wrap ? shaderFrac(d) : d);
}

Util::CMatrix34 objectToLight(const CShadingContext& ctx)
{
    // The right-hand factor acts first: object space to world through the model matrix, then world
    // to light space through the inverse of the light matrix.
    return ctx.lightMatrix.inverted() * ctx.modelMatrix;
}

template <class T> Util::IStreamable* create()
{
    return new T;
}

// T needs a CLASS_NAME and a default constructor, and must derive from Util::IStreamable for
// create to compile.
template <class T> void registerByName()
{
    Util::registerClass(T::CLASS_NAME, &create<T>);
}
} // namespace

double shaderFrac(double x)
{
    // fmod keeps the sign of x, so negative input is shifted up by one: -1.25 gives -0.25 and then
    // 0.75. A pan with negative speed thus keeps running in one direction through zero.
    const double f = std::fmod(x, 1.0);
    return x < 0.0 ? f + 1.0 : f;
}

void CShaderParamScreenProjectionScale::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = ctx.screenProjectionScale;
}

void CShaderParamConstantMatrix34::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    writeRows(matrix, out);
}

void CShaderParamTexPanner::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    panRows(pan(uSpeed, ctx.time, wrap), pan(vSpeed, ctx.time, wrap), 1.f, 1.f, out);
}

void CShaderParamTexPannerScaled::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    panRows(pan(uSpeed, ctx.time, wrap), pan(vSpeed, ctx.time, wrap), uScale, vScale, out);
}

void CShaderParamTexScaler::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = Util::CVector4(scales[0], 0.f, 0.f, 0.f);
    out[1] = Util::CVector4(0.f, scales[1], 0.f, 0.f);
    out[2] = Util::CVector4(0.f, 0.f, scales[2], 0.f);
}

// Goes from color1 to color2 during fadeIn and back during fadeOut, both measured on a local time
// that runs from 0 to 1. With fadeIn 0.2, time 0.05 gives a weight of 0.25; with fadeOut 0.25,
// time 0.9 gives 0.4. Where the two spans overlap, the fade in wins.
void CShaderParamColorBlenderInOut::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    const double t = ctx.localTime;
    double e;
    // With fadeIn at zero, a time of 0 fails this test and takes the other branch, so 0 / 0 is not
    // computed.
    if (t < fadeIn)
        e = std::min(1.0, std::max(0.0, t / fadeIn));
    else
    {
        e = 1.0;
        if (t > 1.0 - fadeOut)
            e = std::min(1.0, std::max(0.0, (1.0 - t) / fadeOut));
    }
    const float k = float(e);
    out[0] = Util::CVector4((1.f - k) * color1.x + k * color2.x, (1.f - k) * color1.y + k * color2.y,
                            (1.f - k) * color1.z + k * color2.z, (1.f - k) * color1.w + k * color2.w);
}

void CShaderParamLocalLightMatrix::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    writeRows(objectToLight(ctx), out);
}

void CShaderParamLightSpinnerY::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    const Util::CMatrix34 spin(Util::yRotation3(float(double(speed) * ctx.time)), Util::CVector());
    // The spin stands to the left of the object-to-light matrix, so it acts after the move to
    // light space and turns about the light's own Y axis.
    writeRows((spin * 0.01f) * objectToLight(ctx), out);
}

void CShaderParamSinusLightColor::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    const double k = base + std::sin(frequency * ctx.localTime * M_PI + phase) * 0.5 * (top - base);
    out[0] = ctx.lightColor * float(k);
}

void CShaderParamPulseLightColor::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // A square wave: low for the first half of a cycle and high for the second, with phase counted
    // in cycles. Frequency 2 and phase 0 at local time 0.3 give 0.6, hence high.
    const float k = shaderFrac(frequency * ctx.localTime + phase) >= 0.5 ? high : low;
    out[0] = ctx.lightColor * k;
}

void CShaderParamPulseColor::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // Moves the sine from [-1, 1] to [0, 1] for use as a blend weight. At local time 0 the weight
    // is 0.5, and a cycle lasts 2 / frequency because the factor is pi and not 2 pi.
    const float t = float((std::sin(frequency * ctx.localTime * M_PI) + 1.0) * 0.5);
    Util::CRGBA c;
    c.blend(colorA, colorB, t);
    out[0] = Util::CVector4(c.R / 255.f, c.G / 255.f, c.B / 255.f, c.A / 255.f);
}

void CShaderParamModelView3x4::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = ctx.worldViewRows[i];
}

void CShaderParamLocalVolumeFogGradient::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    // Through the device's world matrix as the context last read it (column-
    // vector form: the 3x3 part in rows and columns 0-2, the translation in
    // column 3).
    const Util::CVector4& p = ctx.volumeFogPlane;
    const Util::CMatrix4& w = ctx.getWorldMatrix();
    // Row vector (a, b, c) times the 3x3 part: column j gathers w(i, j).
    float n[4];
    for (int j = 0; j < 4; ++j)
        n[j] = p.x * w(0, j) + p.y * w(1, j) + p.z * w(2, j);
    // The dot product of the plane with a transformed point equals that of this vector with the
    // untransformed point, so no inverse is needed. Plane (0, 1, 0, -5) under a translation of 2
    // along y gives n[3] = 2 and a last component of -3.
    out[0] = Util::CVector4(n[0], n[1], n[2], p.w + n[3]);
}

void CShaderParamInvSpotFarPlaneDist::getValue(CShadingContext& ctx, Util::CVector4* out) const
{
    out[0] = Util::CVector4(ctx.invSpotFarPlaneDist, 0.f, 0.f, 0.f);
}

// A new parameter class needs its own registration, as here, before the registry can build it by
// name.
void registerEngineShaderParams()
{
    registerByName<CShaderParamScreenProjectionScale>();
    registerByName<CShaderParamConstantMatrix34>();
    registerByName<CShaderParamTexPanner>();
    registerByName<CShaderParamTexPannerScaled>();
    registerByName<CShaderParamTexScaler>();
    registerByName<CShaderParamColorBlenderInOut>();
    registerByName<CShaderParamLocalLightMatrix>();
    registerByName<CShaderParamLightSpinnerY>();
    registerByName<CShaderParamSinusLightColor>();
    registerByName<CShaderParamPulseLightColor>();
    registerByName<CShaderParamPulseColor>();
    registerByName<CShaderParamModelView3x4>();
    registerByName<CShaderParamLocalVolumeFogGradient>();
    registerByName<CShaderParamInvSpotFarPlaneDist>();
}
} // namespace SL
