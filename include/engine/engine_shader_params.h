// Shader parameters of the engine: the eleven the scripting API offers for
// animating material and light shade trees (texture panners and scalers,
// colour blends and pulses, a constant matrix, light-space matrices) and the
// three of the render context's fixed materials (world-view rows, the
// object-space volume-fog plane, the inverse spot far-plane distance).
//
// Times come from the shading context ("Time", "LocalTime"), read as doubles.
// Matrices are written as float4 rows: row i = (row i of the 3x3 part,
// translation i). frac(x) = fmod(x, 1), plus 1 when x < 0 (a negative whole
// number gives 1). Only the screen-projection scale writes a serial form (the
// tag 'shpm'); the others write nothing.
#pragma once

#include "sl/shader_param.h"
#include "util/matrix34.h"
#include "util/rgba.h"
#include "util/stream.h"
#include "util/vector4.h"

#include <cstdint>

namespace SL
{
// Shader parameter with no serial form.
template <class Derived> class CShaderParamUnstored : public CShaderParamImpl<Derived>
{
public:
    void serial(Util::IMStream& stream) override {}
};

// The shading context's screen-projection scale. Serial: the tag 'shpm'.
class CShaderParamScreenProjectionScale : public CShaderParamImpl<CShaderParamScreenProjectionScale>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamScreenProjectionScale";
    static constexpr CShaderClassId CLASS_ID{0x303d5291, 0x594936fc};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    void serial(Util::IMStream& stream) override { stream.serialTag(SHADER_PARAM_TAG); }
};

class CShaderParamConstantMatrix34 : public CShaderParamUnstored<CShaderParamConstantMatrix34>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamConstantMatrix34";
    static constexpr CShaderClassId CLASS_ID{0x67114d2f, 0x4a43072d};

    explicit CShaderParamConstantMatrix34(const Util::CMatrix34& m = Util::CMatrix34::Identity) : matrix(m) {}
    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamConstantMatrix34& other) const { return matrix == other.matrix; }

    Util::CMatrix34 matrix;
};

// Rows (1, 0, 0, du), (0, 1, 0, dv), (0, 0, 1, 1); d = speed x Time, wrapped
// by frac when `wrap` is set.
class CShaderParamTexPanner : public CShaderParamUnstored<CShaderParamTexPanner>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamPanner";
    static constexpr CShaderClassId CLASS_ID{0x091d523f, 0x7dd11726};

    explicit CShaderParamTexPanner(float uSpeed = 0.f, float vSpeed = 0.f, uint8_t wrap = 1)
        : uSpeed(uSpeed), vSpeed(vSpeed), wrap(wrap)
    {
    }
    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamTexPanner& other) const
    {
        return uSpeed == other.uSpeed && vSpeed == other.vSpeed && wrap == other.wrap;
    }

    float uSpeed, vSpeed;
    uint8_t wrap;
};

// As the panner, with the scales on the diagonal.
class CShaderParamTexPannerScaled : public CShaderParamUnstored<CShaderParamTexPannerScaled>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamTexPannerScaled";
    static constexpr CShaderClassId CLASS_ID{0x37d92c32, 0x654309ae};

    explicit CShaderParamTexPannerScaled(float uSpeed = 0.f, float vSpeed = 0.f, float uScale = 1.f,
                                         float vScale = 1.f, uint8_t wrap = 1)
        : uSpeed(uSpeed), vSpeed(vSpeed), uScale(uScale), vScale(vScale), wrap(wrap)
    {
    }
    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamTexPannerScaled& other) const
    {
        return uSpeed == other.uSpeed && vSpeed == other.vSpeed && uScale == other.uScale &&
               vScale == other.vScale && wrap == other.wrap;
    }

    float uSpeed, vSpeed, uScale, vScale;
    uint8_t wrap;
};

// Rows (s1, 0, 0, 0), (0, s2, 0, 0), (0, 0, s3, 0).
class CShaderParamTexScaler : public CShaderParamUnstored<CShaderParamTexScaler>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamTexScaler";
    static constexpr CShaderClassId CLASS_ID{0x09ad344d, 0x77d6666c};

    explicit CShaderParamTexScaler(float s1 = 1.f, float s2 = 1.f, float s3 = 1.f) : scales{s1, s2, s3} {}
    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamTexScaler& other) const
    {
        return scales[0] == other.scales[0] && scales[1] == other.scales[1] && scales[2] == other.scales[2];
    }

    float scales[3];
};

// (1 - e) colour1 + e colour2: e rises over [0, fadeIn] of LocalTime, is 1,
// and falls over [1 - fadeOut, 1].
class CShaderParamColorBlenderInOut : public CShaderParamUnstored<CShaderParamColorBlenderInOut>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamColorBlenderInOut";
    static constexpr CShaderClassId CLASS_ID{0x2ec21c9b, 0x29cf7b2b};

    CShaderParamColorBlenderInOut() = default;
    CShaderParamColorBlenderInOut(const Util::CVector4& c1, const Util::CVector4& c2, float fadeIn,
                                  float fadeOut)
        : color1(c1), color2(c2), fadeIn(fadeIn), fadeOut(fadeOut)
    {
    }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamColorBlenderInOut& other) const
    {
        return color1 == other.color1 && color2 == other.color2 && fadeIn == other.fadeIn &&
               fadeOut == other.fadeOut;
    }

    Util::CVector4 color1, color2;
    float fadeIn = 0.f, fadeOut = 0.f;
};

// Rows of inverse(LightMatrix) x ModelMatrix: object to light space.
class CShaderParamLocalLightMatrix : public CShaderParamUnstored<CShaderParamLocalLightMatrix>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLocalLightMatrix";
    static constexpr CShaderClassId CLASS_ID{0x72417be7, 0x2e7725ee};

    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// Rows of (0.01 x Ry(speed x Time)) x inverse(LightMatrix) x ModelMatrix.
// A clone always has speed 1.
class CShaderParamLightSpinnerY : public CShaderParamUnstored<CShaderParamLightSpinnerY>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLightSpinnerY";
    static constexpr CShaderClassId CLASS_ID{0x7a0a3421, 0x20b6215b};

    explicit CShaderParamLightSpinnerY(float speed = 1.f) : speed(speed) {}
    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    CShaderParam* clone() const override { return new CShaderParamLightSpinnerY(1.f); }
    bool hasSameFields(const CShaderParamLightSpinnerY& other) const { return speed == other.speed; }

    float speed;
};

// k x LightColor, k = base + sin(frequency x LocalTime x pi + phase) x 0.5 x (top - base).
class CShaderParamSinusLightColor : public CShaderParamUnstored<CShaderParamSinusLightColor>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamSinusLightColor";
    static constexpr CShaderClassId CLASS_ID{0x1d572a40, 0x506745c0};

    explicit CShaderParamSinusLightColor(float frequency = 1.f, float base = 0.f, float top = 1.f,
                                         float phase = 0.f)
        : frequency(frequency), base(base), top(top), phase(phase)
    {
    }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamSinusLightColor& other) const
    {
        return frequency == other.frequency && base == other.base && top == other.top && phase == other.phase;
    }

    float frequency, base, top, phase;
};

// k x LightColor, k = high when frac(frequency x LocalTime + phase) >= 0.5, else low.
class CShaderParamPulseLightColor : public CShaderParamUnstored<CShaderParamPulseLightColor>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamPulseLightColor";
    static constexpr CShaderClassId CLASS_ID{0x1df406f2, 0x3c4163ad};

    explicit CShaderParamPulseLightColor(float frequency = 1.f, float low = 0.f, float high = 1.f,
                                         float phase = 0.f)
        : frequency(frequency), low(low), high(high), phase(phase)
    {
    }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamPulseLightColor& other) const
    {
        return frequency == other.frequency && low == other.low && high == other.high && phase == other.phase;
    }

    float frequency, low, high, phase;
};

// Colours A and B blended (Util::CRGBA::blend) by t = (sin(frequency x
// LocalTime x pi) + 1) / 2, each byte divided by 255.
class CShaderParamPulseColor : public CShaderParamUnstored<CShaderParamPulseColor>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamPulseColor";
    static constexpr CShaderClassId CLASS_ID{0x3fbf0fc8, 0x1cd03fc1};

    CShaderParamPulseColor() = default;
    CShaderParamPulseColor(const Util::CRGBA& a, const Util::CRGBA& b, float frequency)
        : colorA(a), colorB(b), frequency(frequency)
    {
    }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamPulseColor& other) const
    {
        return colorA == other.colorA && colorB == other.colorB && frequency == other.frequency;
    }

    Util::CRGBA colorA, colorB;
    float frequency = 1.f;
};

// The first three rows of the context's 4x4 world-view matrix.
class CShaderParamModelView3x4 : public CShaderParamUnstored<CShaderParamModelView3x4>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamModelView3x4";
    static constexpr CShaderClassId CLASS_ID{0x6aaa4de3, 0x039b4ef9};

    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// The context's volume-fog plane taken into object space through its world
// matrix: (a, b, c) times the transpose of the 3x3 part, d + (a, b, c).t.
class CShaderParamLocalVolumeFogGradient : public CShaderParamUnstored<CShaderParamLocalVolumeFogGradient>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLocalVolumeFogGradient";
    static constexpr CShaderClassId CLASS_ID{0x707a04de, 0x76a85a1a};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// (inverse spot far-plane distance, 0, 0, 0).
class CShaderParamInvSpotFarPlaneDist : public CShaderParamUnstored<CShaderParamInvSpotFarPlaneDist>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamInvSpotFarPlaneDist";
    static constexpr CShaderClassId CLASS_ID{0x0a620b68, 0x377266f1};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// fmod(x, 1), plus 1 when x < 0.
double shaderFrac(double x);

// Registers the fourteen classes by class name.
void registerEngineShaderParams();
} // namespace SL
