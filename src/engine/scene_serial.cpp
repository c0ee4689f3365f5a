// The scene part of a ".scn" file, and the scene operations that walk every
// instance (animation binding, debug overlays).
//
// Reading order: models (first of a name wins), instances (by model or as
// polymorphic pointers), children by list index, links, the two default
// lighting modes (version 1), the five render-block rows. The animation block
// that follows is the caller's.
#include "engine/scene.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "engine/instance.h"
#include "engine/render_block_rows.h"
#include "util/log.h"
#include "util/stream.h"

#include <algorithm>
#include <stdexcept>

namespace Engine
{
namespace
{
constexpr uint32_t SceneTag = 0x73636e65;     // 'scne'
constexpr uint32_t InstancesTag = 0x696e7374; // 'inst'
constexpr uint32_t EndTag = 0x656e645f;       // 'end_'
constexpr int SceneVersion = 1;

[[noreturn]] void refuse(const std::string& what)
{
    throw Util::EStreamFormat("Scene file: " + what);
}

std::string entryName(uint32_t index)
{
    return "instance " + std::to_string(index);
}

// The bank's model of that name, in use or idle; null when none.
IModel* findModel(CModelBank& bank, const std::string& name)
{
    return bank.find(name);
}
} // namespace

void CScene::serial(Util::IMStream& stream, CSceneRenderContext* ctx)
{
    if (stream.isWriting())
        throw std::logic_error("CScene::serial writes nothing: scenes are written by the scene writer");

    Util::debugPrintf("Scene start = %d", int(stream.getPos()));
    if (!modelBank)
        modelBank = new CModelBank;
    // No model read from the file may be evicted while the scene loads.
    modelBank->setMaxSize(2147483647u);

    stream.serialTag(SceneTag);
    const int version = stream.serialVersion(SceneVersion);
    clear();

    // Models dropped for a duplicate name stay alive until the read ends: the
    // stream's object table still maps their ids, and later pointers (a light
    // map's mesh) may resolve to them.
    std::vector<Util::CSmartPtr<IModel>> discarded;

    uint32_t modelCount = 0;
    stream.serial(modelCount);
    stream.checkReadCount(modelCount, 4 + 8);
    for (uint32_t i = 0; i < modelCount; ++i)
    {
        std::string name;
        stream.serialString(name);
        IModel* read = nullptr;
        try
        {
            stream.serialPtr(read);
        }
        catch (...)
        {
            // A model handed over before its own data failed belongs to
            // nobody: the reference taken and dropped here deletes it
            // (unless what it read before the failure holds it).
            Util::CSmartPtr<IModel> unowned(read);
            throw;
        }
        Util::CSmartPtr<IModel> model(read);
        if (!model)
            refuse("model " + std::to_string(i) + " ('" + name + "') is null");
        IModel* known = findModel(*modelBank, name);
        if (!known)
        {
            IModel* sameKey = findModel(*modelBank, model->getName());
            if (sameKey && sameKey != model.get())
                known = sameKey; // the bank keeps the model it has under that key
        }
        if (known)
        {
            if (known != model.get())
                discarded.push_back(model);
            continue;
        }
        modelBank->add(model.get());
        model->preloadResources(ctx);
    }

    stream.serialTag(InstancesTag);
    uint32_t instanceCount = 0;
    stream.serial(instanceCount);
    stream.checkReadCount(instanceCount, 1 + 8);
    std::vector<CInstance*> list;
    list.reserve(instanceCount);
    for (uint32_t i = 0; i < instanceCount; ++i)
    {
        uint8_t byModel = 0;
        stream.serial(byModel);
        CInstance* instance = nullptr;
        if (byModel)
        {
            std::string modelName;
            stream.serialString(modelName);
            IModel* model = findModel(*modelBank, modelName);
            if (!model)
                refuse(entryName(i) + " names the unknown model '" + modelName + "'");
            instance = model->createInstance(this);
            if (!instance)
                refuse(entryName(i) + ": model '" + modelName + "' made no instance");
            addInstance(instance); // the scene owns it from here
            static_cast<Util::IStreamable*>(instance)->serial(stream);
            list.push_back(instance);
            // Found also under the name its own data gave it.
            addToNameMap(instance);
            stream.serialObjectId(instance);
        }
        else
        {
            try
            {
                stream.serialPtr(instance);
            }
            catch (...)
            {
                // A new object is handed over before it reads its data; one
                // that failed belongs to nobody else.
                if (instance && !instances.count(instance) &&
                    std::find(list.begin(), list.end(), instance) == list.end())
                    delete instance;
                throw;
            }
            if (!instance)
                refuse(entryName(i) + " is null");
            if (instances.count(instance) || instance->scene)
                refuse(entryName(i) + " is an instance already read");
            addInstance(instance);
            list.push_back(instance);
        }
        instance->preloadResources(ctx);
    }

    for (uint32_t i = 0; i < instanceCount; ++i)
    {
        uint32_t childCount = 0;
        stream.serial(childCount);
        stream.checkReadCount(childCount, 4);
        for (uint32_t c = 0; c < childCount; ++c)
        {
            uint32_t index = 0;
            stream.serial(index);
            if (index >= list.size())
                refuse(entryName(i) + ": child index " + std::to_string(index) + " outside the " +
                       std::to_string(list.size()) + " instances");
            CInstance* child = list[index];
            if (list[i]->isAncestorOrSelf(child))
                refuse(entryName(i) + ": child " + std::to_string(index) +
                       " is the instance itself or one of its ancestors");
            list[i]->attachChild(child);
        }
    }

    for (CInstance* instance : list)
        instance->serialLinks(stream);

    stream.serialTag(EndTag);
    Util::debugPrintf("Scene end = %d", int(stream.getPos()));

    if (version >= 1)
    {
        stream.serial(defaultStaticLightingMode);
        stream.serial(defaultLightingMode);
    }
    else
    {
        defaultStaticLightingMode = 1;
        defaultLightingMode = 1;
    }

    renderBlockRows->serial(stream);
}

void CScene::getInstancesInNameOrder(std::vector<CInstance*>& out) const
{
    out.clear();
    std::set<CInstance*> seen;
    for (const auto& entry : instancesByName)
        if (seen.insert(entry.second).second)
            out.push_back(entry.second);
    // Instances whose name entry was taken away still belong to the scene.
    for (CInstance* instance : instances)
        if (seen.insert(instance).second)
            out.push_back(instance);
}

void CScene::setAnimation(Anim::CAnimPlayer* player)
{
    std::vector<CInstance*> ordered;
    getInstancesInNameOrder(ordered);
    if (!player)
    {
        // No player: every animation object goes.
        for (CInstance* instance : ordered)
            instance->enableAnimation(false);
        return;
    }
    Anim::CAnimSet* set = player->getAnimSet();
    for (CInstance* instance : ordered)
    {
        if (!set || !set->hasPrefix(instance->name))
            continue;
        instance->enableAnimation(true);
        if (instance->getAnimation())
            player->addAnimable(instance->getAnimation(), instance->name);
    }
}

void CScene::debugDraw(CSceneRenderContext* ctx)
{
    for (CInstance* instance : instances)
        instance->debugDraw(ctx);
}

void CScene::debugDrawVertexVectorA(CSceneRenderContext* ctx, float length)
{
    for (CInstance* instance : instances)
        instance->debugDrawVertexVectorA(ctx, length);
}

void CScene::debugDrawVertexVectorB(CSceneRenderContext* ctx, float length)
{
    for (CInstance* instance : instances)
        instance->debugDrawVertexVectorB(ctx, length);
}

void CScene::debugDrawVertexVectorC(CSceneRenderContext* ctx, float length)
{
    for (CInstance* instance : instances)
        instance->debugDrawVertexVectorC(ctx, length);
}
} // namespace Engine
