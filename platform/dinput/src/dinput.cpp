// The keyboard device of the DirectInput stand-in and its feed.
#include "dinput.h"

#include "dinput_feed.h"
#include "win32_input_feed.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The object list is empty: SetDataFormat looks at dwDataSize alone, which must be 256.
const DIDATAFORMAT c_dfDIKeyboard = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 0, nullptr};

namespace
{
// Size of the key array, the only size GetDeviceState accepts, and the limit for codes in onKey.
constexpr DWORD kKeyCount = 256;

class CKeyboardDevice;

// Every live keyboard device, for the feed.
std::vector<CKeyboardDevice*>& liveDevices()
{
    // Created on first use. The pointers do not own the devices: the constructor adds one and
    // destroy takes it out.
    static std::vector<CKeyboardDevice*> devices;
    return devices;
}

// A device needs SetDataFormat and SetCooperativeLevel, in either order, before Acquire can
// succeed, and must be acquired for GetDeviceState to return keys. Key and focus changes arrive
// through onKey and onFocus, whether or not the device is acquired.
class CKeyboardDevice final : public IDirectInputDevice8A
{
public:
    CKeyboardDevice() { liveDevices().push_back(this); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            destroy();
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override
    {
        // The format and the window are fixed while the device is acquired; call Unacquire first.
        if (m_acquired)
            return DIERR_ACQUIRED;
        if (!format || format->dwDataSize != kKeyCount)
            return DIERR_INVALIDPARAM;
        m_hasFormat = true;
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) override
    {
        if (m_acquired)
            return DIERR_ACQUIRED;
        const DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD foreground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        // Exactly one flag of each pair must be given; neither or both is an error.
        if (exclusive == 0 || exclusive == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) || foreground == 0 ||
            foreground == (DISCL_FOREGROUND | DISCL_BACKGROUND) || !window)
            return DIERR_INVALIDPARAM;
        m_window = window;
        m_foreground = (flags & DISCL_FOREGROUND) != 0;
        // Only a starting value; from here on onFocus keeps it up to date.
        m_active = Win32Feed::isHeadless() || GetForegroundWindow() == window;
        // Keys held in a previously set window must not carry over to this one.
        std::memset(m_keys, 0, sizeof m_keys);
        // Registered once, even if the window is changed later: the callbacks compare against the
        // current m_window.
        if (!m_listening)
        {
            Win32Feed::addKeyListener(&CKeyboardDevice::keyListener, this);
            Win32Feed::addFocusListener(&CKeyboardDevice::focusListener, this);
            m_listening = true;
        }
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE Acquire() override
    {
        if (!m_hasFormat || !m_window)
            return DIERR_INVALIDPARAM;
        if (m_acquired)
            return DI_NOEFFECT;
        // Background devices can be acquired whatever the focus.
        if (m_foreground && !m_active)
            return DIERR_OTHERAPPHASPRIO;
        m_acquired = true;
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE Unacquire() override
    {
        if (!m_acquired)
            return DI_NOEFFECT;
        m_acquired = false;
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override
    {
        if (!data || size != kKeyCount)
            return DIERR_INVALIDPARAM;
        // Forced failures come before the real state. With a count of 2 the next two valid calls
        // fail and the third answers normally.
        if (m_forcedFailures > 0)
        {
            --m_forcedFailures;
            // After these two results the caller has to call Acquire again, even once the count
            // has run out.
            if (m_forcedResult == DIERR_INPUTLOST || m_forcedResult == DIERR_NOTACQUIRED)
                m_acquired = false;
            return m_forcedResult;
        }
        // Tested before m_acquired, which onFocus has already cleared; the other way round the
        // loss would be reported as DIERR_NOTACQUIRED.
        if (m_inputLost)
        {
            m_inputLost = false;
            return DIERR_INPUTLOST;
        }
        if (!m_acquired)
            return DIERR_NOTACQUIRED;
        std::memcpy(data, m_keys, kKeyCount);
        return DI_OK;
    }

    void onKey(HWND window, unsigned code, bool down)
    {
        // Codes past the array are dropped, as are keys for a foreground device whose window is
        // inactive.
        if (window != m_window || code >= kKeyCount || (m_foreground && !m_active))
            return;
        m_keys[code] = down ? 0x80 : 0x00;
    }

    // Replaces any earlier request; a count of 0 cancels it.
    void forceFailures(HWND window, HRESULT result, int count)
    {
        if (window != m_window)
            return;
        m_forcedResult = result;
        m_forcedFailures = count;
    }

    // Gaining the focus only marks the window active; it does not acquire the device again.
    void onFocus(HWND window, bool active)
    {
        if (window != m_window)
            return;
        m_active = active;
        if (active)
            return;
        // No key-up will come for keys held while the focus goes elsewhere.
        std::memset(m_keys, 0, sizeof m_keys);
        // A background device stays acquired, though its keys were cleared above as well.
        if (m_foreground && m_acquired)
        {
            m_acquired = false;
            m_inputLost = true;
        }
    }

private:
    ~CKeyboardDevice() = default;

    void destroy()
    {
        // The listeners hold a raw pointer to this object, so they are removed before it is
        // deleted, with the same function and pointer they were added with.
        if (m_listening)
        {
            Win32Feed::removeKeyListener(&CKeyboardDevice::keyListener, this);
            Win32Feed::removeFocusListener(&CKeyboardDevice::focusListener, this);
        }
        std::vector<CKeyboardDevice*>& devices = liveDevices();
        devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
        delete this;
    }

    // Plain function for the feed to call; user is the device passed at registration.
    static void keyListener(void* user, HWND window, unsigned code, bool down)
    {
        static_cast<CKeyboardDevice*>(user)->onKey(window, code, down);
    }
    static void focusListener(void* user, HWND window, bool active)
    {
        static_cast<CKeyboardDevice*>(user)->onFocus(window, active);
    }

    ULONG m_references = 1;
    BYTE m_keys[kKeyCount] = {};
    HWND m_window = nullptr;
    bool m_hasFormat = false;
    bool m_foreground = false;
    // Whether the window has the focus; a foreground device needs it to acquire and to receive
    // keys.
    bool m_active = true;
    bool m_acquired = false;
    // Set when the focus loss took the device away, cleared by the read that reports it.
    bool m_inputLost = false;
    bool m_listening = false;
    HRESULT m_forcedResult = DI_OK;
    int m_forcedFailures = 0;
};

// Keeps no link to the devices it creates, so they can outlive it.
class CDirectInput final : public IDirectInput8A
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDirectInput8A)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDirectInput8A*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out,
                                           LPUNKNOWN outer) override
    {
        if (!out || outer)
            return DIERR_INVALIDPARAM;
        *out = nullptr;
        // *out is already null here, so an unknown device leaves no stale pointer behind.
        if (device != GUID_SysKeyboard)
            return DIERR_DEVICENOTREG;
        *out = new CKeyboardDevice;
        return DI_OK;
    }

private:
    ~CDirectInput() = default;
    ULONG m_references = 1;
};
} // namespace

HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer)
{
    if (!out || outer)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    // Must match exactly; newer versions are refused with the same code as older ones.
    if (version != DIRECTINPUT_VERSION)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (iid != IID_IDirectInput8A)
        return DIERR_NOINTERFACE;
    *out = static_cast<IDirectInput8A*>(new CDirectInput);
    return DI_OK;
}

namespace DInputFeed
{
// Offers the key to every live device, and onKey ignores those of other windows. This bypasses the
// registered listeners and walks a copy of the list.
void feedKey(HWND window, unsigned dikCode, bool down)
{
    const std::vector<CKeyboardDevice*> devices = liveDevices();
    for (CKeyboardDevice* device : devices)
        device->onKey(window, dikCode, down);
}

void feedFocus(HWND window, bool active)
{
    const std::vector<CKeyboardDevice*> devices = liveDevices();
    for (CKeyboardDevice* device : devices)
        device->onFocus(window, active);
}

// Reaches only devices already set to this window; one created later is not affected.
void forceReadFailures(HWND window, HRESULT result, int count)
{
    for (CKeyboardDevice* device : liveDevices())
        device->forceFailures(window, result, count);
}

int getLiveDeviceCount()
{
    // The list follows construction and destruction, so a device with references left over still
    // counts.
    return static_cast<int>(liveDevices().size());
}
} // namespace DInputFeed
