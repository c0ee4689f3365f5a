// Volumes, frustums and the plane functions.
#include "engine/frustum.h"
#include "engine/volume.h"

#include "util/matrix4.h"

#include "engine_test_util.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Engine;
using Util::CAABBox;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CPlane;
using Util::CVector;

TEST(Frustum, DefaultProjection)
{
    CFrustum frustum;
    EXPECT_EQ(frustum.left, -0.1f);
    EXPECT_EQ(frustum.far, 1000.f);
    Util::CMatrix4 p;
    frustum.getProjectionMatrix(p);
    // 2 near / (right - left) = 0.2 / 0.2 = 1.
    EXPECT_FLOAT_EQ(p(0, 0), 1.f);
    EXPECT_FLOAT_EQ(p(1, 1), 1.f);
    EXPECT_FLOAT_EQ(p(0, 2), 0.f);
    // With the next term this maps the near depth to 0 and the far depth to 1: at z = 1000 the sum
    // is 1000, which is then divided by w = 1000.
    EXPECT_FLOAT_EQ(p(2, 2), 1000.f / 999.9f);
    EXPECT_FLOAT_EQ(p(2, 3), 0.1f * 1000.f / (0.1f - 1000.f));
    // The view z goes into w unchanged, so the view looks along +z.
    EXPECT_FLOAT_EQ(p(3, 2), 1.f);
    EXPECT_FLOAT_EQ(p(3, 3), 0.f);
    // The default window has numbers but no planes; those come with init.
    EXPECT_TRUE(frustum.volume.isEmpty());
}

TEST(Frustum, SetBuildsOutwardPlanes)
{
    CFrustum frustum;
    // The arguments run left, right, top, bottom, near, far.
    frustum.init(-1.f, 2.f, 1.5f, -0.5f, 1.f, 100.f);
    ASSERT_EQ(frustum.volume.localPlanes.size(), 6u);
    ASSERT_EQ(frustum.volume.points.size(), 8u);
    EXPECT_EQ(frustum.volume.points[0], CVector(-1.f, 1.5f, 1.f));
    EXPECT_EQ(frustum.volume.points[2], CVector(2.f, -0.5f, 1.f));
    // Points 0 to 3 are the near corners and 4 to 7 the far ones in the same order. A far corner
    // is the near one times far / near, here (2, 1.5, 1) * 100.
    EXPECT_EQ(frustum.volume.points[7], CVector(200.f, 150.f, 100.f));
    const CVector inside(0.5f, 0.5f, 10.f);
    // One point just beyond each plane: near, far, top, bottom, left, right.
    const CVector beyond[6] = {CVector(0.5f, 0.5f, 0.5f), CVector(0.5f, 0.5f, 101.f),
                               CVector(0.f, 16.f, 10.f),  CVector(0.f, -6.f, 10.f),
                               CVector(-11.f, 0.f, 10.f), CVector(21.f, 0.f, 10.f)};
    const std::vector<CPlane>& planes = frustum.volume.getPlanes();
    // At depth 10 the window is ten times its near size: x from -10 to 20 and y from -5 to 15.
    // Each point in beyond misses its own limit by 1, and the near and far points miss theirs by
    // 0.5 and 1.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_LE(planes[i].value(inside), 0.f) << "plane " << i;
        EXPECT_GT(planes[i].value(beyond[i]), 0.f) << "plane " << i;
    }
}

TEST(Volume, ClassifyBox)
{
    const CPlane plane(1.f, 0.f, 0.f, -1.f); // outside: x > 1
    struct Case
    {
        CAABBox box;
        int expected;
    } cases[] = {
        {CAABBox(CVector(-2, -1, -1), CVector(0, 1, 1)), -1}, // inside
        {CAABBox(CVector(2, -1, -1), CVector(3, 1, 1)), 1},   // outside
        {CAABBox(CVector(0, -1, -1), CVector(2, 1, 1)), 0},   // straddles
        {CAABBox(CVector(1, -1, -1), CVector(3, 1, 1)), 0},   // touches the plane: not rejected
        {CAABBox(CVector(-1, -1, -1), CVector(1, 1, 1)), -1}, // reaches it from inside
    };
    // The plane's value here is x - 1. A box is outside only if its smallest value is above 0, and
    // inside if its largest is not. The box from 1 to 3 has values 0 to 2 and gives 0; the one
    // from -1 to 1 has -2 to 0 and gives -1.
    for (const Case& c : cases)
        EXPECT_EQ(CVolume::classifyBox(plane, c.box), c.expected) << c.box.min.x << " " << c.box.max.x;

    CVolume empty;
    // Without planes nothing can reject the box, so an empty volume lets everything through.
    EXPECT_TRUE(empty.intersectsBox(CAABBox(CVector(5, 5, 5), CVector(6, 6, 6))));
}

TEST(Volume, PlanesFollowTheMatrixAndRebuildOnce)
{
    CVolume volume;
    volume.localPlanes = {CPlane(0.f, 0.f, -1.f, 1.f)}; // outside: z < 1
    // The planes were written straight into the member, so the volume has to be told that its
    // derived planes are stale.
    volume.invalidate();
    CMatrix34 move(CMatrix3(CVector(1, 0, 0), CVector(0, 0, -1), CVector(0, 1, 0)), CVector(0, 0, 5));
    volume.setMatrix(move); // columns (1 0 0), (0 0 -1), (0 1 0), then 5 along z
    const std::vector<CPlane>& planes = volume.getPlanes();
    ASSERT_EQ(planes.size(), 1u);
    // The volume must give the same plane as the free function applied to the local plane and the
    // matrix.
    const CPlane expected = transformPlane(CPlane(0.f, 0.f, -1.f, 1.f), move);
    // n' = m n = -(third column) = (0, -1, 0); d' = 1 - n' . t = 1.
    EXPECT_NEAR(planes[0].a, 0.f, 1e-6f);
    EXPECT_NEAR(planes[0].b, -1.f, 1e-6f);
    EXPECT_NEAR(planes[0].c, 0.f, 1e-6f);
    EXPECT_NEAR(planes[0].d, 1.f, 1e-6f);
    EXPECT_EQ(planes[0].b, expected.b);
    // The rebuild in getPlanes clears the mark that setMatrix and invalidate set.
    EXPECT_EQ(volume.planesDirty, 0);
    // A second call rebuilds nothing: a change behind its back stays unseen.
    volume.localPlanes[0] = CPlane(1.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(volume.getPlanes()[0].b, planes[0].b);
}

TEST(Volume, PlaneRangeAndBoxTest)
{
    CVolume volume;
    for (int i = 0; i < 5; ++i)
        volume.localPlanes.push_back(CPlane(float(i), 0.f, 0.f, 0.f));
    volume.invalidate();
    // The arguments are a start and a count, and the result is a half-open range. A count of -1
    // runs to the end (5 - 2 = 3), a start of -1 yields all five planes, and a count that is too
    // large is cut, so start 4 with count 9 leaves one.
    auto range = volume.getPlaneRange(2, -1);
    ASSERT_EQ(range.second - range.first, 3);
    EXPECT_EQ(range.first->a, 2.f);
    range = volume.getPlaneRange(-1, 2);
    EXPECT_EQ(range.second - range.first, 5);
    range = volume.getPlaneRange(1, 2);
    EXPECT_EQ(range.second - range.first, 2);
    range = volume.getPlaneRange(4, 9);
    EXPECT_EQ(range.second - range.first, 1);

    // A box with x > 0 is outside every plane with a > 0; only plane 0 keeps it.
    const CAABBox box(CVector(1, 0, 0), CVector(2, 1, 1));
    // Plane 1 has the value x, at least 1 over the whole box, and one such plane is enough to
    // reject it.
    EXPECT_FALSE(volume.intersectsBox(box));
    // Only plane 0 is tested here. Its normal is zero, so its value is 0 everywhere, and 0 does
    // not reject.
    EXPECT_TRUE(volume.intersectsBox(box, 0, 1));
}

TEST(Volume, WorldBoxOfPoints)
{
    CVolume volume;
    CAABBox box;
    volume.computeWorldBBox(box);
    // Without points the box comes back empty, so that it meets not even a huge box.
    EXPECT_FALSE(box.intersects(CAABBox(CVector(-1e30f, -1e30f, -1e30f), CVector(1e30f, 1e30f, 1e30f))));
    volume.points = {CVector(1, -2, 3), CVector(-1, 5, 0)};
    volume.computeWorldBBox(box);
    // Minimum and maximum are taken per axis, so a corner of the box need not be one of the
    // points.
    EXPECT_EQ(box, CAABBox(CVector(-1, -2, 0), CVector(1, 5, 3)));
}

TEST(PlaneFunctions, SegmentAndPlane)
{
    // The normal is (p2 - p1) x (p3 - p1) = (1, 0, 0) x (0, 1, 0) = (0, 0, 1), which makes d = -2
    // for z = 2. Swapping two points would flip both signs.
    const CPlane plane = planeFromPoints(CVector(0, 0, 2), CVector(1, 0, 2), CVector(0, 1, 2));
    EXPECT_FLOAT_EQ(plane.c, 1.f);
    EXPECT_FLOAT_EQ(plane.d, -2.f);
    CVector hit(9, 9, 9);
    // The segment is almost parallel to the plane. On false the output keeps its old value, which
    // the nines make visible.
    EXPECT_FALSE(intersectSegmentPlane(plane, CVector(0, 0, 0), CVector(1, 1, 0.000001f), hit));
    EXPECT_EQ(hit, CVector(9, 9, 9));
    // out = p1 - t (p2 - p1), t = (n . p1 + d) / (n . (p2 - p1)).
    ASSERT_TRUE(intersectSegmentPlane(plane, CVector(1, 1, 0), CVector(1, 1, 4), hit));
    EXPECT_FLOAT_EQ(hit.z, 2.f);
    // The matrix is built from columns, so row 0 is (0, 2, 0). The product the other way round
    // would give column 0, (0, 1, 0).
    const CVector rotated =
        rotateByMatrix3(CVector(1, 0, 0), CMatrix3(CVector(0, 1, 0), CVector(2, 0, 0), CVector(0, 0, 1)));
    EXPECT_EQ(rotated, CVector(0, 2, 0)); // row vector times matrix: row 0
}

TEST(Frustum, PortalThroughASquare)
{
    CFrustum camera;
    camera.init(-1.f, 1.f, 1.f, -1.f, 1.f, 100.f);
    camera.volume.setMatrix(
        CMatrix34(CMatrix3(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), CVector(0, 0, -3)));
    std::vector<CVector> square = {CVector(-1, -1, 5), CVector(1, -1, 5), CVector(1, 1, 5),
                                   CVector(-1, 1, 5)};
    CFrustum portal;
    CPlane plane;
    // The polygon is given in the camera's own space, and only the plane that comes out is in
    // world space. At depth 5 the camera sees from -5 to 5, so the square is not clipped and n
    // stays 4.
    portal.restrictToPolygon(camera, square, plane);
    ASSERT_EQ(portal.volume.localPlanes.size(), 6u); // n + 2
    ASSERT_EQ(portal.volume.points.size(), 8u);
    const CPlane& front = portal.volume.localPlanes[0];
    EXPECT_GT(front.value(CVector(0, 0, 0)), 0.f); // the viewer is outside plane 0
    // Inside: through the middle of the square, beyond it; outside: beside it.
    const CVector inside(0, 0, 20), beside(3, 0, 10);
    bool allInside = true;
    bool anyOutside = false;
    // A point is inside only if no plane has a positive value for it, while one positive value
    // already puts it outside.
    for (const CPlane& p : portal.volume.localPlanes)
    {
        allInside = allInside && p.value(inside) <= 0.f;
        anyOutside = anyOutside || p.value(beside) > 0.f;
    }
    EXPECT_TRUE(allInside);
    EXPECT_TRUE(anyOutside);
    for (int i = 4; i < 8; ++i) // far points on the far plane, on the rays through the corners
    {
        EXPECT_NEAR(portal.volume.points[i].z, 100.f, 1e-3f);
        EXPECT_NEAR(std::fabs(portal.volume.points[i].x), 20.f, 1e-3f);
        // The far points are the square's corners scaled by 100 / 5 = 20.
        EXPECT_NEAR(portal.volume.points[i].x, portal.volume.points[i - 4].x * 20.f, 1e-3f);
    }
    // The plane out is in world space (moved by -3 along z: z = 2).
    EXPECT_NEAR(std::fabs(plane.c), 1.f, 1e-6f);
    // Dividing by c removes the sign, so the check holds whichever way the plane faces.
    EXPECT_NEAR(plane.d / plane.c, -2.f, 1e-5f);
    EXPECT_EQ(portal.volume.localMatrix.t, CVector(0, 0, -3));

    // Scaled: the rectangle covers the square's projection, widened.
    std::vector<CVector> square2 = {CVector(-1, -1, 5), CVector(1, -1, 5), CVector(1, 1, 5),
                                    CVector(-1, 1, 5)};
    // The call takes the polygon by reference and may clip it, so every call gets its own copy.
    CFrustum scaled;
    CRelativeRect rect;
    scaled.restrictToPolygonScaled(camera, square2, 0.f, rect, plane);
    // u and v of the square: +-0.2; x = 0.4, y = 0.4, width = height = 0.2.
    EXPECT_NEAR(rect.x, 0.4f, 1e-5f);
    EXPECT_NEAR(rect.y, 0.4f, 1e-5f);
    EXPECT_NEAR(rect.width, 0.2f, 1e-5f);
    EXPECT_NEAR(rect.height, 0.2f, 1e-5f);
    EXPECT_EQ(scaled.left, -1.f);
    CFrustum wider;
    std::vector<CVector> square3 = {CVector(-1, -1, 5), CVector(1, -1, 5), CVector(1, 1, 5),
                                    CVector(-1, 1, 5)};
    wider.restrictToPolygonScaled(camera, square3, 0.1f, rect, plane);
    EXPECT_FLOAT_EQ(wider.left, -1.1f);
    EXPECT_GT(rect.width, 0.2f);
    EXPECT_LE(rect.width, 0.2f + 0.2f + 1e-5f); // at most 2 factor on each side
    // The size is read after the call, so the count is right even if clipping changed the number
    // of corners.
    EXPECT_EQ(wider.volume.localPlanes.size(), 2u + square3.size());
}

TEST(Frustum, PortalOutsideTheViewKeepsTheVolume)
{
    CFrustum camera;
    camera.init(-1.f, 1.f, 1.f, -1.f, 1.f, 100.f);
    std::vector<CVector> behind = {CVector(-1, -1, -5), CVector(1, -1, -5), CVector(0, 1, -5)};
    CFrustum portal;
    // The far depth of 50 differs from the camera's 100, so the last check can tell the kept
    // volume from a rebuilt one.
    portal.init(-1.f, 1.f, 1.f, -1.f, 1.f, 50.f);
    CPlane plane;
    portal.restrictToPolygon(camera, behind, plane);
    // An empty polygon is how the caller learns that nothing of it is in view.
    EXPECT_TRUE(behind.empty());
    EXPECT_EQ(portal.volume.localPlanes.size(), 6u);
    EXPECT_EQ(portal.volume.points[4].z, 50.f);
}

TEST(Frustum, ReflectMirrorsThePlacement)
{
    CFrustum frustum;
    frustum.volume.setMatrix(
        CMatrix34(CMatrix3(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), CVector(0, 3, 0)));
    frustum.reflect(CPlane(0.f, 1.f, 0.f, -1.f)); // the plane y = 1
    // Mirroring at y = 1 maps y to 2 - y, so 3 becomes -1, and the y axis turns round with it.
    EXPECT_NEAR(frustum.volume.localMatrix.t.y, -1.f, 1e-6f);
    EXPECT_NEAR(frustum.volume.localMatrix.m(1, 1), -1.f, 1e-6f);
}

TEST(Volume, DrawEdgesDrawsThreeLinesPerSide)
{
    Driver3DTest::CRecordingDriver driver;
    driver.init(Driver3D::CDisplaySettings(), "edges", false, 0);
    CFrustum frustum;
    frustum.volume.drawEdges(&driver, Util::CRGBA(255, 0, 0, 255));
    EXPECT_EQ(driver.count("drawLineList"), 0); // no side, nothing drawn
    frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 10.f);
    frustum.volume.setMatrix(
        CMatrix34(CMatrix3(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)), CVector(0, 0, 7)));
    driver.clearRecords();
    frustum.volume.drawEdges(&driver, Util::CRGBA(255, 0, 0, 255));
    // Four sides with three lines each. The line from near to far is drawn once per side, so
    // neighbouring sides do not repeat it.
    EXPECT_EQ(driver.count("drawLineList"), 12);
    // The matrix goes to the driver and the vertices stay local, which is why they can be compared
    // with the volume's points directly.
    EXPECT_EQ(driver.world.t, CVector(0, 0, 7));
    ASSERT_GE(driver.draws.size(), 3u);
    // Side 0: near 0 to near 1, far 0 to far 1, near 0 to far 0.
    const CVector expected[3][2] = {{frustum.volume.points[0], frustum.volume.points[1]},
                                    {frustum.volume.points[4], frustum.volume.points[5]},
                                    {frustum.volume.points[0], frustum.volume.points[4]}};
    for (int i = 0; i < 3; ++i)
    {
        const std::vector<uint8_t>& bytes = driver.draws[size_t(i)].vertices;
        // Two positions of three 4-byte floats, one directly after the other, make 24 bytes.
        ASSERT_GE(bytes.size(), 24u);
        float v[6];
        std::memcpy(v, bytes.data(), sizeof v);
        EXPECT_EQ(CVector(v[0], v[1], v[2]), expected[i][0]) << i;
        EXPECT_EQ(CVector(v[3], v[4], v[5]), expected[i][1]) << i;
    }
}
