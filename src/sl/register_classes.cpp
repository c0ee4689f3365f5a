/*
 * Registers a name and a factory function for shader parameter and shader texture classes, so that
 * an object can be made from a class name. registerClasses is the single entry point. It passes
 * most classes through registerByName, which pairs the name held by the class with its own
 * instance of the create template. Repeated calls have no further effect.
 */
#include "sl/register_classes.h"

#include "sl/light_params.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/tex_coord_gen.h"
#include "util/class_registry.h"

namespace SL
{
namespace
{
// The caller receives the only pointer to the new object. T needs a default constructor and must
// convert to IStreamable.
template <class T> Util::IStreamable* create()
{
    return new T;
}

template <class T> void registerByName()
{
    Util::registerClass(T::CLASS_NAME, &create<T>);
}
} // namespace

void registerClasses()
{
    // The flag has no lock, so calls must not overlap on several threads.
    static bool registered = false;
    if (registered)
        return;
    // Set before the registrations, so a nested call would return at once.
    registered = true;

    registerByName<CShaderParamConstant>();
    registerByName<CShaderParamNormalModelRow>();
    registerByName<CShaderParamNormalModelViewRow>();
    registerByName<CShaderParamMVPRow>();
    registerByName<CShaderParamLocalViewer>();
    registerByName<CShaderParamLightPos>();
    registerByName<CShaderParamLightAtten>();
    registerByName<CShaderParamColorBlender>();
    registerByName<CShaderParamMultiply>();
    registerByName<CShaderParamBoneArray>();
    registerByName<CShaderParamLocalToSpotCubeMap>();
    registerByName<CShaderParamLocalToSpotShadowMapRGB>();
    registerByName<CShaderParamLocalToSpotShadowMapHW>();
    registerByName<CShadowMapOffset>();

    registerByName<CShaderParamLocalLight>();
    registerByName<CShaderParamBiasedProjection>();
    registerByName<CShaderParamLightColor>();
    registerByName<CShaderParamModelViewRow0>();
    registerByName<CShaderParamModelViewRow1>();
    registerByName<CShaderParamModelViewRow2>();
    registerByName<CShadowMapViewSpaceGradient>();
    registerByName<CShaderParamSpecularity>();
    registerByName<CShaderParamIndirectLightXPos>();
    registerByName<CShaderParamIndirectLightXNeg>();
    registerByName<CShaderParamIndirectLightYPos>();
    registerByName<CShaderParamIndirectLightYNeg>();
    registerByName<CShaderParamIndirectLightZPos>();
    registerByName<CShaderParamIndirectLightZNeg>();
    registerByName<CShaderParamIndirectLightFactor>();

    registerByName<CShaderTextureFromPtr>();
    registerByName<CShaderTextureReflect>();
    registerByName<CShaderTextureRefract>();
    registerByName<CShaderTextureSpot>();
    registerByName<CShaderTextureShadowMap>();
    registerByName<CShaderTextureSpecularCubeMap>();

    // Registered under a literal name, not through T::CLASS_NAME, so a rename of the class must be
    // carried over here by hand.
    Util::registerClass("CTexCoordGenStd", &create<CTexCoordGenStd>);
}
} // namespace SL
