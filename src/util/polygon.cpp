/*
 * Clips convex polygons against planes and lines, and computes centroids, bounds and inflated
 * outlines. The 3D and 2D clippers share clipConvex, which takes the signed value function as a
 * parameter and keeps the side where it is zero or positive; their in-place forms clip into a
 * temporary and swap. inflateConvexPolygon2D stands apart and rebuilds the vertices from shifted
 * edge lines.
 */
#include "util/polygon.h"

#include "util/matrix34.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace Util
{
namespace
{
// Points closer than this to the boundary are used as they are instead of being interpolated.
constexpr float kClipTolerance = 0.00001f;

// One Sutherland-Hodgman pass for any point type and any "value" function.
template <class Point, class Value>
void clipConvex(const std::vector<Point>& in, std::vector<Point>& out, Value value)
{
    // in is read after this, so out must be a different vector.
    out.clear();
    if (in.empty())
        return;
    Point p = in[0];
    float u = value(p);
    // Runs one step past the last index and wraps to point 0, so the closing edge is clipped too.
    for (size_t i = 1; i <= in.size(); ++i)
    {
        const Point& n = in[i % in.size()];
        const float g = value(n);
        if (g < 0.f)
        {
            // The edge leaves the kept side: with u = 3 and g = -1 the crossing lies 3 / 4 of the
            // way from p to n.
            if (u >= 0.f)
                out.push_back(u < kClipTolerance ? p : lerp(p, n, u / (u - g)));
        }
        else
        {
            // The edge enters the kept side: u = -1 and g = 3 give -1 / -4 = 0.25. The crossing
            // goes in before n to keep the vertex order.
            if (u < 0.f)
                out.push_back(u > -kClipTolerance ? p : lerp(p, n, u / (u - g)));
            out.push_back(n);
        }
        p = n;
        u = g;
    }
}

struct Line
{
    float a, b, c;
};
} // namespace

CVector computeCentroid(const std::vector<CVector>& points)
{
    assert(!points.empty());
    CVector sum;
    for (const CVector& p : points)
        sum += p;
    return sum * (1.f / static_cast<float>(points.size()));
}

void transformPoints(const CMatrix34& m, std::vector<CVector>& points)
{
    for (CVector& p : points)
        p = m * p;
}

void clipPolygon(const CPlane& plane, const std::vector<CVector>& in, std::vector<CVector>& out)
{
    clipConvex(in, out, [&plane](const CVector& p) { return plane.value(p); });
}

void clipPolygon(const CPlane& plane, std::vector<CVector>& polygon)
{
    std::vector<CVector> clipped;
    clipPolygon(plane, polygon, clipped);
    polygon.swap(clipped);
}

void computeBounds2D(const CVector2* points, size_t count, float& minX, float& minY, float& maxX, float& maxY)
{
    // points[0] is read unconditionally, so an empty array is not allowed.
    assert(count > 0);
    minX = maxX = points[0].x;
    minY = maxY = points[0].y;
    for (size_t i = 1; i < count; ++i)
    {
        if (points[i].x < minX)
            minX = points[i].x;
        if (points[i].y < minY)
            minY = points[i].y;
        if (points[i].x > maxX)
            maxX = points[i].x;
        if (points[i].y > maxY)
            maxY = points[i].y;
    }
}

void clipPolygon2D(const CLine2D& line, const std::vector<CVector2>& in, std::vector<CVector2>& out)
{
    clipConvex(in, out, [&line](const CVector2& p) { return line.value(p); });
}

void clipPolygon2D(const CLine2D& line, std::vector<CVector2>& polygon)
{
    std::vector<CVector2> clipped;
    clipPolygon2D(line, polygon, clipped);
    polygon.swap(clipped);
}

// Pushes each edge outwards by distance and puts each vertex where its two shifted edges meet. A
// negative distance moves the edges inwards, and either winding order works.
void inflateConvexPolygon2D(float distance, std::vector<CVector2>& polygon)
{
    assert(polygon.size() >= 3);
    const size_t n = polygon.size();
    if (n == 0)
        return;

    std::vector<Line> lines(n);
    CVector2 centroid;
    for (size_t i = 0; i < n; ++i)
    {
        const CVector2& p = polygon[i];
        const CVector2 d = polygon[(i + 1) % n] - p;
        float a = d.y, b = -d.x;
        const float length = std::sqrt(d.x * d.x + d.y * d.y);
        // Coinciding neighbours give a zero-length edge, whose line stays all zero and is handled
        // as parallel below.
        if (length != 0.f)
        {
            a /= length;
            b /= length;
        }
        lines[i] = {a, b, -(a * p.x + b * p.y)};
        centroid = centroid + p;
    }
    centroid = centroid * (1.f / static_cast<float>(n));

    for (Line& l : lines)
    {
        // The centroid lies inside a convex polygon, so a positive value means the normal points
        // inwards and the line is flipped.
        if (l.a * centroid.x + l.b * centroid.y + l.c > 0.f)
            l = {-l.a, -l.b, -l.c};
        const float length = std::sqrt(l.a * l.a + l.b * l.b);
        // For a unit normal the bracket is 1, so c drops by distance: the edge x = 1 has c = -1,
        // and distance 0.5 makes it -1.5, which is x = 1.5.
        if (length != 0.f)
            l.c -= distance * (l.a * (l.a / length) + l.b * (l.b / length));
    }

    for (size_t i = 0; i < n; ++i)
    {
        // Vertex i joins edges i - 1 and i; adding n first keeps the unsigned index from wrapping
        // at 0.
        const Line& l1 = lines[(i + n - 1) % n];
        const Line& l2 = lines[i];
        const double det = double(l2.b) * l1.a - double(l2.a) * l1.b;
        // Parallel neighbours have no single crossing, so the vertex moves along the previous
        // edge's normal instead.
        if (std::fabs(det) < 1e-14)
        {
            const float length = std::sqrt(l1.a * l1.a + l1.b * l1.b);
            if (length != 0.f)
                polygon[i] = polygon[i] + CVector2(l1.a / length, l1.b / length) * distance;
        }
        else
        {
            // Cramer's rule: shifted edges x = 1.5 and y = 1.5 have det 1 and meet at (1.5, 1.5).
            polygon[i].x = static_cast<float>((double(l2.c) * l1.b - double(l2.b) * l1.c) / det);
            polygon[i].y = static_cast<float>((double(l2.a) * l1.c - double(l2.c) * l1.a) / det);
        }
    }
}
} // namespace Util
