// The first-person camera: view and projection matrices, key moves, mouse
// turns, the pitch limit, reset and the release of input on deactivation.
#include "dxut_camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const float eps = 1e-5f; // single-precision maths on values near 1

// Names the row and column of each differing element. A tolerance of 0 demands equal values.
void expectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), tolerance) << "row " << r << " column " << c;
}

// With row vectors, each column of the view matrix's upper 3 x 3 part is a camera axis in world
// space, so the direction can be read without inverting the matrix.
D3DXVECTOR3 forwardOf(const CFirstPersonCamera& camera)
{
    // The view matrix's third column is the viewing direction in world space.
    const D3DXMATRIX& v = *camera.GetViewMatrix();
    return D3DXVECTOR3(v._13, v._23, v._33);
}

class CameraTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const D3DXVECTOR3 eye(0.f, 0.f, -10.f), at(0.f, 0.f, 0.f);
        camera.SetViewParams(&eye, &at);
        // 0.01 radians per pixel of mouse travel and 5 units per second of key movement; the
        // expected numbers in the tests below follow from these.
        camera.SetScalers(0.01f, 5.f);
    }
    // Returns the camera's answer: 1 for a message it used, 0 for one it left alone.
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return camera.HandleMessages(nullptr, message, wParam, lParam);
    }
    CFirstPersonCamera camera;
};

TEST_F(CameraTest, ViewAndProjectionMatchD3DX)
{
    const D3DXVECTOR3 eye(0.f, 0.f, -10.f), at(0.f, 0.f, 0.f), up(0.f, 1.f, 0.f);
    D3DXMATRIX expected;
    D3DXMatrixLookAtLH(&expected, &eye, &at, &up);
    expectMatrixNear(*camera.GetViewMatrix(), expected, eps);

    camera.SetProjParams(1.2f, 4.f / 3.f, 0.5f, 800.f);
    D3DXMatrixPerspectiveFovLH(&expected, 1.2f, 4.f / 3.f, 0.5f, 800.f);
    // Zero tolerance: the same arguments must give exactly the matrix that D3DX builds.
    expectMatrixNear(*camera.GetProjMatrix(), expected, 0.f);
}

TEST_F(CameraTest, KeysMoveByScaleTimesSeconds)
{
    struct Case
    {
        WPARAM key;
        D3DXVECTOR3 eye; // after one second at move scale 5 from (0, 0, -10) looking along +z
    };
    const Case cases[] = {
        {'W', {0, 0, -5}},   {VK_UP, {0, 0, -5}},     {'S', {0, 0, -15}},  {VK_DOWN, {0, 0, -15}},
        {'A', {-5, 0, -10}}, {VK_LEFT, {-5, 0, -10}}, {'D', {5, 0, -10}},  {VK_RIGHT, {5, 0, -10}},
        {'E', {0, 5, -10}},  {VK_PRIOR, {0, 5, -10}}, {'Q', {0, -5, -10}}, {VK_NEXT, {0, -5, -10}},
    };
    for (const Case& c : cases)
    {
        // Back to (0, 0, -10) first, so that moves from earlier cases don't add up.
        camera.Reset();
        EXPECT_EQ(send(WM_KEYDOWN, c.key), 1);
        camera.FrameMove(1.f);
        EXPECT_EQ(send(WM_KEYUP, c.key), 1);
        camera.FrameMove(1.f); // released: no further move
        const D3DXVECTOR3& eye = *camera.GetEyePt();
        EXPECT_NEAR(eye.x, c.eye.x, 1e-4f) << c.key;
        EXPECT_NEAR(eye.y, c.eye.y, 1e-4f) << c.key;
        EXPECT_NEAR(eye.z, c.eye.z, 1e-4f) << c.key;
    }
    // Two keys: the direction is normalised.
    camera.Reset();
    send(WM_KEYDOWN, 'W');
    send(WM_KEYDOWN, 'D');
    camera.FrameMove(1.f);
    // One second at speed 5 along the diagonal gives 5 / sqrt(2), about 3.54, on each axis.
    // Without normalising, each axis would move 5 and the camera would go faster diagonally.
    const float d = 5.f / std::sqrt(2.f);
    EXPECT_NEAR(camera.GetEyePt()->x, d, 1e-4f);
    EXPECT_NEAR(camera.GetEyePt()->z, -10.f + d, 1e-4f);
    EXPECT_EQ(send(WM_KEYDOWN, 'Z'), 0);
}

TEST_F(CameraTest, DragTurnsByRotationScale)
{
    // Without a button a move turns nothing.
    EXPECT_EQ(send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 100)), 0);
    EXPECT_EQ(send(WM_MOUSEMOVE, 0, MAKELPARAM(200, 100)), 0);
    EXPECT_NEAR(forwardOf(camera).z, 1.f, eps);

    EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100)), 1);
    // 100 pixels at 0.01 radians each make the 1 radian expected below. The button-down position
    // is the starting point of the drag.
    EXPECT_EQ(send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 100)), 1);
    const D3DXVECTOR3 f = forwardOf(camera);
    EXPECT_NEAR(f.x, std::sin(1.f), eps); // yaw of 1 radian, towards +x
    EXPECT_NEAR(f.z, std::cos(1.f), eps);
    EXPECT_NEAR(f.y, 0.f, eps);
    EXPECT_EQ(send(WM_LBUTTONUP, 0, MAKELPARAM(200, 100)), 1);

    // Right button, moving down looks down.
    camera.Reset();
    send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(0, 0));
    send(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(0, 50));
    // 50 pixels down make 0.5 radians, and a downward look has a negative y.
    EXPECT_NEAR(forwardOf(camera).y, -std::sin(0.5f), eps);
}

TEST_F(CameraTest, PitchStaysWithinLimit)
{
    // The limit stays just short of vertical, where the viewing direction would be parallel to the
    // up vector. sin(limit) is about 0.99995, which differs from 1 by more than eps, so the test
    // can tell the limit from looking straight down.
    const float limit = D3DX_PI / 2.f - 0.01f;
    send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 0));
    send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, 3000)); // 30 radians down
    EXPECT_NEAR(forwardOf(camera).y, -std::sin(limit), eps);
    // From y = 3000 to -3000 is 6000 pixels, or 60 radians up, enough to reach the opposite limit
    // from the first one.
    send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, -3000));
    EXPECT_NEAR(forwardOf(camera).y, std::sin(limit), eps);
}

TEST_F(CameraTest, ResetAndHomeGoBackToViewParams)
{
    // Copied by value, because GetViewMatrix returns a pointer to a matrix that later moves
    // change.
    D3DXMATRIX start = *camera.GetViewMatrix();
    send(WM_KEYDOWN, 'W');
    camera.FrameMove(2.f);
    send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 0));
    send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, 30));
    camera.Reset();
    expectMatrixNear(*camera.GetViewMatrix(), start, eps);

    send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, 60));
    // Home takes effect while the message is handled; no FrameMove is needed before the matrix is
    // compared.
    EXPECT_EQ(send(WM_KEYDOWN, VK_HOME), 1);
    expectMatrixNear(*camera.GetViewMatrix(), start, eps);
}

TEST_F(CameraTest, DeactivationAndCaptureLossReleaseInput)
{
    for (UINT message : {UINT(WM_ACTIVATEAPP), UINT(WM_CAPTURECHANGED)})
    {
        camera.Reset();
        send(WM_KEYDOWN, 'W');
        send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 0));
        // wParam FALSE marks WM_ACTIVATEAPP as a deactivation. Either message must let go of both
        // the held key and the drag: the eye stays at z = -10, and the next mouse move is not
        // used.
        send(message, FALSE, 0);
        camera.FrameMove(1.f);
        EXPECT_NEAR(camera.GetEyePt()->z, -10.f, eps) << message;
        EXPECT_EQ(send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 0)), 0) << message;
        EXPECT_NEAR(forwardOf(camera).z, 1.f, eps) << message;
    }
    // Activation keeps what is held.
    camera.Reset();
    send(WM_KEYDOWN, 'W');
    send(WM_ACTIVATEAPP, TRUE, 0);
    camera.FrameMove(1.f);
    // W is still held after activation, so one second moves the eye 5 units, from -10 to -5.
    EXPECT_NEAR(camera.GetEyePt()->z, -5.f, 1e-4f);
}
} // namespace
