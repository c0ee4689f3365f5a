/*
 * Defines the four process-wide lighting levels and lets Lua material scripts follow them. Each
 * registered name runs its own instance of sliderFactory, which returns a parameter node to the
 * script. The node stores no level, so later writes to the globals reach it without rebuilding.
 */
#include "demo_shader_params.h"

#include "sl/node.h"
#include "util/smart_ptr.h"

float g_staticAmbientLevel = 1.f;
float g_dynamicAmbientLevel = 1.f;
float g_bumpiness = 1.f;
float g_directLightingLevel = 1.f;

namespace
{
// A parameter node of value type rgba holding one new parameter of class T.
template <class T> int sliderFactory(Util::CLuaState& state)
{
    // The smart pointer frees the node if a later step throws; the pushed reference keeps it
    // afterwards.
    Util::CSmartPtr<SL::CNode> node(new SL::CNode("", 0));
    node->kind = SL::NODE_PARAM;
    node->valueType = SL::VALUE_RGBA;
    node->params.push_back(new T);
    state.pushRefCounted(node.get());
    return 1;
}
} // namespace

void registerDemoSliderFactories(Util::CLuaState& state)
{
    state.registerFunction("static_ambient_level_slider", &sliderFactory<SL::CShaderParamStaticAmbientLevel>);
    state.registerFunction("dynamic_ambient_level_slider",
                           &sliderFactory<SL::CShaderParamDynamicAmbientLevel>);
    state.registerFunction("bumpiness_slider", &sliderFactory<SL::CShaderParamBumpiness>);
    state.registerFunction("direct_lighting_level_slider",
                           &sliderFactory<SL::CShaderParamDirectLightingLevel>);
}
