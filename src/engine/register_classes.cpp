/*
 * Ties class-name strings to factory functions in the Util class registry, and defines two small
 * vertex shaders shared by the whole program. The registry part needs no device and runs its body
 * once per process; the shader part needs a driver, which is handed both shader objects. The two
 * parts share no state.
 */
#include "engine/register_classes.h"

#include "driver3d/driver.h"
#include "engine/camera.h"
#include "engine/cubic_probe.h"
#include "engine/cubic_probe_instance.h"
#include "engine/engine_shader_params.h"
#include "engine/indirect_static_light.h"
#include "engine/lens_flare.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/omni_light.h"
#include "engine/planar_probe.h"
#include "engine/planar_probe_instance.h"
#include "engine/volume_fog_light.h"
#include "sl/register_classes.h"
#include "util/class_registry.h"

namespace Engine
{
namespace
{
// Needs a T that can be built without arguments. The object comes from new and no pointer to it is
// kept here.
template <class T> Util::IStreamable* create()
{
    return new T;
}
// CLightMaterial is built with explicit arguments, so it gets its own factory in place of the
// template.
Util::IStreamable* createLightMaterial()
{
    return new CLightMaterial(nullptr, 1, 1);
}
} // namespace

Driver3D::CVertexShader positionVertexShader("vs.1.1\n"
                                             "dcl_position v0\n"
                                             "m4x4   oPos, v0, c[0]\n",
                                             false);

Driver3D::CVertexShader volumeFogVertexShader("vs.1.1\n"
                                              "dcl_position v0\n"
                                              "m4x4   oPos, v0, c[0]\n"
                                              "mov    oT0.x, c[5].x\n"
                                              "dp4    oT0.y, c[4], v0\n",
                                              false);

void registerStaticShaders(Driver3D::IDriver* driver)
{
    driver->createVertexShaderDrvInfo(&positionVertexShader);
    driver->createVertexShaderDrvInfo(&volumeFogVertexShader);
}

void registerClasses()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work starts, so a call made from inside one of the registrations returns at
    // once.
    done = true;
    SL::registerClasses();
    SL::registerEngineShaderParams();
    // In table order.
    Util::registerClass("CMesh", &create<CMesh>);
    Util::registerClass("CPlanarProbe", &create<CPlanarProbe>);
    Util::registerClass("CCubicProbe", &create<CCubicProbe>);
    Util::registerClass("CMeshInstance", &create<CMeshInstance>);
    Util::registerClass("CCubicProbeInstance", &create<CCubicProbeInstance>);
    Util::registerClass("CPlanarProbeInstance", &create<CPlanarProbeInstance>);
    Util::registerClass("CLightMaterialLua", &create<CLightMaterialLua>);
    Util::registerClass("CLuaMaterial", &create<CLuaMaterial>);
    Util::registerClass("CMaterial", &create<CMaterial>);
    Util::registerClass("CNullMaterial", &create<CNullMaterial>);
    Util::registerClass("CLightMaterial", &createLightMaterial);
    Util::registerClass("COmniLight", &create<COmniLight>);
    Util::registerClass("CLensFlare", &create<CLensFlare>);
    Util::registerClass("CVolumeFogLight", &create<CVolumeFogLight>);
    Util::registerClass("CMetaballSystem", &create<CMetaballSystem>);
    Util::registerClass("CMetaballSystemAuto", &create<CMetaballSystemAuto>);
    Util::registerClass("CMetaball", &create<CMetaball>);
    Util::registerClass("CCamera", &create<CCamera>);
    Util::registerClass("CBone", &create<CBone>);
    Util::registerClass("CIndirectStaticLight", &create<CIndirectStaticLight>);
}
} // namespace Engine
