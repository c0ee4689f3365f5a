// The container of everything placed in a scene: it owns the instances, the
// two layouts (instances, lights) and shares the model bank; it observes the
// sky scene and the context rendering it. It keeps every instance in a name
// map (several may share a name) and queues the instances whose world
// matrix must be recomputed before the next render.
#pragma once

#include "engine/model.h"
#include "util/obs_ptr.h"
#include "util/rgba.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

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

private:
    // Erases every name-map entry whose value is the instance.
    void eraseNameEntries(CInstance* instance);
    // Detaches, unlists and deletes one instance whose children are gone.
    void destroyInstance(CInstance* instance);
};
} // namespace Engine
