// Planes, rays, boxes and polygon clipping and offsetting.
#include "util/aabbox.h"
#include "util/bounding_box.h"
#include "util/matrix34.h"
#include "util/plane.h"
#include "util/polygon.h"
#include "util/ray.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Util;

namespace
{
// Absolute tolerance per component. The rotations below use a rounded half pi, so their results
// are close but not exact.
constexpr float kEps = 1e-5f;

void expectNear(const CVector& a, const CVector& b, float eps = kEps)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

const CAABBox kUnit(CVector(0, 0, 0), CVector(1, 1, 1));
// Outputs are preset to this value, which no expected result equals, so a case that must fail can
// also show that nothing was written.
const CVector kUntouched(-99, -99, -99);
} // namespace

TEST(Plane, RayIntersection)
{
    const CPlane ground(0, 1, 0, -2); // y = 2
    // The direction need not have unit length: from (0, 0, 0) along (2, 4, 0) the plane is met at
    // t = 2 / 4 = 0.5, which gives (1, 2, 0). A start on the plane is a hit at t = 0, but a
    // direction parallel to the plane is a miss even when the start lies inside it.
    struct Case
    {
        const char* what;
        CVector origin, dir;
        bool hits;
        CVector at;
    } cases[] = {
        {"straight down", {1, 5, 3}, {0, -1, 0}, true, {1, 2, 3}},
        {"slanted, long direction", {0, 0, 0}, {2, 4, 0}, true, {1, 2, 0}},
        {"starting on the plane", {4, 2, 4}, {0, 1, 0}, true, {4, 2, 4}},
        {"pointing away", {1, 5, 3}, {0, 1, 0}, false, {}},
        {"parallel above", {1, 5, 3}, {1, 0, 0}, false, {}},
        {"parallel inside the plane", {1, 2, 3}, {1, 0, 1}, false, {}},
    };
    for (const Case& c : cases)
    {
        // Reset for each case, so that a point left by an earlier hit cannot stand in for an
        // output that was not written.
        CVector hit = kUntouched;
        EXPECT_EQ(ground.intersectRay(c.origin, c.dir, hit), c.hits) << c.what;
        if (c.hits)
            expectNear(hit, c.at);
        else
            EXPECT_EQ(hit, kUntouched) << c.what;
    }
}

TEST(AABBox, BoxAgainstBox)
{
    // Boxes are closed: sharing the single corner (1, 1, 1) counts as meeting, while a gap of 0.01
    // on one axis is enough to keep them apart.
    struct Case
    {
        CAABBox other;
        bool meets;
    } cases[] = {
        {{{1, 1, 1}, {2, 2, 2}}, true},                   // touching corner
        {{{0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}}, true}, // inside
        {{{-1, -1, -1}, {3, 3, 3}}, true},                // around
        {{{1.01f, 0, 0}, {2, 1, 1}}, false},              // apart on x
        {{{0, -2, 0}, {1, -0.01f, 1}}, false},            // below on y
        {{{0, 0, 1.5f}, {1, 1, 2}}, false},               // apart on z
    };
    for (const Case& c : cases)
    {
        // Asked both ways round, because the answer must not depend on which box is the receiver.
        EXPECT_EQ(kUnit.intersects(c.other), c.meets);
        EXPECT_EQ(c.other.intersects(kUnit), c.meets);
        CAABBox out(kUntouched, kUntouched);
        EXPECT_EQ(kUnit.computeIntersection(c.other, out), c.meets);
        if (!c.meets)
        {
            // When the boxes do not meet, the output must keep what the caller had in it.
            EXPECT_EQ(out, CAABBox(kUntouched, kUntouched));
        }
    }

    // Boxes that share only a corner still return true, with a box of zero size whose min and max
    // are both that corner.
    CAABBox flat;
    ASSERT_TRUE(kUnit.computeIntersection(CAABBox(CVector(1, 1, 1), CVector(2, 2, 2)), flat));
    EXPECT_EQ(flat, CAABBox(CVector(1, 1, 1), CVector(1, 1, 1)));
    CAABBox part;
    // Each axis takes the larger min and the smaller max: on y that is max(0, -1) = 0 and min(1,
    // 0.5) = 0.5.
    ASSERT_TRUE(kUnit.computeIntersection(CAABBox(CVector(0.5f, -1, 0.25f), CVector(3, 0.5f, 0.75f)), part));
    EXPECT_EQ(part, CAABBox(CVector(0.5f, 0, 0.25f), CVector(1, 0.5f, 0.75f)));

    CAABBox u;
    // The union does the opposite, the smaller min and the larger max: on y it runs from min(0,
    // 0.5) = 0 to max(1, 3) = 3.
    kUnit.computeUnion(CAABBox(CVector(-1, 0.5f, 0.5f), CVector(0.5f, 3, 0.5f)), u);
    EXPECT_EQ(u, CAABBox(CVector(-1, 0, 0), CVector(1, 3, 1)));
}

TEST(AABBox, RayUsesTheFirstAcceptedFaceInOrder)
{
    // A face is accepted when its t is positive and the point on it lies within the box, edges
    // included. From inside along +x the min-x face has t = -0.5 and is passed over, so the max-x
    // face at t = 0.5 gives (1, 0.5, 0.5). Callers therefore get a point on the box, not
    // necessarily the nearest one.
    struct Case
    {
        const char* what;
        CRay ray;
        bool hits;
        CVector at;
    } cases[] = {
        {"from -x along +x", {{-5, 0.5f, 0.5f}, {1, 0, 0}}, true, {0, 0.5f, 0.5f}},
        // The min-x face is tried first and its t is positive, though max x is nearer.
        {"from +x along -x", {{5, 0.5f, 0.5f}, {-1, 0, 0}}, true, {0, 0.5f, 0.5f}},
        {"from above, down", {{0.25f, 4, 0.75f}, {0, -1, 0}}, true, {0.25f, 0, 0.75f}},
        {"from +z along -z", {{0.5f, 0.5f, 9}, {0, 0, -1}}, true, {0.5f, 0.5f, 0}},
        {"edge counts", {{-1, 1, 1}, {1, 0, 0}}, true, {0, 1, 1}},
        {"from inside", {{0.5f, 0.5f, 0.5f}, {1, 0, 0}}, true, {1, 0.5f, 0.5f}},
        {"misses beside", {{-5, 1.5f, 0.5f}, {1, 0, 0}}, false, {}},
        {"points away", {{-5, 0.5f, 0.5f}, {-1, 0, 0}}, false, {}},
        {"diagonal miss", {{2, 2, 0.5f}, {1, -1, 0}}, false, {}},
    };
    for (const Case& c : cases)
    {
        CVector hit = kUntouched;
        EXPECT_EQ(kUnit.intersect(c.ray, hit), c.hits) << c.what;
        // The overload without an output point must agree with the one that has it.
        EXPECT_EQ(kUnit.intersect(c.ray), c.hits) << c.what;
        if (c.hits)
            expectNear(hit, c.at);
        else
            EXPECT_EQ(hit, kUntouched) << c.what;
    }
}

TEST(AABBox, TransformedHoldsTheEightCorners)
{
    // A quarter turn about z maps (x, y, z) to (-y, x, z), and 10 is then added to x. The box's y
    // range 0..1 becomes x = 9..10, and its x range 0..2 becomes y = 0..2.
    const CMatrix34 m(zRotation3(1.5707963f), CVector(10, 0, 0));
    const CAABBox box(CVector(0, 0, 0), CVector(2, 1, 3));
    const CAABBox r = box.transformed(m);
    expectNear(r.min, CVector(9, 0, 0));
    expectNear(r.max, CVector(10, 2, 3));

    // A negative scale swaps the ends of an axis: x = 0..2 becomes 0..-2, so min and max must be
    // found anew from the moved corners. Transforming just the two stored corners would give min.x
    // = 0 and max.x = -2.
    const CMatrix34 mirror(CMatrix3(CVector(-1, 0, 0), CVector(0, 2, 0), CVector(0, 0, 1)), CVector());
    EXPECT_EQ(box.transformed(mirror), CAABBox(CVector(-2, 0, 0), CVector(0, 2, 3)));
}

TEST(BoundingBox, MergeCopiesIntoEmptyThenUnites)
{
    CBoundingBox bb;
    EXPECT_TRUE(bb.empty);
    const CAABBox a(CVector(1, 1, 1), CVector(2, 2, 2));
    // The source is also the output here, so merging has to work in place.
    bb.merge(a, bb);
    EXPECT_FALSE(bb.empty);
    EXPECT_EQ(bb.box, a) << "an empty box does not keep its zero corner";

    CBoundingBox out;
    // With a box already present the two are united per axis: x starts at min(1, -1) = -1 and z
    // ends at max(2, 5) = 5.
    bb.merge(CAABBox(CVector(-1, 1.5f, 1.5f), CVector(0, 1.5f, 5)), out);
    EXPECT_FALSE(out.empty);
    EXPECT_EQ(out.box, CAABBox(CVector(-1, 1, 1), CVector(2, 2, 5)));
    EXPECT_EQ(bb.box, a) << "the merged-from box is only read";
}

TEST(Ray, MovedByATransform)
{
    const CMatrix34 m(zRotation3(1.5707963f), CVector(0, 0, 5));
    // The origin (1, 0, 0) turns to (0, 1, 0) and is then moved to (0, 1, 5). The direction keeps
    // its length of 2; it is not normalised.
    const CRay r = m * CRay(CVector(1, 0, 0), CVector(2, 0, 0));
    expectNear(r.origin, CVector(0, 1, 5));
    expectNear(r.direction, CVector(0, 2, 0)); // directions ignore the translation
}

TEST(Polygon, CentroidAndTransformPoints)
{
    std::vector<CVector> pts = {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 6}};
    // The centroid is the mean of the vertices: x = 4 / 4 = 1, y = 8 / 4 = 2, z = 6 / 4 = 1.5.
    expectNear(computeCentroid(pts), CVector(1, 2, 1.5f));
    // Doubles x and then adds 1 to z, overwriting the points: (2, 4, 0) becomes (4, 4, 1).
    transformPoints(
        CMatrix34(CMatrix3(CVector(2, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), CVector(0, 0, 1)), pts);
    EXPECT_EQ(pts[2], CVector(4, 4, 1));
    EXPECT_EQ(pts[3], CVector(0, 4, 7));
}

TEST(Polygon, ClipAgainstPlane)
{
    const std::vector<CVector> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The side where the plane's value is zero or more is kept. Each edge adds its end point, so
    // an uncut square comes back starting at its second vertex. An edge that enters adds the
    // intersection before its end point, and one that leaves adds the intersection alone. For the
    // cut corner, (1, 1) has the value -1 - 1 + 1.5 = -0.5 and is replaced by (1, 0.5) and (0.5,
    // 1).
    struct Case
    {
        const char* what;
        CPlane plane;
        std::vector<CVector> want;
    } cases[] = {
        {"keeps x >= 0.5", {1, 0, 0, -0.5f}, {{0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1, 0}}},
        {"everything kept", {0, 0, 1, 1}, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"everything cut", {0, 0, 1, -1}, {}},
        {"a corner cut", {-1, -1, 0, 1.5f}, {{1, 0, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        // Starts with a leftover vertex, because clipping must replace the output's contents and
        // not append to them.
        std::vector<CVector> out = {{7, 7, 7}};
        clipPolygon(c.plane, square, out);
        ASSERT_EQ(out.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < out.size(); ++i)
            expectNear(out[i], c.want[i]);

        // The in-place overload must give the same vertices in the same order, compared exactly.
        std::vector<CVector> inPlace = square;
        clipPolygon(c.plane, inPlace);
        EXPECT_EQ(inPlace, out) << c.what;
    }

    std::vector<CVector> none;
    clipPolygon(CPlane(1, 0, 0, 0), none);
    EXPECT_TRUE(none.empty());
}

TEST(Polygon, VerticesWithinToleranceAreKept)
{
    // The plane x = 0.000005 leaves vertex (0, 0) just outside. Entering the
    // plane from it outputs the vertex itself; the edge coming back to it still
    // gets a computed intersection point.
    const std::vector<CVector> tri = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    std::vector<CVector> out;
    clipPolygon(CPlane(1, 0, 0, -0.000005f), tri, out);
    // Four vertices come from three: the first and the last are only about 0.000005 apart, so
    // users of the result must cope with nearly coinciding neighbours.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], CVector(0, 0, 0)) << "near vertex output unchanged";
    EXPECT_EQ(out[1], CVector(1, 0, 0));
    EXPECT_EQ(out[2], CVector(1, 1, 0));
    EXPECT_NE(out[3], CVector(0, 0, 0));
    EXPECT_NEAR(out[3].x, 0.000005f, 1e-7f);

    // A vertex just inside the plane, left towards the outside, is output itself.
    std::vector<CVector> in;
    clipPolygon(CPlane(-1, 0, 0, 0.000005f), tri, in); // keeps x <= 0.000005
    // The first edge leaves and adds (0, 0) itself, the second lies wholly outside, and the third
    // enters, adding its intersection and then (0, 0) again.
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0], CVector(0, 0, 0)) << "not the intersection on edge (0,0)-(1,0)";
    EXPECT_NEAR(in[1].x, 0.000005f, 1e-7f);
    EXPECT_EQ(in[2], CVector(0, 0, 0));

    // Further out than the tolerance: real intersection points.
    clipPolygon(CPlane(1, 0, 0, -0.25f), tri, out);
    // Vertex (0, 0) is now 0.25 outside, so both edges that touch it are cut at x = 0.25.
    ASSERT_EQ(out.size(), 4u);
    expectNear(out[0], CVector(0.25f, 0, 0));
    expectNear(out[3], CVector(0.25f, 0.25f, 0));
}

TEST(Polygon2D, ClipBoundsAndInflate)
{
    const std::vector<CVector2> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<CVector2> half = square;
    // Keeps x >= 0.5, with the same vertex order as the 3D clip.
    clipPolygon2D(CLine2D(1, 0, -0.5f), half);
    const std::vector<CVector2> want = {{0.5f, 0}, {1, 0}, {1, 1}, {0.5f, 1}};
    EXPECT_EQ(half, want);
    std::vector<CVector2> out;
    clipPolygon2D(CLine2D(1, 0, -0.5f), square, out);
    EXPECT_EQ(out, want);

    const CVector2 pts[] = {{3, -1}, {-2, 4}, {0, 0}, {5, 2}};
    float minX, minY, maxX, maxY;
    computeBounds2D(pts, 4, minX, minY, maxX, maxY);
    EXPECT_EQ(minX, -2.f);
    EXPECT_EQ(minY, -1.f);
    EXPECT_EQ(maxX, 5.f);
    EXPECT_EQ(maxY, 4.f);
    // A single point is both minimum and maximum. The expected maxY of -1 shows that the bounds
    // start from the first point and not from zero.
    computeBounds2D(pts, 1, minX, minY, maxX, maxY);
    EXPECT_EQ(minX, 3.f);
    EXPECT_EQ(maxY, -1.f);
}

TEST(Polygon2D, InflateEitherWinding)
{
    // A positive distance grows the polygon and a negative one shrinks it, whichever way it winds.
    // Every edge moves by the distance, so the corner (0, 0) moves by 0.5 on both axes, and the 4
    // by 2 rectangle shrinks to 3 by 1.
    struct Case
    {
        std::vector<CVector2> polygon;
        float distance;
        std::vector<CVector2> want;
    } cases[] = {
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         0.5f,
         {{-0.5f, -0.5f}, {1.5f, -0.5f}, {1.5f, 1.5f}, {-0.5f, 1.5f}}},
        {{{0, 0}, {0, 1}, {1, 1}, {1, 0}},
         0.5f,
         {{-0.5f, -0.5f}, {-0.5f, 1.5f}, {1.5f, 1.5f}, {1.5f, -0.5f}}},
        {{{0, 0}, {4, 0}, {4, 2}, {0, 2}}, -0.5f, {{0.5f, 0.5f}, {3.5f, 0.5f}, {3.5f, 1.5f}, {0.5f, 1.5f}}},
        // A collinear vertex (parallel neighbouring edges) moves along the normal.
        {{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, 1.f, {{-1, -1}, {1, -1}, {3, -1}, {3, 3}, {-1, 3}}},
    };
    for (const Case& c : cases)
    {
        std::vector<CVector2> p = c.polygon;
        inflateConvexPolygon2D(c.distance, p);
        // Vertices are moved in place; none is added or dropped, and their order stays.
        ASSERT_EQ(p.size(), c.want.size());
        for (size_t i = 0; i < p.size(); ++i)
        {
            EXPECT_NEAR(p[i].x, c.want[i].x, kEps) << i;
            EXPECT_NEAR(p[i].y, c.want[i].y, kEps) << i;
        }
    }
}
