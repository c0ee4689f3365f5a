// Shader parameters the lights' shade trees use: the light position, the
// biased projection of the back buffer and the indirect light of moving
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
