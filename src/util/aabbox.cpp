/*
 * Tests axis-aligned boxes against each other and against rays, and builds the union, the common
 * part and the bounds of a transformed box. The limits are inclusive, so boxes that only touch
 * still intersect. Results are built in a local box and copied last, so `out` may be one of the
 * inputs.
 */
#include "util/aabbox.h"

#include "util/matrix34.h"
#include "util/plane.h"
#include "util/ray.h"

#include <initializer_list>

namespace Util
{
bool CAABBox::intersects(const CAABBox& o) const
{
    if (o.min.x > max.x || o.max.x < min.x)
        return false;
    if (o.min.y > max.y || o.max.y < min.y)
        return false;
    if (o.min.z > max.z || o.max.z < min.z)
        return false;
    return true;
}

bool CAABBox::intersect(const CRay& ray, CVector& hit) const
{
    // Each face lies in a plane such as x = min.x. The first face that passes, in x, y, z order,
    // ends the search, and `hit` is written only then.
    CVector p;
    // x faces: the hit must lie within the y and z ranges.
    for (float x : {min.x, max.x})
        if (CPlane(1.f, 0.f, 0.f, -x).intersectRay(ray.origin, ray.direction, p) && min.y <= p.y &&
            p.y <= max.y && min.z <= p.z && p.z <= max.z)
        {
            hit = p;
            return true;
        }
    for (float y : {min.y, max.y})
        if (CPlane(0.f, 1.f, 0.f, -y).intersectRay(ray.origin, ray.direction, p) && min.x <= p.x &&
            p.x <= max.x && min.z <= p.z && p.z <= max.z)
        {
            hit = p;
            return true;
        }
    for (float z : {min.z, max.z})
        if (CPlane(0.f, 0.f, 1.f, -z).intersectRay(ray.origin, ray.direction, p) && min.x <= p.x &&
            p.x <= max.x && min.y <= p.y && p.y <= max.y)
        {
            hit = p;
            return true;
        }
    return false;
}

bool CAABBox::intersect(const CRay& ray) const
{
    CVector unused;
    return intersect(ray, unused);
}

void CAABBox::computeUnion(const CAABBox& other, CAABBox& out) const
{
    CAABBox r;
    r.min.setMin(min, other.min);
    r.max.setMax(max, other.max);
    out = r;
}

bool CAABBox::computeIntersection(const CAABBox& other, CAABBox& out) const
{
    // `out` is left untouched when the boxes are apart.
    if (!intersects(other))
        return false;
    CAABBox r;
    r.min.setMax(min, other.min);
    r.max.setMin(max, other.max);
    out = r;
    return true;
}

CAABBox CAABBox::transformed(const CMatrix34& m) const
{
    CAABBox r;
    for (int corner = 0; corner < 8; ++corner)
    {
        // Bits 0, 1 and 2 of corner choose max for x, y and z: corner 5 is (max.x, min.y, max.z).
        const CVector p =
            m * CVector(corner & 1 ? max.x : min.x, corner & 2 ? max.y : min.y, corner & 4 ? max.z : min.z);
        if (corner == 0)
            r.min = r.max = p;
        else
        {
            r.min.setMin(p);
            r.max.setMax(p);
        }
    }
    return r;
}
} // namespace Util
