/*
 * Keeps the bounding planes of a volume in world space and tests boxes against them. Moving the
 * volume invalidates derived data, and the next getPlanes call rebuilds the world planes from the
 * local ones; box tests go through getPlaneRange and so always see current planes. A positive
 * plane value means outside.
 */
#include "engine/volume.h"

#include "driver3d/driver.h"
#include "driver3d/util3d.h"

#include <algorithm>

namespace Engine
{
Util::CPlane transformPlane(const Util::CPlane& plane, const Util::CMatrix34& m)
{
    // Exact for a rotation plus translation, where the normal only turns. Moving the plane (0, 0,
    // 1, -5) by 2 along z gives d = -5 - 2 = -7, which is the plane z = 7.
    const Util::CVector n = m.m * Util::CVector(plane.a, plane.b, plane.c);
    return Util::CPlane(n.x, n.y, n.z, plane.d - (n.x * m.t.x + n.y * m.t.y + n.z * m.t.z));
}

void CVolume::setMatrix(const Util::CMatrix34& m)
{
    // Comes before the base call because that one notifies listeners, which may ask for the planes
    // straight away.
    invalidate();
    CTransformable::setMatrix(m);
}

void CVolume::computeWorldBBox(Util::CAABBox& box)
{
    if (points.empty())
    {
        // With no points the box is inverted, min above max, so merging any point into it yields
        // just that point.
        box.min = Util::CVector(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
        box.max = Util::CVector(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
        return;
    }
    box.min = box.max = points[0];
    for (const Util::CVector& p : points)
    {
        box.min.setMin(p);
        box.max.setMax(p);
    }
}

void CVolume::rebuildPlanes()
{
    worldPlanes.resize(localPlanes.size());
    for (size_t i = 0; i < localPlanes.size(); ++i)
        worldPlanes[i] = transformPlane(localPlanes[i], localMatrix);
    planesDirty = 0;
}

const std::vector<Util::CPlane>& CVolume::getPlanes()
{
    if (planesDirty)
        rebuildPlanes();
    return worldPlanes;
}

std::pair<const Util::CPlane*, const Util::CPlane*> CVolume::getPlaneRange(int first, int count)
{
    const std::vector<Util::CPlane>& planes = getPlanes();
    const Util::CPlane* begin = planes.data();
    const size_t size = planes.size();
    // A negative first selects all planes whatever the count, and a negative count runs to the
    // end. With 6 planes, first 4 and count 5 give the range 4 to 6, end excluded. The pointers
    // hold until the planes are next rebuilt.
    size_t from = first < 0 ? 0 : std::min(size, size_t(first));
    size_t to = first < 0 || count < 0 ? size : std::min(size, from + size_t(count));
    return std::make_pair(begin + from, begin + to);
}

bool CVolume::intersectsBox(const Util::CAABBox& box, int first, int count)
{
    const auto range = getPlaneRange(first, count);
    // One plane with the whole box outside is enough to reject. A box near a corner may be outside
    // without any single plane showing it, so true means only that it may intersect.
    for (const Util::CPlane* plane = range.first; plane != range.second; ++plane)
        if (classifyBox(*plane, box) == 1)
            return false;
    return true;
}

int CVolume::classifyBox(const Util::CPlane& plane, const Util::CAABBox& box)
{
    bool anyOut = false;
    bool anyIn = false;
    for (int i = 0; i < 8; ++i)
    {
        const Util::CVector corner((i & 4) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                   (i & 1) ? box.max.z : box.min.z);
        // A corner exactly on the plane counts as inside. The result is 1 when all corners are
        // outside, -1 when all are inside and 0 when the plane cuts the box.
        if (plane.value(corner) > 0.f)
            anyOut = true;
        else
            anyIn = true;
        if (anyOut && anyIn)
            return 0;
    }
    return anyOut ? 1 : -1;
}

void CVolume::drawEdges(Driver3D::IDriver* driver, Util::CRGBA colour)
{
    // Two planes are the end caps and the rest are sides. Six planes give 4 sides, need 8 points,
    // one ring of 4 after the other, and draw 12 lines.
    const size_t sides = localPlanes.size() >= 2 ? localPlanes.size() - 2 : 0;
    if (!driver || sides == 0 || points.size() < 2 * sides)
        return;
    driver->setWorldMatrix(localMatrix);
    CUtil3D* util = driver->getUtil3D();
    if (!util)
        return;
    for (size_t i = 0; i < sides; ++i)
    {
        const size_t next = (i + 1) % sides;
        util->drawLine(points[i], points[next], colour);
        util->drawLine(points[sides + i], points[sides + next], colour);
        util->drawLine(points[i], points[sides + i], colour);
    }
}
} // namespace Engine
