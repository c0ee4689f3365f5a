// The container of everything placed in a scene: it owns the instances, the
// two layouts (instances, lights) and shares the model bank; it observes the
// sky scene and the context rendering it. It keeps every instance in a name
// map (several may share a name) and queues the instances whose world
// matrix must be recomputed before the next render.
//
// Its serial form is the scene part of a ".scn" file; render draws one view
// of it (re-entrant: probes and the sky scene render through it again).
#pragma once

#include "engine/model.h"
#include "engine/scene_pass_record.h"
#include "util/obs_ptr.h"
#include "util/rgba.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Anim
{
class CAnimPlayer;
}
namespace Util
{
class IMStream;
}

namespace Engine
{
class CInstance;
class CRenderBlockRows;
class ILayout;
class CSceneRenderContext;

// Same layout as the device interface's fog record.
struct CSceneFog
{
    uint8_t enabled = 0;
    Util::CRGBA colour = Util::CRGBA(255, 255, 255, 255);
    float start = 0.f;
    float end = 1000.f;
};

class CScene : public Util::CObsPtrTarget
{
public:
    float sceneTime = -1.f; // -1: no time filtering
    CSceneFog fog;
    Util::CObsPtr<CSceneRenderContext> renderingContext;
    Util::CObsPtr<CScene> skyScene;
    std::multimap<std::string, CInstance*> instancesByName;
    ILayout* instanceLayout = nullptr; // owned
    ILayout* lightLayout = nullptr;    // owned
    Util::CSmartPtr<CModelBank> modelBank;
    std::set<CInstance*> instances; // owned
    uint64_t renderCounter = 0;
    uint64_t frameCounter = 0;
    std::set<uint32_t> passIds;
    uint32_t passId = 0;
    int32_t defaultLightingMode = 1;
    int32_t defaultStaticLightingMode = 1;
    std::vector<CInstance*> dirtyTransforms;
    CRenderBlockRows* renderBlockRows; // owned; made with the scene
    uint8_t shadowsEnabled = 1;        // read by the lights
    uint8_t displaySwitch = 1;         // toggled by the viewer (F3)

    CScene();
    CScene(const CScene&) = delete;
    CScene& operator=(const CScene&) = delete;
    // Deletes every instance, then both layouts.
    virtual ~CScene();

    void setInstanceLayout(ILayout* layout);
    void setLightLayout(ILayout* layout);

    // Takes ownership; null is ignored.
    void addInstance(CInstance* instance);
    // Removes and deletes the instance and its subtree (children first, the
    // deepest and the last child first); no name entry of them remains.
    void removeInstance(CInstance* instance);
    // Deletes every instance and empties both layouts.
    void clear();

    void addToNameMap(CInstance* instance);
    // Erases the entries under the instance's current name that hold it.
    void removeFromNameMap(CInstance* instance);
    // Clears `out`, then every instance registered under the name, in map order.
    void findInstancesByName(const std::string& name, std::vector<CInstance*>& out) const;
    // The first probe instance named name + ".", else null.
    CInstance* findProbeInstance(const std::string& name) const;

    uint32_t allocPassId();
    void setPassId(uint32_t id) { passId = id; }
    void setFog(const CSceneFog& newFog) { fog = newFog; }
    void setSkyScene(CScene* scene) { skyScene = scene; }
    // The lights' name for the default of their second lighting setting.
    int32_t& defaultStaticCasterMode() { return defaultStaticLightingMode; }
    // Every instance once, in name order (instances sharing a name in the
    // order they were named).
    void getInstancesInNameOrder(std::vector<CInstance*>& out) const;

    // Reads (or writes) the scene part of a ".scn" file; `ctx` is handed to
    // every model's and instance's preloadResources. Reading replaces the
    // content only once the whole part was read: on any exception the scene
    // is left as it was. Throws Util::EVersionException (version above 1),
    // Util::EStreamEndOfData (short data) and Util::EStreamFormat (an entry
    // that does not fit, named in the message); the class registry's error for
    // an unknown class.
    void serial(Util::IMStream& stream, CSceneRenderContext* ctx);

    // With a player: every instance whose name is a prefix of the player's
    // animation set gets its animation enabled and registered under its name;
    // with null: enableAnimation on every instance.
    void setAnimation(Anim::CAnimPlayer* player);

    // Viewer overlays: the instance operation of the same name on every instance.
    void debugDraw(CSceneRenderContext* ctx);
    void debugDrawVertexVectorA(CSceneRenderContext* ctx, float length);
    void debugDrawVertexVectorB(CSceneRenderContext* ctx, float length);
    void debugDrawVertexVectorC(CSceneRenderContext* ctx, float length);

    // Draws the scene into the current targets for the context's view; the
    // caller has begun the device scene. keepFogInBasePass leaves the device
    // fog as it is during the base pass when the scene fog is on. zColour is
    // carried for the callers (viewer, probes) and not used. Everything the
    // render changes on the context, the scene and the device is restored on
    // return, also when a pass throws.
    void render(CSceneRenderContext* ctx, bool keepFogInBasePass,
                Util::CRGBA zColour = Util::CRGBA(0, 0, 0, 0));
    // Stamps each entry visible, collects the probe users, and lets kind-1
    // instances put their blocks in the row lists (such an entry is removed by
    // moving the last entry into its place).
    void stampVisible(CSceneRenderContext* ctx, std::vector<CInstance*>& list,
                      std::vector<CInstance*>& probeUsers, CRowLists& rowLists);
    // Opaque material parts: light-mapped, indirect-lit or masked shading.
    void renderMaterialPass(std::vector<CInstance*>& instances, CSceneRenderContext* ctx);
    // Blended (transparent) material parts, then each instance's update.
    void renderInstancePass(std::vector<CInstance*>& instances, CSceneRenderContext* ctx);
    // Renders every probe used by the visible instances once: planar probes
    // the camera faces (local Y axis), then cube probes with the
    // transparents switched off.
    void updateProbes(std::vector<CInstance*>& probeUsers, CSceneRenderContext* ctx);

private:
    // Erases every name-map entry whose value is the instance.
    void eraseNameEntries(CInstance* instance);
    // Detaches, unlists and deletes one instance whose children are gone.
    void destroyInstance(CInstance* instance);
};
} // namespace Engine
