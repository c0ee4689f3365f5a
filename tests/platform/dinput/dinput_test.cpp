// The DirectInput stand-in's keyboard: scan codes, data format and cooperative
// level checks, acquisition, foreground semantics and input loss.
#include <dinput.h>
#include <dinput_feed.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Makes a handle from a number without creating a window. It serves as an identity: keys fed under
// the same value belong to the device.
HWND windowHandle(uintptr_t value)
{
    return reinterpret_cast<HWND>(value);
}

// Gives each test a keyboard that is set up but not acquired, so that tests can check the
// unacquired state and must call Acquire themselves.
class DInputKeyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        void* input = nullptr;
        ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &input, nullptr), DI_OK);
        m_input = static_cast<IDirectInput8A*>(input);
        ASSERT_EQ(m_input->CreateDevice(GUID_SysKeyboard, &m_device, nullptr), DI_OK);
        ASSERT_EQ(m_device->SetDataFormat(&c_dfDIKeyboard), DI_OK);
        ASSERT_EQ(m_device->SetCooperativeLevel(m_window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    }
    // The pointers are checked because a failed ASSERT in SetUp can leave them null. The device
    // count at the end catches a device that outlives its last expected reference.
    void TearDown() override
    {
        if (m_device)
            m_device->Release();
        if (m_input)
            m_input->Release();
        EXPECT_EQ(DInputFeed::getLiveDeviceCount(), 0);
    }

    // Fills the buffer with 0xEE first, which is neither up (0) nor down (0x80), so a test can
    // tell a buffer that was written from one left alone.
    HRESULT read()
    {
        std::memset(m_keys, 0xEE, sizeof m_keys);
        return m_device->GetDeviceState(sizeof m_keys, m_keys);
    }

    HWND m_window = windowHandle(0x1000);
    IDirectInput8A* m_input = nullptr;
    IDirectInputDevice8A* m_device = nullptr;
    BYTE m_keys[256];
};
} // namespace

// Pins the numeric key codes. Keys with an extended scan code carry 0x80 on top of their base
// code: Return is 0x1C and the keypad's Enter 0x9C, left Alt 0x38 and right Alt 0xB8.
TEST(DInputCodes, ScanCodesFollowTheKeyboardSetOne)
{
    const struct
    {
        unsigned code;
        unsigned expected;
    } codes[] = {
        {DIK_ESCAPE, 0x01}, {DIK_SPACE, 0x39},       {DIK_T, 0x14},      {DIK_R, 0x13},
        {DIK_F2, 0x3C},     {DIK_F3, 0x3D},          {DIK_F5, 0x3F},     {DIK_F6, 0x40},
        {DIK_P, 0x19},      {DIK_C, 0x2E},           {DIK_U, 0x16},      {DIK_RETURN, 0x1C},
        {DIK_F11, 0x57},    {DIK_NUMPADENTER, 0x9C}, {DIK_UP, 0xC8},     {DIK_RMENU, 0xB8},
        {DIK_PGDN, 0xD1},   {DIK_LALT, 0x38},        {DIK_DELETE, 0xD3}, {DIK_MEDIASELECT, 0xED},
    };
    for (const auto& c : codes)
        EXPECT_EQ(c.code, c.expected);
    EXPECT_EQ(c_dfDIKeyboard.dwDataSize, 256u);
}

TEST(DInputCreation, RefusesWrongVersionsInterfacesAndDevices)
{
    void* input = nullptr;
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &input, nullptr),
              DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IUnknown, &input, nullptr), DIERR_NOINTERFACE);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, nullptr, nullptr), DIERR_INVALIDPARAM);
    ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &input, nullptr), DI_OK);
    IDirectInput8A* directInput = static_cast<IDirectInput8A*>(input);
    IDirectInputDevice8A* device = nullptr;
    EXPECT_EQ(directInput->CreateDevice(IID_IUnknown, &device, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);
    // A count of 0 shows that the refused CreateDevice call kept no reference to the interface.
    EXPECT_EQ(directInput->Release(), 0u);
}

TEST_F(DInputKeyboard, SetupIsCheckedAndLockedWhileAcquired)
{
    // A copy that differs from the accepted format in its data size alone, so the size must be
    // what gets it refused.
    DIDATAFORMAT mouseLike = c_dfDIKeyboard;
    mouseLike.dwDataSize = 16;
    EXPECT_EQ(m_device->SetDataFormat(&mouseLike), DIERR_INVALIDPARAM);
    // Exactly one of exclusive and non-exclusive must be given: this call names neither, the next
    // one both.
    EXPECT_EQ(m_device->SetCooperativeLevel(m_window, DISCL_FOREGROUND), DIERR_INVALIDPARAM);
    EXPECT_EQ(
        m_device->SetCooperativeLevel(m_window, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
        DIERR_INVALIDPARAM);
    EXPECT_EQ(m_device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    // The device is not acquired yet, so this answer also shows that the buffer size is checked
    // before acquisition.
    EXPECT_EQ(m_device->GetDeviceState(16, m_keys), DIERR_INVALIDPARAM);

    EXPECT_EQ(read(), DIERR_NOTACQUIRED);
    // Succeeds with the format and level from SetUp, so the refused calls above have not undone
    // them.
    EXPECT_EQ(m_device->Acquire(), DI_OK);
    EXPECT_EQ(m_device->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(m_device->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
    EXPECT_EQ(read(), DI_OK);
    for (BYTE key : m_keys)
        ASSERT_EQ(key, 0); // headless: every key starts up
    EXPECT_EQ(m_device->Unacquire(), DI_OK);
    EXPECT_EQ(m_device->Unacquire(), DI_NOEFFECT);
}

TEST_F(DInputKeyboard, KeysOfItsWindowAreRecorded)
{
    ASSERT_EQ(m_device->Acquire(), DI_OK);
    DInputFeed::feedKey(m_window, DIK_SPACE, true);
    DInputFeed::feedKey(m_window, DIK_NUMPADENTER, true);
    DInputFeed::feedKey(windowHandle(0x2000), DIK_T, true); // another window
    DInputFeed::feedKey(m_window, 0x1FF, true);             // out of range: ignored
    ASSERT_EQ(read(), DI_OK);
    EXPECT_EQ(m_keys[DIK_SPACE], 0x80);
    EXPECT_EQ(m_keys[DIK_NUMPADENTER], 0x80);
    EXPECT_EQ(m_keys[DIK_T], 0);
    // State lasts between reads: the key not mentioned here stays down until its own release is
    // fed.
    DInputFeed::feedKey(m_window, DIK_SPACE, false);
    ASSERT_EQ(read(), DI_OK);
    EXPECT_EQ(m_keys[DIK_SPACE], 0);
    EXPECT_EQ(m_keys[DIK_NUMPADENTER], 0x80);
}

TEST_F(DInputKeyboard, FocusLossReportsInputLostOnceThenNotAcquired)
{
    ASSERT_EQ(m_device->Acquire(), DI_OK);
    // Held down when the focus goes and never released, to show below that the loss itself clears
    // it.
    DInputFeed::feedKey(m_window, DIK_P, true);
    DInputFeed::feedFocus(m_window, false);
    // The first read after the loss reports it and the second finds the device simply unacquired.
    // Code that polls must therefore treat both results as a reason to acquire again.
    EXPECT_EQ(read(), DIERR_INPUTLOST);
    EXPECT_EQ(m_keys[0], 0xEE); // nothing written on failure
    EXPECT_EQ(read(), DIERR_NOTACQUIRED);
    EXPECT_EQ(m_device->Acquire(), DIERR_OTHERAPPHASPRIO); // foreground only
    DInputFeed::feedKey(m_window, DIK_C, true);            // inactive: ignored
    EXPECT_EQ(read(), DIERR_NOTACQUIRED);

    DInputFeed::feedFocus(m_window, true);
    ASSERT_EQ(m_device->Acquire(), DI_OK);
    ASSERT_EQ(read(), DI_OK);
    EXPECT_EQ(m_keys[DIK_P], 0); // cleared when the focus went
    EXPECT_EQ(m_keys[DIK_C], 0);
}

TEST_F(DInputKeyboard, ForcedFailuresUnacquireLikeARealLoss)
{
    ASSERT_EQ(m_device->Acquire(), DI_OK);
    // Makes one read fail without touching the focus. Acquire can then succeed at once, unlike
    // after a real focus loss, where it is refused until the focus returns.
    DInputFeed::forceReadFailures(m_window, DIERR_INPUTLOST, 1);
    EXPECT_EQ(read(), DIERR_INPUTLOST);
    EXPECT_EQ(read(), DIERR_NOTACQUIRED);
    EXPECT_EQ(m_device->Acquire(), DI_OK);
    EXPECT_EQ(read(), DI_OK);
}
