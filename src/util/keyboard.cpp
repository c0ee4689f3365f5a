/*
 * Keeps a snapshot of the keyboard in m_keys, read through a DirectInput device. init() must
 * succeed before update() can deliver real state; without a device, update() leaves all keys up.
 */
#include "util/keyboard.h"

#include <cstring>

namespace Util
{
CKeyboard::CKeyboard()
{
    clearKeys();
}

CKeyboard::~CKeyboard()
{
    release();
}

void CKeyboard::clearKeys()
{
    std::memset(m_keys, 0, sizeof m_keys);
}

bool CKeyboard::init(HINSTANCE instance, HWND window)
{
    // Makes a repeated init() start afresh, without leaking the earlier device and interface.
    release();
    clearKeys();
    void* input = nullptr;
    bool ok =
        SUCCEEDED(DirectInput8Create(instance, DIRECTINPUT_VERSION, IID_IDirectInput8A, &input, nullptr));
    m_input = static_cast<IDirectInput8A*>(input);
    ok = ok && m_input && SUCCEEDED(m_input->CreateDevice(GUID_SysKeyboard, &m_device, nullptr)) && m_device;
    ok = ok && SUCCEEDED(m_device->SetDataFormat(&c_dfDIKeyboard));
    ok = ok && SUCCEEDED(m_device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND));
    if (!ok)
    {
        release();
        return false;
    }
    m_device->Acquire(); // may fail while the window is in the background
    return true;
}

HRESULT CKeyboard::update()
{
    if (!m_device)
    {
        clearKeys();
        return 0;
    }
    m_device->Acquire();
    HRESULT result = m_device->GetDeviceState(sizeof m_keys, m_keys);
    if (SUCCEEDED(result))
        return result;
    // The device is lost when the window leaves the foreground, so one more acquire and read is
    // tried before giving up.
    if ((result == DIERR_INPUTLOST || result == DIERR_NOTACQUIRED) && m_device->Acquire() == DI_OK)
    {
        result = m_device->GetDeviceState(sizeof m_keys, m_keys);
        if (SUCCEEDED(result))
            return result;
    }
    // Without this, keys held when the device was lost would seem to stay down.
    clearKeys();
    return 0;
}

void CKeyboard::release()
{
    if (m_device)
    {
        // The device is unacquired and released before the interface that created it.
        m_device->Unacquire();
        m_device->Release();
        m_device = nullptr;
    }
    if (m_input)
    {
        m_input->Release();
        m_input = nullptr;
    }
}
} // namespace Util
