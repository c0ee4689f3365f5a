/*
 * Keeps an instance's place in the hierarchy, its derived matrices and its links to lights up to
 * date. A change of matrix, parent or active state only queues the instance and its subtree on the
 * scene; updateWorldMatrix later computes the world matrix, bringing a pending parent up to date
 * first, and raises dirty flags that the matrix getters clear on demand. Visibility and the other
 * stamps are compared with the scene's render counter, so they expire when it moves on.
 * refreshLightLinks rebuilds the links from the scene's light layout by means of two marks on the
 * lights, which must be clear between calls.
 */
#include "engine/instance.h"

#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/layout.h"
#include "engine/light.h"
#include "engine/light_info.h"
#include "engine/material.h"
#include "engine/model.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/matrix4.h"
#include "util/stream.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace Engine
{
bool CScreenRect::intersects(const CScreenRect& other) const
{
    if (empty)
        return false;
    return x + width > other.x && y + height > other.y && x < other.x + other.width &&
           y < other.y + other.height;
}

CInstance::CInstance(IModel* model_) : model(model_) {}

CInstance::~CInstance()
{
    for (CLightInfo* link = lightLinks; link; link = link->nextOfFirst)
        if (CLight* light = link->getLight())
            light->linksChanged = 1;
    CLightInfo::unlinkAll(lightLinks);
}

std::string CInstance::describe() const
{
    return "'" + name + "'";
}

void CInstance::setMatrix(const Util::CMatrix34& m)
{
    if (m == localMatrix)
        return;
    lightsDirty = 1;
    invalidateTransform();
    CTransformable::setMatrix(m);
}

void CInstance::setName(const std::string& newName)
{
    if (newName == name)
        return;
    if (scene)
    {
        // The instance leaves the name map while it still has the old name and enters it with the
        // new one; renaming first would leave the removal with only the new name to go by.
        scene->removeFromNameMap(this);
        name = newName;
        scene->addToNameMap(this);
    }
    else
        name = newName;
}

void CInstance::preloadResources(CSceneRenderContext* ctx)
{
    if (model)
        model->preloadResources(ctx);
}

CMaterialBase* getDefaultMaterial()
{
    // One default material shared by every instance, made on first use.
    static Util::CSmartPtr<CMaterial> shared;
    if (!shared)
        shared = new CMaterial;
    return shared;
}

CMaterialBase* CInstance::getMaterial(int index)
{
    return getDefaultMaterial();
}

// ---- stored forms

void CInstance::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    if (!stream.isReading())
    {
        CTransformable::serial(stream);
        stream.serial(lightFlag1);
        stream.serial(lightFlag2);
        stream.serial(kind);
        objectMatrix.serial(stream);
        uint32_t count = uint32_t(timeIntervals.size());
        stream.serial(count);
        for (auto& interval : timeIntervals)
        {
            stream.serial(interval.first);
            stream.serial(interval.second);
        }
        return;
    }
    // Reading: everything into locals first, so that a short record changes nothing.
    Util::CMatrix34 matrix = localMatrix;
    std::string text = name;
    // These three reads take CTransformable's part of the record by hand, into locals, so they
    // must follow the order in which CTransformable::serial writes it.
    stream.serialTag(CTransformable::Tag);
    matrix.serial(stream);
    stream.serialString(text);
    uint8_t flag1 = 0, flag2 = 0;
    int32_t newKind = 0;
    Util::CMatrix34 object;
    stream.serial(flag1);
    stream.serial(flag2);
    stream.serial(newKind);
    object.serial(stream);
    uint32_t count = 0;
    stream.serial(count);
    stream.checkReadCount(count, 8);
    std::vector<std::pair<float, float>> intervals(count);
    for (auto& interval : intervals)
    {
        stream.serial(interval.first);
        stream.serial(interval.second);
    }
    localMatrix = matrix;
    invDirty = 1;
    name = text;
    lightFlag1 = flag1;
    lightFlag2 = flag2;
    kind = newKind;
    objectMatrix = object;
    worldObjectDirty = 1;
    normalDirty = 1;
    timeIntervals.swap(intervals);
}

void CInstance::serialLinks(Util::IMStream& stream)
{
    stream.serialVersion(0);
    if (!stream.isReading())
    {
        // In the order of their stream ids, not of their addresses (the set's
        // order), so that the same scene always gives the same bytes.
        std::vector<CInstance*> ordered(dependents.begin(), dependents.end());
        std::stable_sort(ordered.begin(), ordered.end(),
                         [&stream](const CInstance* a, const CInstance* b)
                         { return stream.writeId(a) < stream.writeId(b); });
        uint32_t count = uint32_t(ordered.size());
        stream.serial(count);
        for (CInstance* dependent : ordered)
            stream.serialPtr(dependent);
        return;
    }
    uint32_t count = 0;
    stream.serial(count);
    stream.checkReadCount(count, 8);
    // Collected apart and swapped in at the end, so a throw part way leaves the old dependents in
    // place; an id listed twice ends up once in the set.
    std::set<CInstance*> read;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Links name instances the stream has already read; they never bring
        // an object of their own (nobody would own it), and a null entry is
        // skipped (updateWorldMatrix follows every dependent).
        int64_t id = 0;
        stream.serial(id);
        if (id == 0)
            continue;
        if (!stream.hasObject(id))
            throw Util::EStreamFormat("Link of instance " + describe() +
                                      " to an object not read before (id " + std::to_string(id) + ")");
        read.insert(stream.findObject<CInstance>(id));
    }
    dependents.swap(read);
}

// ---- hierarchy

bool CInstance::isAncestorOrSelf(const CInstance* other) const
{
    for (const CInstance* walk = this; walk; walk = walk->parent)
        if (walk == other)
            return true;
    return false;
}

void CInstance::attachChild(CInstance* child)
{
    if (!child)
        return;
    // This test comes before the child leaves its old parent, so a refused attach leaves the tree
    // as it was. Without it, a child standing above this instance would close a loop, and the
    // walks up the parents would not end.
    if (isAncestorOrSelf(child))
        throw std::invalid_argument("Cannot attach instance " + child->describe() + " to instance " +
                                    describe() + ": it is the instance itself or one of its ancestors");
    if (child->parent)
        child->parent->detachChild(child);
    child->parent = this;
    children.push_back(child);
    child->invalidateTransform();
}

void CInstance::detachChild(CInstance* child)
{
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end())
        return;
    children.erase(it);
    child->parent = nullptr;
    child->invalidateTransform();
}

void CInstance::removeChildAt(size_t index)
{
    if (index < children.size())
        children.erase(children.begin() + std::ptrdiff_t(index));
}

// Searches breadth first starting with this instance, so its own name can match, and a child is
// found before a grandchild of the same name.
CInstance* CInstance::findDescendantByName(const std::string& wanted)
{
    std::deque<CInstance*> queue{this};
    while (!queue.empty())
    {
        CInstance* instance = queue.front();
        queue.pop_front();
        if (instance->name == wanted)
            return instance;
        queue.insert(queue.end(), instance->children.begin(), instance->children.end());
    }
    return nullptr;
}

bool CInstance::isAnimatedInHierarchy() const
{
    for (const CInstance* walk = this; walk; walk = walk->parent)
        if (walk->animation)
            return true;
    return false;
}

// ---- transforms

void CInstance::invalidateTransform()
{
    if (!transformPending)
    {
        if (!scene)
            return;
        boxDirty = 1;
        scene->dirtyTransforms.push_back(this);
        transformPending = 1;
    }
    for (CInstance* child : children)
        child->invalidateTransform();
}

void CInstance::setActive(uint8_t on)
{
    if (on == active)
        return;
    active = on;
    invalidateTransform();
}

// Recursion brings pending ancestors up to date first, then the two matrices combine: a local
// shift of 2 under a parent shifted by 10 gives 12. The inverse, normal and object matrices are
// only flagged here.
void CInstance::updateWorldMatrix()
{
    if (parent && parent->transformPending)
        parent->updateWorldMatrix();
    worldMatrix = parent ? parent->worldMatrix * localMatrix : localMatrix;
    transformPending = 0;
    invWorldDirty = 1;
    normalDirty = 1;
    worldObjectDirty = 1;
    for (CInstance* dependent : dependents)
        dependent->boxDirty = 1;
}

const Util::CMatrix34& CInstance::getInvWorldMatrix()
{
    // Works from worldMatrix as it last stood; a transform still pending is not applied here, so
    // updateWorldMatrix has to run first.
    if (invWorldDirty)
    {
        invWorldMatrix = invertOrIdentity(worldMatrix);
        invWorldDirty = 0;
    }
    return invWorldMatrix;
}

const Util::CMatrix34& CInstance::getWorldObjectMatrix()
{
    if (worldObjectDirty)
    {
        worldObjectMatrix = worldMatrix * objectMatrix;
        worldObjectDirty = 0;
    }
    return worldObjectMatrix;
}

// Normals need the inverse transpose of the 3x3 part to stay perpendicular to a surface under
// uneven scaling: a scale of 2 along x becomes 0.5. The translation is replaced by zero because it
// has no bearing on directions.
const Util::CMatrix3& CInstance::getNormalMatrix()
{
    if (normalDirty)
    {
        normalMatrix =
            invertOrIdentity(Util::CMatrix34(getWorldObjectMatrix().m, Util::CVector())).m.transposed();
        normalDirty = 0;
    }
    return normalMatrix;
}

namespace
{
void toRows(const Util::CMatrix4& m, Util::CVector4* rows)
{
    for (int r = 0; r < 4; ++r)
        rows[r] = Util::CVector4(m(r, 0), m(r, 1), m(r, 2), m(r, 3));
}
} // namespace

void CInstance::setupWorldMatrix(CSceneRenderContext* ctx)
{
    Driver3D::IDriver* driver = ctx->driver;
    if (!driver)
        return;
    // The driver must have the world matrix before it is asked for the combined matrices below,
    // since those include it.
    driver->setWorldMatrix(worldMatrix);
    SL::CShadingContext& shading = ctx->shadingContext;
    shading.modelMatrix = worldMatrix;
    shading.invertedModelMatrix = getInvWorldMatrix();
    Util::CMatrix4 m;
    driver->getWorldViewProjMatrix(m);
    toRows(m, shading.mvpRows);
    driver->getWorldViewMatrix4(m);
    toRows(m, shading.worldViewRows);
    shading.refreshWorldMatrix();
    // Uses invWorldMatrix directly, which is current only because getInvWorldMatrix was called
    // above. The result is the viewer's position in this instance's own space.
    if (ctx->frustum)
        shading.localViewer = invWorldMatrix * ctx->frustum->volume.localMatrix.t;
}

// Projects the corners of the world box and cuts the edges that cross the near plane, so that a
// box partly behind the viewer still gets a usable rectangle. Returns false and leaves rect
// untouched when there is no driver or frustum, or when no corner lies beyond the near plane. The
// rectangle is not clamped to the screen.
bool CInstance::computeScreenRect(CSceneRenderContext* ctx, CScreenRect& rect)
{
    if (!ctx->driver || !ctx->frustum)
        return false;
    const Util::CAABBox& box = getWorldBBox();
    const Util::CMatrix34& toView = ctx->frustum->volume.getInvMatrix();
    const float nearZ = ctx->frustum->near;
    Util::CVector view[8];
    Util::CVector projected[8];
    bool front[8];
    bool anyFront = false;
    for (int i = 0; i < 8; ++i)
    {
        // The bits of i pick the corner: 4 selects max x, 2 max y and 1 max z, so corner 5 is max
        // x, min y, max z. The edge table below joins corners that differ in one bit.
        const Util::CVector corner((i & 4) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                   (i & 1) ? box.max.z : box.min.z);
        view[i] = toView * corner;
        front[i] = view[i].z > nearZ;
        if (front[i])
        {
            ctx->driver->projectPoint(view[i], projected[i]);
            anyFront = true;
        }
    }
    if (!anyFront)
        return false;
    static const int edges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {0, 4}, {1, 5},
                                     {3, 7}, {2, 6}, {4, 5}, {5, 7}, {7, 6}, {6, 4}};
    const float big = 3.4028235e38f;
    float minX = big, minY = big, maxX = -big, maxY = -big;
    auto extend = [&](const Util::CVector& p)
    {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    };
    for (const auto& edge : edges)
    {
        const int a = edge[0], b = edge[1];
        if (!front[a] && !front[b])
            continue;
        if (front[a] && front[b])
        {
            extend(projected[a]);
            extend(projected[b]);
            continue;
        }
        const int in = front[a] ? a : b;
        const int out = front[a] ? b : a;
        // One end lies beyond nearZ and the other does not, so the divisor is not zero. With nearZ
        // 1, the inner end at z 3 and the outer at z -1, t is (1 - 3) / (-1 - 3) = 0.5.
        const float t = (nearZ - view[in].z) / (view[out].z - view[in].z);
        const Util::CVector cut = view[in] + (view[out] - view[in]) * t;
        Util::CVector cutProjected;
        ctx->driver->projectPoint(Util::CVector(cut.x, cut.y, nearZ), cutProjected);
        extend(projected[in]);
        extend(cutProjected);
    }
    if (minX == big || minY == big || maxX == -big || maxY == -big)
        return false;
    // Maps -1..1 to 0..1, and rect.y then turns y over so that it grows downward: y from 0 to 1
    // becomes 0.5 to 1, giving rect.y 0 and height 0.5, the upper half.
    const float x0 = minX * 0.5f + 0.5f, x1 = maxX * 0.5f + 0.5f;
    const float y0 = minY * 0.5f + 0.5f, y1 = maxY * 0.5f + 0.5f;
    rect.x = x0;
    rect.y = 1.f - y1;
    rect.width = x1 - x0;
    rect.height = y1 - y0;
    return true;
}

// ---- stamps and time

bool CInstance::isVisibleThisFrame() const
{
    return scene && visibleStamp == scene->renderCounter;
}

void CInstance::markVisible()
{
    if (scene)
        visibleStamp = scene->renderCounter;
}

bool CInstance::hasStampA() const
{
    return scene && stampA == scene->renderCounter;
}

bool CInstance::hasStampB() const
{
    return scene && stampB == scene->renderCounter;
}

void CInstance::setStampA()
{
    if (scene)
        stampA = scene->renderCounter;
}

void CInstance::setStampB()
{
    if (scene)
        stampB = scene->renderCounter;
}

bool CInstance::isActiveAtSceneTime() const
{
    if (timeIntervals.empty() || !scene || scene->sceneTime == -1.f)
        return true;
    const float t = scene->sceneTime;
    for (const auto& interval : timeIntervals)
    {
        const float a = interval.first, b = interval.second;
        // The ends may be stored in either order and both belong to the interval: (5, 2) contains
        // 3 through the second test.
        if ((a <= t && t <= b) || (b <= t && t <= a))
            return true;
    }
    return false;
}

// ---- lights

CLightInfo* CInstance::findActiveLightLink() const
{
    for (CLightInfo* link = lightLinks; link; link = link->nextOfFirst)
        if (link->active)
            return link;
    return nullptr;
}

bool CInstance::hasLitDynamicLight(CSceneRenderContext* ctx) const
{
    if (!lightFlag1 || !scene)
        return false;
    for (CLightInfo* link = lightLinks; link; link = link->nextOfFirst)
    {
        CLight* light = link->getLight();
        if (!light->isVisibleThisFrame())
            continue;
        const int mode = light->getLightingMode(ctx);
        if (mode == 1 || mode == 2)
            return true;
    }
    return false;
}

void CInstance::clearLinkFlags()
{
    for (CLightInfo* link = lightLinks; link; link = link->nextOfFirst)
    {
        link->lightPositionComputed = 0;
        link->silhouetteComputed = 0;
    }
}

// Brings the links in line with the lights that reach the box now. linkedMark says that a light
// already had a link, seenMark that it was found this time: linked and seen is updated, seen but
// not linked gets a new link, linked but not seen loses it. An early return leaves the links alone
// and lightsDirty as it was.
void CInstance::refreshLightLinks(CSceneRenderContext* ctx)
{
    if (!receivesLight() || !isLit(ctx))
        return;
    for (CLightInfo* link = lightLinks; link; link = link->nextOfFirst)
    {
        link->getLight()->linkedMark = 1;
        link->lightPositionComputed = 0;
        link->silhouetteComputed = 0;
    }
    const Util::CAABBox box = getWorldBBox();
    static std::vector<CInstance*> candidates; // reused between calls (one thread)
    candidates.clear();
    if (scene && scene->lightLayout)
        scene->lightLayout->selectInBox(box, candidates);
    for (CInstance* candidate : candidates)
    {
        CLight* light = dynamic_cast<CLight*>(candidate);
        if (!light || !light->affectsBBox(box))
            continue;
        if (!light->linkedMark)
        {
            CLightInfo* link = new CLightInfo;
            CLightInfo::link(link, this, light, lightLinks, light->links);
            // The lookup is made on a link already joined to both sides, so the link is created
            // first and dropped again when it has no such entry and both kinds are 1.
            if (!link->findStaticLightEntry() && light->kind == 1 && kind == 1)
                CLightInfo::unlink(link);
            else
            {
                light->linksChanged = 1;
                light->onLinkAdded(link);
            }
        }
        light->seenMark = 1;
    }
    CLightInfo* next = nullptr;
    for (CLightInfo* link = lightLinks; link; link = next)
    {
        next = link->nextOfFirst;
        CLight* light = link->getLight();
        if (light->seenMark)
            light->updateLink(link);
        else
        {
            light->onLinkRemoved(link);
            CLightInfo::unlink(link);
            light->linksChanged = 1;
        }
        light->linkedMark = 0;
        light->seenMark = 0;
    }
    // A light whose new link was dropped at once is on no link: clear its
    // mark too, so that both marks are clear between refreshes.
    for (CInstance* candidate : candidates)
        if (CLight* light = dynamic_cast<CLight*>(candidate))
        {
            light->linkedMark = 0;
            light->seenMark = 0;
        }
    lightsDirty = 0;
}
} // namespace Engine
