/*
 * Keeps a material's stored settings, finds its probe, and empties or warms its shader caches.
 * Reading through serial replaces the settings and marks the probe as unresolved, so the next
 * findProbe with a scene looks the new name up. setupShaders goes through the same getters that
 * fill the caches on demand, while releaseShaders empties them so that those getters build again
 * from the current description.
 */
#include "engine/material.h"

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "engine/probe_instance_base.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"

#include <cmath>

namespace Engine
{
// Larger lastFloat of the two layers, counting a layer only if it is on and asked for. Starting
// from 0 keeps negative values out: 0.2 and 0.5 give 0.5, while -1 and -0.5 give 0.
float CMaterialDesc::getLayerExtent(bool withReflection, bool withRefraction) const
{
    float extent = 0.f;
    if (reflection.on && withReflection && reflection.lastFloat > 0.f)
        extent = reflection.lastFloat;
    if (refraction.on && withRefraction && refraction.lastFloat > extent)
        extent = refraction.lastFloat;
    return extent;
}

// Three unit vectors at right angles to each other, each with z = 1/sqrt(3). buildLightMapTree
// takes the dot product of the normal map with them, so a flat normal (0, 0, 1) weights the three
// light maps equally, by about 0.577.
const Util::CVector* radiosityBasis()
{
    static const Util::CVector basis[3] = {
        Util::CVector(float(-1.0 / std::sqrt(6.0)), float(1.0 / std::sqrt(2.0)), float(1.0 / std::sqrt(3.0))),
        Util::CVector(float(-1.0 / std::sqrt(6.0)), float(-1.0 / std::sqrt(2.0)),
                      float(1.0 / std::sqrt(3.0))),
        Util::CVector(float(std::sqrt(2.0 / 3.0)), 0.f, float(1.0 / std::sqrt(3.0)))};
    return basis;
}

CMaterialBase::CMaterialBase() : probe(new Util::CObsPtr<CProbeInstanceBase>) {}

CMaterialBase::~CMaterialBase() = default;

void CMaterialBase::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    const int version = stream.serialVersion(1);
    // Read into locals so that a short or refused record changes nothing.
    std::string name = probeName;
    Util::CSmartPtr<Driver3D::CTexture> tex = texture;
    int32_t spare = spareIndex;
    // Version 0 records carry no light-map fields, so reading starts from -1, which means no light
    // map, and from empty maps.
    int32_t set = stream.isReading() ? -1 : lightMapSet;
    Util::CSmartPtr<Driver3D::CTexture> maps[3];
    if (!stream.isReading())
        for (int i = 0; i < 3; ++i)
            maps[i] = lightMaps[i];
    stream.serialString(name);
    stream.serialPtr(tex);
    stream.serial(spare);
    if (version >= 1)
    {
        stream.serial(set);
        for (auto& map : maps)
            stream.serialPtr(map);
    }
    if (stream.isReading())
    {
        probeName = name;
        texture = tex;
        spareIndex = spare;
        lightMapSet = set;
        for (int i = 0; i < 3; ++i)
            lightMaps[i] = maps[i];
        // The name may have changed, so the earlier lookup result, found or not, must not be used
        // again.
        probeResolved = 0;
        *probe = nullptr;
    }
}

// Compares the fields that copyBaseTo copies and serial stores; a new stored field belongs in all
// three. The description is not compared.
bool CMaterialBase::hasSameSettings(const CMaterialBase& other) const
{
    if (probeName != other.probeName || texture != other.texture || spareIndex != other.spareIndex ||
        lightMapSet != other.lightMapSet)
        return false;
    for (int i = 0; i < 3; ++i)
        if (lightMaps[i] != other.lightMaps[i])
            return false;
    return true;
}

bool CMaterialBase::usesLightMap(CSceneRenderContext* ctx)
{
    return getDescription(ctx).ambient || lightMapSet != -1;
}

void CMaterialBase::copyBaseTo(CMaterialBase& other) const
{
    other.probeName = probeName;
    other.texture = texture;
    other.spareIndex = spareIndex;
    other.lightMapSet = lightMapSet;
    for (int i = 0; i < 3; ++i)
        other.lightMaps[i] = lightMaps[i];
}

// Looks the probe up once and remembers the answer. A miss is remembered too: an instance of
// another class is stored as null and still sets probeResolved.
CProbeInstanceBase* CMaterialBase::findProbe(CScene* scene)
{
    if (!probeResolved)
    {
        // A material asked outside a scene looks again once it has one.
        if (!scene)
            return nullptr;
        *probe = dynamic_cast<CProbeInstanceBase*>(scene->findProbeInstance(probeName));
        probeResolved = 1;
    }
    return probe->get();
}

void CMaterialBase::releaseShaders()
{
    for (int mode = 0; mode < 2; ++mode)
    {
        maskedShaders[mode] = nullptr;
        lightMapShaders[mode] = nullptr;
        blendedShaders[mode] = nullptr;
        reflectionLayers[mode] = nullptr;
        refractionLayers[mode] = nullptr;
        customEnvMapShaders[mode] = nullptr;
        // An edited material script must show on moving and skinned objects
        // too, so the indirect shaders and the masked shaders go as well.
        indirectShaders[mode] = nullptr;
    }
    maskShaders.clear();
}

// skinning indexes the two-entry caches, so it must be 0 or 1.
void CMaterialBase::setupShaders(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning)
{
    const CMaterialDesc& d = getDescription(ctx);
    Driver3D::IDriver* driver = ctx->driver;
    if (d.ambient || lightMapSet != -1 || d.emissive)
        getLightMapShader(ctx, vertexFormat, skinning)->prepare(driver);
    if (d.transparent)
        getBlendedShader(ctx, vertexFormat, skinning)->prepare(driver);
    // The layer shaders are not built here, since getLayer needs an image in the context to choose
    // the texture type; only the textures of the layers' nodes are made ready.
    for (const CMaterialDesc::Layer* layer : {&d.reflection, &d.refraction})
        if (layer->on)
        {
            if (layer->glossMap)
                layer->glossMap->prepareTextures(driver);
            if (layer->color)
                layer->color->prepareTextures(driver);
        }
    if (d.customEnvMap)
        getCustomEnvMapShader(ctx, vertexFormat, skinning)->prepare(driver);
    for (SL::CNode* node :
         {d.normal.get(), d.diffuse.get(), d.dudv.get(), d.gloss.get(), d.specularityMap.get()})
        if (node)
            node->prepareTextures(driver);
    if (d.anisoTexture)
        driver->uploadTexture(d.anisoTexture);
    if (texture)
        driver->uploadTexture(texture);
}

CMaterialBase* CMaterial::clone() const
{
    CMaterial* copy = new CMaterial(desc);
    copyBaseTo(*copy);
    return copy;
}

void CMaterial::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    CMaterialBase::serial(stream);
}

CNullMaterial::CNullMaterial()
{
    desc.diffuse = SL::buildNullShadeTree();
}

SL::CNode* makeReplicatedNode(SL::CNode* node, SL::CNode* alpha)
{
    return SL::combineChannels(node, node, node, alpha);
}
} // namespace Engine
