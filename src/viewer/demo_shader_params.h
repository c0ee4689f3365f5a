// The demo's four lighting levels and the shader parameters that read them.
//
// Each level is a process-wide float, 1.0 at start, written once per frame
// from the demo's sliders (value x 0.001) before the scene renders. Each
// parameter class has no data: its value is (v, v, v, 1) with v its level;
// two parameters are equal when their classes are; its stream form is the
// 4-byte tag alone. The Lua factories build a parameter node (value type
// rgba) holding a new parameter, so a material follows its slider live.
#pragma once

#include "sl/shader_param.h"
#include "util/lua_state.h"
#include "util/stream.h"

extern float g_staticAmbientLevel;
extern float g_dynamicAmbientLevel;
extern float g_bumpiness;
extern float g_directLightingLevel;

namespace SL
{
// The operations the four classes share; `Level` is the level they read.
template <class Derived, float* Level> class CShaderParamDemoLevel : public CShaderParamImpl<Derived>
{
public:
    void getValue(CShadingContext&, Util::CVector4* out) const override
    {
        out[0] = Util::CVector4(*Level, *Level, *Level, 1.f);
    }
    void serial(Util::IMStream& stream) override { stream.serialTag(SHADER_PARAM_TAG); }
};

class CShaderParamStaticAmbientLevel
    : public CShaderParamDemoLevel<CShaderParamStaticAmbientLevel, &g_staticAmbientLevel>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamStaticAmbientLevel";
    static constexpr CShaderClassId CLASS_ID{0x619e7169, 0x1cb66231};
};

class CShaderParamDynamicAmbientLevel
    : public CShaderParamDemoLevel<CShaderParamDynamicAmbientLevel, &g_dynamicAmbientLevel>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamDynamicAmbientLevel";
    static constexpr CShaderClassId CLASS_ID{0x2bb10d08, 0x53ee376e};
};

class CShaderParamBumpiness : public CShaderParamDemoLevel<CShaderParamBumpiness, &g_bumpiness>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamBumpiness";
    static constexpr CShaderClassId CLASS_ID{0x6ae522db, 0x23d63080};
};

class CShaderParamDirectLightingLevel
    : public CShaderParamDemoLevel<CShaderParamDirectLightingLevel, &g_directLightingLevel>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamDirectLightingLevel";
    static constexpr CShaderClassId CLASS_ID{0x66a54463, 0x28b82dff};
};
} // namespace SL

// Publishes static_ambient_level_slider, dynamic_ambient_level_slider,
// bumpiness_slider and direct_lighting_level_slider in the state's globals.
void registerDemoSliderFactories(Util::CLuaState& state);
