// The base of every light: an instance kept in the scene's light layout,
// holding the light side of the instance-light links and the marks of the
// instance-side link refresh. The light kinds (omni and spot, volume fog,
// indirect static) complete it; the base answers here are those every light
// shares.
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

class CLight : public CInstance
{
public:
    int32_t lightingMode = 3;     // 3: the scene's defaultLightingMode
    int32_t staticCasterMode = 3; // 3: the scene's default
    // Precomputed entries, one per lit static instance (lights without an
    // animated transform only).
    std::vector<Util::CSmartPtr<CLightMap>> lightMaps;
    uint8_t linksDirty = 1;      // the links must be rebuilt (updateInstanceLinks)
    CLightInfo* links = nullptr; // head of the light's list of links
    uint8_t linkedMark = 0;      // already linked to the instance being refreshed
    uint8_t seenMark = 0;        // found again by that refresh
    uint8_t linksChanged = 1;    // a link was added or dropped (updateLinkFlags)
    uint8_t dynamicShadowsActive = 0;
    uint8_t hasStaticCaster = 0;
    uint8_t hasMovingCaster = 0;
    uint8_t hasMovingInstance = 0;
    uint8_t hasNonStaticInstance = 0;

    CLight() : CInstance(nullptr) {}
    // Unlinks and deletes every link of the light.
    ~CLight() override;

    bool isLight() const override { return true; }
    bool isRenderable() const override { return false; }
    bool receivesLight() const override { return false; }
    // Marks the links for a rebuild, then the instance's operation.
    void updateWorldMatrix() override;

    // ---- the light's own slots
    virtual void renderAfterProbes(CSceneRenderContext* ctx) {}
    virtual void renderAfterOpaque(CSceneRenderContext* ctx) {}
    // Completed by the light kinds: clears linksDirty here.
    virtual void updateInstanceLinks(CSceneRenderContext* ctx) { linksDirty = 0; }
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
    virtual void getWorldBBox(Util::CAABBox& out);
    // Empties `out`, then the scene's instances within the light's world box.
    virtual void queryLitInstances(std::vector<CInstance*>& out);
    virtual void updateLink(CLightInfo* link) {}
    virtual void onLinkAdded(CLightInfo* link) {}
    virtual void onLinkRemoved(CLightInfo* link) {}

    // The effective lighting mode: 3 takes the scene's default; 2 needs the
    // context's second pass (else 1); 5 to 8 act as 4 on pixel shader 1.4.
    int getLightingMode(CSceneRenderContext* ctx) const;
    int getStaticCasterMode() const;
    // Completed by the light kinds: clears linksChanged here.
    void updateLinkFlags(CSceneRenderContext* ctx) { linksChanged = 0; }

    uint8_t& keptMark() { return seenMark; }
};
} // namespace Engine
