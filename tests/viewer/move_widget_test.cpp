// The move gizmo's geometry: screen-size scaling, picking, dragging and the
// handle transforms, without a device.
#include "move_widget.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// These tests drive a gizmo through its public fields and methods and compare the results with
// known geometry. Most of them place the camera with lookAt, turn a point in gizmo space into a
// mouse pixel with pixelOf, send that pixel through onMouseMessage and read back the selected
// handle or the world position. The scaled matrix used for picking is derived from view, world and
// scale, so updateScale has to run after any of these change and before the matrix is read. The
// gizmo is local to its test, so no state passes between tests.
const float eps = 1e-5f; // single-precision transforms of values near 1

// A gizmo at the origin seen from `eye` (looking at the origin), 200 x 200 pixels.
void lookAt(CMoveWidget& gizmo, const D3DXVECTOR3& eye)
{
    // The up vector must not be parallel to the line of sight, so an eye straight above or below
    // the origin would give no valid view.
    const D3DXVECTOR3 at(0.f, 0.f, 0.f), up(0.f, 1.f, 0.f);
    D3DXMatrixLookAtLH(&gizmo.view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&gizmo.projection, gizmo.fov, gizmo.aspect, 0.1f, 100.f);
    // The square viewport matches the aspect of 1 that the constructor sets; a different shape
    // would need aspect changed too.
    gizmo.viewportWidth = gizmo.viewportHeight = 200;
    // One gizmo unit becomes a tenth of the view depth. With a 90 degree field of view that is a
    // tenth of the half viewport, about 10 pixels at any depth.
    gizmo.scale = 0.1f;
}

// The client pixel (lParam) of a point in gizmo space.
LPARAM pixelOf(CMoveWidget& gizmo, const D3DXVECTOR3& p)
{
    // Refreshes scaledWorld first, because the caller may have just changed the camera or the
    // position.
    gizmo.updateScale();
    const D3DXMATRIX m = gizmo.scaledWorld * gizmo.view;
    D3DXVECTOR3 v;
    D3DXVec3TransformCoord(&v, &p, &m);
    const float t = std::tan(gizmo.fov * 0.5f);
    // Projects by hand to the range -1 to 1. The point must lie in front of the camera, since v.z
    // is the divisor.
    const float u = v.x / (v.z * t * gizmo.aspect), w = v.y / (v.z * t);
    const int x = int(std::lround((u + 1.f) * 0.5f * float(gizmo.viewportWidth)));
    // Pixel rows grow downwards, so w is flipped: w = 1 gives row 0 and w = 0 gives row 100 of
    // 200.
    const int y = int(std::lround((1.f - w) * 0.5f * float(gizmo.viewportHeight)));
    return MAKELPARAM(x, y);
}

TEST(MoveWidget, ConstructedWithItsDefaults)
{
    CMoveWidget gizmo;
    EXPECT_TRUE(D3DXMatrixIsIdentity(&gizmo.view));
    EXPECT_TRUE(D3DXMatrixIsIdentity(&gizmo.world));
    EXPECT_FLOAT_EQ(gizmo.fov, D3DX_PI / 2.f);
    EXPECT_EQ(gizmo.aspect, 1.f);
    EXPECT_EQ(gizmo.scale, 1.f);
    EXPECT_EQ(gizmo.shaftMesh, nullptr);
    EXPECT_FALSE(gizmo.dragging);
    EXPECT_EQ(gizmo.viewportWidth, 1);
    EXPECT_EQ(gizmo.selectedHandle, 0);
}

TEST(MoveWidget, ScaleFollowsViewDepth)
{
    CMoveWidget gizmo;
    gizmo.world._41 = 1.f;
    gizmo.world._43 = 20.f; // identity view: depth 20
    gizmo.scale = 0.1f;
    gizmo.updateScale();
    EXPECT_NEAR(gizmo.scaledWorld._11, 2.f, eps);
    EXPECT_NEAR(gizmo.scaledWorld._33, 2.f, eps);
    // Only the axes are scaled; the position must stay at 1 and not become 2.
    EXPECT_EQ(gizmo.scaledWorld._41, 1.f);
    gizmo.world._43 = -5.f; // behind the camera: scale 0
    gizmo.updateScale();
    EXPECT_EQ(gizmo.scaledWorld._11, 0.f);
}

TEST(MoveWidget, RayThroughTheOriginPicksX)
{
    CMoveWidget gizmo;
    lookAt(gizmo, D3DXVECTOR3(-3.f, -4.f, -5.f));
    gizmo.updateScale();
    // The origin lies in the boxes of X, Y and Z: the first tested wins.
    EXPECT_EQ(gizmo.pickHandle(0.f, 0.f), 1);
}

TEST(MoveWidget, HandlesArePickedAtTheirPlaces)
{
    CMoveWidget gizmo;
    lookAt(gizmo, D3DXVECTOR3(-6.f, -7.f, -8.f));
    struct Case
    {
        D3DXVECTOR3 point;
        int handle;
    };
    // Points halfway along an axis give handles 1 to 3, points between two axis ends give 4 to 6,
    // and a point off the gizmo gives 0.
    const Case cases[] = {{{0.5f, 0.f, 0.f}, 1}, {{0.f, 0.5f, 0.f}, 2}, {{0.f, 0.f, 0.5f}, 3},
                          {{1.f, 0.f, 1.f}, 4},  {{0.f, 1.f, 1.f}, 5},  {{1.f, 1.f, 0.f}, 6},
                          {{3.f, -2.f, 0.f}, 0}};
    for (const Case& c : cases)
    {
        gizmo.onMouseMessage(nullptr, WM_MOUSEMOVE, 0, pixelOf(gizmo, c.point));
        EXPECT_EQ(gizmo.selectedHandle, c.handle) << c.point.x << "," << c.point.y << "," << c.point.z;
    }
}

TEST(MoveWidget, DraggingBackToThePressPointRestoresThePosition)
{
    CMoveWidget gizmo;
    gizmo.world._41 = 2.f;
    gizmo.world._42 = 1.f;
    // lookAt leaves world alone, so the gizmo stays at (2, 1, 0), at a view depth of about 12.6
    // and a scale of about 1.26.
    lookAt(gizmo, D3DXVECTOR3(-6.f, 7.f, -8.f));
    const LPARAM press = pixelOf(gizmo, D3DXVECTOR3(0.5f, 0.f, 0.f));
    ASSERT_EQ(gizmo.onMouseMessage(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, press), 1);
    EXPECT_TRUE(gizmo.dragging);
    EXPECT_EQ(gizmo.selectedHandle, 1);
    const LPARAM away = MAKELPARAM(LOWORD(press) + 30, HIWORD(press) + 10);
    EXPECT_EQ(gizmo.onMouseMessage(nullptr, WM_MOUSEMOVE, MK_LBUTTON, away), 1);
    EXPECT_NE(gizmo.world._41, 2.f);
    EXPECT_NEAR(gizmo.world._42, 1.f, eps); // the X handle moves along x only
    EXPECT_NEAR(gizmo.world._43, 0.f, eps);
    EXPECT_EQ(gizmo.onMouseMessage(nullptr, WM_MOUSEMOVE, MK_LBUTTON, press), 1);
    // Compared exactly: returning to the press pixel must leave no rounding error from the move in
    // between.
    EXPECT_EQ(gizmo.world._41, 2.f);
    EXPECT_EQ(gizmo.world._42, 1.f);
    EXPECT_EQ(gizmo.world._43, 0.f);
    EXPECT_EQ(gizmo.onMouseMessage(nullptr, WM_LBUTTONUP, 0, press), 1);
    EXPECT_FALSE(gizmo.dragging);
}

TEST(MoveWidget, PressOnEmptySpaceOrReleaseWithoutDragIsNotUsed)
{
    CMoveWidget gizmo;
    lookAt(gizmo, D3DXVECTOR3(-6.f, -7.f, -8.f));
    // Pixel (2, 2) is u = -0.98, v = 0.98, in the top left corner and far from the handles around
    // the centre.
    EXPECT_EQ(gizmo.onMouseMessage(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2)), 0);
    EXPECT_FALSE(gizmo.dragging);
    EXPECT_EQ(gizmo.selectedHandle, 0);
    // A release without a drag re-picks the handle under the mouse.
    EXPECT_EQ(gizmo.onMouseMessage(nullptr, WM_LBUTTONUP, 0, pixelOf(gizmo, D3DXVECTOR3(0.f, 0.f, 0.5f))), 0);
    EXPECT_EQ(gizmo.selectedHandle, 3);
    EXPECT_EQ(gizmo.onMouseMessage(nullptr, WM_KEYDOWN, 'X', 0), 0);
}

TEST(MoveWidget, GizmoBehindTheCameraMissesEveryPick)
{
    CMoveWidget gizmo;
    // Depth is -20, so the scale becomes 0 and the scaled matrix has no inverse; the all-zero
    // matrix stands for that case.
    gizmo.world._43 = -20.f; // identity view looks along +z
    gizmo.scale = 0.1f;
    gizmo.updateScale();
    const D3DXMATRIX inverse = gizmo.getInverseTransform();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(inverse(r, c), 0.f);
    // The step 0.125 is exact in binary, so the loops reach 1 exactly and try 17 x 17 rays.
    for (float u = -1.f; u <= 1.f; u += 0.125f)
        for (float v = -1.f; v <= 1.f; v += 0.125f)
            EXPECT_EQ(gizmo.pickHandle(u, v), 0) << u << "," << v;
}

TEST(MoveWidget, ZeroViewportWidthReadsUAsMinusOne)
{
    CMoveWidget gizmo;
    lookAt(gizmo, D3DXVECTOR3(-6.f, -7.f, -8.f));
    // Set after lookAt, which would put the width back to 200.
    gizmo.viewportWidth = 0;
    gizmo.updateScale();
    for (int x : {0, 50, 199})
    {
        // Row 100 of 200 is v = 0, so the column is the only input that varies, and it must make
        // no difference.
        gizmo.onMouseMessage(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(x, 100));
        EXPECT_EQ(gizmo.selectedHandle, gizmo.pickHandle(-1.f, 0.f)) << x;
    }
}

TEST(MoveWidget, HandleTransformsPlaceTheMeshes)
{
    struct Case
    {
        int axis;
        bool offset;
        float sx, tx, ty, tz;
        D3DXVECTOR3 meshPoint, expected;
    };
    const Case cases[] = {
        // Cone tips (the -z end of the head cylinder) at the arrow ends.
        {0, true, 0.2f, 0.8f, 0.f, 0.f, {0.f, 0.f, -0.5f}, {1.f, 0.f, 0.f}},
        {1, true, 0.2f, 0.8f, 0.f, 0.f, {0.f, 0.f, -0.5f}, {0.f, 1.f, 0.f}},
        {2, true, 0.2f, 0.8f, 0.f, 0.f, {0.f, 0.f, -0.5f}, {0.f, 0.f, 1.f}},
        // The head's base and the shaft's ends.
        {0, true, 0.2f, 0.8f, 0.f, 0.f, {0.f, 0.f, 0.5f}, {0.8f, 0.f, 0.f}},
        {0, true, 0.8f, 0.f, 0.f, 0.f, {0.f, 0.f, 0.5f}, {0.f, 0.f, 0.f}},
        {2, true, 0.8f, 0.f, 0.f, 0.f, {0.f, 0.f, -0.5f}, {0.f, 0.f, 0.8f}},
        // Plane boxes, centred between the tips.
        {0, false, 1.f, 1.f, 0.f, 1.f, {0.f, 0.f, 0.f}, {1.f, 0.f, 1.f}},
        {0, false, 1.f, 0.f, 1.f, 1.f, {0.05f, 0.05f, 0.05f}, {0.05f, 1.05f, 1.05f}},
    };
    for (const Case& c : cases)
    {
        // With offset set, a mesh point at z lands at tx + sx * (0.5 - z) along the axis: the tip
        // is 0.8 + 0.2 * 1 = 1, the base 0.8 + 0.2 * 0 = 0.8. Without it the boxes are just moved
        // by tx, ty and tz.
        const D3DXMATRIX m = CMoveWidget::handleTransform(c.axis, c.offset, c.sx, c.tx, c.ty, c.tz);
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &c.meshPoint, &m);
        EXPECT_NEAR(p.x, c.expected.x, eps) << "axis " << c.axis;
        EXPECT_NEAR(p.y, c.expected.y, eps) << "axis " << c.axis;
        EXPECT_NEAR(p.z, c.expected.z, eps) << "axis " << c.axis;
    }
}
} // namespace
