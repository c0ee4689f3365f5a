// The base of every light: an instance kept in the scene's light layout,
// holding its two lighting-mode settings, the light side of the
// instance-light links, five per-frame flags that summarise the linked
// instances, and the precomputed light maps the scene file stores for it.
//
// The scene render drives a light once per frame: updateInstanceLinks while
// linksDirty is set, updateLinkFlags while linksChanged is set, then the
// light's render passes. Links are CLightInfo records on both the light's and
// the instance's list; a light deletes its links when it goes.
//
// Serial form: tag "hgil" (not verified on reading), version 2, the instance
// record, lightingMode, staticCasterMode (versions 0 and 1 hold one dropped
// int32 instead, and both modes read as 3). serialLinks adds the light-map
// list after the instance's links (see serialLinks).
//
// Abstract: the light kinds supply computeWorldBBox, render and
// renderAfterProbes.
#pragma once

#include "engine/instance.h"
#include "engine/light_map.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <vector>

namespace Driver3D
{
class CTexture;
}

namespace Engine
{
class CLightInfo;

// Lighting modes 1 and 2 (stencil volumes, screen-sized shadow buffer).
bool isSimpleLightingMode(int mode);
// Lighting modes 4 to 8 (shadow maps).
bool isShadowMapMode(int mode);

class CLight : public CInstance
{
public:
    static constexpr uint32_t Tag = 0x6C696768; // bytes "hgil"
    static constexpr int Version = 2;

    int32_t lightingMode = 3;     // 3: the scene's defaultLightingMode
    int32_t staticCasterMode = 3; // 1: static casters shadowed dynamically; 3: the scene's default
    // One per lit static instance; records may be shared between lights.
    std::vector<Util::CSmartPtr<CLightMap>> lightMaps;
    uint8_t linksDirty = 1;      // the links must be rebuilt (updateInstanceLinks)
    CLightInfo* links = nullptr; // head of the light's list of links
    uint8_t linkedMark = 0;      // scratch of the instance-side refresh: already linked
    uint8_t seenMark = 0;        // scratch of the instance-side refresh: found again
    uint8_t linksChanged = 1;    // a link was added or dropped (updateLinkFlags)
    uint8_t dynamicShadowsActive = 0;
    uint8_t hasStaticCaster = 0;
    uint8_t hasMovingCaster = 0;
    uint8_t hasMovingInstance = 0;
    uint8_t hasNonStaticInstance = 0;

    CLight() : CInstance(nullptr) {}
    // Unlinks and deletes every link, releases the light maps.
    ~CLight() override;

    // ---- instance operations
    bool isLight() const override { return true; }
    bool isRenderable() const override { return false; }
    bool receivesLight() const override { return false; }
    // The instance's, then each light map's model preload.
    void preloadResources(CSceneRenderContext* ctx) override;
    void render(CSceneRenderContext* ctx) override = 0;
    // The instance's links, then uint32 count and one 8-byte id per light
    // map, the map's own record following the first occurrence of an id.
    // Reading refuses a count the bytes left cannot hold
    // (Util::EStreamEndOfData) and an id recorded for another kind of object
    // (Util::EStreamFormat), and keeps the old list on any failure.
    void serialLinks(Util::IMStream& stream) override;
    // Marks the links for a rebuild, then the instance's operation.
    void updateWorldMatrix() override;
    void serial(Util::IMStream& stream) override;

    // ---- the light's own operations, in this order
    virtual void renderAfterProbes(CSceneRenderContext* ctx) = 0;
    virtual void renderAfterOpaque(CSceneRenderContext* ctx) {}
    // Creates, keeps and drops the links to the instances queryLitInstances
    // finds; clears linksDirty.
    virtual void updateInstanceLinks(CSceneRenderContext* ctx);
    virtual bool isOmniLight() const { return false; }
    virtual void lightHook(void* argument) {}
    // Appends each linked instance that casts shadows, in link order.
    virtual void getShadowCasters(std::vector<CInstance*>& out);
    // Appends every linked instance, in link order.
    virtual void getLinkedInstances(std::vector<CInstance*>& out);
    virtual int getRenderOrderKey(CSceneRenderContext* ctx) { return 0; }
    // True when the light's world box meets the box (touching counts).
    virtual bool affectsBBox(const Util::CAABBox& box);
    virtual Driver3D::CTexture* getSpotTexture() { return nullptr; }
    // The cached world box, recomputed through computeWorldBBox when dirty.
    virtual void getWorldBBox(Util::CAABBox& out);
    // Empties `out`, then the scene's instances within the light's world box.
    virtual void queryLitInstances(std::vector<CInstance*>& out);
    virtual void updateLink(CLightInfo* link) {}
    virtual void onLinkAdded(CLightInfo* link) {}
    virtual void onLinkRemoved(CLightInfo* link) {}

    // The effective lighting mode: 3 takes the scene's default; 2 needs a
    // device and the context's second pass (else 1); 4 to 8 act as 4 on a
    // device with pixel shader 1.4; other values come back unchanged.
    int getLightingMode(CSceneRenderContext* ctx) const;
    // staticCasterMode, or the scene's default when it is 3.
    int getStaticCasterMode() const;
    // Recomputes the five per-frame flags from the links; clears linksChanged.
    void updateLinkFlags(CSceneRenderContext* ctx);

    uint8_t& keptMark() { return seenMark; }

protected:
    // The candidates of updateInstanceLinks: one vector for the program.
    static std::vector<CInstance*>& candidates();
};
} // namespace Engine
