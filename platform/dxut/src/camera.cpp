// The first-person camera of the DXUT stand-in (dxut_camera.h).
#include "dxut_camera.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// Turns window messages and frame time into a view matrix. HandleMessages records held keys and
// buttons and applies mouse turns at once, while movement waits for FrameMove, which reads the
// recorded keys and scales the step by elapsed time. Eye, yaw and pitch are the real state and the
// view matrix is derived from them, so code that changes one of them must call updateView before
// the matrix is read again. The projection does not depend on that state.
const float pitchLimit = D3DX_PI / 2.f - 0.01f;
const D3DXVECTOR3 worldUp(0.f, 1.f, 0.f);
} // namespace

// The default eye and look-at point agree with yaw 0 and pitch 0, so a Reset before the first
// SetViewParams gives this same view.
CFirstPersonCamera::CFirstPersonCamera()
    : m_eye(0.f, 0.f, 0.f), m_defaultEye(0.f, 0.f, 0.f), m_defaultLookAt(0.f, 0.f, 1.f)
{
    D3DXMatrixIdentity(&m_view);
    SetProjParams(D3DX_PI / 4.f, 1.f, 1.f, 1000.f);
    updateView();
}

void CFirstPersonCamera::SetViewParams(const D3DXVECTOR3* eye, const D3DXVECTOR3* lookAt)
{
    if (!eye || !lookAt)
        return;
    m_defaultEye = *eye;
    m_defaultLookAt = *lookAt;
    Reset();
}

void CFirstPersonCamera::Reset()
{
    m_eye = m_defaultEye;
    D3DXVECTOR3 direction = m_defaultLookAt - m_defaultEye;
    D3DXVec3Normalize(&direction, &direction);
    const float horizontal = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    // A direction straight up or down has no heading, so yaw falls back to 0. Direction (1, 0, 0)
    // gives atan2(1, 0) = pi/2, a turn to +x.
    m_yaw = (direction.x == 0.f && direction.z == 0.f) ? 0.f : std::atan2(direction.x, direction.z);
    // Negated because positive pitch looks down. Direction (0, -1, 0) gives pi/2, which the clamp
    // cuts to pi/2 - 0.01.
    m_pitch = std::clamp(-std::atan2(direction.y, horizontal), -pitchLimit, pitchLimit);
    updateView();
}

void CFirstPersonCamera::SetProjParams(float fovY, float aspect, float nearPlane, float farPlane)
{
    D3DXMatrixPerspectiveFovLH(&m_projection, fovY, aspect, nearPlane, farPlane);
}

void CFirstPersonCamera::SetScalers(float rotationScaler, float moveScaler)
{
    m_rotationScaler = rotationScaler;
    m_moveScaler = moveScaler;
}

// Unit vector, the inverse of the angles taken in Reset: yaw pi/2 with pitch 0 gives (1, 0, 0).
D3DXVECTOR3 CFirstPersonCamera::forward() const
{
    return D3DXVECTOR3(std::cos(m_pitch) * std::sin(m_yaw), -std::sin(m_pitch),
                       std::cos(m_pitch) * std::cos(m_yaw));
}

void CFirstPersonCamera::updateView()
{
    const D3DXVECTOR3 at = m_eye + forward();
    // The look-at matrix needs a view direction that is not parallel to worldUp; the pitch limit
    // keeps the two apart.
    D3DXMatrixLookAtLH(&m_view, &m_eye, &at, &worldUp);
}

void CFirstPersonCamera::FrameMove(float elapsedSeconds)
{
    // Key direction in camera axes: x right, y up, z forward.
    D3DXVECTOR3 direction(0.f, 0.f, 0.f);
    if (m_keys[keyForward])
        direction.z += 1.f;
    if (m_keys[keyBack])
        direction.z -= 1.f;
    if (m_keys[keyRight])
        direction.x += 1.f;
    if (m_keys[keyLeft])
        direction.x -= 1.f;
    if (m_keys[keyUp])
        direction.y += 1.f;
    if (m_keys[keyDown])
        direction.y -= 1.f;
    // W with D gives (1, 0, 1), scaled to about (0.71, 0, 0.71), so diagonals are no faster. With
    // no key held, or opposite keys cancelling, the vector stays zero and the eye rests.
    D3DXVec3Normalize(&direction, &direction);
    const D3DXVECTOR3 ahead = forward();
    // No y part, so strafing stays level whatever the pitch.
    const D3DXVECTOR3 right(std::cos(m_yaw), 0.f, -std::sin(m_yaw));
    D3DXVECTOR3 up;
    // The operand order matters: at yaw 0 and pitch 0, (0, 0, 1) x (1, 0, 0) = (0, 1, 0); swapped,
    // it would point down. This up tilts with the pitch.
    D3DXVec3Cross(&up, &ahead, &right);
    const float distance = m_moveScaler * elapsedSeconds;
    m_eye = m_eye + (right * direction.x + up * direction.y + ahead * direction.z) * distance;
    updateView();
}

int CFirstPersonCamera::keyOf(WPARAM virtualKey)
{
    switch (virtualKey)
    {
    case 'W':
    case VK_UP:
        return keyForward;
    case 'S':
    case VK_DOWN:
        return keyBack;
    case 'A':
    case VK_LEFT:
        return keyLeft;
    case 'D':
    case VK_RIGHT:
        return keyRight;
    case 'E':
    case VK_PRIOR:
        return keyUp;
    case 'Q':
    case VK_NEXT:
        return keyDown;
    default:
        return -1;
    }
}

// The key-up or button-up may go to another window once focus or capture is lost; without this the
// camera would keep moving or turning.
void CFirstPersonCamera::releaseInput()
{
    std::fill(std::begin(m_keys), std::end(m_keys), false);
    m_leftButton = m_rightButton = false;
}

LRESULT CFirstPersonCamera::HandleMessages(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_KEYDOWN:
    case WM_KEYUP:
    {
        const bool down = message == WM_KEYDOWN;
        if (wParam == VK_HOME)
        {
            if (down)
                Reset();
            return 1;
        }
        const int key = keyOf(wParam);
        if (key < 0)
            return 0;
        m_keys[key] = down;
        return 1;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
        if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK)
            m_leftButton = true;
        else
            m_rightButton = true;
        // The drag starts from the press position, so the first move turns only by the distance
        // since the press.
        m_lastX = GET_X_LPARAM(lParam);
        m_lastY = GET_Y_LPARAM(lParam);
        return 1;
    case WM_LBUTTONUP:
        m_leftButton = false;
        return 1;
    case WM_RBUTTONUP:
        m_rightButton = false;
        return 1;
    case WM_MOUSEMOVE:
    {
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        const int dx = x - m_lastX, dy = y - m_lastY;
        m_lastX = x;
        m_lastY = y;
        if (!m_leftButton && !m_rightButton)
            return 0;
        m_yaw += float(dx) * m_rotationScaler;
        m_pitch = std::clamp(m_pitch + float(dy) * m_rotationScaler, -pitchLimit, pitchLimit);
        updateView();
        return 1;
    }
    case WM_ACTIVATEAPP:
        if (!wParam)
            releaseInput();
        return 0;
    case WM_CAPTURECHANGED:
        releaseInput();
        return 0;
    default:
        return 0;
    }
}
