/*
 * Owns a scene's instances, its two layouts (one for lights, one for the rest) and its render
 * block rows. Adding an instance enters it in a layout, the instance set and the name map;
 * destroying it takes it out of these and the queue of changed transforms before it is deleted.
 */
#include "engine/scene.h"

#include "engine/render_block_rows.h"

#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/probe_instance_base.h"

#include <algorithm>

namespace Engine
{
CScene::CScene() : renderBlockRows(new CRenderBlockRows)
{
    passId = allocPassId();
}

CScene::~CScene()
{
    // Comes first because clear() still calls both layouts.
    clear();
    delete instanceLayout;
    delete lightLayout;
    instanceLayout = nullptr;
    lightLayout = nullptr;
    delete renderBlockRows;
}

// Takes ownership of the layout. Passing the current one again must not delete it, hence the test.
// Instances added earlier are not entered in the new layout.
void CScene::setInstanceLayout(ILayout* layout)
{
    if (layout == instanceLayout)
        return;
    delete instanceLayout;
    instanceLayout = layout;
}

void CScene::setLightLayout(ILayout* layout)
{
    if (layout == lightLayout)
        return;
    delete lightLayout;
    lightLayout = layout;
}

void CScene::addInstance(CInstance* instance)
{
    if (!instance)
        return;
    instance->scene = this;
    ILayout* layout = instance->isLight() ? lightLayout : instanceLayout;
    if (layout)
        layout->add(instance);
    instances.insert(instance);
    addToNameMap(instance);
    instance->invalidateTransform();
}

void CScene::removeInstance(CInstance* instance)
{
    if (!instance)
        return;
    // Each call detaches the last child from its parent, which shortens the list and ends the
    // loop. Children are deleted before their parent.
    while (!instance->children.empty())
        removeInstance(instance->children.back());
    destroyInstance(instance);
}

void CScene::destroyInstance(CInstance* instance)
{
    if (instance->parent)
        instance->parent->detachChild(instance);
    ILayout* layout = instance->isLight() ? lightLayout : instanceLayout;
    if (layout)
        layout->remove(instance);
    instances.erase(instance);
    auto queued = std::find(dirtyTransforms.begin(), dirtyTransforms.end(), instance);
    if (queued != dirtyTransforms.end())
        dirtyTransforms.erase(queued);
    eraseNameEntries(instance);
    // No other instance keeps a box dependency on the deleted one.
    for (CInstance* other : instances)
        other->dependents.erase(instance);
    instance->scene = nullptr;
    delete instance;
}

void CScene::clear()
{
    for (CInstance* instance : instances)
    {
        instance->scene = nullptr;
        delete instance;
    }
    instances.clear();
    instancesByName.clear();
    if (instanceLayout)
        instanceLayout->clear();
    if (lightLayout)
        lightLayout->clear();
    dirtyTransforms.clear();
}

void CScene::addToNameMap(CInstance* instance)
{
    instancesByName.emplace(instance->name, instance);
}

// Looks under the current name, so it must run before the name is changed.
void CScene::removeFromNameMap(CInstance* instance)
{
    auto range = instancesByName.equal_range(instance->name);
    for (auto it = range.first; it != range.second;)
        it = it->second == instance ? instancesByName.erase(it) : std::next(it);
}

// Scans the whole map, so it also finds an entry stored under an earlier name.
void CScene::eraseNameEntries(CInstance* instance)
{
    for (auto it = instancesByName.begin(); it != instancesByName.end();)
        it = it->second == instance ? instancesByName.erase(it) : std::next(it);
}

void CScene::findInstancesByName(const std::string& name, std::vector<CInstance*>& out) const
{
    out.clear();
    auto range = instancesByName.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
}

CInstance* CScene::findProbeInstance(const std::string& name) const
{
    // The key is the name with a dot appended: "mirror" looks up "mirror.".
    auto range = instancesByName.equal_range(name + ".");
    for (auto it = range.first; it != range.second; ++it)
        if (dynamic_cast<CProbeInstanceBase*>(it->second))
            return it->second;
    return nullptr;
}

// Takes the highest id plus one: {0, 1, 5} gives 6. If that would be 0xffffffff, or has wrapped to
// 0, the search restarts at 0 and takes the lowest free id.
uint32_t CScene::allocPassId()
{
    uint32_t id = 0;
    if (!passIds.empty())
    {
        id = *passIds.rbegin() + 1;
        if (id == 0xffffffffu)
            id = 0;
        while (passIds.count(id))
            ++id;
    }
    passIds.insert(id);
    return id;
}
} // namespace Engine
