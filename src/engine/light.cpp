/*
 * Keeps a light joined by links to the instances it reaches. Moving the light sets linksDirty;
 * updateInstanceLinks then queries the scene layout with the light's world box, links newcomers,
 * refreshes links whose instance still qualifies and drops the others. Adding or dropping a link
 * sets linksChanged. updateLinkFlags walks the resulting list, derives the caster and motion flags
 * and clears linksChanged, so it has to run after the links are refreshed. The serial methods
 * carry the two mode settings and the precomputed light maps.
 */
#include "engine/light.h"

#include "engine/layout.h"
#include "engine/light_info.h"
#include "engine/mesh.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/stream.h"

#include <string>

namespace Engine
{
bool isSimpleLightingMode(int mode)
{
    return mode == 1 || mode == 2;
}

bool isShadowMapMode(int mode)
{
    return mode >= 4 && mode <= 8;
}

CLight::~CLight()
{
    // The links go before the light maps, because a link's staticEntry refers to an entry of
    // lightMaps.
    CLightInfo::unlinkAll(links);
    lightMaps.clear();
}

std::vector<CInstance*>& CLight::candidates()
{
    // One vector serves all lights, which spares an allocation per refresh. Its content lasts only
    // until the next query into it, so nothing called from the loops of updateInstanceLinks may
    // refresh another light.
    static std::vector<CInstance*> shared;
    return shared;
}

void CLight::preloadResources(CSceneRenderContext* ctx)
{
    CInstance::preloadResources(ctx);
    for (const Util::CSmartPtr<CLightMap>& entry : lightMaps)
        if (entry && entry->mesh)
            entry->mesh->preloadResources(ctx);
}

void CLight::updateWorldMatrix()
{
    // The lit instances are selected by world box, so a new matrix can change them. This only
    // marks the links; updateInstanceLinks does the work and clears the mark.
    linksDirty = 1;
    CInstance::updateWorldMatrix();
}

void CLight::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    const int version = stream.serialVersion(Version);
    CInstance::serial(stream);
    if (version >= 2)
    {
        int32_t mode = lightingMode;
        int32_t casterMode = staticCasterMode;
        stream.serial(mode);
        stream.serial(casterMode);
        lightingMode = mode;
        staticCasterMode = casterMode;
    }
    else
    {
        // Older files held one setting that no longer means anything.
        int32_t dropped = 0;
        stream.serial(dropped);
        // The value 3 defers to the scene's defaults, see getLightingMode and getStaticCasterMode.
        lightingMode = 3;
        staticCasterMode = 3;
    }
}

void CLight::serialLinks(Util::IMStream& stream)
{
    CInstance::serialLinks(stream);
    if (stream.isWriting())
    {
        uint32_t count = uint32_t(lightMaps.size());
        stream.serial(count);
        for (const Util::CSmartPtr<CLightMap>& entry : lightMaps)
        {
            int64_t id = stream.writeId(entry.get());
            stream.serial(id);
            if (id != 0 && !stream.hasObject(id))
            {
                // Recorded before its content is written, so a later reference to the same entry
                // writes just the id.
                stream.recordObject(id, entry.get());
                entry->serial(stream);
            }
        }
        return;
    }
    uint32_t count = 0;
    stream.serial(count);
    // An entry takes at least its 8-byte id. The count is checked before reserve asks for memory
    // on the strength of it.
    stream.checkReadCount(count, 8);
    // Entries collect in a local vector and are swapped in at the end, so a read that throws
    // leaves lightMaps as it was.
    std::vector<Util::CSmartPtr<CLightMap>> read;
    read.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        int64_t id = 0;
        stream.serial(id);
        if (id == 0)
        {
            read.emplace_back();
            continue;
        }
        if (stream.hasObject(id))
        {
            // Throws Util::EStreamFormat for an object of another kind.
            read.emplace_back(stream.findObject<CLightMap>(id));
            continue;
        }
        Util::CSmartPtr<CLightMap> created(new CLightMap);
        // The stream keeps the record alive for as long as it can hand it
        // out, even when this read fails further on.
        stream.holdReference(created.get());
        stream.recordObject(id, created.get());
        created->serial(stream);
        read.push_back(created);
    }
    lightMaps.swap(read);
}

// Works by mark and sweep: linkedMark says an instance already had a link on entry, seenMark that
// this query found it again. A link whose instance was not seen is removed. Both marks live on the
// instances and are shared between lights, so they must be zero again on return.
void CLight::updateInstanceLinks(CSceneRenderContext* ctx)
{
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
    {
        link->getInstance()->linkedMark() = 1;
        link->lightPositionComputed = 0;
        link->silhouetteComputed = 0;
    }

    std::vector<CInstance*>& found = candidates();
    queryLitInstances(found);
    for (CInstance* candidate : found)
    {
        if (!candidate->receivesLight() || !candidate->isRenderable() || !candidate->isLit(ctx))
            continue;
        if (!candidate->linkedMark())
        {
            CLightInfo* link = new CLightInfo;
            CLightInfo::link(link, candidate, this, candidate->lightLinks, links);
            // A pair where both sides have kind 1 keeps its new link only if a precomputed entry
            // exists for it. With any other kind on either side the link stays even without an
            // entry.
            if (!link->findStaticLightEntry() && candidate->kind == 1 && kind == 1)
                CLightInfo::unlink(link);
            else
            {
                linksChanged = 1;
                onLinkAdded(link);
            }
        }
        candidate->seenMark() = 1;
        if (candidate->castsShadows())
        {
            if (candidate->isAnimatedInHierarchy() || candidate->isSkinned())
                hasMovingCaster = 1;
            else
                hasStaticCaster = 1;
        }
    }

    CLightInfo* next = nullptr;
    for (CLightInfo* link = links; link; link = next)
    {
        // Read first, because unlink takes the link out of the list being walked.
        next = link->nextOfSecond;
        CInstance* instance = link->getInstance();
        if (instance->seenMark())
            updateLink(link);
        else
        {
            onLinkRemoved(link);
            CLightInfo::unlink(link);
            linksChanged = 1;
        }
        instance->linkedMark() = 0;
        instance->seenMark() = 0;
    }
    // A candidate whose new link was dropped at once is on no link: clear
    // its marks too, so the next refresh starts clean.
    for (CInstance* candidate : found)
    {
        candidate->linkedMark() = 0;
        candidate->seenMark() = 0;
    }
    linksDirty = 0;
}

void CLight::getShadowCasters(std::vector<CInstance*>& out)
{
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
        if (link->getInstance()->castsShadows())
            out.push_back(link->getInstance());
}

void CLight::getLinkedInstances(std::vector<CInstance*>& out)
{
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
        out.push_back(link->getInstance());
}

bool CLight::affectsBBox(const Util::CAABBox& box)
{
    return CTransformable::getWorldBBox().intersects(box);
}

void CLight::getWorldBBox(Util::CAABBox& out)
{
    out = CTransformable::getWorldBBox();
}

void CLight::queryLitInstances(std::vector<CInstance*>& out)
{
    // Cleared even without a scene or layout; the empty result then makes updateInstanceLinks drop
    // all links.
    out.clear();
    if (scene && scene->instanceLayout)
        scene->instanceLayout->selectInBox(CTransformable::getWorldBBox(), out);
}

int CLight::getLightingMode(CSceneRenderContext* ctx) const
{
    // Resolves the stored setting to what can be drawn now. For example, 3 with a scene default of
    // 2 becomes 2, then falls to 1 if the second pass is off or there is no driver. A setting of 6
    // becomes 4 on a driver with pixelShaderLevel 0, but stays 6 when no driver is given.
    int mode = lightingMode;
    if (mode == 3)
        mode = scene ? scene->defaultLightingMode : 1;
    const bool hasDevice = ctx && ctx->driver;
    if (mode == 2)
        return hasDevice && ctx->isSecondPassEnabled() ? 2 : 1;
    if (mode >= 4 && mode <= 8 && hasDevice && ctx->pixelShaderLevel == 0)
        return 4;
    return mode;
}

int CLight::getStaticCasterMode() const
{
    if (staticCasterMode == 3)
        return scene ? scene->defaultStaticLightingMode : 1;
    return staticCasterMode;
}

void CLight::updateLinkFlags(CSceneRenderContext* ctx)
{
    dynamicShadowsActive = 0;
    hasStaticCaster = 0;
    hasMovingCaster = 0;
    hasMovingInstance = 0;
    hasNonStaticInstance = 0;
    for (CLightInfo* link = links; link; link = link->nextOfSecond)
    {
        CInstance* instance = link->getInstance();
        const bool moving = instance->isAnimatedInHierarchy() || instance->isSkinned();
        if (instance->castsShadows())
        {
            if (moving)
                hasMovingCaster = 1;
            else
                hasStaticCaster = 1;
        }
        if (moving)
            hasMovingInstance = 1;
        if (instance->kind != 1)
            hasNonStaticInstance = 1;
    }
    if (hasMovingCaster && getLightingMode(ctx) == 1)
        dynamicShadowsActive = 1;
    // Runs second and so has the last word when static casters use mode 1: the flag then depends
    // on the lighting mode alone.
    if (hasStaticCaster && getStaticCasterMode() == 1)
        dynamicShadowsActive = getLightingMode(ctx) == 1 ? 1 : 0;
    linksChanged = 0;
}
} // namespace Engine
