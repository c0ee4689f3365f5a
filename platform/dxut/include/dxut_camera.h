// DXUT stand-in: the first-person camera.
//
// Row-vector, left-handed matrices (D3DX conventions), y up. The camera keeps
// an eye point, a yaw (about y, positive turns towards +x) and a pitch (about
// the camera's x axis, positive looks down), the pitch kept within
// +-(pi/2 - 0.01). Bindings (virtual keys of WM_KEYDOWN/WM_KEYUP):
//   W or Up forward, S or Down back, A or Left strafe left, D or Right strafe
//   right, E or PageUp up, Q or PageDown down, Home resets the view.
// With the left or right button held, a mouse move of (dx, dy) pixels turns
// yaw += dx * rotation scale and pitch += dy * rotation scale. FrameMove moves
// the eye by the normalised key direction (in camera axes) x move scale x
// seconds: no acceleration, drag or smoothing. Deactivation (WM_ACTIVATEAPP
// with FALSE) and WM_CAPTURECHANGED release every key and button.
#pragma once

#include "d3dx9math.h"

class CFirstPersonCamera
{
public:
    CFirstPersonCamera();

    // Back to the view of the last SetViewParams.
    void Reset();
    // Eye and look-at point; yaw and pitch follow from the direction.
    void SetViewParams(const D3DXVECTOR3* eye, const D3DXVECTOR3* lookAt);
    void SetProjParams(float fovY, float aspect, float nearPlane, float farPlane);
    // Radians per pixel of mouse move; world units per second.
    void SetScalers(float rotationScaler = 0.01f, float moveScaler = 5.0f);
    void FrameMove(float elapsedSeconds);
    // 1 when the camera used the message, else 0.
    LRESULT HandleMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // D3DXMatrixLookAtLH from the eye towards eye + forward, up (0, 1, 0).
    const D3DXMATRIX* GetViewMatrix() const { return &m_view; }
    const D3DXMATRIX* GetProjMatrix() const { return &m_projection; }
    const D3DXVECTOR3* GetEyePt() const { return &m_eye; }

private:
    enum Key
    {
        keyForward,
        keyBack,
        keyLeft,
        keyRight,
        keyUp,
        keyDown,
        keyCount
    };
    static int keyOf(WPARAM virtualKey);
    void releaseInput();
    void updateView();
    D3DXVECTOR3 forward() const;

    D3DXVECTOR3 m_eye, m_defaultEye, m_defaultLookAt;
    float m_yaw = 0.f, m_pitch = 0.f;
    float m_rotationScaler = 0.01f, m_moveScaler = 5.0f;
    bool m_keys[keyCount] = {};
    bool m_leftButton = false, m_rightButton = false;
    int m_lastX = 0, m_lastY = 0;
    D3DXMATRIX m_view, m_projection;
};
