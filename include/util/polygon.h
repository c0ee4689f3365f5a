// Point sets and closed polygons (the last vertex connects back to the first),
// in 3-D and 2-D, and the operations on them used for portals and visibility.
#pragma once

#include "util/line2d.h"
#include "util/plane.h"
#include "util/vector.h"
#include "util/vector2.h"

#include <cstddef>
#include <vector>

namespace Util
{
class CMatrix34;

// Mean of the points; the set must not be empty.
CVector computeCentroid(const std::vector<CVector>& points);
// Transforms every point in place (m p + t).
void transformPoints(const CMatrix34& m, std::vector<CVector>& points);

// Sutherland-Hodgman clip keeping plane value >= 0; a vertex within 0.00001 of
// the plane on the outside is kept as it is instead of an intersection point.
void clipPolygon(const CPlane& plane, const std::vector<CVector>& in, std::vector<CVector>& out);
void clipPolygon(const CPlane& plane, std::vector<CVector>& polygon);

// Bounds of count >= 1 points.
void computeBounds2D(const CVector2* points, size_t count, float& minX, float& minY, float& maxX,
                     float& maxY);
// The 2-D form of clipPolygon, keeping line value >= 0.
void clipPolygon2D(const CLine2D& line, const std::vector<CVector2>& in, std::vector<CVector2>& out);
void clipPolygon2D(const CLine2D& line, std::vector<CVector2>& polygon);
// Moves every edge of a convex polygon (>= 3 vertices, either winding) outward
// by distance; a negative distance shrinks it.
void inflateConvexPolygon2D(float distance, std::vector<CVector2>& polygon);
} // namespace Util
