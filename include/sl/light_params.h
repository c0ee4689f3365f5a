// Shader parameters the lights' shade trees use: the light position and
// colour, the model-view rows, the shadow map's depth plane, the specularity,
// the biased projection of the back buffer and the indirect light of moving
// objects (six directional colours and a factor that the lights copy into the
// shading context before each draw). None has fields; clones are new objects
// of the same class; two are equal when their classes are.
#pragma once

#include "sl/shader_param.h"
#include "sl/shading_context.h"
#include "util/stream.h"

namespace SL
{
// (light position in object space, 1). Serial: the tag 'shpm'.
class CShaderParamLocalLight : public CShaderParamImpl<CShaderParamLocalLight>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLocalLight";
    static constexpr CShaderClassId CLASS_ID{0x6da32ad8, 0x0eb94cc3};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    void serial(Util::IMStream& stream) override;
};

// (2, 1, 0.9 / width + 1, 0.9 / height + 1) over the back buffer the context
// holds, the sizes read as unsigned numbers.
class CShaderParamBiasedProjection : public CShaderParamImpl<CShaderParamBiasedProjection>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamBiasedProjection";
    static constexpr CShaderClassId CLASS_ID{0x0d973e7e, 0x16175954};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// The light's colour, as renderLight publishes it. Serial: the tag 'shpm'.
class CShaderParamLightColor : public CShaderParamImpl<CShaderParamLightColor>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLightColor";
    static constexpr CShaderClassId CLASS_ID{0x04d06ca8, 0x4a065468};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override { out[0] = ctx.lightColor; }
    void serial(Util::IMStream& stream) override { stream.serialTag(SHADER_PARAM_TAG); }
};

// Row Row (0 to 2) of the current object's model-view matrix, as the
// instance's world-matrix set-up leaves it. Serial: the tag 'shpm'.
template <class Derived, int Row> class CShaderParamModelViewRow : public CShaderParamImpl<Derived>
{
public:
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override
    {
        out[0] = ctx.worldViewRows[Row];
    }
    void serial(Util::IMStream& stream) override { stream.serialTag(SHADER_PARAM_TAG); }
};

class CShaderParamModelViewRow0 : public CShaderParamModelViewRow<CShaderParamModelViewRow0, 0>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamModelViewRow0";
    static constexpr CShaderClassId CLASS_ID{0x17661bf8, 0x6b937340};
};

class CShaderParamModelViewRow1 : public CShaderParamModelViewRow<CShaderParamModelViewRow1, 1>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamModelViewRow1";
    static constexpr CShaderClassId CLASS_ID{0x265a6b39, 0x0e76499c};
};

class CShaderParamModelViewRow2 : public CShaderParamModelViewRow<CShaderParamModelViewRow2, 2>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamModelViewRow2";
    static constexpr CShaderClassId CLASS_ID{0x34277f77, 0x23a13403};
};

// The shadow map's depth plane in view space (renderLight computes it).
// Serial: the tag 'shpm'.
class CShadowMapViewSpaceGradient : public CShaderParamImpl<CShadowMapViewSpaceGradient>
{
public:
    static constexpr const char* CLASS_NAME = "CShadowMapViewSpaceGradient";
    static constexpr CShaderClassId CLASS_ID{0x02ab6615, 0x1c085dc7};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override { out[0] = ctx.shadowDepthPlane; }
    void serial(Util::IMStream& stream) override { stream.serialTag(SHADER_PARAM_TAG); }
};

// (s, s, s, s) with s the specularity of the material being drawn. Serial:
// the tag 'shpm'.
class CShaderParamSpecularity : public CShaderParamImpl<CShaderParamSpecularity>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamSpecularity";
    static constexpr CShaderClassId CLASS_ID{0x10227797, 0x7bbd7c2d};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override
    {
        out[0] = Util::CVector4(ctx.specularity, ctx.specularity, ctx.specularity, ctx.specularity);
    }
    void serial(Util::IMStream& stream) override { stream.serialTag(SHADER_PARAM_TAG); }
};

// One indirect-light slot of the context (Slot: an EIndirectLightAxis, or
// INDIRECT_AXIS_COUNT for the factor). Serial: the tag 'shpm'.
template <class Derived, int Slot> class CShaderParamIndirectLight : public CShaderParamImpl<Derived>
{
public:
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override
    {
        out[0] = Slot < INDIRECT_AXIS_COUNT ? ctx.indirectLight[Slot] : ctx.indirectLightFactor;
    }
    void serial(Util::IMStream& stream) override;
};

class CShaderParamIndirectLightXPos
    : public CShaderParamIndirectLight<CShaderParamIndirectLightXPos, INDIRECT_X_POS>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamIndirectLightXPos";
    static constexpr CShaderClassId CLASS_ID{0x42a95c34, 0x0f0e5d81};
};

class CShaderParamIndirectLightXNeg
    : public CShaderParamIndirectLight<CShaderParamIndirectLightXNeg, INDIRECT_X_NEG>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamIndirectLightXNeg";
    static constexpr CShaderClassId CLASS_ID{0x53b97491, 0x670b6705};
};

class CShaderParamIndirectLightYPos
    : public CShaderParamIndirectLight<CShaderParamIndirectLightYPos, INDIRECT_Y_POS>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamIndirectLightYPos";
    static constexpr CShaderClassId CLASS_ID{0x23714f21, 0x4f9c4478};
};

class CShaderParamIndirectLightYNeg
    : public CShaderParamIndirectLight<CShaderParamIndirectLightYNeg, INDIRECT_Y_NEG>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamIndirectLightYNeg";
    static constexpr CShaderClassId CLASS_ID{0x23976e1b, 0x34c76d8a};
};

class CShaderParamIndirectLightZPos
    : public CShaderParamIndirectLight<CShaderParamIndirectLightZPos, INDIRECT_Z_POS>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamIndirectLightZPos";
    static constexpr CShaderClassId CLASS_ID{0x12a21de9, 0x10633434};
};

class CShaderParamIndirectLightZNeg
    : public CShaderParamIndirectLight<CShaderParamIndirectLightZNeg, INDIRECT_Z_NEG>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamIndirectLightZNeg";
    static constexpr CShaderClassId CLASS_ID{0x07d604ef, 0x14ab5392};
};

class CShaderParamIndirectLightFactor
    : public CShaderParamIndirectLight<CShaderParamIndirectLightFactor, INDIRECT_AXIS_COUNT>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamIndirectLightFactor";
    static constexpr CShaderClassId CLASS_ID{0x15bb0f50, 0x45b80ab6};
};

template <class Derived, int Slot>
void CShaderParamIndirectLight<Derived, Slot>::serial(Util::IMStream& stream)
{
    stream.serialTag(SHADER_PARAM_TAG);
}
} // namespace SL
