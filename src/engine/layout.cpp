/*
 * Keeps a plain list of instances and answers box and frustum queries by testing them one by one,
 * skipping those that are inactive or outside their time intervals; selectInBox appends to the
 * caller's list, while selectVisible empties it first.
 */
#include "engine/layout.h"

#include "engine/frustum.h"
#include "engine/instance.h"

#include <algorithm>

namespace Engine
{
void CLinearLayout::add(CInstance* instance)
{
    instances.push_back(instance);
}

void CLinearLayout::remove(CInstance* instance)
{
    auto it = std::find(instances.begin(), instances.end(), instance);
    if (it != instances.end())
        instances.erase(it);
}

void CLinearLayout::clear()
{
    instances.clear();
}

void CLinearLayout::selectInBox(const Util::CAABBox& box, std::vector<CInstance*>& out)
{
    for (CInstance* instance : instances)
    {
        if (!instance->active || !instance->isActiveAtSceneTime())
            continue;
        if (instance->getWorldBBox().intersects(box))
            out.push_back(instance);
    }
}

void CLinearLayout::selectVisible(CFrustum& frustum, std::vector<CInstance*>& out, bool skyPass)
{
    out.clear();
    const int planeCount = int(frustum.volume.localPlanes.size());
    const int first = skyPass ? 1 : -1;
    // With six planes the sky pass asks for four starting at index 1, leaving out the first and
    // the last; max keeps the count from going negative when there are fewer than two.
    const int count = skyPass ? std::max(0, planeCount - 2) : -1;
    const auto range = frustum.volume.getPlaneRange(first, count);
    for (CInstance* instance : instances)
    {
        if (!instance->active || !instance->isActiveAtSceneTime())
            continue;
        const Util::CAABBox& box = instance->getWorldBBox();
        bool outside = false;
        // A single plane that has the box outside is enough to drop the instance, so the remaining
        // planes are not tested.
        for (const Util::CPlane* plane = range.first; plane != range.second; ++plane)
            if (CVolume::classifyBox(*plane, box) == 1)
            {
                outside = true;
                break;
            }
        if (outside)
            continue;
        out.push_back(instance);
        instance->emptyHook();
    }
}
} // namespace Engine
