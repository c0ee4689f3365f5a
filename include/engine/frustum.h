// The perspective view volume of a camera, a cube-map face or a planar-probe
// portal: six values that give the projection (view space: x right, y up,
// z forward; left, right, top and bottom are the extents of the near
// rectangle at distance near), and a CVolume holding the same volume as
// outward planes and corner points in view space, placed in the world by the
// volume's local matrix (the camera's world transform, whose inverse is the
// view matrix).
//
// Built by set: points 0-3 the near corners (left, top), (left, bottom),
// (right, bottom), (right, top); points 4-7 the same at far; planes near, far,
// top, bottom, left, right.
#pragma once

#include "engine/volume.h"
#include "util/matrix4.h"
#include "util/plane.h"
#include "util/vector.h"

#include <vector>

namespace Engine
{
// Plane through three points: normal = normalised (p2 - p1) x (p3 - p1),
// d = -normal . p1.
Util::CPlane planeFromPoints(const Util::CVector& p1, const Util::CVector& p2, const Util::CVector& p3);
// Where the line through p1 and p2 meets the plane: false when the segment is
// parallel to it (|n . (p2 - p1)| < 0.00001); otherwise out = p1 - t (p2 - p1)
// with t = (n . p1 + d) / (n . (p2 - p1)).
bool intersectSegmentPlane(const Util::CPlane& plane, const Util::CVector& p1, const Util::CVector& p2,
                           Util::CVector& out);
// Row vector times matrix.
Util::CVector rotateByMatrix3(const Util::CVector& v, const Util::CMatrix3& m);

// The six values in init's argument order.
struct CFrustumValues
{
    float left = -0.1f;
    float right = 0.1f;
    float top = 0.1f;
    float bottom = -0.1f;
    float near = 0.1f;
    float far = 1000.f;
};

// A rectangle in relative target coordinates (0 to 1, y downwards).
struct CRelativeRect
{
    float x = 0.f, y = 0.f, width = 0.f, height = 0.f;
};

class CFrustum
{
public:
    float left = -0.1f;
    float right = 0.1f;
    float top = 0.1f;
    float bottom = -0.1f;
    float near = 0.1f;
    float far = 1000.f;
    CVolume volume;

    CFrustum() = default;
    virtual ~CFrustum() = default;

    void init(float l, float r, float t, float b, float n, float f);
    // Stores the values and rebuilds the volume's points and planes.
    void set(const CFrustumValues& values);
    CFrustumValues getValues() const { return CFrustumValues{left, right, top, bottom, near, far}; }

    // Transposed (column-vector) form, as the device takes projections.
    void getProjectionMatrix(Util::CMatrix4& out) const;
    // The volume's matrix becomes the mirror (in the world plane (n, d), n of
    // unit length) of its placement.
    void reflect(const Util::CPlane& plane);

    // The frustum of `source` seen through a convex portal polygon given in the
    // source's view space. The polygon is clipped in place. `planeOut` is the
    // portal's plane, taken to world space. Nothing is left of the portal:
    // this volume keeps its previous content.
    void restrictToPolygon(const CFrustum& source, std::vector<Util::CVector>& polygon,
                           Util::CPlane& planeOut);
    // The same with the values widened by (1 + factor) and the portal widened
    // on the source's view plane; `rect` gets the screen rectangle it covers.
    void restrictToPolygonScaled(const CFrustum& source, std::vector<Util::CVector>& polygon, float factor,
                                 CRelativeRect& rect, Util::CPlane& planeOut);

private:
    // Steps shared by both portal forms, after clipping.
    void buildPortalVolume(const CFrustum& source, const std::vector<Util::CVector>& polygon,
                           Util::CPlane& planeOut);
};
} // namespace Engine
