/*
 * Builds view volumes from a near window and depth range, and narrows them to what is visible
 * through a polygon such as a portal. Points and planes are in view space, with the eye at the
 * origin and depth along +z; the volume's localMatrix places them outside it. Plane normals point
 * outward, plane 0 is the near or portal plane and plane 1 the far plane, and the narrowing code
 * depends on that order. Narrowing clips the polygon by the source's planes, then extends it from
 * the eye to the far plane. Code here that changes points or localPlanes calls invalidate()
 * afterwards.
 */
#include "engine/frustum.h"

#include "util/line2d.h"
#include "util/polygon.h"
#include "util/vector2.h"
#include "util/vector4.h"

#include <cmath>

namespace Engine
{
namespace
{
float dot(const Util::CPlane& p, const Util::CVector& v)
{
    return p.a * v.x + p.b * v.y + p.c * v.z;
}

Util::CPlane negated(const Util::CPlane& p)
{
    return Util::CPlane(-p.a, -p.b, -p.c, -p.d);
}
} // namespace

// The order of the points decides which way the normal faces: swapping two of them flips the
// plane. The points must not lie on one line, since the cross product then has no direction.
Util::CPlane planeFromPoints(const Util::CVector& p1, const Util::CVector& p2, const Util::CVector& p3)
{
    Util::CVector n = Util::cross(p2 - p1, p3 - p1);
    n.normalize();
    return Util::CPlane(n.x, n.y, n.z, -(n.x * p1.x + n.y * p1.y + n.z * p1.z));
}

// Treats p1 and p2 as a whole line: t is not limited, so a hit beyond either end is returned as
// well. buildPortalVolume needs this to reach a far plane behind its polygon. When the line is
// nearly parallel to the plane the result is false and out is left untouched.
bool intersectSegmentPlane(const Util::CPlane& plane, const Util::CVector& p1, const Util::CVector& p2,
                           Util::CVector& out)
{
    const Util::CVector dir = p2 - p1;
    const float denom = dot(plane, dir);
    if (std::fabs(denom) < 0.00001f)
        return false;
    // The sign of t is reversed, hence the subtraction below. For the plane z = 100, p1 at the
    // origin and p2 = (0, 0, 2), t is -100 / 2 = -50 and the hit is (0, 0, 100).
    const float t = (dot(plane, p1) + plane.d) / denom;
    out = p1 - dir * t;
    return true;
}

Util::CVector rotateByMatrix3(const Util::CVector& v, const Util::CMatrix3& m)
{
    // Same as multiplying v as a row vector by m; for a pure rotation this is the inverse
    // rotation.
    return m.transposed() * v;
}

void CFrustum::init(float l, float r, float t, float b, float n, float f)
{
    set(CFrustumValues{l, r, t, b, n, f});
}

void CFrustum::set(const CFrustumValues& v)
{
    left = v.left;
    right = v.right;
    top = v.top;
    bottom = v.bottom;
    near = v.near;
    far = v.far;
    // Scaling a near corner from the eye by far / near lands it on the far plane along the same
    // ray: near 1, far 100 and x = -1 give x = -100. near must not be zero.
    const float s = far / near;
    const Util::CVector nlt(left, top, near), nlb(left, bottom, near), nrb(right, bottom, near),
        nrt(right, top, near);
    const Util::CVector flt = nlt * s, flb = nlb * s, frb = nrb * s, frt = nrt * s;
    volume.points = {nlt, nlb, nrb, nrt, flt, flb, frb, frt};
    // The order of the three points in each call makes the normal face outward, so a point inside
    // has a negative value on all six planes.
    volume.localPlanes = {
        planeFromPoints(nlt, nrb, nlb), // near
        planeFromPoints(flt, flb, frb), // far
        planeFromPoints(flt, nrt, nlt), // top
        planeFromPoints(nrb, flb, nlb), // bottom
        planeFromPoints(nlb, flb, flt), // left
        planeFromPoints(frt, frb, nrb), // right
    };
    volume.invalidate();
}

void CFrustum::getProjectionMatrix(Util::CMatrix4& out) const
{
    const float l = left, r = right, t = top, b = bottom, n = near, f = far;
    out = Util::CMatrix4();
    out(0, 0) = 2.f * n / (r - l);
    out(0, 2) = (l + r) / (l - r);
    out(1, 1) = 2.f * n / (t - b);
    out(1, 2) = (b + t) / (b - t);
    // After division by view z, depth runs from 0 at near to 1 at far. With near 1 and far 101 the
    // two terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives (102.01 - 1.01) / 101 = 1.
    out(2, 2) = f / (f - n);
    out(2, 3) = n * f / (n - f);
    out(3, 2) = 1.f;
}

void CFrustum::reflect(const Util::CPlane& plane)
{
    Util::CMatrix34 mirror;
    mirror.setReflection(Util::CVector4(plane.a, plane.b, plane.c, plane.d));
    // The mirror acts after localMatrix, so the plane must be given in the space localMatrix leads
    // to. The local points and planes stay as they are.
    volume.setMatrix(mirror * volume.localMatrix);
}

// Expects a clipped polygon in the source's view space and its plane in planeOut. Points 0 to n-1
// are the polygon and n to 2n-1 its projection from the eye onto the far plane; planes from index
// 2 on are the sides, one per edge.
void CFrustum::buildPortalVolume(const CFrustum& source, const std::vector<Util::CVector>& polygon,
                                 Util::CPlane& planeOut)
{
    const size_t n = polygon.size();
    const Util::CVector centroid = Util::computeCentroid(polygon);
    const Util::CPlane& farPlane = source.volume.localPlanes[1];
    std::vector<Util::CVector> points(polygon);
    points.resize(2 * n);
    for (size_t i = 0; i < n; ++i)
    {
        // Starts as the polygon's own vertex, which remains in use if the ray runs parallel to the
        // far plane.
        Util::CVector hit = polygon[i];
        intersectSegmentPlane(farPlane, Util::CVector(0.f, 0.f, 0.f), polygon[i], hit);
        points[n + i] = hit;
    }
    std::vector<Util::CPlane> planes(n + 2);
    // A non-negative d puts the eye on the positive, outer side, so the volume begins behind the
    // polygon whichever way it was wound.
    planes[0] = planeOut.d < 0.f ? negated(planeOut) : planeOut; // value at the view origin is d
    planes[1] = farPlane;
    for (size_t i = 0; i < n; ++i)
    {
        Util::CPlane side = planeFromPoints(points[i], points[(i + 1) % n], points[n + i]);
        // The winding of the polygon is not known, so the centroid decides: a side that has it on
        // the positive side is flipped to face outward.
        planes[2 + i] = side.value(centroid) > 0.f ? negated(side) : side;
    }
    volume.points = points;
    volume.localPlanes = planes;
    volume.invalidate();
    volume.setMatrix(source.volume.localMatrix);
    // Comes last because planes[0] above needs the plane in view space; the caller gets it back
    // transformed by localMatrix.
    planeOut = transformPlane(planeOut, source.volume.localMatrix);
}

void CFrustum::restrictToPolygon(const CFrustum& source, std::vector<Util::CVector>& polygon,
                                 Util::CPlane& planeOut)
{
    left = source.left;
    right = source.right;
    top = source.top;
    bottom = source.bottom;
    near = source.near;
    far = source.far;
    if (polygon.size() >= 3)
        planeOut = planeFromPoints(polygon[0], polygon[1], polygon[2]);
    if (source.volume.localPlanes.empty())
    {
        volume.localPlanes.clear();
        volume.points.clear();
        volume.invalidate();
        return;
    }
    if (polygon.size() < 3)
        return;
    const std::vector<Util::CPlane>& planes = source.volume.localPlanes;
    for (size_t i = 0; i < planes.size(); ++i)
    {
        // Index 1 is the far plane, which does not cut the polygon here; it closes the new volume
        // in buildPortalVolume.
        if (i == 1)
            continue;
        // clipPolygon is given the plane negated because the volume's normals face outward and the
        // inside is to be kept. If nothing remains, the empty polygon tells the caller so, and the
        // volume keeps its earlier contents.
        Util::clipPolygon(negated(planes[i]), polygon);
        if (polygon.empty())
            return;
    }
    buildPortalVolume(source, polygon, planeOut);
}

void CFrustum::restrictToPolygonScaled(const CFrustum& source, std::vector<Util::CVector>& polygon,
                                       float factor, CRelativeRect& rect, Util::CPlane& planeOut)
{
    // Each edge is scaled about the view axis: factor 0.1 moves -1 to -1.1. The projection further
    // down still uses the source's unscaled window.
    left = source.left * (1.f + factor);
    right = source.right * (1.f + factor);
    top = source.top * (1.f + factor);
    bottom = source.bottom * (1.f + factor);
    near = source.near;
    far = source.far;
    if (polygon.size() >= 3)
        planeOut = planeFromPoints(polygon[0], polygon[1], polygon[2]);
    if (source.volume.localPlanes.empty())
    {
        volume.localPlanes.clear();
        volume.points.clear();
        volume.invalidate();
        return;
    }
    if (polygon.size() < 3)
        return;
    for (const Util::CPlane& plane : source.volume.localPlanes)
    {
        Util::clipPolygon(negated(plane), polygon);
        if (polygon.empty())
            return;
    }
    const float l = source.left, r = source.right, t = source.top, b = source.bottom, n = source.near;
    std::vector<Util::CVector2> flat(polygon.size());
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const Util::CVector& p = polygon[i];
        // Maps the source window to [-1, 1] on both axes, matching getProjectionMatrix. With a
        // window from -1 to 1 at near 1, x = 2 at z = 4 gives 0.5.
        flat[i].x = p.x / p.z * 2.f * n / (r - l) - (r + l) / (r - l);
        flat[i].y = p.y / p.z * 2.f * n / (t - b) - (b + t) / (t - b);
    }
    float minU, minV, maxU, maxV;
    // These bounds must be taken before inflating, since they limit how far the inflated polygon
    // may reach: pushing edges outward can throw a sharp corner a long way. With factor 0.1 the
    // edges move by about 0.141 and the limit is 0.2.
    Util::computeBounds2D(flat.data(), flat.size(), minU, minV, maxU, maxV);
    if (flat.size() >= 3)
        Util::inflateConvexPolygon2D(factor * 1.4142135623730951f, flat);
    const float margin = 2.f * factor;
    Util::clipPolygon2D(Util::CLine2D(1.f, 0.f, -(minU - margin)), flat); // u >= min u - 2 factor
    Util::clipPolygon2D(Util::CLine2D(-1.f, 0.f, maxU + margin), flat);   // u <= max u + 2 factor
    Util::clipPolygon2D(Util::CLine2D(0.f, 1.f, -(minV - margin)), flat); // v >= min v - 2 factor
    Util::clipPolygon2D(Util::CLine2D(0.f, -1.f, maxV + margin), flat);   // v <= max v + 2 factor
    if (flat.size() < 3)
        return;
    Util::computeBounds2D(flat.data(), flat.size(), minU, minV, maxU, maxV);
    // Converts from [-1, 1] with v upward to fractions of the source window with y downward. u
    // from -0.5 to 0.5 and v from 0 to 0.8 give x 0.25, y 0.1, width 0.5 and height 0.4. The
    // widened polygon may cross the window's edge, so values outside [0, 1] can occur.
    rect.x = (minU + 1.f) * 0.5f;
    rect.y = 0.5f - maxV * 0.5f;
    rect.width = (maxU - minU) * 0.5f;
    rect.height = (maxV - minV) * 0.5f;
    polygon.resize(flat.size());
    for (size_t i = 0; i < flat.size(); ++i)
        polygon[i] = Util::CVector(flat[i].x * (r - l) / 2.f + (r + l) / 2.f,
                                   flat[i].y * (t - b) / 2.f + (t + b) / 2.f, n);
    buildPortalVolume(source, polygon, planeOut);
}
} // namespace Engine
